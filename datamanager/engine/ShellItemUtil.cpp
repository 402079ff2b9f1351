#include "datamanager/engine/ShellItemUtil.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/platform/folders.h"
#include "common/platform/paths.h"
#include "common/platform/volumes.h"
#include "datamanager/engine/ClipboardFormats.h"

namespace velor::datadeck {

namespace fs = std::filesystem;

namespace {

// The item lists of an array's block, decoded, are at most this many times
// the block (a sound block holds each list once).
constexpr uint64_t kIdListArrayBudget = 4;

fs::path DocumentsFolder() {
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return d;
  return platform::UserHome() / "Documents";
}

// The deepest volume root that holds the path ("/" always does).
std::string VolumeRootOf(const std::string& path) {
  std::string best = "/";
  for (const platform::VolumeRoot& v : platform::VolumeRoots()) {
    std::string root = v.root;
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    const bool under = path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                        (root == "/" || path[root.size()] == '/'));
    if (under && root.size() > best.size()) best = root;
  }
  return best;
}

void AppendComponents(ItemIdList& pidl, const fs::path& relative) {
  for (const fs::path& part : relative)
    if (!part.empty() && part != "." && part != "/") pidl.ids.push_back(part.string());
}

}  // namespace

namespace {

// A removable volume's root as it stands now, and whether it is a mount of
// its own (a card, rather than a folder that a manifest names).
struct CardRootNow {
  fs::path root;      // as CardRootOf gives it
  std::string clean;  // without a closing '/', for comparing as text
  struct stat st {};
  bool seen = false;
  int mount = -1;  // -1: not asked yet
  // Whether st, seen on the way, is on this card's own mount: its device,
  // and the root a mount point (the folder above it on another device).
  bool OnItsMount(const struct stat& other) {
    if (!seen || other.st_dev != st.st_dev) return false;
    if (mount < 0) {
      struct stat up {};
      mount = ::lstat((clean + "/..").c_str(), &up) == 0 && up.st_dev != st.st_dev ? 1 : 0;
    }
    return mount == 1;
  }
};

std::vector<CardRootNow> CardRootsNow() {
  std::vector<CardRootNow> out;
  // Asked for every name a list or a copy touches: the cached roots, read
  // again when a volume comes or goes.
  for (const platform::VolumeRoot& v : platform::VolumeRoots()) {
    if (v.type != platform::kDriveRemovable) continue;
    CardRootNow c;
    c.root = fs::path(v.root).lexically_normal();
    c.clean = c.root.string();
    while (c.clean.size() > 1 && c.clean.back() == '/') c.clean.pop_back();
    out.push_back(std::move(c));
  }
  return out;
}

// The status of each card's root, asked only once a path is not below a
// card by its spelling.
void LookAtCardRoots(std::vector<CardRootNow>& cards) {
  for (CardRootNow& c : cards) c.seen = ::lstat(c.clean.c_str(), &c.st) == 0 && S_ISDIR(c.st.st_mode);
}

// Whether the clean absolute path lies at or below the clean root, as text.
bool AtOrBelow(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

std::string ParentOf(const std::string& clean) {
  const size_t slash = clean.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : clean.substr(0, slash);
}

// The folder `resolved` (link-free) lies on a card's mount, reached through
// another mount of it (the same card mounted twice, a folder of it bound
// elsewhere): its path below that card's root, told by the part below the
// other mount's own top and checked against what the card's root leads to.
// nullopt when that cannot be told for sure.
std::optional<std::string> OnOtherMount(const CardRootNow& card, const std::string& resolved, const struct stat& st) {
  std::string top = resolved;
  while (top != "/") {
    struct stat up {};
    if (::lstat(ParentOf(top).c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    top = ParentOf(top);
  }
  const std::string on_card = card.clean + (top == "/" ? resolved : resolved.substr(top.size()));
  struct stat there {};
  if (platform::StatBelow(card.root, on_card, &there) != 0 || there.st_dev != st.st_dev || there.st_ino != st.st_ino)
    return std::nullopt;
  return on_card;
}

// An O_PATH descriptor of the absolute path when no link lies on its way
// (with follow_last off, one at its last name is the name itself); -1
// otherwise, or where the kernel cannot tell in one call.
int OpenWithNoLinks(const std::string& path, bool follow_last) {
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// How many links a walk follows before it gives up, as the system does.
constexpr int kMaxLinks = 40;

// Pushes the '/'-separated components of `path` onto `rest`, last first
// (the top of the stack is the next to walk).
void PushComponents(std::string_view path, std::vector<std::string>& rest) {
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) rest.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

}  // namespace

CardPlace CardPlaceOf(const std::string& path, bool follow_last) {
  std::vector<CardRootNow> cards = CardRootsNow();
  if (cards.empty()) return {{}, path};
  const fs::path p = fs::path(path).lexically_normal();
  for (const CardRootNow& c : cards)
    if (paths::IsWithin(c.root, p)) return {c.root.string(), path};
  if (!p.is_absolute()) return {{}, path};
  // Not below a card by its spelling, it may still be on one: a link of the
  // PC to the card or one of its folders, a bookmark through it, a second
  // mount of the card. The path is resolved as the system would, from "/",
  // but only up to the first folder that lies on a card: from there on the
  // rest is the card's, taken as it is spelt and reached from the card's
  // root by the card's rules, so that no link on the card is ever followed
  // to decide where a name lies.
  LookAtCardRoots(cards);
  // Most paths have no link on the way: opened so in one call, such a path
  // lies where it is spelt, on a card only by a second mount of one.
  if (const int fd = OpenWithNoLinks(p.native(), follow_last); fd >= 0) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    bool on_a_mount = !known;
    for (CardRootNow& c : cards) on_a_mount |= known && c.OnItsMount(st);
    if (!on_a_mount) return {{}, path};
  }
  std::vector<std::string> rest;  // the components still to go, the next last
  PushComponents(p.native(), rest);
  auto with_rest = [&](std::string at) {
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) (at += '/') += *it;
    return fs::path(at).lexically_normal().string();
  };
  std::string resolved = "/", next;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      resolved = ParentOf(resolved);
      continue;
    }
    next = resolved == "/" ? "/" + name : resolved + "/" + name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) break;  // nothing further is reached
    if (S_ISLNK(st.st_mode)) {
      if (rest.empty() && !follow_last) break;
      if (++links > kMaxLinks) break;
      std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(next.c_str(), to.data(), to.size());
      if (n <= 0 || static_cast<size_t>(n) >= to.size()) break;
      to.resize(static_cast<size_t>(n));
      if (to[0] == '/') resolved = "/";
      PushComponents(to, rest);
      continue;
    }
    resolved = std::move(next);
    for (CardRootNow& c : cards) {
      if (AtOrBelow(c.clean, resolved)) return {c.root.string(), with_rest(resolved)};
      if (c.OnItsMount(st)) {
        // On the card by another road that cannot be placed below its root:
        // the card's root with a path not below it, which its rules refuse.
        const auto on_card = S_ISDIR(st.st_mode) ? OnOtherMount(c, resolved, st) : std::nullopt;
        return {c.root.string(), on_card ? with_rest(*on_card) : path};
      }
    }
    if (!S_ISDIR(st.st_mode)) break;
  }
  return {{}, path};
}

std::string CardRootOf(const std::string& path) { return CardPlaceOf(path).root; }

int OpenPcFolder(const std::string& folder, platform::FolderFd& out) {
  const CardPlace place = CardPlaceOf(folder);
  return platform::OpenFolderOrBelow(place.root, place.path, false, out);
}

bool StatPc(const std::string& path, struct stat* st) {
  const CardPlace place = CardPlaceOf(path, false);
  if (place.root.empty()) return ::lstat(path.c_str(), st) == 0;
  return platform::StatBelow(place.root, place.path, st) == 0;
}

bool IsPcFolder(const std::string& path) {
  struct stat st {};
  return StatPc(path, &st) && S_ISDIR(st.st_mode);
}

bool LeadsOffItsCard(const std::string& path) {
  const CardPlace place = CardPlaceOf(path);
  if (place.root.empty()) return false;
  const fs::path rel = fs::path(place.path).lexically_normal().lexically_relative(place.root);
  if (rel.empty() || rel == "." || rel == "./") return false;
  return !paths::Confine(place.root, rel.string());
}

std::optional<ItemIdList> SpecialFolderLocation(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP: return ItemIdList{};
    case CSIDL_DRIVES: return ItemIdList{{kIdComputer}};
    case CSIDL_PERSONAL: return ItemIdList{{kIdDocuments}};
    case CSIDL_BITBUCKET: return ItemIdList{{kIdTrash}};
    case CSIDL_PRINTERS: return ItemIdList{{kIdPrinters}};
    case CSIDL_NETWORK: return ItemIdList{{kIdNetwork}};
    case CSIDL_CONTROLS: return ItemIdList{{kIdControls}};
    case CSIDL_INTERNET: return ItemIdList{{kIdInternet}};
    default: return std::nullopt;
  }
}

std::string PidlBytes(const ItemIdList& pidl) {
  std::string b;
  for (const std::string& id : pidl.ids) {
    const size_t cb = id.size() + 2;
    b.push_back(static_cast<char>(cb & 0xFF));
    b.push_back(static_cast<char>((cb >> 8) & 0xFF));
    b += id;
  }
  b.append(2, '\0');
  return b;
}

std::optional<ItemIdList> PidlFromBytes(std::string_view bytes) {
  ItemIdList pidl;
  size_t at = 0;
  for (;;) {
    if (bytes.size() - at < 2) return std::nullopt;
    const size_t cb = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    if (cb == 0) return pidl;
    if (cb <= 2 || cb > bytes.size() - at) return std::nullopt;
    pidl.ids.emplace_back(bytes.substr(at + 2, cb - 2));
    at += cb;
  }
}

std::string EncodeIdListArray(const ItemIdList& parent, const std::vector<ItemIdList>& children) {
  auto put = [](std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string lists = PidlBytes(parent);
  std::vector<uint32_t> offsets;
  const uint32_t head = static_cast<uint32_t>(4 * (children.size() + 2));
  offsets.push_back(head);
  for (const ItemIdList& c : children) {
    offsets.push_back(head + static_cast<uint32_t>(lists.size()));
    lists += PidlBytes(c);
  }
  std::string b;
  put(b, static_cast<uint32_t>(children.size()));
  for (uint32_t o : offsets) put(b, o);
  return b + lists;
}

std::optional<std::pair<ItemIdList, std::vector<ItemIdList>>> DecodeIdListArray(std::string_view block) {
  auto get = [&](size_t at) -> uint64_t {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(block[at + i])) << (8 * i);
    return v;
  };
  if (block.size() < 4) return std::nullopt;
  const uint64_t n = get(0);
  if (n + 1 > (block.size() - 4) / 4) return std::nullopt;
  std::pair<ItemIdList, std::vector<ItemIdList>> out;
  // Offsets may point into one list again and again: what is decoded stays
  // within a few times the block, or the block is refused.
  uint64_t budget = kIdListArrayBudget * block.size();
  for (uint64_t i = 0; i <= n; ++i) {
    const uint64_t at = get(4 + 4 * i);
    if (at >= block.size()) return std::nullopt;
    auto pidl = PidlFromBytes(block.substr(at));
    if (!pidl) return std::nullopt;
    uint64_t bytes = 2;
    for (const std::string& id : pidl->ids) bytes += id.size() + 2;
    if (bytes > budget) return std::nullopt;
    budget -= bytes;
    if (i == 0) out.first = std::move(*pidl);
    else out.second.push_back(std::move(*pidl));
  }
  return out;
}

ShellItemUtil::ShellItemUtil() { Init(); }

void ShellItemUtil::Init() {
  private_format_ = RegisterClipboardFormat(kFmtPrivate);
  special_loaded_ = false;
}

bool ShellItemUtil::LoadSpecialFolders() {
  special_.clear();
  for (int csidl : {CSIDL_BITBUCKET, CSIDL_PRINTERS, CSIDL_NETWORK, CSIDL_CONTROLS, CSIDL_INTERNET}) {
    auto pidl = SpecialFolderLocation(csidl);
    if (!pidl) return false;
    special_.push_back(*pidl);
  }
  special_loaded_ = true;
  return true;
}

bool ShellItemUtil::GetItemName(const ItemIdList& folder, const ItemIdList& child, uint32_t shgdn,
                                std::string& name) const {
  name.clear();
  const ItemIdList full = JoinPidls(folder, child);
  if (full.ids.empty()) return false;
  if (shgdn & SHGDN_FORPARSING) {
    const std::string path = PathFromPidl(full);
    if (!path.empty()) {
      name = (shgdn & SHGDN_INFOLDER) ? fs::path(path).filename().string() : path;
      if (name.empty()) name = path;
      return true;
    }
    name = full.ids.back();
    return true;
  }
  const std::string& last = full.ids.back();
  if (full.ids.size() == 1) {
    if (last == kIdComputer) name = "내 컴퓨터";
    else if (last == kIdDocuments) name = "내 문서";
    else if (last == kIdTrash) name = "휴지통";
    else return false;
    return true;
  }
  if (full.ids.size() == 2 && full.ids[0] == kIdComputer) {
    // A volume: its label, else its mount root.
    for (const platform::Volume& v : platform::ListVolumes()) {
      std::string root = v.root;
      if (root.size() > 1 && root.back() == '/') root.pop_back();
      if (root == last) {
        name = v.label.empty() ? last : v.label + " (" + last + ")";
        return true;
      }
    }
    name = last;
    return true;
  }
  name = last;
  return true;
}

std::optional<ItemIdList> ShellItemUtil::PidlFromPath(const std::string& path) const {
  if (path.empty() || path[0] != '/') return std::nullopt;
  const fs::path p = fs::path(path).lexically_normal();
  std::string norm = p.string();
  if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
  const std::string root = VolumeRootOf(norm);
  ItemIdList pidl{{kIdComputer, root}};
  AppendComponents(pidl, fs::path(norm).lexically_relative(root));
  return pidl;
}

uint32_t ShellItemUtil::GetItemAttributes(const ItemIdList& pidl) const {
  if (pidl.ids.empty()) return SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSANCESTOR;
  if (pidl.ids.size() == 1 && pidl.ids[0] == kIdComputer)
    return SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSANCESTOR;
  if (IsSpecialFolder(pidl) || (pidl.ids.size() == 1 && pidl.ids[0].rfind("::", 0) == 0 &&
                                pidl.ids[0] != kIdDocuments))
    return SFGAO_FOLDER;
  const std::string path = PathFromPidl(pidl);
  if (path.empty()) return 0;
  // On a card everything is looked at from the card's root, never through
  // a link on the way; a PC path as the user's links have it.
  const CardPlace place = CardPlaceOf(path);
  const std::string& card = place.root;
  struct stat st {};
  if (card.empty() ? ::stat(path.c_str(), &st) != 0 : platform::StatBelow(card, place.path, &st) != 0) return 0;
  uint32_t a = SFGAO_FILESYSTEM;
  const bool volume_root = pidl.ids.size() == 2 && pidl.ids[0] == kIdComputer;
  if (S_ISDIR(st.st_mode)) {
    a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    platform::FolderFd dir;
    std::vector<std::string> names;
    if (platform::OpenFolderOrBelow(card, place.path, false, dir) == 0 && platform::FolderNames(dir.get(), &names) == 0)
      for (const std::string& n : names) {
        struct stat sub {};
        if (::fstatat(dir.get(), n.c_str(), &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode)) {
          a |= SFGAO_HASSUBFOLDER;
          break;
        }
      }
  }
  platform::FolderFd parent;
  const bool parent_open = OpenPcFolder(fs::path(path).parent_path().string(), parent) == 0 && !volume_root;
  const std::string leaf = fs::path(path).filename().string();
  // A drive or My Documents itself is browsed, not copied, moved or deleted.
  const bool namespace_folder = volume_root || (pidl.ids.size() == 1 && pidl.ids[0] == kIdDocuments);
  if (!namespace_folder) {
    a |= SFGAO_CANCOPY | SFGAO_CANLINK;
    if (parent_open && ::faccessat(parent.get(), ".", W_OK, 0) == 0)
      a |= SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
  }
  const bool writable = parent_open && !leaf.empty() ? ::faccessat(parent.get(), leaf.c_str(), W_OK, 0) == 0
                                                     : ::access(path.c_str(), W_OK) == 0;
  if (!writable) a |= SFGAO_READONLY;
  const std::string name = fs::path(path).filename().string();
  if (!name.empty() && name[0] == '.') a |= SFGAO_HIDDEN;
  return a;
}

size_t ShellItemUtil::PidlSize(const ItemIdList* pidl) {
  if (!pidl) return 0;
  size_t n = 2;
  for (const std::string& id : pidl->ids) n += id.size() + 2;
  return n;
}

bool ShellItemUtil::PidlEqual(const ItemIdList& a, const ItemIdList& b) {
  return PidlSize(&a) == PidlSize(&b) && PidlBytes(a) == PidlBytes(b);
}

bool ShellItemUtil::IsMyComputer(const ItemIdList& pidl) const {
  auto drives = SpecialFolderLocation(CSIDL_DRIVES);
  return drives && PidlEqual(pidl, *drives);
}

bool ShellItemUtil::IsMyDocuments(const ItemIdList& pidl) const {
  auto docs = SpecialFolderLocation(CSIDL_PERSONAL);
  return docs && PidlEqual(pidl, *docs);
}

ItemIdList ShellItemUtil::JoinPidls(const ItemIdList& parent, const ItemIdList& child) {
  ItemIdList joined = parent;
  joined.ids.insert(joined.ids.end(), child.ids.begin(), child.ids.end());
  return joined;
}

std::string ShellItemUtil::PathFromPidl(const ItemIdList& pidl) const {
  if (pidl.ids.empty()) return {};
  fs::path base;
  size_t from = 0;
  if (pidl.ids[0] == kIdComputer) {
    if (pidl.ids.size() < 2 || pidl.ids[1].empty() || pidl.ids[1][0] != '/') return {};
    base = pidl.ids[1];
    from = 2;
  } else if (pidl.ids[0] == kIdDocuments) {
    base = DocumentsFolder();
    from = 1;
  } else {
    return {};
  }
  for (size_t i = from; i < pidl.ids.size(); ++i) {
    const std::string& id = pidl.ids[i];
    // A component is one name: nothing that climbs or restarts the path.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) return {};
    base /= id;
  }
  return base.string();
}

bool ShellItemUtil::IsSpecialFolder(const ItemIdList& pidl) const {
  if (!special_loaded_) return false;
  for (const ItemIdList& s : special_)
    if (PidlEqual(pidl, s)) return true;
  return false;
}

namespace {
std::string ContentTypeOf(const std::string& name, bool folder) {
  if (folder) return "inode/directory";
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string out = type ? type : "application/octet-stream";
  g_free(type);
  return out;
}
}  // namespace

std::string ShellItemUtil::TypeNameOf(const std::string& name, bool folder) {
  const std::string type = ContentTypeOf(name, folder);
  gchar* desc = g_content_type_get_description(type.c_str());
  std::string out = desc ? desc : type;
  g_free(desc);
  return out;
}

std::string ShellItemUtil::IconNameOf(const std::string& name, bool folder) {
  const std::string type = ContentTypeOf(name, folder);
  gchar* icon = g_content_type_get_generic_icon_name(type.c_str());
  std::string out = icon ? icon : "text-x-generic";
  g_free(icon);
  return out;
}

}  // namespace velor::datadeck
