/*
 * Tests the work on folders, free space, paths, text files and request parameters against one fake
 * card. Every FileManagerTest starts with a removable volume of 4000 MB registered as the
 * connected device, so calls on the selected card land in a temporary folder. The tests arrange
 * and check files through dir_, while the code under test gets the same places as strings below
 * card_. Failures of mkdir come from a hook, and their effects are read from the message box and
 * the log.
 */
#include "common/device/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/device/Win32Error.h"
#include "common/device/scrambit/ScrambitCodec.h"
#include "common/device/tests/device_fixture.h"
#include "common/platform/files.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/VelorParser.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

// Compared with the whole text of the prompt, so each line break and blank counts.
constexpr const char* kCardCheck =
    "SD메모리카드가 정상적으로 인식되지 않습니다.\r\n디스크 검사를 실행하신 후 다시 시도해주세요\r\n\r\n검사방법: [ "
    "내컴퓨터>벨로르(마우스 우클릭)>속성>도구>지금검사 ]";

class FileManagerTest : public DeviceTest {
 protected:
  void SetUp() override {
    // Has to come first: it deletes the singletons, and a device added to CAppState before that
    // would be lost.
    DeviceTest::SetUp();
    card_ = AddVolume({"card", "removable", "NAVI", 4000, 900, 900});
    _CONNECTED_DEVICE_INFO dev;
    dev.szDriveRoot = card_;
    State().connected_devices.push_back(dev);
  }
  void TearDown() override {
    // The hooks refer to local variables of the test body, which no longer exist at this point.
    Fm().SetMakeDirectoryForTesting(nullptr);
    DeviceTest::TearDown();
  }
  CAppState& State() { return *CAppState::GetInstance(); }
  CFileManager& Fm() { return *CFileManager::GetInstance(); }
  std::string card_;
};

// Neither function is enough alone. GetPathState gives a folder and a missing path the same
// answer, and IsFolder does so for a file and a missing path.
TEST_F(FileManagerTest, PathStates) {
  dir_.Write("card/a.txt", "x");
  EXPECT_EQ(GetPathState(card_ + "a.txt"), kPathFileExists);
  EXPECT_EQ(GetPathState(card_), kPathFolderOrMissing);
  EXPECT_EQ(GetPathState(card_ + "missing"), kPathFolderOrMissing);
  EXPECT_EQ(IsFolder(card_), kIsFolderYes);
  EXPECT_EQ(IsFolder(card_ + "a.txt"), kIsFolderNo);
  EXPECT_EQ(IsFolder(card_ + "missing"), kIsFolderNo);
}

TEST_F(FileManagerTest, EnsureFolderCreatesTheNamedFolder) {
  EXPECT_EQ(Fm().EnsureFolder(card_), 1);
  EXPECT_EQ(Fm().EnsureFolder(card_ + "a//b\\c/"), 1);  // '\' is a name character here
  EXPECT_TRUE(fs::is_directory(dir_ / "card/a/b\\c"));
  // Doubled and trailing slashes add no empty folder names, so "x//y/" gives x/y.
  EXPECT_EQ(Fm().EnsureFolder(card_ + "x//y/"), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "card/x/y"));
}

// Three outcomes of a failing mkdir: an ordinary error is tried four times and then only logged, a
// damaged file system gives up after one try and asks the user to check the card, and an error
// that passes lets a later try succeed.
TEST_F(FileManagerTest, EnsureFolderRetriesAndPromptsOnlyForTheCardCheckError) {
  int calls = 0;
  Fm().SetMakeDirectoryForTesting([&](const fs::path&) {
    ++calls;
    return EIO;
  });
  EXPECT_EQ(Fm().EnsureFolder(card_ + "new"), 0);
  EXPECT_EQ(calls, 4);  // four tries, no prompt
  EXPECT_TRUE(box_->Questions().empty());
  EXPECT_NE(log_.ErrorHistory().find("폴더생성에러"), std::string::npos);

  calls = 0;
  Fm().SetMakeDirectoryForTesting([&](const fs::path&) {
    ++calls;
    return EUCLEAN;  // the card's file system is damaged
  });
  EXPECT_EQ(Fm().EnsureFolder(card_ + "new"), 0);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(box_->Questions().size(), 1u);
  EXPECT_EQ(box_->Questions()[0].text, kCardCheck);

  calls = 0;
  // The first two calls report a full disk and the third really creates the folder, so
  // EnsureFolder succeeds within its four tries.
  Fm().SetMakeDirectoryForTesting([&](const fs::path& p) {
    return ++calls < 3 ? ENOSPC : (::mkdir(p.c_str(), 0755) == 0 ? 0 : errno);
  });
  EXPECT_EQ(Fm().EnsureFolder(card_ + "late"), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "card/late"));
}

TEST_F(FileManagerTest, CreateFolderTreeStopsAtAFileInTheWay) {
  fs::create_directories(dir_ / "card/a");
  int32_t error = 0;
  EXPECT_TRUE(CreateFolderTree(card_ + "a/b/c", &error));
  EXPECT_TRUE(fs::is_directory(dir_ / "card/a/b/c"));
  // A file named b stands where the path needs a folder. The walk stops there with code 183, and
  // the log names that spot, f/b, rather than the full path asked for.
  dir_.Write("card/f/b", "file");
  EXPECT_FALSE(CreateFolderTree(card_ + "f/b/c", &error));
  EXPECT_EQ(error, kErrorAlreadyExists);
  const bool logged = std::any_of(log_lines_.begin(), log_lines_.end(), [](const std::string& l) {
    return l.find("폴더생성에러코드 =183") != std::string::npos;
  });
  EXPECT_TRUE(logged);
  EXPECT_NE(log_.ErrorHistory().find(card_ + "f/b"), std::string::npos);
}

// The table is not one to one: EACCES and EPERM both give 5. ENOENT gives 3, the Win32 code for a
// missing path, and not 2, the one for a missing file.
TEST(Win32Errors, FromErrno) {
  const std::pair<int, int32_t> cases[] = {{0, 0},           {ENOENT, 3},    {EACCES, 5},  {EPERM, 5},
                                           {EROFS, 19},      {ENOSPC, 112},  {EEXIST, 183}, {EIO, 1117},
                                           {EUCLEAN, 6851},  {ENOTEMPTY, 145}, {ELOOP, 31}};
  for (const auto& [err, code] : cases) EXPECT_EQ(Win32ErrorFromErrno(err), code) << err;
}

TEST_F(FileManagerTest, DeleteFolderContentsLeavesReadOnlyFiles) {
  dir_.Write("card/old/a.bin", "a");
  dir_.Write("card/old/sub/b.bin", "b");
  dir_.Write("card/old/sub/keep.bin", "k");
  dir_.Write("outside/victim.txt", "v");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "card/old/link");
  ASSERT_TRUE(platform::SetFileAttributes(dir_ / "card/old/sub/keep.bin", platform::kAttrReadOnly));
  // Returns 1 although keep.bin survives, so success does not mean that the folder is gone. Once
  // ForceDeleteFile has removed the read-only file, the second call deletes the folder itself as
  // well.
  EXPECT_EQ(DeleteFolderContents(card_ + "old"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "card/old/a.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "card/old/sub/b.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "card/old/sub/keep.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "outside/victim.txt"));  // a link is removed, not followed

  ForceDeleteFile(card_ + "old/sub/keep.bin");
  EXPECT_FALSE(fs::exists(dir_ / "card/old/sub/keep.bin"));
  EXPECT_EQ(DeleteFolderContents(card_ + "old"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "card/old"));
}

TEST_F(FileManagerTest, DriveSpaceOfTheSelectedCard) {
  Fm().GetSelectedDriveSpace();
  EXPECT_EQ(State().GetSelectedDevice().nTotalMB, 4000u);
  EXPECT_EQ(State().GetSelectedDevice().nFreeMB, 900u);

  dir_.Write("pc/exact.bin", "");
  // The file is sparse and only its length matters. The card has 900 MB free, so exactly 900 << 20
  // bytes count as short and one byte less fits. A file that cannot be found counts as short too.
  fs::resize_file(dir_ / "pc/exact.bin", 900ull << 20);
  dir_.Write("pc/less.bin", "");
  fs::resize_file(dir_ / "pc/less.bin", (900ull << 20) - 1);
  EXPECT_EQ(Fm().IsCardSpaceShort((dir_ / "pc/exact.bin").string()), 1);  // equal counts as short
  EXPECT_EQ(Fm().IsCardSpaceShort((dir_ / "pc/less.bin").string()), 0);
  EXPECT_EQ(Fm().IsCardSpaceShort((dir_ / "pc/missing.bin").string()), 1);
}

TEST_F(FileManagerTest, AppRootOfTheSelectedCard) {
  // A reference into the list, so setting bAndroid in the loop changes the very device that
  // GetAppRoot looks at.
  auto& dev = State().connected_devices[0];
  struct Case {
    const char* install_path;
    int android;
    std::string root;
  };
  // Folders are named as they lie on the card (which ignores case); one not
  // there yet keeps the name given.
  fs::create_directories(dir_ / "card/VELOR3D");
  fs::create_directories(dir_ / "card/android/Data/com.quenlow.marlo.velor3d/files/v3ds");
  // With bAndroid set, the install path is resolved below this folder instead of the card's root.
  // "V3DS" thus finds the v3ds folder created above and takes over its spelling.
  const std::string phone = card_ + "android/Data/com.quenlow.marlo.velor3d/files/";
  const Case cases[] = {
      {"\\", 0, card_},
      {"\\Velor3D\\", 0, card_ + "VELOR3D/"},
      {"\\Navi\\Maps", 0, card_ + "Navi/Maps/"},
      {"\\", 1, phone},
      {"V3DS", 1, phone + "v3ds/"},
      // An install path that would leave the card counts as the card's root.
      {"..\\..\\etc", 0, card_},
      {"C:\\Windows", 0, card_},
  };
  for (const Case& c : cases) {
    State().parser->RecentInstallPath = c.install_path;
    dev.bAndroid = c.android;
    EXPECT_EQ(Fm().GetAppRoot(), c.root) << c.install_path;
  }
}

TEST_F(FileManagerTest, PrepareExtractFolderKeepsTheNameInsideTheDownloadFolder) {
  State().download_folder = (dir_ / "Download").string();
  State().memory_size_text = "4000";
  dir_.Write("Download/QN-700_4000MB/old.zip", "x");
  State().chosen_product.Name = "QN-700";
  // The folder name is made of product and memory size, "QN-700" and "4000" giving QN-700_4000MB.
  // A folder left from an earlier run is deleted with its content, which is why the name must not
  // lead elsewhere.
  Fm().PrepareExtractFolder(0);
  EXPECT_EQ(State().extract_folder, (dir_ / "Download/QN-700_4000MB").string());
  EXPECT_FALSE(fs::exists(dir_ / "Download/QN-700_4000MB"));  // emptied for a fresh run

  dir_.Write("victim/keep.txt", "x");
  State().chosen_product.Name = "../../victim";
  Fm().PrepareExtractFolder(0);
  EXPECT_TRUE(fs::exists(dir_ / "victim/keep.txt"));
  // The separators in the product name are replaced, so "../../victim" ends up as a single folder
  // name directly below Download.
  EXPECT_EQ(fs::path(State().extract_folder).parent_path(), dir_ / "Download");
  // The result is always usable as one name: ".." and the empty text, which would mean another
  // folder or none, both become "_".
  EXPECT_EQ(SafeComponent(".."), "_");
  EXPECT_EQ(SafeComponent("a/b\\c\n"), "a_b_c_");
  EXPECT_EQ(SafeComponent(""), "_");
}

TEST_F(FileManagerTest, TextFilesRoundTrip) {
  const std::string path = (dir_ / "pc/device.txt").string();
  fs::create_directories(dir_ / "pc");
  ASSERT_EQ(Fm().WriteTextFile(path, "QN-700|홍길동"), 1);
  // The file is plain UTF-16LE without a byte order mark.
  EXPECT_EQ(*platform::ReadFileBounded(path, 1 << 20), text::Utf8ToUtf16LeBytes("QN-700|홍길동"));
  std::string back;
  ASSERT_EQ(Fm().ReadTextFile(path, back), 1);
  EXPECT_EQ(back, "QN-700|홍길동");
  // A byte order mark is skipped on reading, and the odd byte at the end, half a UTF-16 unit, is
  // dropped.
  dir_.Write("pc/bom.txt", std::string("\xFF\xFE", 2) + text::Utf8ToUtf16LeBytes("ab") + "x");
  ASSERT_EQ(Fm().ReadTextFile((dir_ / "pc/bom.txt").string(), back), 1);
  EXPECT_EQ(back, "ab");
  EXPECT_EQ(Fm().ReadTextFile((dir_ / "pc/missing.txt").string(), back), 0);
  // A failed read leaves the caller's text as it was.
  EXPECT_EQ(back, "ab");
  EXPECT_EQ(Fm().WriteTextFile((dir_ / "no/such/folder/x.txt").string(), "x"), 0);
}

TEST_F(FileManagerTest, VersionText) {
  Fm().SetVersionForTesting(2, 3, 45, 6);
  // The fourth number, 6, is not shown. The display text in CAppState is filled along with it.
  EXPECT_EQ(Fm().GetVersionText(), "2,3,45");
  EXPECT_EQ(State().version_display_text, "(v.2,3,45)");
}

TEST_F(FileManagerTest, TransformRequestParameterThroughTheEncoder) {
  std::string out = "unchanged";
  ASSERT_EQ(Fm().TransformRequestParameter("V_SUITE", out), 1);
  EXPECT_EQ(scrambit::Decode(out), "V_SUITE");
  ASSERT_EQ(Fm().TransformRequestParameter("홍길동", out), 1);
  // The text is turned into CP949 before it is coded, so decoding yields those bytes and not
  // UTF-8.
  EXPECT_EQ(scrambit::Decode(out), text::Utf8ToCp949("홍길동"));

  out = "unchanged";
  EXPECT_EQ(Fm().TransformRequestParameter(std::string(300, 'x'), out), 0);  // too long to code
  EXPECT_EQ(out, "unchanged");

  RemoveLibrary("libScrambit.so");
  log_lines_.clear();
  // Fails even after the successful calls above, so the encoder is looked up anew for this call.
  // As with a text too long, the output keeps its old value.
  EXPECT_EQ(Fm().TransformRequestParameter("V_SUITE", out), 0);
  EXPECT_EQ(out, "unchanged");
  ASSERT_FALSE(log_lines_.empty());
  EXPECT_NE(log_lines_.back().find("ScrambitDll.LoadDll() 로딩 실패"), std::string::npos);
}

}  // namespace
}  // namespace velor::testing
