// The copy progress dialog's worker on its own thread against a dialog
// stand-in with its own loop: cancel by the step's answer, the dialog closing
// mid-file, questions answered on the dialog's thread, and the clipboard
// cases that copy nothing. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/platform/handheld.h"
#include "common/platform/text.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/CopyTransfer.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/tests/test_handheld.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::datadeck {
namespace {

namespace fs = std::filesystem;
namespace hh = handheld;
using platform::LoopTarget;
using platform::LRESULT;
using platform::Message;

class CopyWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::CreateTestHandheld(dir_ / "handhelds").empty());
    ASSERT_TRUE(rapi_.Load());
    ASSERT_TRUE(rapi_.Connect());
    f_ = ClipboardFormats::Register();
    for (const char* n : {"a.bin", "b.bin", "c.bin"}) {
      fs::create_directories(dir_ / "handhelds/pda/Storage Card/src");
      // Each file is 100000 bytes of its name's first letter. In blocks of 16 KiB that is six full
      // ones (98304 bytes) and a rest of 1696, so seven blocks a file.
      std::ofstream(dir_ / "handhelds/pda/Storage Card/src" / n, std::ios::binary) << std::string(100000, n[0]);
    }
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    rapi_.Disconnect();
    ::unsetenv(hh::kHandheldsVariable);
  }
  // The type goes into both the device block and the drop effect, so the two agree: 1 is a copy, 2
  // a move.
  std::shared_ptr<MemoryDataObject> Group(int type) {
    auto data = std::make_shared<MemoryDataObject>();
    const auto entries = ExpandDeviceSelection(rapi_, "\\Storage Card\\src",
                                               {{"a.bin", false}, {"b.bin", false}, {"c.bin", false}});
    data->Set(f_.hpc_group, *BuildDeviceBlock("\\Storage Card\\src", entries, type));
    data->Set(f_.drop_effect, EncodeDropEffect(type));
    return data;
  }
  TransferParams Params(int mode, const fs::path& target) {
    TransferParams p;
    p.mode = mode;
    p.idlist_format = f_.idlist;
    p.drop_effect_format = f_.drop_effect;
    p.private_format = ShellItemUtil().private_format();
    p.target = target.string();
    return p;
  }
  std::set<std::string> OutNames() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) names.insert(e.path().filename().string());
    return names;
  }

  // The order matters on destruction: fm_ holds the address of rapi_ and goes before it, and dir_,
  // declared first, goes last, after the members that work on its files.
  velor::testing::TempDir dir_;
  RapiLibrary rapi_;
  CVELOR_FileManager fm_{&rapi_};
  ClipboardFormats f_;
};

// The dialog stand-in: counts steps on its own thread, answers "cancel" from
// step cancel_from, and signals DONE.
struct Dialog {
  // Atomic because the handler runs on the target's thread while the test reads them. A
  // cancel_from of 0 means never cancel; with 9, steps 1 to 8 answer 0 and step 9 answers 1.
  std::atomic<int> steps{0}, done{0}, cancel_from{0};
  std::atomic<int> asked{0};
  // The handler keeps this, so a Dialog has to outlive the worker that sends to it. The tests
  // declare it before the worker, which is therefore destroyed first.
  std::shared_ptr<LoopTarget> target = std::make_shared<LoopTarget>([this](const Message& m) -> LRESULT {
    if (m.msg == WM_PROGRESS_STEP) return ++steps >= cancel_from.load() && cancel_from.load() > 0 ? 1 : 0;
    if (m.msg == WM_PROGRESS_DONE) done = 1;
    if (m.msg == WM_PROGRESS_ASK) {
      ++asked;
      return 1;
    }
    return 0;
  });
  // Polls every 10 ms and gives false when the scaled limit of 5 seconds passes without a DONE.
  bool WaitDone() {
    for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(5));
         !done && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done.load() == 1;
  }
};

TEST_F(CopyWorkerTest, CancelAnsweredByTheDialogStopsAfterTheBlockInHand) {
  Dialog dialog;
  dialog.cancel_from = 9;  // the third block of b.bin (a.bin is 7 blocks)
  {
    // An interval of 0 keeps the steps from being summed, which the exact step count below depends
    // on.
    CopyWorker worker(fm_, Group(2), Params(kTransferDeviceGroupToPc, dir_ / "out"), dialog.target,
                      std::chrono::milliseconds(0));
    ASSERT_TRUE(dialog.WaitDone());
    worker.Join();
    EXPECT_TRUE(worker.done());
  }
  EXPECT_EQ(dialog.steps.load(), 9);
  EXPECT_EQ(OutNames(), (std::set<std::string>{"a.bin"}));
  EXPECT_EQ(fs::file_size(dir_ / "out/a.bin"), 100000u);
  // A move gives up its source file by file: a.bin was complete and is gone from the handheld,
  // while b.bin, cut off midway, and c.bin, not yet begun, are still there.
  EXPECT_FALSE(fs::exists(dir_ / "handhelds/pda/Storage Card/src/a.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "handhelds/pda/Storage Card/src/b.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "handhelds/pda/Storage Card/src/c.bin"));
}

// A drop's virtual files (a file group whose contents are read from the
// handheld by path) written by the worker: every byte of a file counts on the
// bars, and a cancel mid-file keeps nothing of that file.
TEST_F(CopyWorkerTest, ADroppedFileGroupIsWrittenByTheWorkerAndACancelKeepsNoPartOfAFile) {
  const auto entries =
      ExpandDeviceSelection(rapi_, "\\Storage Card\\src", {{"a.bin", false}, {"b.bin", false}, {"c.bin", false}});
  auto data = std::make_shared<MemoryDataObject>();
  data->Set(f_.file_group, *BuildFileGroupDescriptorW(DescriptorsFor(entries)));
  // The reader holds its own copy of entries. The index is tested first, so one past the end
  // answers false without touching an entry.
  data->SetFileContents([this, entries](size_t i, const std::function<bool(std::string_view)>& sink) {
    return i < entries.size() && RenderDeviceFile(rapi_, entries[i].full, sink);
  });
  Dialog dialog;
  dialog.cancel_from = 9;  // the second piece of b.bin (a.bin is 7 pieces of 16 KiB)
  {
    CopyWorker worker(fm_, data, Params(kTransferFileGroupToPc, dir_ / "out"), dialog.target,
                      std::chrono::milliseconds(0));
    ASSERT_TRUE(dialog.WaitDone());
    worker.Join();
    // A cancelled drop reports 0 even though a.bin was written in full.
    EXPECT_EQ(worker.outcome().result, 0);
  }
  EXPECT_EQ(dialog.steps.load(), 9);
  EXPECT_EQ(OutNames(), (std::set<std::string>{"a.bin"}));
  EXPECT_EQ(fs::file_size(dir_ / "out/a.bin"), 100000u);
}

TEST_F(CopyWorkerTest, ClosingTheDialogMidFileCancelsAndJoins) {
  for (bool close_target_first : {false, true}) {
    SCOPED_TRACE(close_target_first);
    for (const auto& e : fs::directory_iterator(dir_ / "out")) fs::remove_all(e.path());
    // The dialog's thread is busy at the second step until the dialog has closed.
    std::atomic<int> steps{0};
    std::atomic<bool> closed{false};
    // Stalling in the second step keeps the worker waiting for that step's answer, so the close
    // falls in the middle of a.bin, at step 2 of 7.
    auto target = std::make_shared<LoopTarget>([&](const Message& m) -> LRESULT {
      if (m.msg == WM_PROGRESS_STEP && ++steps == 2)
        while (!closed.load()) std::this_thread::yield();
      return 0;
    });
    auto worker = std::make_unique<CopyWorker>(fm_, Group(1), Params(kTransferDeviceGroupToPc, dir_ / "out"),
                                               target, std::chrono::milliseconds(0));
    while (steps.load() < 2) std::this_thread::yield();
    // Abandon has to come before closed is set: the stalled step is answered with 0, which by
    // itself would let the copy go on.
    worker->Abandon();
    closed = true;
    if (close_target_first) target->Close();  // later Sends answer 0 at once
    worker.reset();  // joins
    EXPECT_TRUE(OutNames().empty());
    EXPECT_EQ(steps.load(), 2);
  }
}

// Steps faster than the interval are summed: every byte reaches the bars,
// fewer messages cross, and a cancel still stops the copy.
TEST_F(CopyWorkerTest, SummedStepsCarryEveryByteAndStillCancel) {
  struct Bars {
    std::atomic<uint64_t> bytes{0}, total{0};
    std::atomic<int> sends{0}, done{0};
    std::atomic<bool> cancel{false};
  } bars;
  auto target = std::make_shared<LoopTarget>([&](const Message& m) -> LRESULT {
    if (m.msg == WM_PROGRESS_STEP) {
      ++bars.sends;
      // wParam carries the bytes gathered since the last message, so adding them up gives the full
      // amount however few messages arrive.
      bars.bytes += m.wParam;
      return bars.cancel.load() ? 1 : 0;
    }
    if (m.msg == WM_PROGRESS_RANGE2) bars.total = m.wParam;
    if (m.msg == WM_PROGRESS_DONE) bars.done = 1;
    return 0;
  });
  {
    CopyWorker worker(fm_, Group(1), Params(kTransferDeviceGroupToPc, dir_ / "out"), target,
                      std::chrono::milliseconds(1000));
    worker.Join();
  }
  // Three files of 100000 bytes. A sum that was still waiting at the end and never sent would
  // leave bytes below total.
  EXPECT_EQ(bars.bytes.load(), 300000u);
  EXPECT_EQ(bars.total.load(), 300000u);
  EXPECT_LT(bars.sends.load(), 10);  // 21 blocks: summed up to the next file's messages
  EXPECT_EQ(OutNames(), (std::set<std::string>{"a.bin", "b.bin", "c.bin"}));
  for (const auto& e : fs::directory_iterator(dir_ / "out")) fs::remove(e.path());
  // bytes and sends still hold the first run's counts, so the second run checks only the files.
  bars.cancel = true;
  {
    CopyWorker worker(fm_, Group(1), Params(kTransferDeviceGroupToPc, dir_ / "out"), target,
                      std::chrono::milliseconds(1000));
    worker.Join();
  }
  // Not even a.bin is kept, so the cancel has to be heard before the first file counts as
  // finished, however long the interval.
  EXPECT_TRUE(OutNames().empty());
}

TEST_F(CopyWorkerTest, QuestionsAreAnsweredOnTheDialogsThread) {
  fs::create_directories(dir_ / "pc");
  std::ofstream(dir_ / "pc/x.txt") << "new";
  // A file of the same name but other contents in the target folder is what raises the question.
  std::ofstream(dir_ / "out/x.txt") << "old";
  auto data = std::make_shared<MemoryDataObject>();
  data->Set(f_.hdrop, EncodeUriList({(dir_ / "pc/x.txt").string()}));
  data->Set(f_.drop_effect, EncodeDropEffect(kDropEffectCopy));
  Dialog dialog;
  CopyWorker worker(fm_, data, Params(kTransferPcToPc, dir_ / "out"), dialog.target);
  ASSERT_TRUE(dialog.WaitDone());
  worker.Join();
  // One clash, one question. The dialog's answer of 1 lets the new file take the old one's place.
  EXPECT_EQ(dialog.asked.load(), 1);
  std::ifstream in(dir_ / "out/x.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(worker.outcome().result, 1);
}

TEST_F(CopyWorkerTest, ClipboardsThatCarryNothingToPasteEndAtOnce) {
  struct Case {
    const char* what;
    std::function<void(MemoryDataObject&)> fill;
    int mode;
    bool empty_clipboard;
  };
  const uint32_t private_format = ShellItemUtil().private_format();
  // Only the private format on its own sets empty_clipboard; a clipboard with nothing at all
  // doesn't. The third row has both files and an effect, but its mode looks for device groups, so
  // it copies nothing either.
  const Case cases[] = {
      {"only the private format", [&](MemoryDataObject& d) { d.Set(private_format, "x"); }, kTransferToDevice, true},
      {"files without an effect",
       [&](MemoryDataObject& d) { d.Set(f_.hdrop, EncodeUriList({(dir_ / "out").string()})); }, kTransferToDevice,
       false},
      {"a PC file list offered to a PC paste of device groups",
       [&](MemoryDataObject& d) {
         d.Set(f_.hdrop, EncodeUriList({(dir_ / "x").string()}));
         d.Set(f_.drop_effect, EncodeDropEffect(1));
       },
       kTransferDeviceGroupToPc, false},
      {"nothing at all", [](MemoryDataObject&) {}, kTransferToDevice, false},
  };
  for (const Case& c : cases) {
    auto data = std::make_shared<MemoryDataObject>();
    c.fill(*data);
    Dialog dialog;
    CopyWorker worker(fm_, data, Params(c.mode, "\\Storage Card\\"), dialog.target);
    // DONE has to come even when there is nothing to copy, since the dialog learns of the end by
    // that message.
    EXPECT_TRUE(dialog.WaitDone()) << c.what;
    worker.Join();
    EXPECT_EQ(worker.outcome().empty_clipboard, c.empty_clipboard) << c.what;
    EXPECT_EQ(dialog.steps.load(), 0) << c.what;
  }
  EXPECT_TRUE(OutNames().empty());
}

}  // namespace
}  // namespace velor::datadeck
