#include "dashcam/SDCardFinder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/platform/confined.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/MessageBox.h"
#include "dashcam/BlackBoxInfo.h"

namespace velor::camwarden {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSeveralCards =
    "업그레이드가 가능한 메모리 %d개가 검색되었습니다.\r\n설치 하실 메모리만 남기시고 PC에서 연결 해제하신 후 "
    "재시도 버튼을 눌러 주시기 바랍니다.\r\n\r\n";
constexpr const char* kLowSpace =
    "현재 메모리 %s의 사용 가능 용량 %d입니다.\r\n메모리 정리 후 재시도 버튼을 눌러 주시기 바랍니다.\r\n\r\n";
constexpr int kRetryBox = kMbRetryNo;  // 다시시도 (2) / 취소 (1)
constexpr int kConnectionGuide = 1;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The first bytes of a card file (a hostile card may hold a huge one) and
// its length; nullopt when it cannot be opened. The name is resolved below
// the card's root without regard to case, as the card's FAT does; no link
// takes the read off the card, and a link or what is not a regular file (a
// FIFO on a folder card) is not read at all.
std::optional<std::string> ReadHead(const std::string& root, std::string_view rel, size_t limit,
                                    uint64_t& length) {
  const auto path = paths::ResolveNoCase(root, rel);
  if (!path) return std::nullopt;
  int fd = -1;
  if (platform::OpenFileBelow(root, *path, &fd) != 0) return std::nullopt;
  struct stat st {};
  std::string head(limit, '\0');
  size_t got = 0;
  if (::fstat(fd, &st) == 0) {
    length = static_cast<uint64_t>(st.st_size);
    while (got < limit) {
      const ssize_t n = ::read(fd, head.data() + got, limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  head.resize(got);
  return head;
}

// Every CR LF in front of the last field may halve what text mode hands on.
constexpr size_t kSetupHead = 4096;

// What the C run-time's text mode hands the reader.
std::string TextModeBytes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1A') break;
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out.push_back(c);
  }
  return out;
}

// A NUL-padded CP949 field: up to its first NUL or its end (or the data's).
std::string FieldText(std::string_view data, size_t offset, size_t width) {
  if (offset >= data.size()) return "";
  std::string_view field = data.substr(offset, width);
  const size_t nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  return text::Cp949ToUtf8(field);
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::unique_ptr<CSDCardFinder> CSDCardFinder::instance_;

CSDCardFinder* CSDCardFinder::GetInstance() {
  if (!instance_) instance_ = std::make_unique<CSDCardFinder>();
  return instance_.get();
}

void CSDCardFinder::ReleaseInstance() { instance_.reset(); }

std::string CSDCardFinder::CapacityLabel(uint32_t total_mb) {
  if (total_mb > 32768) return text::Format("%d 하드형 ", static_cast<int>(total_mb / 1024));
  static constexpr std::pair<uint32_t, const char*> kBuckets[] = {
      {16, "16M"},    {32, "32M"},    {64, "64M"},    {128, "128M"}, {256, "256M"},  {512, "512M"},
      {1024, "1G"},   {2048, "2G"},   {4096, "4G"},   {8192, "8G"},  {16384, "16G"}, {32768, "32G"},
  };
  for (const auto& [limit, label] : kBuckets)
    if (total_mb <= limit) return label;
  return "32G";
}

int CSDCardFinder::FindCard() {
  for (;;) {
    int cards = 0;
    _CARDDRIVEINFO found;
    for (const platform::Volume& v : platform::ListVolumes()) {
      const bool candidate = v.type == platform::kDriveRemovable ||
                             (v.type == platform::kDriveFixed && v.label == kFixedCardLabel);
      if (!candidate) continue;
      uint64_t total = v.total_bytes, free_all = v.free_bytes;
      if (!v.sizes_known && !platform::DiskSpace(v.root, &total, &free_all, nullptr)) total = free_all = 0;
      const auto total_mb = static_cast<uint32_t>(total / kMiB);
      if (total_mb <= kMinCardMB) continue;
      ++cards;
      found.FreeMB = static_cast<uint32_t>(free_all / kMiB);
      found.TotalMB = total_mb;
      found.RootPath = v.root;
      found.CapacityLabel = CapacityLabel(total_mb);
    }
    if (cards == 0) return 0;
    std::string question;
    if (cards >= 2)
      question = text::Format(kSeveralCards, cards);
    else if (found.FreeMB > kMinFreeMB) {
      card_ = found;
      return 1;
    } else
      question = text::Format(kLowSpace, found.RootPath.c_str(), static_cast<int>(found.FreeMB));
    if (ShowMessageBox(kRetryBox, question, 0, nullptr) != kMbResultRetry) return 2;
  }
}

int CSDCardFinder::FindCardAndReadSetup() {
  for (;;) {
    switch (FindCard()) {
      case 1:
        // A card without a readable settings file is still the card.
        ReadSetupCfg(card_.RootPath, kSetupFile);
        return 1;
      case 2:
        return 0;
      default:
        if (ShowMessageBox(kRetryBox, "", kConnectionGuide, nullptr) != kMbResultRetry) return 0;
    }
  }
}

std::string CSDCardFinder::CleanVersion(std::string version) {
  version = text::ReplaceAll(version, "V", "");
  return text::ReplaceAll(version, "K7_", "");
}

int CSDCardFinder::DecodeSetupCfg(std::string_view raw, _CARDSETUPINFO& out) {
  const std::string data = TextModeBytes(raw);
  const std::string marker = text::ToLowerAscii(std::string_view(data).substr(0, 16));
  if (marker.starts_with("velor black")) {
    out.Model = FieldText(data, 0, 16);
    out.DeviceName = FieldText(data, 16, 16);
    out.FirmwareVersion = CleanVersion(FieldText(data, 32, 10));
  } else {
    out.Model = FieldText(data, 8, 16);
    out.DeviceName = FieldText(data, 24, 16);
    out.FirmwareVersion = CleanVersion(FieldText(data, 40, 10));
  }
  if (out.Model.empty() || out.DeviceName.empty() || out.FirmwareVersion.empty()) return -5;
  return 1;
}

int CSDCardFinder::ReadSetupCfg(const std::string& root, const std::string& relative) {
  uint64_t length = 0;
  const std::optional<std::string> raw = ReadHead(root, relative, kSetupHead, length);
  if (!raw) return -1;
  if (length < kSetupMinBytes) return -2;
  _CARDSETUPINFO record;
  const int result = DecodeSetupCfg(*raw, record);
  CBlackBoxInfo::GetInstance()->MergeSetupRecord(record);
  return result;
}

int CSDCardFinder::ReadDbDate(const std::string& root, const std::string& file_name, const std::string& folder) {
  // The name comes from the server: it names a file in the folder only.
  if (root.empty() || !IsPlainFileName(file_name)) return -3;
  uint64_t length = 0;
  const std::optional<std::string> raw =
      ReadHead(root, folder.empty() ? file_name : folder + "/" + file_name, 7, length);
  if (!raw) return -3;
  if (raw->size() < 7) return -4;
  const auto byte = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>((*raw)[i])); };
  _CARDSETUPINFO record;
  record.SafeRoadDate = text::Format("%02d.%02d.%02d", byte(4), byte(5), byte(6));
  CBlackBoxInfo::GetInstance()->MergeSetupRecord(record);
  return 1;
}

bool CSDCardFinder::HoldsCardProgram() const {
  // The root opened once, the names reached from it: a link named like the
  // program (leading anywhere, off the card too) is not the program.
  platform::FolderFd root;
  if (card_.RootPath.empty() || platform::OpenRoot(card_.RootPath, root) != 0) return false;
  for (const char* name : {kCardProgram, kCardProgramExe}) {
    std::string rel;
    struct stat st {};
    if (platform::ResolveNoCaseAt(root.get(), name, &rel) == 0 && platform::StatAt(root.get(), rel, &st) == 0 &&
        S_ISREG(st.st_mode))
      return true;
  }
  return false;
}

}  // namespace velor::camwarden
