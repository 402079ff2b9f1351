#include "common/platform/write_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "common/platform/files.h"

namespace velor::platform {

WriteOutQueue::WriteOutQueue(fs::path root, size_t most_waiting, std::function<int(const std::string&)> flush_batch)
    : root_(std::move(root)), most_waiting_(most_waiting > 0 ? most_waiting : 1), flush_batch_(std::move(flush_batch)) {
  thread_ = std::thread([this] { Run(); });
}

WriteOutQueue::~WriteOutQueue() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void WriteOutQueue::Add(size_t tag, UniqueFd file, const std::string& folder, bool whole) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return waiting_.size() < most_waiting_; });
  waiting_.push_back(Item{tag, std::move(file), folder, whole});
  lock.unlock();
  cv_.notify_all();
}

std::vector<size_t> WriteOutQueue::TakeDurable(int* err) {
  std::lock_guard lock(mu_);
  *err = error_;
  return std::exchange(durable_, {});
}

std::vector<size_t> WriteOutQueue::Finish(int* err) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return waiting_.empty() && in_flight_ == 0; });
  *err = error_;
  return std::exchange(durable_, {});
}

void WriteOutQueue::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and everything flushed
    std::vector<Item> batch = std::exchange(waiting_, {});
    in_flight_ = batch.size();
    const bool failed = error_ != 0;
    lock.unlock();
    cv_.notify_all();  // room for the adder
    // After a failure nothing more is flushed: the caller stops on it.
    const int err = failed ? 0 : Flush(batch);
    std::vector<size_t> tags;
    for (const Item& i : batch) tags.push_back(i.tag);
    batch.clear();  // the descriptors closed outside the lock
    lock.lock();
    if (!failed && err == 0) {
      durable_.insert(durable_.end(), tags.begin(), tags.end());
    } else if (error_ == 0) {
      error_ = err;
    }
    in_flight_ = 0;
    cv_.notify_all();
  }
}

namespace {

int FsyncFolder(const fs::path& root, const std::string& folder) {
  FolderFd fd;
  if (const int e = OpenFolderBelow(root, folder, false, fd)) return e;
  // Some file systems cannot flush a folder on its own (EINVAL): their
  // names go with the files' flushes.
  return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace

int WriteOutQueue::Flush(std::vector<Item>& batch) {
  if (flush_batch_) return flush_batch_(root_.string());
  // Every file's write-out under way first, so that the device works on all
  // of them while the first is waited for.
  for (const Item& i : batch)
    if (i.file.get() >= 0) StartWriteOut(i.file.get());
  std::set<std::string> folders;
  for (const Item& i : batch) {
    if (i.file.get() >= 0 && (i.whole ? ::fsync(i.file.get()) : ::fdatasync(i.file.get())) != 0) return errno;
    folders.insert(i.folder);
  }
  // A folder's name is in the one above it: a folder not seen before may
  // have been made by the copy, and so may the folders above it up to one
  // that was seen (whose name is on the disk already, and which now holds a
  // new one).
  std::set<std::string> flush;
  const std::string root = root_.lexically_normal().string();
  for (const std::string& f : folders) {
    fs::path at = fs::path(f).lexically_normal();
    for (;;) {
      std::string text = at.string();
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      flush.insert(text);
      if (seen_.count(text) != 0) break;
      seen_.insert(text);
      if (text.size() <= root.size() || at == at.parent_path()) break;
      at = at.parent_path();
    }
  }
  for (const std::string& f : flush)
    if (const int e = FsyncFolder(root_, f)) return e;
  return 0;
}

}  // namespace velor::platform
