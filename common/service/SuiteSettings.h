// Access to the suite's shared settings file, StartdeckConfig.ini in the
// program folder (UTF-16LE with BOM). The launcher owns most sections; the
// upgrade manager reads the download and backup folders and its window
// position and writes the member's device list for the launcher. Every read
// and write goes straight to the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velor {

class CSuiteSettings {
 public:
  static constexpr const char* kFileName = "StartdeckConfig.ini";

  // Builds the path in the program folder and creates the file with the
  // suite's empty sections when it is missing. 1. An existing file is not
  // touched: the device list in section "Product" stays until a new list
  // replaces it (ReplaceProducts), so that a start whose member list cannot
  // be fetched leaves the launcher's list as it was.
  int Open();
  // Counts the call; writes ProductCount and "MyProdcut_<index>" =
  // "first|second|first|third|number".
  void AddProduct(int32_t index, const std::string& first, const std::string& second,
                  const std::string& third, int32_t number);

  // One device of the list: the texts and number AddProduct takes.
  struct ProductEntry {
    std::string first, second, third;
    int32_t number = 0;
  };
  // Section "Product" becomes exactly this list (ProductCount, then
  // "MyProdcut_0", "MyProdcut_1", ... as AddProduct writes them), in one
  // replacement of the file; the count of this object becomes the list's.
  void ReplaceProducts(const std::vector<ProductEntry>& products);

  std::string GetDownloadFolder() const;  // DefaultDownloadFolder, else <program>/Download
  std::string GetBackupFolder() const;    // DefaultBackupFolder, else <program>/Backup
  std::pair<int32_t, int32_t> GetWindowPos() const;  // -1 when unset
  void SaveWindowPos(int32_t x, int32_t y);

  const std::filesystem::path& path() const { return path_; }
  int32_t product_count() const { return product_count_; }

  // The bytes of a newly created file.
  static std::string FreshFileBytes();

 private:
  std::string FolderOrDefault(const char* key, const char* default_name) const;

  std::filesystem::path path_;
  int32_t product_count_ = 0;
};

}  // namespace velor
