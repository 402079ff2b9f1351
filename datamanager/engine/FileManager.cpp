#include "datamanager/engine/FileManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"
#include "datamanager/RapiLibrary.h"

namespace velor::datadeck {

namespace fs = std::filesystem;
using platform::TargetHandle;

namespace {

std::atomic<CVELOR_FileManager*> g_file_manager{nullptr};

constexpr uint32_t kFafForSize = 0xB1;  // attributes, size high, size low, name
constexpr uint32_t kFafForDelete = 0xB5;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
inline const char* kDeviceTempSuffix = ".velor-part";

// The journal of the partial files this program makes on a handheld: a line
// "+PATH" before one is made, "-PATH" once it is gone (see
// CVELOR_FileManager::RemoveLeftDevicePartials).
fs::path DevicePartialsJournal() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const fs::path base = state && *state == '/' ? fs::path(state) : platform::UserHome() / ".local" / "state";
  return base / "velor" / "datadeck-handheld-partials";
}
constexpr uint64_t kJournalMaxBytes = 64 << 20;

// Appends a line; a path that would break the line form is not noted (its
// partial is then removed only by the copy itself). Not flushed: the line
// must outlive the program, not the machine.
void AppendJournalLine(char mark, const std::string& temp) {
  if (temp.find_first_of("\r\n") != std::string::npos) return;
  const fs::path journal = DevicePartialsJournal();
  if (!platform::CreateFolders(journal.parent_path())) return;
  const std::string line = std::string(1, mark) + temp + "\n";
  // The user's own state folder, which the program made: never on a card.
  const int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)platform::WriteAllToFd(fd, line.data(), line.size());
  ::close(fd);
}
// A PC target's temporary name: "." NAME kPcTempInfix and six random letters
// or digits.
inline const char* kPcTempInfix = ".velor-part-";
// A copy into `folder` that was killed, or whose card was pulled, left its
// partial file under a hidden name, held by nobody: a live copy holds its
// partial from its creation on, so whatever nobody holds is dead at once.
void RemoveDeadPcPartialsAt(int dir) {
  platform::RemoveStalePartialsAt(dir, [](const std::string& n) { return IsOwnPcTemporaryName(n); }, 0);
}

// SHCNE_ event codes.
constexpr long SHCNE_RENAMEITEM = 0x1, SHCNE_CREATE = 0x2, SHCNE_DELETE = 0x4, SHCNE_MKDIR = 0x8,
               SHCNE_RMDIR = 0x10, SHCNE_UPDATEDIR = 0x1000, SHCNE_UPDATEITEM = 0x2000,
               SHCNE_RENAMEFOLDER = 0x20000;

std::u16string W(const std::string& s) { return text::Utf8ToUtf16(s); }

std::string StripTrailingBackslash(std::string s) {
  while (s.size() > 1 && s.back() == '\\') s.pop_back();
  return s;
}

// folder + "\" + name, one separator.
std::string DeviceJoin(const std::string& folder, const std::string& name) {
  std::string f = folder;
  if (f.empty() || f.back() != '\\') f.push_back('\\');
  return f + name;
}

std::string LastComponent(const std::string& device_path) {
  const size_t cut = device_path.find_last_of("\\/");
  return cut == std::string::npos ? device_path : device_path.substr(cut + 1);
}

// A relative name that came from a group, a drop or an edit, as its
// components; empty when it would leave the folder it is joined to (an
// absolute path, a drive prefix, a "." or ".." part, an empty part).
std::vector<std::string> ConfinedParts(const std::string& name) {
  std::vector<std::string> parts;
  if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {};
  std::string cur;
  for (char c : name + "\\") {
    if (c == '\\' || c == '/') {
      if (cur.empty() || cur == "." || cur == "..") return {};
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return parts;
}

// A group's source folder is a folder of the handheld's tree: "\" and parts
// that never step out of it or aside ("\.", "\a\..", "\\x" are refused).
bool IsDeviceFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '\\') return false;
  const std::string rest = StripTrailingBackslash(folder).substr(1);
  return rest.empty() || !ConfinedParts(rest).empty();
}

// The root a write into a PC folder stays below: the card's root for a
// folder on a card (resolved once and held by the write, every folder below
// it reached from there without following a link); for a folder on no card,
// the folder itself, which the user named. The folder is spelt as it lies
// below its card already (WriteFolderOf).
std::string WriteRootOf(const std::string& folder) {
  std::string card = CardRootOf(folder);
  return card.empty() ? folder : card;
}

// The folder a write goes to, spelt below its card's root when it lies on a
// card by another road (a link of the PC to the card, another mount of it):
// the card's rules then hold for the whole write, as through the card's own
// path.
std::string WriteFolderOf(const std::string& folder) { return CardPlaceOf(folder).path; }

// The entries of a PC folder (on a card reached from the card's root) in
// name order, each with its status, a link at its name not followed; 0 or
// the errno.
using PcEntries = std::vector<std::pair<std::string, struct stat>>;
int ReadPcEntries(const std::string& folder, PcEntries* out) {
  platform::FolderFd dir;
  if (const int e = OpenPcFolder(folder, dir)) return e;
  std::vector<std::string> names;
  if (const int e = platform::FolderNames(dir.get(), &names)) return e;
  std::sort(names.begin(), names.end());
  for (std::string& n : names) {
    struct stat st {};
    if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) out->push_back({std::move(n), st});
  }
  return 0;
}

std::string JoinParts(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(sep);
    out += parts[i];
  }
  return out;
}

// Progress to the dialog: Send, so that the worker waits for the bars.
void SendRange(const TargetHandle& p, uint32_t msg, uint64_t size) {
  if (p) p->Send(msg, size, 0);
}
bool StepCancels(const TargetHandle& p, uint64_t n) { return p && p->Send(WM_PROGRESS_STEP, n, 0) == 1; }
void SendItemText(const TargetHandle& p, const std::string& text) {
  if (p) p->Send(platform::Message{WM_PROGRESS_ITEM_TEXT, 0, 0, std::make_shared<std::string>(text)});
}

// A PC target's new file while it is written, made in the target's open
// folder; its descriptor. A failed or cancelled copy never reaches the
// target's name, so an older target stays as it was. Every step is taken on
// the folder's descriptor with plain names, so no link at the last component
// is followed and the folder is not looked up again for each file of a paste.
//
// For a name that is new in the folder, the file is made without a name
// (O_TMPFILE) and linked in under the target's name once whole: a copy that
// fails or is killed leaves nothing, and a window that watches the folder
// hears of each file twice, its writes and its name (a temporary name's
// creation, writes and rename woke it four times per file, most of a bulk
// copy's cost). Where the file system cannot
// (a FAT card) or the name exists, the file is written under a hidden partial
// name, "." NAME kPcTempInfix and six letters or digits, held (flock) while
// written: a later start removes only a partial file nobody holds (its copy
// was killed or lost its card).
//
// A copy that replaces an older file is on the disk before the rename, so
// that a crash keeps the old file or the new one whole; its blocks are
// written out while the copy runs (each 8 MiB window started as soon as it is
// written and waited for kInFlight windows later), so the flush before the
// rename finds little left. Waiting for the window just before kept the disk
// idle while the copy filled the next one (1.2-1.4x `dd conv=fsync` at
// 640 MiB); four in flight keep it busy while what waits stays bounded.
// A new name has no older file to keep: it is linked or renamed without
// waiting for the disk, as cp does.
class PcTemp {
 public:
  static constexpr uint64_t kWindow = 8 << 20;
  static constexpr uint64_t kInFlight = 4;

  PcTemp() = default;
  PcTemp(const PcTemp&) = delete;
  PcTemp& operator=(const PcTemp&) = delete;
  ~PcTemp() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  }

  // Makes the new file for `name` in the open folder `dir` (which stays open
  // until Commit) with `mode` less the umask; errno or 0. *unnamed_works
  // (when given) remembers for the next file that the folder's file system
  // makes no unnamed files. exists: what the caller saw at the name, which
  // is then not looked at again (nullopt: looked at here; run as root, an
  // older file is looked at for its owner).
  int Open(int dir, std::string_view name, mode_t mode, bool* unnamed_works = nullptr,
           std::optional<bool> exists = std::nullopt) {
    dir_ = dir;
    name_.assign(name);
    struct stat old {};
    const bool look = !exists || (*exists && ::geteuid() == 0);
    const bool found = look && ::fstatat(dir_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    replacing_ = exists ? *exists : found;
    if (!replacing_ && (!unnamed_works || *unnamed_works) && platform::ProcFdLinks()) {
      fd_ = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0) {
        platform::GiveToInvokingUser(fd_);
        return 0;
      }
      if (unnamed_works) *unnamed_works = false;
    }
    if (const int e = MakeTempName([&](const char* temp) { return fd_ = MakeHeldPartial(temp, mode); })) return e;
    // Run as root for a user, the user's files stay the user's: a
    // replacement keeps the old file's owner, a new file is the user's.
    if (!replacing_)
      platform::GiveToInvokingUser(fd_);
    else if (found && ::geteuid() == 0 && S_ISREG(old.st_mode))
      (void)::fchown(fd_, old.st_uid, old.st_gid);
    return 0;
  }
  int fd() const { return fd_; }

  // Writes all n bytes; errno or 0.
  int Write(const char* data, size_t n) {
    if (const int e = platform::WriteAllToFd(fd_, data, n)) return e;
    written_ += n;
    while (replacing_ && written_ - started_ >= kWindow) {
      ::sync_file_range(fd_, static_cast<off_t>(started_), kWindow, SYNC_FILE_RANGE_WRITE);
      if (started_ >= kInFlight * kWindow)
        ::sync_file_range(fd_, static_cast<off_t>(started_ - kInFlight * kWindow), kWindow,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      started_ += kWindow;
    }
    return 0;
  }

  // Puts the whole file under the target's name; errno or 0.
  int Commit() { return temp_.empty() ? LinkUnnamed() : RenameOver(); }

 private:
  static constexpr size_t kRandomChars = 6;

  // An unnamed file gets the target's name; a name that another writer
  // made meanwhile is replaced as an older file is.
  int LinkUnnamed() {
    const int linked = platform::LinkOpenFile(fd_, dir_, name_.c_str());
    if (linked == 0) {
      const int f = fd_;
      fd_ = -1;
      if (::close(f) == 0) return 0;
      const int e = errno;  // a write failed after all: the new name goes
      ::unlinkat(dir_, name_.c_str(), 0);
      return e;
    }
    if (linked != EEXIST) return linked;
    replacing_ = true;
    if (::fsync(fd_) != 0) return errno;
    // Held before it has a name, as every partial file is.
    ::flock(fd_, LOCK_EX);
    if (const int e = MakeTempName([&](const char* temp) {
          const int r = platform::LinkOpenFile(fd_, dir_, temp);
          errno = r;
          return r == 0 ? 0 : -1;
        }))
      return e;
    return RenameOver();
  }

  // Flushes (when it replaces a file), closes and renames the partial file
  // over the target. Closed first: a file system may report a failed write
  // only at close, and the older target then stays.
  int RenameOver() {
    if (replacing_ && ::fsync(fd_) != 0) return errno;
    const int f = fd_;
    fd_ = -1;
    if (::close(f) != 0) return errno;
    if (!replacing_) {
      if (::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        return 0;
      }
      if (errno == EEXIST) {
        // Another writer made the name meanwhile: it is replaced only once
        // this file is on the disk.
        const int again = ::openat(dir_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (again < 0) return errno;
        const int e = ::fsync(again) == 0 ? 0 : errno;
        ::close(again);
        if (e) return e;
      } else if (errno != EINVAL && errno != ENOSYS) {
        return errno;  // EINVAL: a file system that cannot refuse an existing name
      }
    }
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return errno;
    temp_.clear();
    return 0;
  }

  // Makes the partial file `temp`, held. A folder's listing removes every
  // partial nobody holds, taking each one only while it holds it itself and
  // unlinking it before it lets go: a partial still linked once ours is held
  // is ours to write; one taken in between is tried again under a new name.
  int MakeHeldPartial(const char* temp, mode_t mode) {
    const int fd = ::openat(dir_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && (::fstat(fd, &st) != 0 || st.st_nlink == 0)) {
      ::close(fd);
      errno = EEXIST;
      return -1;
    }
    return fd;
  }

  // Makes a partial name in the folder with `make` (an exclusive create or a
  // link, >= 0 when made), drawing new random letters while the name is
  // taken; errno or 0, the name in temp_.
  template <class Make>
  int MakeTempName(Make&& make) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string temp;
    temp.reserve(1 + name_.size() + std::strlen(kPcTempInfix) + kRandomChars);
    temp.append(".").append(name_).append(kPcTempInfix).append(kRandomChars, 'x');
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint64_t bits = rng();
      for (size_t i = temp.size() - kRandomChars; i < temp.size(); ++i, bits /= 62) temp[i] = kChars[bits % 62];
      if (make(temp.c_str()) >= 0) {
        temp_ = std::move(temp);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int dir_ = -1;
  std::string name_, temp_;
  int fd_ = -1;
  bool replacing_ = false;
  uint64_t written_ = 0, started_ = 0;
};

// Whether path is the card's root itself (however its separators end).
bool IsCardRoot(const std::string& card, const fs::path& path) {
  if (card.empty()) return false;
  std::string_view c = card, p = path.native();
  while (c.size() > 1 && c.back() == '/') c.remove_suffix(1);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return c == p;
}

bool SamePcFile(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return StatPc(a.string(), &sa) && StatPc(b.string(), &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// child equals or lies below folder (both absolute, normalised).
bool PathWithin(const fs::path& child, const fs::path& folder) {
  auto c = child.lexically_normal(), f = folder.lexically_normal();
  auto ci = c.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++ci) {
    if (fi->empty()) continue;  // the trailing "" of "a/"
    if (ci == c.end() || *ci != *fi) return false;
  }
  return true;
}

// A name for a copy of `source` beside itself in the open folder dir.
std::string PcCopyName(int dir, const fs::path& source, bool is_folder) {
  // The shell's collision names: "a - 복사본.txt", "a - 복사본 (2).txt", ...
  const std::string stem = source.stem().string(), ext = source.extension().string();
  const std::string base = (is_folder ? source.filename().string() : stem) + " - 복사본";
  for (int n = 1;; ++n) {
    const std::string name = base + (n == 1 ? "" : " (" + std::to_string(n) + ")") + (is_folder ? "" : ext);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return name;
  }
}

using Failures = std::vector<std::pair<std::string, CopyResult>>;

// One notice for the failures of an operation: what failed, with its Win32 number.
void ReportFailures(IFilePrompt* prompt, const std::string& what, const Failures& failures) {
  if (failures.empty() || !prompt) return;
  std::string text = what;
  for (size_t i = 0; i < failures.size() && i < 5; ++i)
    text += text::Format("\n%s - %s (오류 %d)", failures[i].first.c_str(), Win32ErrorText(failures[i].second).c_str(),
                         failures[i].second);
  if (failures.size() > 5) text += text::Format("\n... 외 %zu개", failures.size() - 5);
  prompt->Report(text);
}

// The question before an existing item is replaced.
bool AskReplace(IFilePrompt* prompt, const std::string& name) {
  return prompt && prompt->AskYesNo(text::Format("대상 폴더에 '%s' 항목이 이미 있습니다.\n바꾸시겠습니까?", name.c_str()));
}

// A value of a desktop entry, escaped as the entry format wants it.
std::string DesktopEntryValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A shortcut is the desktop's launcher of a link: "<name>의 바로 가기.desktop"
// in the target folder, numbered " (2)", " (3)", ... beside an existing one,
// which is never replaced. The display name loses its first colon, and a
// slash (which no file name can hold) becomes '_'.
CopyResult WriteShortcut(const fs::path& folder, std::string display, const std::string& path, bool is_folder) {
  if (const size_t colon = display.find(':'); colon != std::string::npos) display.erase(colon, 1);
  std::replace(display.begin(), display.end(), '/', '_');
  std::string uri = EncodeUriList({path});
  while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
  const std::string entry = "[Desktop Entry]\nType=Link\nName=" + DesktopEntryValue(display) + "\nURL=" + uri +
                            "\nIcon=" + DesktopEntryValue(ShellItemUtil::IconNameOf(display, is_folder)) + "\n";
  const std::string base = display + "의 바로 가기";
  platform::FolderFd dir;
  if (const int e = OpenPcFolder(folder.string(), dir)) return e == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(e);
  for (int n = 1; n < 10000; ++n) {
    const std::string name = base + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".desktop";
    const int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Win32ErrorFromErrno(errno);
    int e = platform::WriteAllToFd(fd, entry.data(), entry.size());
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e) {
      ::unlinkat(dir.get(), name.c_str(), 0);
      return Win32ErrorFromErrno(e);
    }
    return 0;
  }
  return kErrorFileExists;
}

}  // namespace

// ---- The engine's private helpers, with access to the manager.
struct CVELOR_FileManager::Impl {
  CVELOR_FileManager& fm;
  RapiLibrary& r;
  IFilePrompt* prompt = fm.prompt_;
  // The PC folder a paste writes its files to, checked once for all of them.
  platform::FolderCache pc_folders;
  // Whether its file system makes unnamed files (see PcTemp).
  bool unnamed_files = true;

  // A partial file about to be made on the handheld: noted in the journal
  // first, so that a kill at any later point leaves it known as ours.
  void BeginDeviceTemp(const std::string& temp) {
    std::lock_guard lock(fm.left_partials_mu_);
    fm.device_writes_.insert(temp);
    AppendJournalLine('+', temp);
  }
  // The partial file is gone (renamed over its target, or removed).
  void EndDeviceTemp(const std::string& temp) {
    std::lock_guard lock(fm.left_partials_mu_);
    fm.device_writes_.erase(temp);
    AppendJournalLine('-', temp);
  }

  // Removes a failed copy's partial file; when the handheld went away
  // meanwhile, it stays in the journal and goes once the handheld is back.
  void DropDeviceTemp(const std::string& temp) {
    bool gone = r.CeDeleteFile(W(temp).c_str());
    if (!gone) {
      const uint32_t e = DeviceError();
      gone = e == kErrorFileNotFound || e == kErrorPathNotFound;
    }
    if (gone) {
      EndDeviceTemp(temp);
      return;
    }
    std::lock_guard lock(fm.left_partials_mu_);
    fm.device_writes_.erase(temp);
  }

  bool DeviceExists(const std::string& path) {
    if (!r.CeFindFirstFile) return false;
    rapi::CE_FIND_DATA fd{};
    rapi::HANDLE h = r.CeFindFirstFile(W(path).c_str(), &fd);
    if (h == rapi::kInvalidHandle) return false;
    r.CeFindClose(h);
    return true;
  }

  uint32_t DeviceError() { return r.CeGetLastError ? r.CeGetLastError() : static_cast<uint32_t>(kErrorGenFailure); }

  // Replaces the device target with the finished temporary file.
  CopyResult CommitDevice(const std::string& temp, const std::string& target) {
    const uint32_t attrs = r.CeGetFileAttributes(W(target).c_str());
    if (attrs != kInvalidAttributes) {
      if (attrs & kAttrDirectory) {
        DropDeviceTemp(temp);
        return kErrorAccessDenied;
      }
      if (!r.CeDeleteFile(W(target).c_str())) {
        const CopyResult e = static_cast<CopyResult>(DeviceError());
        DropDeviceTemp(temp);
        return e ? e : kErrorAccessDenied;
      }
    }
    if (!r.CeMoveFile(W(temp).c_str(), W(target).c_str())) {
      const CopyResult e = static_cast<CopyResult>(DeviceError());
      DropDeviceTemp(temp);
      return e ? e : kErrorGenFailure;
    }
    EndDeviceTemp(temp);
    return 0;
  }

  // Writes a device file from a reader that fills up to n bytes (0 at the end,
  // <0 for an error whose Win32 number it stored).
  template <class Read>
  CopyResult WriteDevice(const std::string& target, const TargetHandle& progress, Read&& read) {
    const std::string temp = target + kDeviceTempSuffix;
    BeginDeviceTemp(temp);
    rapi::HANDLE out = r.CeCreateFile(W(temp).c_str(), rapi::kGenericWrite, rapi::kFileShareRead, nullptr,
                                      rapi::kCreateAlways, 0, nullptr);
    if (out == rapi::kInvalidHandle) {
      const CopyResult e = static_cast<CopyResult>(DeviceError());
      DropDeviceTemp(temp);
      return e ? e : kErrorAccessDenied;
    }
    std::vector<char> buf(kCopyBlockBytes);
    CopyResult result = 0;
    for (;;) {
      int32_t err = 0;
      const int64_t n = read(buf.data(), buf.size(), &err);
      if (n < 0) {
        result = err ? err : kErrorGenFailure;
        break;
      }
      if (n == 0) break;
      rapi::DWORD written = 0;
      if (!r.CeWriteFile(out, buf.data(), static_cast<rapi::DWORD>(n), &written, nullptr) ||
          written != static_cast<rapi::DWORD>(n)) {
        result = static_cast<CopyResult>(DeviceError());
        if (result == 0) result = kErrorDiskFull;
        break;
      }
      if (StepCancels(progress, static_cast<uint64_t>(n))) {
        result = kErrorRequestAborted;
        break;
      }
    }
    r.CeCloseHandle(out);
    if (result != 0) {
      DropDeviceTemp(temp);
      return result;
    }
    return CommitDevice(temp, target);
  }

  // Opens a device file for reading; its size in *size.
  rapi::HANDLE OpenDeviceRead(const std::string& path, uint64_t* size) {
    rapi::HANDLE in = r.CeCreateFile(W(path).c_str(), rapi::kGenericRead, rapi::kFileShareRead | rapi::kFileShareWrite,
                                     nullptr, rapi::kOpenExisting, 0, nullptr);
    if (in == rapi::kInvalidHandle) return in;
    rapi::DWORD high = 0;
    const rapi::DWORD low = r.CeGetFileSize(in, &high);
    *size = (static_cast<uint64_t>(high) << 32) | low;
    return in;
  }

  // A device reader for WriteDevice / the PC writer: reads to the end.
  auto DeviceReader(rapi::HANDLE in) {
    return [this, in](char* buf, size_t n, int32_t* err) -> int64_t {
      rapi::DWORD got = 0;
      if (!r.CeReadFile(in, buf, static_cast<rapi::DWORD>(n), &got, nullptr)) {
        *err = static_cast<int32_t>(DeviceError());
        if (*err == 0) *err = kErrorIoDevice;
        return -1;
      }
      return got;
    };
  }

  CopyResult PcToDevice(const std::string& pc_file, const std::string& device_file, const TargetHandle& progress) {
    // On a card, the file is reached from the card's root and a link at its
    // name is not followed: what goes to the handheld is the card's own.
    const CardPlace place = CardPlaceOf(pc_file);
    const fs::path path(place.path);
    const std::string& card = place.root;
    platform::FolderFd dir;
    if (const int e = platform::OpenFolderOrBelow(card, path.parent_path(), false, dir))
      return e == ELOOP || e == EPERM ? kErrorAccessDenied : Win32ErrorFromErrno(e);
    const int fd = ::openat(dir.get(), path.filename().c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | (card.empty() ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kErrorAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SendRange(progress, WM_PROGRESS_RANGE, static_cast<uint64_t>(st.st_size));
    const CopyResult result = WriteDevice(device_file, progress, [fd](char* buf, size_t n, int32_t* err) -> int64_t {
      size_t have = 0;
      while (have < n) {
        const ssize_t got = ::read(fd, buf + have, n - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          *err = Win32ErrorFromErrno(errno);
          return -1;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
      }
      return static_cast<int64_t>(have);
    });
    ::close(fd);
    return result;
  }

  // A handheld file into the PC folder of target, which lies below root
  // (WriteRootOf): the folder is reached from the held root, so a folder on
  // the way swapped for a link fails the file instead of leading it off.
  CopyResult DeviceToPc(const std::string& device_file, const fs::path& root, const fs::path& target,
                        const TargetHandle& progress) {
    SendRange(progress, WM_PROGRESS_RANGE, fm.GetDeviceFileSize(device_file));
    uint64_t size = 0;
    rapi::HANDLE in = OpenDeviceRead(device_file, &size);
    if (in == rapi::kInvalidHandle) {
      const CopyResult e = static_cast<CopyResult>(DeviceError());
      return e ? e : kErrorFileNotFound;
    }
    PcTemp tmp;
    CopyResult result = 0;
    int dir = -1;
    if (const int e = pc_folders.Open(root, target.parent_path(), false, &dir)) {
      result = e == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(e);
    } else if (const int e2 = tmp.Open(dir, target.filename().native(), 0666, &unnamed_files)) {
      result = Win32ErrorFromErrno(e2);
    }
    std::vector<char> buf(kCopyBlockBytes);
    auto read = DeviceReader(in);
    while (result == 0) {
      int32_t err = 0;
      const int64_t n = read(buf.data(), buf.size(), &err);
      if (n < 0) {
        result = err;
        break;
      }
      if (n == 0) break;
      if (const int e = tmp.Write(buf.data(), static_cast<size_t>(n))) {
        result = Win32ErrorFromErrno(e);
        break;
      }
      if (StepCancels(progress, static_cast<uint64_t>(n))) result = kErrorRequestAborted;
    }
    r.CeCloseHandle(in);
    if (result == 0)
      if (const int e = tmp.Commit()) result = Win32ErrorFromErrno(e);
    if (result != 0 && result != kErrorRequestAborted) pc_folders.ForgetFolder();
    return result;
  }

  // CopyFromDevice and MoveFromDevice: name relative to pc_folder, which
  // lies below root (WriteRootOf).
  CopyResult FromDevice(const std::string& device_file, const fs::path& root, const std::string& pc_folder,
                        const std::string& name, bool move, const TargetHandle& progress) {
    const std::vector<std::string> parts = ConfinedParts(name);
    if (parts.empty()) return kErrorInvalidName;
    const fs::path target = fs::path(pc_folder) / JoinParts(parts, '/');
    const CopyResult e = DeviceToPc(device_file, root, target, progress);
    if (e || !move) return e;  // the source stays unless its copy is whole
    if (!r.CeDeleteFile(W(device_file).c_str())) return static_cast<CopyResult>(DeviceError());
    return 0;
  }

  CopyResult DeviceToDevice(const std::string& from, const std::string& to, const TargetHandle& progress) {
    SendRange(progress, WM_PROGRESS_RANGE, fm.GetDeviceFileSize(from));
    if (text::EqualsNoCase(from, to)) return kErrorAlreadyExists;  // never onto itself
    uint64_t size = 0;
    rapi::HANDLE in = OpenDeviceRead(from, &size);
    if (in == rapi::kInvalidHandle) {
      const CopyResult e = static_cast<CopyResult>(DeviceError());
      return e ? e : kErrorFileNotFound;
    }
    const CopyResult result = WriteDevice(to, progress, DeviceReader(in));
    r.CeCloseHandle(in);
    return result;
  }

  // A PC file or folder copied (or moved) into a PC folder (the card's
  // among them), as the shell does. Everything it writes stays below root,
  // the folder pasted into: a folder of that name there that is a link
  // leading elsewhere is refused, and a file is written whole before it
  // takes its name (see PcTemp), never through a link. A source on a card
  // (source_root: that card's root; "" for a PC source) is reached from the
  // card's root likewise, so what a move takes away is the card's own.
  // target_exists: what the caller saw at target's name (nullopt: not
  // looked at).
  CopyResult PcCopyOne(const fs::path& root, const fs::path& source, const fs::path& target, bool move,
                       const TargetHandle& progress, std::optional<bool> target_exists = std::nullopt,
                       const fs::path& source_root = {}) {
    // A paste's sources mostly share a folder, which stays open from one to
    // the next instead of being looked up for each.
    int source_dir = -1;
    if (const int e = pc_folders.OpenSourceFolder(source.parent_path().native(), &source_dir, source_root))
      return e == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(e);
    return PcCopyAt(root, source_dir, source.filename().native(), target, move, progress, target_exists);
  }

  // The entry `name` of the open source folder, as PcCopyOne. A folder's
  // entries are reached from the folder's own descriptor, held while it is
  // walked: a folder swapped for a link meanwhile is neither listed nor
  // emptied through the link, and a moved folder or file is removed only
  // while its name is still what was moved (else the move fails).
  CopyResult PcCopyAt(const fs::path& root, int source_dir, const std::string& name, const fs::path& target,
                      bool move, const TargetHandle& progress, std::optional<bool> target_exists) {
    // Same file system: one rename, nothing copied.
    if (move && !target_exists.value_or(false) && PcRenameInto(root, source_dir, name, target) == 0) return 0;
    // The source's kind and size in one look, its link not followed (nor a
    // FIFO waited on).
    constexpr int kSourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int in = ::openat(source_dir, name.c_str(), kSourceFlags);
    if (in < 0) return errno == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(errno);
    const platform::UniqueFd closer(in);
    struct stat st {};
    if (::fstat(in, &st) != 0) return Win32ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
      int made = -1;
      if (const int e = pc_folders.Open(root, target, true, &made)) {
        pc_folders.ForgetFolder();
        return e == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(e);
      }
      std::vector<std::string> children;
      if (const int e = platform::FolderNames(in, &children)) return Win32ErrorFromErrno(e);
      std::sort(children.begin(), children.end());
      for (const std::string& c : children)
        if (const CopyResult e = PcCopyAt(root, in, c, target / c, move, progress, std::nullopt)) return e;
      return move ? RemoveMovedSource(source_dir, name, st) : 0;
    }
    if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;  // no pipes or devices
    SendRange(progress, WM_PROGRESS_RANGE, static_cast<uint64_t>(st.st_size));
    if (const int e = PcCopyFile(root, in, st, target, progress, target_exists)) {
      // The folder may have gone or changed: reached again from the held
      // root for the next file.
      pc_folders.ForgetFolder();
      return e == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(e);
    }
    return move ? RemoveMovedSource(source_dir, name, st) : 0;
  }

  // Renames the source entry to target, from folder descriptor to folder
  // descriptor (target's folder reached from the held root), never over
  // anything at target's name; 0 or the errno (EXDEV: another file system,
  // to be copied).
  int PcRenameInto(const fs::path& root, int source_dir, const std::string& name, const fs::path& target) {
    int dir = -1;
    if (const int e = pc_folders.Open(root, target.parent_path(), false, &dir)) return e;
    const std::string to = target.filename().native();
    if (to.empty() || to == "." || to == "..") return EINVAL;
    if (::renameat2(source_dir, name.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot rename without replacing: looked at first.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(source_dir, name.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
  }

  // Removes a moved source, the file or (emptied) folder whose status was
  // `moved`, from its open folder: refused when the name holds something
  // else now (a link put in its place meanwhile).
  static CopyResult RemoveMovedSource(int dir, const std::string& name, const struct stat& moved) {
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return Win32ErrorFromErrno(errno);
    if (now.st_dev != moved.st_dev || now.st_ino != moved.st_ino) return kErrorAccessDenied;
    if (::unlinkat(dir, name.c_str(), S_ISDIR(moved.st_mode) ? AT_REMOVEDIR : 0) == 0) return 0;
    return errno == ENOTEMPTY || errno == EEXIST ? kErrorDirNotEmpty : Win32ErrorFromErrno(errno);
  }

  // The file's bytes, permission bits and times into a new file in target's
  // folder (kept open from one file of the paste to the next), put under
  // target's name once whole; errno or 0. A copy takes its source's bits,
  // not those of an older file it replaces, nor the umask's.
  int PcCopyFile(const fs::path& root, int in, const struct stat& st, const fs::path& target,
                 const TargetHandle& progress, std::optional<bool> target_exists) {
    int dir = -1;
    if (const int e = pc_folders.Open(root, target.parent_path(), true, &dir)) return e;
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return EINVAL;
    PcTemp tmp;
    if (const int e = tmp.Open(dir, name.native(), st.st_mode & 0777, &unnamed_files, target_exists)) return e;
    platform::CopyFileOptions o;
    o.block_size = kCopyBlockBytes;
    o.progress = [&](uint64_t, uint64_t, uint64_t chunk) { return !StepCancels(progress, chunk); };
    if (const int e = platform::CopyFileData(in, tmp.fd(), static_cast<uint64_t>(st.st_size), o)) return e;
    struct stat made {};
    platform::KeepModeAndTimes(tmp.fd(), st, ::fstat(tmp.fd(), &made) == 0 ? made.st_mode : 0);
    return tmp.Commit();
  }

  // The bytes of the files of a source (a file, or a folder with everything
  // below it), its folders reached from their own descriptors, links not
  // followed; on a card, from the card's root.
  uint64_t PcBytes(const fs::path& p, const std::string& card) {
    int dir = -1;
    if (pc_folders.OpenSourceFolder(p.parent_path().native(), &dir, card) != 0) return 0;
    return BytesAt(dir, p.filename().native(), 0);
  }
  static uint64_t BytesAt(int dir, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode) || depth > 64) return 0;
    const platform::FolderFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (sub.get() < 0 || platform::FolderNames(sub.get(), &names) != 0) return 0;
    uint64_t total = 0;
    for (const std::string& n : names) total += BytesAt(sub.get(), n, depth + 1);
    return total;
  }

  void Report(const std::string& what, const Failures& failures) { ReportFailures(prompt, what, failures); }

  // The shortcut case: a launcher in the target folder for each item of the
  // item-list array.
  void WriteShortcuts(const std::string& array, const std::string& target) {
    const auto items = DecodeIdListArray(array);
    if (!items) return;
    const auto& [parent, children] = *items;
    Failures failures;
    for (const ItemIdList& child : children) {
      const std::string path = fm.shell_.PathFromPidl(ShellItemUtil::JoinPidls(parent, child));
      std::string name;
      if (!fm.shell_.GetItemName(parent, child, SHGDN_INFOLDER, name) || name.empty())
        name = child.ids.empty() ? std::string() : child.ids.back();
      if (path.empty()) {
        // Only what lies on a disk has a place a link could name.
        failures.push_back({name, kErrorNotSupported});
        continue;
      }
      if (const CopyResult e = WriteShortcut(target, name, path, IsPcFolder(path))) failures.push_back({name, e});
    }
    Report("다음 항목의 바로 가기를 만들지 못했습니다.", failures);
  }

  // Paste's steps (PasteData): 0 or 1 as it returns.
  void RefusePaste(const PasteRequest& q);
  int PastePcFiles(const PasteRequest& q, const std::vector<std::string>& dropped, const std::function<void()>& empty);
  int PasteDeviceGroup(const PasteRequest& q);
  int PastePcItemsToHandheld(const PasteRequest& q, const std::vector<std::string>& dropped,
                             const std::function<void()>& empty);
};

CVELOR_FileManager::CVELOR_FileManager(RapiLibrary* rapi) : rapi_(rapi) { shell_.LoadSpecialFolders(); }

CVELOR_FileManager::~CVELOR_FileManager() {
  CVELOR_FileManager* self = this;
  g_file_manager.compare_exchange_strong(self, nullptr);
}

CVELOR_FileManager* CVELOR_FileManager::Global() { return g_file_manager.load(); }
void CVELOR_FileManager::SetGlobal(CVELOR_FileManager* fm) { g_file_manager.store(fm); }

void CVELOR_FileManager::SetStatusText(const std::string& text, int line) {
  if (status_) status_(line, text);
}

// ---- Side routing.

// Side 2 is the upper PC list; side 4 the handheld list while the handheld
// shows, else the card's list while a card shows; anything else nothing.
void CVELOR_FileManager::RouteSide(int side, const std::function<void(IPcListPane&)>& pc_list,
                                   const std::function<void()>& device) {
  if (side == kSidePc) {
    if (upper_list_) pc_list(*upper_list_);
  } else if (side == kSideLower) {
    if (handheld_) {
      if (device_list_) device();
    } else if (card_ && lower_list_) {
      pc_list(*lower_list_);
    }
  }
}

void CVELOR_FileManager::SetPaneFilter(int filter, int side) {
  RouteSide(
      side,
      [&](IPcListPane& list) {
        list.SetFilter(filter);
        list.CommandRefresh();
      },
      [&] {
        device_list_->SetFilter(filter);
        RefreshDevicePanes();
      });
}

void CVELOR_FileManager::DeleteInPane(int side) {
  RouteSide(side, [](IPcListPane& list) { list.CommandDelete(); }, [&] { device_list_->CommandDelete(); });
}

void CVELOR_FileManager::NewFolderInPane(int side) {
  RouteSide(side, [](IPcListPane& list) { list.CommandNewFolder(); }, [&] { device_list_->CommandNewFolder(); });
}

void CVELOR_FileManager::RefreshSide(int side) {
  RouteSide(side, [](IPcListPane& list) { list.CommandRefresh(); }, [&] { RefreshDevicePanes(); });
}

// A copy button copies the source pane's selection and pastes it in the
// other row; without a selection it does nothing, so that an older cut on
// the clipboard is never pasted by it.
void CVELOR_FileManager::CopyTowardPc() {
  if (!upper_list_) return;
  if (handheld_) {
    if (!device_list_ || !device_list_->HasSelection()) return;
    device_list_->CommandCopy();
    upper_list_->CommandPaste();
  } else if (card_) {
    if (!lower_list_ || !lower_list_->HasSelection()) return;
    lower_list_->CommandCopy();
    upper_list_->CommandPaste();
  }
}

void CVELOR_FileManager::CopyTowardRight() {
  if (!upper_list_ || !upper_list_->HasSelection()) return;
  if (handheld_) {
    if (!device_list_) return;
    upper_list_->CommandCopy();
    device_list_->CommandPaste();
  } else if (card_) {
    if (!lower_list_) return;
    upper_list_->CommandCopy();
    lower_list_->CommandPaste();
  }
}

void CVELOR_FileManager::Sort(int column) {
  if (upper_list_) upper_list_->SortAscending(column);
  if (handheld_) {
    if (device_list_) device_list_->SortAscending(column);
  } else if (lower_list_) {
    lower_list_->SortAscending(column);
  }
}

void CVELOR_FileManager::SetViewMode(int mode) {
  if (upper_list_) upper_list_->SetViewMode(mode);
  if (!handheld_ && lower_list_) lower_list_->SetViewMode(mode);
}

// ---- PC lists' fills.

int CVELOR_FileManager::ShowPcFolder(const PcFolderFill& fill, int kind) {
  if ((kind == 1 || kind == 3) && !fill.path.empty()) {
    platform::FolderFd shown;
    if (OpenPcFolder(fill.path, shown) == 0) RemoveDeadPcPartialsAt(shown.get());
  }
  if (kind == 1) {
    upper_fill_ = fill;
    changes_.upper_list = false;
    return upper_list_ ? upper_list_->ShowFolder(fill) : 0;
  }
  if (kind == 3) {
    lower_fill_ = fill;
    changes_.lower_list = false;
    return lower_list_ ? lower_list_->ShowFolder(fill) : 0;
  }
  return 0;
}

void CVELOR_FileManager::RefreshPcList(int kind) {
  // The list reads its folder now: a refresh queued by a notice that came
  // before would only read it again (a paste's own files, for one, arrive as
  // notices while it copies and are shown by its refresh).
  if (kind == 1 || kind == 2) {
    if (upper_tree_) upper_tree_->RefreshFromSelection();
    changes_.upper_list = false;
    if (upper_list_) upper_list_->ShowFolder(upper_fill_);
  } else if (kind == 3 || kind == 4) {
    if (lower_tree_) lower_tree_->RefreshFromSelection();
    if (lower_list_ && !lower_list_->CurrentFolder().empty()) {
      changes_.lower_list = false;
      lower_list_->ShowFolder(lower_fill_);
    }
  }
}

int CVELOR_FileManager::SyncTreeToFolder(const std::string& name, int value, int side) {
  IPcTreePane* tree = side == 1 || side == 2 ? upper_tree_ : side == 3 || side == 4 ? lower_tree_ : nullptr;
  return tree ? tree->SelectFolder(name, value) : 0;
}

// ---- Device panes.

void CVELOR_FileManager::ShowDeviceFolder(const std::string& path) {
  RemoveLeftDevicePartials();
  if (device_list_) device_list_->FillList(path);
}

void CVELOR_FileManager::SelectDeviceTreeChild(const std::string& path, const std::string& name) {
  if (device_tree_) device_tree_->SelectChildByName(path, name);
}

void CVELOR_FileManager::RefreshDevicePanes() {
  RemoveLeftDevicePartials();
  if (!device_tree_) return;
  device_tree_->Refresh();
  if (device_list_) device_list_->FillList(device_tree_->GetCurrentPath());
}

void CVELOR_FileManager::RemoveLeftDevicePartials() {
  if (!rapi_) return;
  std::lock_guard lock(left_partials_mu_);
  const fs::path journal = DevicePartialsJournal();
  const auto text = platform::ReadFileBounded(journal, kJournalMaxBytes);
  if (!text || text->empty()) return;
  // The partial files made and not yet gone, in the order they were made.
  std::vector<std::string> open;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) break;  // a line cut short by a kill
    const std::string_view line(text->data() + at, end - at);
    at = end + 1;
    if (line.size() < 2) continue;
    const std::string path(line.substr(1));
    if (line[0] == '+' && std::find(open.begin(), open.end(), path) == open.end()) open.push_back(path);
    if (line[0] == '-') std::erase(open, path);
  }
  Impl x{*this, *rapi_};
  std::string keep;
  for (const std::string& temp : open) {
    if (device_writes_.count(temp) != 0) {
      keep += "+" + temp + "\n";  // a copy of ours writes it now
      continue;
    }
    if (!temp.ends_with(kDeviceTempSuffix)) continue;  // never a name of ours
    if (rapi_->CeDeleteFile(W(temp).c_str())) continue;
    const uint32_t e = x.DeviceError();
    // The handheld cannot take it now (it went away again): the next time.
    if (e != kErrorFileNotFound && e != kErrorPathNotFound) keep += "+" + temp + "\n";
  }
  platform::WriteFileAtomic(journal, keep, 0600);
}

void CVELOR_FileManager::DropDeviceTreeChild(const std::string& name) {
  if (device_tree_) device_tree_->DropChild(name);
}

// ---- Change notices.

namespace {
bool PathIsPrefix(const std::string& prefix, const std::string& path) {
  if (prefix.empty() || path.empty()) return false;
  return PathWithin(fs::path(path), fs::path(prefix));
}
// "/a/b/" and "/a/b" are one folder.
fs::path Normal(const std::string& p) {
  fs::path n = fs::path(p).lexically_normal();
  return n.has_filename() || !n.has_relative_path() ? n : n.parent_path();
}
bool SamePath(const std::string& a, const std::string& b) { return !a.empty() && Normal(a) == Normal(b); }
}  // namespace

bool IsOwnPcTemporaryName(std::string_view name) {
  const std::string_view infix = kPcTempInfix;
  constexpr size_t kRandom = 6;
  if (name.size() < 1 + 1 + infix.size() + kRandom || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandom);
  if (!std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return false;
  return name.substr(name.size() - kRandom - infix.size(), infix.size()) == infix;
}

void CVELOR_FileManager::OnShellChange(const std::string& path1, const std::string& path2, const std::string&, int,
                                       long event, int handheld_flag) {
  if (QueueShellChange(path1, path2, event, handheld_flag)) FlushShellChanges();
}

bool CVELOR_FileManager::QueueShellChange(const std::string& path1, const std::string& path2, long event,
                                          int handheld_flag) {
  if (notify_pause_ == 1) return changes_.Any();
  auto own_temporary = [](const std::string& p) {
    return !p.empty() && IsOwnPcTemporaryName(fs::path(p).filename().string());
  };
  std::string path = path1;
  std::string renamed_to = event == SHCNE_RENAMEITEM ? path2 : std::string();
  // The copy's own temporary names are never shown: their creation, writes
  // and removal change no pane, and the rename that ends a copy is the
  // finished file's arrival.
  if (own_temporary(path)) {
    if (event != SHCNE_RENAMEITEM || renamed_to.empty() || own_temporary(renamed_to)) return changes_.Any();
    path = renamed_to;
    renamed_to.clear();
    event = SHCNE_CREATE;
  }
  // Only a change of contents needs a look at what the name is now.
  const bool is_folder = event == SHCNE_UPDATEITEM && IsPcFolder(path);
  const bool item_event = event == SHCNE_RENAMEITEM || event == SHCNE_DELETE || event == SHCNE_CREATE ||
                          (event == SHCNE_UPDATEITEM && !is_folder);
  const bool folder_event = event == SHCNE_MKDIR || event == SHCNE_RMDIR || event == SHCNE_RENAMEFOLDER || is_folder;
  // An item's change concerns only a list that shows the item's folder: a
  // new item it lacks, a changed or gone item it shows, either name of a
  // rename.
  auto item_changes_list = [&](IPcListPane* list) {
    if (!list) return false;
    const std::string folder = list->CurrentFolder();
    auto in_folder = [&](const std::string& p) { return SamePath(folder, fs::path(p).parent_path().string()); };
    if (event == SHCNE_CREATE) return in_folder(path) && !list->ShowsItemWithPath(path);
    if (event == SHCNE_RENAMEITEM) return list->ShowsItemWithPath(path) || (!renamed_to.empty() && in_folder(renamed_to));
    return list->ShowsItemWithPath(path);
  };
  auto folder_changes_list = [&](IPcListPane* list) { return list && PathIsPrefix(list->CurrentFolder(), path); };

  // The upper row. A list that refreshes anyway needs no further look (a
  // bulk copy brings thousands of notices).
  if (item_event) {
    if (!changes_.upper_list) changes_.upper_list = item_changes_list(upper_list_);
  } else if (folder_event) {
    const bool known = upper_tree_ && upper_tree_->IsPathShown(path);
    if (upper_tree_ && (event == SHCNE_MKDIR ? !known : known)) {
      changes_.upper_tree.insert(path);
      changes_.upper_list |= folder_changes_list(upper_list_);
    }
  } else if (event == SHCNE_UPDATEDIR) {
    if (upper_tree_) changes_.upper_tree.insert(path);
    changes_.upper_list |= upper_list_ && SamePath(upper_list_->CurrentFolder(), path);
  }

  // The lower row: the handheld panes, else the card's PC panes.
  if (handheld_flag) {
    if (item_event) {
      changes_.device_list |= device_list_ && device_tree_;
    } else if (folder_event) {
      changes_.device_tree |= device_tree_ && device_tree_->IsRootChild(path, false);
    }
    return changes_.Any();
  }
  if (item_event) {
    if (!changes_.lower_list) changes_.lower_list = item_changes_list(lower_list_);
  } else if (folder_event) {
    const bool known = lower_tree_ && lower_tree_->IsPathShown(path);
    if (lower_tree_ && (event == SHCNE_MKDIR ? !known : known)) changes_.lower_tree.insert(path);
    changes_.lower_list |= folder_changes_list(lower_list_);
  }
  return changes_.Any();
}

void CVELOR_FileManager::FlushShellChanges() {
  PaneChanges c = std::move(changes_);
  changes_ = PaneChanges{};
  for (const std::string& p : c.upper_tree)
    if (upper_tree_) upper_tree_->RefreshForPath(p);
  if (c.upper_list && upper_list_) upper_list_->CommandRefresh();
  if (c.device_list && device_list_ && device_tree_) device_list_->FillList(device_tree_->GetCurrentPath());
  if (c.device_tree && device_tree_) device_tree_->Refresh();
  for (const std::string& p : c.lower_tree)
    if (lower_tree_) lower_tree_->RefreshForPath(p);
  if (c.lower_list && lower_list_) lower_list_->CommandRefresh();
}

// ---- Publishers.

bool CVELOR_FileManager::PublishShellSelection(const ItemIdList& parent, const std::vector<ItemIdList>& children,
                                               const std::vector<std::string>& paths, uint32_t effect,
                                               const ClipboardFormats& f) {
  if (!clipboard_ || paths.empty()) return false;
  auto data = std::make_unique<MemoryDataObject>();
  if (!children.empty()) data->Set(f.idlist, EncodeIdListArray(parent, children));
  data->Set(f.hdrop, EncodeUriList(paths));
  data->Set(f.drop_effect, EncodeDropEffect(effect));
  data->Set(f.filename, text::Utf8ToUtf16LeBytes(paths.front()) + std::string(2, '\0'));
  data->Set(f.gnome_copied, EncodeGnomeCopiedFiles(effect, paths));
  return clipboard_->Set(std::move(data));
}

bool CVELOR_FileManager::PublishDeviceBlock(std::string block, uint32_t effect, const ClipboardFormats& f) {
  if (!clipboard_ || !ParseHpcFileGroup(block)) return false;
  auto data = std::make_unique<MemoryDataObject>();
  data->Set(f.hpc_group, std::move(block));
  data->Set(f.drop_effect, EncodeDropEffect(effect));
  return clipboard_->Set(std::move(data));
}

// ---- Paste.

// ---- Paste's steps.

// What a paste into a folder that leads off its card would have written:
// every item refused.
void CVELOR_FileManager::Impl::RefusePaste(const PasteRequest& q) {
  Failures failures;
  if (const auto dropped = DroppedFiles(*q.data)) {
    for (const std::string& s : *dropped) failures.push_back({s, kErrorAccessDenied});
  } else {
    failures.push_back({q.target, kErrorAccessDenied});
  }
  Report(q.effect == kDropEffectMove ? "다음 항목을 옮기지 못했습니다." : "다음 항목을 복사하지 못했습니다.",
         failures);
}

// PC files into a PC folder, as the shell pastes them: a name taken is
// replaced when the user says so, a file onto itself gets a copy's name.
int CVELOR_FileManager::Impl::PastePcFiles(const PasteRequest& q, const std::vector<std::string>& dropped,
                                           const std::function<void()>& empty) {
  const fs::path target(q.target);
  // Everything the paste writes stays below this root, which is resolved
  // once and held: on a card, its folders are reached from the card's root,
  // so a folder on the way swapped for a link to a PC folder fails the file
  // instead of leading the write off the card.
  const fs::path root = WriteRootOf(q.target);
  const bool move = q.effect == kDropEffectMove;
  Failures failures;
  // The card the sources' folder lies on, looked up when the folder changes.
  std::string source_folder;
  CardPlace source_place;
  auto card_of_source = [&](const fs::path& src) -> const std::string& {
    if (src.parent_path().native() != source_folder) {
      source_folder = src.parent_path().native();
      source_place = CardPlaceOf(source_folder);
    }
    return source_place.root;
  };
  // A source on a card reached by another road, spelt below the card's root.
  auto placed_source = [&](const fs::path& src) {
    card_of_source(src);
    return source_place.path == source_folder ? src : fs::path(source_place.path) / src.filename();
  };
  if (q.progress) {
    uint64_t total = 0;
    for (const std::string& s : dropped) {
      const fs::path src = fs::path(s).lexically_normal();
      if (!src.is_relative() && !src.filename().empty()) total += PcBytes(placed_source(src), card_of_source(src));
    }
    SendRange(q.progress, WM_PROGRESS_RANGE2, total);
  }
  bool cancelled = false;
  size_t i = 0;
  bool swept = false;
  for (const std::string& s : dropped) {
    ++i;
    const fs::path asked = fs::path(s).lexically_normal();
    std::string name = asked.filename().string();
    if (name.empty() || asked.is_relative()) continue;
    const fs::path src = placed_source(asked);
    const std::string& src_card = source_place.root;
    if (q.progress) SendItemText(q.progress, text::Format("%s (%zu/%zu)", name.c_str(), i, dropped.size()));
    struct stat src_st {};
    const bool src_known = src_card.empty() ? ::lstat(src.c_str(), &src_st) == 0
                                            : platform::StatBelow(src_card, src, &src_st) == 0;
    const bool src_folder = src_known && S_ISDIR(src_st.st_mode);
    if (PathWithin(target, src) && src_folder) {
      // A folder into itself or below itself: nothing would end.
      failures.push_back({s, kErrorInvalidParameter});
      continue;
    }
    fs::path dst = target / name;
    // Most names are new in the folder: one look at the name, in the
    // folder the copy holds open, settles it. A target that cannot be
    // reached from the root now (a folder on the way swapped for a link)
    // fails the item.
    int target_dir = -1;
    if (const int e = pc_folders.Open(root, target, false, &target_dir)) {
      pc_folders.ForgetFolder();
      failures.push_back({s, e == ELOOP || e == EPERM ? kErrorAccessDenied : Win32ErrorFromErrno(e)});
      continue;
    }
    if (!swept) {
      // What copies into this folder that were killed left goes first: swept
      // while the paste's own shared hold on the folder is let go.
      swept = true;
      platform::FolderFd sweep(::openat(target_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      pc_folders.ForgetFolder();
      if (sweep.get() >= 0) RemoveDeadPcPartialsAt(sweep.get());
      if (const int e = pc_folders.Open(root, target, false, &target_dir)) {
        failures.push_back({s, e == ELOOP || e == EPERM ? kErrorAccessDenied : Win32ErrorFromErrno(e)});
        continue;
      }
    }
    struct stat seen {};
    const bool dst_exists = ::fstatat(target_dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0;
    if (dst_exists && src_known && seen.st_dev == src_st.st_dev && seen.st_ino == src_st.st_ino) {
      if (move) continue;  // a move onto itself changes nothing
      dst = target / PcCopyName(target_dir, src, src_folder);
    } else if (dst_exists) {
      if (!AskReplace(prompt, name)) continue;
      if (S_ISDIR(seen.st_mode) != src_folder) {
        failures.push_back({s, kErrorAlreadyExists});
        continue;
      }
    }
    // What was seen at the name spares the copy a second look (not for a
    // copy's name chosen above).
    const std::optional<bool> seen_at_dst = dst == target / name ? std::optional<bool>(dst_exists) : std::nullopt;
    const CopyResult e = PcCopyOne(root, src, dst, move, q.progress, seen_at_dst, src_card);
    if (e == kErrorRequestAborted) {
      cancelled = true;
      break;
    }
    if (e) failures.push_back({s, e});
  }
  Report(move ? "다음 항목을 옮기지 못했습니다." : "다음 항목을 복사하지 못했습니다.", failures);
  if (cancelled || !failures.empty()) return 0;
  if (move) empty();
  return 1;
}

// A device file group (the handheld's clipboard) into a PC or handheld
// folder.
int CVELOR_FileManager::Impl::PasteDeviceGroup(const PasteRequest& q) {
  const DataObject& data = *q.data;
  if (!q.progress || !fm.rapi_) return 0;
  auto block = data.GetData(q.device_group_format);
  if (!block) return 0;
  auto group = ParseHpcFileGroup(*block);
  if (!group || !IsDeviceFolder(group->source_folder)) {
    if (prompt) prompt->Report("클립보드의 파일 목록을 읽을 수 없습니다.");
    return 0;
  }
  const std::string source = StripTrailingBackslash(group->source_folder);
  std::vector<std::string> sources, names, remove;
  Failures failures;
  // A PC target's folders are reached from this root, held for the paste
  // (see PastePcFiles).
  const fs::path root = q.target_on_handheld ? fs::path() : fs::path(WriteRootOf(q.target));
  for (const HpcFileGroupItem& item : group->items) {
    const std::vector<std::string> parts = ConfinedParts(item.name);
    if (parts.empty()) {
      failures.push_back({item.name, kErrorInvalidName});
      continue;
    }
    const std::string device_rel = JoinParts(parts, '\\');
    if (item.IsFolder()) {
      bool made;
      if (q.target_on_handheld) {
        made = fm.CreateDeviceFolder(DeviceJoin(q.target, device_rel), false) == 1;
      } else {
        int made_fd = -1;
        made = pc_folders.Open(root, fs::path(q.target) / JoinParts(parts, '/'), true, &made_fd) == 0;
        if (!made) pc_folders.ForgetFolder();
      }
      if (!made) failures.push_back({item.name, kErrorPathNotFound});
      if (group->move_flag == 1) {
        const std::string from = DeviceJoin(source, device_rel);
        if (!(q.target_on_handheld && text::EqualsNoCase(from, DeviceJoin(q.target, device_rel))))
          remove.push_back(from);
      }
    } else {
      sources.push_back(DeviceJoin(source, device_rel));
      names.push_back(q.target_on_handheld ? device_rel : JoinParts(parts, '/'));
    }
  }
  uint64_t total = 0;
  for (const std::string& s : sources) total += fm.GetDeviceFileSize(s);
  SendRange(q.progress, WM_PROGRESS_RANGE2, total);
  bool cancelled = false;
  for (size_t i = 0; i < sources.size(); ++i) {
    SendItemText(q.progress, text::Format("%s (%zu/%zu)", LastComponent(names[i]).c_str(), i + 1,
                                              sources.size()));
    CopyResult e;
    if (!q.target_on_handheld) {
      // A PC file is replaced only when the user says so (a move then keeps its source).
      const fs::path to = fs::path(q.target) / names[i];
      int dir = -1;
      if (const int err = pc_folders.Open(root, to.parent_path(), false, &dir)) {
        pc_folders.ForgetFolder();
        failures.push_back({sources[i], err == ELOOP || err == EPERM ? kErrorAccessDenied : Win32ErrorFromErrno(err)});
        continue;
      }
      struct stat seen {};
      if (::fstatat(dir, to.filename().c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
          !AskReplace(prompt, LastComponent(names[i])))
        continue;
      e = FromDevice(sources[i], root, q.target, names[i], group->move_flag == 1, q.progress);
    } else if (text::EqualsNoCase(sources[i], DeviceJoin(q.target, names[i]))) {
      // A group pasted into its own folder: the files are there already.
      continue;
    } else {
      e = group->move_flag == 1 ? fm.MoveWithinDevice(sources[i], q.target, names[i], q.progress)
                                : fm.CopyWithinDevice(sources[i], q.target, names[i], q.progress);
    }
    if (e == kErrorRequestAborted) {
      cancelled = true;
      break;
    }
    if (e) failures.push_back({sources[i], e});
  }
  if (!cancelled)
    for (auto it = remove.rbegin(); it != remove.rend(); ++it) fm.RemoveDeviceFolder(*it);
  Report(group->move_flag == 1 ? "다음 파일을 옮기지 못했습니다." : "다음 파일을 복사하지 못했습니다.", failures);
  return 0;
}

// PC files and folders onto the handheld: its folders first, then the files.
int CVELOR_FileManager::Impl::PastePcItemsToHandheld(const PasteRequest& q, const std::vector<std::string>& dropped,
                                                     const std::function<void()>& empty) {
  if (!q.progress || !fm.rapi_) return 0;
  std::string target = q.target;
  if (target.empty() || target.back() != '\\') target.push_back('\\');
  struct Dropped {
    fs::path path;
    bool folder;
  };
  std::vector<Dropped> items;
  std::vector<std::string> folders;  // device paths relative to the target, '\' separated
  uint64_t total = 0;
  for (const std::string& s : dropped) {
    const fs::path p = fs::path(s).lexically_normal();
    if (p.is_relative() || p.filename().empty()) continue;
    struct stat st {};
    if (!StatPc(p.string(), &st)) continue;
    if (S_ISDIR(st.st_mode)) {
      // Each folder keeps its own parent as prefix.
      items.push_back({p, true});
      folders.push_back(p.filename().string());
      std::vector<std::string> below;
      total += fm.CollectFolders(below, p.string());
      for (const std::string& b : below) {
        const std::string rel = fs::path(b).lexically_relative(p.parent_path()).string();
        folders.push_back(text::ReplaceAll(rel, "/", "\\"));
      }
    } else if (S_ISREG(st.st_mode)) {
      items.push_back({p, false});
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  SendRange(q.progress, WM_PROGRESS_RANGE2, total);
  Failures failures;
  for (const std::string& f : folders)
    if (fm.CreateDeviceFolder(target + f, false) != 1) failures.push_back({target + f, kErrorPathNotFound});
  bool cancelled = false;
  for (size_t i = 0; i < items.size() && !cancelled; ++i) {
    const std::string name = items[i].path.filename().string();
    CopyResult e;
    if (items[i].folder) {
      e = fm.CopyFolderToDevice(items[i].path.string(), target + name, q.progress);
    } else {
      SendItemText(q.progress, text::Format("%s (%zu/%zu)", name.c_str(), i + 1, items.size()));
      e = fm.CopyToDevice(items[i].path.string(), target + name, q.progress);
    }
    if (e == kErrorRequestAborted) cancelled = true;
    else if (e) failures.push_back({items[i].path.string(), e});
  }
  Report("다음 항목을 복사하지 못했습니다.", failures);
  if (!cancelled && failures.empty() && q.effect == kDropEffectMove) empty();
  return 1;
}

int CVELOR_FileManager::PasteData(const PasteRequest& request, bool* empty_clipboard) {
  if (!request.data) return 0;
  PasteRequest q = request;
  if (!q.target_on_handheld) q.target = WriteFolderOf(q.target);
  const DataObject& data = *q.data;
  static RapiLibrary no_handheld;  // PC-to-PC pastes need no handheld
  Impl x{*this, rapi_ ? *rapi_ : no_handheld, q.prompt ? q.prompt : prompt_};
  auto empty = [&] {
    if (empty_clipboard) *empty_clipboard = true;
    else if (clipboard_) clipboard_->Empty();
  };

  // A folder on a card that leads off it through a link takes nothing: the
  // paste would write where the link points.
  if (!q.target_on_handheld && LeadsOffItsCard(q.target)) {
    x.RefusePaste(q);
    return 0;
  }

  // 1. The shortcut case: the desktop's launchers in a PC folder; a handheld
  // has no use for them.
  if (q.idlist_format && data.HasFormat(q.idlist_format) && q.effect == kDropEffectLink) {
    if (!q.target_on_handheld)
      if (auto array = data.GetData(q.idlist_format)) x.WriteShortcuts(*array, q.target);
    return 0;
  }
  const auto dropped = DroppedFiles(data);
  // 2. PC files into a PC folder.
  if (dropped && !q.target_on_handheld && q.device_group_format == 0) return x.PastePcFiles(q, *dropped, empty);
  // 3. A device file group into a PC or handheld folder.
  if (q.device_group_format) return x.PasteDeviceGroup(q);
  // 4. PC items onto the handheld.
  if (q.target_on_handheld && dropped) return x.PastePcItemsToHandheld(q, *dropped, empty);
  return 0;
}

std::optional<std::string> ConfineRelativeName(const std::string& name, char sep) {
  const std::vector<std::string> parts = ConfinedParts(name);
  if (parts.empty()) return std::nullopt;
  return JoinParts(parts, sep);
}

CopyResult CVELOR_FileManager::WriteDeviceFileFrom(
    const std::string& device_file, const std::function<bool(const std::function<bool(std::string_view)>&)>& produce) {
  if (!rapi_) return kErrorDeviceNotConnected;
  Impl x{*this, *rapi_};
  const std::string temp = device_file + kDeviceTempSuffix;
  x.BeginDeviceTemp(temp);
  rapi::HANDLE out = rapi_->CeCreateFile(W(temp).c_str(), rapi::kGenericWrite, rapi::kFileShareRead, nullptr,
                                         rapi::kCreateAlways, 0, nullptr);
  if (out == rapi::kInvalidHandle) {
    const CopyResult e = static_cast<CopyResult>(x.DeviceError());
    x.DropDeviceTemp(temp);
    return e;
  }
  CopyResult error = 0;
  const bool produced = produce([&](std::string_view piece) {
    while (!piece.empty()) {
      const rapi::DWORD n = static_cast<rapi::DWORD>(std::min<size_t>(piece.size(), kCopyBlockBytes));
      rapi::DWORD written = 0;
      if (!rapi_->CeWriteFile(out, piece.data(), n, &written, nullptr) || written != n) {
        error = static_cast<CopyResult>(x.DeviceError());
        if (error == 0) error = kErrorDiskFull;
        return false;
      }
      piece.remove_prefix(n);
    }
    return true;
  });
  rapi_->CeCloseHandle(out);
  if (!produced || error) {
    x.DropDeviceTemp(temp);
    return error ? error : kErrorFileNotFound;
  }
  return x.CommitDevice(temp, device_file);
}

int CVELOR_FileManager::DropFileGroupToPc(const DataObject& data, const std::string& dropped_on,
                                          const TargetHandle& progress, IFilePrompt* prompt) {
  IFilePrompt* ask = prompt ? prompt : prompt_;
  const std::string pc_folder = dropped_on.empty() ? dropped_on : WriteFolderOf(dropped_on);
  auto block = data.GetData(RegisterClipboardFormat(kFmtFileGroupDescriptorW));
  if (!block || pc_folder.empty()) return 0;
  const auto files = ParseFileGroupDescriptorW(*block);
  if (!files) {
    if (ask) ask->Report("끌어 놓은 파일 목록을 읽을 수 없습니다.");
    return 0;
  }
  uint64_t total = 0;
  for (const FileDescriptor& f : *files)
    if (!f.IsFolder()) total += f.size;
  SendRange(progress, WM_PROGRESS_RANGE2, total);
  const fs::path folder(pc_folder);
  // Everything lands below this root, resolved once and held: on a card,
  // its folders are reached from the card's root without following a link,
  // so a folder swapped for a link to a PC folder meanwhile fails the file.
  const fs::path root = WriteRootOf(pc_folder);
  platform::FolderCache folders;
  bool unnamed_files = true;
  Failures failures;
  int result = 1;
  bool cancelled = false;
  for (size_t i = 0; i < files->size() && result == 1 && !cancelled; ++i) {
    const FileDescriptor& f = (*files)[i];
    const std::vector<std::string> parts = ConfinedParts(f.name);
    if (parts.empty()) {
      failures.push_back({f.name, kErrorInvalidName});
      continue;
    }
    const fs::path target = folder / JoinParts(parts, '/');
    // Folders on the way are made (a group may name a file before its
    // folder), one at a time in the folder just opened.
    int dir = -1;
    if (const int err = folders.Open(root, target.parent_path(), true, &dir)) {
      folders.ForgetFolder();
      failures.push_back({f.name, err == ELOOP || err == EPERM ? kErrorAccessDenied : Win32ErrorFromErrno(err)});
      continue;
    }
    const std::string name = target.filename().native();
    struct stat status {};
    const bool exists = ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (f.IsFolder()) {
      if ((!exists || !S_ISDIR(status.st_mode)) && ::mkdirat(dir, name.c_str(), 0777) != 0)
        failures.push_back({f.name, exists ? kErrorAlreadyExists : Win32ErrorFromErrno(errno)});
      continue;
    }
    if (exists) {
      if (S_ISDIR(status.st_mode)) {
        failures.push_back({f.name, kErrorAlreadyExists});
        continue;
      }
      if (!AskReplace(ask, parts.back())) continue;
    }
    SendItemText(progress, text::Format("%s (%zu/%zu)", parts.back().c_str(), i + 1, files->size()));
    SendRange(progress, WM_PROGRESS_RANGE, f.size);
    PcTemp tmp;
    CopyResult e = 0;
    if (const int err = tmp.Open(dir, name, 0666, &unnamed_files, exists)) e = Win32ErrorFromErrno(err);
    int write_error = 0;
    if (e == 0 && !data.ReadFileContents(i, [&](std::string_view piece) {
          write_error = tmp.Write(piece.data(), piece.size());
          if (write_error == 0 && StepCancels(progress, piece.size())) cancelled = true;
          return write_error == 0 && !cancelled;
        }))
      e = write_error ? Win32ErrorFromErrno(write_error) : kErrorFileNotFound;
    // A cancelled file goes with its temporary name; the user knows why.
    if (cancelled) {
      result = 0;
      break;
    }
    if (e == 0)
      if (const int err = tmp.Commit()) e = Win32ErrorFromErrno(err);
    if (e) {
      // A file that cannot be had ends the drop; the temporary file goes with tmp.
      failures.push_back({f.name, e});
      result = 0;
    }
  }
  // A drop that left anything out did not run to its end.
  if (!failures.empty()) result = 0;
  ReportFailures(ask, "다음 파일을 복사하지 못했습니다.", failures);
  return result;
}

std::shared_ptr<const DataObject> CVELOR_FileManager::DropFilesData(const std::vector<std::string>& paths,
                                                                    const std::string& pc_folder,
                                                                    bool stop_at_folder) {
  if (pc_folder.empty()) return nullptr;
  std::vector<std::string> take;
  // The files of a drop mostly share one folder: it is compared once.
  std::optional<fs::path> last_parent;
  bool last_is_target = false;
  for (const std::string& p : paths) {
    if (stop_at_folder && IsPcFolder(p)) break;
    // What lies in the folder already stays as it is.
    fs::path parent = fs::path(p).lexically_normal().parent_path();
    if (parent != last_parent) {
      last_is_target = SamePath(parent.string(), pc_folder) || SamePcFile(parent, pc_folder);
      last_parent = std::move(parent);
    }
    if (!last_is_target) take.push_back(p);
  }
  if (take.empty()) return nullptr;
  auto drop = std::make_shared<MemoryDataObject>();
  const ClipboardFormats f = ClipboardFormats::Register();
  drop->Set(f.hdrop, EncodeUriList(take));
  drop->Set(f.drop_effect, EncodeDropEffect(kDropEffectCopy));
  return drop;
}

int CVELOR_FileManager::DropFilesToPc(const std::vector<std::string>& paths, const std::string& pc_folder,
                                      bool stop_at_folder) {
  const auto drop = DropFilesData(paths, pc_folder, stop_at_folder);
  if (!drop) return 0;
  PasteRequest q;
  q.data = drop.get();
  q.idlist_format = ClipboardFormats::Register().idlist;
  q.effect = kDropEffectCopy;
  q.target = pc_folder;
  return PasteData(q);
}

// ---- Block copies.

CopyResult CVELOR_FileManager::CopyToDevice(const std::string& pc_file, const std::string& device_file,
                                            const TargetHandle& progress) {
  if (!rapi_) return kErrorDeviceNotConnected;
  return Impl{*this, *rapi_}.PcToDevice(pc_file, device_file, progress);
}

CopyResult CVELOR_FileManager::CopyToDeviceQuiet(const std::string& pc_file, const std::string& device_file) {
  if (!rapi_) return kErrorDeviceNotConnected;
  Impl x{*this, *rapi_};
  const CopyResult e = x.PcToDevice(pc_file, device_file, nullptr);
  if (e) x.Report("다음 파일을 복사하지 못했습니다.", {{pc_file, e}});
  return e;
}

CopyResult CVELOR_FileManager::CopyFromDevice(const std::string& device_file, const std::string& pc_folder,
                                              const std::string& name, const TargetHandle& progress) {
  if (!rapi_) return kErrorDeviceNotConnected;
  const std::string folder = WriteFolderOf(pc_folder);
  return Impl{*this, *rapi_}.FromDevice(device_file, WriteRootOf(folder), folder, name, false, progress);
}

CopyResult CVELOR_FileManager::MoveFromDevice(const std::string& device_file, const std::string& pc_folder,
                                              const std::string& name, const TargetHandle& progress) {
  if (!rapi_) return kErrorDeviceNotConnected;
  const std::string folder = WriteFolderOf(pc_folder);
  return Impl{*this, *rapi_}.FromDevice(device_file, WriteRootOf(folder), folder, name, true, progress);
}

CopyResult CVELOR_FileManager::CopyWithinDevice(const std::string& device_file, const std::string& device_folder,
                                                const std::string& name, const TargetHandle& progress) {
  if (!rapi_) return kErrorDeviceNotConnected;
  const std::vector<std::string> parts = ConfinedParts(name);
  if (parts.empty()) return kErrorInvalidName;
  return Impl{*this, *rapi_}.DeviceToDevice(device_file, DeviceJoin(device_folder, JoinParts(parts, '\\')), progress);
}

CopyResult CVELOR_FileManager::MoveWithinDevice(const std::string& device_file, const std::string& device_folder,
                                                const std::string& name, const TargetHandle& progress) {
  const CopyResult e = CopyWithinDevice(device_file, device_folder, name, progress);
  if (e) return e;
  if (!rapi_->CeDeleteFile(W(device_file).c_str())) return static_cast<CopyResult>(rapi_->CeGetLastError());
  return 0;
}

CopyResult CVELOR_FileManager::CopyFolderToDevice(const std::string& pc_folder, const std::string& device_folder,
                                                  const TargetHandle& progress) {
  PcEntries entries;
  if (const int e = ReadPcEntries(pc_folder, &entries)) return e == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(e);
  CopyResult first_error = 0;
  for (const auto& [name, st] : entries) {
    const std::string path = (fs::path(pc_folder) / name).string();
    CopyResult r = 0;
    if (S_ISDIR(st.st_mode)) {
      r = CopyFolderToDevice(path, DeviceJoin(device_folder, name), progress);
    } else if (S_ISREG(st.st_mode)) {
      SendItemText(progress, name);
      r = CopyToDevice(path, DeviceJoin(device_folder, name), progress);
    }
    if (r == kErrorRequestAborted) return r;
    if (r && !first_error) first_error = r;
  }
  return first_error;
}

uint64_t CVELOR_FileManager::CollectFolders(std::vector<std::string>& folders, const std::string& pc_folder) {
  PcEntries entries;
  ReadPcEntries(pc_folder, &entries);
  uint64_t total = 0;
  for (const auto& [name, st] : entries) {
    // A link could lead back up: not followed (it is no folder here).
    if (S_ISDIR(st.st_mode)) {
      const std::string path = (fs::path(pc_folder) / name).string();
      folders.push_back(path);
      total += CollectFolders(folders, path);
    } else if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  return total;
}

uint64_t CVELOR_FileManager::GetDeviceFileSize(const std::string& device_path) {
  if (!rapi_ || !rapi_->CeFindAllFiles) return 0;
  rapi::DWORD count = 0;
  rapi::CE_FIND_DATA* found = nullptr;
  uint64_t size = 0;
  if (rapi_->CeFindAllFiles(W(device_path).c_str(), kFafForSize, &count, &found) && count > 0 && found)
    size = (static_cast<uint64_t>(found[0].nFileSizeHigh) << 32) | found[0].nFileSizeLow;
  if (found) rapi_->CeRapiFreeBuffer(found);
  return size;
}

// ---- Folders.

int CVELOR_FileManager::CreateDeviceFolder(const std::string& path, bool unique) {
  if (!rapi_) return 0;
  if (!unique) {
    rapi_->CeCreateDirectory(W(path).c_str(), nullptr);
    return 1;
  }
  Impl x{*this, *rapi_};
  const std::string base = path + kNewFolderName;
  std::string candidate = base;
  for (int n = 1; x.DeviceExists(candidate); ++n) candidate = base + " (" + std::to_string(n) + ")";
  if (rapi_->CeCreateDirectory(W(candidate).c_str(), nullptr)) return 1;
  x.Report("새 폴더를 만들지 못했습니다.", {{candidate, static_cast<CopyResult>(x.DeviceError())}});
  return 0;
}

std::string CVELOR_FileManager::CreatePaneFolder(int side) {
  const std::string& folder = (side == 1 || side == 2) ? upper_fill_.path : lower_fill_.path;
  if (folder.empty()) return {};
  return CreateFolderIn(folder);
}

std::string CVELOR_FileManager::CreateFolderIn(const std::string& pc_parent) {
  // Looked for and made in the parent's open folder (on a card, reached from
  // the card's root), so that the name tested is the name made.
  platform::FolderFd dir;
  std::string name = kNewFolderName;
  int err = OpenPcFolder(pc_parent, dir);
  if (err == 0) {
    struct stat st {};
    for (int n = 1; ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++n)
      name = std::string(kNewFolderName) + " (" + std::to_string(n) + ")";
    if (::mkdirat(dir.get(), name.c_str(), 0777) == 0) return (fs::path(pc_parent) / name).string();
    err = errno;
  }
  ReportFailures(prompt_, "새 폴더를 만들지 못했습니다.",
                 {{(fs::path(pc_parent) / name).string(), err == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(err)}});
  return {};
}

bool CVELOR_FileManager::MakeFolder(const std::string& pc_parent, const std::string& name) {
  const std::vector<std::string> parts = ConfinedParts(name);
  if (parts.size() != 1) return false;
  platform::FolderFd dir;
  return OpenPcFolder(pc_parent, dir) == 0 && ::mkdirat(dir.get(), parts[0].c_str(), 0777) == 0;
}

// ---- Delete and rename.

int CVELOR_FileManager::Delete(const std::vector<std::string>& paths, bool on_handheld) {
  Failures failures;
  if (on_handheld) {
    if (!rapi_) return 1;
    Impl x{*this, *rapi_};
    const std::string root = StripTrailingBackslash(device_root_);
    for (const std::string& p : paths) {
      const std::string path = StripTrailingBackslash(p);
      // The tree's root (the memory card) and the handheld's root are never deleted.
      if (path.empty() || path == "\\" || (!root.empty() && text::EqualsNoCase(path, root))) {
        failures.push_back({p, kErrorAccessDenied});
        continue;
      }
      const uint32_t attrs = rapi_->CeGetFileAttributes(W(path).c_str());
      if (attrs == kInvalidAttributes) {
        failures.push_back({p, static_cast<CopyResult>(x.DeviceError())});
      } else if (attrs & kAttrDirectory) {
        DeleteDeviceFolderContents(path);
        if (!rapi_->CeRemoveDirectory(W(path).c_str()) &&
            rapi_->CeGetFileAttributes(W(path).c_str()) != kInvalidAttributes)
          failures.push_back({p, static_cast<CopyResult>(x.DeviceError())});
      } else if (!rapi_->CeDeleteFile(W(path).c_str())) {
        failures.push_back({p, static_cast<CopyResult>(x.DeviceError())});
      }
    }
    x.Report("다음 항목을 지우지 못했습니다.", failures);
    return 1;
  }
  if (paths.empty()) return 0;
  const std::string question =
      paths.size() == 1
          ? text::Format("'%s' 항목을 완전히 삭제하시겠습니까?", fs::path(paths[0]).filename().c_str())
          : text::Format("이 %zu개 항목을 완전히 삭제하시겠습니까?", paths.size());
  if (!prompt_ || !prompt_->AskYesNo(question)) return 0;
  for (const std::string& p : paths) {
    // Removed from its folder's descriptor (on a card reached from the
    // card's root): a folder on the way swapped for a link fails the item,
    // and links below are removed, never followed. The card's root itself
    // lies above no folder of the card and is refused.
    // A folder on a card reached by another road (a link of the PC to it)
    // is spelt below the card's root; the name itself is never followed.
    const CardPlace place = CardPlaceOf(fs::path(p).lexically_normal().string(), false);
    const fs::path path(place.path);
    const std::string& card = place.root;
    platform::FolderFd dir;
    int e = path.filename().empty() || IsCardRoot(card, path) ? EPERM
                                                               : platform::OpenFolderOrBelow(card, path.parent_path(), false, dir);
    if (e == 0) e = platform::RemoveTreeAt(dir.get(), path.filename().native());
    if (e) failures.push_back({p, e == ELOOP || e == EPERM ? kErrorAccessDenied : Win32ErrorFromErrno(e)});
  }
  ReportFailures(prompt_, "다음 항목을 지우지 못했습니다.", failures);
  return 0;
}

void CVELOR_FileManager::DeleteDeviceFolderContents(const std::string& folder) {
  if (!rapi_) return;
  rapi::DWORD count = 0;
  rapi::CE_FIND_DATA* found = nullptr;
  const std::string base = StripTrailingBackslash(folder);
  if (!rapi_->CeFindAllFiles(W(DeviceJoin(base, "*")).c_str(), kFafForDelete, &count, &found) || count == 0) {
    if (found) rapi_->CeRapiFreeBuffer(found);
    rapi_->CeRemoveDirectory(W(base).c_str());
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;
  for (rapi::DWORD i = 0; i < count; ++i)
    entries.push_back({text::Utf16ToUtf8(found[i].cFileName), (found[i].dwFileAttributes & kAttrDirectory) != 0});
  rapi_->CeRapiFreeBuffer(found);
  for (const auto& [name, dir] : entries) {
    if (name.empty() || name == "." || name == "..") continue;
    const std::string path = DeviceJoin(base, name);
    if (dir) {
      DeleteDeviceFolderContents(path);
      rapi_->CeRemoveDirectory(W(path).c_str());
    } else {
      rapi_->CeDeleteFile(W(path).c_str());
    }
  }
}

void CVELOR_FileManager::RemoveDeviceFolder(const std::string& folder) {
  if (rapi_) rapi_->CeRemoveDirectory(W(StripTrailingBackslash(folder)).c_str());
}

int CVELOR_FileManager::RenameOnDevice(const std::string& old_path, const std::string& new_path) {
  if (!rapi_) return 0;
  Impl x{*this, *rapi_};
  const size_t old_cut = old_path.find_last_of('\\'), new_cut = new_path.find_last_of('\\');
  const std::string new_name = new_cut == std::string::npos ? new_path : new_path.substr(new_cut + 1);
  // The new text is one name in the same folder; the card's root stays.
  const bool same_folder = old_cut != std::string::npos && new_cut != std::string::npos &&
                           old_path.compare(0, old_cut, new_path, 0, new_cut) == 0 && new_cut == old_cut;
  const bool one_name = ConfinedParts(new_name).size() == 1 && new_name.find_first_of("/:*?\"<>|") == std::string::npos;
  const std::string root = StripTrailingBackslash(device_root_);
  if (!same_folder || !one_name || (!root.empty() && text::EqualsNoCase(StripTrailingBackslash(old_path), root))) {
    x.Report("이름을 바꿀 수 없습니다.", {{new_name, kErrorInvalidName}});
    return 0;
  }
  if (old_path == new_path) return 1;
  if (!rapi_->CeMoveFile(W(old_path).c_str(), W(new_path).c_str())) {
    x.Report("이름을 바꾸지 못했습니다.", {{old_path, static_cast<CopyResult>(x.DeviceError())}});
    return 0;
  }
  return 1;
}

}  // namespace velor::datadeck
