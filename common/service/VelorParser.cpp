#include "common/service/VelorParser.h"

#include <sys/stat.h>

#include <new>
#include <system_error>

#include "common/platform/singleton.h"
#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "common/service/LogManager.h"
#include "common/service/AttributeFields.h"

namespace velor {

namespace fs = std::filesystem;

// Torn down once, in creation order, whichever way the program ends.
CVelorParser* CVelorParser::GetInstance() {
  return platform::SingletonOf<CVelorParser>().Get([] { return new (std::nothrow) CVelorParser(); });
}

void CVelorParser::DestroyInstance() { platform::SingletonOf<CVelorParser>().Destroy(); }

CVelorParser::~CVelorParser() = default;  // every list owns its records

// ---- clear operations ----

void CVelorParser::ResetSelection() {
  SelectedCount = 0;
  DownloadTotal = 0;
  InstallTotal = 0;
}

void CVelorParser::ClearVboxList() { VboxList.clear(); }
void CVelorParser::ClearVboxContentsList() {
  VboxContentsList.clear();
  ContentsSummary.clear();
}
void CVelorParser::ClearOilList() { OilList.clear(); }
void CVelorParser::ClearUserPoiList() { UserPoiList.clear(); }
void CVelorParser::ClearGpList() { GpList.clear(); }
void CVelorParser::ClearDownloadList() {
  DownloadList.clear();
  ResetSelection();
}
void CVelorParser::ClearFileItemList() { FileItemList.clear(); }
void CVelorParser::ClearAppDownloadList() { AppDownloadList.clear(); }
void CVelorParser::ClearVersionList() { VersionList.clear(); }
void CVelorParser::ClearNaviList() { NaviList.clear(); }
void CVelorParser::ClearUpdateList() {
  UpdateList.clear();
  ResetSelection();
  UpdateNeeded = 0;
  UpdateTotalSize = 0;
}
void CVelorParser::ClearPdaImageList() { PdaImageList.clear(); }
void CVelorParser::ClearDataSetList() { DataSetList.clear(); }
void CVelorParser::ClearScrollNewsList() { ScrollNewsList.clear(); }
void CVelorParser::ClearTopNewsList() { TopNewsList.clear(); }
void CVelorParser::ClearIntegrationContentsList() { IntegrationContentsList.clear(); }
void CVelorParser::ClearRecentList() { RecentList.clear(); }
void CVelorParser::ClearInfoMsgList() { InfoMsgList.clear(); }
void CVelorParser::ClearFirmwareList() { FirmwareList.clear(); }
void CVelorParser::ClearCheckFileList() { CheckFileList.clear(); }
void CVelorParser::ClearLinkedSetList() { LinkedSetList.clear(); }
void CVelorParser::ClearBlackBoxAppList() { BlackBoxAppList.clear(); }
void CVelorParser::ClearBackupStateList() { BackupStateList.clear(); }
void CVelorParser::ClearSetupBackupList() { SetupBackupList.clear(); }
void CVelorParser::ClearSetupDnList() { SetupDnList.clear(); }
void CVelorParser::ClearSetupInstList() { SetupInstList.clear(); }
void CVelorParser::ClearAltFileItemList() { AltFileItemList.clear(); }

// ---- loading ----

namespace {

// URLs of the service calls carry the member's credentials in their query:
// logs get the address without it.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// Deletes a file even when it is read-only (its attributes set to normal
// first). True when no file is left at path.
bool RemoveFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove(path, ec);
  return !ec;
}

}  // namespace

bool CVelorParser::LoadAnswer(platform::XmlDocument& doc, const std::string& url,
                              const fs::path& temp_path) {
  if (doc.LoadUrl(url)) return true;
  VELOR_LOG("XML load failed: " + WithoutQuery(url) + ": " + doc.LastError());
  // The way through a file is for an answer that could not be read as it
  // came; a host that gave no answer at all (time-out, refused) would only
  // be asked, and waited for, a second time.
  if (temp_path.empty() || doc.TransferError() != 0) return false;

  std::string body;
  if (!FetchText(url, body)) body.clear();  // no answer: nothing to read
  SaveTextFile(temp_path, body);  // a failed write makes the load below fail
  const bool loaded = doc.LoadFile(temp_path);
  RemoveFile(temp_path);
  if (!loaded) VELOR_LOG("XML load through file failed: " + WithoutQuery(url) + ": " + doc.LastError());
  return loaded;
}

bool CVelorParser::FetchText(const std::string& url, std::string& body) {
  uint32_t status = 0;
  // The status is not looked at: whatever body arrived is the answer.
  return platform::FetchUrl(url, &status, &body) == 0;
}

bool CVelorParser::SaveTextFile(const fs::path& path, std::string_view bytes) {
  if (!RemoveFile(path)) return false;
  // On a fresh install the download folder does not exist yet.
  if (path.has_parent_path() && !platform::CreateFolders(path.parent_path())) return false;
  // The bytes go to the file exactly as they arrived: the document's parser
  // finds their encoding in them.
  return platform::WriteFileAtomic(path, bytes);
}

uint8_t HexPairToByte(char high, char low) {
  auto value = [](char c) -> unsigned {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x40 ? u - '0' : (u & ~0x20u) - 55;
  };
  return static_cast<uint8_t>((value(high) * 16 + value(low)) & 0xFF);
}

std::string& CVelorParser::UrlDecode(std::string& s) {
  size_t out = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {  // a '%' near the end stays as it is
      c = static_cast<char>(HexPairToByte(s[i + 1], s[i + 2]));
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    if (c == '\0') break;  // the decoded text ends at a decoded NUL
    s[out++] = c;
  }
  s.resize(out);
  return s;
}

// ---- download list ----

void CVelorParser::CopyDownloadList() {
  for (const _MAPDOWNLOADINFO& item : FileItemList) {
    _MAPDOWNLOADINFO copy = item;
    if (copy.Default && !copy.UserCheck) {
      DownloadTotal += fields::SizeFromText(copy.FileSize);
      InstallTotal += fields::SizeFromText(copy.InstallSize);
    }
    ++SelectedCount;
    DownloadList.push_back(std::move(copy));
  }
  ClearFileItemList();
}

// ---- field conversions shared by the readers ----

namespace fields {

int32_t ConvertNumber(Conv conv, std::string_view value) {
  switch (conv) {
    case Conv::kFlagY:
      return value == "Y" ? 1 : 0;
    case Conv::kNotZero:
      return value == "0" ? 0 : 1;
    default:
      return text::WToI(value);
  }
}

std::string ConvertText(Conv conv, std::string_view value) {
  switch (conv) {
    case Conv::kUpper:
      return text::ToUpperAscii(value);
    case Conv::kUrlDecoded: {
      if (value.empty()) return {};
      std::string ansi = text::Utf8ToCp949(value);
      return text::Cp949ToUtf8(CVelorParser::UrlDecode(ansi));
    }
    default:
      return std::string(value);
  }
}

int64_t SizeFromText(std::string_view value) {
  if (std::optional<int64_t> v = text::ParseInt64(value)) return *v;
  return text::WToI(value);
}

}  // namespace fields

}  // namespace velor
