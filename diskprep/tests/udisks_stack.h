// Real cards for the tests that need root: loop devices over sparse images,
// taken as removable, and the udisks2 daemon over them. The daemon runs on a
// private system bus of ours (dbus-daemon with our own configuration), next
// to systemd-udevd when the machine runs none; all of it is stopped again at
// the end. One test program at a time uses the daemons (a lock file on the
// machine), so that parallel test runs do not meet on udev.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velor::diskprep::testing {

namespace fs = std::filesystem;

class UdisksStack {
 public:
  UdisksStack() = default;
  ~UdisksStack();
  UdisksStack(const UdisksStack&) = delete;
  UdisksStack& operator=(const UdisksStack&) = delete;

  // Empty when running; otherwise why the stack cannot run here (the line a
  // skipped test prints).
  std::string Start();
  void Stop();
  const std::string& address() const { return address_; }

 private:
  velor::testing::TempDir dir_;
  int lock_fd_ = -1;
  std::vector<pid_t> started_;  // stopped in reverse order
  std::string address_;
  std::string old_address_;
  bool had_address_ = false;
};

// Why loop devices cannot be made here; empty when they can.
std::string LoopDevicesMissing();

// A loop device over a sparse image of `sectors` sectors, taken as removable
// by the library (a test table entry: the kernel keeps loop devices' flag at
// 0). With `partitions` the kernel reads its partition table.
class LoopCard {
 public:
  LoopCard(const fs::path& image, uint64_t sectors, bool partitions);
  ~LoopCard();
  const std::string& device() const { return device_; }  // "/dev/loop3"
  std::string disk() const { return fs::path(device_).filename().string(); }
  std::string Partition(int n) const { return device_ + "p" + std::to_string(n); }
  bool ok() const { return !device_.empty(); }
  // Asks the kernel to read the partition table again and waits for udev.
  void Reread();
  // Unmounts every file system of the device (what a test left mounted).
  void UnmountAll() const;

 private:
  std::string device_;
  int lock_fd_ = -1;
};

// Lets udev (when one runs) see a device again and finish its events.
void SettleUdev(const std::string& device);

// True when the kernel mounts FAT file systems here.
bool KernelHasVfat();

}  // namespace velor::diskprep::testing
