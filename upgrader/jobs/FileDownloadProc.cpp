#include "upgrader/jobs/FileDownloadProc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/device/SetupInfo.h"
#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ZipArchive.h"

namespace velor::upgrader {

namespace fs = std::filesystem;

void RunFlags::Sleep(int ms) const {
  if (sleep) {
    sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void RunSignal::Notify() {
  {
    std::lock_guard lock(mu_);
    ++generation_;
  }
  cv_.notify_all();
}

uint64_t RunSignal::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void RunSignal::WaitChange(uint64_t seen, int ms) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return generation_ != seen; });
}

RunSignal& ProcessRunSignal() {
  static RunSignal signal;
  return signal;
}

void RunFlags::WaitChange(uint64_t seen, int ms) const {
  if (!wake) return Sleep(ms);
  wake->WaitChange(seen, wait_bound_ms > 0 ? wait_bound_ms : ms);
}

int CheckStopAndWait(const RunFlags& flags) {
  auto stopped = [&] { return flags.stop->load() != 0 || flags.download_failed->load() != 0; };
  if (stopped()) return 0;
  flags.WaitWhile(1000, [&] { return flags.message_open->load() != 0 && !stopped(); });
  return stopped() ? 0 : 1;
}

std::string GetDownloadServerUrl(const ServerTable& servers, const std::string& code,
                                 const std::string& product_code) {
  const std::string& code_text = code.empty() ? product_code : code;
  int n = text::WToI(code_text);
  if (n < 1 || n > 9) n = 7;
  // Only an address of its own: a missing or relative one would send the
  // item's path to no server at all.
  const std::string base = servers.DownloadServer(std::to_string(n));
  const std::string scheme = text::ToLowerAscii(base.substr(0, 8));
  return scheme.starts_with("http://") || scheme.starts_with("https://") ? base : std::string();
}

namespace {

struct TempFolder {
  const char* display_name;
  const char* folder;  // with its leading separator
};
constexpr TempFolder kTempFolders[] = {
    {"월별안전운행", "/tempnewguide"},
    {"유가정보", "/tempoil"},
};

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string NameAfterLastSlash(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string MapTempExtractPath(const _SETUPINFO_DN& item, const std::string& path_in, int direction) {
  for (const TempFolder& t : kTempFolders) {
    if (item.DisplayName != t.display_name) continue;
    std::string path = paths::ToSlashes(path_in);
    if (direction != 0) {
      const std::string last = NameAfterLastSlash(path);
      if (!last.empty()) ReplaceAll(path, "/" + last, t.folder);
    } else {
      const std::string last = NameAfterLastSlash(paths::ToSlashes(item.ExtractPath));
      if (!last.empty()) ReplaceAll(path, t.folder, "/" + last);
    }
    return path;
  }
  return path_in;
}

bool IsInstallEntryPresent(const _SETUPINFO_INST& entry, const fs::path& card_path, const fs::path& card_root) {
  // The card's side is looked at below its root through no link: a file
  // that the card reaches only through a link to the PC's disk is not
  // installed, and is copied.
  struct stat st {};
  const bool there = platform::StatBelow(card_root, card_path, &st) == 0;
  // A folder entry is recorded with its trailing separator; the PC's
  // unpacked copy, which also tells it, may be gone by now.
  const std::string src = paths::ToSlashes(entry.SrcName);
  std::error_code ec;
  if ((!src.empty() && src.back() == '/') || fs::is_directory(src, ec)) return there;
  return there && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == entry.Size;
}

void RecordSingleInstallEntry(_SETUPINFO_DN& item, uint64_t size, const std::string& path) {
  _SETUPINFO_INST inst;
  inst.SrcName = path;
  inst.Size = size;
  inst.Inst = 0;
  inst.Extract = 1;
  item.install.assign(1, inst);
  item.InstCnt = 1;
  item.InstTotalSize = size;
}

namespace {

void AppendErrorRecord(const UnpackContext& ctx, const std::string& text) {
  LogManager* log = AppLog();
  if (!log) return;
  std::string history = log->ErrorHistory();
  if (history.empty()) history = ctx.version_text;
  log->SetErrorHistory(history + text);
  log->WriteLine(log->ErrorHistory());
}

// The error record goes with the statistics to the service: a package is
// named there by its own name and an entry by its place in the package, never
// by the PC's folders (the trace keeps those).
std::string PackageOwnText(std::string text, const std::string& target_folder, const std::string& file_name) {
  const std::string prefix = target_folder + "/";
  if (const size_t at = text.find(prefix); at != std::string::npos) text.replace(at, prefix.size(), file_name + "/");
  return text;
}

// Holds the unpacking count up for one unpack, on every way out; a worker
// that waits for the unpacks to end is woken.
struct UnpackingCount {
  const RunFlags& flags;
  explicit UnpackingCount(const RunFlags& f) : flags(f) {
    if (flags.unpacking) flags.unpacking->fetch_add(1);
  }
  ~UnpackingCount() {
    if (!flags.unpacking) return;
    flags.unpacking->fetch_sub(1);
    flags.Notify();
  }
};

}  // namespace

int32_t UnpackPackage(_SETUPINFO_DN& item, const std::string& folder, const std::string& file_name,
                      const std::string& sub_path, const UnpackContext& ctx) {
  UnpackingCount unpacking(*ctx.flags);

  // The extract target: the sub-path from the service stays below the
  // extract folder.
  const fs::path extract_folder = paths::ToSlashes(ctx.extract_folder);
  std::optional<fs::path> target;
  // The service writes its sub-paths with a leading separator
  // ("\v3ds\Mapdata"): joined to the extract folder that separator is one of
  // the doubled ones, so it names a folder below it, never the root.
  std::string rel = paths::ToSlashes(sub_path);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (sub_path == "'" || (rel.empty() && !sub_path.empty())) {
    target = extract_folder;
  } else {
    target = paths::Confine(extract_folder, rel);
  }
  if (!target) {
    VELOR_LOG("압축풀기 대상 거부 : " + sub_path);
    return kUnpackInvalidName;
  }
  std::string target_text = MapTempExtractPath(item, target->lexically_normal().string(), 1);
  while (target_text.size() > 1 && target_text.back() == '/') target_text.pop_back();
  if (!paths::IsWithin(extract_folder, target_text)) return kUnpackInvalidName;
  VELOR_LOG(target_text + "  압축풀기");
  std::error_code ec;
  fs::create_directories(target_text, ec);

  const auto package = paths::Confine(paths::ToSlashes(folder), file_name);
  if (!package) return kUnpackInvalidName;

  CZipArchive zip;
  int sys_error = 0;
  std::string message;
  switch (zip.Open(*package, &sys_error, &message)) {
    case CZipArchive::OpenResult::kOk:
      break;
    case CZipArchive::OpenResult::kCannotOpen: {
      const std::string reason = ", 에러코드 : " + std::to_string(Win32ErrorFromErrno(sys_error)) +
                                 ", 에러메시지 : " + ErrnoText(sys_error);
      VELOR_LOG("대상 파일 : " + package->string() + reason);
      AppendErrorRecord(ctx, "대상 파일 : " + file_name + reason);
      return kUnpackCannotOpen;
    }
    case CZipArchive::OpenResult::kNotAnArchive:
      AppendErrorRecord(ctx, "Extract FileException : Code=" + message + ",File=" + file_name);
      return kUnpackArchiveError;
  }

  const uint64_t count = zip.GetCount();
  // What the loop needs of each entry, without its name: a package may hold
  // a hundred thousand of them.
  struct EntrySize {
    uint64_t size;
    bool is_directory;
  };
  std::vector<EntrySize> sizes;
  sizes.reserve(count);
  uint64_t total = 0;
  for (uint64_t j = 0; j < count; ++j) {
    const auto info = zip.GetFileInfo(j);
    if (!info) {
      AppendErrorRecord(ctx, "Extract FileException : Code=entry " + std::to_string(j) + ",File=" + file_name);
      return kUnpackArchiveError;
    }
    if (!info->is_directory) total += info->size;
    sizes.push_back({info->size, info->is_directory});
  }
  // The entries are recorded as they are extracted: what a stop leaves
  // behind is what exists.
  item.install.clear();
  item.install.reserve(count);
  item.InstCnt = 0;
  item.InstTotalSize = total;

  const fs::path target_path = target_text;
  auto progress = [&](uint64_t, uint64_t written) {
    if (!CheckStopAndWait(*ctx.flags)) return false;
    if (ctx.add_rate) ctx.add_rate(written);
    return true;
  };
  for (uint64_t j = 0; j < count; ++j) {
    if (!CheckStopAndWait(*ctx.flags)) return kUnpackStopped;
    uint32_t error_code = 0;
    const int rc = zip.ExtractFile(j, &target_path, error_code, true, nullptr, 65536, progress);
    if (!zip.m_strErrorText.empty()) {
      VELOR_LOG(zip.m_strErrorText);
      AppendErrorRecord(ctx, PackageOwnText(zip.m_strErrorText, target_text, file_name));
    }
    if (rc != kUnpackOk) return rc;
    _SETUPINFO_INST inst;
    inst.SrcName = zip.ExtractedFileName().string();
    if (sizes[j].is_directory && !inst.SrcName.empty() && inst.SrcName.back() != '/') inst.SrcName += '/';
    inst.Size = sizes[j].is_directory ? 0 : sizes[j].size;
    inst.Inst = 0;
    inst.Extract = 1;
    item.install.push_back(std::move(inst));
    item.InstCnt = static_cast<int32_t>(std::min<uint64_t>(item.install.size(), INT32_MAX));
  }
  return kUnpackOk;
}

// ---- the card copy ----

int DefaultCardCopy(const fs::path& source, const fs::path& target,
                    const std::function<bool(uint64_t, uint64_t)>& progress,
                    const std::atomic<int32_t>* cancel, const fs::path& root, platform::FolderCache* folders,
                    const fs::path& source_root, platform::FolderCache* source_folders,
                    const std::function<void(int fd, const struct stat& st)>& source_opened, int* kept_open,
                    bool never_replace) {
  // No root is no confinement at all: refused, never a copy anywhere.
  if (root.empty()) return EINVAL;
  // A package puts thousands of files into a few card folders, and the run
  // writes the card out once at its end (SyncCardFileSystem): a new file is
  // not flushed on its own, and no folder is listed for every file.
  platform::CopyFileOptions options = platform::CardInstallCopy(folders);
  options.source_root = source_root;
  options.source_folders = source_folders;
  options.source_opened = source_opened;
  options.kept_open = kept_open;
  options.never_replace = never_replace;
  // A read off the card (the backup) writes copies of the card's files,
  // whose names may look like a copy's temporaries: nothing is swept there.
  if (folders && !source_root.empty()) folders->sweep_partials = false;
  options.cancel = cancel;
  options.progress = [&](uint64_t total, uint64_t done, uint64_t) { return progress(total, done); };
  const int err = platform::CopyFileBelow(root, source, target, options);
  if (err != EISDIR) return err;
  // Only a copy that met a folder looks at its source again (a walk of its
  // whole path, which a copy of many small files cannot pay per file).
  std::error_code ec;
  struct stat st {};
  // A card's source is looked at below its root through no link.
  const bool source_folder = source_root.empty()
                                 ? fs::is_directory(source, ec)
                                 : platform::StatBelow(source_root, source, &st) == 0 && S_ISDIR(st.st_mode);
  if (source_folder) {
    // A folder listed without its trailing separator: made on the card, as
    // the folders the unpack lists are.
    platform::FolderFd made;
    return platform::OpenFolderBelow(root, target, true, made);
  }
  return err;
}

int SyncCardFileSystem(const std::string& path) {
  // The root itself, never a link in its place: that would write out the
  // file system it leads to and leave the card's unwritten.
  platform::FolderFd fd;
  if (const int e = platform::OpenRoot(path, fd)) return e;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

namespace {

void ShowCopyMessage(const CopyContext& ctx, int quiet, const std::string& text) {
  ctx.flags->message_open->store(1);
  if (!quiet) ShowMessageBox(0, text);
  ctx.flags->MessageClosed();
}

// The target below the card's root, as the error records name it.
std::string BelowCardRoot(const std::string& root, const fs::path& target) {
  const fs::path r = paths::ToSlashes(root);
  if (root.empty() || !paths::IsWithin(r, target)) return target.string();
  return target.lexically_normal().lexically_relative(r.lexically_normal()).generic_string();
}

void AddCopyError(const CopyContext& ctx, const char* tag, const fs::path& source, const fs::path& target,
                  const JobRecord& record, int32_t code) {
  if (LogManager* log = AppLog())
    log->AddErrorRecord(code, tag, ctx.record_source.empty() ? source.string() : ctx.record_source,
                        BelowCardRoot(ctx.drive_root, target), record.attempt);
}

}  // namespace

int32_t CopyToCard(const CopyContext& ctx, JobRecord& record, const fs::path& source,
                   const fs::path& target, int quiet) {
  // A target left by an earlier run, read-only or not, is replaced by the
  // copy's rename, and only once the new file is whole: a stopped or failed
  // copy leaves it as it was.
  record.reported = 0;
  auto progress = [&](uint64_t total, uint64_t done) {
    return !ctx.progress || ctx.progress(total, done, record) == 0;
  };
  const fs::path parent = ctx.app_root.empty() ? target.parent_path() : fs::path();
  const fs::path& app_root = ctx.app_root.empty() ? parent : ctx.app_root;
  const int err = ctx.copy ? ctx.copy(source, target, progress)
                           : DefaultCardCopy(source, target, progress, ctx.flags->stop, app_root, ctx.folders);
  if (err == 0) return kCopyOk;

  const int32_t code = Win32ErrorFromErrno(err);
  const std::string root = ctx.drive_root;
  const std::string reason = ErrnoText(err);
  switch (IsCardGoneError(code) ? kErrorPathNotFound : code) {
    case kErrorRequestAborted:
      return ctx.flags->Stopped() ? kCopyStopped : kCopyFailed;
    case kErrorAccessDenied:
      // What stood in the way goes before the next attempt (a link itself,
      // never what it leads to).
      platform::RemoveFileBelow(app_root, target);
      return kCopyFailed;
    case kErrorIoDevice:
      AddCopyError(ctx, "다운IO", source, target, record, code);
      ShowCopyMessage(ctx, quiet,
                      source.string() +
                          " \r\n\r\n파일 복사 중 I/O 장치 오류로 인해 요청이 수행될 수 없습니다.\r\n"
                          "카드 리더기 및 단말기 연결 여부를 확인 후 다시 시도해 주세요.\r\n");
      return kCopyIoError;
    case kErrorPathNotFound:  // and the other errors of a card that went away
      AddCopyError(ctx, "다운2", source, target, record, code);
      // Not in the middle of another job's unpacking.
      ctx.flags->WaitWhile(1000, [&] { return ctx.flags->unpacking && ctx.flags->unpacking->load() > 0; });
      ShowCopyMessage(ctx, quiet,
                      root + " 드라이브 USB 연결을 확인해 주세요.\r\n" + root +
                          " 드라이브가 연결이 되어 있는데도 해당 메시지가 보일 경우 \r\n"
                          "컴퓨터 본체 후면에 USB를 직접 연결한 후 다시 시도하세요.\r\n\r\n에러원인 : " +
                          reason);
      return kCopyFailed;
    case kErrorFileCorrupt:
    case kErrorDiskCorrupt:
    case kErrorCardNeedsCheck:
      AddCopyError(ctx, "다운2", source, target, record, code);
      ctx.flags->message_open->store(1);
      if (!quiet) {
        ShowMessageBox(0, root + " 드라이브 USB 디스크가 손상이 있을 수 있습니다.\r\n" + root +
                              " USB의 데이터를 백업 후 USB 디스크를 수동 포맷(빠른포맷 체크제거)하시기 "
                              "바랍니다.\r\n\r\n에러원인 : " +
                              reason);
      }
      // The run ends: the other workers stop rather than wait for the box.
      ctx.flags->SetStop();
      return kCopyFailed;
    case kErrorDiskFull: {
      AddCopyError(ctx, "다운2", source, target, record, code);
      const bool short_of_space = ctx.card_space_short && ctx.card_space_short(source);
      if (short_of_space) {
        AddCopyError(ctx, "다운풀", source, target, record, code);
        return kCopyCardFull;
      }
      return kCopyFailed;
    }
    default:
      AddCopyError(ctx, "다운2", source, target, record, code);
      return kCopyFailed;
  }
}

}  // namespace velor::upgrader
