/*
 * Reads ZIP packages through libzip and writes their entries below a target folder, or only reads
 * them through to check them. Open has to succeed first; without an archive the count is 0 and
 * extraction and checking return the invalid code. ExtractFile takes an entry's record, derives a
 * relative name, enters the parent folder, creates the file there and copies the data block by
 * block. The folder cache, read buffer, last path and error text belong to the object, so calls on
 * one object must not overlap.
 */
#include "common/service/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <memory>
#include <vector>

#include "common/platform/clock.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"

namespace velor {

namespace {

// The raw bytes are fetched so that the decoding is decided here and not by libzip. Valid UTF-8
// wins whatever the archive's flag says; only other names go through CP949. A name libzip cannot
// give becomes "", which ExtractFile later refuses.
std::string EntryName(::zip* za, uint64_t index) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return {};
  std::string name(raw);
  if (text::IsValidUtf8(name)) return name;
  return text::Cp949ToUtf8(name);
}

bool EndsWithSeparator(std::string_view s) {
  return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

std::string TargetText(const fs::path& p) { return p.string(); }

std::string FailureText(const fs::path& target, uint32_t code, int err) {
  return text::Format("대상 파일 : %s, 에러코드 : %u, 에러메시지 : %s",
                                TargetText(target).c_str(), code, ErrnoText(err).c_str());
}

// A null message becomes "", because %s must not receive a null pointer.
std::string FailureText(const fs::path& target, uint32_t code, const char* message) {
  return text::Format("대상 파일 : %s, 에러코드 : %u, 에러메시지 : %s",
                                TargetText(target).c_str(), code, message ? message : "");
}

// Lets the early returns of the read loops close the entry on their way out.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

}  // namespace

CZipArchive::CZipArchive(ZipCodes codes) : codes_(codes) {}

CZipArchive::~CZipArchive() { Close(); }

CZipArchive::OpenResult CZipArchive::Open(const fs::path& path, int* sys_error,
                                          std::string* message) {
  // libzip converts entry times with mktime, whose first call sets up the
  // C library's time zone: done once here, before two install jobs can open
  // archives at the same moment.
  static std::once_flag time_zone_ready;
  std::call_once(time_zone_ready, [] { ::tzset(); });
  // Any earlier archive goes first, so an object can be reopened, and a failed Open leaves it
  // closed rather than on the old package.
  Close();
  m_strErrorText.clear();
  // Opened through our own descriptor: the package must be a regular file
  // (never a FIFO that would hang the job), and errno stays meaningful.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (sys_error) *sys_error = errno;
    if (message) *message = ErrnoText(errno);
    return OpenResult::kCannotOpen;
  }
  // The open descriptor is examined, not the path, so the file checked is the file that gets read
  // even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (sys_error) *sys_error = EINVAL;
    if (message) *message = "일반 파일이 아닙니다.";
    return OpenResult::kCannotOpen;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // zip_fdopen takes over the descriptor only when it succeeds. The failure branch therefore
  // closes it, and after success it must not be closed here.
  int zerr = 0;
  ::zip* za = zip_fdopen(fd, ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    ::close(fd);
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    if (sys_error) *sys_error = zip_error_code_system(&e);
    if (message) *message = zip_error_strerror(&e);
    zip_error_fini(&e);
    return OpenResult::kNotAnArchive;
  }
  archive_ = za;
  return OpenResult::kOk;
}

void CZipArchive::Close() {
  folders_.Forget();
  if (archive_ != nullptr) {
    // Frees the archive without writing anything back; the descriptor given to zip_fdopen goes
    // with it.
    zip_discard(archive_);
    archive_ = nullptr;
  }
}

uint64_t CZipArchive::GetCount() const {
  if (archive_ == nullptr) return 0;
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  // A negative count cast to uint64_t would become a huge loop bound, so it turns into 0.
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

std::optional<ZipEntryInfo> CZipArchive::GetFileInfo(uint64_t index) const {
  if (archive_ == nullptr || index >= GetCount()) return std::nullopt;
  zip_stat_t sb;
  zip_stat_init(&sb);
  if (zip_stat_index(archive_, index, 0, &sb) != 0) return std::nullopt;
  ZipEntryInfo info;
  info.name = EntryName(archive_, index);
  info.is_directory = EndsWithSeparator(info.name);
  // libzip flags which fields it knows; an unknown size is reported as 0 instead of an unset
  // value.
  info.size = (sb.valid & ZIP_STAT_SIZE) ? sb.size : 0;
  info.compressed_size = (sb.valid & ZIP_STAT_COMP_SIZE) ? sb.comp_size : 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    // Unix archivers keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular
    // file with permissions 0755.
    const uint32_t mode = attributes >> 16;
    const uint32_t type = mode & S_IFMT;
    if (type == S_IFDIR) info.is_directory = true;
    if (type == S_IFLNK || type == S_IFCHR || type == S_IFBLK || type == S_IFIFO ||
        type == S_IFSOCK)
      info.is_special = true;
    info.mode = mode & 07777;
  }
  if (info.is_directory) info.size = 0;
  return info;
}

// Only shapes the name; its callers decide whether it is acceptable. For "a\b\c.txt" the result is
// "a/b/c.txt" with full paths and "c.txt" without. A non-empty new_name replaces the whole path,
// even with full_path set. Trailing slashes go first, so that folder "a/b/" yields "b" and not an
// empty last part.
std::string CZipArchive::TargetName(const ZipEntryInfo& info, bool full_path, const std::string* new_name) const {
  std::string rel = paths::ToSlashes(info.name);
  if (new_name != nullptr && !new_name->empty()) {
    rel = paths::ToSlashes(*new_name);
  } else if (!full_path) {
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) rel = rel.substr(slash + 1);
  }
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  return rel;
}

std::optional<fs::path> CZipArchive::PredictExtractedFileName(uint64_t index,
                                                              const fs::path& folder,
                                                              bool full_path,
                                                              const std::string* new_name) const {
  const auto info = GetFileInfo(index);
  if (!info) return std::nullopt;
  const std::string rel = TargetName(*info, full_path, new_name);
  if (rel.empty()) return std::nullopt;
  return paths::Confine(folder, rel);
}

int CZipArchive::VerifyEntries(uint32_t buffer_size, const Progress& progress) {
  m_strErrorText.clear();
  if (archive_ == nullptr) return codes_.invalid;
  if (buffer_size == 0) buffer_size = 65536;
  // The buffer only grows and is shared with ExtractFile. It may be larger than asked for, so
  // reads are limited by buffer_size and not by buffer_size_.
  if (buffer_size_ < buffer_size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size);
    buffer_size_ = buffer_size;
  }
  const uint64_t count = GetCount();
  for (uint64_t i = 0; i < count; ++i) {
    const auto info = GetFileInfo(i);
    if (!info) {
      m_strErrorText = text::Format("항목 %llu : 정보를 읽을 수 없습니다.", static_cast<unsigned long long>(i));
      return codes_.OpenFailed();
    }
    if (info->is_directory && info->size == 0) continue;
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive_, i, 0));
    if (!entry) {
      m_strErrorText = FailureText(info->name, kErrorFileCorrupt, zip_strerror(archive_));
      return codes_.OpenFailed();
    }
    uint64_t read = 0;
    // An entry recorded as 100000 bytes and read with a 65536 buffer gives blocks of 65536 and
    // 34464, then 0. Progress is called twice, and the sum must equal the recorded size.
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer_.get(), buffer_size);
      if (n < 0) {
        m_strErrorText = FailureText(info->name, kErrorFileCorrupt, zip_file_strerror(entry.get()));
        return codes_.Corrupt();
      }
      if (n == 0) break;
      read += static_cast<uint64_t>(n);
      // libzip stops at the recorded size; more would be no entry of this record.
      if (read > info->size) {
        m_strErrorText = FailureText(info->name, kErrorFileCorrupt, "more bytes than recorded");
        return codes_.Corrupt();
      }
      // A requested stop is no damage, so the error text stays empty.
      if (progress && !progress(info->size, static_cast<uint64_t>(n))) return codes_.stopped;
    }
    if (read != info->size) {
      m_strErrorText = FailureText(info->name, kErrorFileCorrupt, "fewer bytes than recorded");
      return codes_.Corrupt();
    }
  }
  return codes_.ok;
}

// Gives a descriptor for the folder rel below root, or root itself when rel is empty, and returns
// 0 or an errno value. The descriptor belongs to folders_: callers must not close it, and it must
// be fetched again after Forget().
int CZipArchive::EnterFolder(const fs::path& root, const std::string& rel, int* fd) {
  const fs::path folder = rel.empty() ? root : root / fs::path(rel);
  int e = folders_.Open(root, folder, true, fd);
  if (e == ENOENT) {
    std::error_code ec;
    // The outcome is not looked at because the second Open reports whatever still stands in the
    // way.
    fs::create_directories(root, ec);
    e = folders_.Open(root, folder, true, fd);
  }
  return e;
}

// Names are judged before anything is created, and the entry is opened before an old target is
// touched. The result code decides: error_code is left alone on some returns, such as bad
// arguments, an entry that will not open or a stop, so callers should initialise it.
int CZipArchive::ExtractFile(uint64_t index, const fs::path* folder, uint32_t& error_code,
                             bool full_path, const std::string* new_name, uint32_t buffer_size,
                             const Progress& progress) {
  // Cleared before the first return, so ExtractedFileName() is empty after every failure.
  extracted_.clear();
  if (buffer_size == 0 && folder == nullptr) return codes_.invalid;
  if (archive_ == nullptr || folder == nullptr) return codes_.invalid;
  if (buffer_size == 0) buffer_size = 65536;

  const auto info = GetFileInfo(index);
  if (!info) {
    error_code = kErrorInvalidParameter;
    m_strErrorText.clear();
    return codes_.read_failed;
  }
  // Shared by every step that finds a name unacceptable, so they all report the same code.
  auto refuse = [&] {
    error_code = kErrorInvalidName;
    m_strErrorText = FailureText(fs::path(*folder) / info->name, kErrorInvalidName,
                                 info->is_special ? "special file in archive"
                                                  : "name leaves the target folder");
    return codes_.invalid;
  };
  std::string rel = TargetName(*info, full_path, new_name);
  // This test sees only the name. Links already on disk are caught later, by EnterFolder and
  // create().
  if (rel.empty() || !paths::IsSafeRelative(rel) || info->is_special) return refuse();
  // Collapsed before the split, so "a//b.txt" gives parent "a" and name "b.txt" rather than parent
  // "a/".
  rel = paths::CollapseSlashes(rel);
  const fs::path target = *folder / fs::path(rel);
  const size_t slash = rel.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  // EPERM: a link on the way leads out of the target folder; ELOOP: links
  // that lead round in a loop. Either refuses the name.
  auto refused = [](int e) { return e == EPERM || e == ELOOP; };

  // For a folder entry, making and entering the folder is the whole job; the stored mode is not
  // applied.
  if (info->is_directory) {
    int dir_fd = -1;
    if (const int e = EnterFolder(*folder, rel, &dir_fd)) {
      if (refused(e)) return refuse();
      error_code = static_cast<uint32_t>(Win32ErrorFromErrno(e));
      m_strErrorText = FailureText(target, error_code, e);
      return codes_.create_failed;
    }
    extracted_ = target;
    return codes_.ok;
  }
  // A file entry must name a file: "." or a name ending in '/' names the
  // folder itself, which no wait turns into a file.
  if (name.empty() || name == ".") return refuse();
  int dir_fd = -1;
  // Only a refusal ends the call here. Other errors come up again when create() enters the same
  // folder, and are reported from there.
  if (const int e = EnterFolder(*folder, parent, &dir_fd); refused(e)) return refuse();

  // Opened before create() may remove an old target, so an entry that cannot be read leaves the
  // existing file in place.
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive_, index, 0));
  if (!entry) {
    m_strErrorText.clear();
    return codes_.OpenFailed();
  }

  // O_EXCL | O_NOFOLLOW: whatever appears at the target meanwhile is not
  // followed or overwritten.
  const mode_t mode = info->mode != 0 ? ((info->mode & 0755) | 0600) : 0644;
  bool leads_out = false;
  bool no_folder = false;  // the entry's folder cannot be made or entered
  // Returns a descriptor, or -1 with the reason in errno, unless leads_out is set, in which case
  // the name is refused whatever errno holds. It enters the folder itself because the retry below
  // drops the cached one.
  auto create = [&]() -> int {
    if (const int e = EnterFolder(*folder, parent, &dir_fd)) {
      leads_out = refused(e);
      no_folder = true;
      errno = e;
      return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Created relative to the checked folder's descriptor, so swapping a folder on the path cannot
    // redirect the file. A stored 04777 was cut to 0755 and 0444 raised to 0644, so the owner can
    // always write; the umask may narrow it further.
    const int fd = ::openat(dir_fd, name.c_str(), flags, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    // A target left by an earlier attempt (or anything else in its place)
    // goes; a folder of that name is not ours to remove, and a link that
    // leads out of the target folder refuses the name.
    struct stat old {};
    if (::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(old.st_mode)) {
      errno = EEXIST;
      return -1;
    }
    // A link whose destination stays inside the target folder is removed like an old file, and a
    // real file takes its place.
    if (S_ISLNK(old.st_mode) && !paths::Confine(*folder, rel)) {
      leads_out = true;
      return -1;
    }
    ::unlinkat(dir_fd, name.c_str(), 0);
    // Still exclusive: if the removal failed or something new appeared, this gives EEXIST instead
    // of writing into it.
    return ::openat(dir_fd, name.c_str(), flags, mode);
  };
  int fd = create();
  // Only a file another program holds may come free: a folder that cannot
  // be made (a dangling link, a file in its way) stays so.
  if (fd < 0 && !leads_out && !no_folder && codes_.create_retry_ms != 0 && errno != ENAMETOOLONG &&
      errno != EILSEQ) {
    platform::Sleep(codes_.create_retry_ms);
    // Forces the second attempt to walk the folder path again instead of trusting a descriptor
    // from before the wait.
    folders_.Forget();
    fd = create();
  }
  if (leads_out) return refuse();
  if (fd < 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int err = errno;
    error_code = static_cast<uint32_t>(
        (err == ENAMETOOLONG || err == EILSEQ) ? kErrorInvalidName : Win32ErrorFromErrno(err));
    m_strErrorText = FailureText(target, error_code, err);
    return error_code == kErrorInvalidName ? codes_.invalid : codes_.create_failed;
  }

  // From here on a target exists, so a failing exit has to close and remove it. The removal goes
  // through dir_fd, which still refers to the folder the file was created in.
  auto fail = [&](int result) {
    ::close(fd);
    ::unlinkat(dir_fd, name.c_str(), 0);
    return result;
  };

  if (buffer_size_ < buffer_size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size);
    buffer_size_ = buffer_size;
  }
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer_.get(), buffer_size);
    if (n < 0) {
      // Inflate or CRC failure: the entry is damaged.
      zip_error_t* ze = zip_file_get_error(entry.get());
      // A CRC mismatch carries no system error, so sys is 0 and the entry counts as corrupt. A
      // failed read of the package, such as EIO, gives read_failed instead.
      const int sys = zip_error_code_system(ze);
      error_code = static_cast<uint32_t>(sys != 0 ? Win32ErrorFromErrno(sys) : kErrorFileCorrupt);
      const std::string reason = sys != 0 ? ErrnoText(sys) : Win32ErrorText(kErrorFileCorrupt);
      m_strErrorText = FailureText(target, error_code, reason.c_str());
      return fail(sys != 0 ? codes_.read_failed : codes_.Corrupt());
    }
    if (n == 0) break;
    if (const int err = platform::WriteAllToFd(fd, buffer_.get(), static_cast<size_t>(n))) {
      error_code = static_cast<uint32_t>(Win32ErrorFromErrno(err));
      m_strErrorText = FailureText(target, error_code, err);
      return fail(codes_.WriteFailed());
    }
    // Asked after the block is written, so a stop on the last block also discards a complete file.
    if (progress && !progress(info->size, static_cast<uint64_t>(n))) return fail(codes_.stopped);
  }
  // Set after the last write, which would otherwise move the modification time again, and before
  // the close, since it needs the descriptor. If setting the time fails, the extraction still
  // succeeds.
  if (codes_.keep_entry_time) {
    zip_stat_t sb;
    zip_stat_init(&sb);
    if (zip_stat_index(archive_, index, 0, &sb) == 0 && (sb.valid & ZIP_STAT_MTIME)) {
      const struct timespec times[2] = {{0, UTIME_NOW}, {sb.mtime, 0}};
      ::futimens(fd, times);
    }
  }
  // Some file systems report a failed write only at close, so the result matters. fail() is not
  // used because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    error_code = static_cast<uint32_t>(Win32ErrorFromErrno(err));
    m_strErrorText = FailureText(target, error_code, err);
    return codes_.WriteFailed();
  }
  // Set only once the file is written and closed, so the path never names a partial target.
  extracted_ = target;
  return codes_.ok;
}

}  // namespace velor
