#include "selfupgrade/RejuvoCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/platform/confined.h"
#include "common/platform/endpoint.h"
#include "common/platform/module_names.h"
#include "common/platform/processes.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/platform/write_out.h"
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "selfupgrade/SwaplingCore.h"

namespace velor::selfupgrade {

namespace {

// The pictures the server answered 404 for in this run of the program.
std::mutex g_missing_mu;
std::set<std::string> g_missing_pictures;

bool SameText(const std::string& a, const std::string& b) { return text::ToLowerAscii(a) == text::ToLowerAscii(b); }

// Executables get the execute bits; anything else keeps the installed file's
// mode, or 0644 when new.
void SetModeFor(const fs::path& staged, const fs::path& installed, const std::string& listed_name) {
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(installed.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string lower = text::ToLowerAscii(listed_name);
  if (lower.size() > 4 && (lower.ends_with(".exe") || lower.ends_with(".tmp"))) mode |= 0755;
  ::chmod(staged.c_str(), mode);
}

uint64_t ListedSize(const std::string& size_text, bool* known) {
  char* end = nullptr;
  const double v = size_text.empty() ? 0 : std::strtod(size_text.c_str(), &end);
  *known = !size_text.empty() && end != size_text.c_str() && v >= 0 && v < 1.8e19;
  return *known ? static_cast<uint64_t>(v) : 0;
}

// Flushes a file's data, or a folder's entries, to the disk: 0 or the errno.
int Flush(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

std::string SelfListUrl() { return ServerTable::Current().WebHost() + kSelfListPath; }
std::string SuiteListUrl() { return ServerTable::Current().WebHost() + kSuiteListPath; }
std::string PictureUrl(const std::string& picture_name) {
  return ServerTable::Current().PictureHost() + kPicturePath + picture_name;
}

bool FileMatchesRecord(const fs::path& file, const _UPDATEINFO& record) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec) return false;
  bool known = false;
  const uint64_t listed = ListedSize(record.SizeText, &known);
  if (known && listed != size) return false;
  // A program or library (a mapped module name) carries a version note that
  // must be the listed one; otherwise the next start fetches it again.
  const bool module = record.LocalName != record.FileName;
  if (module && !record.Version.empty() && !SameText(CVelorParser::GetFileVersionText(file), record.Version))
    return false;
  return true;
}

namespace {

// FetchChecked up to the file's mode: the checked file lies staged, under
// staged_name (empty: the last part of the address), its path in *staged.
int32_t StageChecked(CFileDownloader& downloader, DownloadRequest& request, const std::string& url,
                     const fs::path& folder, const std::string& store_name, const _UPDATEINFO* record,
                     const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause,
                     const std::string& staged_name, fs::path* staged) {
  const fs::path staging = folder / kStagingFolder;
  std::error_code ec;
  fs::create_directories(staging, ec);
  request.url = url;
  request.target_folder = staging.string();
  request.save_name.clear();
  request.file_name = staged_name;
  downloader.SetRequest(&request);
  const int32_t rc = downloader.Download(stop, pause, 1);
  *staged = downloader.target_path();
  if (rc != kDownloadOk) {
    // A stopped or broken file stays staged so that the next attempt of this
    // object can continue it; the installed file is untouched either way.
    return rc;
  }
  if (record && !FileMatchesRecord(*staged, *record)) {
    fs::remove(*staged, ec);
    return kCheckFailed;
  }
  SetModeFor(*staged, folder / store_name, record ? record->FileName : store_name);
  return kDownloadOk;
}

// The files of one update put in place while the next ones come down. Each
// checked file, staged, is flushed (with its mode) on the queue's thread and
// only then renamed over the installed one, in the order given: a kill or a
// power loss leaves under each name the old file or the whole new one. The
// flushes of the files staged meanwhile are made together, so that on a
// disk another program is writing to, the waits for the device behind its
// data overlap each other and the downloads, where one after another on
// this thread they held the update still; the folder's names are flushed
// once, when the update settles.
class Installer {
 public:
  explicit Installer(const fs::path& folder) : folder_(Canonical(folder)), staging_(folder_ / kStagingFolder) {}
  ~Installer() { Settle(); }
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // A checked file staged at `staged`, to be installed as `name`.
  // kDownloadWriteFailed when it, or a file before it, cannot be flushed or
  // put in place: the caller stops there.
  int32_t Add(const fs::path& staged, const std::string& name) {
    platform::UniqueFd fd(Failed() ? -1 : ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
      std::error_code ec;
      fs::remove(staged, ec);
      Settle();
      return kDownloadWriteFailed;
    }
    size_t tag = 0;
    {
      std::lock_guard lock(mu_);
      tag = files_.size();
      files_.push_back({staged, folder_ / name});
    }
    // The device starts on it now, not when the queue's thread is next free.
    starter_.Start(fd.get());
    queue_.Add(tag, staging_.string(), staged.filename().string(), st, true);
    return kDownloadOk;
  }
  // Whether a file added is staged at `staged` still, waiting for its
  // flush: a download to that name meanwhile would replace the file the
  // rename then puts in place.
  bool Holds(const fs::path& staged) {
    std::lock_guard lock(mu_);
    for (size_t i = installed_; i < files_.size(); ++i)
      if (files_[i].staged.filename() == staged.filename()) return true;  // all in the one staging folder
    return false;
  }
  // Whether a file added so far could not be installed (never waits).
  bool Failed() {
    int err = 0;
    queue_.TakeDurable(&err);
    return err != 0;
  }
  // Waits until every file added is in place and the folder's names are on
  // the disk: kDownloadOk, or kDownloadWriteFailed (the files from the
  // failing one on are not installed and their staged copies are gone).
  int32_t Settle() {
    int err = 0;
    queue_.Finish(&err);
    std::lock_guard lock(mu_);
    if (err != 0) {
      std::error_code ec;
      for (size_t i = installed_; i < files_.size(); ++i) fs::remove(files_[i].staged, ec);
    }
    if (installed_ > flushed_) {
      Flush(folder_, true);
      flushed_ = installed_;
    }
    return err == 0 ? kDownloadOk : kDownloadWriteFailed;
  }

 private:
  struct File {
    fs::path staged;
    fs::path installed;
  };
  static fs::path Canonical(const fs::path& folder) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(folder, ec);
    return ec || c.empty() ? folder : c;
  }
  // On the queue's thread: the batch's files are durable.
  int Install(const std::vector<size_t>& tags) {
    std::lock_guard lock(mu_);
    for (const size_t tag : tags) {
      if (::rename(files_[tag].staged.c_str(), files_[tag].installed.c_str()) != 0) return errno;
      installed_ = tag + 1;
    }
    return 0;
  }

  const fs::path folder_;
  const fs::path staging_;
  std::mutex mu_;
  std::vector<File> files_;
  size_t installed_ = 0;  // files_ before it are in place
  size_t flushed_ = 0;    // and before it their names flushed
  platform::WriteOutStarter starter_;
  // Last: its thread ends before the members it uses.
  platform::WriteOutQueue queue_{folder_, 256, {}, SIZE_MAX, [this](const std::vector<size_t>& t) { return Install(t); }};
};

}  // namespace

int32_t FetchChecked(CFileDownloader& downloader, DownloadRequest& request, const std::string& url,
                     const fs::path& folder, const std::string& store_name, const _UPDATEINFO* record,
                     const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause) {
  fs::path staged;
  const int32_t rc = StageChecked(downloader, request, url, folder, store_name, record, stop, pause, {}, &staged);
  if (rc != kDownloadOk) return rc;
  // The new file is on the disk before its name replaces the old one's, and
  // the rename is made to last: a power loss leaves the old file or the whole
  // new one under the name, never an empty or short one.
  std::error_code ec;
  if (Flush(staged, false) != 0) {
    fs::remove(staged, ec);
    return kDownloadWriteFailed;
  }
  fs::rename(staged, folder / store_name, ec);
  if (ec) {
    fs::remove(staged, ec);
    return kDownloadWriteFailed;
  }
  Flush(folder, true);
  return kDownloadOk;
}

int RemoveStaleStaging(const fs::path& folder) {
  int removed = 0;
  for (const fs::path& staging : {folder / kStagingFolder, folder / kPictureFolder / kStagingFolder})
    removed += platform::RemoveStalePartials(staging, [](const std::string&) { return true; }, 0);
  return removed;
}

int32_t UpdateSelf(CVelorParser& parser, const fs::path& folder, bool* swap_ready) {
  *swap_ready = false;
  CFileDownloader downloader;
  downloader.SetExpectedTotal(static_cast<int64_t>(parser.UpdateTotalSize));
  DownloadRequest request;
  const std::atomic<int32_t> stop{0}, pause{0};
  for (const _UPDATEINFO& record : parser.UpdateList) {
    const bool self = record.FileName == kRejuvoProgram;
    std::string url = CVelorParser::UpdateFileUrl(record.FileName);
    for (size_t at = url.find(kRejuvoProgram); at != std::string::npos;
         at = url.find(kRejuvoProgram, at + std::string_view(kServerVistaName).size()))
      url.replace(at, std::string_view(kRejuvoProgram).size(), kServerVistaName);
    const int32_t rc = FetchChecked(downloader, request, url, folder, self ? kNewRejuvoFile : record.LocalName,
                                    &record, &stop, &pause);
    if (rc != kDownloadOk) {
      if (self) {
        std::error_code ec;
        fs::remove(folder / kNewRejuvoFile, ec);
      }
      return rc;
    }
    if (self) *swap_ready = true;
  }
  return kDownloadOk;
}

bool CreateFolderPath(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);  // errors ignored; callers test what they need
  return true;
}

void FetchProductPictures(CVelorParser& parser, const fs::path& folder, CFileDownloader& downloader,
                          DownloadRequest& request, const std::atomic<int32_t>* stop,
                          const std::atomic<int32_t>* pause, const WorkerHooks& hooks) {
  const fs::path pictures = folder / kPictureFolder;
  CreateFolderPath(pictures);
  if (parser.PdaImageList.empty()) return;
  auto status = [&](StatusLine line, const std::string& t) {
    if (hooks.status) hooks.status(line, t);
  };
  auto bar = [&](int32_t pos) {
    if (hooks.file_bar) hooks.file_bar(pos);
  };
  status(kFileNameLine, "초기화중..");
  status(kVersionLine, "초기화중..");
  request.owner.reset();  // picture downloads post no progress
  // A picture the server does not have comes no closer by asking again.
  const bool retried = downloader.retry_not_found;
  downloader.retry_not_found = false;
  auto fetch = [&](const std::string& name) -> int32_t {
    {
      std::lock_guard lock(g_missing_mu);
      if (g_missing_pictures.count(name)) return kDownloadNotFound;
    }
    const int32_t rc = FetchChecked(downloader, request, PictureUrl(name), pictures, name, nullptr, stop, pause);
    if (rc == kDownloadNotFound) {
      std::lock_guard lock(g_missing_mu);
      g_missing_pictures.insert(name);
    }
    return rc;
  };
  static constexpr const char* kSizes[] = {"S", "M", "L"};
  for (const char* size : kSizes) {
    bar(0);
    const std::string name = ProductPictureName(kNoImagePicture, std::string("_") + size);
    if (!CVelorParser::PathExists((pictures / name).string())) fetch(name);
  }
  // A product type names files: only one that makes bare names is taken.
  auto picture = [](const _PDAIMAGEINFO& p, int i) { return p.PDAType + "_" + kSizes[i] + ".bmp"; };
  auto usable = [&](const _PDAIMAGEINFO& p) {
    return p.HaveImage != 0 && !p.PDAType.empty() && platform::IsBareFileName(picture(p, 0));
  };
  auto missing = [&](const _PDAIMAGEINFO& p, int i) {
    return !CVelorParser::PathExists((pictures / picture(p, i)).string());
  };
  int count = 0;
  for (const _PDAIMAGEINFO& p : parser.PdaImageList)
    if (usable(p) && (missing(p, 0) || missing(p, 1) || missing(p, 2))) ++count;
  int done = 0;
  for (const _PDAIMAGEINFO& p : parser.PdaImageList) {
    if (!usable(p)) continue;
    bar(0);
    bool attempted = false;
    for (int i = 0; i < 3; ++i) {
      if (!missing(p, i)) continue;
      attempted = true;
      status(kFileNameLine, text::Format("%s 이미지 다운로드 중...(%d/%d)", p.PDAType.c_str(), done, count));
      if (fetch(picture(p, i)) == kDownloadOk) bar(30 * (i + 1));
    }
    if (attempted) ++done;
  }
  downloader.retry_not_found = retried;
}

WorkerEnd ClassifyWorkerResult(int32_t worker_result) {
  switch (worker_result) {
    case 0:  // the check itself failed: it has told the user already
    case 1:
    case kDownloadOk:
    case kDownloadStopped:
    case kDownloadFileInUse:      // the downloader's own box named the file
    case kDownloadFolderMissing:  // likewise
      return WorkerEnd::kQuiet;
    case kNoRequest:
    case kDownloadWriteFailed:
    case kDownloadFileOpenFailed:
      return WorkerEnd::kLocalFailure;
    default:
      return WorkerEnd::kServerFailure;
  }
}

std::string LocalFailureText(int32_t worker_result) {
  return text::Format("업데이트 파일을 PC에 저장하지 못했습니다.\r\n\r\n(오류 코드: %d)", worker_result);
}

std::string ExceptionText(std::string_view what) {
  constexpr size_t kBufferUnits = 255;  // the terminator included
  return text::CutUtf16(what, kBufferUnits);
}

int32_t RunUpgradeWorker(CVelorParser& parser, const fs::path& folder, const std::atomic<int32_t>* stop,
                         const std::atomic<int32_t>* pause, const WorkerHooks& hooks) {
  CFileDownloader downloader;
  downloader.SetExpectedTotal(static_cast<int64_t>(parser.UpdateTotalSize));
  DownloadRequest request;
  Installer installer(folder);
  for (const _UPDATEINFO& record : parser.UpdateList) {
    if (record.FileName == "Plugwatch.exe" && hooks.close_plugwatch) hooks.close_plugwatch();
    if (hooks.status) {
      hooks.status(kFileNameLine, record.FileName);
      hooks.status(kVersionLine, record.Version);
    }
    request.owner = hooks.owner;
    // Staged under its listed name, so that a list that names a file twice
    // waits for the first to be in place before the second comes down.
    fs::path staged = folder / kStagingFolder / record.FileName;
    int32_t rc = kDownloadOk;
    if (installer.Holds(staged) && (rc = installer.Settle()) != kDownloadOk) return rc;
    rc = StageChecked(downloader, request, CVelorParser::UpdateFileUrl(record.FileName), folder, record.LocalName,
                      &record, stop, pause, record.FileName, &staged);
    // The files before a failing one are installed, as each was before the
    // next one came down; an earlier file that could not be is the failure.
    if (rc != kDownloadOk) return installer.Settle() == kDownloadOk ? rc : kDownloadWriteFailed;
    if ((rc = installer.Add(staged, record.LocalName)) != kDownloadOk) return rc;
    if (record.RegisterServer == "yes" && hooks.register_server) {
      // The server registered is the file in place.
      if ((rc = installer.Settle()) != kDownloadOk) return rc;
      hooks.register_server(record.LocalName);
    }
  }
  if (installer.Failed()) return installer.Settle();
  FetchProductPictures(parser, folder, downloader, request, stop, pause, hooks);
  // Plugwatch starts again from its new file.
  if (const int32_t rc = installer.Settle(); rc != kDownloadOk) return rc;
  if (hooks.status) hooks.status(kStatusLine, "업그레이드가 완료되었습니다.");
  if (hooks.restart_plugwatch) hooks.restart_plugwatch();
  return 1;
}

bool ClosePlugwatch(const std::string& window_class, uint32_t pass_ms) {
  const std::string endpoint = platform::EndpointForClass(window_class);
  if (!platform::EndpointExists(endpoint)) return true;
  platform::SendToEndpoint(endpoint, platform::EndpointRequest::Close());
  const std::string process = platform::MapModuleName("Plugwatch.exe").value_or("Plugwatch");
  for (int pass = 0; pass < 10; ++pass) {
    const bool running = !platform::FindProcessesByName(process).empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(pass_ms));
    if (!running) return true;
  }
  return false;
}

void RegisterComServer(const fs::path& folder, const std::string& local_name) {
  const fs::path tool = fs::exists(folder / "regsvr") ? folder / "regsvr" : fs::path("regsvr");
  platform::SpawnProcess(tool, {"/s", (folder / local_name).string()});
}

void RestartPlugwatch(const fs::path& folder) {
  const fs::path program = folder / platform::MapModuleName("Plugwatch.exe").value_or("Plugwatch");
  if (CVelorParser::PathExists(program.string())) platform::SpawnProcess(program, {});
}

void StartWithSuiteToken(const fs::path& folder, const std::string& windows_name) {
  const auto name = platform::MapModuleName(windows_name);
  if (name) platform::SpawnProcess(folder / *name, {kSuiteToken});
}

}  // namespace velor::selfupgrade
