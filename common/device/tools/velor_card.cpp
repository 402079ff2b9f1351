// velor-card: the device code on the machine's real volumes, by hand.
//
//   velor-card list                      the volume list as the finder sees it
//   velor-card watch [seconds]           reports volumes as they come and go (default 60 s)
//   velor-card find                      runs the card search and prints the records;
//                                        every question is printed and answered "아니오"
//   velor-card devinfo FOLDER FAMILY KIND TAG [PRODUCT]
//                                        writes FOLDER/devinfo.bin (texts 1-3, 7, 8 sample values)
//
// VELOR_VOLUMES may name a manifest of fake volumes instead of the mount table.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/device/AppState.h"
#include "common/device/devident/DevInfoFile.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"

namespace {

using namespace velor;

const char* KindName(int type) {
  switch (type) {
    case platform::kDriveRemovable: return "removable";
    case platform::kDriveFixed: return "fixed";
    case platform::kDriveCdrom: return "cdrom";
    case platform::kDriveRemote: return "remote";
    default: return "unknown";
  }
}

// Sizes are shifted down by 20 bits to whole megabytes, so anything below 1048576 bytes prints as
// 0MB. The prefix tells arrivals and removals from plain listings.
void PrintVolume(const char* prefix, const platform::Volume& v) {
  std::printf("%s%-30s %-9s label=\"%s\" serial=%s total=%lluMB free=%lluMB device=%s fs=%s\n", prefix,
              v.root.c_str(), KindName(v.type), v.label.c_str(), v.serial.c_str(),
              static_cast<unsigned long long>(v.total_bytes >> 20), static_cast<unsigned long long>(v.free_bytes >> 20),
              v.device.c_str(), v.fs_type.c_str());
}

// Prints a question and declines it at once, so the search runs through without waiting for input.
class ConsoleBox : public IMessageBoxHost {
 public:
  int Show(int kind, const std::string& t, int picture, void*) override {
    // A box without text is shown with a fixed line saying that the card is not connected, so the
    // output has no blank question.
    std::printf("[box kind %d picture %d] %s\n  -> 아니오\n", kind, picture,
                t.empty() ? "(카드가 연결되지 않았습니다)" : t.c_str());
    return kMbResultNo;
  }
};

// The box and the log are locals registered by address. They are installed before the application
// state is created and stay until it has been deleted; only then are the pointers cleared.
int Find() {
  ConsoleBox box;
  SetMessageBoxHost(&box);
  LogManager log;
  SetAppLog(&log);
  CAppState* state = CAppState::GetInstance();
  const int found = state->finder.SearchCard(nullptr);
  std::printf("SearchCard -> %d\n", found);
  for (const _CONNECTED_DEVICE_INFO& r : state->finder.Found()) {
    std::printf("  root=%s source=%d accepted=%d total=%uMB free=%uMB capacity=%s class=%d memory=%d android=%d\n",
                r.szDriveRoot.c_str(), r.nSource, r.bAccepted, r.nTotalMB, r.nFreeMB, r.szCapacityName.c_str(),
                r.nCapacityClass, r.nMemoryKind, r.bAndroid);
    if (!r.szInfoPath.empty()) std::printf("    info=%s\n", r.szInfoPath.c_str());
    // Identity texts are stored from index 0 but printed from 1; empty ones are skipped without
    // shifting the numbers of the rest.
    for (size_t i = 0; i < r.strIdentity.size(); ++i)
      if (!r.strIdentity[i].empty()) std::printf("    identity %zu: %s\n", i + 1, r.strIdentity[i].c_str());
  }
  // Records are printed for any result, but they are published as connected devices, with one
  // selected, only when the search returned 1. The exit code follows the same rule.
  if (found == 1) {
    state->finder.PublishDevices();
    std::printf("published %zu, selected %d: %s\n", state->connected_devices.size(), state->selected_index,
                state->GetSelectedDrive().c_str());
  }
  CAppState::DeleteInstance();
  SetAppLog(nullptr);
  SetMessageBoxHost(nullptr);
  return found == 1 ? 0 : 1;
}

// Changes are printed by the target's handler while this function just sleeps until the time is
// up.
int Watch(int seconds) {
  auto target = std::make_shared<platform::LoopTarget>([](const platform::Message& m) -> platform::LRESULT {
    // An arrival prints a plus and any other device change a minus. The payload is dereferenced
    // directly, so the message has to carry a volume.
    if (m.msg == platform::WM_DEVICECHANGE)
      PrintVolume(m.wParam == platform::DBT_DEVICEARRIVAL ? "+ " : "- ", *m.Payload<platform::Volume>());
    // Output to a pipe or file is buffered, so without the flush a change would not be visible
    // when it happens.
    std::fflush(stdout);
    return 0;
  });
  platform::VolumeWatcher watcher(target);
  if (!watcher.Start()) return 1;
  for (const auto& v : watcher.Current()) PrintVolume("  ", v);
  std::printf("watching for %d s\n", seconds);
  std::fflush(stdout);
  // Waits in slices of 100 ms, so 60 seconds are 600 rounds. A single usleep of a second or more
  // may be refused on some systems.
  for (int i = 0; i < seconds * 10; ++i) ::usleep(100000);
  watcher.Stop();
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 when a command failed, 2 for an unknown command or a devinfo call
// with too few arguments.
int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "list") {
    for (const auto& v : platform::ListVolumes()) PrintVolume("", v);
    return 0;
  }
  // Zero or a negative number of seconds becomes 1; without the argument it is 60.
  if (cmd == "watch") return Watch(argc > 2 ? std::max(1, text::WToI(argv[2])) : 60);
  if (cmd == "find") return Find();
  // Six counts the program name, the command and the four required arguments. TAG becomes text 9,
  // and PRODUCT, if given, text 4.
  if (cmd == "devinfo" && argc >= 6) {
    std::map<int, std::string> texts = {{1, "ID-0001"}, {2, "DEVICE"}, {3, "OEM"}, {7, "1.0.0"}, {8, "1000"},
                                        {9, argv[5]}};
    if (argc > 6) texts[4] = argv[6];
    const bool ok = devinfo::WriteDevInfoFile(std::filesystem::path(argv[2]) / "devinfo.bin", text::WToI(argv[3]),
                                              text::WToI(argv[4]), texts);
    std::printf("%s\n", ok ? "written" : "not written");
    return ok ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: velor-card list | watch [seconds] | find | devinfo FOLDER FAMILY KIND TAG [PRODUCT]\n");
  return 2;
}
