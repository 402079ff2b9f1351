// Runs one export of the formatter as another user (root starts it; it
// drops to the uid given), with the loop device taken as removable, and
// prints the messages it got: "DONE w l", "RETURNED w l", "RESULT n",
// "OUTPUT text". For the tests of a refusal by udisks2's policy.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/platform/blockdev.h"
#include "common/platform/message_target.h"
#include "diskprep/Diskprep.h"
#include "tests/support/wait_scale.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s uid export drive disk\n", argv[0]);
    return 2;
  }
  const uid_t uid = static_cast<uid_t>(std::atoi(argv[1]));
  const std::string what = argv[2], drive = argv[3];
  velor::platform::BlockTables t;
  t.removable.insert(argv[4]);
  velor::platform::SetBlockTablesForTesting(std::move(t));
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    std::perror("setresuid");
    return 3;
  }
  auto target = std::make_shared<velor::platform::RecordingTarget>();
  const DiskprepWindow w = ::diskprep::WindowFor(target);
  auto ended = [](const std::vector<velor::platform::Message>& ms) {
    for (const auto& m : ms)
      if (m.msg == WM_DISKPREP_RETURNED) return true;
    return false;
  };
  if (what == "Clear_MBR") {
    std::printf("RESULT %d\n", Clear_MBR(drive.c_str()));
    return 0;
  }
  if (what == "FormatEx") FormatEx(drive.c_str(), w, 0);
  else if (what == "Format_Low") Format_Low(drive.c_str(), w, 0);
  else if (what == "FormatAndroid") FormatAndroid(drive.c_str(), w, 0);
  else return 2;
  if (!target->WaitFor(ended, velor::testing::WaitCeilingMs(300000))) {
    std::printf("NO END\n");
    return 1;
  }
  for (const auto& m : target->Messages()) {
    if (m.msg == WM_DISKPREP_DONE) std::printf("DONE %llu %lld\n", static_cast<unsigned long long>(m.wParam), static_cast<long long>(m.lParam));
    if (m.msg == WM_DISKPREP_RETURNED)
      std::printf("RETURNED %lld %lld\n", static_cast<long long>(m.wParam), static_cast<long long>(m.lParam));
    if (m.msg == WM_DISKPREP_OUTPUT && m.Payload<std::string>()) std::printf("OUTPUT %s\n", m.Payload<std::string>()->c_str());
  }
  return 0;
}
