// Access to the suite's shared settings file, StartdeckConfig.ini in the
// program folder (UTF-16LE with BOM). The launcher owns most sections; the
// upgrade manager reads the download and backup folders and its window
// position and writes the member's device list for the launcher. Every read
// and write goes straight to the file.
//
// One class for every program; what differs between them is a
// SuiteSettingsVariant: the headers of a new file (nine, or ten with
// "[INIINFO]"), whether an empty folder setting is written back with its
// default, the picture suffix of the product list and the debug switch that
// "Logview" sets. Reads take at most as many characters as the programs'
// buffers hold (a longer value is cut), flags are "1" for on.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velor {

struct SuiteSettingsVariant {
  bool ini_info_header = false;        // a new file also gets "[INIINFO]"
  bool write_default_folders = false;  // an empty folder setting is written back
  std::string picture_suffix;          // of the product pictures ("" or "_S")
  bool drop_product_section = false;   // Open deletes section Product, header and all

  // The launcher and Camwarden own the file: their Open also stores the
  // default folders in a new file and sets the debug switch.
  bool OwnsTheFile() const { return ini_info_header || write_default_folders || debug_switch; }
  std::atomic<int32_t>* debug_switch = nullptr;  // set from DEBUGLOG Logview by Open
};

// What the launcher and Camwarden use; Mapwright and Stockroom keep the
// defaults (Stockroom with the suffix of SetImageSize, "_S" at first).
SuiteSettingsVariant LauncherSettingsVariant(std::atomic<int32_t>* debug_switch);
// Camwarden's: ten headers in a new file, default folders written back, the
// member's product list deleted at every Open.
SuiteSettingsVariant CamwardenSettingsVariant();

// One member device of section Product.
struct PRODUCT_ITEM {
  std::string Name;
  int32_t Code = 0;
  std::string Name2;
  std::string RegDate;
  std::string ImagePath;
  int32_t Code2 = 0;
  int32_t TSType = 0;
};

// The fall-back picture of a device without one of its own; Rejuvo fetches
// it in the three sizes as NOIMAGE_S.bmp, NOIMAGE_M.bmp and NOIMAGE_L.bmp.
constexpr const char* kNoImagePicture = "NOIMAGE";
// The file name of a product picture: "<key><suffix>.bmp".
std::string ProductPictureName(std::string_view key, std::string_view suffix);

// The picture of a device: <program>/ProductImages/<name><suffix>.bmp when
// that file exists and the name is one plain path part, else the NOIMAGE
// picture (NOIMAGE<noimage_suffix>.bmp). Both are found without regard to
// case, as the files Rejuvo saved are named by the server. A name with a
// separator, "." or ".." never leaves the folder.
std::string ProductImagePath(const std::filesystem::path& program_folder, std::string_view name,
                             std::string_view suffix, std::string_view noimage_suffix = "_S");

// One value of section Product: "first|second|first|third|number". Every
// reader splits it at '|' into five fields, so a '|' inside a text becomes
// the full-width bar "｜", and a line break (which would start a new line of
// the file) a blank.
std::string ProductListValue(const std::string& first, const std::string& second, const std::string& third,
                             int32_t number);

class CSuiteSettings {
 public:
  static constexpr const char* kFileName = "StartdeckConfig.ini";
  static constexpr const char* kIniVersion = "1.0";
  static constexpr const char* kNoDeviceType = "NOT SELECT";
  static constexpr const char* kReservedState = "예약";

  CSuiteSettings() = default;
  explicit CSuiteSettings(SuiteSettingsVariant variant) : variant_(std::move(variant)) {}

  // Builds the path in the program folder and creates the file with the
  // suite's empty sections when it is missing. 1. An existing file is not
  // touched: the device list in section "Product" stays until a new list
  // replaces it (ReplaceProducts), so that a start whose member list cannot
  // be fetched leaves the launcher's list as it was.
  int Open();
  // The most devices section "Product" holds, written or read: far more than
  // a member owns. A list the service sends (or a count edited by hand) that
  // claims more would otherwise grow the shared file past what its readers
  // take, every program's settings with it, or hold a reader on millions of
  // keys.
  static constexpr int32_t kMaxProducts = 500;
  // The longest device name, code and registration date a value holds (in
  // UTF-16 units): each value, its number last, fits the readers' buffer.
  static constexpr size_t kMaxProductNameUnits = 64, kMaxProductCodeUnits = 64, kMaxProductDateUnits = 32;

  // Counts the call; writes ProductCount and "MyProdcut_<index>" =
  // "first|second|first|third|number". An index outside the list's bound
  // writes nothing.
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
  // Only the first kMaxProducts devices are written.
  void ReplaceProducts(const std::vector<ProductEntry>& products);

  std::string GetDownloadFolder() const;  // DefaultDownloadFolder, else <program>/Download
  std::string GetBackupFolder() const;    // DefaultBackupFolder, else <program>/Backup
  std::pair<int32_t, int32_t> GetWindowPos() const;  // -1 when unset
  void SaveWindowPos(int32_t x, int32_t y);
  // The window kinds of section POSITION: 0 UPGRADE_1, 1 UPGRADE_2,
  // 2 DATAMANAGER, 3 and 4 FIRMWARE, 5 QUICKMENU. Another kind writes nothing.
  void SaveWindowPos(int32_t kind, int32_t x, int32_t y);

  const std::filesystem::path& path() const { return path_; }
  int32_t product_count() const { return product_count_; }

  // The bytes of a newly created file: nine headers, or ten with INIINFO.
  static std::string FreshFileBytes(bool ini_info_header = false);

  // ---- login options (AUTO START) ----
  void SaveLoginId(const std::string& id, int save);
  void SavePassword(const std::string& coded_password, int save);
  // 0 (out untouched) unless SaveID is "1". Otherwise 1 with the stored ID
  // while VERSION is "1.0"; any other VERSION clears the stored ID and its
  // flag and gives an empty text.
  int GetSavedLoginId(std::string& out);
  int GetSavedPassword(std::string& out);  // the same for SavePW and PW
  int GetAutoStart() const;
  int GetAutoLogin() const;
  void SetAutoLogin(int on);

  // ---- automatic upgrade request (AUTO UPGRADE) ----
  int IsAutoUpgradeRequested() const;
  // The card's mount root, read whole (mount roots are longer than a drive).
  std::string GetAutoUpgradePath() const;
  void ClearAutoUpgradeRequest();

  // ---- folders and other values ----
  void SetDownloadFolder(const std::string& path);
  void SetBackupFolder(const std::string& path);
  std::string GetDeviceType() const;  // "NOT SELECT" when empty (not written)
  // Empties MapSize, MapVersion and DeviceType of section DEVICE: a device
  // choice made for the old folders is not carried over to new ones.
  void ClearDeviceChoice();
  std::string GetAddress() const;
  std::string GetPhoneNumber() const;
  std::string GetIniVersion() const;
  void SetIniVersion(const std::string& version = kIniVersion);
  int GetLogView() const;
  int GetOpenHomePage() const;  // on when "1" or empty
  void SetOpenHomePage(int on);
  // The member code of the last login answer, kept in the object only.
  void SetMemberCode(const std::string& code) { member_code_ = code; }
  const std::string& GetMemberCode() const { return member_code_; }

  // ---- product list ----
  // The picture size LoadProducts builds paths for: 0 "_S", 1 "_M", 2 "_L"
  // (another value keeps the size).
  void SetImageSize(int32_t size);
  // Appends every MyProdcut_<n> of ProductCount, at most kMaxProducts, to
  // the list (1).
  int LoadProducts();
  const std::vector<PRODUCT_ITEM>& products() const { return products_; }
  void ClearProducts();
  // Deletes the whole section Product (logout).
  void DeleteProductSection();

  // Empties the settings of the settings dialog's reset and HISTORY; the
  // stored login, Openhome, Product, INIINFO, AUTO UPGRADE, POSITION and
  // POPUP stay.
  void ResetToDefaults();

  // ---- download reservations (APPOINTMENT, HISTORY) ----
  // 1 when all four keys of entry n are non-empty.
  int ReadHistoryEntry(int32_t n, std::string& date, std::string& device, std::string& state,
                       std::string& user) const;
  // 1 when bAppointment is "1" and an entry of the member (its User_<n> the
  // coded user id) marked "예약" is still ahead.
  int HasPendingReservation(const std::string& user_id) const;
  // 1 when the date "Y-M-D-AM|PM-h-m" (local time, 12-hour clock: 12 AM is
  // hour 0, 12 PM hour 12) has been reached, or cannot be read (it can then
  // never run); 0 while it is ahead.
  int IsReservationDue(std::string_view date) const;
  // The wall clock the reservations are compared with (tests set another).
  std::function<std::time_t()> now = [] { return std::time(nullptr); };

  const SuiteSettingsVariant& variant() const { return variant_; }

 private:
  std::string FolderOrDefault(const char* key, const char* default_name) const;
  int OpenAsOwner();
  std::string Read(const char* section, const char* key, size_t units) const;
  int Flag(const char* section, const char* key) const;
  void Write(const char* section, const char* key, std::string_view value) const;
  int GetSaved(const char* flag_key, const char* value_key, std::string& out);

  SuiteSettingsVariant variant_;
  std::filesystem::path path_;
  int32_t product_count_ = 0;
  std::vector<PRODUCT_ITEM> products_;
  std::string member_code_;
};

}  // namespace velor
