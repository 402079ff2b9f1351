/*
 * Probes the handheld and picks the storage card to work on. ProbeDevice repeats ProbeOnce for as
 * long as the user asks for another try; each round connects, copies a helper library to the
 * handheld, reads its type, model and card sizes through that connection, filters the cards and
 * disconnects. The findings stay in pda_ and device_root_. Since a usable probe also ends
 * disconnected, whoever goes on to use the handheld has to connect again.
 */
#include "datamanager/VelorRAPI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"
#include "common/service/MessageBox.h"

namespace velor::datadeck {
namespace {

constexpr const char* kGenericBoardModel = "Inetel(R) PXA255";
constexpr const char* kGenericBoardStore = "Flash Disk";
constexpr const char* kNateStore = "NATE Store";

// "B300" after the model name's first character marks the handhelds whose
// "NATE Store" is handled apart (a name that begins with it does not count).
bool IsB300(const std::string& model) { return model.size() > 1 && model.find("B300", 1) != std::string::npos; }

bool IsNateStore(const std::string& name) { return text::EqualsNoCase(name, kNateStore); }

std::u16string Wide(const std::string& s) { return text::Utf8ToUtf16(s); }

// A single read may return less than asked, so it repeats until n bytes are in. A result below n
// means the file ended early; -1 means a read error.
ssize_t ReadFull(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

uint64_t ReadU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

VelorRAPI::VelorRAPI() : rapi_(std::make_unique<RapiLibrary>()) { RapiLibrary::SetGlobal(rapi_.get()); }

// Destroying rapi_ does the work: it ends a held connection, closes the library and clears the
// global pointer set in the constructor.
VelorRAPI::~VelorRAPI() = default;

BOOL VelorRAPI::ProbeDevice(int plain_connect) {
  // The user's OK or Retry probes again, always with the timed connect; a
  // loop rather than a call in a call, however often the user asks.
  for (;;) {
    switch (ProbeOnce(plain_connect)) {
      case ProbeEnd::kUsable: return 1;
      case ProbeEnd::kFailed: return 0;
      case ProbeEnd::kAgain: plain_connect = 0; break;
    }
  }
}

BOOL VelorRAPI::ConnectBounded() {
  // Cleared first, or a stop asked for during an earlier connect would end this one at its first
  // look.
  give_up_.store(false, std::memory_order_release);
  connecting_ = true;
  const std::function<BOOL()> connect = [this] { return rapi_->ConnectTimed(&give_up_); };
  // Without a runner the connect blocks the calling thread while it waits.
  const BOOL up = connect_runner_ ? connect_runner_(connect) : connect();
  connecting_ = false;
  return up;
}

VelorRAPI::ProbeEnd VelorRAPI::ProbeOnce(int plain_connect) {
  (void)plain_connect;  // every probe connects with the timed connect's bound
  RapiLibrary& rapi = *rapi_;
  // A handheld still connected from the last scan is let go first.
  rapi.Disconnect();
  if (!rapi.Load()) return ProbeEnd::kFailed;
  if (!ConnectBounded()) return ProbeEnd::kFailed;
  if (!DownloadDll()) {
    rapi.Disconnect();
    return ProbeEnd::kFailed;
  }
  // The result is not tested because failures show in the data: an unread type stays
  // kPdaCodeUnreadable, and a card whose size query failed has 0 MB and drops out of the
  // candidates.
  ReadDeviceInfo(pda_);

  if (pda_.type_code == kPdaCodeUnreadable) {
    const int answer = ShowMessageBox(kMbOkCancel, kMsgInfoUnreadable);
    rapi.Disconnect();
    return answer == kMbResultOk ? ProbeEnd::kAgain : ProbeEnd::kFailed;
  }
  if (pda_.type_code == kPdaCodeCardReaderOnly) {
    ShowMessageBox(kMbOk, kMsgCardReaderOnly);
    rapi.Disconnect();
    return ProbeEnd::kFailed;
  }

  // The storage list has just been replaced, so indices from the last probe could name other cards
  // or lie past its end.
  pda_.candidates.clear();
  pda_.chosen = -1;
  for (int32_t i = 0; i < pda_.StorageCount() && pda_.candidates.size() < kMaxStorageCards; ++i) {
    const PDA_STORAGE& s = pda_.storage[static_cast<size_t>(i)];
    if (s.total_mb <= kMinCardMb) continue;
    if (s.name == kGenericBoardStore && pda_.model_name == kGenericBoardModel) continue;
    pda_.candidates.push_back(i);
  }
  if (pda_.candidates.empty()) {
    const int answer = ShowMessageBox(kMbRetryNo, kMsgNoMemory);
    rapi.Disconnect();
    return answer == kMbResultRetry ? ProbeEnd::kAgain : ProbeEnd::kFailed;
  }
  const bool b300 = IsB300(pda_.model_name);
  if (pda_.candidates.size() == 1) {
    pda_.chosen = pda_.candidates[0];
    PDA_STORAGE& card = pda_.storage[static_cast<size_t>(pda_.chosen)];
    // The size is replaced after the filter above, which has judged the card by its reported size.
    // As the sole candidate a "NATE Store" is taken, although ChooseCard would pass it over.
    if (b300 && IsNateStore(card.name)) card.total_mb = kNateStoreMb;
  } else if (pda_.type_code != kPdaCodeSeveralCards && !b300) {
    if (ShowMessageBox(kMbRetryNo, kMsgSeveralMemories) == kMbResultRetry) {
      rapi.Disconnect();
      return ProbeEnd::kAgain;
    }
  } else {
    ChooseCard();
  }
  rapi.Disconnect();
  // chosen is still -1 when the user declined to retry over several memories, or when ChooseCard
  // passed over each candidate. The probe then ends usable with an empty root name.
  device_root_ = pda_.chosen >= 0 ? pda_.storage[static_cast<size_t>(pda_.chosen)].name : std::string();
  return ProbeEnd::kUsable;
}

void VelorRAPI::ChooseCard() {
  // The largest candidate; the earlier one on equal sizes. A B300 handheld's
  // "NATE Store" is passed over.
  const bool b300 = IsB300(pda_.model_name);
  for (const int32_t i : pda_.candidates) {
    const PDA_STORAGE& s = pda_.storage[static_cast<size_t>(i)];
    if (b300 && IsNateStore(s.name)) continue;
    // Relies on chosen being -1 at the start; that test comes first so that -1 is never used as an
    // index. With sizes 512, 1024 and 1024 the strict comparison moves from the first card to the
    // second and stays there.
    if (pda_.chosen < 0 || s.total_mb > pda_.storage[static_cast<size_t>(pda_.chosen)].total_mb) pda_.chosen = i;
  }
}

BOOL VelorRAPI::DownloadDll() {
  RapiLibrary& rapi = *rapi_;
  rapi::CeSystemInfo info{};
  if (rapi.CeGetSystemInfo) rapi.CeGetSystemInfo(&info);
  const char* library = nullptr;
  switch (info.wProcessorArchitecture) {
    case rapi::kProcessorMips: library = "ProbewellMIPS.dll"; break;
    case rapi::kProcessorShx: library = "ProbewellSHX.dll"; break;
    case rapi::kProcessorArm: library = "ProbewellARM.dll"; break;
    default:
      ShowMessageBox(kMbOk, kMsgUnknownProcessor);
      return 0;
  }
  const auto source = platform::ProgramFolder() / platform::MapModuleName(library).value_or(library);
  // A full handheld ends here too, after PushFileToDevice has shown its own message.
  if (PushFileToDevice(source, kDeviceLibraryPath) != kPushCopied) {
    ShowMessageBox(kMbOk, kMsgDllDownloadError);
    return 0;
  }
  return 1;
}

int VelorRAPI::PushFileToDevice(const std::filesystem::path& pc_path, const std::string& device_path) {
  RapiLibrary& rapi = *rapi_;
  if (!rapi.CeCreateFile || !rapi.CeWriteFile || !rapi.CeCloseHandle || !rapi.CeGetLastError) return kPushFailed;
  const int fd = ::open(pc_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kPushFailed;
  struct stat st {};
  // The copy length comes from st_size, which gives the content's length for a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kPushFailed;
  }
  const auto length = static_cast<uint64_t>(st.st_size);
  const std::u16string target = Wide(device_path);
  // kCreateNew fails on an existing file, so an old copy is deleted first, and its attributes are
  // reset so that a read-only one can be deleted. Both results are ignored: there may be no old
  // copy, and one that remains makes the create fail.
  if (rapi.CeSetFileAttributes) rapi.CeSetFileAttributes(target.c_str(), rapi::kAttrNormal);
  if (rapi.CeDeleteFile) rapi.CeDeleteFile(target.c_str());
  const rapi::HANDLE file =
      rapi.CeCreateFile(target.c_str(), rapi::kGenericRead | rapi::kGenericWrite,
                        rapi::kFileShareRead | rapi::kFileShareWrite, nullptr, rapi::kCreateNew, rapi::kAttrNormal, nullptr);
  // A target that cannot be created is a failed copy, also of an empty file.
  if (file == rapi::kInvalidHandle) {
    ::close(fd);
    return kPushFailed;
  }
  // The buffer must hold at least kCopyChunkBytes, as ReadFull fills up to one whole chunk.
  std::vector<uint8_t> buffer(kCopyBufferBytes);
  uint64_t copied = 0;
  int result = kPushCopied;
  // The length was fixed before the loop. An empty file skips it and counts as copied, with the
  // target already created.
  while (copied < length) {
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(kCopyChunkBytes, length - copied));
    const ssize_t got = ReadFull(fd, buffer.data(), chunk);
    rapi::DWORD written = 0;
    const bool ok = got == static_cast<ssize_t>(chunk) &&
                    rapi.CeWriteFile(file, buffer.data(), static_cast<rapi::DWORD>(chunk), &written, nullptr) &&
                    written == chunk;
    if (!ok) {
      // Asked before the handle is closed, as a later call could change the last error.
      if (rapi.CeGetLastError() == kErrorDiskFull) {
        ShowMessageBox(kMbOk, kMsgDeviceFull);
        result = kPushDeviceFull;
      } else {
        result = kPushFailed;
      }
      break;
    }
    copied += chunk;
  }
  ::close(fd);
  rapi.CeCloseHandle(file);
  return result;
}

BOOL VelorRAPI::ReadDeviceInfo(PDA_INFO& info) {
  RapiLibrary& rapi = *rapi_;
  info.type_code = kPdaCodeUnreadable;
  if (rapi.CeRapiInvoke) {
    rapi::DWORD size = 0;
    uint8_t* reply = nullptr;
    const rapi::HRESULT hr = rapi.CeRapiInvoke(kDeviceModule, u"RAPIGetOemInfo", 0, nullptr, &size, &reply, nullptr, 0);
    if (hr == 0 && reply) {
      // The reply is read up to its terminator, never past its end.
      std::u16string reply_text;
      // Steps by whole 16-bit units, low byte first: a reply of 5 bytes gives the units at 0 and
      // 2, and the odd last byte is left out.
      for (size_t i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(reply[i] | (reply[i + 1] << 8));
        if (c == 0) break;
        reply_text += c;
      }
      // Through the ANSI code page and back, as the handheld's text was taken.
      const std::string oem = text::Cp949ToUtf8(text::Utf8ToCp949(text::Utf16ToUtf8(reply_text)));
      // Two characters of type code, one that is skipped, then the model name: "12-ABC" gives 12
      // and "ABC". The cut uses head.size() because three characters can take more than three
      // bytes in UTF-8; on a shorter text head is the whole of it and the name is empty.
      info.type_code = text::WToI(text::FirstChars(oem, 2));
      const std::string head = text::FirstChars(oem, 3);
      info.model_name = text::CutUtf16(std::string_view(oem).substr(head.size()), kModelNameUnits);
    }
    if (reply && rapi.CeRapiFreeBuffer) rapi.CeRapiFreeBuffer(reply);
  }

  rapi.EnumStorageCards(info);
  for (PDA_STORAGE& card : info.storage) {
    card.free_mb = card.total_mb = 0;
    const std::u16string name = Wide(card.name);
    // Room for the terminator, which the zeroed buffer supplies: "SD" takes (2 + 1) * 2 = 6 bytes,
    // 53 00 44 00 00 00.
    const size_t bytes = (name.size() + 1) * sizeof(char16_t);
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[bytes]());
    if (!input) return 0;
    for (size_t i = 0; i < name.size(); ++i) {
      input[2 * i] = static_cast<uint8_t>(name[i]);
      input[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    if (!rapi.CeRapiInvoke) continue;
    rapi::DWORD size = 0;
    uint8_t* reply = nullptr;
    const rapi::HRESULT hr = rapi.CeRapiInvoke(kDeviceModule, u"RAPIGetDiskSize", static_cast<rapi::DWORD>(bytes),
                                               input.get(), &size, &reply, nullptr, 0);
    // Only a whole reply is read.
    if (hr == 0 && reply && size >= 16) {
      // Bytes 0 to 7 are the total and 8 to 15 the free size, low byte first. 00 00 00 40 00 00 00
      // 00 reads as 0x40000000, and the shift by 20 makes it 1024 MB, rounding down.
      card.total_mb = static_cast<uint32_t>(ReadU64(reply) >> 20);
      card.free_mb = static_cast<uint32_t>(ReadU64(reply + 8) >> 20);
    }
    if (reply && rapi.CeRapiFreeBuffer) rapi.CeRapiFreeBuffer(reply);
  }
  return 1;
}

}  // namespace velor::datadeck
