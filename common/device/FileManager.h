// The file and drive operations of the upgrade manager on the PC and on the
// card, and the card's housekeeping (start-up files, pending renames, backup
// folder names, content sizes).
//
// One object per process (GetInstance). Only EnsureFolder takes its lock; the
// rest touch only the file system and read the application state, and may run
// on any thread. Card paths are resolved without regard to case, as FAT does.
// Names that come from the card (autorun targets, pending renames) are
// confined to the card: no "..", no absolute path, no wildcard, and only the
// regular file they name is removed or renamed.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velor {

// Path states of GetPathState and IsFolder.
constexpr int kPathFileExists = 4;
constexpr int kPathFolderOrMissing = 2;
constexpr int kIsFolderYes = 3;
constexpr int kIsFolderNo = 1;

int GetPathState(const std::string& path);
int IsFolder(const std::string& path);
// Whether the path, or the nearest part of it that exists, is something
// other than a folder (a file of the member's, say): no folder can be made
// there, however often it is tried.
bool FolderPathTakenByFile(const std::string& path);
// Every component of the path exists as a folder afterwards. On failure the
// Win32 error number of the failing step is in *error.
bool CreateFolderTree(const std::string& path, int32_t* error = nullptr);
int DeleteFolderContents(const std::string& folder);
void ForceDeleteFile(const std::string& path);
// The same on a card: `path` below the card's `root`, every folder on the
// way reached from the root's descriptor and no link followed (confined.h),
// so that a card folder swapped for a link leading to the PC reaches nothing
// there. A folder is emptied by descriptor, and a link in it goes itself.
// ForceDeleteFileBelow removes a regular file or a link (*existed says
// whether there was one) and answers 0 or the errno.
bool CreateFolderTreeBelow(const std::string& root, const std::string& path, int32_t* error = nullptr);
int DeleteFolderContentsBelow(const std::string& root, const std::string& folder);
int ForceDeleteFileBelow(const std::string& root, const std::string& path, bool* existed = nullptr);
// The text of an autorun file's first line containing "open", after its "=",
// lower case and without leading blanks; "" when there is none.
std::string ReadAutorunOpenTarget(const std::string& path);
std::string AutorunOpenTarget(std::string_view bytes);
// A start-up file in a card's root: an "Autorun.inf" (any case) with the
// program its "open" line names ("" for none), or a file whose name holds
// ".bat" (case-sensitive).
struct CardStartupFile {
  std::string name;  // as it lies in the root
  bool autorun = false;
  std::string target;
};
// The start-up files that are regular files in the card's root held open
// (root_fd), listed, looked at and read from that descriptor through no link.
std::vector<CardStartupFile> ListCardStartupFiles(int root_fd);
// A name from a service answer made into one safe path component: separators,
// control characters and the names "." and ".." are replaced by '_'.
std::string SafeComponent(const std::string& name);

class CFileManager {
 public:
  static CFileManager* GetInstance();
  static void DeleteInstance();

  // ---- drives and folders ----
  void GetSelectedDriveSpace();
  int IsCardSpaceShort(const std::string& file);
  int EnsureFolder(const std::string& path);
  // EnsureFolder for a folder below a card's root (CreateFolderTreeBelow).
  int EnsureFolderBelow(const std::string& root, const std::string& path);
  // download folder/<product name>_<memory size>MB, emptied for install type 0.
  void PrepareExtractFolder(int32_t install_type);
  // The application root on the selected card, ending with '/': the parser's
  // RecentInstallPath ("\" for the card's root) below the drive root, or
  // below the phone application's folder; the card's part in lower case.
  // Empty when there is no selected card or the folder does not lie below the
  // card (a link leading off it): its users then have no place to work in.
  std::string GetAppRoot() const;
  std::string GetVersionText();
  int WriteTextFile(const std::string& path, const std::string& text);
  // WriteTextFile for a file below a card's root, its folder reached from
  // the root through no link (made where missing).
  int WriteTextFileBelow(const std::string& root, const std::string& path, const std::string& text);
  int ReadTextFile(const std::string& path, std::string& out);
  // 1 with out set to MakeCryptograph's text of value; 0 (out unchanged)
  // when libScrambit.so or its export is missing or the value cannot be coded.
  int TransformRequestParameter(const std::string& value, std::string& out);

  // ---- card housekeeping ----
  int CheckAutorunFiles(const std::string& root);
  // Removes the suspected file `path` below the card's root (reached from
  // the root through no link: a link there goes itself); 1, or when it
  // cannot go, the member's answer to the virus warning (0 for 아니오).
  int WarnSuspectedVirus(const std::string& root, const std::string& path);
  // The same for `rel` below a card's root held open (root_fd).
  int WarnSuspectedVirusAt(int root_fd, const std::string& rel);
  bool ApplyPendingRenames();
  bool DiscardPendingRenames();
  // A backup folder path that does not exist yet, for the current setup's
  // BackupFolder: <settings' backup folder>/<product name>_<memory size>_YMDhm,
  // then "(1)", "(2)", ... ; now null takes the local time.
  std::string MakeBackupFolderName(const std::tm* now = nullptr);
  void ComputeCardContentSize();

  // Tests: replaces the folder creation step (returns errno, 0 on success).
  void SetMakeDirectoryForTesting(std::function<int(const std::filesystem::path&)> mkdir_fn);
  // The version numbers GetVersionText reports (default: the build's).
  void SetVersionForTesting(int major, int minor, int build, int revision);

 private:
  CFileManager() = default;
  // Reads QLUpdate.cfg of the application root (root is set): its names in
  // order, and the file's path; nullopt when it cannot be read.
  std::optional<std::string> PendingRenameNames(std::string& root, std::vector<std::string>& names);

  std::mutex lock_;
  int version_[4] = {-1, 0, 0, 0};
};

}  // namespace velor
