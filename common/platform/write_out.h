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
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/confined.h"

namespace velor::platform {

namespace fs = std::filesystem;

// Files a copy wrote below a root, made durable one batch at a time on the
// queue's own thread: every waiting file's write-out is started, then each
// file's data and size are flushed (fdatasync; fsync for a file whose marks
// changed after its bytes), and each folder that holds one of their names,
// and every folder above it up to the root (a folder the copy made is named
// in the one above it). Only the copy's own files are flushed, never the
// whole file system: on a disk that others write to meanwhile, a syncfs
// waits for their data too, and the copy stood still for it.
//
// A waiting file is kept by its name, not open: adding one never waits for
// the queue's thread, however far the flushes lag behind the copy (on a
// disk that another program writes to, a batch's flush waited for that
// program's data, and a copy that could add no more files while it did
// stood still). The queue's thread opens each file again when it flushes
// it, at most most_open at once.
//
// A file's tag comes back from TakeDurable or Finish only once its bytes and
// its name are on the disk: a caller records a file as written only then.
// One thread adds and takes; the queue's thread only flushes.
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
  };
  void Run();
  int Flush(std::vector<Item>& batch);
  // Opens the batch's files [from, to) again into files (-1 for a folder);
  // errno or 0.
  int OpenAgain(const std::vector<Item>& batch, size_t from, size_t to, std::vector<UniqueFd>& files);

  const fs::path root_;
  const size_t most_open_;
  const size_t most_flushed_each_;
  const std::function<int(const std::string&)> flush_batch_;
  const std::function<int(const std::vector<size_t>&)> after_flush_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> waiting_;
  std::vector<size_t> durable_;
  size_t in_flight_ = 0;  // taken by the queue's thread, not yet flushed
  int error_ = 0;
  bool ending_ = false;
  // Folders whose names were flushed before (the queue's thread).
  std::set<std::string> seen_;
  std::thread thread_;
};

// Starts the write-out of files a copy has just written (StartWriteOut), on
// a thread of its own, for a copy made durable by a flush of the whole file
// system after it (the card's restore): the device works on them while the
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
