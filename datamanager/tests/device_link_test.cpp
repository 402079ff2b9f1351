/*
 * Drives a VelorRAPI link against simulated handhelds, each a folder built from a Description
 * under a temporary directory. The fixture points the layer at that directory through an
 * environment variable and opens the RAPI library itself, so that it can read the counters the
 * link's own calls leave there. A test typically creates a handheld, scripts the message box
 * answers, probes or pushes a file, then compares results, prompts and counters. Clock, program
 * folder and counters are shared by the whole process, so they are put back after each test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/clock.h"
#include "common/platform/folders.h"
#include "common/platform/handheld.h"
#include "common/service/MessageBox.h"
#include "datamanager/VelorRAPI.h"
#include "tests/support/temp_dir.h"

namespace velor::datadeck {
namespace {

namespace fs = std::filesystem;
namespace hh = handheld;

// 64-bit on purpose: the 4096 MB cards below come to 2^32 bytes, one more than 32 bits can hold.
constexpr uint64_t kMb = 1024 * 1024;

// Builds a handheld whose cards are half free, so a card given as 512 reads back as 512 MB total
// and 256 MB free. The card order here need not be the order a probe reports.
hh::Description Pda(const char* oem, std::vector<std::pair<const char*, uint64_t>> cards_mb = {}) {
  hh::Description d;
  d.oem = oem;
  d.platform = "PocketPC";
  d.store = hh::Sizes{64 * kMb, 32 * kMb};
  for (const auto& [name, mb] : cards_mb) d.cards.push_back({name, {mb * kMb, mb * kMb / 2}});
  return d;
}

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture holds its own handle on the layer. Opening a library that is already loaded yields
// the same object, so the counters read here include what the link under test did.
class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(hh::kHandheldsVariable, (dir_ / "handhelds").c_str(), 1);
    // Opened before a test can redirect the program folder. The case without librapi.so does so
    // later and still needs working counters.
    layer_ = ::dlopen((platform::ProgramFolder() / rapi::kLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(layer_, nullptr) << ::dlerror();
    counters_ = reinterpret_cast<rapi::PfnVelorRapiCounters>(::dlsym(layer_, rapi::kCountersExport));
    reset_ = reinterpret_cast<rapi::PfnVelorRapiReset>(::dlsym(layer_, rapi::kResetExport));
    ASSERT_TRUE(counters_ && reset_);
    reset_();
  }
  // Runs even when an ASSERT in SetUp failed, hence the null checks on the layer's handle and on
  // the reset function.
  void TearDown() override {
    ::unsetenv(hh::kHandheldsVariable);
    // A clock installed by a test was a local of its body and is already destroyed here, so the
    // pointer must go before anything asks for the time.
    platform::SetClockForTesting(nullptr);
    platform::SetProgramFolderForTesting(std::nullopt);
    // Must come before dlclose, because the function lives in the library being closed.
    if (reset_) reset_();
    if (layer_) ::dlclose(layer_);
  }

  // Without a name the same "pda" folder is used again, so a second call changes the description
  // of the handheld already there. It uses EXPECT because gtest's ASSERT macros cannot stand in a
  // function that returns a value.
  fs::path AddHandheld(const hh::Description& d, const char* name = "pda") {
    const fs::path root = dir_ / "handhelds" / name;
    EXPECT_TRUE(hh::Create(root, d));
    return root;
  }

  rapi::RapiCounters Counters() {
    rapi::RapiCounters c{};
    counters_(&c);
    return c;
  }

  // Nothing of a probe may stay open.
  void ExpectNothingOpen(const std::string& what) {
    // One snapshot serves all the checks, so they describe the same moment. They are EXPECTs, so a
    // single run shows every kind of leftover.
    const rapi::RapiCounters c = Counters();
    EXPECT_EQ(c.connections, 0) << what;
    EXPECT_EQ(c.unpaired_uninits, 0) << what;
    EXPECT_EQ(c.open_files, 0) << what;
    EXPECT_EQ(c.open_searches, 0) << what;
    EXPECT_EQ(c.open_buffers, 0) << what;
    EXPECT_EQ(c.leaked_handles, 0) << what;
  }

  testing::TempDir dir_;
  void* layer_ = nullptr;
  rapi::PfnVelorRapiCounters counters_ = nullptr;
  rapi::PfnVelorRapiReset reset_ = nullptr;
};

// One row of the probe table. A result of 1 does not imply a chosen card: when the question about
// several memories is cancelled, the probe returns 1 with an empty device root.
struct ProbeCase {
  const char* what;
  hh::Description pda;
  std::vector<int> answers;  // scripted prompt answers, in order
  BOOL result;
  const char* device_root;
  // The exact texts in order, so a missing prompt fails the case as much as an extra one; an empty
  // list means a silent probe.
  std::vector<std::string> questions;
  int32_t chosen_total_mb = -1;  // -1: not checked
};

TEST_F(DeviceLinkTest, ProbeChoosesTheMemoryCard) {
  // The three processor variants share a model and a card that would otherwise be accepted, so
  // only the processor can cause the refusal.
  hh::Description arch_mips = Pda("Velor NX", {{"Storage Card", 2048}});
  arch_mips.processor = 1;
  hh::Description arch_shx = arch_mips;
  arch_shx.processor = 4;
  hh::Description arch_other = arch_mips;
  arch_other.processor = 0;
  hh::Description twelve = Pda("Velor Twin 300");
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    // The zero padding makes name order equal number order; without it "Card10" would sort before
    // "Card2". All cards are the same size, so the first by name, Card01, is expected to win.
    std::snprintf(name, sizeof name, "Card%02d", i);
    twelve.cards.push_back({name, {1024 * kMb, 512 * kMb}});
  }
  // The 200 and 201 MB rows pin the size limit from both sides. The B300 rows show that the text
  // must stand after the start of the name ("VB300", "NB300", not "B300 Pocket"), and that "NATE
  // Store" is matched in either case: passed over at 4096 MB beside another card, counted as 256
  // MB when alone.
  const ProbeCase cases[] = {
      {"one 2048 MB card", Pda("Velor NX", {{"Storage Card", 2048}}), {}, 1, "Storage Card", {}, 2048},
      {"a card of exactly 200 MB is no memory card", Pda("Velor NX", {{"SD", 200}}), {kMbResultNo}, 0, "",
       {kMsgNoMemory}},
      {"201 MB is", Pda("Velor NX", {{"SD", 201}}), {}, 1, "SD", {}, 201},
      {"code 32 takes the largest card", Pda("Velor Twin 300", {{"A Card", 1024}, {"B Card", 2048}}), {}, 1,
       "B Card", {}, 2048},
      {"code 32 takes the first of equal cards", Pda("Velor Twin 300", {{"A Card", 1024}, {"B Card", 1024}}), {}, 1,
       "A Card", {}},
      {"B300 passes over the larger NATE Store", Pda("VB300 Navi", {{"NATE Store", 4096}, {"SD Card", 1024}}), {}, 1,
       "SD Card", {}, 1024},
      {"a B300's only card, a NATE Store, counts 256 MB", Pda("NB300 Navi", {{"nate store", 512}}), {}, 1,
       "nate store", {}, 256},
      {"a name that begins with B300 is an ordinary handheld", Pda("B300 Pocket", {{"A", 1024}, {"B", 2048}}),
       {kMbResultNo}, 1, "", {kMsgSeveralMemories}},
      {"several cards, Retry and then Cancel", Pda("Velor NX", {{"A", 1024}, {"B", 2048}}),
       {kMbResultRetry, kMbResultNo}, 1, "", {kMsgSeveralMemories, kMsgSeveralMemories}},
      {"the generic board's Flash Disk is no memory card",
       Pda("Inetel PXA255 Board", {{"Flash Disk", 4096}, {"SD", 1024}}), {}, 1, "SD", {}},
      {"code 49 is refused", Pda("Velor CR-10", {{"SD", 1024}}), {}, 0, "", {kMsgCardReaderOnly}},
      {"12 cards: the first 10 count", twelve, {}, 1, "Card01", {}, 1024},
      {"MIPS: no build for it", arch_mips, {}, 0, "", {kMsgDllDownloadError}},
      {"SHx: no build for it", arch_shx, {}, 0, "", {kMsgDllDownloadError}},
      {"another processor", arch_other, {}, 0, "", {kMsgUnknownProcessor}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counters run on between cases, so each case starts them afresh and a leftover is
    // reported under the case that caused it.
    reset_();
    const fs::path root = AddHandheld(c.pda);
    // The constructor's answer is given once the scripted ones are used up, so a case with no
    // answers can still be asked something.
    ScriptedMessageBox box(kMbResultNo);
    for (int a : c.answers) box.Answer(a);
    VelorRAPI link;
    EXPECT_EQ(link.ProbeDevice(0), c.result);
    EXPECT_EQ(link.DeviceRoot(), c.device_root);
    std::vector<std::string> asked;
    for (const auto& q : box.Questions()) asked.push_back(q.text);
    EXPECT_EQ(asked, c.questions);
    if (c.chosen_total_mb >= 0) {
      // An ASSERT, since the next check uses the value as an index and -1 cast to size_t would
      // reach far outside the vector.
      ASSERT_GE(link.DeviceInfo().chosen, 0);
      EXPECT_EQ(link.DeviceInfo().storage[static_cast<size_t>(link.DeviceInfo().chosen)].total_mb,
                static_cast<uint32_t>(c.chosen_total_mb));
    }
    EXPECT_LE(link.DeviceInfo().storage.size(), kMaxStorageCards);
    // Holds after success too: a probe gives back its connection, and later work has to connect
    // for itself.
    EXPECT_FALSE(link.Rapi().HoldsConnection());
    ExpectNothingOpen(c.what);
    // The next case reuses the same folder name and must not find this case's cards in it.
    fs::remove_all(root);
  }
}

TEST_F(DeviceLinkTest, ProbeCopiesProbewellAndReadsTheRecord) {
  const fs::path root = AddHandheld(Pda("Velor Twin 300", {{"Storage Card", 2048}, {"CF Card", 512}}));
  ScriptedMessageBox box;
  VelorRAPI link;
  ASSERT_EQ(link.ProbeDevice(1), 1);
  // The ARM build in the program folder arrives byte for byte, under the name the handheld loads
  // it by.
  EXPECT_EQ(ReadAll(root / "Windows" / "Probewell.dll"), ReadAll(platform::ProgramFolder() / "libProbewellARM.so"));
  const PDA_INFO& info = link.DeviceInfo();
  EXPECT_EQ(info.type_code, 32);
  EXPECT_EQ(info.model_name, "VELOR TWIN 2003");
  ASSERT_EQ(info.StorageCount(), 2);
  EXPECT_EQ(info.storage[0].name, "CF Card");  // the search's order: by name
  EXPECT_EQ(info.storage[0].total_mb, 512u);
  EXPECT_EQ(info.storage[0].free_mb, 256u);
  EXPECT_EQ(info.storage[1].name, "Storage Card");
  // Candidates and chosen are indexes into storage. Both cards qualify, and code 32 takes the
  // larger, so 1 stands for the 2048 MB Storage Card.
  EXPECT_EQ(info.candidates, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(info.chosen, 1);
  EXPECT_EQ(link.DeviceRoot(), "Storage Card");
  // The probe after a device change connects with the timed connect too.
  EXPECT_EQ(Counters().plain_inits, 0);
  EXPECT_EQ(Counters().ex_inits, 1);
  ExpectNothingOpen("probe after a device change");
}

TEST_F(DeviceLinkTest, UnreadableInfoAsksAndProbesAgainTimed) {
  hh::Description d = Pda("Velor NX", {{"SD", 1024}});
  d.oem.reset();  // the handheld has no OEM text: code 0
  AddHandheld(d);
  ScriptedMessageBox box(kMbResultNo);
  // The first question gets OK and the probe starts over; the second gets the box's standing No,
  // which ends it with 0. Each round connects anew, hence two ex_inits below.
  box.Answer(kMbResultOk);  // OK: again (timed), then Cancel
  VelorRAPI link;
  EXPECT_EQ(link.ProbeDevice(1), 0);
  ASSERT_EQ(box.Questions().size(), 2u);
  EXPECT_EQ(box.Questions()[0].text, kMsgInfoUnreadable);
  EXPECT_EQ(box.Questions()[0].kind, kMbOkCancel);
  EXPECT_EQ(Counters().plain_inits, 0);
  EXPECT_EQ(Counters().ex_inits, 2);
  ExpectNothingOpen("code 0");
}

TEST_F(DeviceLinkTest, ProbeFailsSilentlyWithoutLayerHandheldOrConnection) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  ScriptedMessageBox box;
  {
    SCOPED_TRACE("no handheld");
    VelorRAPI link;
    EXPECT_EQ(link.ProbeDevice(0), 0);
    EXPECT_EQ(link.ProbeDevice(1), 0);
    ExpectNothingOpen("no handheld");
  }
  // A connect that fails returns without any time passing on the clock, while one that never
  // signals uses up the whole bound. The manual clock makes that a matter of counted time, not of
  // real waiting.
  for (auto outcome : {hh::ConnectOutcome::kFails, hh::ConnectOutcome::kNever}) {
    hh::Description d = Pda("Velor NX", {{"SD", 1024}});
    d.connect = outcome;
    const fs::path root = AddHandheld(d);
    VelorRAPI link;
    const uint64_t before = clock.NowMs();
    EXPECT_EQ(link.ProbeDevice(0), 0);
    // A connect that never signals is given up after 3000 ms, not sooner.
    EXPECT_EQ(clock.NowMs() - before, outcome == hh::ConnectOutcome::kNever ? 3000u : 0u);
    if (outcome == hh::ConnectOutcome::kFails) {
      EXPECT_EQ(link.ProbeDevice(1), 0);
    }
    ExpectNothingOpen("connect fails or never");
    fs::remove_all(root);
  }
  {
    SCOPED_TRACE("no librapi.so");
    // Clears the connects of the rounds above, so the zero checked below speaks for this block
    // alone.
    reset_();
    AddHandheld(Pda("Velor NX", {{"SD", 1024}}));
    // This folder holds no layer library, so the link fails at loading and never gets as far as a
    // connect.
    platform::SetProgramFolderForTesting(dir_.path());
    VelorRAPI link;
    EXPECT_EQ(link.ProbeDevice(0), 0);
    EXPECT_EQ(Counters().ex_inits, 0);
  }
  EXPECT_TRUE(box.Questions().empty());
}

// A clock whose time stands still until released, its sleeps short and real:
// a timed wait on it ends only by what else ends it. Released, each sleep
// moves it on by the time slept.
class StandingClock : public platform::Clock {
 public:
  // Atomic because the connect may poll the clock on a worker thread while the test thread reads
  // or releases it.
  uint64_t NowMs() override { return now_.load(); }
  void SleepMs(uint32_t ms) override {
    if (released_) now_ += ms;
    // The real pause is 1 ms whatever was asked for, so a waiting loop does not spin, and a
    // released wait gets through its 3000 ms far sooner than in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Release() { released_ = true; }

 private:
  std::atomic<uint64_t> now_{1000};
  std::atomic<bool> released_{false};
};

// Every connect of the link, the probe's and the work connection's, goes
// through the connect runner (the window's side runs it off its thread); a
// handheld that never answers keeps it waiting until it is given up (pulled,
// or the window closes), and the probe then fails with nothing left open.
TEST_F(DeviceLinkTest, ConnectsRunThroughTheRunnerAndEndWhenGivenUp) {
  StandingClock clock;
  platform::SetClockForTesting(&clock);
  ScriptedMessageBox box;
  hh::Description d = Pda("Velor NX", {{"SD", 1024}});
  d.connect = hh::ConnectOutcome::kNever;
  AddHandheld(d);
  // The counters are not reset between the rounds: the first waits for one ex_init, the second for
  // two.
  for (const int plain : {1, 0}) {
    SCOPED_TRACE(plain);
    VelorRAPI link;
    std::atomic<bool> waiting{false};
    int runs = 0;
    // Stands in for the window's runner: the connect blocks on a worker while this thread stays
    // free to give it up. The worker writes to a local and uses the caller's function, so it must
    // be joined before returning.
    link.SetConnectRunner([&](const std::function<BOOL()>& connect) {
      ++runs;
      EXPECT_TRUE(link.Connecting());
      BOOL up = 0;
      std::thread worker([&] { up = connect(); });
      // The connect still waits after a while: its bound has not passed.
      while (Counters().ex_inits < 1 + (plain ? 0 : 1)) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Noted before giving up, since afterwards the connection is gone and a wait that ended too
      // early could not be told from one that was cut off.
      waiting = link.Rapi().HoldsConnection();
      link.GiveUpConnect();
      worker.join();
      return up;
    });
    EXPECT_EQ(link.ProbeDevice(plain), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(waiting) << "the connect ended before it was given up";
    EXPECT_FALSE(link.Connecting());
    ExpectNothingOpen("a connect given up");
  }
  EXPECT_EQ(Counters().plain_inits, 0);
  // Released, the same wait ends at its bound, without a runner.
  clock.Release();
  VelorRAPI link;
  EXPECT_EQ(link.ProbeDevice(1), 0);
  EXPECT_TRUE(box.Questions().empty());
  ExpectNothingOpen("a connect at its bound");
}

TEST_F(DeviceLinkTest, ProbeLetsGoOfTheWorkConnectionFirst) {
  AddHandheld(Pda("Velor NX", {{"SD", 1024}}));
  ScriptedMessageBox box;
  VelorRAPI link;
  ASSERT_EQ(link.ProbeDevice(0), 1);
  // The drive scan connects for work; the next probe ends that connection.
  ASSERT_EQ(link.Rapi().Connect(), 1);
  // Proves that the work connection really is open; otherwise the check after the second probe
  // would pass without showing anything.
  EXPECT_EQ(Counters().connections, 1);
  ASSERT_EQ(link.ProbeDevice(0), 1);
  ExpectNothingOpen("second probe");
}

// Records the size of every write on its way to the layer.
std::vector<rapi::DWORD>* g_writes = nullptr;
rapi::PfnCeWriteFile g_real_write = nullptr;
// The layer's entry is a plain function pointer and cannot carry a capture, so the list and the
// real function are globals. Sizes are noted only while g_writes is set, but the call is passed on
// either way.
rapi::BOOL RecordingWrite(rapi::HANDLE h, const void* data, rapi::DWORD size, rapi::DWORD* written, void* o) {
  if (g_writes) g_writes->push_back(size);
  return g_real_write(h, data, size, written, o);
}

TEST_F(DeviceLinkTest, PushFileCopiesInChunksOf10240) {
  const fs::path root = AddHandheld(Pda("Velor NX", {{"SD", 1024}}));
  std::string content(25000, '\0');
  // The i / 251 term keeps the chunks distinct. i * 7 alone repeats every 256 bytes, and 10240 is
  // 40 times 256, so each chunk would begin like the first and a swapped chunk would go unnoticed.
  // With it, byte 0 is 0 and byte 10240 is 40.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const fs::path source = dir_.Write("source.bin", content);
  VelorRAPI link;
  ASSERT_EQ(link.Rapi().Load(), 1);
  ASSERT_EQ(link.Rapi().Connect(), 1);
  std::vector<rapi::DWORD> writes;
  g_writes = &writes;
  g_real_write = link.Rapi().CeWriteFile;
  link.Rapi().CeWriteFile = RecordingWrite;
  fs::create_directories(root / "SD" / "Data");
  // Two folders differing only in case: the exact match "Data" has to win, while "\sd" still finds
  // "SD".
  fs::create_directories(root / "SD" / "data");
  EXPECT_EQ(link.PushFileToDevice(source, "\\sd\\Data\\copy.bin"), kPushCopied);
  // Stops the recording before the second push, which still goes through the hook, so the sizes
  // below are those of the first push alone: 10240 + 10240 + 4520 = 25000.
  g_writes = nullptr;
  EXPECT_EQ(writes, (std::vector<rapi::DWORD>{10240, 10240, 4520}));
  EXPECT_EQ(ReadAll(root / "SD" / "Data" / "copy.bin"), content);

  // An existing target is replaced, also a read-only one.
  dir_.Write("small.bin", "new");
  fs::permissions(root / "SD" / "Data" / "copy.bin", fs::perms::owner_read);
  EXPECT_EQ(link.PushFileToDevice(dir_ / "small.bin", "\\SD\\Data\\copy.bin"), kPushCopied);
  // The new file is far shorter than the old one, so this also shows that no tail of the old
  // content remains.
  EXPECT_EQ(ReadAll(root / "SD" / "Data" / "copy.bin"), "new");
  link.Rapi().Disconnect();
  ExpectNothingOpen("push");
}

TEST_F(DeviceLinkTest, PushFileFailures) {
  hh::Description d = Pda("Velor NX", {{"SD", 1024}});
  // Room for one chunk of 10240 bytes but not for two, so the 25000-byte file runs out of space
  // partway through.
  d.quota = 15000;
  AddHandheld(d);
  const fs::path big = dir_.Write("big.bin", std::string(25000, 'x'));
  const fs::path empty = dir_.Write("empty.bin", "");
  ScriptedMessageBox box;
  VelorRAPI link;
  ASSERT_EQ(link.Rapi().Load(), 1);
  ASSERT_EQ(link.Rapi().Connect(), 1);
  // The rows run in order on one connection. Only the last may ask anything, which the single
  // question checked below confirms; the other failures are reported by the result alone.
  struct Case {
    const char* what;
    fs::path source;
    const char* target;
    int result;
  } cases[] = {
      {"no PC file", dir_ / "missing.bin", "\\SD\\a.bin", kPushFailed},
      {"target folder missing", big, "\\NoFolder\\a.bin", kPushFailed},
      {"empty file, target folder missing", empty, "\\NoFolder\\a.bin", kPushFailed},
      {"target outside the handheld", big, "\\..\\a.bin", kPushFailed},
      {"empty file copied", empty, "\\SD\\empty.bin", kPushCopied},
      {"past the quota", big, "\\SD\\big.bin", kPushDeviceFull},
  };
  for (const auto& c : cases) EXPECT_EQ(link.PushFileToDevice(c.source, c.target), c.result) << c.what;
  ASSERT_EQ(box.Questions().size(), 1u);
  EXPECT_EQ(box.Questions()[0].text, kMsgDeviceFull);
  link.Rapi().Disconnect();
  ExpectNothingOpen("push failures");
}

TEST_F(DeviceLinkTest, FullHandheldFailsTheLibraryCopy) {
  hh::Description d = Pda("Velor NX", {{"SD", 1024}});
  d.quota = 4000;
  AddHandheld(d);
  ScriptedMessageBox box;
  VelorRAPI link;
  EXPECT_EQ(link.ProbeDevice(0), 0);
  std::vector<std::string> asked;
  for (const auto& q : box.Questions()) asked.push_back(q.text);
  // The push reports the full handheld first, then the probe reports that its library could not be
  // delivered.
  EXPECT_EQ(asked, (std::vector<std::string>{kMsgDeviceFull, kMsgDllDownloadError}));
  ExpectNothingOpen("full handheld");
}

TEST_F(DeviceLinkTest, ReadDeviceInfoCutsTheModelAndKeepsFailedSizesZero) {
  const std::string model40 = "Handheld model with a rather long name..";
  hh::Description d = Pda(model40.c_str(), {{"SD", 1024}});
  AddHandheld(d);
  VelorRAPI link;
  ASSERT_EQ(link.Rapi().Load(), 1);
  ASSERT_EQ(link.Rapi().Connect(), 1);
  ASSERT_EQ(link.DownloadDll(), 1);
  PDA_INFO info;
  // An entry left from an earlier read: ReadDeviceInfo must drop it, or the count below would be
  // 2.
  info.storage.push_back({"Stale Card", 9, 9});
  ASSERT_EQ(link.ReadDeviceInfo(info), 1);
  EXPECT_EQ(info.type_code, 31);
  // The name has 40 characters and is cut to 31, giving "Handheld model with a rather lo".
  EXPECT_EQ(info.model_name, model40.substr(0, 31));
  ASSERT_EQ(info.StorageCount(), 1);
  EXPECT_EQ(info.storage[0].name, "SD");
  EXPECT_EQ(info.storage[0].total_mb, 1024u);

  // Korean names come through the ANSI code page unchanged.
  link.Rapi().Disconnect();
  d.oem = "내비 단말";
  d.heap = 12;  // too small for a 16-byte size reply: that card counts 0 MB
  d.cards = {{"메모리", {1024 * kMb, 512 * kMb}}};
  // Rewrites the same handheld while disconnected. DownloadDll is not called again, so the reads
  // below use the library copied earlier.
  AddHandheld(d);
  ASSERT_EQ(link.Rapi().Connect(), 1);
  // Still 1 although replies fail: a failed reply shows as a zero code or zero sizes, not as a
  // failed call.
  ASSERT_EQ(link.ReadDeviceInfo(info), 1);
  EXPECT_EQ(info.type_code, 0);  // "31|내비 단말" does not fit 12 bytes either
  ASSERT_EQ(info.StorageCount(), 1);
  EXPECT_EQ(info.storage[0].name, "메모리");
  EXPECT_EQ(info.storage[0].total_mb, 0u);
  EXPECT_EQ(info.storage[0].free_mb, 0u);
  d.heap.reset();
  AddHandheld(d);
  // Read on the same connection: the restored heap takes effect at once, and the zeros of the
  // failed read are replaced.
  ASSERT_EQ(link.ReadDeviceInfo(info), 1);
  EXPECT_EQ(info.type_code, 31);
  EXPECT_EQ(info.model_name, "내비 단말");
  EXPECT_EQ(info.storage[0].total_mb, 1024u);
  link.Rapi().Disconnect();
  ExpectNothingOpen("read device info");
}

TEST_F(DeviceLinkTest, RepliesCutShortAreNotReadPastTheirEnd) {
  const fs::path root = AddHandheld(Pda("Velor NX", {{"SD", 1024}}));
  VelorRAPI link;
  ASSERT_EQ(link.Rapi().Load(), 1);
  ASSERT_EQ(link.Rapi().Connect(), 1);
  // Puts a library with short replies in Probewell's place. DownloadDll is left out, since it
  // would supply the regular one, and copy_file with no options fails on an existing target.
  fs::copy_file(SHORT_REPLY_DEVICE, root / "Windows" / "Probewell.dll");
  PDA_INFO info;
  ASSERT_EQ(link.ReadDeviceInfo(info), 1);
  EXPECT_EQ(info.type_code, 21);
  EXPECT_EQ(info.model_name, "Short");
  ASSERT_EQ(info.StorageCount(), 1);
  EXPECT_EQ(info.storage[0].total_mb, 0u);  // 8 bytes are no size reply
  EXPECT_EQ(info.storage[0].free_mb, 0u);
  link.Rapi().Disconnect();
  ExpectNothingOpen("short replies");
}

}  // namespace
}  // namespace velor::datadeck
