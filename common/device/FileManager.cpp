#include "common/device/FileManager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "common/device/AppState.h"
#include "common/device/Win32Error.h"
#include "common/device/scrambit/ScrambitCodec.h"
#include "common/platform/singleton.h"
#include "common/platform/files.h"
#include "common/platform/folder_reader.h"
#include "common/platform/folders.h"
#include "common/platform/confined.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/platform/worker_call.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ScrambitLibrary.h"
#include "common/service/StringConverter.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

#ifndef VELOR_VERSION_MAJOR
#define VELOR_VERSION_MAJOR 1
#define VELOR_VERSION_MINOR 0
#define VELOR_VERSION_PATCH 0
#define VELOR_VERSION_TWEAK 0
#endif

namespace velor {

namespace {

namespace fs = std::filesystem;
using text::Format;

std::function<int(const fs::path&)> g_mkdir;

int MakeDirectory(const fs::path& p) {
  if (g_mkdir) return g_mkdir(p);
  return ::mkdir(p.c_str(), 0755) == 0 ? 0 : errno;
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Clears read-only and hidden where the path carries them.
void MakeNormal(const fs::path& p) {
  const auto attrs = platform::GetFileAttributes(p);
  if (attrs && (*attrs & (platform::kAttrReadOnly | platform::kAttrHidden)))
    platform::SetFileAttributes(p, platform::kAttrNormal);
}

// A name read from the card as a relative path: '\' turned into '/', no
// "..", no absolute path, no wildcard, no control character. nullopt when
// refused.
std::optional<std::string> CardRelative(const std::string& name) {
  // Names are joined onto the root as the card's own paths are: a leading
  // backslash ("\\setup.exe") names the root itself. A path of this system
  // ("/tmp/x") is no card name and stays refused.
  std::string_view own = name;
  while (!own.empty() && own.front() == '\\') own.remove_prefix(1);
  std::string rel = paths::ToSlashes(own);
  if (!paths::IsSafeRelative(rel)) return std::nullopt;
  for (unsigned char c : rel)
    if (c < 0x20 || c == '*' || c == '?') return std::nullopt;
  return rel;
}

// CardRelative as a path below root, resolved without regard to case.
std::optional<fs::path> CardName(const std::string& root, const std::string& name) {
  const auto rel = CardRelative(name);
  return rel ? paths::ResolveNoCase(root, *rel) : std::nullopt;
}

// CardRelative below a root held open: the name as it lies there, relative.
std::optional<std::string> CardNameAt(int root_fd, const std::string& name) {
  const auto rel = CardRelative(name);
  std::string resolved;
  if (!rel || platform::ResolveNoCaseAt(root_fd, *rel, &resolved) != 0 || resolved.empty()) return std::nullopt;
  return resolved;
}

constexpr const char* kVirusPrompt =
    "고객님의 PC에 바이러스로 의심되는 파일이 존재하는 것 같습니다.\r\n\r\n바이러스 백신 프로그램을 이용하여 해당 "
    "파일을 치료하신 후 이용해 주시길 권장합니다.\r\n\r\n업그레이드를 계속 진행하시겠습니까?";
constexpr const char* kCardCheckPrompt =
    "SD메모리카드가 정상적으로 인식되지 않습니다.\r\n디스크 검사를 실행하신 후 다시 시도해주세요\r\n\r\n검사방법: [ "
    "내컴퓨터>벨로르(마우스 우클릭)>속성>도구>지금검사 ]";
constexpr size_t kMaxRenameEntries = 20;
// The card's small text files (autorun file, pending renames); anything
// larger is not one of them.
constexpr uint64_t kMaxCardTextBytes = 1 << 20;
constexpr size_t kMaxRenameNames = 260;

}  // namespace


// Torn down once, in creation order, whichever way the program ends.
CFileManager* CFileManager::GetInstance() {
  return platform::SingletonOf<CFileManager>().Get([] { return new (std::nothrow) CFileManager(); });
}

void CFileManager::DeleteInstance() { platform::SingletonOf<CFileManager>().Destroy(); }

void CFileManager::SetMakeDirectoryForTesting(std::function<int(const fs::path&)> mkdir_fn) {
  g_mkdir = std::move(mkdir_fn);
}

void CFileManager::SetVersionForTesting(int major, int minor, int build, int revision) {
  version_[0] = major;
  version_[1] = minor;
  version_[2] = build;
  version_[3] = revision;
}

// ---- free functions ----

int GetPathState(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !fs::is_directory(path, ec) ? kPathFileExists : kPathFolderOrMissing;
}

int IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) ? kIsFolderYes : kIsFolderNo;
}

bool FolderPathTakenByFile(const std::string& path) {
  fs::path p = fs::path(paths::CollapseSlashes(paths::ToSlashes(path))).lexically_normal();
  while (!p.empty() && !p.has_filename() && p != p.root_path()) p = p.parent_path();  // a trailing '/'
  for (;;) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (st.type() != fs::file_type::not_found) return fs::exists(st) && !fs::is_directory(st);
    const fs::path up = p.parent_path();
    if (up.empty() || up == p) return false;
    p = up;
  }
}

std::string SafeComponent(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) ? '_' : static_cast<char>(c);
  if (out.empty() || out == "." || out == "..") out = "_";
  return out;
}

namespace {

void ReportFolderError(const fs::path& folder, int err, int32_t* error) {
  const int32_t code = Win32ErrorFromErrno(err);
  if (LogManager* log = AppLog()) log->AddErrorRecord(code, "폴더생성에러", "", folder.string(), 0);
  VELOR_LOG(Format("폴더생성에러코드 =%d", code));
  if (error) *error = code;
}

// Empties the folder below root, leaving read-only files (the system
// refuses to delete them) and what is left when the window that asked for
// it goes (the next run empties the folder again): see EmptyFolderBelow.
int EmptyFolder(const std::string& root, const std::string& folder) {
  platform::EmptyFolderOptions o;
  o.stop = [] { return platform::WorkerCall::StopAsked(); };
  o.keep = [](int dir_fd, const std::string& name, const struct stat&) {
    const auto attrs = platform::GetFileAttributesAt(dir_fd, name, {});
    return attrs && (*attrs & platform::kAttrReadOnly);
  };
  return platform::EmptyFolderBelow(root, folder, o);
}

}  // namespace

bool CreateFolderTree(const std::string& path, int32_t* error) {
  const fs::path target = paths::CollapseSlashes(path);
  MakeNormal(target);
  std::error_code ec;
  if (fs::is_directory(target, ec)) return true;
  fs::path prefix = target.is_absolute() ? fs::path("/") : fs::path();
  for (const fs::path& part : target.relative_path()) {
    if (part.empty()) continue;
    prefix /= part;
    MakeNormal(prefix);
    if (fs::is_directory(prefix, ec)) continue;
    const int err = MakeDirectory(prefix);
    if (err != 0) {
      ReportFolderError(prefix, err, error);
      return false;
    }
  }
  return true;
}

bool CreateFolderTreeBelow(const std::string& root, const std::string& path, int32_t* error) {
  std::string base = paths::CollapseSlashes(root);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const fs::path target = fs::path(paths::CollapseSlashes(path)).lexically_normal();
  const fs::path rel = target.lexically_relative(base);
  if (base.empty() || rel.empty() || *rel.begin() == "..") {
    ReportFolderError(target, EPERM, error);
    return false;
  }
  // Each folder on the way is reached afresh from the root: one swapped for
  // a link after the step before is refused, not followed.
  fs::path prefix = base;
  for (const fs::path& part : rel) {
    if (part.empty() || part == ".") continue;
    prefix /= part;
    platform::FolderFd parent;
    std::string name;
    int err = platform::OpenParentBelow(base, prefix, parent, &name);
    if (err == 0) {
      const auto attrs = platform::GetFileAttributesAt(parent.get(), name, prefix);
      if (attrs && (*attrs & (platform::kAttrReadOnly | platform::kAttrHidden)))
        platform::SetFileAttributesAt(parent.get(), name, prefix, platform::kAttrNormal);
      struct stat st {};
      if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
      // A link at the name makes mkdirat answer EEXIST: nothing is made
      // where it leads.
      err = g_mkdir ? g_mkdir(prefix) : (::mkdirat(parent.get(), name.c_str(), 0755) == 0 ? 0 : errno);
    }
    if (err != 0) {
      ReportFolderError(prefix, err, error);
      return false;
    }
  }
  return true;
}

int DeleteFolderContents(const std::string& folder) {
  if (EmptyFolder(folder, folder) != ECANCELED) ::rmdir(folder.c_str());
  return 1;
}

int DeleteFolderContentsBelow(const std::string& root, const std::string& folder) {
  if (EmptyFolder(root, folder) != ECANCELED) platform::RemoveFolderBelow(root, folder);
  return 1;
}

void ForceDeleteFile(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) return;
  platform::SetFileAttributes(path, platform::kAttrNormal);
  ::unlink(path.c_str());
}

int ForceDeleteFileBelow(const std::string& root, const std::string& path, bool* existed) {
  if (existed) *existed = false;
  platform::FolderFd dir;
  std::string name;
  if (const int e = platform::OpenParentBelow(root, path, dir, &name)) return e == ENOENT ? 0 : e;
  struct stat st {};
  if (name == "." || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 0;
  if (existed) *existed = true;
  if (S_ISREG(st.st_mode)) platform::SetFileAttributesAt(dir.get(), name, path, platform::kAttrNormal);
  return ::unlinkat(dir.get(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

std::string AutorunOpenTarget(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    line = text::ToLowerAscii(line);
    if (line.find("open") == std::string::npos) continue;
    const auto eq = line.find('=');
    std::string target = eq == std::string::npos ? line : line.substr(eq + 1);
    const auto first = target.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : target.substr(first);
  }
  return {};
}

std::string ReadAutorunOpenTarget(const std::string& path) {
  const auto bytes = platform::ReadFileBounded(path, kMaxCardTextBytes);
  return bytes ? AutorunOpenTarget(*bytes) : std::string();
}

std::vector<CardStartupFile> ListCardStartupFiles(int root_fd) {
  std::vector<CardStartupFile> files;
  std::vector<std::string> names;
  platform::FolderNames(root_fd, &names);
  for (const std::string& name : names) {
    CardStartupFile f;
    f.name = name;
    f.autorun = text::EqualsNoCase(name, "Autorun.inf");
    if (!f.autorun && name.find(".bat") == std::string::npos) continue;
    struct stat st {};
    if (platform::StatAt(root_fd, name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (f.autorun) {
      // Read where it was listed: a link put at its name meanwhile is refused.
      const auto bytes = platform::ReadFileAt(root_fd, name, kMaxCardTextBytes);
      if (bytes) f.target = AutorunOpenTarget(*bytes);
    }
    files.push_back(std::move(f));
  }
  return files;
}

// ---- drives and folders ----

void CFileManager::GetSelectedDriveSpace() {
  CAppState* state = CAppState::GetInstance();
  if (!state || !state->HasSelectedDevice()) return;
  uint64_t total = 0, free_all = 0;
  if (!platform::DiskSpace(state->GetSelectedDrive(), &total, &free_all, nullptr)) total = free_all = 0;
  state->SetSelectedDeviceSizes(static_cast<uint32_t>(total >> 20), static_cast<uint32_t>(free_all >> 20));
}

int CFileManager::IsCardSpaceShort(const std::string& file) {
  std::error_code ec;
  if (!IsRegularFile(file) || ::access(file.c_str(), R_OK) != 0) return 1;
  const auto length = fs::file_size(file, ec);
  if (ec) return 1;
  CAppState* state = CAppState::GetInstance();
  uint64_t avail = 0;
  if (!state || !state->HasSelectedDevice() ||
      !platform::DiskSpace(state->GetSelectedDrive(), nullptr, nullptr, &avail))
    return 1;
  return avail > length ? 0 : 1;
}

int CFileManager::EnsureFolder(const std::string& path) { return EnsureFolderBelow({}, path); }

int CFileManager::EnsureFolderBelow(const std::string& root, const std::string& path) {
  std::lock_guard lock(lock_);
  std::string p = paths::CollapseSlashes(path + "/");
  p.pop_back();
  if (p.empty() || (root.empty() && IsFolder(p) == kIsFolderYes)) return 1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int32_t code = 0;
    if (root.empty() ? CreateFolderTree(p, &code) : CreateFolderTreeBelow(root, p, &code)) return 1;
    if (code == kErrorCardNeedsCheck) {
      ShowMessageBox(kMbOk, kCardCheckPrompt, 0, nullptr);
      return 0;
    }
  }
  return 0;
}

void CFileManager::PrepareExtractFolder(int32_t install_type) {
  CAppState* state = CAppState::GetInstance();
  if (!state) return;
  const std::string& product_name = state->chosen_product.Name;
  const std::string folder =
      paths::Join(state->download_folder,
                  SafeComponent(product_name) + "_" + SafeComponent(state->memory_size_text) + "MB");
  if (install_type == 0 && IsFolder(folder) == kIsFolderYes) DeleteFolderContents(folder);
  state->extract_folder = folder;
}

std::string CFileManager::GetAppRoot() const {
  CAppState* state = CAppState::GetInstance();
  if (!state) return {};
  const std::string recent_install_path = state->parser ? state->parser->RecentInstallPath : std::string("\\");
  const _CONNECTED_DEVICE_INFO dev = state->GetSelectedDevice();
  std::string drive = dev.szDriveRoot;
  if (drive.empty()) return {};  // no card: never the machine's own root
  if (drive.back() != '/') drive += '/';
  // The install path comes from the service: only a relative path that stays
  // on the card is taken; anything else counts as the card's root.
  std::string install = paths::ToSlashes(recent_install_path);
  while (!install.empty() && install.front() == '/') install.erase(0, 1);
  while (!install.empty() && install.back() == '/') install.pop_back();
  if (!install.empty() && !paths::IsSafeRelative(install)) {
    VELOR_LOG(Format("설치 경로 거부 %s", recent_install_path.c_str()));
    install.clear();
  }
  std::string below;
  if (dev.bAndroid) below = std::string(kAndroidAppFolder) + "/";
  if (!install.empty()) below += install + "/";
  below = paths::CollapseSlashes(below);
  if (below.empty() || below == "/") return paths::CollapseSlashes(drive);
  // The card ignores case: the folders are named as they lie on the card, so
  // that files below them are found on a file system that does not; a folder
  // not there yet keeps the name given. Comparisons lower-case on their own.
  // A folder that is a link leading off the card is no root at all: every
  // copy, rename and removal below it would land where the link points, so
  // its users get no root and fail as they do without a card.
  below.pop_back();
  const auto on_card = paths::ResolveNoCase(drive, below);
  if (!on_card) {
    VELOR_LOG(Format("응용 폴더 거부 %s", below.c_str()));
    return {};
  }
  return paths::CollapseSlashes(on_card->string() + "/");
}

std::string CFileManager::GetVersionText() {
  int v[4] = {version_[0], version_[1], version_[2], version_[3]};
  if (v[0] < 0) {
    v[0] = VELOR_VERSION_MAJOR;
    v[1] = VELOR_VERSION_MINOR;
    v[2] = VELOR_VERSION_PATCH;
    v[3] = VELOR_VERSION_TWEAK;
  }
  std::string t = Format("%d,%d,%d,%d", v[0], v[1], v[2], v[3]);
  t = t.substr(0, t.find_last_of(','));
  if (CAppState* state = CAppState::GetInstance()) state->version_display_text = "(v." + t + ")";
  return t;
}

int CFileManager::WriteTextFile(const std::string& path, const std::string& text_utf8) {
  return platform::WriteFileAtomic(path, text::Utf8ToUtf16LeBytes(text_utf8)) ? 1 : 0;
}

int CFileManager::WriteTextFileBelow(const std::string& root, const std::string& path, const std::string& text_utf8) {
  const std::string bytes = text::Utf8ToUtf16LeBytes(text_utf8);
  return platform::ReplaceFileBelow(root, path,
                                    [&](int fd) { return platform::WriteAllToFd(fd, bytes.data(), bytes.size()); }) == 0
             ? 1
             : 0;
}

namespace {

// A card's UTF-16LE text, its byte-order mark skipped.
std::string CardTextOf(std::string bytes) {
  if (bytes.size() % 2) bytes.pop_back();  // the last whole code unit ends the text
  std::string_view v(bytes);
  if (v.size() >= 2 && static_cast<uint8_t>(v[0]) == 0xFF && static_cast<uint8_t>(v[1]) == 0xFE) v.remove_prefix(2);
  return text::Utf16LeBytesToUtf8(v);
}

}  // namespace

int CFileManager::ReadTextFile(const std::string& path, std::string& out) {
  auto bytes = platform::ReadFileBounded(path, kMaxCardTextBytes);
  if (!bytes) return 0;
  out = CardTextOf(std::move(*bytes));
  return 1;
}

int CFileManager::TransformRequestParameter(const std::string& value, std::string& out) {
  ScrambitLibrary lib;
  if (!lib.Load()) {
    VELOR_LOG("ScrambitDll.LoadDll() 로딩 실패");
    return 0;
  }
  auto coded = lib.Transform(value);
  if (!coded) {
    VELOR_LOG("MakeCryptograph 실패");
    return 0;
  }
  out = std::move(*coded);
  return 1;
}

// ---- card housekeeping ----

namespace {

// 1 when the suspected file went; otherwise the member's answer to the virus
// warning (0 for 아니오).
int RemovedOrAsked(bool removed, const std::string& shown) {
  if (removed) return 1;
  VELOR_LOG(Format("의심 파일 삭제 실패 %s", shown.c_str()));
  return ShowMessageBox(kMbYesNo, kVirusPrompt, 0, nullptr) == kMbResultNo ? 0 : 1;
}

bool FileOrLink(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

}  // namespace

int CFileManager::WarnSuspectedVirus(const std::string& root, const std::string& path) {
  // Only the named file itself is removed: never a folder, never a pattern.
  struct stat st {};
  return RemovedOrAsked(platform::StatBelow(root, path, &st) == 0 && FileOrLink(st) &&
                            platform::RemoveFileBelow(root, path) == 0,
                        path);
}

int CFileManager::WarnSuspectedVirusAt(int root_fd, const std::string& rel) {
  struct stat st {};
  return RemovedOrAsked(
      platform::StatAt(root_fd, rel, &st) == 0 && FileOrLink(st) && platform::RemoveFileAt(root_fd, rel) == 0, rel);
}

int CFileManager::CheckAutorunFiles(const std::string& root) {
  // The root is opened once and everything below is listed, read and removed
  // from it: a root swapped for a link to a PC folder meanwhile is not
  // followed, and one that is a link already is not looked into: the card
  // cannot be checked, and the check fails.
  platform::FolderFd root_fd;
  if (const int e = platform::OpenRoot(root, root_fd)) {
    VELOR_LOG(Format("autorun 검사 실패 %s: %s", root.c_str(), std::strerror(e)));
    return 0;
  }
  int result = 1;
  for (const CardStartupFile& file : ListCardStartupFiles(root_fd.get())) {
    if (file.autorun) {
      if (!file.target.empty()) {
        const auto resolved = CardNameAt(root_fd.get(), file.target);
        if (!resolved) {
          VELOR_LOG(Format("autorun 대상 거부 %s", file.target.c_str()));
        } else if (WarnSuspectedVirusAt(root_fd.get(), *resolved) == 0) {
          result = 0;
        }
      }
      if (WarnSuspectedVirusAt(root_fd.get(), file.name) == 0) result = 0;
    } else if (WarnSuspectedVirusAt(root_fd.get(), file.name) == 0) {
      result = 0;
    }
  }
  return result;
}

// A regular file at path, looked at below the card's root through no link.
static bool IsRegularFileBelow(const std::string& root, const std::string& path) {
  struct stat st {};
  return platform::StatBelow(root, path, &st) == 0 && S_ISREG(st.st_mode);
}

// The root a pending rename is confined to: the selected card's own, so
// that no folder of the application root's path is followed either; the
// application root where no card is selected.
static std::string CardRootOr(const std::string& app_root) {
  CAppState* state = CAppState::GetInstance();
  const std::string card = state && state->HasSelectedDevice() ? state->GetSelectedDrive() : std::string();
  return card.empty() ? app_root : card;
}

std::optional<std::string> CFileManager::PendingRenameNames(std::string& root, std::vector<std::string>& names) {
  root = GetAppRoot();
  if (root.empty()) return std::nullopt;
  const auto file = paths::ResolveNoCase(root, "QLUpdate.cfg");
  if (!file) return std::nullopt;
  // Read below the card's root through no link, as its renames are done.
  const auto bytes = platform::ReadFileBelow(CardRootOr(root), *file, kMaxCardTextBytes);
  if (!bytes) return std::nullopt;
  std::string content = CardTextOf(*bytes);
  content = text::ReplaceAll(content, "[RENAME]", "");
  size_t entries = 0;
  for (const std::string& entry : text::Split(content, ',')) {
    if (++entries > kMaxRenameEntries) break;
    for (const std::string& name : text::Split(entry, ':')) {
      if (names.size() >= kMaxRenameNames) break;
      names.push_back(name);
    }
  }
  return file->string();
}

bool CFileManager::ApplyPendingRenames() {
  std::string root;
  std::vector<std::string> names;
  const auto cfg = PendingRenameNames(root, names);
  if (!cfg) return false;
  const std::string confine = CardRootOr(root);
  for (size_t k = 0; 2 * k + 1 < names.size(); ++k) {
    const auto from = CardName(root, names[2 * k]);
    const auto to = CardName(root, names[2 * k + 1]);
    // Both names reached from the card's root, no link followed on the way:
    // a file only, never over a folder.
    if (!from || !to || platform::RenameFileBelow(confine, *from, *to) != 0)
      VELOR_LOG(Format("이름 바꾸기 거부 %s", names[2 * k].c_str()));
  }
  if (IsRegularFileBelow(confine, *cfg)) platform::RemoveFileBelow(confine, *cfg);
  return true;
}

bool CFileManager::DiscardPendingRenames() {
  std::string root;
  std::vector<std::string> names;
  const auto cfg = PendingRenameNames(root, names);
  if (!cfg) return false;
  const std::string confine = CardRootOr(root);
  for (size_t k = 0; 2 * k + 1 < names.size(); ++k) {
    const auto to = CardName(root, names[2 * k + 1]);
    if (to && IsRegularFileBelow(confine, *to)) platform::RemoveFileBelow(confine, *to);
  }
  if (IsRegularFileBelow(confine, *cfg)) platform::RemoveFileBelow(confine, *cfg);
  return true;
}

std::string CFileManager::MakeBackupFolderName(const std::tm* now) {
  CAppState* state = CAppState::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !user) return {};
  const std::string backup_base = user->GetBackupFolder();
  const std::string& product_name = state->chosen_product.Name;
  const std::string& memory_text = state->memory_size_text;
  int year = 0, month = 0, day = 0, hour = -1, minute = -1;
  std::tm local {};
  const std::time_t t = std::time(nullptr);
  if (!now && localtime_r(&t, &local)) now = &local;
  if (now) {
    year = now->tm_year + 1900;
    month = now->tm_mon + 1;
    day = now->tm_mday;
    hour = now->tm_hour;
    minute = now->tm_min;
  }
  const std::string name = paths::Join(
      backup_base, Format("%s_%s_%d%d%d%d%d", SafeComponent(product_name).c_str(),
                          SafeComponent(memory_text).c_str(), year, month, day, hour, minute));
  std::string candidate;
  for (int i = 1; i <= 999; ++i) {
    candidate = i == 1 ? name : Format("%s(%d)", name.c_str(), i - 1);
    if (IsFolder(candidate) == kIsFolderNo) break;
  }
  return candidate;
}

namespace {

// Bytes of the regular files below the open folder.
uint64_t FolderContentSize(platform::FolderReader& folder) {
  // One fstatat per entry; symlinks are neither followed nor counted.
  uint64_t total = 0;
  while (folder.Next()) {
    const struct stat& st = folder.status();
    if (S_ISDIR(st.st_mode)) {
      platform::FolderReader child(folder, folder.name());
      total += FolderContentSize(child);
    } else if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  return total;
}

}  // namespace

void CFileManager::ComputeCardContentSize() {
  CAppState* state = CAppState::GetInstance();
  if (!state) return;
  state->content_size = 0;
  if (!state->HasSelectedDevice()) return;
  const std::string root = state->GetSelectedDrive();
  for (const char* name : {"velor3d", "velor", "mapdata", "gps"}) {
    const auto p = paths::ResolveNoCase(root, name);
    if (!p) continue;
    platform::FolderReader folder(*p);
    if (folder.error() == 0) state->content_size += static_cast<int64_t>(FolderContentSize(folder));
  }
}

}  // namespace velor
