#include "dashcam/InstallManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <thread>

#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "dashcam/BlackBoxInfo.h"
#include "dashcam/BlackBoxManager.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/SystemUtil.h"

namespace velor::camwarden {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = 1ull << 20;

// One name of the download information: a single component of a folder.
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string WithoutZip(std::string name) {
  for (size_t at; (at = name.find(".zip")) != std::string::npos;) name.erase(at, 4);
  return name;
}

// A size text of the download information: a 64-bit count; what does not
// read as one counts as 0.
int64_t SizeOf(const std::string& text) {
  const auto v = text::ParseInt64(text);
  return v && *v > 0 ? *v : 0;
}

// The program's own working folder in the download folder, which it made and
// marked: the items' folders are emptied only there, so that a name from the
// server ("Documents.zip", ".cache.zip") never empties a folder of the
// user's. A folder of that name that the program did not make (no mark, a
// link, a file) is left alone and the next name is taken.
constexpr const char* kWorkFolder = "Camwarden";
constexpr const char* kWorkMark = ".camwarden-work";

std::optional<fs::path> OwnWorkFolder(const fs::path& download) {
  for (int n = 1; n <= 20; ++n) {
    const fs::path folder =
        download / (n == 1 ? std::string(kWorkFolder) : text::Format("%s (%d)", kWorkFolder, n));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT || ::mkdir(folder.c_str(), 0755) != 0) continue;
      if (platform::WriteFileAtomic(folder / kWorkMark, "Camwarden's working folder\n")) return folder;
      continue;
    }
    struct stat mark {};
    if (S_ISDIR(st.st_mode) && ::lstat((folder / kWorkMark).c_str(), &mark) == 0 && S_ISREG(mark.st_mode))
      return folder;
  }
  return std::nullopt;
}

// The item's own folder below the working folder, empty and ours: whatever
// stood there (a file, a link, an earlier run's files) is gone. Links are
// removed, never followed.
bool MakeEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::directory) fs::remove(folder, ec);
  if (fs::is_directory(fs::symlink_status(folder, ec))) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code rec;
      fs::remove_all(it->path(), rec);
    }
  }
  fs::create_directories(folder, ec);
  return fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec) && !ec;
}

// The mount root of the volume that holds path (what the member knows as the
// drive), else the path itself.
std::string DriveText(const fs::path& path) {
  if (auto volume = platform::VolumeOf(path)) return volume->root;
  return path.string();
}

// The nearest folder at or above path that exists.
fs::path ExistingAncestor(fs::path path) {
  std::error_code ec;
  while (!path.empty() && !fs::exists(path, ec)) {
    fs::path parent = path.parent_path();
    if (parent == path) break;
    path = parent;
  }
  return path;
}

}  // namespace

std::unique_ptr<CInstallManager> CInstallManager::instance_;

ZipCodes CamwardenZipCodes() {
  ZipCodes codes;
  codes.ok = kCwOk;
  codes.invalid = kCwExtractNoTarget;
  codes.read_failed = kCwUnzipError;
  codes.create_failed = kCwExtractCreateFailed;
  codes.stopped = kCwStopped;
  codes.open_failed = kCwEntryOpenFailed;
  codes.write_failed = kCwExtractWriteFailed;
  codes.corrupt = kCwUnzipError;
  codes.create_retry_ms = 5000;
  codes.keep_entry_time = true;
  return codes;
}

CInstallManager::CInstallManager() : downloader_(std::make_unique<CCamwardenDownloader>()) {}

CInstallManager* CInstallManager::GetInstance() {
  if (!instance_) instance_.reset(new CInstallManager());
  return instance_.get();
}

void CInstallManager::ReleaseInstance() { instance_.reset(); }

void CInstallManager::SetWaitsForTesting(uint32_t extract_retry_ms, uint32_t attempt_wait_ms) {
  extract_retry_ms_ = extract_retry_ms;
  downloader_->SetRetryWaitForTesting(attempt_wait_ms);
}

void CInstallManager::BuildDownloadList(const _BLACKBOXDOWNLOADINFO& info) {
  terminal_id_ = info.Terminal_Id;
  items_.clear();
  auto add = [&](int32_t selected, const std::string& url, const std::string& name, const std::string& version,
                 const std::string& size, int32_t run_after, const char* code) {
    if (selected != 1 || items_.size() >= kMaxItems) return;
    if (!NamesAFile(url, name)) {
      VELOR_LOG(text::Format("Camwarden: item %s is not offered for this device", code));
      return;
    }
    _DOWNLOADITEM item;
    item.URL = url;
    item.FileName = name;
    item.Version = version;
    item.DownSize = SizeOf(size);
    item.RunAfter = run_after;
    item.ContentsType = code;
    items_.push_back(std::move(item));
  };
  add(info.FirmwareSelected, info.FirmwareDownloadURL, info.FirmwareFileName, info.FirmwareVersion,
      info.FirmwareFileSize, 0, kContentFirmware);
  add(info.SafeRoadSelected, info.SafeRoadFileURL, info.SafeRoadFileName, info.SafeRoadVersion,
      info.SafeRoadFileSize, 0, kContentSafety);
  add(info.PCViewerSelected, info.PCViewerDownloadURL, info.PCViewerFileName, info.PCViewerVersion,
      info.PCViewerFileSize, 1, kContentViewer);
  add(info.EtcSelected, info.EtcDownLoadURL, info.EtcFileName, info.EtcFileVersion, info.EtcFileSize, 0,
      kContentCardProgram);
}

bool CInstallManager::CheckSpace() {
  const fs::path folder = paths::ToSlashes(CUserInfo::GetInstance()->settings.GetDownloadFolder());
  uint64_t total = 0, free_all = 0, avail = 0;
  if (!platform::DiskSpace(ExistingAncestor(folder), &total, &free_all, &avail)) avail = 0;
  const uint64_t card = static_cast<uint64_t>(CSDCardFinder::GetInstance()->GetCard().TotalMB) * kMB;
  uint64_t sum = 0;
  for (const _DOWNLOADITEM& item : items_) sum += static_cast<uint64_t>(std::max<int64_t>(item.DownSize, 0));

  if (sum + kCardReserve > card) {
    ShowMessageBox(kMbOk, kCardTooSmall);
    return false;
  }
  if (2 * sum > avail) {
    const double need = static_cast<double>((2 * sum) / kMB);
    const double left = static_cast<double>(avail / kMB);
    const double more = static_cast<double>((2 * sum - avail) / kMB);
    ShowMessageBox(kMbOk, text::Format(kDriveTooSmall, DriveText(ExistingAncestor(folder)).c_str(), need, left, more));
    return false;
  }
  return true;
}

int32_t CInstallManager::DownloadAll(platform::TargetHandle progress) {
  CUserInfo* user = CUserInfo::GetInstance();
  stop_confirmed_ = false;
  // The flags stay as the stop button left them: a stop confirmed before the
  // first item (during the space check) still counts, and an open stop
  // question still holds the next item.
  for (_DOWNLOADITEM& item : items_) {
    item.Result = 0;
    item.OnCard = false;
    item.DownTime.clear();
    item.LocalPath.clear();
  }
  uint64_t sum = 0;
  for (const _DOWNLOADITEM& item : items_) sum += static_cast<uint64_t>(std::max<int64_t>(item.DownSize, 0));
  downloader_->AddExpectedTotal(sum);

  const std::string folder = paths::ToSlashes(user->settings.GetDownloadFolder());
  std::error_code ec;
  fs::create_directories(folder, ec);

  int32_t first_failure = 0;
  bool any_arrived = false;
  for (_DOWNLOADITEM& item : items_) {
    // A confirmed stop ends the run here: the stop button reported it.
    if (user->StopFlag.load() != 0) {
      stop_confirmed_ = true;
      return kCwStopped;
    }
    item.Result = DownloadItem(item, folder, progress);
    VELOR_LOG(text::Format("Camwarden item %s (%s): %d", item.FileName.c_str(), item.ContentsType.c_str(),
                           item.Result));
    if (item.Result == kCwOk) {
      any_arrived = true;
    } else if (first_failure == 0) {
      first_failure = item.Result;
    }
  }
  if (user->StopFlag.load() != 0) {
    stop_confirmed_ = true;
    return kCwStopped;
  }
  // An empty list brings nothing to install, never the download's success:
  // the service names no file for what was chosen, which is its "not found".
  if (items_.empty()) {
    VELOR_LOG("Camwarden: the service names no file for what was chosen");
    return kCwNotFound;
  }
  return any_arrived ? kCwOk : first_failure;
}

int32_t CInstallManager::DownloadItem(_DOWNLOADITEM& item, const std::string& download_folder,
                                      const platform::TargetHandle& progress) {
  CUserInfo* user = CUserInfo::GetInstance();
  const std::string& name = item.FileName;
  const bool package = name.find(".zip") != std::string::npos;
  const std::string folder_name = package ? WithoutZip(name) : name;
  if (!IsBareName(name) || !IsBareName(folder_name)) {
    VELOR_LOG("Camwarden refuses the download name " + name);
    return kCwFileOpenFailed;
  }
  const auto work = OwnWorkFolder(download_folder);
  if (!work) {
    VELOR_LOG("Camwarden has no working folder in " + download_folder);
    return kCwFileOpenFailed;
  }
  const std::string item_folder = paths::Join(work->string(), OwnItemFolderName(folder_name, item));
  const std::string file_folder = package ? work->string() : item_folder;
  // Whatever an earlier run left there is not this run's.
  if (!MakeEmptyFolder(item_folder)) return kCwFileOpenFailed;
  item.LocalPath = item_folder;

  request_ = DownloadRequest{};
  request_.url = item.URL;
  request_.target_folder = file_folder;
  request_.extract_path = item_folder;
  request_.file_name = name;
  request_.owner = progress;
  // What the list's total counts for this item until its answer tells more.
  request_.list_share = std::max<int64_t>(item.DownSize, 0);
  downloader_->SetRequest(&request_);

  CTransferTimer& timer = CBlackBoxManager::GetInstance()->timer();
  timer.Clear(0);
  timer.Start(0);
  int32_t rc = downloader_->Download(&user->StopFlag, &user->PauseFlag);
  downloader_->SetRequest(nullptr);
  timer.Stop(0);
  const fs::path file = fs::path(file_folder) / name;
  if (rc == kCwOk) {
    item.DownTime = timer.GetSecondsText(0);
    if (package) {
      rc = UnpackPackage();
      CSystemUtil::GetInstance()->DeleteFileForced(file);
    }
  } else {
    timer.Clear(0);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(file, ec))) CSystemUtil::GetInstance()->DeleteFileForced(file);
  }
  return rc;
}

// The item's folder name in the working folder: the name from the server
// unless the mark has it or an earlier item of this run took it (a package
// "fw.zip" and a file "fw" both want "fw"), which would empty what that item
// left to be copied; then "name (n)".
std::string CInstallManager::OwnItemFolderName(const std::string& wanted, const _DOWNLOADITEM& self) const {
  auto taken = [&](const std::string& name) {
    if (name == kWorkMark) return true;
    for (const _DOWNLOADITEM& other : items_) {
      if (&other == &self) break;
      if (!other.LocalPath.empty() && fs::path(other.LocalPath).filename() == name) return true;
    }
    return false;
  };
  std::string name = wanted;
  for (int n = 2; taken(name); ++n) name = text::Format("%s (%d)", wanted.c_str(), n);
  return name;
}

int32_t CInstallManager::UnpackPackage() {
  if (request_.extract_path.empty()) return kCwExtractNoTarget;
  return UnpackArchive(fs::path(request_.target_folder) / request_.file_name,
                       paths::CollapseSlashes(paths::ToSlashes(request_.extract_path)));
}

int32_t CInstallManager::UnpackArchive(const fs::path& archive, const fs::path& target) {
  if (target.empty()) return kCwExtractNoTarget;
  if (!MakeEmptyFolder(target)) return kCwExtractCreateFailed;

  ZipCodes codes = CamwardenZipCodes();
  codes.create_retry_ms = extract_retry_ms_;
  CZipArchive zip(codes);
  std::string message;
  if (zip.Open(archive, nullptr, &message) != CZipArchive::OpenResult::kOk) {
    VELOR_LOG("Camwarden cannot open the package " + archive.string() + ": " + message);
    return kCwUnzipError;
  }
  const uint64_t count = zip.GetCount();
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t error = 0;
    const int rc = zip.ExtractFile(i, &target, error, true, nullptr, kExtractBuffer);
    if (rc != kCwOk) {
      VELOR_LOG(text::Format("Camwarden unpack of %s ended with %d: %s", archive.string().c_str(), rc,
                             zip.m_strErrorText.c_str()));
      zip.Close();
      return rc;
    }
  }
  zip.Close();
  return kCwOk;
}

std::string CInstallManager::CardFolderFor(const std::string& contents_type, const std::string& model) {
  if (contents_type == kContentSafety) return model == "DASH-R1" || model == "DASH-R2" ? "" : kSafetyFolder;
  if (contents_type == kContentFirmware) return model == "DASH-U1" ? kFirmwareFolderU1 : "";
  return "";
}

bool CInstallManager::StopBeforeCopy() {
  CUserInfo* user = CUserInfo::GetInstance();
  // An open stop question holds the copy as it holds a download: what the
  // member answers decides whether the item goes onto the card.
  while (user->PauseFlag.load() != 0 && user->StopFlag.load() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (user->StopFlag.load() == 0) return false;
  stop_confirmed_ = true;
  return true;
}

int32_t CInstallManager::InstallToCard() {
  const std::string root = CSDCardFinder::GetInstance()->GetCardRoot();
  const std::string& model = CBlackBoxInfo::GetInstance()->GetSetupInfo().Model;
  int32_t first_failure = 0;
  auto end = [&] { return first_failure != 0 ? first_failure : kCwInstallDone; };
  for (_DOWNLOADITEM& item : items_) {
    if (item.RunAfter) return end();
    item.InstallSize = 0;
    item.OnCard = false;
    if (item.Result != kCwOk) {
      // Never installed: what is in its folder did not arrive whole.
      if (first_failure == 0) first_failure = item.Result != 0 ? item.Result : kCwCopyFailed;
      continue;
    }
    // A stop confirmed before an item's copy ends the install there; once
    // the last item is on the card, the run is done whatever was answered.
    if (StopBeforeCopy()) {
      VELOR_LOG("Camwarden install stopped before " + item.FileName);
      return kCwStopped;
    }
    // The root itself, not a link in its place (the copy would refuse it).
    struct stat st {};
    if (root.empty() || platform::StatBelow(root, root, &st) != 0 || !S_ISDIR(st.st_mode)) {
      // The card is gone: its mount folder is not made anew on the PC.
      if (first_failure == 0) first_failure = kCwCopyFailed;
      return end();
    }
    const std::string rel = CardFolderFor(item.ContentsType, model);
    if (CopyTree(item.LocalPath, root, rel, item.InstallSize) == 0) {
      if (first_failure == 0) first_failure = kCwCopyFailed;
      return end();
    }
    item.OnCard = true;
  }
  return end();
}

namespace {

// One item's copy onto the card: the card's root resolved once and held for
// the whole item, so that every folder and file is reached from it without
// following a link (a folder swapped for a link while the copy runs leads
// nowhere), and the card's names looked up once per folder.
struct CardCopy {
  CardCopy(const fs::path& card_root, uint64_t& bytes) : root(card_root), names(card_root), counter(bytes) {}
  fs::path root;
  platform::FolderCache folders;
  platform::CopyFileOptions options = platform::CardInstallCopy(&folders);
  paths::NoCaseResolver names;
  uint64_t& counter;

  // The card path for `name` in the card folder `rel` (relative to root),
  // in whatever case the card has it already.
  std::optional<fs::path> Resolve(const std::string& rel, const std::string& name) {
    return names.Resolve(rel.empty() ? name : rel + "/" + name);
  }

  bool Tree(const fs::path& source, const std::string& rel, const fs::path& destination) {
    std::error_code ec;
    int fd = -1;
    if (const int err = folders.Open(root, destination, true, &fd)) {
      VELOR_LOG(text::Format("Camwarden card folder %s refused: errno %d", destination.c_str(), err));
      return false;
    }
    if (!fs::is_directory(fs::symlink_status(source, ec))) return false;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return false;
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      const fs::file_status st = entry.symlink_status(ec);
      const auto target = Resolve(rel, name);
      if (!target) {
        // A link of that name on the card leads off it: nothing is written there.
        VELOR_LOG("Camwarden card name refused: " + (rel.empty() ? name : rel + "/" + name));
        return false;
      }
      if (fs::is_regular_file(st)) {
        // Replaced only by a whole new file; no link on the card is written
        // through.
        const int err = platform::CopyFileBelow(root, entry.path(), *target, options);
        if (err != 0) {
          VELOR_LOG(text::Format("Camwarden copy of %s to %s failed: errno %d", entry.path().c_str(),
                                 target->c_str(), err));
          return false;
        }
        counter += static_cast<uint64_t>(fs::file_size(entry.path(), ec));
      } else if (fs::is_directory(st) && !name.starts_with('.')) {
        const std::string below = rel.empty() ? target->filename().string() : rel + "/" + target->filename().string();
        if (!Tree(entry.path(), below, *target)) return false;
      }
    }
    return true;
  }
};

}  // namespace

int CInstallManager::CopyTree(const fs::path& source, const fs::path& card_root, const std::string& folder,
                              uint64_t& counter) {
  if (card_root.empty()) return 0;
  CardCopy copy(card_root, counter);
  const std::optional<fs::path> destination =
      folder.empty() ? std::optional<fs::path>(card_root) : copy.names.Resolve(folder);
  if (!destination || !copy.Tree(source, folder, *destination)) return 0;
  // The files were not flushed one by one: the card is written out once,
  // and the item counts as installed only then.
  if (const int err = copy.folders.SyncFileSystem()) {
    VELOR_LOG(text::Format("Camwarden card sync failed: errno %d", err));
    return 0;
  }
  return 1;
}

int CInstallManager::CopyTree(const fs::path& source, const fs::path& destination, int destination_exists,
                              uint64_t& counter) {
  // Made by its own name only: a link there is not followed (and is then
  // refused as the root).
  if (!destination_exists && !destination.empty() && ::mkdir(destination.c_str(), 0755) != 0 && errno != EEXIST)
    return 0;
  return CopyTree(source, destination, std::string(), counter);
}

}  // namespace velor::camwarden
