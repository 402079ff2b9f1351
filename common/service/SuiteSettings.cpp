#include "common/service/SuiteSettings.h"

#include "common/platform/folders.h"
#include "common/platform/paths.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"

namespace velor {

namespace profile = platform::profile;

std::string CSuiteSettings::FreshFileBytes() {
  static constexpr const char* kSections[] = {"[AUTO START]", "[FILE DOWNLOAD]", "[ALARM]",
                                              "[NORMAL]",     "[APPOINTMENT]",   "[DEVICE]",
                                              "[LOCAL]",      "[HISTORY]",       "[Product]"};
  std::string text;
  for (const char* s : kSections) {
    text += s;
    text += "\r\n";
  }
  return "\xFF\xFE" + text::Utf8ToUtf16LeBytes(text);
}

int CSuiteSettings::Open() {
  path_ = platform::ProgramFolder() / kFileName;
  profile::CreateIfMissing(path_, FreshFileBytes());
  return 1;
}

void CSuiteSettings::AddProduct(int32_t index, const std::string& first, const std::string& second,
                                const std::string& third, int32_t number) {
  ++product_count_;
  profile::WriteString(path_, "Product", "ProductCount", text::Format("%d", product_count_));
  profile::WriteString(path_, "Product", text::Format("MyProdcut_%d", index),
                       text::Format("%s|%s|%s|%s|%d", first.c_str(), second.c_str(), first.c_str(),
                                    third.c_str(), number));
}

void CSuiteSettings::ReplaceProducts(const std::vector<ProductEntry>& products) {
  std::vector<std::string> lines;
  lines.push_back(text::Format("ProductCount=%d", static_cast<int>(products.size())));
  for (size_t i = 0; i < products.size(); ++i) {
    const ProductEntry& p = products[i];
    lines.push_back(text::Format("MyProdcut_%d=%s|%s|%s|%s|%d", static_cast<int>(i), p.first.c_str(), p.second.c_str(),
                                 p.first.c_str(), p.third.c_str(), p.number));
  }
  profile::WriteSection(path_, "Product", lines);
  product_count_ = static_cast<int32_t>(products.size());
}

std::string CSuiteSettings::FolderOrDefault(const char* key, const char* default_name) const {
  const std::string v = profile::GetString(path_, "FILE DOWNLOAD", key, "", 260);
  if (!v.empty()) return v;
  return paths::Join(platform::ProgramFolder().string(), default_name);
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

void CSuiteSettings::SaveWindowPos(int32_t x, int32_t y) {
  profile::WriteString(path_, "POSITION", "UPGRADE_1_X", text::Format("%d", x));
  profile::WriteString(path_, "POSITION", "UPGRADE_1_Y", text::Format("%d", y));
}

}  // namespace velor
