// Stand-in handhelds for the RAPI layer. A Windows CE handheld connected over
// ActiveSync is, here, a folder below $VELOR_HANDHELDS: the folder is the
// handheld's file system ("\Windows\Probewell.dll" is Windows/Probewell.dll
// in it, names resolved without regard to case, as on the handheld), and its
// description file "handheld.ini" says what the handheld's system answers.
// The RAPI layer (librapi.so) and the device-side library read the same file;
// the file itself is not part of the handheld's file system.
//
// The description is UTF-8 text, one setting per line ("name = value"),
// '#' starts a comment line; lists repeat their line:
//   oem = Inetel PXA255 Board        SPI_GETOEMINFO (absent: the query fails)
//   platform = PocketPC              SPI_GETPLATFORMTYPE (absent: it fails)
//   os = 4.20.1081                   major.minor.build
//   processor = 5                    PROCESSOR_ARCHITECTURE_ (1 MIPS, 4 SHx, 5 ARM)
//   connect = up                     up | fails | never (the event never fires) |
//                                    held (the connect is answered once this
//                                    line says up, fails or never, or the
//                                    handheld goes: a test holds it at will)
//   store = 33554432 | 16777216      main store: total | free bytes
//   quota = 25000                    bytes the handheld still takes; past them a
//                                    write fails with ERROR_DISK_FULL (112)
//   heap = 4096                      largest block its local heap hands out
//   card = Storage Card | 2147483648 | 1073741824    root folder | total | free
//   folder = 17 | \                  special folder id | path
//   registry = HKEY_LOCAL_MACHINE\SOFTWARE\Apps\X | installDir | \Storage Card\X
// Only this code depends on: the standard library and the text, path and
// file helpers, so that the device-side library's ARM build can carry it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velor::handheld {

namespace fs = std::filesystem;

inline constexpr const char* kDescriptionFile = "handheld.ini";
inline constexpr const char* kHandheldsVariable = "VELOR_HANDHELDS";

enum class ConnectOutcome { kUp, kFails, kNever, kHeld };

struct Sizes {
  uint64_t total = 0;
  uint64_t free = 0;
};

struct StorageCard {
  std::string name;  // folder in the handheld's root
  Sizes sizes;
};

struct RegistryValue {
  std::string key;  // "HKEY_LOCAL_MACHINE\SOFTWARE\..." (compared without regard to case)
  std::string name;
  std::string value;  // a text value (REG_SZ)
};

struct Description {
  std::optional<std::string> oem;
  std::optional<std::string> platform;
  uint32_t os_major = 4;
  uint32_t os_minor = 20;
  uint32_t os_build = 1081;
  uint32_t processor = 5;
  ConnectOutcome connect = ConnectOutcome::kUp;
  std::optional<Sizes> store;
  std::optional<uint64_t> quota;
  std::optional<uint64_t> heap;
  std::vector<StorageCard> cards;
  std::map<int32_t, std::string> special_folders;
  std::vector<RegistryValue> registry;
};

std::string Serialize(const Description& d);
// nullopt (with the reason in *error) for an unknown setting or a bad number:
// a description is taken whole or not at all.
std::optional<Description> Parse(std::string_view text, std::string* error = nullptr);
// The description of the handheld whose folder is root.
std::optional<Description> Load(const fs::path& root);

// Creates a handheld: the folder, its Windows folder, the card folders and the
// description (tests and demos).
bool Create(const fs::path& root, const Description& d);

// The handheld that is connected: the first folder below $VELOR_HANDHELDS, in
// name order, whose description reads. nullopt without one.
std::optional<fs::path> FindConnected();
// The handheld holding a file: the nearest folder above it with a description.
std::optional<fs::path> RootHolding(const fs::path& file);

// A handheld path ("\Storage Card\a.txt", UTF-8; the leading '\' may be
// missing) as a path below root, without regard to case. nullopt when it would
// leave the folder (a ".." part, a link out) or names the description file.
std::optional<fs::path> Resolve(const fs::path& root, std::string_view device_path);
// The root folder itself for "\" or "".
bool IsRootPath(std::string_view device_path);

// The storage card a handheld path lies on (its first part names the card,
// without regard to case); nullptr for the main store.
const StorageCard* CardOf(const Description& d, std::string_view device_path);
// The registry value, keys and names compared without regard to case.
const RegistryValue* FindValue(const Description& d, std::string_view key, std::string_view name);
bool HasKey(const Description& d, std::string_view key);

}  // namespace velor::handheld
