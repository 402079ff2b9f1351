// Reading a folder tree at the cost of `du`: each folder is opened once (by
// name below its parent's descriptor, never through a symlink) and each entry
// costs one fstatat, which does not follow symlinks either.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace velor::platform {

class FolderReader {
 public:
  // Opens a folder by its path.
  explicit FolderReader(const std::filesystem::path& folder);
  // Opens the entry name of an open folder; a symlink is not followed.
  FolderReader(const FolderReader& parent, const char* name);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // 0, or the errno of the failed open or of the last read.
  int error() const { return error_; }
  // Steps to the next entry ("." and ".." left out); false at the end or on
  // an error. An entry that went away between listing and fstatat is passed
  // over.
  bool Next();
  // The current entry: its name and what lstat tells of it.
  const char* name() const { return name_; }
  const struct stat& status() const { return st_; }
  // The folder's descriptor, for *at calls on its entries.
  int fd() const;

 private:
  void Open(int dir_fd, const char* path, int extra_flags);

  DIR* dir_ = nullptr;
  int error_ = 0;
  const char* name_ = nullptr;
  struct stat st_ {};
};

}  // namespace velor::platform
