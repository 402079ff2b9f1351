// The launcher's shared helpers and the Windows version probe.
#include <gtest/gtest.h>

#include "common/platform/elevation.h"
#include "common/platform/registry.h"
#include "common/platform/sysinfo.h"
#include "common/service/VelorParser.h"
#include "common/service/WindowsVersionProbe.h"
#include "launcher/LauncherContext.h"
#include "launcher/tests/launcher_fixture.h"

namespace velor::launcher {
namespace {

// The trace switch and both platform overrides outlive a single test, so TearDown puts them back
// before the base class takes its part down. It also runs after a failed ASSERT, so a test here
// may set them without cleaning up.
class Helpers : public LauncherTest {
 protected:
  void TearDown() override {
    DebugTraceSwitch() = 0;
    platform::SetWindowsVersionForTesting(std::nullopt);
    platform::SetElevationForTesting(std::nullopt);
    LauncherTest::TearDown();
  }
};

TEST_F(Helpers, DebugTraceLinesOnlyWhileSwitchedOn) {
  struct Case {
    int32_t on;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {1, ".\\DeviceFinder.cpp", "[DeviceFinder.cpp(2103)]: ABC\r\n"},
      {1, "/src/launcher/LauncherFrame.cpp", "[LauncherFrame.cpp(2103)]: ABC\r\n"},
      {1, "Plain.cpp", "[Plain.cpp(2103)]: ABC\r\n"},
      {0, ".\\DeviceFinder.cpp", ""},
  };
  for (const Case& c : cases) {
    DebugTraceSwitch() = c.on;
    ::testing::internal::CaptureStderr();
    WriteDebugLog(c.source, 2103, "ABC");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.source;
  }
}

// The start-up trace names the user's rights, then what the token's type
// means; an unknown type writes only the first line.
TEST_F(Helpers, ElevationTraceWritesTheRightsAndTheTokensMeaning) {
  const struct {
    platform::Elevation e;
    std::vector<std::string> lines;
  } cases[] = {
      {platform::Elevation::Full(), {"kim is admin, ", "권한상승되었음\n"}},
      {platform::Elevation::LimitedAdmin(), {"kim is admin, ", "필터된 토큰에 의해 제한된 권한으로 수행되었음.\n"}},
      {platform::Elevation::StandardUser(), {"kim is not admin,", "기본 사용자이거나, UAC 기능이 OFF 된 상태임.\n"}},
      {{true, true, static_cast<platform::TokenElevationType>(7)}, {"kim is admin, "}},
  };
  DebugTraceSwitch() = 1;
  for (const auto& c : cases) {
    platform::SetElevationForTesting(c.e);
    ::testing::internal::CaptureStderr();
    WriteElevationTrace("kim");
    const std::string out = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> texts;
    // Keeps each trace line's text and drops its "[file(line)]: " prefix, so the test does not
    // depend on where the trace is written from. The 3 skips "]: ", and the text runs up to
    // "\r\n"; a "\n" of the text's own stays in it, as the expected strings show.
    for (size_t at = 0; (at = out.find("]: ", at)) != std::string::npos;) {
      const size_t end = out.find("\r\n", at);
      texts.push_back(out.substr(at + 3, end - at - 3));
      at = end;
    }
    EXPECT_EQ(texts, c.lines) << out;
  }
}

TEST_F(Helpers, EncodersReportWhatTheyCannotCode) {
  std::string out = "untouched";
  ASSERT_EQ(EncodeParameter("홍길동", out), 1);
  EXPECT_EQ(out, Coded("홍길동"));
  CMemberSession s;
  s.user_id = "hong";
  // The session holds the id plain but the password already coded. The expected password equals
  // this value, so EncodeLoginFields must hand it on without coding it a second time.
  s.password = Coded("pw");
  std::string user = "u", password = "p", suite = "s";
  ASSERT_EQ(EncodeLoginFields(user, password, suite, s), 1);
  EXPECT_EQ(user, Coded("hong"));
  EXPECT_EQ(password, Coded("pw"));
  EXPECT_EQ(suite, Coded("V_SUITE"));

  // Too long for the library's buffer.
  out = "untouched";
  EXPECT_EQ(EncodeParameter(std::string(190, 'x'), out), 0);
  EXPECT_EQ(out, "untouched");
  s.user_id = std::string(190, 'x');
  // A refused call leaves its outputs alone, so user still holds the coded "hong" of the
  // successful call above.
  EXPECT_EQ(EncodeLoginFields(user, password, suite, s), 0);
  EXPECT_EQ(user, Coded("hong"));
  // Back to an id that fits, so that the failures in the loop below come from the library and not
  // from the length.
  s.user_id = "hong";

  // An output that does not end inside the buffer, then no library at all.
  for (const char* library : {OVERLONG_ENCODER, ""}) {
    SCOPED_TRACE(library);
    if (*library)
      ReplaceEncoder(library);
    else
      RemoveEncoder();
    // Refilled each round, so that a partly written result of either call would show.
    user = password = suite = out = "untouched";
    EXPECT_EQ(EncodeParameter("hong", out), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(EncodeLoginFields(user, password, suite, s), 0);
    EXPECT_EQ(user, "untouched");
    EXPECT_EQ(suite, "untouched");
  }
}

TEST_F(Helpers, VersionProbe) {
  struct Case {
    const char* name;
    platform::WindowsVersion v;
    uint32_t major, minor, kind, sp;
    int is2000, older_nt;
    uint32_t sources, events;
  };
  auto V = [](uint32_t major, uint32_t minor, uint32_t id, const char* sp, bool extended = true) {
    platform::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    v.platform_id = id;
    v.service_pack = sp;
    v.extended_query = extended;
    return v;
  };
  // Platform ids 0, 1 and 2 are reported as kinds 2, 3 and 4. The pack number comes from the text:
  // "Service Pack 3" gives 3, while " A ", "x" and an empty text give 0. Win32s 3.11 is reported
  // as 3.10. The notification settings follow older_nt: 5.0 with id 2 expects 0x8003 and
  // 0x7FFFFFFF, 5.1 expects 0x1003 and 0x2319F.
  const Case cases[] = {
      {"XP SP3", V(5, 1, 2, "Service Pack 3"), 5, 1, 4, 3, 0, 0, 0x1003, 0x2319F},
      {"2000 SP4", V(5, 0, 2, "Service Pack 4"), 5, 0, 4, 4, 1, 1, 0x8003, 0x7FFFFFFF},
      {"98", V(4, 10, 1, " A "), 4, 10, 3, 0, 0, 0, 0x1003, 0x2319F},
      {"NT 4 without a pack", V(4, 0, 2, ""), 4, 0, 4, 0, 0, 1, 0x8003, 0x7FFFFFFF},
      {"NT 3.51", V(3, 51, 2, ""), 3, 51, 4, 0, 0, 1, 0x8003, 0x7FFFFFFF},
      {"7 SP1", V(6, 1, 2, "Service Pack 1"), 6, 1, 4, 1, 0, 0, 0x1003, 0x2319F},
      {"Win32s", V(3, 11, 0, "x"), 3, 10, 2, 0, 0, 0, 0x1003, 0x2319F},
      {"plain query", V(5, 0, 2, "Service Pack 2", false), 5, 0, 4, 2, 1, 1, 0x8003, 0x7FFFFFFF},
      {"this system", platform::WindowsVersion{}, 10, 0, 4, 0, 0, 0, 0x1003, 0x2319F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must precede the checks: IsOlderNtSystem and DriveChangeNotifySettings take no version, so
    // they see the case through this override and not through info.
    platform::SetWindowsVersionForTesting(c.v);
    WindowsVersionInfo info;
    ASSERT_EQ(ReadWindowsVersion(info), 1);
    EXPECT_EQ(info.reported.major, c.major);
    EXPECT_EQ(info.reported.minor, c.minor);
    EXPECT_EQ(info.reported.platform_kind, c.kind);
    EXPECT_EQ(info.reported.service_pack_number, c.sp);
    EXPECT_EQ(IsWindows2000(info), c.is2000);
    EXPECT_EQ(IsOlderNtSystem(), c.older_nt);
    EXPECT_EQ(DriveChangeNotifySettings().sources, c.sources);
    EXPECT_EQ(DriveChangeNotifySettings().events, c.events);
  }
}

TEST_F(Helpers, ContextRegistryAndLookups) {
  auto window = std::make_shared<platform::RecordingTarget>();
  CLauncherContext* context = CLauncherContext::GetInstance(window, &session_);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->parser, CVelorParser::GetInstance());
  EXPECT_EQ(CLauncherContext::GetInstance(), context);
  EXPECT_EQ(context->agent_value, 0);
  EXPECT_EQ(LookupDeviceTypeName("3"), "");  // the launcher adds no supported devices
  // Stored as "03" but looked up as "3": the lookup must match the two despite the leading zero.
  context->supported_devices.push_back({"QN-700", "03"});
  EXPECT_EQ(LookupDeviceTypeName("3"), "QN-700");

  // The App Paths entry: written into an existing key only.
  const char* key_path = kRejuvoAppPathKey;
  // With the key absent this call must not create it; the same call after Create fills in Path,
  // the program folder with a closing slash.
  RegisterRejuvoAppPath();
  EXPECT_FALSE(platform::RegistryKey::KeyExists(platform::HKEY_LOCAL_MACHINE, key_path));
  ASSERT_TRUE(platform::RegistryKey::Create(platform::HKEY_LOCAL_MACHINE, key_path));
  RegisterRejuvoAppPath();
  std::string path;
  ASSERT_TRUE(platform::RegistryKey::Open(platform::HKEY_LOCAL_MACHINE, key_path)->ReadString("Path", &path));
  EXPECT_EQ(path, program_.string() + "/");

  // Any non-null address and a non-zero id will do: they make it visible that the two calls below
  // clear their outputs, although the first one returns 1.
  void* handle = &path;
  uint32_t id = 7;
  EXPECT_EQ(RegisterUsbDeviceNotification(&handle, window), 1);
  RegisterDriveChangeNotification(window, &id);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(window->Messages().empty());
}

}  // namespace
}  // namespace velor::launcher
