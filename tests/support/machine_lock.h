// A lock held across the whole machine, for tests of programs that look for
// another program by its process name anywhere on the machine (the support
// agent, a running upgrader). Such a test of another checkout, run at the
// same time, would start a process of that name and be taken for the one
// looked for; the tests that start or look for one hold this lock.
#pragma once

#include <string>

namespace velor::testing {

class MachineWideLock {
 public:
  explicit MachineWideLock(const std::string& name);
  ~MachineWideLock();
  MachineWideLock(const MachineWideLock&) = delete;
  MachineWideLock& operator=(const MachineWideLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace velor::testing
