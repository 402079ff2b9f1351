// The archive kit: opens a downloaded ZIP package (libzip) and extracts its
// entries one at a time. The upgrade manager's install jobs, its firmware
// dialog and the dashcam manager unpack through it; each passes its own
// result codes, so that the rules (confinement, checked reads, a stopped or
// failed entry leaving no half file) are one piece of code.
//
//   CZipArchive zip;                              // or CZipArchive(kDashcamCodes)
//   if (zip.Open(package) != CZipArchive::OpenResult::kOk) ...
//   for (uint64_t i = 0; i < zip.GetCount(); ++i) {
//     uint32_t err = 0;
//     int rc = zip.ExtractFile(i, &folder, err, true, nullptr, 65536, progress);
//     if (rc != zip.Codes().ok) ... zip.m_strErrorText ...
//   }
//
// Entry names use '/' or '\' as separators; a name that is absolute, carries
// a drive prefix or "..", or would leave the target folder through a link is
// refused with the invalid-name code. Symbolic links, devices and pipes in an
// archive are never created. Names without the archive's UTF-8 flag that are
// not UTF-8 are read as CP949, as Korean archivers write them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/platform/confined.h"

struct zip;

namespace velor {

namespace fs = std::filesystem;

// The result codes of one extraction.
struct ZipCodes {
  int ok = 3001;
  int invalid = 3044;        // bad arguments or a target name that is refused
  int read_failed = 3045;    // entry unreadable (CRC, inflate) or target write failed
  int create_failed = 3047;  // target could not be created
  int stopped = 3014;        // the progress routine asked to stop
  // Finer codes for a program that tells these apart; -1: read_failed.
  int open_failed = -1;      // the entry could not be opened
  int write_failed = -1;     // writing the target failed
  int corrupt = -1;          // the entry's data is damaged (CRC, inflate)
  // Non-zero: a target that cannot be created is tried once more after this
  // many milliseconds (another program may hold it for a moment).
  uint32_t create_retry_ms = 0;
  // Give each extracted file the entry's stored modification time.
  bool keep_entry_time = false;

  int OpenFailed() const { return open_failed >= 0 ? open_failed : read_failed; }
  int WriteFailed() const { return write_failed >= 0 ? write_failed : read_failed; }
  int Corrupt() const { return corrupt >= 0 ? corrupt : read_failed; }
};

struct ZipEntryInfo {
  std::string name;  // as stored, in UTF-8, separators unchanged
  bool is_directory = false;
  bool is_special = false;  // symbolic link, device or pipe: never extracted
  uint64_t size = 0;        // uncompressed
  uint64_t compressed_size = 0;
  uint32_t mode = 0;  // Unix permission bits where the archiver stored them, else 0
};

class CZipArchive {
 public:
  enum class OpenResult { kOk, kCannotOpen, kNotAnArchive };

  explicit CZipArchive(ZipCodes codes = {});
  ~CZipArchive();
  CZipArchive(const CZipArchive&) = delete;
  CZipArchive& operator=(const CZipArchive&) = delete;

  // kCannotOpen: the file could not be read (errno in *sys_error);
  // kNotAnArchive: it is no ZIP archive or is damaged (text in *message).
  OpenResult Open(const fs::path& path, int* sys_error = nullptr, std::string* message = nullptr);
  void Close();
  bool IsOpen() const { return archive_ != nullptr; }

  uint64_t GetCount() const;
  std::optional<ZipEntryInfo> GetFileInfo(uint64_t index) const;

  // The file an extraction would write: folder joined with the entry's name
  // (its last part only without full paths), or with new_name in its place.
  // nullopt when that name is refused.
  std::optional<fs::path> PredictExtractedFileName(uint64_t index, const fs::path& folder,
                                                   bool full_path,
                                                   const std::string* new_name) const;

  // Called after every written block with the entry's size and the bytes just
  // written; false stops the extraction (the stopped code, no target left).
  using Progress = std::function<bool(uint64_t entry_size, uint64_t written)>;

  // Extracts entry `index` below `folder`. error_code receives the Win32
  // error number of a failing system call. On failure m_strErrorText says
  // which target and why; a partly written target is removed.
  int ExtractFile(uint64_t index, const fs::path* folder, uint32_t& error_code, bool full_path,
                  const std::string* new_name, uint32_t buffer_size,
                  const Progress& progress = nullptr);

  // Reads every entry to its end, as an extraction does, and writes
  // nothing: libzip compares each entry's CRC-32 and length with its record
  // as the last byte is read. Reads go through one buffer of buffer_size
  // bytes (at most the entries' recorded sizes in all); progress is called
  // after every block, and false stops the check. The ok code when every
  // entry is sound; the corrupt or open-failed code (m_strErrorText naming
  // the entry) at the first that is not; the stopped code.
  int VerifyEntries(uint32_t buffer_size, const Progress& progress = nullptr);

  const ZipCodes& Codes() const { return codes_; }

  // What the last successful ExtractFile wrote: the path
  // PredictExtractedFileName gives for it (empty after a failure).
  const fs::path& ExtractedFileName() const { return extracted_; }

  // The last failure's description ("대상 파일 : ..."), empty when none.
  std::string m_strErrorText;

 private:
  // The folder the last entry went to stays open: a package puts thousands
  // of entries into a few folders, and each folder is checked (every link on
  // the way from the target folder) and made once when the extraction moves
  // into it, not once per entry. The target folder itself is made as given.
  int EnterFolder(const fs::path& root, const std::string& rel, int* fd);
  // The relative name entry index is written to, "" when it is refused.
  std::string TargetName(const ZipEntryInfo& info, bool full_path, const std::string* new_name) const;

  ZipCodes codes_;
  ::zip* archive_ = nullptr;
  platform::FolderCache folders_;
  fs::path extracted_;
  std::unique_ptr<char[]> buffer_;  // one per archive, not one per entry
  size_t buffer_size_ = 0;
};

}  // namespace velor
