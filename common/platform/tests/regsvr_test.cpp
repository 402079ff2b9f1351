/*
 * Runs the regsvr program as a child process on small libraries built for these tests, and checks
 * its exit code, its output and what it left in the registry store. The fixture points the store
 * at a temporary folder through environment variables, which the child inherits, so a key written
 * by a library over there can be read back here through RegistryKey. Run replaces output_ each
 * time, so a test must look at the output before it starts the next run.
 */
#include <gtest/gtest.h>

#include "common/platform/registry.h"
#include "common/platform/spawn.h"
#include "common/platform/tests/probe_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::ReadAll;
using velor::testing::TempDir;

// Must stay equal to kClassKey in regsvr_test_lib.cpp plus its InprocServer32 subkey, since that
// is where the good library writes its path.
constexpr const char* kServerKey = "CLSID\\{7A1C0E52-0000-4000-8000-000000000001}\\InprocServer32";

class RegsvrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    std::filesystem::create_directories(dir_ / "run");
  }
  // Runs regsvr; returns the exit code and leaves its output in output_.
  int Run(std::vector<std::string> args, const std::filesystem::path& cwd = {}) {
    SpawnOptions o;
    o.output_file = dir_ / "output.txt";
    o.working_folder = cwd;
    const RunResult r = RunProcess(REGSVR_PROGRAM, args, o, velor::testing::WaitCeilingMs(20000));
    // A run that hits the time limit is recorded as a failure, but the function still goes on:
    // ASSERT_TRUE would not compile in a function that returns a value.
    EXPECT_TRUE(r.finished);
    output_ = ReadAll(dir_ / "output.txt");
    return r.exit_code;
  }
  TempDir dir_;
  std::string output_;
};

TEST_F(RegsvrTest, RegistersAndUnregistersThroughTheExports) {
  const std::filesystem::path good = REGSVR_GOOD_LIB;
  EXPECT_EQ(Run({good.string()}), 0) << output_;
  EXPECT_NE(output_.find("DllRegisterServer"), std::string::npos);
  auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, kServerKey);
  ASSERT_TRUE(key);
  std::string server;
  EXPECT_TRUE(key->ReadString("", &server));
  EXPECT_EQ(server, good.string());

  EXPECT_EQ(Run({"/s", "/u", good.string()}), 0);
  EXPECT_EQ(output_, "") << "/s: no message";
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, kServerKey));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "CLSID")) << "the parent stays";
  // The key is already gone, so the library's DeleteTree fails and the export answers 1. That must
  // still end in exit code 0, and "-U" must work like "/u".
  EXPECT_EQ(Run({"-U", good.string()}), 0) << "S_FALSE is success";
}

TEST_F(RegsvrTest, FailuresGiveTheirCodesAndMessagesUnlessSilent) {
  const auto text_file = dir_.Write("not-a-library.so", "text");
  const std::filesystem::path good = REGSVR_GOOD_LIB;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;  // in the output unless /s
  };
  // The code tells the stage that failed: 1 for the command line, 3 for loading, 4 for a missing
  // export, 5 for an export that answered with an error, whose value is printed in hex.
  const std::vector<Case> cases = {
      {{}, 1, "usage"},
      {{"/s"}, 1, nullptr},
      {{good.string(), good.string()}, 1, "usage"},
      {{(dir_ / "missing.so").string()}, 3, "cannot load"},
      {{text_file.string()}, 3, "cannot load"},
      {{REGSVR_NOEXPORT_LIB}, 4, "DllRegisterServer was not found"},
      {{"/u", REGSVR_NOEXPORT_LIB}, 4, "DllUnregisterServer was not found"},
      {{REGSVR_FAILING_LIB}, 5, "0x80004005"},
      {{"/s", REGSVR_FAILING_LIB}, 5, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << ::testing::PrintToString(c.args);
    if (c.message) {
      EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    } else {
      EXPECT_EQ(output_, "");
    }
  }
}

// A bare or relative name is taken from the working folder, never searched
// for on the library path; a Windows name maps to the suite's file.
TEST_F(RegsvrTest, LibraryIsLoadedByPathOnly) {
  const std::filesystem::path good = REGSVR_GOOD_LIB;
  std::filesystem::create_directories(dir_ / "folder");
  std::filesystem::copy_file(good, dir_ / "folder" / "libWebbridge.so");
  // The loader would find libc.so.6 by its own search, so code 3 shows that the name was looked up
  // in the working folder alone.
  EXPECT_EQ(Run({"libc.so.6"}, dir_ / "folder"), 3) << "not searched for: " << output_;
  EXPECT_EQ(Run({"libWebbridge.so"}, dir_ / "folder"), 0) << output_;
  std::string server;
  auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, kServerKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->ReadString("", &server));
  // The library registers the path that dladdr reports for it, so a full path here means the bare
  // name was made absolute before loading.
  EXPECT_EQ(server, (dir_ / "folder" / "libWebbridge.so").string());
  EXPECT_EQ(Run({"/u", "Webbridge.DLL"}, dir_ / "folder"), 0) << output_;
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, kServerKey));
}

}  // namespace
}  // namespace velor::platform
