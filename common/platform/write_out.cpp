#include "common/platform/write_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <utility>

#include "common/platform/files.h"

namespace velor::platform {

WriteOutQueue::WriteOutQueue(fs::path root, size_t most_open, std::function<int(const std::string&)> flush_batch,
                             size_t most_flushed_each, std::function<int(const std::vector<size_t>&)> after_flush)
    : root_(std::move(root)),
      most_open_(most_open > 0 ? most_open : 1),
      most_flushed_each_(most_flushed_each),
      flush_batch_(std::move(flush_batch)),
      after_flush_(std::move(after_flush)) {
  thread_ = std::thread([this] { Run(); });
  start_thread_ = std::thread([this] { Start(); });
}

WriteOutQueue::~WriteOutQueue() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  start_cv_.notify_all();
  thread_.join();
  start_thread_.join();
  {
    std::lock_guard lock(pool_mu_);
    pool_ending_ = true;
  }
  pool_cv_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

// Each thread waits only while it has nothing to do: the flushing one while
// nothing waits, the starting one while it has seen every file waiting. A
// file wakes only a thread that may be waiting (a call per file otherwise).
void WriteOutQueue::Add(size_t tag, const std::string& folder, const std::string& name, const struct stat& st,
                        bool whole) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = waiting_.empty();
    waiting_.push_back(Item{tag, folder, name, st.st_dev, st.st_ino, whole, nullptr});
  }
  if (first) cv_.notify_all();
}

void WriteOutQueue::Add(size_t tag, const std::string& folder, const std::string& name, UniqueFd file, bool whole) {
  bool first = false, caught_up = false;
  {
    std::unique_lock lock(mu_);
    if (file.get() >= 0 && held_open_ < most_open_) {
      ++held_open_;
      first = waiting_.empty();
      // The starting thread is woken only while the flushing one is busy:
      // an idle one takes the file at once, and its flush writes it out.
      caught_up = start_at_ == waiting_.size() && in_flight_ > 0;
      waiting_.push_back(Item{tag, folder, name, 0, 0, whole, std::make_shared<UniqueFd>(std::move(file))});
    } else {
      // Too many held already: kept by its name, as the file seen now.
      lock.unlock();
      struct stat st {};
      if (file.get() >= 0 && ::fstat(file.get(), &st) != 0) st = {};
      file.Close();
      lock.lock();
      first = waiting_.empty();
      waiting_.push_back(Item{tag, folder, name, st.st_dev, st.st_ino, whole, nullptr});
    }
  }
  if (first) cv_.notify_all();
  if (caught_up) start_cv_.notify_all();
}

void WriteOutQueue::AddFolder(size_t tag, const std::string& folder) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = waiting_.empty();
    waiting_.push_back(Item{tag, folder, {}, 0, 0, false, nullptr});
  }
  if (first) cv_.notify_all();
}

std::vector<size_t> WriteOutQueue::TakeDurable(int* err) {
  std::lock_guard lock(mu_);
  *err = error_;
  return std::exchange(durable_, {});
}

std::vector<size_t> WriteOutQueue::Finish(int* err) {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return waiting_.empty() && in_flight_ == 0; });
  *err = error_;
  return std::exchange(durable_, {});
}

void WriteOutQueue::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and everything flushed
    std::vector<Item> batch = std::exchange(waiting_, {});
    start_at_ = 0;
    in_flight_ = batch.size();
    const bool failed = error_ != 0;
    lock.unlock();
    size_t held = 0;
    for (const Item& i : batch) held += i.file != nullptr;
    // After a failure nothing more is flushed: the caller stops on it.
    int err = failed ? 0 : Flush(batch);
    std::vector<size_t> tags;
    for (const Item& i : batch) tags.push_back(i.tag);
    batch.clear();  // the descriptors closed (or by the starting thread, once its start returns)
    if (!failed && err == 0 && after_flush_) err = after_flush_(tags);
    lock.lock();
    held_open_ -= held;
    if (!failed && err == 0) {
      durable_.insert(durable_.end(), tags.begin(), tags.end());
    } else if (error_ == 0) {
      error_ = err;
    }
    in_flight_ = 0;
    done_cv_.notify_all();
  }
}

void WriteOutQueue::Start() {
  std::unique_lock lock(mu_);
  for (;;) {
    start_cv_.wait(lock, [&] { return ending_ || start_at_ < waiting_.size(); });
    if (start_at_ >= waiting_.size()) return;  // ending
    Item& i = waiting_[start_at_++];
    // Nothing more goes out after a failure; a test's stand-in for the
    // flushes starts nothing either.
    if (!i.file || error_ != 0 || flush_batch_) continue;
    i.started = true;
    std::shared_ptr<UniqueFd> file = i.file;
    lock.unlock();
    StartWriteOut(file->get());
    file.reset();
    lock.lock();
  }
}

// Up to this many flushes wait at once (the queue's thread among them): each
// waits for the device to empty its cache, and flushes that wait at the same
// time are served by one such wait, where one after another each paid its
// own (on a virtual disk, four at once took a fifth of the time of one by
// one). A helper is started only once a batch has four files for each, and
// kept: a backup started hundreds of threads when each batch made its own.
constexpr size_t kFlushers = 16;

int WriteOutQueue::FlushAll(size_t n, const std::function<int(size_t)>& flush) {
  // The helpers this many flushes want; only they are woken.
  size_t wanted = 0;
  while (wanted + 1 < kFlushers && (wanted + 1) * 4 < n) ++wanted;
  std::unique_lock lock(pool_mu_);
  while (helpers_.size() < wanted) helpers_.emplace_back([this] { Help(); });
  job_ = &flush;
  job_n_ = n;
  next_.store(0);
  failed_.store(0);
  ++gen_;
  lock.unlock();
  for (size_t k = 0; k < wanted; ++k) pool_cv_.notify_one();
  for (size_t i; failed_.load() == 0 && (i = next_.fetch_add(1)) < n;) {
    if (const int e = flush(i)) {
      int none = 0;
      failed_.compare_exchange_strong(none, e);
    }
  }
  lock.lock();
  pool_done_.wait(lock, [&] { return busy_ == 0; });
  job_ = nullptr;
  return failed_.load();
}

void WriteOutQueue::Help() {
  std::unique_lock lock(pool_mu_);
  size_t seen = gen_;
  for (;;) {
    pool_cv_.wait(lock, [&] { return pool_ending_ || gen_ != seen; });
    if (pool_ending_) return;
    seen = gen_;
    const std::function<int(size_t)>* job = job_;
    if (job == nullptr) continue;  // woken after that job ended
    const size_t n = job_n_;
    ++busy_;
    lock.unlock();
    for (size_t i; failed_.load() == 0 && (i = next_.fetch_add(1)) < n;) {
      if (const int e = (*job)(i)) {
        int none = 0;
        failed_.compare_exchange_strong(none, e);
      }
    }
    lock.lock();
    if (--busy_ == 0) pool_done_.notify_all();
  }
}

int WriteOutQueue::FolderOf(const std::string& folder, int* fd) {
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    FolderFd opened;
    if (const int e = OpenFolderBelow(root_, folder, false, opened)) return e;
    it = folders_.emplace(folder, std::move(opened)).first;
  }
  *fd = it->second.get();
  return 0;
}

int WriteOutQueue::OpenAgain(std::vector<Item>& batch, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    Item& i = batch[k];
    if (i.name.empty() || i.file) continue;
    int dir = -1;
    if (const int e = FolderOf(i.folder, &dir)) return e;
    UniqueFd f(::openat(dir, i.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (f.get() < 0) return errno;
    if (::fstat(f.get(), &st) != 0) return errno;
    if (st.st_dev != i.dev || st.st_ino != i.ino) return ESTALE;
    i.file = std::make_shared<UniqueFd>(std::move(f));
  }
  return 0;
}

int WriteOutQueue::Flush(std::vector<Item>& batch) {
  if (flush_batch_) return flush_batch_(root_.string());
  size_t files = 0;
  for (const Item& i : batch) files += !i.name.empty();
  if (files > most_flushed_each_) {
    // Every file's write-out under way first, then one flush for the lot.
    for (size_t from = 0; from < batch.size(); from += most_open_) {
      const size_t to = std::min(batch.size(), from + most_open_);
      if (const int e = OpenAgain(batch, from, to)) return e;
      for (size_t k = from; k < to; ++k)
        if (batch[k].file && !batch[k].started) StartWriteOut(batch[k].file->get());
    }
    FolderFd root_fd;
    if (const int e = OpenRoot(root_, root_fd)) return e;
    return ::syncfs(root_fd.get()) == 0 ? 0 : errno;
  }
  // A folder's name is in the one above it: a folder not seen before may
  // have been made by the copy, and so may the folders above it up to one
  // that was seen (whose name is on the disk already, and which now holds a
  // new one).
  std::set<std::string> folders;
  const std::string root = root_.lexically_normal().string();
  for (const Item& i : batch) {
    fs::path at = fs::path(i.folder).lexically_normal();
    for (;;) {
      std::string text = at.string();
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      folders.insert(text);
      if (seen_.count(text) != 0) break;
      seen_.insert(text);
      if (text.size() <= root.size() || at == at.parent_path()) break;
      at = at.parent_path();
    }
  }
  const std::vector<std::string> list(folders.begin(), folders.end());
  // The files at most most_open at a time, the folders with the last ones,
  // in one pass: a name flushed before its file's bytes names a file not yet
  // recorded, which a later run copies again. Each file is flushed itself,
  // also under a journal: its name went in before its write-out, so the
  // folder's flush commits the journal only up to the name, and the blocks
  // and size the write-out gave the file can be in a later commit. The
  // files the starting thread did not get to have their write-out started
  // first, so that the device works on all of them while the first are
  // waited for.
  for (size_t from = 0; from < batch.size() || from == 0; from += most_open_) {
    const size_t to = std::min(batch.size(), from + most_open_);
    if (const int e = OpenAgain(batch, from, to)) return e;
    for (size_t k = from; k < to; ++k)
      if (batch[k].file && !batch[k].started) StartWriteOut(batch[k].file->get());
    std::vector<int> dirs;
    if (to == batch.size()) {
      for (const std::string& f : list) {
        int dir = -1;
        if (const int e = FolderOf(f, &dir)) return e;
        dirs.push_back(dir);
      }
    }
    const int e = FlushAll(to - from + dirs.size(), [&](size_t k) -> int {
      if (k >= to - from) {
        // Some file systems cannot flush a folder on its own (EINVAL): their
        // names go with the files' flushes.
        return ::fsync(dirs[k - (to - from)]) == 0 || errno == EINVAL ? 0 : errno;
      }
      const Item& i = batch[from + k];
      if (!i.file) return 0;
      const int fd = i.file->get();
      return (i.whole ? ::fsync(fd) : ::fdatasync(fd)) == 0 ? 0 : errno;
    });
    for (size_t k = from; k < to; ++k) batch[k].file.reset();
    if (e != 0) return e;
  }
  return 0;
}

WriteOutStarter::WriteOutStarter(size_t most_waiting, std::function<void(int fd)> start)
    : most_waiting_(most_waiting > 0 ? most_waiting : 1), start_(std::move(start)) {}

WriteOutStarter::~WriteOutStarter() {
  std::vector<UniqueFd> dropped;
  {
    std::lock_guard lock(mu_);
    ending_.store(true);
    dropped = std::exchange(waiting_, {});
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WriteOutStarter::Start(int fd) {
  std::unique_lock lock(mu_);
  if (waiting_.size() >= most_waiting_) return;
  // A descriptor of its own: the caller closes its one when the copy ends.
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) return;
  waiting_.push_back(std::move(own));
  // The thread comes with the first start: a copy of small files only (the
  // install's, which starts none of them) makes none.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  const bool was_empty = waiting_.size() == 1;
  lock.unlock();
  if (was_empty) cv_.notify_one();
}

void WriteOutStarter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return ending_.load() || !waiting_.empty(); });
    if (ending_.load()) return;
    std::vector<UniqueFd> batch = std::exchange(waiting_, {});
    lock.unlock();
    for (UniqueFd& f : batch) {
      if (start_) {
        start_(f.get());
      } else {
        StartWriteOut(f.get());
      }
      f.Close();
      if (ending_.load(std::memory_order_relaxed)) break;  // the rest closed unstarted
    }
    batch.clear();
    lock.lock();
  }
}

}  // namespace velor::platform
