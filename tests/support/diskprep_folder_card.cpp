// libDiskprepFolderCard.so: the card formatter's exports for a card that is a
// folder listed in a VELOR_VOLUMES manifest. Tests and the demo name it in
// VELOR_TEST_DISKPREP; a program loads it instead of libDiskprep.so only then.
//
// A format empties the folder and, as a card that the system mounts again
// under its new label does, moves it to a new root: an empty folder takes
// its place (root "<name>-fmt1", then "-fmt2", ...) and the manifest's block
// of the card gets the new root and label ("NO NAME" after the low-level
// format, the old label otherwise). Progress and the result arrive as the real library sends
// them: WM_DISKPREP_PROGRESS, WM_DISKPREP_DONE, then WM_DISKPREP_RETURNED.
//
// The drive is the card's root or its block device as the manifest names
// them. Only a removable volume of the manifest is ever touched; any other drive is
// refused as the real library refuses a system disk (101). The setting
// VELOR_TEST_DISKPREP_FAIL lists exports that fail instead (comma separated:
// "FormatEx", "Format_Low", "FormatAndroid"); the folder stays as it was and
// the result is the system format routine's failure 7. The setting
// VELOR_TEST_DISKPREP_REPORT_PAUSE_MS holds a format's result back that long
// after the card was formatted (a real card's wait for its volume), so that a
// test can kill its caller in between; VELOR_TEST_DISKPREP_START_PAUSE_MS
// holds a format that long after its first progress report, before it
// writes the card.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diskprep/Diskprep.h"

namespace {

namespace fs = std::filesystem;

// One operation at a time, as in the library: the last two reports are
// posted under the lock that frees the job, so a caller that has seen them
// can start the next operation at once.
std::mutex g_mu;
bool g_busy = false;

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string NoSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

const char* Manifest() {
  const char* m = std::getenv("VELOR_VOLUMES");
  return m && *m ? m : nullptr;
}

std::vector<std::string> ReadLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The manifest's block of the removable volume at drive: [first, last) line
// indexes; first == last when there is none.
std::pair<size_t, size_t> FindBlock(const std::vector<std::string>& lines, const std::string& drive) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trim(lines[i]) != "[volume]") continue;
    size_t end = i + 1;
    while (end < lines.size() && Trim(lines[end]) != "[volume]") ++end;
    std::string root, kind, device;
    for (size_t k = i + 1; k < end; ++k) {
      const std::string l = Trim(lines[k]);
      const auto eq = l.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = Trim(l.substr(0, eq)), value = Trim(l.substr(eq + 1));
      if (key == "root") root = value;
      if (key == "kind") kind = value;
      if (key == "device") device = value;
    }
    if (kind == "removable" && !root.empty() && (NoSlash(root) == NoSlash(drive) || (!device.empty() && device == drive)))
      return {i, end};
    i = end - 1;
  }
  return {0, 0};
}

std::string ValueIn(const std::vector<std::string>& lines, std::pair<size_t, size_t> block, const std::string& key) {
  for (size_t k = block.first + 1; k < block.second; ++k) {
    const std::string l = Trim(lines[k]);
    const auto eq = l.find('=');
    if (eq != std::string::npos && Trim(l.substr(0, eq)) == key) return Trim(l.substr(eq + 1));
  }
  return {};
}

bool IsFolderCard(const char* drive) {
  const char* m = Manifest();
  if (!m || !drive || !*drive) return false;
  const auto lines = ReadLines(m);
  const auto b = FindBlock(lines, drive);
  return b.first != b.second;
}

bool ExportFails(const char* name) {
  const char* f = std::getenv("VELOR_TEST_DISKPREP_FAIL");
  if (!f) return false;
  std::stringstream list(f);
  std::string item;
  while (std::getline(list, item, ','))
    if (Trim(item) == name) return true;
  return false;
}

int64_t Report(const DiskprepWindow& w, uint32_t msg, uint64_t wp, int64_t lp, int send = 0) {
  return w.post ? w.post(w.target, msg, wp, lp, nullptr, send) : 0;
}

// Writes the file out (after a power loss it is there whole or not at all
// once renamed).
bool SyncFile(std::string path, bool folder) {
  if (path.empty()) path = ".";
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Empties the card, moves it to its new root and names it in the manifest.
// Every moment of it leaves a manifest that names an existing folder: the
// new root is made before the manifest names it, and the old one goes only
// after that. A kill in between leaves an empty folder beside the card.
bool FormatFolder(const std::string& drive, bool low_level) {
  const char* m = Manifest();
  if (!m) return false;
  auto lines = ReadLines(m);
  const auto block = FindBlock(lines, drive);
  if (block.first == block.second) return false;
  const fs::path old_root = NoSlash(ValueIn(lines, block, "root"));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(old_root, ec)) fs::remove_all(entry.path(), ec);
  if (ec) return false;
  // "<name>-fmtN" becomes "<name>-fmt(N+1)".
  std::string name = old_root.filename().string();
  int n = 1;
  if (const auto at = name.rfind("-fmt"); at != std::string::npos) {
    n = std::atoi(name.c_str() + at + 4) + 1;
    name.resize(at);
  }
  const fs::path new_root = old_root.parent_path() / (name + "-fmt" + std::to_string(n));
  fs::remove_all(new_root, ec);
  if (!fs::create_directory(new_root, ec) || ec || !SyncFile(old_root.parent_path().string(), true)) return false;
  const std::string label = low_level ? "NO NAME" : ValueIn(lines, block, "label");
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string l = Trim(lines[i]);
    const bool in_block = i > block.first && i < block.second;
    if (in_block && (l.rfind("root", 0) == 0 || l.rfind("label", 0) == 0)) continue;
    out.push_back(lines[i]);
    if (i == block.first) {
      out.push_back("root=" + new_root.string());
      out.push_back("label=" + label);
    }
  }
  const std::string tmp = std::string(m) + ".fmt.tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& l : out) f << l << "\n";
    if (!f.flush()) return false;
  }
  if (!SyncFile(tmp, false)) return false;
  fs::rename(tmp, m, ec);
  if (ec || !SyncFile(fs::path(m).parent_path().string(), true)) return false;
  fs::remove(old_root, ec);
  return true;
}

// One long operation on its own thread, as the library runs them.
bool Start(const char* export_name, const char* drive, DiskprepWindow w, bool low_level) {
  if (!drive) return false;
  {
    std::lock_guard lock(g_mu);
    if (g_busy) return false;
    g_busy = true;
  }
  std::string d = drive;
  const bool fails = ExportFails(export_name);
  std::thread([d, w, low_level, fails] {
    int done_ok = 0;
    int64_t done_code = 7;
    if (!IsFolderCard(d.c_str())) {
      done_code = DISKPREP_SYSTEM_DISK;
    } else if (fails) {
      Report(w, WM_DISKPREP_PROGRESS, 10, 0);
    } else {
      Report(w, WM_DISKPREP_PROGRESS, 0, 0);
      // A format whose start is held: the card is not yet written.
      if (const char* pause = std::getenv("VELOR_TEST_DISKPREP_START_PAUSE_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
      for (uint64_t p : {25u, 50u, 75u}) Report(w, WM_DISKPREP_PROGRESS, p, 0);
      const bool ok = FormatFolder(d, low_level);
      if (ok) Report(w, WM_DISKPREP_PROGRESS, 100, 0, 1);
      if (const char* pause = std::getenv("VELOR_TEST_DISKPREP_REPORT_PAUSE_MS"); ok && pause)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
      done_ok = ok ? 1 : 0;
      done_code = ok ? DISKPREP_OK : 7;
    }
    std::lock_guard lock(g_mu);
    Report(w, WM_DISKPREP_DONE, done_ok, done_code);
    Report(w, WM_DISKPREP_RETURNED, 0, 0);
    g_busy = false;
  }).detach();
  return true;
}

}  // namespace

extern "C" {

DISKPREP_EXPORT void FormatEx(const char* drive, DiskprepWindow window, int) { Start("FormatEx", drive, window, false); }
DISKPREP_EXPORT int FormatEx2(const char* drive, DiskprepWindow window, int) {
  return Start("FormatEx2", drive, window, false) ? 1 : 0;
}
DISKPREP_EXPORT void Format_Low(const char* drive, DiskprepWindow window, int) {
  Start("Format_Low", drive, window, true);
}
DISKPREP_EXPORT void FormatAndroid(const char* drive, DiskprepWindow window, int) {
  Start("FormatAndroid", drive, window, true);
}
DISKPREP_EXPORT int IsSupportFastBoot(const char*) { return 0; }
DISKPREP_EXPORT int Clear_MBR(const char* drive) { return IsFolderCard(drive) ? 1 : 0; }

}  // extern "C"
