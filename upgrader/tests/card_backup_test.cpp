// The card's backup, format and restore without a window: a folder listed in
// a volume manifest plays the card (with a block device name and a serial),
// a scripted message box answers, and a fake Diskprep reports to the page's
// loop as the library does. Copies are real; failures are injected as errno.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/device/BackupSet.h"
#include "common/device/StateFiles.h"
#include "common/service/StateDocuments.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "diskprep/Diskprep.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/temp_dir.h"
#include "upgrader/jobs/CardBackup.h"
#include "tests/support/wait_scale.h"

namespace velor::upgrader {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kDevice = "/dev/fakecard1";
constexpr const char* kSerial = "1111-AAAA";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Waits until pred holds (polled), at most 20 s.
template <class Pred>
bool WaitFor(Pred pred, int ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the steps asked of the page.
class RecordingView : public ICardStepsView {
 public:
  void SetBackupText(const std::string& text) override {
    std::lock_guard l(mu);
    texts.push_back(text);
  }
  void EnableStop(bool enable) override { stop_enabled = enable; }
  void SetBackupResult(int32_t code) override { backup_result = code; }
  void ShowCompletePage(int32_t code) override { complete_page = code; }
  void EndProgram() override { ended = true; }
  void CallLater(int ms, std::function<void()> fn) override {
    if (later) later(ms, std::move(fn));
  }
  void CardRootChanged(const std::string& old_root, const std::string& new_root) override {
    std::lock_guard l(mu);
    moved.push_back(old_root + " -> " + new_root);
  }
  std::vector<std::string> Texts() {
    std::lock_guard l(mu);
    return texts;
  }

  std::function<void(int, std::function<void()>)> later;
  std::mutex mu;
  std::vector<std::string> texts, moved;
  std::atomic<bool> stop_enabled{true}, ended{false};
  std::atomic<int32_t> backup_result{-1}, complete_page{-1};
};

// Diskprep as an interface double: each call takes the next scripted
// reaction, which reports to the window as the library does.
class FakeDiskprep : public IDiskprep {
 public:
  using Reaction = std::function<void(const std::string& drive, const platform::TargetHandle& w)>;
  struct Shared {
    std::mutex mu;
    std::vector<std::string> calls;  // "FormatEx <drive>", "Format_Low <drive>"
    std::deque<Reaction> reactions;
  };
  explicit FakeDiskprep(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  void FormatEx(const std::string& drive, const platform::TargetHandle& w, int) override { Call("FormatEx", drive, w); }
  void Format_Low(const std::string& drive, const platform::TargetHandle& w, int) override {
    Call("Format_Low", drive, w);
  }

 private:
  void Call(const char* name, const std::string& drive, const platform::TargetHandle& w) {
    Reaction r;
    {
      std::lock_guard l(s_->mu);
      s_->calls.push_back(std::string(name) + " " + drive);
      if (!s_->reactions.empty()) {
        r = std::move(s_->reactions.front());
        s_->reactions.pop_front();
      }
    }
    if (r) r(drive, w);
  }
  std::shared_ptr<Shared> s_;
};

struct CardVolume {
  fs::path root;
  std::string device = kDevice;
  std::string serial = kSerial;
};

class CardStepsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRun = platform::WM_USER + 1;

  void SetUp() override {
    // Table tests run SetUp again for each case: everything starts afresh.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    card_ = dir_ / "media/CARD";
    fs::create_directories(card_);
    volumes_ = {CardVolume{card_}};
    WriteManifest();
    SetAppLog(&log_);
    NewBox();
    setup_ = _SETUPINFO{};
    setup_.BackupFolder = (dir_ / "pc/Backup/P_4096_20261213").string();
    for (auto* f : {&stop_, &message_open_, &download_failed_, &unpacking_, &formatting_, &backup_install_done_})
      f->store(0);
    flags_.stop = &stop_;
    flags_.message_open = &message_open_;
    flags_.download_failed = &download_failed_;
    flags_.unpacking = &unpacking_;
    flags_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 200 + 1)); };
    diskprep_ = std::make_shared<FakeDiskprep::Shared>();
    library_present_ = true;
    system_format_ok_ = true;
    system_formats_.clear();
    labels_.clear();
    copies_.clear();
    failures_.clear();
    sticky_ = true;
    contents_.clear();
    view_.texts.clear();
    view_.moved.clear();
    view_.stop_enabled = true;
    view_.ended = false;
    view_.backup_result = -1;
    view_.complete_page = -1;
    view_.later = [this](int ms, std::function<void()> fn) {
      // Timer steps run on the page's loop after a shortened delay.
      auto page = loop_;
      std::thread([page, ms, fn = std::move(fn)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 200) / 20 + 1));
        page->Post(platform::MakeMessage<std::function<void()>>(kRun, 0, 0, std::move(fn)));
      }).detach();
    };
    loop_ = std::make_shared<platform::LoopTarget>([this](const platform::Message& m) -> platform::LRESULT {
      std::lock_guard l(loop_mu_);
      if (m.msg == kRun) {
        if (auto* fn = m.Payload<std::function<void()>>()) (*fn)();
        return 0;
      }
      if (steps_) steps_->HandleMessage(m);
      return 0;
    });
  }

  void NewBox() {
    box_.reset();
    box_ = std::make_unique<ScriptedMessageBox>(kMbResultOk);
  }

  void TearDown() override {
    stop_.store(1);
    loop_->Close();
    {
      std::lock_guard l(loop_mu_);
      steps_.reset();
    }
    // A message taken just before the close may still be on its way into
    // the handler, which uses the fixture.
    loop_->CloseAndWait();
    box_.reset();
    SetAppLog(nullptr);
    ::unsetenv("VELOR_VOLUMES");
  }

  void WriteManifest() {
    std::string text;
    for (const CardVolume& v : volumes_)
      text += "[volume]\nroot=" + v.root.string() + "\nkind=removable\ndevice=" + v.device +
              "\nserial=" + v.serial + "\ntotal=4000M\nfree=1000M\n";
    dir_.Write("volumes.txt", text);
    ::setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
  }

  // A backup entry for a card file (made with its bytes) or folder.
  void AddFile(const std::string& rel, const std::string& bytes) {
    WriteFile(card_ / rel, bytes);
    _SETUPINFO_BACKUP e;
    e.FileName = fs::path(rel).filename().string();
    e.FilePath = (card_ / rel).string();
    e.FileSize = bytes.size();
    setup_.backup.push_back(e);
    setup_.TotBackupCnt = static_cast<uint32_t>(setup_.backup.size());
    contents_[rel] = bytes;
  }
  void AddFolder(const std::string& rel) {
    fs::create_directories(card_ / rel);
    _SETUPINFO_BACKUP e;
    e.bFolder = 1;
    e.FileName = fs::path(rel).filename().string();
    e.FilePath = (card_ / rel).string();
    setup_.backup.push_back(e);
    setup_.TotBackupCnt = static_cast<uint32_t>(setup_.backup.size());
  }

  // A record of the progress after every file (at most, for the backup,
  // whose records are written beside its copy; the restore's hook is
  // called between two files), however long the card's flush takes.
  static void RecordAfterEveryFile(CardStepsConfig& c) {
    c.state_save_gap_ms = 0;
    c.record_gap_per_cost = 0;
  }
  CardStepsConfig Config() {
    CardStepsConfig c;
    c.setup = &setup_;
    c.flags = flags_;
    c.formatting = &formatting_;
    c.backup_install_done = &backup_install_done_;
    c.card = CardIdentity{card_.string() + "/", kDevice, kSerial};
    c.product_name = "P9";
    c.product_code = "P9CODE";
    c.volume_label = "VELOR";
    c.memory_size = "4096";
    c.user_id = "member1";
    c.memory_type = "0";
    c.excluded_model = "XM";
    c.state_file = (dir_ / "pc/Backup/P9_4096_P9CODE.xml").string();
    c.member_backup_folder = (dir_ / "pc/Backup").string();
    c.collect_error_files = false;
    c.retry_pause_ms = 10;
    c.end_pause_ms = 10;
    c.mount_wait_ms = 10;
    c.format_watchdog_ms = 100;
    c.low_format_watchdog_ms = 100;
    c.copy = [this](const fs::path& source, const fs::path& target,
                    const std::function<bool(uint64_t, uint64_t)>& progress) -> int {
      {
        std::lock_guard l(copy_mu_);
        copies_.push_back(source.filename().string());
        auto it = failures_.find(source.filename().string());
        if (it != failures_.end() && !it->second.empty()) {
          const int err = it->second.front();
          if (it->second.size() > 1 || !sticky_) it->second.pop_front();
          return err;
        }
      }
      return DefaultCardCopy(source, target, progress, &stop_, target.parent_path());
    };
    c.load_diskprep = [this]() -> std::unique_ptr<IDiskprep> {
      if (!library_present_) return nullptr;
      return std::make_unique<FakeDiskprep>(diskprep_);
    };
    c.system_format = [this](const std::string& device) {
      system_formats_.push_back(device);
      if (system_format_ok_) EraseCard();
      return system_format_ok_;
    };
    c.set_label = [this](const std::string& device, const std::string& label) {
      labels_.push_back(device + " " + label);
      return true;
    };
    return c;
  }

  void Make(CardStepsConfig c) {
    std::lock_guard l(loop_mu_);
    steps_ = std::make_unique<CCardSteps>(std::move(c), loop_, &view_);
  }
  // Runs fn on the page's loop and waits for it.
  void OnPage(std::function<void()> fn) {
    loop_->Send(platform::MakeMessage<std::function<void()>>(kRun, 0, 0, std::move(fn)));
  }
  void Start(int32_t install_type = 0) {
    OnPage([this, install_type] { steps_->StartBackup(install_type); });
  }
  bool BackupEnded() {
    return WaitFor([&] { return steps_->WorkerExitCode(0) == kBackupExitCode; });
  }
  bool RestoreEnded() {
    return WaitFor([&] { return steps_->WorkerExitCode(1) == kRestoreExitCode; });
  }

  // A format takes the files' marks with them (the folder card's stand-in
  // keeps them by path).
  void EraseCard() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(card_, ec))
      if (e.is_regular_file()) platform::SetFileAttributes(e.path(), platform::kAttrNormal);
    for (const auto& e : fs::directory_iterator(card_)) fs::remove_all(e.path());
  }
  // A FormatEx / Format_Low that erases the card and reports as Diskprep.
  FakeDiskprep::Reaction Formats(int ok, int64_t code, bool erase = true, std::string root = "") {
    return [this, ok, code, erase, root](const std::string&, const platform::TargetHandle& w) {
      if (erase && ok) EraseCard();
      const std::string r = root.empty() ? card_.string() : root;
      w->Post(platform::MakeMessage<std::string>(WM_DISKPREP_DONE, static_cast<platform::WPARAM>(ok), code, r));
      w->Post(WM_DISKPREP_RETURNED, 0, 0);
    };
  }
  void Script(std::vector<FakeDiskprep::Reaction> r) {
    std::lock_guard l(diskprep_->mu);
    for (auto& x : r) diskprep_->reactions.push_back(std::move(x));
  }
  std::vector<std::string> DiskprepCalls() {
    std::lock_guard l(diskprep_->mu);
    return diskprep_->calls;
  }
  std::vector<std::string> Copies() {
    std::lock_guard l(copy_mu_);
    return copies_;
  }
  std::vector<int> QuestionKinds() {
    std::vector<int> kinds;
    for (const auto& q : box_->Questions()) kinds.push_back(q.kind);
    return kinds;
  }
  // The card holds every backed-up file again, byte for byte, below root.
  void ExpectRestored(const fs::path& root, const std::set<std::string>& except = {}) {
    for (const auto& [rel, bytes] : contents_) {
      if (except.count(rel)) {
        EXPECT_FALSE(fs::exists(root / rel)) << rel;
        continue;
      }
      EXPECT_EQ(ReadAll(root / rel), bytes) << rel;
    }
  }

  TempDir dir_;
  fs::path card_;
  std::vector<CardVolume> volumes_;
  LogManager log_;
  std::unique_ptr<ScriptedMessageBox> box_;
  _SETUPINFO setup_;
  std::atomic<int32_t> stop_{0}, message_open_{0}, download_failed_{0}, unpacking_{0};
  std::atomic<int32_t> formatting_{0}, backup_install_done_{0};
  RunFlags flags_;
  RecordingView view_;
  std::shared_ptr<FakeDiskprep::Shared> diskprep_;
  bool library_present_ = true;
  bool system_format_ok_ = true;
  std::vector<std::string> system_formats_, labels_;
  std::mutex copy_mu_;
  std::vector<std::string> copies_;
  std::map<std::string, std::deque<int>> failures_;  // by source file name
  bool sticky_ = true;                               // the last errno stays
  std::map<std::string, std::string> contents_;
  std::mutex loop_mu_;
  std::shared_ptr<platform::LoopTarget> loop_;
  std::unique_ptr<CCardSteps> steps_;
};

// ---- names ----

TEST(MakeFreeNameTest, FirstFreeOfBaseAndNumberedNames) {
  TempDir dir;
  const std::string base = (dir / "a.txt").string();
  struct Case {
    int taken;  // base plus (1)..(taken-1) exist
    std::optional<std::string> expected;
  } cases[] = {{0, base}, {1, base + "(1)"}, {3, base + "(3)"}, {998, base + "(998)"}, {999, std::nullopt}};
  for (const Case& c : cases) {
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    for (int n = 0; n < c.taken; ++n) {
      const std::string p = n == 0 ? base : base + "(" + std::to_string(n) + ")";
      // Files and folders both count as taken.
      if (n % 2) fs::create_directory(p); else WriteFile(p, "x");
    }
    EXPECT_EQ(MakeFreeName(base), c.expected) << c.taken;
  }
}

// ---- backup and restore ----

TEST_F(CardStepsTest, SameNamesBackUpAsNumberedCopiesAndRestoreToTheirOwnFolders) {
  AddFile("Music/a.mp3", "first");
  AddFile("Photo/a.mp3", "second, longer");
  AddFile("Photo/Sub/a.mp3", std::string(3 << 20, 'z'));  // more than one copy block
  AddFolder("Empty");
  AddFile("ro.txt", "read only");
  ::chmod((card_ / "ro.txt").c_str(), 0444);
  // A name already in the backup folder from elsewhere is left alone.
  WriteFile(fs::path(setup_.BackupFolder) / "Empty", "not ours");
  Script({Formats(1, 0)});
  Make(Config());
  Start();
  ASSERT_TRUE(RestoreEnded());

  const std::string folder = setup_.BackupFolder;
  EXPECT_EQ(setup_.backup[0].BackupPath, folder + "/a.mp3");
  EXPECT_EQ(setup_.backup[1].BackupPath, folder + "/a.mp3(1)");
  EXPECT_EQ(setup_.backup[2].BackupPath, folder + "/a.mp3(2)");
  EXPECT_EQ(setup_.backup[3].BackupPath, folder + "/Empty(1)");
  EXPECT_EQ(ReadAll(fs::path(folder) / "Empty"), "not ours");
  EXPECT_EQ(ReadAll(folder + "/a.mp3(1)"), "second, longer");
  ExpectRestored(card_);
  EXPECT_TRUE(fs::is_directory(card_ / "Empty"));
  for (const auto& e : setup_.backup) EXPECT_EQ(e.bInstall, 1) << e.FilePath;
  EXPECT_EQ(backup_install_done_.load(), 1);
  EXPECT_EQ(setup_.BackupInstallDone, 1);
  // Restored whole: the backup-state document goes.
  EXPECT_FALSE(fs::exists(Config().state_file));
  EXPECT_EQ(view_.backup_result.load(), -1);
  EXPECT_EQ(stop_.load(), 0);
  EXPECT_EQ(formatting_.load(), 0);
  EXPECT_EQ(DiskprepCalls(), std::vector<std::string>{std::string("FormatEx ") + kDevice});
  EXPECT_EQ(labels_, std::vector<std::string>{std::string(kDevice) + " VELOR"});
  const auto texts = view_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "백업 폴더 Backup 에서 설치완료.."), texts.end());
}

// The backup folder is listed once, and a name it did not hold is taken as
// free without a look at it for every file: a file that another put under
// that name since is left alone, and the card file's copy takes the next
// free name (the real copy, which never replaces a name taken as free).
TEST_F(CardStepsTest, ANameTakenInTheBackupFolderAfterItWasListedIsLeftAlone) {
  AddFile("Music/a.mp3", "first");
  AddFile("Photo/b.mp3", "the card's b");
  AddFile("Photo/c.mp3", "the card's c");
  AddFile("Photo/d.mp3", "the card's d");
  CardStepsConfig config = Config();
  config.copy = nullptr;
  const fs::path folder = setup_.BackupFolder;
  int copied = 0;
  // The folder is there and listed from the second file on.
  config.after_backup_item = [&] {
    if (++copied == 2) WriteFile(folder / "c.mp3", "the PC's own");
  };
  Script({Formats(1, 0)});
  Make(std::move(config));
  Start();
  ASSERT_TRUE(RestoreEnded());
  EXPECT_EQ(setup_.backup[1].BackupPath, (folder / "b.mp3").string());
  EXPECT_EQ(setup_.backup[2].BackupPath, (folder / "c.mp3(1)").string());
  EXPECT_EQ(setup_.backup[3].BackupPath, (folder / "d.mp3").string());
  EXPECT_EQ(ReadAll(folder / "c.mp3"), "the PC's own");
  EXPECT_EQ(ReadAll(folder / "c.mp3(1)"), "the card's c");
  ExpectRestored(card_);
  EXPECT_EQ(view_.backup_result.load(), -1);
  EXPECT_EQ(backup_install_done_.load(), 1);
}

// The backup's and the restore's last texts stay on the page for their
// pauses, while the card goes on to its format and to the install: no step
// sleeps the pause out (it would hold up the whole road).
TEST_F(CardStepsTest, TheLastTextsOfTheBackupAndTheRestoreHoldUpNoStep) {
  AddFile("one.dat", "1");
  static std::atomic<int> longest_sleep;
  longest_sleep = 0;
  flags_.sleep = [](int ms) {
    for (int seen = longest_sleep.load(); ms > seen && !longest_sleep.compare_exchange_weak(seen, ms);) {
    }
  };
  CardStepsConfig c = Config();
  c.end_pause_ms = c.restore_end_pause_ms = 60 * 60 * 1000;
  Script({Formats(1, 0)});
  Make(c);
  Start();
  ASSERT_TRUE(RestoreEnded());
  EXPECT_LT(longest_sleep.load(), 1000);
  EXPECT_EQ(backup_install_done_.load(), 1);
  // The held texts reach the page on its timer after the steps ended.
  const std::string last = "백업 폴더 Backup 에서 설치완료..";
  EXPECT_TRUE(WaitFor([&] {
    const auto t = view_.Texts();
    return !t.empty() && t.back() == last;
  })) << "awaited the restore's last text as the page's last";
  const auto texts = view_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "백업 폴더 Backup 에서 설치대기중.."), texts.end());
}

TEST_F(CardStepsTest, ResumedBackupCopiesOnlyWhatIsNotBackedUp) {
  AddFile("one.dat", "1");
  AddFile("two.dat", "22");
  AddFile("three.dat", "333");
  // An earlier run copied the first two.
  for (int i = 0; i < 2; ++i) {
    auto& e = setup_.backup[static_cast<size_t>(i)];
    e.bBackup = 1;
    e.BackupPath = setup_.BackupFolder + "/" + e.FileName;
    WriteFile(e.BackupPath, ReadAll(e.FilePath));
  }
  Script({Formats(1, 0)});
  Make(Config());
  Start();
  ASSERT_TRUE(RestoreEnded());
  // One copy to the PC (three.dat), then three back to the card.
  EXPECT_EQ(Copies(), (std::vector<std::string>{"three.dat", "one.dat", "two.dat", "three.dat"}));
  ExpectRestored(card_);
}

// The backup folder holds copies of the card's files, and a card file may
// be named like a copy's temporary: a backup taken up later keeps the copy
// an earlier run made of it, and backs up the rest beside it.
TEST_F(CardStepsTest, ATakenUpBackupKeepsACopyNamedLikeATemporary) {
  AddFile("Music/.song.mp3.123.tmp", "the card's own file");
  AddFile("Music/b.mp3", "bb");
  auto& first = setup_.backup[0];
  first.bBackup = 1;
  first.BackupPath = setup_.BackupFolder + "/" + first.FileName;
  WriteFile(first.BackupPath, ReadAll(first.FilePath));
  CardStepsConfig config = Config();
  config.copy = nullptr;
  Make(std::move(config));
  ASSERT_EQ(steps_->RunCardBackup(), kBackupOk);
  EXPECT_EQ(ReadAll(first.BackupPath), "the card's own file");
  EXPECT_EQ(ReadAll(setup_.backup[1].BackupPath), "bb");
}

// A backup killed in the middle of a file, and taken up by the next start:
// what its copy left under a temporary name goes, a copy it had finished
// but not yet recorded is taken as it is (not copied again under a second
// name), one of the card file's size and time without its bytes (what a
// power cut can leave) is copied again over its name, and a file in the way
// that is no copy of the card file (another size or time) stays, the card
// file copied beside it.
TEST_F(CardStepsTest, ATakenUpBackupClearsTheKilledCopyAndTakesUpTheUnrecordedOnes) {
  AddFile("Music/.song.mp3.123.tmp", "the card's own file");
  AddFile("Music/a.mp3", "aa");
  AddFile("Photo/a.mp3", "another a");
  AddFile("Video/trip.mp4", std::string(3 << 20, 'v'));
  AddFile("Music/z.mp3", std::string(5000, 'z'));
  auto& own = setup_.backup[0];
  own.bBackup = 1;
  own.BackupPath = setup_.BackupFolder + "/" + own.FileName;
  WriteFile(own.BackupPath, ReadAll(own.FilePath));
  const fs::path folder = setup_.BackupFolder;
  WriteFile(folder / "a.mp3", "aa");  // Music/a.mp3's copy, whole, not recorded
  fs::last_write_time(folder / "a.mp3", fs::last_write_time(card_ / "Music/a.mp3"));
  WriteFile(folder / "trip.mp4", std::string(3 << 20, 'o'));  // the same size, another time
  fs::last_write_time(folder / "trip.mp4", fs::last_write_time(card_ / "Video/trip.mp4") - std::chrono::hours(1));
  WriteFile(folder / ".trip.mp4.4711.tmp", std::string(1 << 20, 'v'));  // the killed copy's
  WriteFile(folder / "z.mp3", std::string(5000, '\0'));  // its size and time, not its bytes
  fs::last_write_time(folder / "z.mp3", fs::last_write_time(card_ / "Music/z.mp3"));
  struct stat taken_up {};
  ASSERT_EQ(::stat((folder / "a.mp3").c_str(), &taken_up), 0);
  CardStepsConfig config = Config();
  config.copy = nullptr;
  Make(std::move(config));
  ASSERT_EQ(steps_->RunCardBackup(), kBackupOk);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{".song.mp3.123.tmp", "a.mp3", "a.mp3(1)", "trip.mp4", "trip.mp4(1)", "z.mp3"}));
  EXPECT_EQ(setup_.backup[1].BackupPath, (folder / "a.mp3").string());
  EXPECT_EQ(setup_.backup[2].BackupPath, (folder / "a.mp3(1)").string());
  EXPECT_EQ(setup_.backup[3].BackupPath, (folder / "trip.mp4(1)").string());
  struct stat now {};
  ASSERT_EQ(::stat((folder / "a.mp3").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, taken_up.st_ino) << "copied again";
  for (size_t i = 1; i < setup_.backup.size(); ++i) {
    EXPECT_EQ(setup_.backup[i].bBackup, 1);
    EXPECT_EQ(ReadAll(setup_.backup[i].BackupPath), ReadAll(setup_.backup[i].FilePath)) << i;
  }
  EXPECT_EQ(ReadAll(own.BackupPath), "the card's own file");
}

// A backup taken up after it had run to its end, with a file the member
// skipped (it could not be copied), the card formatted since (Format 1) or
// its format begun (2): the skipped file is passed over without a question,
// the card is formatted when its format had not ended, and every copied
// file goes back; then the document goes and the folder no longer awaits.
TEST_F(CardStepsTest, ATakenUpBackupWithASkippedFileRestoresEveryCopy) {
  for (int32_t format : {1, kFormatStarted}) {
    SCOPED_TRACE(format);
    SetUp();
    AddFile("Music/kept.mp3", "kept");
    AddFile("Music/locked.mp3", "never copied");
    AddFile("Photo/p.jpg", "photo");
    failures_["locked.mp3"] = {EACCES};
    for (size_t i : {0u, 2u}) {
      _SETUPINFO_BACKUP& e = setup_.backup[i];
      e.bBackup = 1;
      e.BackupPath = setup_.BackupFolder + "/" + e.FileName;
      WriteFile(e.BackupPath, ReadAll(e.FilePath));
    }
    setup_.Format = format;
    ASSERT_TRUE(MarkBackupAwaitingRestore(setup_.BackupFolder));
    if (format == 1) EraseCard();
    Script({Formats(1, 0)});
    Make(Config());
    steps_->SetBackupDone(1);
    Start();
    ASSERT_TRUE(RestoreEnded());
    EXPECT_TRUE(box_->Questions().empty());
    const auto copies = Copies();
    EXPECT_EQ(std::count(copies.begin(), copies.end(), "locked.mp3"), 0);
    EXPECT_EQ(DiskprepCalls().size(), format == 1 ? 0u : 1u);
    EXPECT_EQ(steps_->IsItemSkipped(1), 1);
    ExpectRestored(card_, {"Music/locked.mp3"});
    EXPECT_EQ(view_.backup_result.load(), -1);
    EXPECT_FALSE(fs::exists(Config().state_file));
    EXPECT_FALSE(BackupAwaitingRestore(setup_.BackupFolder));
    TearDown();
  }
}

// The member declines the format; before the next start he changes a file on
// the card and adds one. The next start takes the backup up: what the card
// gained or changed since is backed up before the format, and the card ends
// with the member's files as he left them, no older copy put over them. When
// the record says the format began (the card may be half written), which of
// the two versions is the member's cannot be told: both are kept, the
// card's on the card and the old copy in the backup folder, and he is told.
TEST_F(CardStepsTest, ATakenUpBackupKeepsWhatTheCardGainedSince) {
  for (bool format_began : {false, true}) {
    SCOPED_TRACE(format_began);
    SetUp();
    // Kept by the backup set whatever the member's backup setting.
    AddFile("velordata/a.sav", "old a");
    AddFile("velordata/b.sav", "b");
    library_present_ = false;
    box_->Answer(kMbResultNo);
    CardStepsConfig cfg = Config();
    cfg.refresh_backup = MapDataRefreshBackupTable;
    Make(cfg);
    Start();
    ASSERT_TRUE(WaitFor([&] { return view_.complete_page.load() == kFormatFailed; }));
    ASSERT_EQ(setup_.Format, 0);
    const int32_t backup_done = steps_->backup_done();
    {
      std::lock_guard l(loop_mu_);
      steps_.reset();
    }
    // A newer a.sav, written after its copy was made, and a new c.sav.
    const fs::path a = card_ / "velordata/a.sav";
    WriteFile(a, "newer a");
    fs::last_write_time(a, fs::last_write_time(setup_.BackupFolder + "/a.sav") + std::chrono::seconds(5));
    WriteFile(card_ / "velordata/c.sav", "c");
    contents_["velordata/a.sav"] = "newer a";
    contents_["velordata/c.sav"] = "c";

    // The next start, with the state the document gave it.
    if (format_began) setup_.Format = kFormatStarted;
    stop_.store(0);
    view_.complete_page = -1;
    view_.backup_result = -1;
    NewBox();
    library_present_ = true;
    Script({Formats(1, 0)});
    Make(cfg);
    steps_->SetBackupDone(backup_done);
    Start();
    ASSERT_TRUE(RestoreEnded());
    EXPECT_EQ(view_.backup_result.load(), -1);
    ExpectRestored(card_);
    const auto questions = box_->Questions();
    if (format_began) {
      EXPECT_EQ(ReadAll(setup_.BackupFolder + "/a.sav"), "old a");
      ASSERT_EQ(questions.size(), 1u);
      EXPECT_EQ(questions[0].text.rfind(text::Format(kKeptBothText, setup_.BackupFolder.c_str()), 0), 0u);
      EXPECT_NE(questions[0].text.find(a.string()), std::string::npos);
    } else {
      EXPECT_TRUE(questions.empty());
    }
    TearDown();
  }
}

// A card folder swapped for a link to a PC folder just after its file was
// copied, and put back before the next file: the marks the backup copy gets
// are the card file's (none), never those of the PC's file of that name
// behind the link.
TEST_F(CardStepsTest, ABackupCopyTakesNoMarksFromBehindACardLink) {
  AddFile("Sub/plain.dat", "plain");
  AddFile("z.dat", "z");
  const fs::path pc = dir_ / "pc_sub";
  WriteFile(pc / "plain.dat", "plain");
  const uint8_t marks = platform::kAttrHidden | platform::kAttrReadOnly;
  ASSERT_EQ(::setxattr((pc / "plain.dat").c_str(), "user.velor.attributes", &marks, 1, 0), 0);
  CardStepsConfig c = Config();
  auto real = c.copy;
  c.copy = [this, real, pc](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    const fs::path sub = card_ / "Sub", aside = card_ / "Sub.aside";
    if (fs::is_symlink(sub)) {
      fs::remove(sub);
      fs::rename(aside, sub);
    }
    const int rc = real(s, t, p);
    if (rc == 0 && s == sub / "plain.dat") {
      fs::rename(sub, aside);
      fs::create_directory_symlink(pc, sub);
    }
    return rc;
  };
  Script({Formats(1, 0)});
  Make(std::move(c));
  Start();
  ASSERT_TRUE(RestoreEnded());
  ExpectRestored(card_);
  constexpr uint32_t kMarks = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem;
  EXPECT_EQ(platform::GetFileAttributes(setup_.backup[0].BackupPath).value_or(~0u) & kMarks, 0u);
  EXPECT_EQ(platform::GetFileAttributes(card_ / "Sub/plain.dat").value_or(~0u) & kMarks, 0u);
}

// A hidden, a read-only and a plain card file through backup, format and
// restore: the copies in the backup folder and the files back on the card
// carry the marks the card's files had. (On this folder card the marks are
// the platform's stand-in for FAT's.)
TEST_F(CardStepsTest, HiddenAndReadOnlyFilesComeBackWithTheirMarks) {
  AddFile("System/hidden.dat", "hidden");
  AddFile("ro.txt", "read only");
  AddFile("plain.txt", "plain");
  ASSERT_TRUE(platform::SetFileAttributes(card_ / "System/hidden.dat", platform::kAttrHidden));
  ASSERT_TRUE(platform::SetFileAttributes(card_ / "ro.txt", platform::kAttrReadOnly));
  Script({Formats(1, 0)});
  Make(Config());
  Start();
  ASSERT_TRUE(RestoreEnded());
  ExpectRestored(card_);
  constexpr uint32_t kMarks = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem;
  const uint32_t expected[] = {platform::kAttrHidden, platform::kAttrReadOnly, 0};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(setup_.backup[i].FilePath);
    EXPECT_EQ(platform::GetFileAttributes(setup_.backup[i].BackupPath).value_or(~0u) & kMarks, expected[i]);
    EXPECT_EQ(platform::GetFileAttributes(setup_.backup[i].FilePath).value_or(~0u) & kMarks, expected[i]);
  }

  // A later start (after a kill) restores from the folder with the real
  // copy, which reads the marks off the copy it opens: the copies' marks as
  // this process knew them are gone, the files carry them still.
  for (const auto& e : setup_.backup) {
    platform::SetFileAttributes(e.BackupPath, platform::kAttrNormal);
    platform::SetFileAttributes(e.FilePath, platform::kAttrNormal);
    fs::remove(e.FilePath);
  }
  CardStepsConfig c = Config();
  c.card.root = card_.string();
  c.copy = nullptr;
  {
    std::lock_guard l(loop_mu_);
    steps_.reset();
  }
  for (auto& e : setup_.backup) e.bInstall = 0;
  Make(std::move(c));
  EXPECT_EQ(steps_->RunCardRestore(), kBackupOk);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(setup_.backup[i].FilePath);
    EXPECT_EQ(platform::GetFileAttributes(setup_.backup[i].FilePath).value_or(~0u) & kMarks, expected[i]);
  }
  for (const auto& e : setup_.backup)
    for (const std::string& p : {e.FilePath, e.BackupPath}) platform::SetFileAttributes(p, platform::kAttrNormal);
}

TEST_F(CardStepsTest, ProgressOfTheBackupIsInTheStateDocumentAfterEveryFile) {
  AddFile("one.dat", "1");
  AddFile("two.dat", "22");
  failures_["two.dat"] = {EIO};  // ends the backup: what was done stays recorded
  Make(Config());
  Start();
  ASSERT_TRUE(BackupEnded());
  // The result reaches the page as a message, handled after the worker ends.
  EXPECT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupIoError; }));
  _BACKUPSTATEINFO state;
  std::list<_BACKUPXMLINFO> entries;
  ASSERT_TRUE(statedoc::ReadBackupInfoList(Config().state_file, state, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.front().bBackup, 1);
  EXPECT_EQ(entries.back().bBackup, 0);
  EXPECT_EQ(state.BackupDone, 0);
  EXPECT_EQ(stop_.load(), 1);
  EXPECT_TRUE(DiskprepCalls().empty());
}

// Pages of a file that its disk does not hold yet (dirty or being written),
// as the kernel's page cache counts them (cachestat); nullopt where it
// cannot tell.
std::optional<uint64_t> PagesNotOnDisk(const fs::path& path) {
  struct Range {
    uint64_t off, len;
  } range{0, 0};
  struct Counts {
    uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  constexpr long kCachestat = 451;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const long rc = ::syscall(kCachestat, fd, &range, &counts, 0);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  return counts.dirty + counts.writeback;
}

// Every time the document says a file is backed up, the file's copy is on
// the disk already, whichever way the copies are flushed (one by one for a
// few files, the file system's flush for many) and however often the
// document is written; and every time it says a file is back on the card,
// the card holds it. Seen from the page cache: a file of which a page is
// still dirty or under way when the document names it was recorded first.
TEST_F(CardStepsTest, TheDocumentNamesAFileDoneOnlyOnceItIsOnTheDisk) {
  {
    const fs::path probe = dir_ / "probe";
    WriteFile(probe, std::string(64 << 10, 'p'));
    const auto unwritten = PagesNotOnDisk(probe);
    if (!unwritten || *unwritten == 0) GTEST_SKIP() << "this file system shows no pages waiting for the disk";
  }
  struct Case {
    const char* what;
    int files;
    int save_gap_ms;
  } const cases[] = {
      {"a few files, the document after each", 6, 0},
      {"many files, the document every 100 ms", 130, 100},
      {"many files, the document at the end", 130, 60000},
      {"more files than a write-out holds open at once, the document every 100 ms", 300, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (int i = 0; i < c.files; ++i)
      AddFile("Photo/" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".jpg",
              std::string(8192 + 512 * static_cast<size_t>(i % 5), static_cast<char>('a' + i % 26)));
    CardStepsConfig config = Config();
    config.copy = nullptr;
    config.state_save_gap_ms = c.save_gap_ms;
    config.record_gap_per_cost = 0;
    size_t backed_up = 0, put_back = 0;
    std::vector<std::string> early;
    const std::string state_file = config.state_file;
    config.save_progress = [&] {
      _BACKUPSTATEINFO state;
      std::list<_BACKUPXMLINFO> entries;
      if (!statedoc::ReadBackupInfoList(state_file, state, entries)) return;
      backed_up = put_back = 0;
      for (const _BACKUPXMLINFO& e : entries) {
        std::vector<fs::path> done;
        if (e.bBackup == 1) done.push_back(e.BackupPath);
        if (e.bInstall == 1) done.push_back(card_ / e.FilePath);  // relative to the card's root
        backed_up += e.bBackup == 1;
        put_back += e.bInstall == 1;
        for (const fs::path& p : done) {
          const auto unwritten = PagesNotOnDisk(p);
          if (!unwritten || *unwritten != 0) early.push_back(p.string());
        }
      }
    };
    Make(std::move(config));
    ASSERT_EQ(steps_->RunCardBackup(), kBackupOk);
    EXPECT_EQ(backed_up, static_cast<size_t>(c.files));
    fs::remove_all(card_);  // formatted
    fs::create_directories(card_);
    ASSERT_EQ(steps_->RunCardRestore(), kBackupOk);
    ExpectRestored(card_);
    EXPECT_LE(put_back, static_cast<size_t>(c.files));  // what the write-out beside the copy had carried
    EXPECT_TRUE(early.empty()) << early.size() << " recorded before they were on the disk, the first "
                               << early.front();
    TearDown();
  }
}

// A save of the backup's or the restore's progress writes what changed
// since the last one, not the whole document again: after the first, the
// document stays as it was written (the same file) until the backup ends,
// and through the restore, while what is read of it after every save holds
// every file recorded so far.
TEST_F(CardStepsTest, ASaveOfProgressWritesOnlyWhatChangedSinceTheLast) {
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i) AddFile("Photo/p" + std::to_string(i) + ".jpg", std::string(100 + i, 'x'));
  CardStepsConfig config = Config();
  RecordAfterEveryFile(config);
  const std::string state_file = config.state_file;
  std::set<std::pair<ino_t, int64_t>> documents;  // each document written, by its file and time
  std::vector<int> backed_up, put_back;            // read after each save
  config.save_progress = [&] {
    struct stat st {};
    ASSERT_EQ(::stat(state_file.c_str(), &st), 0);
    documents.emplace(st.st_ino, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec);
    _BACKUPSTATEINFO state;
    std::list<_BACKUPXMLINFO> entries;
    ASSERT_TRUE(statedoc::ReadBackupInfoList(state_file, state, entries));
    int b = 0, r = 0;
    for (const _BACKUPXMLINFO& e : entries) {
      b += e.bBackup;
      r += e.bInstall;
    }
    backed_up.push_back(b);
    put_back.push_back(r);
  };
  Make(std::move(config));
  ASSERT_EQ(steps_->RunCardBackup(), kBackupOk);
  const size_t backup_documents = documents.size();
  const size_t backup_saves = backed_up.size();
  ASSERT_EQ(steps_->RunCardRestore(), kBackupOk);
  ExpectRestored(card_);

  // At most one save a file (a file whose record would start while the last
  // one is still written is recorded with a later one), then the backup's
  // end; one a file put back, each with the files whose write-out (beside
  // the copy) had ended by then.
  ASSERT_GE(backup_saves, 2u);
  ASSERT_LE(backup_saves, static_cast<size_t>(kFiles + 1));
  ASSERT_EQ(backed_up.size(), backup_saves + kFiles);
  // The backup's saves record the copies written out by then (the
  // write-out runs beside the copy), its end every one.
  for (size_t i = 1; i < backup_saves; ++i) EXPECT_GE(backed_up[i], backed_up[i - 1]);
  EXPECT_EQ(backed_up[backup_saves - 1], kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    EXPECT_LE(put_back[backup_saves + i], static_cast<int>(i) + 1);
    if (i > 0) EXPECT_GE(put_back[backup_saves + i], put_back[backup_saves + i - 1]);
  }
  // Written whole at the first file and at the backup's end only.
  EXPECT_EQ(backup_documents, 2u);
  EXPECT_EQ(documents.size(), backup_documents) << "the restore wrote the whole document";
}

// A locked card file: Retry runs the backup again, up to four runs; after
// the fourth the final message ends the run whatever the answer.
TEST_F(CardStepsTest, LockedFileRetriesThenTheFinalMessageEndsTheRun) {
  for (int final_answer : {kMbResultOk, kMbResultNo}) {
    SCOPED_TRACE(final_answer);
    stop_.store(0);
    setup_.backup.clear();
    fs::remove_all(setup_.BackupFolder);
    AddFile("busy.dat", "locked");
    failures_["busy.dat"] = {EBUSY};
    int recomputed = 0;
    for (int i = 0; i < 4; ++i) box_->Answer(kMbResultRetry);
    box_->Answer(final_answer);
    CardStepsConfig c = Config();
    c.recompute_backup_set = [&] { ++recomputed; };
    Make(std::move(c));
    Start();
    ASSERT_TRUE(BackupEnded());
    ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupFileLocked; }));
    EXPECT_EQ(recomputed, 4);
    EXPECT_EQ(stop_.load(), 1);
    const auto q = box_->Questions();
    ASSERT_EQ(q.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[static_cast<size_t>(i)].kind, kMbRetryNo);
    EXPECT_EQ(q[4].text, kBackupGiveUp);
    NewBox();
    view_.backup_result.store(-1);
  }
}

TEST_F(CardStepsTest, LockedFileThatIsClosedOnRetryIsBackedUp) {
  AddFile("busy.dat", "locked");
  sticky_ = false;
  failures_["busy.dat"] = {EBUSY};
  box_->Answer(kMbResultRetry);
  Script({Formats(1, 0)});
  Make(Config());
  Start();
  ASSERT_TRUE(RestoreEnded());
  EXPECT_EQ(QuestionKinds(), std::vector<int>{kMbRetryNo});
  ExpectRestored(card_);
}

// A file that keeps failing: four attempts (the USB message only at the
// first), then the skip question. Skipped, the item is passed over by the
// restore; "아니오" stops the run with the copy's result.
TEST_F(CardStepsTest, RepeatedFailureAsksToSkipAndTheRestorePassesTheItemOver) {
  struct Case {
    int err;
    int answer;
    int usb_messages;
    int32_t result;  // -1: the run goes on
  } cases[] = {
      {ENOENT, kMbResultOk, 1, -1},
      {ENOENT, kMbResultNo, 1, kBackupCopyFailed},
      {EACCES, kMbResultOk, 0, -1},
      {EINVAL, kMbResultNo, 0, kBackupInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    SetUp();
    AddFile("keep.txt", "kept");
    AddFile("gone.txt", "never copied");
    AddFile("last.txt", "also kept");
    failures_["gone.txt"] = {c.err};
    box_->Answer(kMbResultOk);  // a USB message's 확인 (when shown)
    if (c.usb_messages == 0) NewBox();
    box_->Answer(c.answer);
    Script({Formats(1, 0)});
    Make(Config());
    Start();
    ASSERT_TRUE(BackupEnded());
    int attempts = 0;
    for (const auto& name : Copies()) attempts += name == "gone.txt";
    EXPECT_EQ(attempts, 4);
    std::vector<int> kinds(static_cast<size_t>(c.usb_messages), kMbOk);
    kinds.push_back(kMbYesNo);
    EXPECT_EQ(QuestionKinds(), kinds);
    if (c.result == -1) {
      ASSERT_TRUE(RestoreEnded());
      EXPECT_EQ(steps_->IsItemSkipped(1), 1);
      EXPECT_EQ(setup_.backup[1].bBackup, 0);
      ExpectRestored(card_, {"gone.txt"});
      EXPECT_EQ(view_.backup_result.load(), -1);
    } else {
      ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == c.result; }));
      EXPECT_EQ(stop_.load(), 1);
      EXPECT_FALSE(steps_->WorkerStarted(1));
      EXPECT_EQ(setup_.backup[2].bBackup, 0);  // nothing after the refusal
    }
    TearDown();
  }
}

TEST_F(CardStepsTest, AllBackupNamesTakenFailsTheItemWithoutAnEmptyPath) {
  AddFile("x.bin", "x");
  WriteFile(fs::path(setup_.BackupFolder) / "x.bin", "old");
  for (int n = 1; n < 999; ++n) WriteFile(setup_.BackupFolder + "/x.bin(" + std::to_string(n) + ")", "old");
  box_->Answer(kMbResultNo);
  Make(Config());
  Start();
  ASSERT_TRUE(BackupEnded());
  ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupCopyFailed; }));
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(QuestionKinds(), std::vector<int>{kMbYesNo});
  EXPECT_EQ(ReadAll(fs::path(setup_.BackupFolder) / "x.bin"), "old");
}

TEST_F(CardStepsTest, BackupFolderOnTheCardIsRefusedBeforeAnythingIsCopied) {
  AddFile("a.txt", "a");
  for (const std::string& folder : {(card_ / "Backup").string(), (card_ / "x/../Backup").string()}) {
    SCOPED_TRACE(folder);
    stop_.store(0);
    setup_.BackupFolder = folder;
    Make(Config());
    Start();
    ASSERT_TRUE(BackupEnded());
    ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupFolderOnCard; }));
    EXPECT_TRUE(Copies().empty());
    EXPECT_EQ(stop_.load(), 1);
    view_.backup_result.store(-1);
  }
  // Another mount of the card's volume is the card too.
  const fs::path other = dir_ / "elsewhere";
  fs::create_directories(other);
  volumes_.push_back(CardVolume{other, kDevice, kSerial});
  WriteManifest();
  stop_.store(0);
  setup_.BackupFolder = (other / "Backup").string();
  Make(Config());
  Start();
  ASSERT_TRUE(BackupEnded());
  ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupFolderOnCard; }));
  EXPECT_TRUE(Copies().empty());
}

// A download folder on the card (an older or hand-edited setting) would be
// formatted away with the run's packages: a run that backs the card up is
// refused before anything starts. A run without a format keeps it.
TEST_F(CardStepsTest, ADownloadFolderOnTheCardIsRefusedBeforeTheBackup) {
  AddFile("a.txt", "a");
  CardStepsConfig c = Config();
  c.download_folder = (card_ / "Velor/Download").string();
  Make(c);
  Start();
  ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupFolderOnCard; }));
  EXPECT_EQ(stop_.load(), 1);
  EXPECT_FALSE(steps_->WorkerStarted(0));
  EXPECT_TRUE(Copies().empty());
  EXPECT_TRUE(DiskprepCalls().empty());
  EXPECT_EQ(ReadAll(card_ / "a.txt"), "a");

  stop_.store(0);
  view_.backup_result.store(-1);
  Make(c);
  Start(6);
  EXPECT_EQ(stop_.load(), 0);
  EXPECT_EQ(setup_.Format, 1);
  EXPECT_EQ(view_.backup_result.load(), -1);
}

TEST_F(CardStepsTest, ACopyThatShrankBeforeTheFormatStopsTheRun) {
  AddFile("a.txt", "abc");
  CardStepsConfig c = Config();
  auto real = c.copy;
  c.copy = [real](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    const int rc = real(s, t, p);
    if (rc == 0 && t.string().find("Backup") != std::string::npos) fs::resize_file(t, 1);
    return rc;
  };
  Make(std::move(c));
  Start();
  ASSERT_TRUE(BackupEnded());
  ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kBackupCopyFailed; }));
  EXPECT_TRUE(DiskprepCalls().empty());
  EXPECT_EQ(ReadAll(card_ / "a.txt"), "abc");
}

TEST_F(CardStepsTest, StartBackupDecidesWhetherTheCardIsBackedUp) {
  struct Case {
    const char* memory_type;
    int32_t aero;
    bool forced;
    int32_t type, setup_type;
    bool backup;
    const char* text;
  } cases[] = {
      {"0", 0, false, 0, 0, true, nullptr},
      {"1", 0, false, 0, 0, false, "백업 제외 단말기"},
      {"x", 0, false, 0, 0, true, nullptr},  // not a number: 0
      {"1", 1, true, 0, 0, true, nullptr},
      {"1", 0, true, 0, 0, false, "백업 제외 단말기"},
      {"0", 0, false, 6, 0, false, "부분 업데이트로 포맷 생략됨"},
      {"1", 0, false, 6, 0, false, "부분 업데이트로 포맷 생략됨"},
      {"0", 0, false, 0, 3, false, "부분 업데이트로 포맷 생략됨"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.memory_type) + " " + std::to_string(c.type));
    stop_.store(1);  // a started backup ends at once
    setup_.InstallType = c.setup_type;
    setup_.Format = 0;
    setup_.BackupInstallDone = 0;
    backup_install_done_.store(0);
    CardStepsConfig cfg = Config();
    cfg.memory_type = c.memory_type;
    cfg.aero_type = c.aero;
    cfg.forced_full_install = c.forced;
    Make(std::move(cfg));
    Start(c.type);
    EXPECT_EQ(steps_->WorkerStarted(0), c.backup);
    if (c.backup) {
      ASSERT_TRUE(BackupEnded());
    }
    if (!c.backup) {
      EXPECT_EQ(setup_.Format, 1);
      EXPECT_EQ(backup_install_done_.load(), 1);
      EXPECT_EQ(steps_->status(), c.text);
    }
  }
}

// ---- format ----

// The system format road's trace: the dialog's result once it closed, and
// the backup-state document's writing after a format that ran.
const std::vector<std::string> kSystemFormatted = {"SHFormatDrive 포맷 시작", "SHFormatDrive 포맷 종료",
                                                   "SHFormatDrive dwResult = 0", "BackupRestoreXml 시작",
                                                   "BackupRestoreXml 종료"};
const std::vector<std::string> kSystemDeclined = {"SHFormatDrive 포맷 시작", "SHFormatDrive 포맷 종료",
                                                  "SHFormatDrive dwResult = -2"};

TEST_F(CardStepsTest, FormatTransitions) {
  enum Library { kPresent, kMissing };
  struct Case {
    const char* name;
    Library library;
    const char* product;
    std::vector<std::pair<int, int64_t>> reports;  // FormatEx, then Format_Low
    int confirm;                                   // our confirmation's answer (system format)
    std::vector<std::string> calls;
    int system_formats;
    bool restored;
    bool failure_erases = false;  // a failed format wrote the card
    bool refused = false;         // another card in the slot at the system format's question
    std::vector<std::string> system_trace = {};  // the system format road's trace lines
    bool system_fails = false;                   // the system's routine ends badly
    bool failure_links = false;  // a failed format left the card's folder a link to a PC folder with its files
  } cases[] = {
      {"success", kPresent, "P9", {{1, 0}}, kMbResultOk, {"FormatEx"}, 0, true},
      {"8 then low-level success", kPresent, "P9", {{0, 8}, {1, 0}}, kMbResultOk, {"FormatEx", "Format_Low"}, 0, true},
      {"low-level failure", kPresent, "P9", {{0, 8}, {0, 103}}, kMbResultOk, {"FormatEx", "Format_Low"}, 0, false},
      {"low-level failure that wrote the card", kPresent, "P9", {{0, 8}, {0, 103}}, kMbResultOk,
       {"FormatEx", "Format_Low"}, 0, false, true},
      {"low-level failure, the card's files behind a link", kPresent, "P9", {{0, 8}, {0, 103}}, kMbResultOk,
       {"FormatEx", "Format_Low"}, 0, false, false, false, {}, false, true},
      {"excluded model", kPresent, "xm", {{0, 8}}, kMbResultOk, {"FormatEx"}, 1, true, false, false, kSystemFormatted},
      {"excluded model, cancelled", kPresent, "XM", {{0, 8}}, kMbResultNo, {"FormatEx"}, 0, false, false, false,
       kSystemDeclined},
      {"no library", kMissing, "P9", {}, kMbResultOk, {}, 1, true, false, false, kSystemFormatted},
      {"no library, cancelled", kMissing, "P9", {}, kMbResultNo, {}, 0, false, false, false, kSystemDeclined},
      {"no library, another card", kMissing, "P9", {}, kMbResultOk, {}, 0, false, false, true,
       {"SHFormatDrive 포맷 시작", "SHFormatDrive 포맷 종료", "SHFormatDrive dwResult = -3"}},
      {"no library, the system's format fails", kMissing, "P9", {}, kMbResultOk, {}, 1, false, false, false,
       {"SHFormatDrive 포맷 시작", "SHFormatDrive 포맷 종료", "SHFormatDrive dwResult = -1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddFile("Save/game.sav", "progress");
    library_present_ = c.library == kPresent;
    std::vector<FakeDiskprep::Reaction> r;
    for (auto [ok, code] : c.reports) r.push_back(Formats(ok, code));
    if (c.failure_erases)
      r.back() = [this, f = r.back()](const std::string& d, const platform::TargetHandle& w) {
        EraseCard();
        f(d, w);
      };
    if (c.failure_links)
      r.back() = [this, f = r.back()](const std::string& d, const platform::TargetHandle& w) {
        const fs::path pc = card_.parent_path() / "pc_save";
        fs::remove_all(pc);
        fs::rename(card_ / "Save", pc);
        fs::create_directory_symlink(pc, card_ / "Save");
        f(d, w);
      };
    Script(r);
    box_->Answer(c.confirm);
    system_format_ok_ = !c.system_fails;
    std::vector<std::string> trace;
    std::mutex trace_mu;
    log_.SetOutput(1);
    log_.SetSinkForTesting([&](const std::string& line) {
      static constexpr std::string_view kRoad[] = {"SHFormatDrive", "BackupRestoreXml"};
      const size_t at = line.find("]: ");
      if (at == std::string::npos) return;
      std::string text = line.substr(at + 3);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      for (std::string_view k : kRoad)
        if (text.starts_with(k)) {
          std::lock_guard l(trace_mu);
          trace.push_back(text);
          return;
        }
    });
    CardStepsConfig cfg = Config();
    cfg.product_name = c.product;
    // Each format's start finds the document saying the format began.
    const std::string state_file = cfg.state_file;
    std::vector<int32_t> format_when_started;
    auto format = cfg.system_format;
    cfg.system_format = [&, format](const std::string& device) {
      _BACKUPSTATEINFO state;
      std::list<_BACKUPXMLINFO> entries;
      format_when_started.push_back(statedoc::ReadBackupInfoList(state_file, state, entries) ? state.Format : -1);
      return format(device);
    };
    // Asked, the member agrees, and meanwhile another card took the slot.
    struct SwitchingBox : ScriptedMessageBox {
      using ScriptedMessageBox::ScriptedMessageBox;
      std::function<void()> on_show;
      int Show(int kind, const std::string& text, int picture, void* owner) override {
        if (on_show) on_show();
        return ScriptedMessageBox::Show(kind, text, picture, owner);
      }
    };
    std::optional<SwitchingBox> switching;
    if (c.refused) {
      switching.emplace(kMbResultOk);
      switching->on_show = [this] {
        volumes_ = {CardVolume{card_, kDevice, "9999-OTHER"}};
        WriteManifest();
      };
    }
    Make(std::move(cfg));
    Start();
    ASSERT_TRUE(BackupEnded());
    if (c.restored) {
      ASSERT_TRUE(RestoreEnded());
      ExpectRestored(card_);
      EXPECT_EQ(setup_.Format, 1);
      EXPECT_EQ(view_.backup_result.load(), -1);
      EXPECT_EQ(view_.complete_page.load(), -1);
    } else {
      ASSERT_TRUE(WaitFor([&] { return view_.complete_page.load() == kFormatFailed; }));
      EXPECT_EQ(view_.backup_result.load(), kFormatFailed);
      EXPECT_EQ(stop_.load(), 1);
      EXPECT_EQ(steps_->format_result(), 0);
      EXPECT_FALSE(steps_->WorkerStarted(1));
      // A card the format wrote may be half erased: a later start restores
      // it from the backup. A card the format never wrote still holds its
      // files: the backup is a backup, and a later start asks about it as
      // about an interrupted backup, never restoring it over the card.
      // Files the card reaches only through a link are not the card's.
      const bool written = c.failure_erases || c.failure_links;
      const int32_t expected = written ? kFormatStarted : 0;
      EXPECT_EQ(setup_.Format, expected);
      _BACKUPSTATEINFO state;
      std::list<_BACKUPXMLINFO> entries;
      ASSERT_TRUE(statedoc::ReadBackupInfoList(state_file, state, entries));
      EXPECT_EQ(state.Format, expected);
      EXPECT_EQ(BackupAwaitingRestore(setup_.BackupFolder), written);
      if (!c.failure_erases) {
        EXPECT_EQ(ReadAll(card_ / "Save/game.sav"), "progress");
      }
      // The backup stays on the PC for a later run.
      EXPECT_EQ(ReadAll(setup_.BackupFolder + "/game.sav"), "progress");
      EXPECT_EQ(steps_->RunCardRestore(), kFormatFailed);
    }
    for (int32_t f : format_when_started) EXPECT_EQ(f, kFormatStarted);
    if (c.refused) {
      ASSERT_EQ(switching->Questions().size(), 1u);
      EXPECT_TRUE(system_formats_.empty());
    }
    EXPECT_EQ(formatting_.load(), 0);
    std::vector<std::string> calls;
    for (const auto& k : c.calls) calls.push_back(k + " " + kDevice);
    EXPECT_EQ(DiskprepCalls(), calls);
    EXPECT_EQ(system_formats_.size(), static_cast<size_t>(c.system_formats));
    {
      std::lock_guard l(trace_mu);
      EXPECT_EQ(trace, c.system_trace);
    }
    TearDown();
    log_.SetSinkForTesting(nullptr);
    log_.SetOutput(0);
  }
}

// A format whose report never comes, or that ends with WM_DISKPREP_RETURNED
// -1 alone, fails: the run goes on with the fallback.
TEST_F(CardStepsTest, FormatWithoutReportFallsBackToTheLowLevelFormat) {
  const std::vector<std::pair<const char*, FakeDiskprep::Reaction>> silent = {
      {"nothing at all", [](const std::string&, const platform::TargetHandle&) {}},
      {"returned -1 alone",
       [](const std::string&, const platform::TargetHandle& w) {
         w->Post(WM_DISKPREP_RETURNED, static_cast<platform::WPARAM>(-1), 0);
       }},
  };
  for (const auto& [name, reaction] : silent) {
    SCOPED_TRACE(name);
    SetUp();
    AddFile("a.txt", "a");
    Script({reaction, Formats(1, 0)});
    Make(Config());
    Start();
    ASSERT_TRUE(RestoreEnded());
    EXPECT_EQ(DiskprepCalls(), (std::vector<std::string>{std::string("FormatEx ") + kDevice,
                                                         std::string("Format_Low ") + kDevice}));
    ExpectRestored(card_);
    EXPECT_EQ(formatting_.load(), 0);
    TearDown();
  }
}

TEST_F(CardStepsTest, LateFailureReportOfTheFirstFormatIsIgnoredDuringTheFallback) {
  AddFile("a.txt", "a");
  Script({[&](const std::string&, const platform::TargetHandle& w) { w->Post(WM_DISKPREP_DONE, 0, 8); },
          [&](const std::string&, const platform::TargetHandle& w) {
            // The first format's code 11 arrives while the fallback runs.
            w->Post(WM_DISKPREP_DONE, 0, 11);
            Formats(1, 0)("", w);
          }});
  Make(Config());
  Start();
  ASSERT_TRUE(RestoreEnded());
  ExpectRestored(card_);
  EXPECT_EQ(view_.backup_result.load(), -1);
}

TEST_F(CardStepsTest, LowLevelFormatWaitsForTheCardAndEndsTheProgramWhenItNeverComes) {
  AddFile("a.txt", "a");
  Script({Formats(0, 8), [this](const std::string&, const platform::TargetHandle& w) {
            EraseCard();
            volumes_.clear();  // the card does not come back
            WriteManifest();
            w->Post(WM_DISKPREP_DONE, 1, 0);
          }});
  Make(Config());
  Start();
  ASSERT_TRUE(WaitFor([&] { return view_.ended.load(); }));
  EXPECT_EQ(stop_.load(), 1);
  EXPECT_FALSE(steps_->WorkerStarted(1));
  ASSERT_FALSE(box_->Questions().empty());
  EXPECT_EQ(box_->Questions().back().text, kCardNotSeenAgain);
  EXPECT_EQ(ReadAll(setup_.BackupFolder + "/a.txt"), "a");
}

// The formatted card comes back under another mount root (its new label):
// the restore writes there, and the state document says it was formatted.
TEST_F(CardStepsTest, CardBackUnderAnotherRootIsRestoredThere) {
  AddFile("Save/g.sav", "game");
  AddFolder("Empty");
  const fs::path moved = dir_ / "media/VELOR";
  Script({[&](const std::string&, const platform::TargetHandle& w) {
    EraseCard();
    fs::remove(card_);
    fs::create_directories(moved);
    volumes_ = {CardVolume{moved, kDevice, "2222-BBBB"}};
    WriteManifest();
    w->Post(platform::MakeMessage<std::string>(WM_DISKPREP_DONE, 1, 0, moved.string()));
  }});
  CardStepsConfig c = Config();
  const std::string state_file = c.state_file;
  int format_in_document = -1;
  auto real = c.copy;
  c.copy = [&, real](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    if (paths::IsWithin(moved, t) && format_in_document == -1) {
      _BACKUPSTATEINFO state;
      std::list<_BACKUPXMLINFO> entries;
      if (statedoc::ReadBackupInfoList(state_file, state, entries)) format_in_document = state.Format;
    }
    return real(s, t, p);
  };
  Make(std::move(c));
  Start();
  ASSERT_TRUE(RestoreEnded());
  EXPECT_EQ(ReadAll(moved / "Save/g.sav"), "game");
  EXPECT_TRUE(fs::is_directory(moved / "Empty"));
  EXPECT_FALSE(fs::exists(card_));
  EXPECT_EQ(format_in_document, 1);
  std::lock_guard l(view_.mu);
  EXPECT_EQ(view_.moved, std::vector<std::string>{card_.string() + "/ -> " + moved.string() + "/"});
}

// When the format is called, the backup-state document already says the
// format has begun, names the card (block device, serial) and holds every
// entry relative to the card's root: a start after a kill at any moment of
// the format finds the card under whatever root it has and restores it.
TEST_F(CardStepsTest, TheDocumentNamesTheCardAndTheBegunFormatBeforeTheFormat) {
  AddFile("Save/g.sav", "game");
  CardStepsConfig c = Config();
  const std::string state_file = c.state_file;
  _BACKUPSTATEINFO state;
  std::list<_BACKUPXMLINFO> entries;
  bool read = false, awaited = false;
  Script({[&](const std::string& drive, const platform::TargetHandle& w) {
    read = statedoc::ReadBackupInfoList(state_file, state, entries);
    awaited = BackupAwaitingRestore(setup_.BackupFolder);
    Formats(1, 0)(drive, w);
  }});
  Make(std::move(c));
  Start();
  ASSERT_TRUE(RestoreEnded());
  ASSERT_TRUE(read);
  // No clean-up removes the folder until the restore ended well.
  EXPECT_TRUE(awaited);
  EXPECT_FALSE(BackupAwaitingRestore(setup_.BackupFolder));
  EXPECT_EQ(state.Format, kFormatStarted);
  EXPECT_EQ(state.BackupDone, 1);
  EXPECT_EQ(state.CardDevice, kDevice);
  EXPECT_EQ(state.CardSerial, kSerial);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().FilePath, "Save/g.sav");
  EXPECT_EQ(entries.front().bBackup, 1);
  ExpectRestored(card_);
}

// The restored files are written out to the card before the restore counts
// as done: until then the backup-state document and the folder's pending mark
// stay, so that a next start restores a card pulled before its cache reached
// it; a card that cannot be written out ends the restore with its failure.
TEST_F(CardStepsTest, TheRestoreIsDoneOnlyOnceTheCardIsWrittenOut) {
  struct Case {
    int err;
    int32_t result;
  } cases[] = {{0, -1}, {EIO, kRestoreIoError}, {ENODEV, kRestoreFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    SetUp();
    AddFile("Save/g.sav", "game");
    CardStepsConfig config = Config();
    const std::string state_file = config.state_file;
    bool synced = false, recorded_before = true;
    config.sync_card = [&](const std::string& root) {
      std::error_code ec;
      synced = fs::equivalent(root, card_, ec);
      recorded_before = !fs::exists(state_file) || !BackupAwaitingRestore(setup_.BackupFolder) ||
                        backup_install_done_.load() != 0 || !fs::exists(card_ / "Save/g.sav");
      return c.err;
    };
    Script({Formats(1, 0)});
    Make(std::move(config));
    Start();
    ASSERT_TRUE(RestoreEnded());
    EXPECT_TRUE(synced);
    EXPECT_FALSE(recorded_before);
    ExpectRestored(card_);
    if (c.err == 0) {
      EXPECT_FALSE(fs::exists(state_file));
      EXPECT_FALSE(BackupAwaitingRestore(setup_.BackupFolder));
      EXPECT_EQ(backup_install_done_.load(), 1);
      EXPECT_EQ(stop_.load(), 0);
    } else {
      EXPECT_TRUE(WaitFor([&] { return view_.backup_result.load() == c.result; })) << view_.backup_result.load();
      EXPECT_TRUE(fs::exists(state_file));
      EXPECT_TRUE(BackupAwaitingRestore(setup_.BackupFolder));
      EXPECT_EQ(backup_install_done_.load(), 0);
      EXPECT_EQ(stop_.load(), 1);
    }
    TearDown();
  }
}

// The restore copies on while the files it put back are written out to the
// card (on a disk that another program writes to, each flush waits for that
// program's data too), and records a file put back only once a write-out
// that began with it on the card has ended: the first write-out is held
// until half the files are back, and the copy waits for nothing of it.
TEST_F(CardStepsTest, TheRestoreCopiesOnWhileItsFilesAreWrittenOutAndRecordsEachOnlyAfter) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    AddFile("Photo/" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg",
            std::string(2000 + static_cast<size_t>(i), static_cast<char>('a' + i % 26)));
  CardStepsConfig config = Config();
  config.copy = nullptr;  // the real restore copy
  RecordAfterEveryFile(config);
  auto on_card = [&] {
    std::set<std::string> files;  // relative to the card's root, under their own names
    std::error_code ec;
    // Spelt relative by text alone: a temporary listed here may be renamed
    // by the copy before it is looked at again.
    for (auto it = fs::recursive_directory_iterator(card_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().lexically_relative(card_).generic_string();
      if (it->is_regular_file() && contents_.count(name)) files.insert(name);
    }
    return files;
  };
  std::mutex mu;  // the write-out's thread, the restore's worker and the test
  int flushes = 0;
  bool held = false, half_back_meanwhile = false;
  std::set<std::string> carried;  // on the card when a write-out that has ended began
  config.sync_card = [&](const std::string& root) {
    std::set<std::string> now = on_card();
    bool first = false;
    {
      std::lock_guard l(mu);
      first = !held;
      held = true;
    }
    if (first) {
      const bool half = WaitFor([&] { return on_card().size() >= kFiles / 2; });
      std::lock_guard l(mu);
      half_back_meanwhile = half;
    }
    const int err = SyncCardFileSystem(root);
    std::lock_guard l(mu);
    ++flushes;
    carried.insert(now.begin(), now.end());
    return err;
  };
  std::vector<std::string> early;  // recorded put back, not carried by a write-out that ended
  int recorded = 0;                // the most recorded put back before the restore's end
  const std::string state_file = config.state_file;
  config.save_progress = [&] {
    // Half way, the copy lets the first write-out end before the next file.
    if (on_card().size() == kFiles / 2) WaitFor([&] {
        std::lock_guard l(mu);
        return flushes > 0;
      });
    _BACKUPSTATEINFO state;
    std::list<_BACKUPXMLINFO> entries;
    if (!statedoc::ReadBackupInfoList(state_file, state, entries)) return;
    std::lock_guard l(mu);
    int n = 0;
    for (const _BACKUPXMLINFO& e : entries) {
      if (e.bInstall != 1) continue;
      ++n;
      if (!carried.count(e.FilePath)) early.push_back(e.FilePath);
    }
    recorded = std::max(recorded, n);
  };
  Script({Formats(1, 0)});
  Make(std::move(config));
  Start();
  ASSERT_TRUE(RestoreEnded());
  ExpectRestored(card_);
  EXPECT_EQ(backup_install_done_.load(), 1);
  std::lock_guard l(mu);
  EXPECT_TRUE(half_back_meanwhile) << "the restore waited for its first write-out";
  EXPECT_TRUE(early.empty()) << early.size() << " recorded before a write-out carried them, the first "
                             << early.front();
  EXPECT_GT(recorded, 0) << "nothing was recorded before the restore's end";
  EXPECT_EQ(carried.size(), static_cast<size_t>(kFiles));
}

// The backup goes on copying while the copies it made are put on the disk,
// and a copy is recorded only once a write-out that began after it was
// whole has ended: the first write-out is held until every card file has its
// copy, and nothing is recorded meanwhile.
// The backup copies on while what it wrote is flushed and while its
// records are written, however long either takes (on a disk another
// program writes to, each waits for that program's data): the first
// write-out, or the first record (the run's progress written with it), is
// held until every file is copied. Whatever is late, every record names
// only copies whose write-out had ended.
TEST_F(CardStepsTest, TheBackupCopiesOnWhileItsCopiesAreWrittenOutAndRecordsEachOnlyAfter) {
  enum class Held { kWriteOut, kRecord };
  struct Case {
    const char* what;
    int files;
    Held held;
  } const cases[] = {
      {"a few files, the first write-out held", 6, Held::kWriteOut},
      {"more files than a write-out holds open, the first write-out held", 300, Held::kWriteOut},
      {"the first record held", 6, Held::kRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (int i = 0; i < c.files; ++i) AddFile("Photo/p" + std::to_string(i) + ".jpg", std::string(1000 + i, 'p'));
    CardStepsConfig config = Config();
    RecordAfterEveryFile(config);
    const std::string state_file = config.state_file;
    const fs::path folder = setup_.BackupFolder;
    auto copies = [&] {
      int n = 0;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        n += it->is_regular_file() && it->path().extension() == ".jpg";
      return n;
    };
    std::mutex mu;
    int flushes = 0, bound = 0;  // write-outs ended; copies there when the last ended one began
    bool held_once = false, all_copied_meanwhile = false;
    std::vector<std::pair<int, int>> records;  // backed up in the document, and the bound then
    // Held until every file is copied, the first time only.
    auto hold = [&](Held what) {
      {
        std::lock_guard l(mu);
        if (c.held != what || held_once) return;
        held_once = true;
      }
      const bool all = WaitFor([&] { return copies() == c.files; });
      std::lock_guard l(mu);
      all_copied_meanwhile = all;
    };
    config.flush_copies = [&](const std::string&) {
      const int before = copies();
      hold(Held::kWriteOut);
      std::lock_guard l(mu);
      ++flushes;
      bound = before;
      return 0;
    };
    config.save_progress = [&] {
      _BACKUPSTATEINFO state;
      std::list<_BACKUPXMLINFO> entries;
      if (!statedoc::ReadBackupInfoList(state_file, state, entries)) return;
      int backed_up = 0;
      for (const _BACKUPXMLINFO& e : entries) backed_up += e.bBackup;
      {
        std::lock_guard l(mu);
        records.emplace_back(backed_up, bound);
      }
      hold(Held::kRecord);
    };
    Make(std::move(config));
    ASSERT_EQ(steps_->RunCardBackup(), kBackupOk);
    std::lock_guard l(mu);
    EXPECT_TRUE(held_once);
    EXPECT_TRUE(all_copied_meanwhile) << "the backup waited for what it held";
    ASSERT_FALSE(records.empty());
    for (const auto& [backed_up, written_out] : records) EXPECT_LE(backed_up, written_out);
    EXPECT_EQ(records.back().first, c.files);
    for (const _SETUPINFO_BACKUP& e : setup_.backup) EXPECT_EQ(e.bBackup, 1) << e.FilePath;
    TearDown();
  }
}

TEST_F(CardStepsTest, AnotherCardInTheSlotIsNotFormatted) {
  AddFile("a.txt", "a");
  CardStepsConfig c = Config();
  auto real = c.copy;
  c.copy = [&, real](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    const int rc = real(s, t, p);
    // After the backup, another card takes the slot (same device name).
    volumes_ = {CardVolume{card_, kDevice, "9999-OTHER"}};
    WriteManifest();
    return rc;
  };
  Make(std::move(c));
  Start();
  ASSERT_TRUE(WaitFor([&] { return view_.complete_page.load() == kFormatFailed; }));
  EXPECT_TRUE(DiskprepCalls().empty());
  EXPECT_EQ(ReadAll(card_ / "a.txt"), "a");
  EXPECT_EQ(stop_.load(), 1);
}

TEST_F(CardStepsTest, NoFormatOnceTheRunIsStoppedOrADownloadFailed) {
  for (auto* flag : {&stop_, &download_failed_}) {
    AddFile("a.txt", "a");
    Make(Config());
    OnPage([&] {
      flag->store(1);
      steps_->OnBackupDone();
    });
    EXPECT_TRUE(DiskprepCalls().empty());
    EXPECT_FALSE(steps_->WorkerStarted(1));
    EXPECT_EQ(formatting_.load(), 0);
    flag->store(0);
  }
}

TEST_F(CardStepsTest, RestoreOfAnUnmountedCardFails) {
  AddFile("a.txt", "a");
  Script({[this](const std::string&, const platform::TargetHandle& w) {
    EraseCard();
    volumes_.clear();
    WriteManifest();
    fs::remove(card_);
    w->Post(WM_DISKPREP_DONE, 1, 0);
  }});
  Make(Config());
  Start();
  ASSERT_TRUE(RestoreEnded());
  ASSERT_TRUE(WaitFor([&] { return view_.backup_result.load() == kRestoreFailed; }));
  EXPECT_EQ(stop_.load(), 1);
  EXPECT_FALSE(fs::exists(card_));
  EXPECT_TRUE(fs::exists(Config().state_file));  // kept for a later run
}

// Stored paths from an earlier run's document that leave the card or the
// backup folder are never followed.
TEST_F(CardStepsTest, RestoreRefusesPathsOutsideTheCardAndTheBackupFolder) {
  const fs::path outside = dir_ / "outside.txt";
  WriteFile(dir_ / "secret", "secret");
  struct Case {
    std::string file_path, backup_path;
  } cases[] = {
      {outside.string(), setup_.BackupFolder + "/a.txt"},
      {(card_ / "../outside.txt").string(), setup_.BackupFolder + "/a.txt"},
      {(card_ / "a.txt").string(), (dir_ / "secret").string()},
      {(card_ / "a.txt").string(), setup_.BackupFolder + "/../../../secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_path + " " + c.backup_path);
    stop_.store(0);
    setup_.Format = 1;
    setup_.backup.clear();
    _SETUPINFO_BACKUP e;
    e.bBackup = 1;
    e.FilePath = c.file_path;
    e.BackupPath = c.backup_path;
    e.FileSize = 6;
    setup_.backup.push_back(e);
    WriteFile(setup_.BackupFolder + "/a.txt", "backup");
    Make(Config());
    EXPECT_EQ(steps_->RunCardRestore(), kRestoreFailed);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(card_ / "a.txt"));
  }
}

TEST_F(CardStepsTest, RestoreRetriesThreeTimesThenStops) {
  struct Case {
    int err;
    int32_t result;
    size_t messages;
  } cases[] = {{EIO, kRestoreIoError, 1}, {ENOENT, kRestoreFailed, 1}, {EACCES, kRestoreFailed, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    stop_.store(0);
    NewBox();
    setup_.Format = 1;
    setup_.backup.clear();
    contents_.clear();
    AddFile("r.txt", "r");
    setup_.backup[0].bBackup = 1;
    setup_.backup[0].BackupPath = setup_.BackupFolder + "/r.txt";
    WriteFile(setup_.backup[0].BackupPath, "r");
    failures_["r.txt"] = {c.err};
    {
      std::lock_guard l(copy_mu_);
      copies_.clear();
    }
    Make(Config());
    EXPECT_EQ(steps_->RunCardRestore(), c.result);
    EXPECT_EQ(Copies().size(), 4u);
    EXPECT_EQ(box_->Questions().size(), c.messages);  // quiet after the first
    EXPECT_EQ(stop_.load(), 1);
    EXPECT_EQ(setup_.backup[0].bInstall, 0);
  }
}

// The restore writes each file under a temporary name in its folder and
// renames it: while the copy runs, the card's name holds nothing cut short (a
// run killed then leaves the file whole or not there), and a link planted
// under the temporary name is replaced, never followed.
TEST_F(CardStepsTest, RestoreWritesEachFileWholeUnderItsNameOrNotAtAll) {
  const fs::path outside = dir_ / "outside.txt";
  WriteFile(outside, "outside");
  setup_.Format = 1;
  AddFile("Music/song.mp3", std::string(300000, 's'));
  setup_.backup[0].bBackup = 1;
  setup_.backup[0].BackupPath = setup_.BackupFolder + "/song.mp3";
  WriteFile(setup_.backup[0].BackupPath, contents_["Music/song.mp3"]);
  fs::remove(card_ / "Music/song.mp3");
  fs::create_symlink(outside, card_ / "Music/~song.mp3.restore");
  CardStepsConfig c = Config();
  auto real = c.copy;
  bool name_held_during_copy = false;
  c.copy = [&, real](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    const int rc = real(s, t, p);
    name_held_during_copy |= fs::exists(fs::symlink_status(card_ / "Music/song.mp3"));
    return rc;
  };
  Make(std::move(c));
  EXPECT_EQ(steps_->RunCardRestore(), kBackupOk);
  EXPECT_FALSE(name_held_during_copy);
  ExpectRestored(card_);
  EXPECT_EQ(ReadAll(outside), "outside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(card_ / "Music/~song.mp3.restore")));
}

// The real copy of the restore (no copy configured) writes below the card's
// root through the folder it keeps open from one file to the next: files go
// back into the right folders as it moves between them, a file the card holds
// under the name is replaced whole, and a card pulled between two files of
// one folder ends the restore as a pulled card, with nothing written where
// the card was mounted (the PC's own disk then).
TEST_F(CardStepsTest, TheRealRestoreCopyFollowsItsFoldersAndStopsAtAPulledCard) {
  struct Case {
    const char* name;
    bool pull_after_first;
  } cases[] = {{"card stays", false}, {"card pulled", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop_.store(0);
    fs::remove_all(card_);
    fs::remove_all(setup_.BackupFolder);
    setup_.backup.clear();
    contents_.clear();
    setup_.Format = 1;
    AddFile("Music/a.mp3", "aaa");
    AddFile("Photo/Trip/b.jpg", "bbbb");
    AddFile("Music/c.mp3", "ccccc");
    AddFile("Music/d.mp3", "dd");
    AddFolder("Empty/Sub");
    for (auto& e : setup_.backup) {
      e.bBackup = 1;
      e.BackupPath = setup_.BackupFolder + "/" + e.FileName;
      if (e.bFolder)
        fs::create_directories(e.BackupPath);
      else
        WriteFile(e.BackupPath, ReadAll(e.FilePath));
    }
    fs::remove_all(card_);
    fs::create_directories(card_ / "Music");
    WriteFile(card_ / "Music/a.mp3", "the card's older bytes, longer than the backup's");
    CardStepsConfig config = Config();
    config.copy = nullptr;
    RecordAfterEveryFile(config);
    int saved = 0;
    if (c.pull_after_first)
      config.save_progress = [&] {
        if (++saved == 3) fs::remove_all(card_);  // after Music/c.mp3, before Music/d.mp3
      };
    Make(std::move(config));
    if (!c.pull_after_first) {
      EXPECT_EQ(steps_->RunCardRestore(), kBackupOk);
      ExpectRestored(card_);
      EXPECT_TRUE(fs::is_directory(card_ / "Empty/Sub"));
      // No temporary file stays beside the restored ones.
      for (const auto& e : fs::recursive_directory_iterator(card_)) {
        if (e.is_regular_file()) {
          EXPECT_TRUE(contents_.count(fs::relative(e.path(), card_).string())) << e.path();
        }
      }
      continue;
    }
    EXPECT_EQ(steps_->RunCardRestore(), kRestoreFailed);
    EXPECT_EQ(stop_.load(), 1);
    EXPECT_FALSE(fs::exists(card_));
    EXPECT_EQ(setup_.backup[2].bInstall, 1);
    EXPECT_EQ(setup_.backup[3].bInstall, 0);
    bool told_pulled = false;
    for (const auto& q : box_->Questions()) told_pulled |= q.text.find("USB 연결을 확인") != std::string::npos;
    EXPECT_TRUE(told_pulled);
  }
}

// A card folder or file that is a link to the PC's, planted before the run
// (a backup list taken up after a restart) or swapped in between two files
// of the backup or the restore: the backup reads nothing of the PC's, the
// restore writes nothing outside the card, and each ends with its failure.
TEST_F(CardStepsTest, CardLinksNeverCarryFilesBetweenTheCardAndThePc) {
  struct Case {
    const char* what;
    bool restore;
    bool swap_after_first;  // else planted before the run
    const char* link;       // below the card
    const char* to;         // below the outside folder
  };
  const Case cases[] = {
      {"backup, a file link planted", false, false, "Music/link.mp3", "victim.mp3"},
      {"backup, a folder link planted", false, false, "Photo", ""},
      {"backup, a folder swapped for a link", false, true, "Photo", ""},
      {"restore, a folder link planted", true, false, "Photo", ""},
      {"restore, a folder swapped for a link", true, true, "Photo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const fs::path outside = dir_ / "pc/outside";
    WriteFile(outside / "victim.mp3", "the PC's song");
    WriteFile(outside / "Trip/secret.txt", "the PC's secret");
    const std::string before = testing::TreeSnapshot(outside);
    AddFile("Music/a.mp3", "aaa");
    AddFile("Music/link.mp3", "the card's song");
    AddFile("Photo/Trip/secret.txt", "the card's photo");
    if (c.restore) {
      for (auto& e : setup_.backup) {
        e.bBackup = 1;
        e.BackupPath = setup_.BackupFolder + "/" + e.FileName;
        WriteFile(e.BackupPath, ReadAll(e.FilePath));
      }
      setup_.Format = 1;
    }
    auto plant = [&] {
      const fs::path at = card_ / c.link;
      fs::rename(at, fs::path(at.string() + ".moved"));
      if (std::string(c.to).empty())
        fs::create_directory_symlink(outside, at);
      else
        fs::create_symlink(outside / c.to, at);
    };
    if (!c.swap_after_first) plant();
    CardStepsConfig config = Config();
    config.copy = nullptr;
    RecordAfterEveryFile(config);
    int saved = 0;
    if (c.swap_after_first && c.restore)
      config.save_progress = [&] {
        if (++saved == 1) plant();
      };
    else if (c.swap_after_first)
      config.after_backup_item = [&] {
        if (++saved == 1) plant();
      };
    box_->Answer(kMbResultNo);  // the backup's question: the item is not left out
    Make(std::move(config));
    const int32_t result = c.restore ? steps_->RunCardRestore() : steps_->RunCardBackup();
    EXPECT_EQ(result, c.restore ? kRestoreFailed : kBackupCopyFailed);
    EXPECT_EQ(testing::TreeSnapshot(outside), before);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(setup_.BackupFolder, ec)) {
      if (!e.is_regular_file()) continue;
      const std::string bytes = ReadAll(e.path());
      EXPECT_EQ(bytes.find("the PC's"), std::string::npos) << e.path();
    }
    TearDown();
  }
}

// A link at a restored file's name: in a folder the card already held it is
// refused, as before the run; in a folder the restore made, one planted
// while the restore runs is replaced by the file, never written through.
TEST_F(CardStepsTest, ALinkAtARestoredNameIsRefusedOrReplacedNeverFollowed) {
  struct Case {
    const char* what;
    const char* folder;  // of both files
    bool folder_on_card;
    int32_t result;
  } const cases[] = {
      {"a folder the card held, the link there before the run", "Music", true, kRestoreFailed},
      {"a folder the restore made, the link planted after its first file", "New/Deep", false, kBackupOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const fs::path victim = dir_ / "pc/victim.mp3";
    WriteFile(victim, "the PC's song");
    const std::string folder = c.folder;
    AddFile(folder + "/a.mp3", "aaa");
    AddFile(folder + "/b.mp3", "bbbb");
    for (auto& e : setup_.backup) {
      e.bBackup = 1;
      e.BackupPath = setup_.BackupFolder + "/" + e.FileName;
      WriteFile(e.BackupPath, ReadAll(e.FilePath));
    }
    setup_.Format = 1;
    fs::remove_all(card_);
    fs::create_directories(card_);
    const fs::path link = card_ / folder / "b.mp3";
    if (c.folder_on_card) {
      fs::create_directories(link.parent_path());
      fs::create_symlink(victim, link);
    }
    CardStepsConfig config = Config();
    config.copy = nullptr;
    RecordAfterEveryFile(config);
    int saved = 0;
    config.save_progress = [&] {
      if (++saved == 1 && !c.folder_on_card) fs::create_symlink(victim, link);
    };
    Make(std::move(config));
    EXPECT_EQ(steps_->RunCardRestore(), c.result);
    EXPECT_EQ(ReadAll(victim), "the PC's song");
    if (c.result == kBackupOk) {
      EXPECT_FALSE(fs::is_symlink(link));
      EXPECT_EQ(ReadAll(link), "bbbb");
    } else {
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(setup_.backup[1].bInstall, 0);
    }
    TearDown();
  }
}

// A restore refused by the card (access denied) removes what its copy left
// under the temporary name; the file the card holds under its own name stays.
TEST_F(CardStepsTest, ARefusedRestoreRemovesItsPartialCopyAndKeepsTheCardsFile) {
  setup_.Format = 1;
  AddFile("Music/song.mp3", "the member's own");
  setup_.backup[0].bBackup = 1;
  setup_.backup[0].BackupPath = setup_.BackupFolder + "/song.mp3";
  WriteFile(setup_.backup[0].BackupPath, "backed up");
  CardStepsConfig c = Config();
  c.copy = [](const fs::path&, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>&) {
    WriteFile(t, "part");
    return EACCES;
  };
  Make(std::move(c));
  EXPECT_EQ(steps_->RunCardRestore(), kRestoreFailed);
  EXPECT_EQ(ReadAll(card_ / "Music/song.mp3"), "the member's own");
  EXPECT_FALSE(fs::exists(fs::symlink_status(card_ / "Music/~song.mp3.restore")));
}

// ---- the card's error files ----

std::string MapInfo(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST(MapDataVersionTest, VersionFromTheInformationFile) {
  struct Case {
    const char* rel;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"mapdata/mapdatainfo.bin", MapInfo(u"A 06.5.1 rest"), "0651"},
      {"MapData/MapDataInfo.BIN", MapInfo(u"A 06.5.1 rest"), "0651"},  // FAT knows no case
      {"velor3d/mapdata/mapdatainfo.bin", MapInfo(u"X 7.0 y"), "70"},
      {"mapdata/mapdatainfo.bin", MapInfo(u"\uFEFF#5.12.0030 KR 2025\r\n"), "5120030"},  // as the device writes it
      {"mapdata/mapdatainfo.bin", MapInfo(u"\uFEFF#5.12.0031\r\nKR 2025"), "5120031"},    // the line ends it
      {"mapdata/mapdatainfo.bin", MapInfo(u"A 0651"), ""},  // no blank after it
      {"mapdata/mapdatainfo.bin", MapInfo(u"A"), ""},
      {"mapdata/mapdatainfo.bin", MapInfo(u"A 가.나 z"), "가나"},
      {"mapdata/mapdatainfo.bin", MapInfo(u"A 123456789012345678901234567890 z"), ""},  // past 64 bytes
      {"other/mapdatainfo.bin", MapInfo(u"A 1 z"), "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    TempDir dir;
    dir.Write(c.rel, c.bytes);
    EXPECT_EQ(ReadMapDataVersion(dir.path().string() + "/"), c.expected);
  }
  TempDir empty;
  EXPECT_EQ(ReadMapDataVersion(empty.path().string() + "/"), "NULL");
}

TEST(DeviceErrorFilesTest, CopiesNamedForTheMemberAndStartsTheCommandOnce) {
  TempDir dir;
  const fs::path card = dir / "card";
  dir.Write("card/velorefc/err.log", "e1");
  dir.Write("card/velorefc/crash", "e2");
  dir.Write("card/velorefc/a.b.txt", "e3");
  dir.Write("card/velorefc/sub/inner.log", "not taken");
  fs::create_symlink(dir / "pc-secret", card / "velorefc/link.log");
  dir.Write("pc-secret", "secret");
  dir.Write("card/mapdata/mapdatainfo.bin", MapInfo(u"A 06.5.1 z"));
  std::vector<std::pair<std::string, std::string>> started;
  ErrorFileContext ctx;
  ctx.root = card.string() + "/";
  ctx.backup_folder = (dir / "pc/Backup").string();
  ctx.user_id = "member/1";  // texts end up in one file name
  ctx.product_name = "P9:x";
  ctx.product_code = "..";
  ctx.program = dir / "Flashrun32";
  ctx.start = [&](const fs::path& p, const std::string& arg) { started.push_back({p.string(), arg}); };
  ctx.now = [] {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 13;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  };
  // What an earlier run killed in the middle of a copy left there.
  dir.Write("pc/Backup/Velorefc/.err__member_1__P9_x__0651______20261212081500__0.log.4242.tmp", "e");
  const auto made = CollectDeviceErrorFiles(ctx);
  const std::string folder = (dir / "pc/Backup/Velorefc").string();
  EXPECT_FALSE(fs::exists(dir / "pc/Backup/Velorefc/.err__member_1__P9_x__0651______20261212081500__0.log.4242.tmp"))
      << "a killed run's temporary stayed";
  std::set<std::string> names;
  for (const auto& p : made) names.insert(fs::path(p).filename().string());
  // Listing order decides the numbers; the names without them are fixed.
  std::set<std::string> stems;
  std::map<std::string, std::string> bytes;
  for (const auto& p : made) {
    std::string n = fs::path(p).filename().string();
    const size_t at = n.rfind("__");
    std::string tail = n.substr(at + 2);
    size_t digits = 0;
    while (digits < tail.size() && std::isdigit(static_cast<unsigned char>(tail[digits]))) ++digits;
    stems.insert(n.substr(0, at + 2) + "#" + tail.substr(digits));
    EXPECT_EQ(fs::path(p).parent_path(), folder);
  }
  EXPECT_EQ(stems, (std::set<std::string>{
                       "err__member_1__P9_x__0651______20261213090507__#.log",
                       "crash__member_1__P9_x__0651______20261213090507__#crash",
                       "a.b__member_1__P9_x__0651______20261213090507__#.txt",
                   }));
  std::set<std::string> contents;
  for (const auto& p : made) contents.insert(ReadAll(p));
  EXPECT_EQ(contents, (std::set<std::string>{"e1", "e2", "e3"}));
  // Numbers 0, 1, 2 in listing order, one each.
  std::set<char> numbers;
  for (const auto& n : names) numbers.insert(n[n.rfind("__") + 2]);
  EXPECT_EQ(numbers, (std::set<char>{'0', '1', '2'}));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, (dir / "Flashrun32").string());
  EXPECT_EQ(started[0].second, "V_SUITE_UP|F|" + folder);
}

TEST(DeviceErrorFilesTest, NothingToCollectStartsNothing) {
  TempDir dir;
  for (bool make_folder : {false, true}) {
    if (make_folder) fs::create_directories(dir / "card/velorefc/only-a-folder");
    int started = 0;
    ErrorFileContext ctx;
    ctx.root = (dir / "card").string() + "/";
    ctx.backup_folder = (dir / "pc").string();
    ctx.program = dir / "Flashrun32";
    ctx.start = [&](const fs::path&, const std::string&) { ++started; };
    EXPECT_TRUE(CollectDeviceErrorFiles(ctx).empty());
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(fs::exists(dir / "pc/Velorefc"));
  }
}

TEST_F(CardStepsTest, BackupCollectsTheErrorFilesFirst) {
  AddFile("velorefc/e.log", "err");
  CardStepsConfig c = Config();
  c.collect_error_files = true;
  std::vector<std::string> args;
  c.error_files.program = dir_ / "Flashrun32";
  c.error_files.start = [&](const fs::path&, const std::string& a) { args.push_back(a); };
  Script({Formats(1, 0)});
  Make(std::move(c));
  Start();
  ASSERT_TRUE(RestoreEnded());
  EXPECT_EQ(args, std::vector<std::string>{"V_SUITE_UP|F|" + (dir_ / "pc/Backup/Velorefc").string()});
  EXPECT_EQ(ReadAll(card_ / "velorefc/e.log"), "err");  // the card's own backup put it back
}

}  // namespace
}  // namespace velor::upgrader
