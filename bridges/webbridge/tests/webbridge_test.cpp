// The download broker: the command line it builds, the registration it
// writes, and the library itself, created by ProgID through the registry
// store and starting a stub downloader.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bridges/webbridge/DownloadBroker.h"
#include "common/service/WebbridgeApi.h"
#include "common/platform/inproc_server.h"
#include "common/platform/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::webbridge {
namespace {

namespace fs = std::filesystem;
using platform::HKEY_CLASSES_ROOT;
using platform::RegistryKey;
using testing::TempDir;

// Runs BuildDownloaderArguments on one row at a time. The tag V_SUITE and six values are joined
// with bars, and FilePath, third in the initializer, moves to the end.
TEST(DownloadBroker, CommandLineTable) {
  const fs::path dl = "/home/u/velor/Download";
  struct Case {
    BrokerFields f;
    const char* expected;  // nullptr: nothing starts
  };
  // A blank is escaped while an existing escape stays as it is: "a b.zip" gives a%20b.zip, but
  // x%20y.zip is not escaped a second time. An empty value keeps its bar, so six empty fields give
  // V_SUITE and six bars. In FilePath, C%5CDown comes out as C/Down.
  const Case cases[] = {
      {{"http://h/a b.zip", "a b.zip", "", "1", "20261213", "M1"},
       "V_SUITE|http://h/a%20b.zip|a%20b.zip|1|20261213|M1|"},
      // A relative path is handed over below the folder it was checked in:
      // the downloader has no working folder of ours.
      {{"http://h/x%20y.zip", "x.zip", "C%5CDown", "", "", ""},
       "V_SUITE|http://h/x%20y.zip|x.zip||||/home/u/velor/Download/C/Down"},
      {{"u", "f.zip", ".config/autostart", "", "", ""},
       "V_SUITE|u|f.zip||||/home/u/velor/Download/.config/autostart"},
      {{"u", "f.zip", "maps/./new%20one", "", "", ""},
       "V_SUITE|u|f.zip||||/home/u/velor/Download/maps/./new%20one"},
      {{"", "", "", "", "", ""}, "V_SUITE||||||"},
      {{"u", "f.zip", "/home/u/velor/Download/maps", "", "", ""},
       "V_SUITE|u|f.zip||||/home/u/velor/Download/maps"},
      // A value that would add or shift a field, or carry a line break.
      {{"u|evil", "f.zip", "", "", "", ""}, nullptr},
      {{"u", "f.zip", "", "k\n", "", ""}, nullptr},
      {{"u", "f.zip", "", "", "", "M\x7f"}, nullptr},
      // FileName must be one plain name.
      {{"u", "../f.zip", "", "", "", ""}, nullptr},
      {{"u", "a/f.zip", "", "", "", ""}, nullptr},
      {{"u", "a%5Cf.zip", "", "", "", ""}, nullptr},
      // FilePath must stay in the download folder.
      {{"u", "f.zip", "/etc", "", "", ""}, nullptr},
      {{"u", "f.zip", "/home/u/velor/Download/../../.ssh", "", "", ""}, nullptr},
      {{"u", "f.zip", "..%5C..%5Cetc", "", "", ""}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.URL + " / " + c.f.FileName + " / " + c.f.FilePath);
    const auto got = BuildDownloaderArguments(c.f, dl);
    if (c.expected == nullptr) {
      // The message is evaluated only when the expectation fails, and then got holds a value, so
      // the dereference is valid.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

// A download folder whose name holds a blank, with links inside that lead
// out of it: paths through them are refused, paths truly inside (blanks and
// all) are taken, and a refused path starts nothing that could write.
TEST(DownloadBroker, FilePathsAreComparedResolved) {
  TempDir dir;
  const fs::path dl = dir / "My Downloads";
  fs::create_directories(dl / "maps");
  fs::create_directories(dl / "sub");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dl / "lnkdir");
  // A relative link target counts from the folder that holds the link, so sub/up leads out of sub
  // and past My Downloads to the temporary folder itself.
  fs::create_directory_symlink("../..", dl / "sub" / "up");
  fs::create_directory_symlink("/", dl / "rootlink");
  // The target does not exist, so the link cannot be judged by opening it; it must still be
  // refused, as creating a file through it would write into outside.
  fs::create_symlink(dir / "outside" / "nothing-yet", dl / "dangling");
  // Being a link is no ground for refusal: this one ends in maps, inside the folder, and its row
  // expects it to be taken.
  fs::create_directory_symlink(dl / "maps", dl / "inlink");
  const std::string d = dl.string();
  struct Case {
    std::string path;
    bool taken;
  };
  // Several targets appear in absolute, relative and %5C spellings, since the verdict must not
  // depend on how a path is written. In the last row, My%20Downloads is not accepted as a spelling
  // of the folder with the blank.
  const Case cases[] = {
      {d, true},
      {d + "/maps", true},
      {d + "/maps/../maps", true},
      {d + "%5Cmaps", true},
      {d + "/inlink", true},
      {"maps", true},
      {d + "/lnkdir", false},
      {d + "/lnkdir/x", false},
      {d + "/sub/up/x", false},
      {d + "/sub/up", false},
      {d + "/rootlink/etc/passwd", false},
      {d + "/dangling", false},
      {d + "%5Csub%5Cup%5Cx", false},
      {"lnkdir", false},
      {"sub%5Cup%5Cnewfile", false},
      {"rootlink/etc", false},
      {d + "/../outside", false},
      {(dir / "My%20Downloads" / "maps").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = BuildDownloaderArguments({"u", "f.zip", c.path, "", "", ""}, dl);
    EXPECT_EQ(got.has_value(), c.taken);
    if (got) {  // also a relative path: handed over below the folder
      EXPECT_EQ(got->find(' '), std::string::npos) << *got;
      EXPECT_NE(got->find("My%20Downloads"), std::string::npos) << *got;
    }
  }
}

// One process-wide set-up: the registry store and the servers table live in
// a temporary folder, and the downloader is a stub that records its argument.
class WebbridgeLibrary : public ::testing::Test {
 protected:
  // Runs once before the fixture's first test. The variables have to be set before the test
  // touches the registry or loads the library, so that neither works on the user's own
  // configuration.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
    // The script writes its first argument to a .tmp file and renames it within the same folder,
    // so a reader that sees VMDownloader.args finds it complete. Recording $1 alone also means
    // that the whole field list has to arrive as one argument.
    const fs::path stub = dir_->Write("VMDownloader",
                                      "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.args.tmp\" && "
                                      "mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(stub.c_str(), 0755);
    dir_->Write("servers.ini", "[Programs]\nVMDownloader=" + stub.string() + "\n");
    setenv("VELOR_SERVERS", (dir_->path() / "servers.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Must match the name the stub builds from $0, its own path with .args added.
  static fs::path Recorded() { return dir_->path() / "VMDownloader.args"; }
  static TempDir* dir_;
};
TempDir* WebbridgeLibrary::dir_ = nullptr;

// A missing export yields VELOR_E_FAIL, so the caller's comparison with VELOR_S_OK fails and
// nothing is called through a null pointer.
VELOR_HRESULT CallExport(void* lib, const char* name) {
  auto fn = reinterpret_cast<VELOR_HRESULT (*)()>(::dlsym(lib, name));
  return fn != nullptr ? fn() : VELOR_E_FAIL;
}

// Polls every 10 ms until the file exists or the time limit passes. On a timeout the stream does
// not open and the result is an empty string, which the caller's comparison then reports.
std::string WaitForFile(const fs::path& p) {
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(2));
       !fs::exists(p) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes one registration through its life: register, inspect the keys, create the object, start a
// download, refuse one, release and unregister. Later stages rely on what earlier ones left, so
// the order matters.
TEST_F(WebbridgeLibrary, RegistersCreatesByProgIdStartsTheDownloaderAndUnregisters) {
  // This handle stays open to the end because the unregister export is called through it after the
  // server object is gone.
  void* lib = ::dlopen(WEBBRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  ASSERT_EQ(CallExport(lib, "DllRegisterServer"), VELOR_S_OK);

  const std::string cls = std::string("CLSID\\") + WEBBRIDGE_CLSID;
  std::string v;
  ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, cls + "\\InprocServer32")->ReadString("", &v));
  EXPECT_EQ(fs::canonical(v), fs::canonical(WEBBRIDGE_LIBRARY));
  ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, cls + "\\InprocServer32")
                  ->ReadString("ThreadingModel", &v));
  EXPECT_EQ(v, "Apartment");
  ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, cls)->ReadString("AppID", &v));
  EXPECT_EQ(v, WEBBRIDGE_APPID);
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, cls + "\\Programmable"));
  ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, "AppID\\Webbridge.DLL")->ReadString("AppID", &v));
  EXPECT_EQ(v, WEBBRIDGE_APPID);
  // The type library the class names: its version with its help text, the
  // library that holds it (locale 0x409), and its interface.
  ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, cls + "\\TypeLib")->ReadString("", &v));
  EXPECT_EQ(v, WEBBRIDGE_LIBID);
  const std::string lib_key = std::string("TypeLib\\") + WEBBRIDGE_LIBID;
  // Turns an absent key or value into the text (missing), so a failed comparison is readable and
  // no null key is dereferenced. Where the result goes to fs::canonical, a path that does not
  // exist makes the call throw, which also fails the test.
  const auto read = [](const std::string& key, const char* name) {
    std::string value;
    const auto k = RegistryKey::Open(HKEY_CLASSES_ROOT, key);
    return k && k->ReadString(name, &value) ? value : std::string("(missing)");
  };
  EXPECT_EQ(read(lib_key + "\\1.0", ""), "Webbridge 1.0 형식 라이브러리");
  EXPECT_EQ(fs::canonical(read(lib_key + "\\1.0\\409\\win32", "")), fs::canonical(WEBBRIDGE_LIBRARY));
  EXPECT_EQ(read(lib_key + "\\1.0\\FLAGS", ""), "0");
  EXPECT_EQ(fs::canonical(read(lib_key + "\\1.0\\HELPDIR", "")), fs::canonical(WEBBRIDGE_LIBRARY).parent_path());
  const std::string iface = std::string("Interface\\") + WEBBRIDGE_IID_IDOWNLOADBROKER;
  EXPECT_EQ(read(iface, ""), "IDownloadBroker");
  EXPECT_EQ(read(iface + "\\TypeLib", ""), WEBBRIDGE_LIBID);
  EXPECT_EQ(read(iface + "\\TypeLib", "Version"), "1.0");
  EXPECT_EQ(read(iface + "\\ProxyStubClsid32", ""), "{00020424-0000-0000-C000-000000000046}");

  // Created as a page would: ProgID -> CurVer -> CLSID -> library.
  const auto clsid = platform::ClsidFromProgId(WEBBRIDGE_PROGID);
  ASSERT_TRUE(clsid);
  auto server = platform::LoadInprocServer(*clsid);
  ASSERT_NE(server, nullptr);
  IDownloadBroker* broker = nullptr;
  ASSERT_EQ(server->CreateInstance(WEBBRIDGE_IID_IDOWNLOADBROKER, reinterpret_cast<void**>(&broker)),
            VELOR_S_OK);
  // The live broker must keep the library from reporting that it can be unloaded; the question is
  // asked again after the release below.
  EXPECT_EQ(server->CanUnloadNow(), VELOR_S_FALSE);

  // Object safety: options 1 to 3 are taken, 4 is refused.
  void* safety_ptr = nullptr;
  ASSERT_EQ(broker->vtbl->QueryInterface(broker, VELOR_IID_IOBJECTSAFETY, &safety_ptr), VELOR_S_OK);
  auto* safety = static_cast<const IObjectSafetyVtbl* const*>(safety_ptr);
  for (uint32_t opt : {1u, 2u, 3u})
    EXPECT_EQ((*safety)->SetInterfaceSafetyOptions(safety_ptr, WEBBRIDGE_IID_IDOWNLOADBROKER, opt, opt),
              VELOR_S_OK);
  EXPECT_EQ((*safety)->SetInterfaceSafetyOptions(safety_ptr, WEBBRIDGE_IID_IDOWNLOADBROKER, 4, 4),
            VELOR_E_FAIL);
  (*safety)->Release(safety_ptr);
  void* info_ptr = nullptr;
  ASSERT_EQ(broker->vtbl->QueryInterface(broker, VELOR_IID_ISUPPORTERRORINFO, &info_ptr), VELOR_S_OK);
  auto* info = static_cast<const ISupportErrorInfoVtbl* const*>(info_ptr);
  EXPECT_EQ((*info)->InterfaceSupportsErrorInfo(info_ptr, WEBBRIDGE_IID_IDOWNLOADBROKER), VELOR_S_OK);
  // VELOR_S_FALSE is a plain no and not a failed call: error information is offered for the broker
  // interface but not for this one.
  EXPECT_EQ((*info)->InterfaceSupportsErrorInfo(info_ptr, VELOR_IID_IOBJECTSAFETY), VELOR_S_FALSE);
  (*info)->Release(info_ptr);

  // Starts as 7, neither 0 nor 1, so the check after the call proves that the result was written.
  int32_t success = 7;
  // The return code and success are separate answers: the refused call further down also returns
  // VELOR_S_OK and reports the refusal through success alone.
  EXPECT_EQ(broker->vtbl->DownloadContentsFiles(broker, "http://h/a b.zip", "a b.zip", "", "2",
                                                "20261213", "M7", &success),
            VELOR_S_OK);
  EXPECT_EQ(success, 1);
  EXPECT_EQ(WaitForFile(Recorded()), "V_SUITE|http://h/a%20b.zip|a%20b.zip|2|20261213|M7|");
  // Removed so that a file found after the next call can only come from that call.
  fs::remove(Recorded());

  success = 7;
  EXPECT_EQ(broker->vtbl->DownloadContentsFiles(broker, "u", "../../x", "", "", "", "", &success),
            VELOR_S_OK);
  EXPECT_EQ(success, 0);
  // There is no event to wait for when nothing should happen, so a wrongly started stub gets 200
  // ms to leave its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(Recorded()));

  broker->vtbl->Release(broker);
  EXPECT_EQ(server->CanUnloadNow(), VELOR_S_OK);
  server.reset();

  ASSERT_EQ(CallExport(lib, "DllUnregisterServer"), VELOR_S_OK);
  EXPECT_FALSE(platform::ClsidFromProgId(WEBBRIDGE_PROGID));
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, cls));
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "AppID\\Webbridge.DLL"));
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, lib_key));
  EXPECT_FALSE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, iface));
  // The parent keys are shared with other classes, so unregistering has to remove this library's
  // own entries and leave these in place.
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "TypeLib"));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "Interface"));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_TRUE(RegistryKey::KeyExists(HKEY_CLASSES_ROOT, "AppID"));
  ::dlclose(lib);
}

}  // namespace
}  // namespace velor::webbridge
