// The support notifier against a stand-in agent: a process of the agent's
// name listening on the endpoint of the agent's window class.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/spawn.h"
#include "tests/support/machine_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using platform::EndpointExists;
using platform::EndpointForClass;
using testing::TempDir;

struct Exports {
  void* lib = nullptr;
  int32_t (*IsRunning)() = nullptr;
  int32_t (*SendUpgradeBtnHandle)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*SendInstallFinished)(int32_t) = nullptr;
  int32_t (*SendUpgradeMsg)(int32_t, int32_t, int32_t) = nullptr;
  Exports() {
    lib = ::dlopen(PULSEWIRE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    IsRunning = reinterpret_cast<decltype(IsRunning)>(::dlsym(lib, "Pulsewire_IsRunning"));
    SendUpgradeBtnHandle =
        reinterpret_cast<decltype(SendUpgradeBtnHandle)>(::dlsym(lib, "Pulsewire_SendUpgradeBtnHandle"));
    SendInstallFinished =
        reinterpret_cast<decltype(SendInstallFinished)>(::dlsym(lib, "Pulsewire_SendInstallFinished"));
    SendUpgradeMsg = reinterpret_cast<decltype(SendUpgradeMsg)>(::dlsym(lib, "Pulsewire_SendUpgradeMsg"));
  }
  ~Exports() {
    if (lib) ::dlclose(lib);
  }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitFor(const std::function<bool()>& cond) {
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(3));
       std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class Pulsewire : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder of our own: the endpoint sockets live there.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ASSERT_NE(x_.lib, nullptr) << ::dlerror();
  }
  // Starts the stand-in agent under the given process name.
  std::unique_ptr<platform::ChildProcess> StartAgent(const std::string& name) {
    const fs::path program = dir_ / name;
    fs::copy_file(FAKE_AGENT, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    auto child = platform::SpawnProcess(program, {(dir_ / "agent.log").string()});
    EXPECT_TRUE(WaitFor([] { return EndpointExists(EndpointForClass("AnySupport_Quenlow")); }));
    return child;
  }
  void StopAgent(std::unique_ptr<platform::ChildProcess>& agent) {
    platform::SendToEndpoint(EndpointForClass("AnySupport_Quenlow"),
                             platform::EndpointRequest::Close());
    EXPECT_TRUE(agent->Wait(velor::testing::WaitCeilingMs(5000)).has_value());
  }
  // The agent is looked for by its name on the whole machine.
  velor::testing::MachineWideLock agent_name_{"KoinoHost"};
  TempDir dir_;
  Exports x_;
};

// One test: the agent is found by its process name, machine-wide, so the
// phases must not run beside each other.
TEST_F(Pulsewire, WithoutTheAgentNothingIsSentWithItEverythingArrives) {
  EXPECT_EQ(x_.IsRunning(), 0);
  EXPECT_EQ(x_.SendUpgradeBtnHandle(1, 2, 3, 4), 0);
  EXPECT_EQ(x_.SendInstallFinished(9), 0);
  EXPECT_EQ(x_.SendUpgradeMsg(1, 2, 3), 0);
  EXPECT_FALSE(fs::exists(dir_ / "agent.log"));

  auto agent = StartAgent("KoinoHost");
  EXPECT_EQ(x_.IsRunning(), 1);
  EXPECT_EQ(x_.SendUpgradeBtnHandle(1, 2, 3, 4), 77);
  EXPECT_EQ(x_.SendUpgradeMsg(5, 74565, 2), 1);
  EXPECT_EQ(x_.SendInstallFinished(9), 0);
  StopAgent(agent);
  // WM_COPYDATA (74) with tag 1326 and the record 1, 3, 2, 4; 1324 with the
  // low argument cut to 16 bits (0x12345 -> 0x2345, lParam 0x22345); 1325.
  EXPECT_EQ(ReadAll(dir_ / "agent.log"),
            "74 0 1326 1 3 2 4\n"
            "1324 5 140101\n"
            "1325 0 0\n");
  EXPECT_TRUE(WaitFor([&] { return x_.IsRunning() == 0; }));

  // The name counts without regard to case.
  agent = StartAgent("KOINOHOST");
  EXPECT_EQ(x_.IsRunning(), 1);
  StopAgent(agent);
  EXPECT_TRUE(WaitFor([&] { return x_.IsRunning() == 0; }));
}

}  // namespace
}  // namespace velor
