#include "common/service/SuiteSettings.h"

#include <algorithm>

#include "common/platform/folders.h"
#include "common/platform/paths.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "common/service/ScrambitLibrary.h"

namespace velor {

namespace profile = platform::profile;
namespace fs = std::filesystem;

namespace {

// Read sizes of the programs' buffers, the terminator included.
constexpr size_t kShort = 20;
constexpr size_t kUser = 80;
constexpr size_t kLong = 260;

constexpr const char* kAutoStart = "AUTO START";
constexpr const char* kFileDownload = "FILE DOWNLOAD";
constexpr const char* kHistory = "HISTORY";
constexpr const char* kProduct = "Product";
constexpr const char* kAutoUpgrade = "AUTO UPGRADE";

bool IsPlainPathPart(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

SuiteSettingsVariant LauncherSettingsVariant(std::atomic<int32_t>* debug_switch) {
  SuiteSettingsVariant v;
  v.ini_info_header = true;
  v.write_default_folders = true;
  v.debug_switch = debug_switch;
  return v;
}

SuiteSettingsVariant CamwardenSettingsVariant() {
  SuiteSettingsVariant v;
  v.ini_info_header = true;
  v.write_default_folders = true;
  v.drop_product_section = true;
  return v;
}

std::string ProductPictureName(std::string_view key, std::string_view suffix) {
  return std::string(key) + std::string(suffix) + ".bmp";
}

std::string ProductImagePath(const fs::path& program_folder, std::string_view name, std::string_view suffix,
                             std::string_view noimage_suffix) {
  const std::string folder = paths::Join(program_folder.string(), "ProductImages");
  const auto existing = [&](const std::string& file) -> std::optional<std::string> {
    const auto p = paths::ResolveNoCase(folder, file);
    std::error_code ec;
    if (p && fs::is_regular_file(*p, ec)) return p->string();
    return std::nullopt;
  };
  if (IsPlainPathPart(name))
    if (auto own = existing(ProductPictureName(name, suffix))) return *own;
  const std::string noimage = ProductPictureName(kNoImagePicture, noimage_suffix);
  if (auto fallback = existing(noimage)) return *fallback;
  return paths::Join(folder, noimage);
}

namespace {

std::string ProductField(const std::string& value, size_t units) {
  std::string out = text::ReplaceAll(text::CutUtf16(value, units + 1), "|", "｜");
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

std::string ProductListValue(const std::string& first, const std::string& second, const std::string& third,
                             int32_t number) {
  const std::string name = ProductField(first, CSuiteSettings::kMaxProductNameUnits);
  return text::Format("%s|%s|%s|%s|%d", name.c_str(), ProductField(second, CSuiteSettings::kMaxProductCodeUnits).c_str(),
                      name.c_str(), ProductField(third, CSuiteSettings::kMaxProductDateUnits).c_str(), number);
}

std::string CSuiteSettings::FreshFileBytes(bool ini_info_header) {
  static constexpr const char* kSections[] = {"[AUTO START]", "[FILE DOWNLOAD]", "[ALARM]",
                                              "[NORMAL]",     "[APPOINTMENT]",   "[DEVICE]",
                                              "[LOCAL]",      "[HISTORY]",       "[Product]"};
  std::string text;
  for (const char* s : kSections) {
    text += s;
    text += "\r\n";
  }
  if (ini_info_header) text += "[INIINFO]\r\n";
  return "\xFF\xFE" + text::Utf8ToUtf16LeBytes(text);
}

int CSuiteSettings::Open() {
  if (variant_.OwnsTheFile()) return OpenAsOwner();
  path_ = platform::ProgramFolder() / kFileName;
  profile::CreateIfMissing(path_, FreshFileBytes());
  return 1;
}

int CSuiteSettings::OpenAsOwner() {
  path_ = platform::ProgramFolder() / kFileName;
  std::error_code ec;
  const bool existed = fs::exists(path_, ec);
  profile::CreateIfMissing(path_, FreshFileBytes(variant_.ini_info_header));
  if (!existed && variant_.write_default_folders) {
    SetBackupFolder(GetBackupFolder());
    SetDownloadFolder(GetDownloadFolder());
  }
  // The launcher sees only the device lists the tools wrote since it started.
  if (variant_.drop_product_section)
    DeleteProductSection();
  else
    profile::WriteSection(path_, kProduct, std::vector<std::string>{});
  if (variant_.debug_switch) *variant_.debug_switch = GetLogView();
  return 1;
}

void CSuiteSettings::AddProduct(int32_t index, const std::string& first, const std::string& second,
                                const std::string& third, int32_t number) {
  if (index < 0 || index >= kMaxProducts) return;
  ++product_count_;
  profile::WriteString(path_, "Product", "ProductCount", text::Format("%d", product_count_));
  profile::WriteString(path_, "Product", text::Format("MyProdcut_%d", index),
                       ProductListValue(first, second, third, number));
}

void CSuiteSettings::ReplaceProducts(const std::vector<ProductEntry>& products) {
  const size_t count = std::min(products.size(), static_cast<size_t>(kMaxProducts));
  std::vector<std::string> lines;
  lines.push_back(text::Format("ProductCount=%d", static_cast<int>(count)));
  for (size_t i = 0; i < count; ++i) {
    const ProductEntry& p = products[i];
    lines.push_back(text::Format("MyProdcut_%d=", static_cast<int>(i)) +
                    ProductListValue(p.first, p.second, p.third, p.number));
  }
  profile::WriteSection(path_, "Product", lines);
  product_count_ = static_cast<int32_t>(count);
}

std::string CSuiteSettings::FolderOrDefault(const char* key, const char* default_name) const {
  const std::string v = Read(kFileDownload, key, kLong);
  if (!v.empty()) return v;
  std::string folder = paths::Join(platform::ProgramFolder().string(), default_name);
  if (variant_.write_default_folders) Write(kFileDownload, key, folder);
  return folder;
}

std::string CSuiteSettings::GetDownloadFolder() const {
  return FolderOrDefault("DefaultDownloadFolder", "Download");
}

std::string CSuiteSettings::GetBackupFolder() const { return FolderOrDefault("DefaultBackupFolder", "Backup"); }

std::pair<int32_t, int32_t> CSuiteSettings::GetWindowPos() const {
  const int32_t x = text::WToI(profile::GetString(path_, "POSITION", "UPGRADE_1_X", "-1", 20));
  const int32_t y = text::WToI(profile::GetString(path_, "POSITION", "UPGRADE_1_Y", "-1", 20));
  return {x, y};
}

void CSuiteSettings::SaveWindowPos(int32_t x, int32_t y) { SaveWindowPos(0, x, y); }

void CSuiteSettings::SaveWindowPos(int32_t kind, int32_t x, int32_t y) {
  static constexpr const char* kWindowNames[] = {"UPGRADE_1", "UPGRADE_2", "DATAMANAGER",
                                                 "FIRMWARE",  "FIRMWARE",  "QUICKMENU"};
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kWindowNames))) return;
  const std::string name = kWindowNames[kind];
  profile::WriteString(path_, "POSITION", name + "_X", text::Format("%d", x));
  profile::WriteString(path_, "POSITION", name + "_Y", text::Format("%d", y));
}

// ---- plain values ----

std::string CSuiteSettings::Read(const char* section, const char* key, size_t units) const {
  return profile::GetString(path_, section, key, "", units);
}

int CSuiteSettings::Flag(const char* section, const char* key) const {
  return Read(section, key, kShort) == "1" ? 1 : 0;
}

void CSuiteSettings::Write(const char* section, const char* key, std::string_view value) const {
  profile::WriteString(path_, section, key, value);  // a failed write keeps the old value
}

void CSuiteSettings::SaveLoginId(const std::string& id, int save) {
  Write(kAutoStart, "SaveID", save ? "1" : "0");
  Write(kAutoStart, "ID", id);
}

void CSuiteSettings::SavePassword(const std::string& coded_password, int save) {
  Write(kAutoStart, "SavePW", save ? "1" : "0");
  Write(kAutoStart, "PW", coded_password);
}

int CSuiteSettings::GetSaved(const char* flag_key, const char* value_key, std::string& out) {
  if (Read(kAutoStart, flag_key, kLong) != "1") return 0;
  const std::string value = Read(kAutoStart, value_key, kLong);
  if (GetIniVersion() == kIniVersion) {
    out = value;
    return 1;
  }
  // Written by another program or an older revision: not honoured, and gone.
  Write(kAutoStart, flag_key, "0");
  Write(kAutoStart, value_key, "");
  out.clear();
  return 1;
}

int CSuiteSettings::GetSavedLoginId(std::string& out) { return GetSaved("SaveID", "ID", out); }
int CSuiteSettings::GetSavedPassword(std::string& out) { return GetSaved("SavePW", "PW", out); }

int CSuiteSettings::GetAutoStart() const { return Flag(kAutoStart, "AutoStart"); }
int CSuiteSettings::GetAutoLogin() const { return Flag(kAutoStart, "AutoLogin"); }
void CSuiteSettings::SetAutoLogin(int on) { Write(kAutoStart, "AutoLogin", on ? "1" : "0"); }

int CSuiteSettings::IsAutoUpgradeRequested() const { return Flag(kAutoUpgrade, "AutoUpgrade"); }
std::string CSuiteSettings::GetAutoUpgradePath() const { return Read(kAutoUpgrade, "AutoUpgradePath", 0); }
void CSuiteSettings::ClearAutoUpgradeRequest() { Write(kAutoUpgrade, "AutoUpgrade", "0"); }

void CSuiteSettings::SetDownloadFolder(const std::string& path) {
  Write(kFileDownload, "DefaultDownloadFolder", path);
}
void CSuiteSettings::SetBackupFolder(const std::string& path) { Write(kFileDownload, "DefaultBackupFolder", path); }
void CSuiteSettings::ClearDeviceChoice() {
  for (const char* key : {"MapSize", "MapVersion", "DeviceType"}) Write("DEVICE", key, "");
}

std::string CSuiteSettings::GetDeviceType() const {
  std::string v = Read("DEVICE", "DeviceType", kLong);
  return v.empty() ? kNoDeviceType : v;
}
std::string CSuiteSettings::GetAddress() const { return Read("LOCAL", "Address", kShort); }
std::string CSuiteSettings::GetPhoneNumber() const { return Read("LOCAL", "Phonenumber", kShort); }
std::string CSuiteSettings::GetIniVersion() const { return Read("INIINFO", "VERSION", kLong); }
void CSuiteSettings::SetIniVersion(const std::string& version) { Write("INIINFO", "VERSION", version); }
int CSuiteSettings::GetLogView() const { return Flag("DEBUGLOG", "Logview"); }

int CSuiteSettings::GetOpenHomePage() const {
  const std::string v = Read("HomePage", "Openhome", kShort);
  return v.empty() || v == "1" ? 1 : 0;
}
void CSuiteSettings::SetOpenHomePage(int on) { Write("HomePage", "Openhome", on ? "1" : "0"); }

// ---- product list ----

void CSuiteSettings::SetImageSize(int32_t size) {
  static constexpr const char* kSuffixes[] = {"_S", "_M", "_L"};
  if (size >= 0 && size < 3) variant_.picture_suffix = kSuffixes[size];
}

int CSuiteSettings::LoadProducts() {
  const int32_t count = std::min(text::WToI(Read(kProduct, "ProductCount", kShort)), kMaxProducts);
  product_count_ = count;
  const fs::path program = platform::ProgramFolder();
  for (int32_t n = 0; n < count; ++n) {
    std::string rest = Read(kProduct, text::Format("MyProdcut_%d", n).c_str(), kLong);
    // Four fields before a '|' each; a missing '|' leaves its field empty
    // and the rest whole; the fifth field is what remains.
    std::string field[4];
    for (std::string& f : field) {
      const size_t bar = rest.find('|');
      if (bar == std::string::npos) continue;
      f = rest.substr(0, bar);
      rest.erase(0, bar + 1);
    }
    PRODUCT_ITEM item;
    item.Name = field[0];
    item.Code = text::WToI(field[1]);
    item.Name2 = field[2];
    item.RegDate = field[3];
    item.ImagePath = ProductImagePath(program, item.Name, variant_.picture_suffix);
    item.Code2 = item.Code;
    item.TSType = text::WToI(rest);
    products_.push_back(std::move(item));
  }
  return 1;
}

void CSuiteSettings::ClearProducts() {
  products_.clear();
  product_count_ = 0;
}

void CSuiteSettings::DeleteProductSection() { profile::WriteString(path_, kProduct, std::nullopt, std::nullopt); }

void CSuiteSettings::ResetToDefaults() {
  static constexpr std::pair<const char*, const char*> kCleared[] = {
      {kAutoStart, "AutoStart"},           {kAutoStart, "AutoLogin"},
      {kFileDownload, "DefaultDownloadFolder"}, {kFileDownload, "DefaultBackupFolder"},
      {"ALARM", "Upgrade"},                {"ALARM", "UpgradeUseSound"},
      {"NORMAL", "AutoCheckVersion"},      {"APPOINTMENT", "DownloadDateYear"},
      {"APPOINTMENT", "DownloadDateMonth"}, {"APPOINTMENT", "DownloadDateDay"},
      {"APPOINTMENT", "DownloadDateHour"}, {"APPOINTMENT", "DownloadDateMinute"},
      {"DEVICE", "DeviceType"},            {"LOCAL", "OnlyMyLocalDownload"},
      {"LOCAL", "Address"},                {"LOCAL", "Phonenumber"},
  };
  for (const auto& [section, key] : kCleared) Write(section, key, "");
  profile::WriteString(path_, kHistory, std::nullopt, std::nullopt);
  for (const char* key : {"Date", "Device", "State"}) Write(kHistory, text::Format("%s_%d", key, 0).c_str(), "");
}

// ---- download reservations ----

int CSuiteSettings::ReadHistoryEntry(int32_t n, std::string& date, std::string& device, std::string& state,
                                     std::string& user) const {
  const std::pair<const char*, std::string*> keys[] = {{"Date", &date}, {"Device", &device}, {"State", &state}};
  for (const auto& [name, out] : keys) {
    *out = Read(kHistory, text::Format("%s_%d", name, n).c_str(), kShort);
    if (out->empty()) return 0;
  }
  user = Read(kHistory, text::Format("%s_%d", "User", n).c_str(), kUser);
  return user.empty() ? 0 : 1;
}

int CSuiteSettings::HasPendingReservation(const std::string& user_id) const {
  const bool in_use = Flag("APPOINTMENT", "bAppointment") == 1;
  // Without the encoder no entry can be the member's (an entry's user is
  // never empty).
  const std::string key = ScrambitLibrary::TransformOnce(user_id).value_or("");
  if (!in_use || key.empty()) return 0;
  int hit = 0;
  std::string date, device, state, user;
  for (int32_t n = 0; ReadHistoryEntry(n, date, device, state, user) == 1; ++n)
    if (state == kReservedState && user == key && IsReservationDue(date) == 0) hit = 1;
  return hit;
}

int CSuiteSettings::IsReservationDue(std::string_view date) const {
  const std::vector<std::string> parts = text::Split(date, '-');
  if (parts.size() < 6) return 1;
  // The minute is everything after the fifth '-'.
  std::string minute = parts[5];
  for (size_t i = 6; i < parts.size(); ++i) minute += "-" + parts[i];
  const int32_t year = text::WToI(parts[0]);
  const int32_t month = text::WToI(parts[1]);
  const int32_t day = text::WToI(parts[2]);
  const std::string& marker = parts[3];
  int32_t hour = text::WToI(parts[4]);
  const int32_t min = text::WToI(minute);
  if (marker == "AM" || marker == "PM") {
    if (hour < 0 || hour > 12) return 1;
    hour %= 12;  // 12 AM is midnight, 12 PM noon
    if (marker == "PM") hour += 12;
  }
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 ||
      min > 59)
    return 1;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_isdst = -1;  // the system decides daylight saving
  const std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) return 1;
  return now() >= when ? 1 : 0;
}

}  // namespace velor
