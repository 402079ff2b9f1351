// The run's record saved for the jobs on a thread of its own.
//
// Each save of the upgrade-state document is a flush of its file and of its
// folder; on a disk that another program writes to, each waits behind that
// program's data, and the jobs that saved one after the other under the
// document's lock stood still for it. Here a job asks for a save and goes
// on: the saver's thread writes the record as it stands when the write
// begins, so one write serves every request made before it began, and the
// requests made while it is under way are served together by the next.
//
// What a job may do only once the record that says so is on the disk (a
// package removed once its item is recorded installed) is handed over with
// the request and runs on the saver's thread after that write, told whether
// it reached the disk. A write reads the run's state when it begins, after
// the requests it serves: every change it carries was made, and what that
// change records was done, before it was read, so the record never runs
// ahead of what it describes, as when each job saved for itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velor::upgrader {

class CProgressSaver {
 public:
  // save writes the record as the run stands when it is called; true when
  // it is on the disk.
  explicit CProgressSaver(std::function<bool()> save);
  // Every save asked for is written (and what follows it run) first.
  ~CProgressSaver();
  CProgressSaver(const CProgressSaver&) = delete;
  CProgressSaver& operator=(const CProgressSaver&) = delete;

  // Asks for a save of everything changed before the call; returns at once.
  // then (optional) runs on the saver's thread once the write that serves
  // this request has ended, with whether it reached the disk.
  void Save(std::function<void(bool saved)> then = {});
  // Waits until every save asked for so far is written and what follows it
  // has run.
  void Drain();

 private:
  void Loop();

  std::function<bool()> save_;
  std::mutex mu_;
  std::condition_variable wake_, served_;
  uint64_t asked_ = 0;   // requests so far
  uint64_t served_up_to_ = 0;  // every request up to this one is served
  std::vector<std::pair<uint64_t, std::function<void(bool)>>> after_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace velor::upgrader
