// ShellItemUtil: the shell chores that Datadeck's panes and its file engine
// share. The shell namespace here is our own: an item list is a value, the
// chain of name components from the desktop down.
//
//   {}                                   the desktop
//   {"::computer"}                       My Computer: its children are the volumes
//   {"::computer", "/", "home", "u"}     a folder; the second part is a volume's mount root
//   {"::documents", "a.txt"}             My Documents (the XDG documents folder)
//   {"::trash"}, {"::printers"}, ...     special folders: known, never shown
//
// Items have a byte form (each item a 16-bit byte count, the count included,
// then its UTF-8 bytes; a 16-bit 0 ends the list), so that the desktop's list
// is 2 bytes long and lists travel on the clipboard. Deletes stay permanent:
// nothing here moves files to the trash.
//
// Type names and icon names come from the desktop's content types (GIO): the
// names are the desktop's own translations, not a table of ours.
#pragma once

#include <sys/stat.h>

#include "common/platform/confined.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velor::datadeck {

struct ItemIdList {
  std::vector<std::string> ids;
  bool operator==(const ItemIdList&) const = default;
  bool empty() const { return ids.empty(); }
};

// The first components of the namespace's own folders.
inline constexpr const char* kIdComputer = "::computer";
inline constexpr const char* kIdDocuments = "::documents";
inline constexpr const char* kIdTrash = "::trash";
inline constexpr const char* kIdPrinters = "::printers";
inline constexpr const char* kIdNetwork = "::network";
inline constexpr const char* kIdControls = "::controls";
inline constexpr const char* kIdInternet = "::internet";

// The shell's folder ids that Datadeck asks for.
enum Csidl : int {
  CSIDL_DESKTOP = 0x00, CSIDL_INTERNET = 0x01, CSIDL_CONTROLS = 0x03, CSIDL_PRINTERS = 0x04,
  CSIDL_PERSONAL = 0x05, CSIDL_BITBUCKET = 0x0A, CSIDL_DRIVES = 0x11, CSIDL_NETWORK = 0x12,
};

// Display-name flags (SHGDN_).
enum : uint32_t { SHGDN_NORMAL = 0, SHGDN_INFOLDER = 1, SHGDN_FORPARSING = 0x8000 };

// Attribute bits (SFGAO_) that the panes test.
enum : uint32_t {
  SFGAO_CANCOPY = 0x1, SFGAO_CANMOVE = 0x2, SFGAO_CANLINK = 0x4, SFGAO_CANRENAME = 0x10,
  SFGAO_CANDELETE = 0x20, SFGAO_SHARE = 0x20000, SFGAO_READONLY = 0x40000, SFGAO_HIDDEN = 0x80000,
  SFGAO_REMOVABLE = 0x2000000, SFGAO_FILESYSANCESTOR = 0x10000000, SFGAO_FOLDER = 0x20000000,
  SFGAO_FILESYSTEM = 0x40000000, SFGAO_HASSUBFOLDER = 0x80000000,
};

// The item list of one of the namespace's folders; nullopt for an id we do not know.
std::optional<ItemIdList> SpecialFolderLocation(int csidl);

// Whether a path on a card (a removable volume) leads off the card through a
// link, its own or one of the folders on the way; a path on no card never
// does. Such a folder is neither listed as a folder, entered nor pasted into:
// what the card holds must not reach the PC's own folders.
bool LeadsOffItsCard(const std::string& path);
// Where a path lies on a card (a removable volume), told by what it reaches,
// not by its spelling: a path below a card's root as it stands, or one that
// reaches the card through a link of the PC or another mount of the card,
// then spelt below the card's root (root empty and path as given for a path
// on no card). The part on the card is never resolved here: it is reached
// from the card's root by its rules, no link followed. With follow_last
// off, a link at the path's last name is the name itself (an lstat's or a
// delete's view). A folder on a card that cannot be placed below its root
// keeps its path, which the card's rules then refuse.
struct CardPlace {
  std::string root;
  std::string path;
};
CardPlace CardPlaceOf(const std::string& path, bool follow_last = true);
// The root of the card that holds path (CardPlaceOf); "" for a path on no
// card.
std::string CardRootOf(const std::string& path);
// Opens a PC folder for the *at calls (listing, looking at and making its
// entries): on a card reached from the card's root without following a link
// on the way (a folder swapped for one meanwhile is refused); elsewhere by
// its path. 0 or the errno.
int OpenPcFolder(const std::string& folder, platform::FolderFd& out);
// The status of a PC path, a link at its name not followed; on a card it is
// reached from the card's root as above.
bool StatPc(const std::string& path, struct stat* st);
bool IsPcFolder(const std::string& path);

// Byte form of an item list and its size (terminator included).
std::string PidlBytes(const ItemIdList& pidl);
// nullopt for a block that runs past its end or has an empty item.
std::optional<ItemIdList> PidlFromBytes(std::string_view bytes);

// The shell's item-list array ("Shell IDList Array"): a 32-bit count, count + 1
// offsets, the parent folder's list, then each child's list (relative).
std::string EncodeIdListArray(const ItemIdList& parent, const std::vector<ItemIdList>& children);
// nullopt for a block whose offsets or lists run outside it, or whose offsets
// point at the same lists so often that decoding them would take many times
// the block's size.
std::optional<std::pair<ItemIdList, std::vector<ItemIdList>>> DecodeIdListArray(std::string_view block);

class ShellItemUtil {
 public:
  ShellItemUtil();  // Init: registers the private clipboard format
  ~ShellItemUtil() = default;

  void Init();
  void Release() {}
  uint32_t private_format() const { return private_format_; }

  // TRUE when all five special folders were obtained (they always are here).
  bool LoadSpecialFolders();
  bool special_loaded() const { return special_loaded_; }

  // The display name of a child of a folder; false with an empty name.
  bool GetItemName(const ItemIdList& folder, const ItemIdList& child, uint32_t shgdn, std::string& name) const;
  // nullopt when the path is not absolute or lies on no volume.
  std::optional<ItemIdList> PidlFromPath(const std::string& path) const;
  uint32_t GetItemAttributes(const ItemIdList& pidl) const;
  static size_t PidlSize(const ItemIdList* pidl);  // 0 for null
  static bool PidlEqual(const ItemIdList& a, const ItemIdList& b);
  bool IsMyComputer(const ItemIdList& pidl) const;
  bool IsMyDocuments(const ItemIdList& pidl) const;
  static ItemIdList JoinPidls(const ItemIdList& parent, const ItemIdList& child);
  // The file-system path, or empty (the desktop, My Computer, special folders).
  std::string PathFromPidl(const ItemIdList& pidl) const;
  bool IsSpecialFolder(const ItemIdList& pidl) const;

  // The desktop's type name ("텍스트 문서", "폴더", ...) and icon name for a
  // file by its name (not read), as the shell's use-file-attributes query.
  static std::string TypeNameOf(const std::string& name, bool folder);
  static std::string IconNameOf(const std::string& name, bool folder);

 private:
  uint32_t private_format_ = 0;
  bool special_loaded_ = false;
  std::vector<ItemIdList> special_;
};

}  // namespace velor::datadeck
