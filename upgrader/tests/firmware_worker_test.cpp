// The firmware dialog's work against the local service, with folders as the
// PC's firmware folder and the card: download, statistics report, unpacking
// and copy, the Android package, and what broken packages and hosts do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "common/platform/clock.h"
#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/service/FileDownloader.h"
#include "common/service/MessageBox.h"
#include "common/service/QUSProcess.h"
#include "common/service/ServerTable.h"
#include "tests/support/elf_note.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "upgrader/dialogs/FirmwareWorker.h"

namespace velor::upgrader {
namespace {

namespace fs = std::filesystem;
using velor::testing::Fault;
using velor::testing::LocalService;
using velor::testing::TempDir;
using velor::testing::ZipEntry;

// One path serves three uses: SetUp answers it, Config hands it to the worker as the statistics
// address, and the tests look up or stall requests under it.
constexpr const char* kStatPage = "/_menu/Datadeck/note/SetStati.asp";

// A file that is missing or can't be read within 64 MiB yields a marker text instead of an
// exception, so a comparison with the expected content simply fails and prints the marker.
std::string ReadFile(const fs::path& p) { return platform::ReadFileBounded(p, 64u << 20).value_or("(unreadable)"); }

// Damages an archive without changing its length, so the offsets inside it still hold and just the
// entry's content is wrong. The plain text is found only if the entry was stored uncompressed.
void Corrupt(const fs::path& zip, const std::string& data) {
  std::string bytes = ReadFile(zip);
  const size_t at = bytes.find(data);
  ASSERT_NE(at, std::string::npos);
  // XOR with a nonzero mask can't leave the byte as it was: 's' (0x73) becomes ')' (0x29).
  bytes[at] ^= 0x5A;
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

// Directory iteration has no fixed order, hence the sort, and generic_string gives forward
// slashes. Folders are not listed, so an empty result means "no files", be it an empty tree or a
// root that doesn't exist.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Serves dir_/cat over the local service and treats dir_/pc/Firmware and dir_/card/app as the PC's
// folder and the card. Tests put a package under cat/fw, build a job with Config, call Run, then
// look at the folders, the service's journal and the messages recorded by box_.
class FirmwareWorker : public ::testing::Test {
 protected:
  // The pc folder is deliberately not created here: except where a test writes into it first, the
  // worker starts with a target folder that doesn't exist.
  void SetUp() override {
    fs::create_directories(dir_ / "cat/fw");
    fs::create_directories(dir_ / "card/app");
    svc_ = std::make_unique<LocalService>(dir_ / "cat");
    svc_->Page(kStatPage, "OK");
    owner_ = std::make_shared<platform::LoopTarget>([this](const platform::Message& m) -> platform::LRESULT {
      // worker_ is null until the first Run, so a message that comes earlier is dropped.
      if (m.msg == WM_QUS_REQUEST_DONE && worker_) worker_->OnRequestDone(m.Payload<CQUSRequest>());
      if (m.msg == WM_DOWNLOAD_PROGRESS) ++progress_;
      return 0;
    });
  }
  // The owner's handler captures this and reads worker_ and progress_, so the owner is closed
  // here, while those members still exist, and before the service goes.
  void TearDown() override {
    owner_->Close();
    svc_->Stop();
  }
  // The user id and product code contain '&', '=' and a space on purpose, to show whether the
  // report encodes its values. mode becomes job.compress: tests that expect unpacked files use 1,
  // those that expect the package itself on the card pass 0.
  FirmwareWorkerConfig Config(const std::string& file, int32_t mode = 1, const std::string& model = "VELOR X9") {
    FirmwareWorkerConfig cfg;
    cfg.job.image_url = svc_->Url("/fw/" + file);
    cfg.job.file_name = file;
    cfg.job.user_id = "kim&co=1 2";
    cfg.job.card_folder = (dir_ / "card/app").string() + "/";
    cfg.job.version = "1.2.3";
    cfg.job.product_name = model;
    cfg.job.compress = mode;
    cfg.target_folder = (dir_ / "pc/Firmware").string();
    cfg.statistics_url = svc_->Url(kStatPage);
    cfg.product_code = "P&C";
    cfg.owner = owner_;
    cfg.stop = &stop_;
    cfg.pause = &pause_;
    return cfg;
  }
  // Runs the whole job on the calling thread and returns its code. The worker is kept so that a
  // test can still ask it for installed() or request_finished(); the next Run replaces it.
  int32_t Run(FirmwareWorkerConfig cfg) {
    worker_ = std::make_unique<CFirmwareWorker>(std::move(cfg));
    return worker_->DownloadWorker();
  }

  // Declared first and so destroyed last, after the service and the worker that use paths below
  // it.
  TempDir dir_;
  std::unique_ptr<LocalService> svc_;
  std::shared_ptr<platform::LoopTarget> owner_;
  std::unique_ptr<CFirmwareWorker> worker_;
  // The worker gets pointers to both flags; they stay 0 throughout these tests.
  std::atomic<int32_t> stop_{0}, pause_{0};
  std::atomic<int> progress_{0};
  ScriptedMessageBox box_;
};

// The dialog's title names the maker's downloader's version (the one the
// servers table names, else the program beside ours), without its build.
TEST(FirmwareVersionTitle, ReadsTheDownloadersVersionNote) {
  velor::testing::TempDir dir;
  dir.Write("VMDownloader", velor::testing::ElfWithVersion(2, 5, 7, 9));
  dir.Write("plain", "#!/bin/sh\n");
  // The fourth number is dropped, so 2,5,7,9 gives "(v.2,5,7)". A file without a version note and
  // a file that doesn't exist both fall back to 1,0,0.
  const std::pair<const char*, const char*> cases[] = {
      {"VMDownloader", "(v.2,5,7)"}, {"plain", "(v.1,0,0)"}, {"missing", "(v.1,0,0)"}};
  for (const auto& [name, title] : cases) EXPECT_EQ(MakeVersionTitle(dir / name), title) << name;

  dir.Write("servers.ini", "[Programs]\r\nVMDownloader=" + (dir / "VMDownloader").string() + "\r\n");
  EXPECT_EQ(ServerTable::LoadFrom(dir / "servers.ini").Program("VMDownloader"), dir / "VMDownloader");
  EXPECT_EQ(ServerTable::LoadFrom(dir / "none.ini").Program("VMDownloader"),
            platform::ProgramFolder() / "VMDownloader");
}

TEST_F(FirmwareWorker, UnpacksIntoSubFoldersOnTheCardReplacingReadOnlyFiles) {
  // The names cover three shapes: a folder entry of its own (sys/), a folder that no entry
  // announces (sys/boot), and a backslash as separator, which must end up as sys/c.cfg.
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/fw.v2.zip", {{"a.bin", "AAAA"},
                                                                    {"sys/", ""},
                                                                    {"sys/boot/b.bin", std::string(300000, 'b')},
                                                                    {"sys\\c.cfg", "mode=1"}}));
  // What an earlier run left: a read-only package and a read-only card file.
  dir_.Write("pc/Firmware/fw.v2.zip", "old package");
  ::chmod((dir_ / "pc/Firmware/fw.v2.zip").c_str(), 0444);
  // Mode 0444 makes a plain open for writing fail for an ordinary user, so both the download and
  // the copy have to get past the old file's mode.
  dir_.Write("card/app/a.bin", "old");
  ::chmod((dir_ / "card/app/a.bin").c_str(), 0444);

  // 3001 speaks for the download alone: it also comes back below for packages that never unpack.
  // Whether firmware was installed is told by installed().
  EXPECT_EQ(Run(Config("fw.v2.zip")), 3001);
  EXPECT_TRUE(worker_->installed());
  EXPECT_EQ(FilesBelow(dir_ / "card/app"), (std::vector<std::string>{"a.bin", "sys/boot/b.bin", "sys/c.cfg"}));
  EXPECT_EQ(ReadFile(dir_ / "card/app/a.bin"), "AAAA");
  EXPECT_EQ(ReadFile(dir_ / "card/app/sys/boot/b.bin"), std::string(300000, 'b'));
  // Unpacked into the package's folder without its extension.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pc/Firmware/fw.v2/sys/boot/b.bin"));
  // The old package must be replaced whole, neither kept nor appended to.
  EXPECT_EQ(ReadFile(dir_ / "pc/Firmware/fw.v2.zip"), ReadFile(dir_ / "cat/fw/fw.v2.zip"));
  EXPECT_TRUE(box_.Questions().empty());
  EXPECT_GT(progress_.load(), 0);

  // The report: once, its values percent-encoded so that none adds a field.
  const auto posts = svc_->JournalFor(kStatPage);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Field("UserID"), "kim&co=1 2");
  EXPECT_EQ(posts[0].Field("ProductCode"), "P&C");
  EXPECT_EQ(posts[0].Field("PdaType"), "fw.v2.zip");
  EXPECT_EQ(posts[0].Field("ContentsType"), "201");
  EXPECT_EQ(posts[0].Field("RCode"), "3001");
  EXPECT_EQ(posts[0].Field("FirmVersion"), "1.2.3");
  EXPECT_EQ(posts[0].Field("SelectType"), "Auto");
  // Sent raw, "kim&co=1 2" would split into UserID=kim and a second field co=1 2; that field must
  // not exist.
  EXPECT_FALSE(posts[0].Field("co"));
  EXPECT_TRUE(worker_->request_finished());
}

// A missing image (404) is no firmware: the completion page must not tell
// the member about one.
TEST_F(FirmwareWorker, AMissingImageInstallsNothing) {
  // The clock is registered by address, so it has to be taken out again before this local goes.
  // The check in between is an EXPECT, which doesn't leave the function, so the reset is reached
  // even when it fails.
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  EXPECT_EQ(Run(Config("gone.zip")), kDownloadNotFound);
  platform::SetClockForTesting(nullptr);
  EXPECT_FALSE(worker_->installed());
  EXPECT_TRUE(FilesBelow(dir_ / "card/app").empty());
}

// In the three built archives the first entry is good, so a worker that copied while unpacking
// would leave one.bin on the card. The package must unpack whole before the copy begins.
TEST_F(FirmwareWorker, APackageThatDoesNotUnpackWholePutsNothingOnTheCard) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* corrupt;  // stored data to damage, or null
  };
  const Case cases[] = {
      {"second entry damaged",
       {{"one.bin", "first entry", 0, true}, {"two.bin", "second entry data", 0, true}, {"three.bin", "third", 0, true}},
       "second entry data"},
      {"a name that climbs out", {{"one.bin", "first"}, {"../../../escaped.bin", "evil"}, {"three.bin", "3"}}, nullptr},
      {"an absolute name", {{"one.bin", "first"}, {"/tmp/abs.bin", "evil"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The card is emptied so that no case sees files of an earlier one. The PC's folder is not, so
    // later cases download over the previous bad.zip.
    fs::remove_all(dir_ / "card/app");
    fs::create_directories(dir_ / "card/app");
    ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/bad.zip", c.entries));
    if (c.corrupt) Corrupt(dir_ / "cat/fw/bad.zip", c.corrupt);
    EXPECT_EQ(Run(Config("bad.zip")), 3001);
    EXPECT_FALSE(worker_->installed());
    // Calling the copy directly after a failed unpacking must be refused as well, not just skipped
    // by DownloadWorker.
    EXPECT_NE(worker_->CopyFirmware(), 3001);
    EXPECT_TRUE(FilesBelow(dir_ / "card/app").empty());
    // The package unpacks into pc/Firmware/bad, and three steps up from there is dir_ itself,
    // where escaped.bin would appear if the name were followed.
    EXPECT_FALSE(fs::exists(dir_ / "escaped.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "pc/escaped.bin"));
    EXPECT_TRUE(box_.Questions().empty()) << "the unpacking stops without a message";
  }
  dir_.Write("cat/fw/notazip.zip", "this is no archive");
  EXPECT_EQ(Run(Config("notazip.zip")), 3001);
  EXPECT_TRUE(FilesBelow(dir_ / "card/app").empty());
}

TEST_F(FirmwareWorker, AFileThatCannotBeCopiedIsNamedAndTheRestGoOn) {
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/fw.zip", {{"blocked/x.bin", "x"}, {"ok.bin", "fine"}}));
  // A regular file named blocked prevents making the folder blocked/, so x.bin fails; ok.bin comes
  // later in the package and must still arrive.
  dir_.Write("card/app/blocked", "a file where the folder must go");
  EXPECT_EQ(Run(Config("fw.zip")), 3001);
  EXPECT_EQ(ReadFile(dir_ / "card/app/ok.bin"), "fine");
  const auto q = box_.Questions();
  ASSERT_EQ(q.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The text
  // says that the automatic installation failed and asks the user to copy by hand from the path
  // below.
  EXPECT_EQ(q[0].text.rfind("펌웨어 자동 설치에 실패 했습니다.\r\n아래 경로에서 직접 복사하여 사용하세요.\r\n\r\n", 0), 0u);
  // The path named is the unpacked file on the PC, which is where the user can copy it from.
  EXPECT_NE(q[0].text.find((dir_ / "pc/Firmware/fw/blocked/x.bin").string()), std::string::npos);
  EXPECT_NE(q[0].text.find("\r\n\r\n에러원인 : "), std::string::npos);
}

// A card whose links lead out: the package's names (and the Android
// package's fixed name) never write or delete anything outside the card; a
// name refused is named to the user as a copy that failed.
TEST_F(FirmwareWorker, TheCardsLinksNeverTakeTheCopyOutside) {
  velor::testing::HostileTree tree(dir_ / "h");
  std::vector<ZipEntry> entries{{"ok.bin", "fine"}};
  for (const std::string& name : velor::testing::HostileTree::Names()) entries.push_back({name, "evil " + name});
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/fw.zip", entries));
  // Taken before the run and compared after both packages; ok.bin arriving on the card must not
  // alter it.
  const std::string before = tree.Snapshot();
  auto cfg = Config("fw.zip");
  cfg.job.card_folder = tree.card().string() + "/";
  EXPECT_EQ(Run(cfg), 3001);
  EXPECT_EQ(tree.Snapshot(), before);
  EXPECT_EQ(ReadFile(tree.card() / "ok.bin"), "fine");
  EXPECT_GE(box_.Questions().size(), 8u);

  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/ota.zip", {{"payload.bin", "ota payload"}}));
  // The link sits at exactly the name that the Android package gets for version 1.2.3, so a copy
  // that followed it would overwrite victim.txt outside.
  fs::create_symlink(tree.outside() / "victim.txt", tree.card() / "full_quokka-ota-QKA.1.2.3-signed.zip");
  auto ota = Config("ota.zip", 0, "quokka");
  ota.job.card_folder = tree.card().string();
  // box_ keeps the messages of the first run, so the second is measured by the difference.
  const size_t shown = box_.Questions().size();
  EXPECT_EQ(Run(ota), 3001);
  EXPECT_EQ(tree.Snapshot(), before);
  EXPECT_EQ(box_.Questions().size(), shown + 1);
}

// The application folder below the card's root that is a link, planted
// at any level of its path: the firmware is not copied, nothing outside
// changes, and the user is told.
TEST_F(FirmwareWorker, AnApplicationFolderReachedThroughALinkIsRefused) {
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/fw.zip", {{"fw.bin", "firmware"}}));
  // First a parent folder is the link, then the application folder itself.
  for (const std::string link : {"Navi", "Navi/App"}) {
    SCOPED_TRACE(link);
    // The link's length makes the folder name, h4 and h8, so both cases get a fresh tree.
    velor::testing::HostileTree tree(dir_ / ("h" + std::to_string(link.size())));
    fs::create_directories((tree.card() / link).parent_path());
    fs::create_directory_symlink(tree.outside(), tree.card() / link);
    const std::string before = tree.Snapshot();
    auto cfg = Config("fw.zip");
    // Of these tests only this one sets card_root, the point below which the folder's path is
    // examined for links.
    cfg.job.card_root = tree.card().string() + "/";
    cfg.job.card_folder = (tree.card() / "Navi/App").string() + "/";
    const size_t shown = box_.Questions().size();
    Run(cfg);
    EXPECT_EQ(tree.Snapshot(), before);
    EXPECT_EQ(box_.Questions().size(), shown + 1);
  }
}

TEST_F(FirmwareWorker, TheAndroidModelGetsThePackageItselfOthersNothing) {
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/ota.zip", {{"payload.bin", "ota payload"}}));
  struct Case {
    const char* model;
    const char* version;
    std::vector<std::string> on_card;
  };
  // The model matches in either case, and the file name keeps its lower case. Slashes in the
  // version become underscores: "../../v9" turns into ".._.._v9" after "QKA.", which keeps the
  // result a single name inside the card folder. Another model still ends with 3001 and the
  // package on the PC.
  const Case cases[] = {
      {"quokka", "1.2.3", {"full_quokka-ota-QKA.1.2.3-signed.zip"}},
      {"QUOKKA", "../../v9", {"full_quokka-ota-QKA..._.._v9-signed.zip"}},
      {"VELOR X9", "1.2.3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    fs::remove_all(dir_ / "card/app");
    fs::create_directories(dir_ / "card/app");
    auto cfg = Config("ota.zip", 0, c.model);
    cfg.job.version = c.version;
    EXPECT_EQ(Run(cfg), 3001);
    EXPECT_EQ(FilesBelow(dir_ / "card/app"), c.on_card);
    for (const std::string& f : c.on_card) EXPECT_EQ(ReadFile(dir_ / "card/app" / f), ReadFile(dir_ / "cat/fw/ota.zip"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "pc/Firmware/ota.zip"));
  }
}

TEST_F(FirmwareWorker, AFailedDownloadReportsNothingAndCopiesNothing) {
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/fw.zip", {{"a.bin", "A"}}));
  // The package does exist on the service, so the injected status alone makes the download fail.
  svc_->InjectFault("/fw/fw.zip", Fault::Status(404));
  EXPECT_EQ(Run(Config("fw.zip")), 3004);
  // True although no report was sent, so whoever waits for the request to finish isn't held up.
  EXPECT_TRUE(worker_->request_finished());
  EXPECT_TRUE(svc_->JournalFor(kStatPage).empty());
  EXPECT_TRUE(FilesBelow(dir_ / "card/app").empty());
}

TEST_F(FirmwareWorker, AReportThatNeverAnswersHoldsTheWorkOnlyABoundedTime) {
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "cat/fw/fw.zip", {{"a.bin", "A"}}));
  svc_->InjectFault(kStatPage, Fault::Stall(-1));
  auto cfg = Config("fw.zip");
  // With a wait of 600 ms, the limit of five seconds below leaves room for a slow machine yet
  // still catches a wait without end.
  cfg.statistics_wait_ms = 600;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(cfg), 3001);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(ReadFile(dir_ / "card/app/a.bin"), "A");
  // Lets the held request go before TearDown stops the service.
  svc_->ReleaseStalls();
}

}  // namespace
}  // namespace velor::upgrader
