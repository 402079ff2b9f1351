// The durability of a copy of many files, made on a thread of its own while
// the copy goes on.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/confined.h"

namespace velor::platform {

namespace fs = std::filesystem;

// Files a copy wrote below a root, made durable one batch at a time on the
// queue's own thread: each file's data and size are flushed (fdatasync;
// fsync for a file whose marks changed after its bytes), and each folder
// that holds one of their names, and every folder above it up to the root
// (a folder the copy made is named in the one above it). Only the copy's own
// files are flushed, never the whole file system: on a disk that others
// write to meanwhile, a syncfs waits for their data too, and the copy stood
// still for it.
//
// A file is handed over with the descriptor the copy wrote it through, and
// flushed through that one: no second look-up or open of its name. Adding
// one never waits for the queue's thread, however far the flushes lag
// behind the copy (on a disk that another program writes to, a batch's
// flush waited for that program's data, and a copy that could add no more
// files while it did stood still): past most_open descriptors held, a file
// is kept by its name instead, and opened again when it is flushed.
//
// The queue's flushing thread takes whatever waits whenever it is free, and
// flushes it (a batch's flushes side by side on helper threads that the
// queue starts when a batch first needs them and keeps until it ends: each
// flush waits for the device, and flushes that wait at the same time are
// served by one such wait). Meanwhile a second thread starts the write-out
// of each file still waiting, so that the device works on it before its
// flush comes: a start that waits for room in the device's queue (on a disk
// another program writes to) holds up only that thread, and a file the
// flushing thread takes first is flushed without one.
//
// A file's tag comes back from TakeDurable or Finish only once its bytes and
// its name are on the disk: a caller records a file as written only then.
// One thread adds and takes; the queue's threads only flush.
class WriteOutQueue {
 public:
  // flush_batch stands in for the flushes of a batch (called on the
  // queue's thread with the root; errno or 0), for tests of what a failed
  // write-out does. most_open: the files a flush holds open at once.
  // most_flushed_each: a batch of more files than this is flushed with the
  // root's whole file system (syncfs, once each file's write-out began): for
  // a file system of its own, such as a card, where one flush of the device
  // costs less than one for each of hundreds of small files; the default
  // flushes every file on its own, for a disk that others write to.
  // after_flush, when given, is called on the queue's thread with the tags
  // of each batch once its files are durable, before they come back: for a
  // caller that puts each file in its place (a rename) only once its bytes
  // are on the disk, while it goes on writing the next ones. Its errno fails
  // the batch as a failed flush does.
  explicit WriteOutQueue(fs::path root, size_t most_open = 256,
                         std::function<int(const std::string& root)> flush_batch = {},
                         size_t most_flushed_each = SIZE_MAX,
                         std::function<int(const std::vector<size_t>& tags)> after_flush = {});
  // Waits for the files added (what became of them is not told).
  ~WriteOutQueue();
  WriteOutQueue(const WriteOutQueue&) = delete;
  WriteOutQueue& operator=(const WriteOutQueue&) = delete;

  // A file written and renamed to `name` in `folder` (absolute, below the
  // root or the root itself), seen by the caller as `st`: the file flushed is
  // the one that name leads to then, through no link, and only when it is
  // still that file (ESTALE otherwise: another took the name meanwhile).
  // `whole`: flush its status too, not only what reading its bytes needs.
  void Add(size_t tag, const std::string& folder, const std::string& name, const struct stat& st,
           bool whole = false);
  // The same for a file still open as `file` (the descriptor the copy wrote
  // and renamed it through): flushed through it, the name not looked up
  // again.
  void Add(size_t tag, const std::string& folder, const std::string& name, UniqueFd file, bool whole = false);
  // A folder the copy made (absolute, below the root): its name is flushed.
  void AddFolder(size_t tag, const std::string& folder);
  // The tags made durable since the last call, in the order added; *err the
  // errno of the first flush that failed (its files' tags never come back,
  // nor those added after it), else 0.
  std::vector<size_t> TakeDurable(int* err);
  // Waits until every file added is durable or failed, then TakeDurable.
  std::vector<size_t> Finish(int* err);

 private:
  struct Item {
    size_t tag;
    std::string folder, name;  // no name: the folder alone
    dev_t dev;
    ino_t ino;
    bool whole;
    // Held since the copy, or opened again for the flush; shared with the
    // starting thread while it starts the file's write-out.
    std::shared_ptr<UniqueFd> file;
    bool started = false;  // its write-out started by the starting thread
  };
  // The flushing thread, and the thread that starts write-outs (Start).
  void Run();
  void Start();
  int Flush(std::vector<Item>& batch);
  // Opens the batch's files [from, to) that are not held open again; errno
  // or 0.
  int OpenAgain(std::vector<Item>& batch, size_t from, size_t to);
  // The folder below the root, opened once for the queue's life (the
  // queue's thread); errno or 0.
  int FolderOf(const std::string& folder, int* fd);
  // Runs flush(i) for every i below n on the helpers and this thread; the
  // first errno, or 0.
  int FlushAll(size_t n, const std::function<int(size_t)>& flush);
  void Help();

  const fs::path root_;
  const size_t most_open_;
  const size_t most_flushed_each_;
  const std::function<int(const std::string&)> flush_batch_;
  const std::function<int(const std::vector<size_t>&)> after_flush_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> waiting_;  // added, not yet taken to be flushed
  std::vector<size_t> durable_;
  size_t start_at_ = 0;   // waiting_ before it seen by the starting thread
  size_t in_flight_ = 0;  // taken by the flushing thread, not yet flushed
  std::condition_variable start_cv_, done_cv_;
  size_t held_open_ = 0;  // descriptors of added files not yet flushed
  int error_ = 0;
  bool ending_ = false;
  // Folders whose names were flushed before, and the folders opened (the
  // queue's thread).
  std::set<std::string> seen_;
  std::map<std::string, UniqueFd> folders_;
  // The helpers and the flushes they share: job_ is the one under way, gen_
  // counts the jobs, busy_ the helpers still in it.
  std::mutex pool_mu_;
  std::condition_variable pool_cv_, pool_done_;
  std::vector<std::thread> helpers_;
  const std::function<int(size_t)>* job_ = nullptr;
  size_t job_n_ = 0, gen_ = 0, busy_ = 0;
  bool pool_ending_ = false;
  std::atomic<size_t> next_{0};
  std::atomic<int> failed_{0};
  std::thread thread_, start_thread_;
};

// Starts the write-out of files a copy has just written (StartWriteOut), on
// a thread of its own, for a copy made durable by a flush of the whole file
// system after it (the install's large files): the device works on them while the
// copy goes on, and the flush finds them written. Starting a write-out
// waits for room in the device's queue, which on a disk another program is
// writing to held the copy up for tenths of a second a file; here only this
// thread waits. Nothing here makes a file durable: a file whose start is
// dropped (the thread behind, most_waiting files waiting) is written by the
// flush that follows, as a copy without write-out starts would be.
class WriteOutStarter {
 public:
  // start stands in for what a start does (StartWriteOut), called on the
  // starter's thread with the file's own descriptor: for tests of which
  // copies are started, and when.
  explicit WriteOutStarter(size_t most_waiting = 128, std::function<void(int fd)> start = {});
  // Drops the starts still waiting and waits for the one under way.
  ~WriteOutStarter();
  WriteOutStarter(const WriteOutStarter&) = delete;
  WriteOutStarter& operator=(const WriteOutStarter&) = delete;

  // The file open as fd (kept by the caller, who may close it at once) has
  // its write-out started soon; never waits.
  void Start(int fd);

 private:
  void Run();

  const size_t most_waiting_;
  const std::function<void(int fd)> start_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<UniqueFd> waiting_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace velor::platform
