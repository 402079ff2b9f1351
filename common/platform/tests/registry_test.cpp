#include "common/platform/registry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "common/platform/tests/probe_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::ProbePath;
using velor::testing::ReadAll;
using velor::testing::SetProbeEnv;
using velor::testing::SplitNul;
using velor::testing::TempDir;
using velor::testing::WaitUntil;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    std::filesystem::create_directories(home_ / "run");
  }
  TempDir home_;
};

TEST_F(RegistryTest, ValuesReadBackExactly) {
  auto key = RegistryKey::Create(HKEY_CURRENT_USER, "Software\\Velor\\Test");
  ASSERT_TRUE(key);
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"", "the default value"},
      {"Path", "/home/사용자/velor suite"},
      {"Empty", ""},
      {"Blanks", "  inner  "},
      {"Quoted", "\"C:\\Program Files\\Velor\\Mapwright.exe\" /start"},
      {"Percent", "%ProgramFiles%\\x %41"},
      {"Lines", "one\r\ntwo\tthree"},
      {"Syntax", "[Section]\nkey=value ; not a comment"},
      {"a=b", "name with equals"},
      {"[x]", "name with brackets"},
      {" lead", "name with a leading blank"},
      {"@", "a name that is an at sign"},
      {"한글 이름", "한글 값 ☃"},
  };
  for (const auto& [n, v] : strings) ASSERT_TRUE(key->WriteString(n, v)) << n;
  ASSERT_TRUE(key->WriteDword("Zero", 0));
  ASSERT_TRUE(key->WriteDword("Max", 0xFFFFFFFFu));

  auto again = RegistryKey::Open(HKEY_CURRENT_USER, "software/VELOR/test");  // any case, either slash
  ASSERT_TRUE(again);
  for (const auto& [n, v] : strings) {
    std::string got;
    EXPECT_TRUE(again->ReadString(n, &got)) << n;
    EXPECT_EQ(got, v) << n;
  }
  std::string path;
  EXPECT_TRUE(again->ReadString("PATH", &path));
  uint32_t d = 1;
  EXPECT_TRUE(again->ReadDword("Zero", &d));
  EXPECT_EQ(d, 0u);
  EXPECT_TRUE(again->ReadDword("max", &d));
  EXPECT_EQ(d, 0xFFFFFFFFu);
  EXPECT_EQ(again->EnumValueNames().size(), strings.size() + 2);
  EXPECT_EQ(again->EnumValueNames()[1], "Path");

  // Overwrite changes the type as well.
  ASSERT_TRUE(key->WriteDword("Path", 7));
  EXPECT_FALSE(again->ReadString("Path", &path));
  EXPECT_TRUE(again->ReadDword("Path", &d));
  EXPECT_EQ(d, 7u);
}

TEST_F(RegistryTest, ReadsThatFailAnswerFalse) {
  auto key = RegistryKey::Create(HKEY_LOCAL_MACHINE, "Software\\Velor");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteDword("Number", 5));
  ASSERT_TRUE(key->WriteString("Text", "x"));
  std::string s = "untouched";
  uint32_t d = 9;
  EXPECT_FALSE(key->ReadString("Missing", &s));
  EXPECT_FALSE(key->ReadString("Number", &s)) << "a DWORD is not a string";
  EXPECT_FALSE(key->ReadDword("Text", &d));
  EXPECT_EQ(s, "untouched");
  EXPECT_EQ(d, 9u);
  EXPECT_FALSE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "Software\\Nothing"));
  EXPECT_FALSE(RegistryKey::Open(HKEY_CURRENT_USER, "Software\\Velor")) << "roots are apart";

  // Values damaged in the file read as failures.
  const auto file = RegistryFolder() / "HKEY_LOCAL_MACHINE.ini";
  ASSERT_TRUE(std::filesystem::exists(file));
  {
    auto k2 = RegistryKey::Create(HKEY_LOCAL_MACHINE, "Software\\Damaged");
    ASSERT_TRUE(k2);
  }
  std::string bytes = ReadAll(file);
  // The store's file is UTF-16LE: ASCII lines as its bytes.
  auto u16 = [](std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const std::string header = u16("[Software\\Damaged]\r\n");
  const std::string bad = u16("B=dword:zz\r\nU=sz:\"x\r\n");
  const size_t at = bytes.find(header);
  ASSERT_NE(at, std::string::npos);
  bytes.insert(at + header.size(), bad);
  velor::testing::TempDir scratch;
  std::filesystem::copy_file(scratch.Write("f", bytes), file, std::filesystem::copy_options::overwrite_existing);
  auto damaged = RegistryKey::Open(HKEY_LOCAL_MACHINE, "Software\\Damaged");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->EnumValueNames(), (std::vector<std::string>{"B", "U"}));
  EXPECT_FALSE(damaged->ReadDword("B", &d));
  EXPECT_FALSE(damaged->ReadString("U", &s));

  // A store that cannot be read at all.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_FALSE(key->ReadString("Text", &s));
  EXPECT_FALSE(key->WriteString("Text", "y"));
}

TEST_F(RegistryTest, KeysNestEnumerateAndDelete) {
  ASSERT_TRUE(RegistryKey::Create(HKEY_CLASSES_ROOT, "CLSID\\{1111}\\InprocServer32"));
  ASSERT_TRUE(RegistryKey::Create(HKEY_CLASSES_ROOT, "CLSID\\{1111}\\ProgID"));
  ASSERT_TRUE(RegistryKey::Create(HKEY_CLASSES_ROOT, "clsid\\{2222}"));
  ASSERT_TRUE(RegistryKey::Create(HKEY_CLASSES_ROOT, "Webbridge.DownloadBroker\\CLSID"));
  // HKCR is HKLM\Software\Classes; parents come into being.
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{1111}"));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_LOCAL_MACHINE, "Software"));
  auto clsid = RegistryKey::Open(HKEY_CLASSES_ROOT, "CLSID");
  ASSERT_TRUE(clsid);
  EXPECT_EQ(clsid->EnumSubKeys(), (std::vector<std::string>{"{1111}", "{2222}"}));
  auto root = RegistryKey::Open(HKEY_CLASSES_ROOT, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->EnumSubKeys(), (std::vector<std::string>{"CLSID", "Webbridge.DownloadBroker"}));

  EXPECT_FALSE(RegistryKey::DeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{1111}")) << "it has subkeys";
  EXPECT_TRUE(RegistryKey::DeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{1111}\\ProgID"));
  EXPECT_FALSE(RegistryKey::DeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{1111}\\ProgID")) << "gone already";
  EXPECT_TRUE(RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{1111}"));
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{1111}\\InprocServer32"));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "CLSID")) << "the parent stays";
  EXPECT_EQ(clsid->EnumSubKeys(), (std::vector<std::string>{"{2222}"}));
  // A key whose name begins like another is not below it.
  ASSERT_TRUE(RegistryKey::Create(HKEY_CURRENT_USER, "A\\B"));
  ASSERT_TRUE(RegistryKey::Create(HKEY_CURRENT_USER, "A\\BC"));
  EXPECT_TRUE(RegistryKey::DeleteKey(HKEY_CURRENT_USER, "A\\B"));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CURRENT_USER, "A\\BC"));

  for (const char* bad : {"A\\[B]", "A\\B\nC", "A\\ B", ""}) {
    EXPECT_FALSE(RegistryKey::Create(HKEY_CURRENT_USER, bad).has_value() && std::string(bad) != "") << bad;
  }
  EXPECT_FALSE(RegistryKey::DeleteTree(HKEY_CURRENT_USER, "")) << "a root is not deleted";
}

// Two processes creating the same keys and writing values at once lose
// nothing: creating a key never replaces a section another wrote meanwhile.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (const char* name : {"first", "second", "third"}) {
    SetProbeEnv("registry", "", {{"VELOR_PROBE_NAME", name}});
    writers.push_back(SpawnProcess(ProbePath(), {}));
    ASSERT_NE(writers.back(), nullptr);
  }
  for (auto& w : writers) EXPECT_EQ(w->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  for (int i = 0; i < 40; ++i) {
    auto key = RegistryKey::Open(HKEY_CURRENT_USER, "Software\\T\\K" + std::to_string(i));
    ASSERT_TRUE(key) << i;
    for (const char* name : {"first", "second", "third"}) {
      std::string v;
      EXPECT_TRUE(key->ReadString(name, &v)) << i << " " << name;
      EXPECT_EQ(v, name);
    }
  }
}

// Launches the autostart entry the way the desktop does (GIO parses Exec)
// and returns the arguments the program received.
std::vector<std::string> LaunchEntry(const std::filesystem::path& entry, const std::filesystem::path& out) {
  std::filesystem::remove(out);
  SetProbeEnv("argv", out.string());
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return {"<entry not readable>"};
  GError* error = nullptr;
  const bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!ok) {
    std::string m = error ? error->message : "?";
    if (error) g_error_free(error);
    return {"<launch failed: " + m + ">"};
  }
  if (!WaitUntil([&] { return SplitNul(ReadAll(out)).size() >= 3; })) return {"<no start>"};
  auto parts = SplitNul(ReadAll(out));
  parts.resize(parts.size() - 2);  // cwd and descriptors
  return parts;
}

TEST_F(RegistryTest, RunValueKeepsAnAutostartEntryWhoseExecSurvivesQuoting) {
  // The program sits in folders whose names hold the characters that
  // desktop-entry quoting must escape. ('%' is doubled in Exec as the format
  // asks, but GIO's loader looks for the file before it undoubles, so GIO
  // cannot stand judge for it.) A '"' cannot be part of a quoted Windows
  // command line, so only the unquoted form names the folder that has one.
  const auto folder = home_ / "pro gram $HOME `x` \\b\\ 한글";
  const auto quote_folder = home_ / "with \"q\" 'single'";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(quote_folder);
  const auto program = folder / "Plugwatch";
  const auto quote_program = quote_folder / "Plugwatch";
  std::filesystem::copy_file(ProbePath(), program);
  std::filesystem::copy_file(ProbePath(), quote_program);
  const auto entry = AutostartEntryPath(kPlugwatchRunValue);
  EXPECT_EQ(entry, home_ / "config" / "autostart" / "PlugwatchDetect.desktop");

  auto run = RegistryKey::Create(HKEY_CURRENT_USER, kRunKeyPath);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->WriteString("Other", program.string()));
  EXPECT_FALSE(std::filesystem::exists(entry)) << "only PlugwatchDetect starts at log-on";

  struct Case {
    std::string value;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {program.string(), {program.string()}},
      {quote_program.string(), {quote_program.string()}},
      {"\"" + program.string() + "\"", {program.string()}},
      {"\"" + program.string() + "\" /detect \"two words\"", {program.string(), "/detect", "two words"}},
  };
  const auto out = home_ / "argv.bin";
  for (const auto& c : cases) {
    ASSERT_TRUE(run->WriteString(kPlugwatchRunValue, c.value));
    ASSERT_TRUE(std::filesystem::exists(entry)) << c.value;
    EXPECT_EQ(LaunchEntry(entry, out), c.argv) << ReadAll(entry);
  }
  EXPECT_NE(ReadAll(entry).find("Type=Application\n"), std::string::npos);

  // Unquoted, with blanks in the folder: an existing program takes the rest
  // as its arguments; a program that is not there yet is the whole line, so
  // the entry starts it once it has been put there.
  ASSERT_TRUE(run->WriteString(kPlugwatchRunValue, program.string() + " /detect now"));
  EXPECT_EQ(LaunchEntry(entry, out), (std::vector<std::string>{program.string(), "/detect", "now"}));
  const auto later = home_ / "suite to come" / "Plugwatch";
  ASSERT_TRUE(run->WriteString(kPlugwatchRunValue, later.string()));
  std::filesystem::create_directories(later.parent_path());
  std::filesystem::copy_file(ProbePath(), later);
  EXPECT_EQ(LaunchEntry(entry, out), std::vector<std::string>{later.string()}) << ReadAll(entry);

  // HKLM holds it too: deleting HKCU's keeps the entry, from HKLM's command.
  auto machine_run = RegistryKey::Create(HKEY_LOCAL_MACHINE, kRunKeyPath);
  ASSERT_TRUE(machine_run);
  ASSERT_TRUE(machine_run->WriteString(kPlugwatchRunValue, program.string() + "-machine"));
  ASSERT_TRUE(run->DeleteValue("plugwatchdetect"));
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(ReadAll(entry).find("Plugwatch-machine"), std::string::npos);
  ASSERT_TRUE(RegistryKey::DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Microsoft"));
  EXPECT_FALSE(std::filesystem::exists(entry)) << "no Run value, no entry";

  // A command with a line break is not written into the entry.
  ASSERT_TRUE(run->WriteString(kPlugwatchRunValue, program.string() + "\nExec=/bin/evil"));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

uid_t OwnerOf(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Run as root for another user (sudo), the program leaves what it makes to
// that user: folders, replaced files, lock files and the runtime folder.
TEST(FoldersForUserTest, WhatRootMakesForAnotherUserBelongsToThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 65534;
  TempDir dir;
  const auto theirs = dir.Write("theirs.ini", "old");
  ASSERT_EQ(::chown(theirs.c_str(), 1234, 1234), 0);
  const bool runtime_was_there = std::filesystem::exists("/tmp/velor-65534") ||
                                 std::filesystem::exists("/run/user/65534/velor");
  ::setenv("SUDO_UID", std::to_string(kUser).c_str(), 1);
  const std::filesystem::path runtime = RuntimeFolder();
  ASSERT_TRUE(CreateFolders(dir / "a" / "b"));
  ASSERT_TRUE(WriteFileAtomic(dir / "a" / "b" / "new.ini", "x"));
  ASSERT_TRUE(WriteFileAtomic(theirs, "new"));
  auto lock = NamedLock::TryAcquire("velor-test-owner");
  ::unsetenv("SUDO_UID");
  ASSERT_NE(lock, nullptr);

  for (const auto& p : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "new.ini", runtime,
                        runtime / "velor-test-owner.lock"}) {
    EXPECT_EQ(OwnerOf(p), kUser) << p;
  }
  EXPECT_EQ(OwnerOf(theirs), 1234u) << "a replaced file keeps its owner";
  EXPECT_EQ(OwnerOf(dir.path()), 0u) << "an existing folder is left as it is";
  lock.reset();
  std::filesystem::remove(runtime / "velor-test-owner.lock");
  if (!runtime_was_there) std::filesystem::remove(runtime);
}

}  // namespace
}  // namespace velor::platform
