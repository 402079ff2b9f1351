// The RAPI layer (librapi.so) on a stand-in handheld, through its exports as
// the data manager binds them.
#include <dlfcn.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "common/platform/folders.h"
#include "common/platform/handheld.h"
#include "common/platform/rapi.h"
#include "common/platform/text.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::rapi {
namespace {

namespace fs = std::filesystem;
namespace hh = handheld;

// Calls the exports of librapi.so through pointers found with dlsym, against a handheld that is
// only a folder on the PC's disk. A test describes the handheld with Pda, puts it on disk with
// Add, connects with init, and then compares the library's answers with what the folder holds when
// seen from the PC side. The connection and the counters belong to the library and not to the
// fixture, so reset runs both before and after each test. Several tests change the folder behind
// the library's back, by links, removal or renaming, to see what it does then.
class RapiLayerTest : public ::testing::Test {
 protected:
  // A missing export is recorded as a failure and null is returned, so the bindings after it still
  // run and report their own names.
  template <typename Fn>
  Fn Get(const char* name) {
    auto fn = reinterpret_cast<Fn>(::dlsym(module_, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }

  // The variable is set before the library is loaded, so the temporary folder is in force however
  // early the library reads it.
  void SetUp() override {
    ::setenv(hh::kHandheldsVariable, (dir_ / "handhelds").c_str(), 1);
    module_ = ::dlopen((platform::ProgramFolder() / kLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load leaves SetUp here with every pointer still null. The test body is then
    // skipped, but TearDown still runs.
    ASSERT_NE(module_, nullptr) << ::dlerror();
    init = Get<PfnCeRapiInit>("CeRapiInit");
    init_ex = Get<PfnCeRapiInitEx>("CeRapiInitEx");
    uninit = Get<PfnCeRapiUninit>("CeRapiUninit");
    last_error = Get<PfnCeGetLastError>("CeGetLastError");
    attributes = Get<PfnCeGetFileAttributes>("CeGetFileAttributes");
    find_all = Get<PfnCeFindAllFiles>("CeFindAllFiles");
    find_first = Get<PfnCeFindFirstFile>("CeFindFirstFile");
    find_next = Get<PfnCeFindNextFile>("CeFindNextFile");
    find_close = Get<PfnCeFindClose>("CeFindClose");
    free_buffer = Get<PfnCeRapiFreeBuffer>("CeRapiFreeBuffer");
    create = Get<PfnCeCreateFile>("CeCreateFile");
    write = Get<PfnCeWriteFile>("CeWriteFile");
    read = Get<PfnCeReadFile>("CeReadFile");
    close = Get<PfnCeCloseHandle>("CeCloseHandle");
    invoke = Get<PfnCeRapiInvoke>("CeRapiInvoke");
    special = Get<PfnCeGetSpecialFolderPath>("CeGetSpecialFolderPath");
    move = Get<PfnCeMoveFile>("CeMoveFile");
    copy = Get<PfnCeCopyFile>("CeCopyFile");
    mkdir = Get<PfnCeCreateDirectory>("CeCreateDirectory");
    rmdir = Get<PfnCeRemoveDirectory>("CeRemoveDirectory");
    remove = Get<PfnCeDeleteFile>("CeDeleteFile");
    set_attributes = Get<PfnCeSetFileAttributes>("CeSetFileAttributes");
    counters = Get<PfnVelorRapiCounters>(kCountersExport);
    reset = Get<PfnVelorRapiReset>(kResetExport);
    // dlclose need not unload a library, so counters or a connection of an earlier test in this
    // process could still be there.
    reset();
  }
  // reset points into the library's code, so it has to be called before dlclose. Both checks are
  // for a SetUp that ended early.
  void TearDown() override {
    ::unsetenv(hh::kHandheldsVariable);
    if (reset) reset();
    if (module_) ::dlclose(module_);
  }

  // The folder name is fixed, so a test has one handheld at most. The returned path is the PC's
  // view of the handheld's root, which tests use to plant files or to write a changed description
  // over the old one.
  fs::path Add(const hh::Description& d) {
    const fs::path root = dir_ / "handhelds" / "pda";
    EXPECT_TRUE(hh::Create(root, d));
    return root;
  }
  // The card's two numbers are 2147483648 and 1073741824; ULL matters, as 1 << 31 does not fit a
  // 32-bit int. Only special folder 17 is given, so a question about another number has no answer.
  // There is no quota unless the test sets one.
  hh::Description Pda() {
    hh::Description d;
    d.oem = "Velor NX";
    d.cards.push_back({"Storage Card", {1ULL << 31, 1ULL << 30}});
    d.special_folders[17] = "\\";
    return d;
  }
  // Asks the library afresh at each call, so a result is a snapshot and does not follow later
  // calls.
  RapiCounters Counters() {
    RapiCounters c{};
    counters(&c);
    return c;
  }
  // Stops at the first null or after 260 units, so a name that fills the whole array is not read
  // past its end.
  static std::string Name(const CE_FIND_DATA& f) {
    size_t n = 0;
    while (n < 260 && f.cFileName[n]) ++n;
    return text::Utf16ToUtf8(std::u16string_view(f.cFileName, n));
  }

  // Members are destroyed after TearDown, so the handheld's folder still exists while reset ends
  // the connection.
  testing::TempDir dir_;
  void* module_ = nullptr;
  PfnCeRapiInit init = nullptr;
  PfnCeRapiInitEx init_ex = nullptr;
  PfnCeRapiUninit uninit = nullptr;
  PfnCeGetLastError last_error = nullptr;
  PfnCeGetFileAttributes attributes = nullptr;
  PfnCeFindAllFiles find_all = nullptr;
  PfnCeFindFirstFile find_first = nullptr;
  PfnCeFindNextFile find_next = nullptr;
  PfnCeFindClose find_close = nullptr;
  PfnCeRapiFreeBuffer free_buffer = nullptr;
  PfnCeCreateFile create = nullptr;
  PfnCeWriteFile write = nullptr;
  PfnCeReadFile read = nullptr;
  PfnCeCloseHandle close = nullptr;
  PfnCeRapiInvoke invoke = nullptr;
  PfnCeGetSpecialFolderPath special = nullptr;
  PfnCeMoveFile move = nullptr;
  PfnCeCopyFile copy = nullptr;
  PfnCeCreateDirectory mkdir = nullptr;
  PfnCeRemoveDirectory rmdir = nullptr;
  PfnCeDeleteFile remove = nullptr;
  PfnCeSetFileAttributes set_attributes = nullptr;
  PfnVelorRapiCounters counters = nullptr;
  PfnVelorRapiReset reset = nullptr;
};

// Checks the attributes of names inside the handheld in other spellings, and the error for names
// that are missing or lead outside.
TEST_F(RapiLayerTest, PathsIgnoreCaseAndStayInsideTheHandheld) {
  const fs::path root = Add(Pda());
  dir_.Write("handhelds/pda/Storage Card/Maps/Seoul.map", "abc");
  dir_.Write("outside.txt", "secret");
  // The link leads to the folder that holds outside.txt, so the file behind it does exist. Error
  // 123 for that path therefore means refused, not missing.
  fs::create_directory_symlink(dir_.path(), root / "Storage Card" / "link");
  ASSERT_EQ(init(), kOk);
  // An error of 0 means that last_error is not looked at. The failures differ: 2 when the folder
  // exists but the file does not, 3 when a folder on the way is missing, 123 when the name leaves
  // the handheld or is its description file.
  struct Case {
    const char16_t* path;
    DWORD attributes;
    DWORD error;
  } cases[] = {
      {u"\\STORAGE CARD\\maps\\SEOUL.MAP", kAttrArchive, 0},
      {u"Storage Card\\Maps", kAttrDirectory, 0},
      {u"\\Storage Card", kAttrDirectory | kAttrTemporary, 0},
      {u"\\Windows", kAttrDirectory, 0},
      {u"\\", kAttrDirectory, 0},
      {u"\\Storage Card\\Maps\\Busan.map", kInvalidAttributes, 2},
      {u"\\No Folder\\Busan.map", kInvalidAttributes, 3},
      {u"\\Storage Card\\..\\..\\outside.txt", kInvalidAttributes, 123},
      {u"\\Storage Card\\link\\outside.txt", kInvalidAttributes, 123},
      {u"\\handheld.ini", kInvalidAttributes, 123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attributes(c.path), c.attributes) << text::Utf16ToUtf8(c.path);
    if (c.error) {
      EXPECT_EQ(last_error(), c.error) << text::Utf16ToUtf8(c.path);
    }
  }
  // The link out is not listed either.
  DWORD count = 0;
  CE_FIND_DATA* found = nullptr;
  ASSERT_EQ(find_all(u"\\Storage Card\\*", 0x81, &count, &found), 1);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Name(found[0]), "Maps");
  free_buffer(found);
  char16_t buf[8] = {};
  // The result is the length without the terminating null, here 1 for a single backslash, and 0
  // for a folder the description does not give.
  EXPECT_EQ(special(17, 8, buf), 1u);
  EXPECT_EQ(std::u16string(buf), u"\\");
  EXPECT_EQ(special(5, 8, buf), 0u);
  EXPECT_EQ(uninit(), kOk);
}

// The description file is not part of the handheld's file system under any
// spelling: no "." part, doubled separator or link inside reaches it.
TEST_F(RapiLayerTest, HostileNamesNeverReachTheDescription) {
  const fs::path root = Add(Pda());
  const fs::path ini = root / hh::kDescriptionFile;
  // Both links stay inside the handheld's own folder, so a check that only asks whether the target
  // lies under the root would let them through.
  fs::create_symlink(ini, root / "Storage Card" / "lnk.ini");
  fs::create_directory_symlink(root, root / "Storage Card" / "up");
  dir_.Write("handhelds/pda/Storage Card/a.txt", "12345");
  // Compared after the loop, which also catches a call that reports failure but has already
  // emptied or changed the file.
  const std::string before = dir_.Read("handhelds/pda/handheld.ini");
  ASSERT_EQ(init(), kOk);
  const char16_t* names[] = {
      u"\\.\\handheld.ini",     u".\\handheld.ini",          u"\\\\.\\handheld.ini", u"\\.\\.\\HANDHELD.INI",
      u"/./handheld.ini",       u"\\\\handheld.ini",         u"\\Storage Card\\lnk.ini",
      u"\\Storage Card\\up\\handheld.ini", u"\\Storage Card\\..\\handheld.ini",
  };
  for (const char16_t* name : names) {
    const std::string what = text::Utf16ToUtf8(name);
    EXPECT_EQ(attributes(name), kInvalidAttributes) << what;
    EXPECT_EQ(create(name, kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr), kInvalidHandle) << what;
    // kCreateAlways would empty an existing file, so this is the open that does damage if a name
    // gets through. The handle is closed in that case so that the remaining names can still be
    // tried.
    const HANDLE h = create(name, kGenericWrite, 0, nullptr, kCreateAlways, kAttrNormal, nullptr);
    EXPECT_EQ(h, kInvalidHandle) << what;
    if (h != kInvalidHandle) close(h);
    EXPECT_EQ(remove(name), 0) << what;
    // The source exists and the 0 allows overwriting, so only the target's name can be the reason
    // for the refusal.
    EXPECT_EQ(copy(u"\\Storage Card\\a.txt", name, 0), 0) << what;
    EXPECT_EQ(move(u"\\Storage Card\\a.txt", name), 0) << what;
    // Stops at once if the file has gone, because the later names would then fail merely for want
    // of a file.
    ASSERT_TRUE(fs::exists(ini)) << what;
  }
  EXPECT_EQ(dir_.Read("handhelds/pda/handheld.ini"), before);
  // A FIFO in the handheld's folder is no file: refused at once, not waited on.
  ASSERT_EQ(::mkfifo((root / "Storage Card" / "fifo").c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // wrong answer would show as a hanging test.
  EXPECT_EQ(create(u"\\Storage Card\\fifo", kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr), kInvalidHandle);
  EXPECT_EQ(last_error(), 5u);
  // A "." part is still a path on the handheld where it names something else.
  EXPECT_EQ(attributes(u"\\.\\Storage Card"), kAttrDirectory | kAttrTemporary);
  EXPECT_EQ(uninit(), kOk);
}

// Checks that a listing fills only the fields asked for, and that each buffer handed out is given
// back.
TEST_F(RapiLayerTest, FindAllFilesFillsWhatTheFlagsAsk) {
  const fs::path root = Add(Pda());
  dir_.Write("handhelds/pda/Storage Card/b.txt", "12345");
  dir_.Write("handhelds/pda/Storage Card/A.txt", "1");
  fs::create_directories(root / "Storage Card" / "c folder");
  ASSERT_EQ(init(), kOk);
  // 0xB1 adds the bits 0x30 to 0x81, and 0xB5 adds 0x04 to that. A field whose flag is not set
  // must read as zero; the write time is asked for by none of the three.
  for (DWORD flags : {0x81u, 0xB1u, 0xB5u}) {
    DWORD count = 0;
    CE_FIND_DATA* found = nullptr;
    ASSERT_EQ(find_all(u"\\Storage Card\\*", flags, &count, &found), 1) << flags;
    ASSERT_EQ(count, 3u);
    // b.txt was made before A.txt, so this order is not the order of creation. The checks by index
    // below depend on it.
    EXPECT_EQ(Name(found[0]), "A.txt");
    EXPECT_EQ(Name(found[1]), "b.txt");
    EXPECT_EQ(Name(found[2]), "c folder");
    EXPECT_EQ(found[1].dwFileAttributes, kAttrArchive);
    EXPECT_EQ(found[2].dwFileAttributes, kAttrDirectory);
    EXPECT_EQ(found[1].nFileSizeLow, (flags & kFafSizeLow) ? 5u : 0u) << flags;
    EXPECT_EQ(found[1].ftLastAccessTime.high != 0, (flags & kFafLastAccessTime) != 0) << flags;
    EXPECT_EQ(found[1].ftLastWriteTime.high, 0u);
    EXPECT_EQ(free_buffer(found), kOk);
  }
  // The root: cards with 0x110, and no description file.
  DWORD count = 0;
  CE_FIND_DATA* found = nullptr;
  ASSERT_EQ(find_all(u"\\*.*", 0x81, &count, &found), 1);
  // Windows is listed although Pda does not mention it: it comes with each handheld that Create
  // makes.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Name(found[0]), "Storage Card");
  EXPECT_EQ(found[0].dwFileAttributes, kAttrDirectory | kAttrTemporary);
  EXPECT_EQ(Name(found[1]), "Windows");
  free_buffer(found);
  // One name (the file size query of the file operations); a missing folder.
  ASSERT_EQ(find_all(u"\\storage card\\B.TXT", 0xB1, &count, &found), 1);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(found[0].nFileSizeLow, 5u);
  free_buffer(found);
  EXPECT_EQ(find_all(u"\\Nothing\\*", 0x81, &count, &found), 0);
  EXPECT_EQ(last_error(), 3u);
  // Holds only if each successful listing above was freed and the failed one left no buffer
  // behind.
  EXPECT_EQ(Counters().open_buffers, 0);
  EXPECT_EQ(uninit(), kOk);
}

// Follows search handles through the counters, from opening to closing by hand or by the end of
// the connection.
TEST_F(RapiLayerTest, SearchHandlesAreCountedAndClosedWithTheConnection) {
  Add(Pda());
  ASSERT_EQ(init(), kOk);
  CE_FIND_DATA f{};
  const HANDLE s = find_first(u"\\*", &f);
  ASSERT_NE(s, kInvalidHandle);
  EXPECT_EQ(Name(f), "Storage Card");
  EXPECT_EQ(find_next(s, &f), 1);
  EXPECT_EQ(Name(f), "Windows");
  // The root has two entries, so the third request fails with 18. Running out does not close the
  // search; it counts as open until find_close.
  EXPECT_EQ(find_next(s, &f), 0);
  EXPECT_EQ(last_error(), 18u);
  EXPECT_EQ(Counters().open_searches, 1);
  EXPECT_EQ(find_close(s), 1);
  EXPECT_EQ(Counters().open_searches, 0);
  // An empty folder gives no handle at all, with error 2, rather than a search that ends at once.
  EXPECT_EQ(find_first(u"\\Storage Card\\*", &f), kInvalidHandle);
  EXPECT_EQ(last_error(), 2u);
  // A search left open when the connection ends is closed and counted.
  ASSERT_NE(find_first(u"\\*", &f), kInvalidHandle);
  EXPECT_EQ(uninit(), kOk);
  EXPECT_EQ(Counters().open_searches, 0);
  EXPECT_EQ(Counters().leaked_handles, 1);
  // This uninit has no init to match, so it fails and is counted.
  EXPECT_EQ(uninit(), kFail);
  EXPECT_EQ(Counters().unpaired_uninits, 1);
}

// Goes through the ways a connect can end: no handheld, refused, never answered, and held until
// the description changes or the handheld goes.
TEST_F(RapiLayerTest, ConnectOutcomes) {
  // No handheld: both connects fail at once (and are paired all the same).
  EXPECT_EQ(init(), kFail);
  // A failed init still has to be matched by an uninit, which succeeds here, unlike one with no
  // init before it.
  EXPECT_EQ(uninit(), kOk);
  hh::Description d = Pda();
  d.connect = hh::ConnectOutcome::kFails;
  const fs::path root = Add(d);
  RAPIINIT ri{sizeof(RAPIINIT), nullptr, 0};
  // kOk says only that the connect was started. The outcome is in the structure: the event is
  // signaled and hrRapiInit is negative.
  EXPECT_EQ(init_ex(&ri), kOk);
  ASSERT_NE(ri.heRapiInit, nullptr);
  EXPECT_EQ(ri.heRapiInit->signaled.load(), 1);
  EXPECT_LT(ri.hrRapiInit, 0);
  EXPECT_EQ(attributes(u"\\Windows"), kInvalidAttributes);
  EXPECT_EQ(last_error(), 1167u);
  EXPECT_EQ(uninit(), kOk);

  d.connect = hh::ConnectOutcome::kNever;
  hh::Create(root, d);
  ri = RAPIINIT{sizeof(RAPIINIT), nullptr, 0};
  EXPECT_EQ(init_ex(&ri), kOk);
  // With kNever the event stays unsignaled, and the uninit that follows ends the pending connect.
  EXPECT_EQ(ri.heRapiInit->signaled.load(), 0);
  EXPECT_EQ(uninit(), kOk);
  // The plain connect waits until the connection is ended from elsewhere.
  HRESULT plain = kOk;
  // The loop below waits until the library counts the connection, so that uninit cannot run before
  // init and find nothing to end. plain is read only after the join, when the thread has finished
  // writing it.
  std::thread waiter([&] { plain = init(); });
  while (Counters().connections == 0) std::this_thread::yield();
  EXPECT_EQ(uninit(), kOk);
  waiter.join();
  EXPECT_EQ(plain, kFail);
  EXPECT_EQ(Counters().connections, 0);

  // A held connect answers once the description says how, or fails once the
  // handheld has gone. Each change comes from another thread once the
  // connect has read the description twice, which a connect that does not
  // hold never does (it answers at once, as never).
  const auto later = [&root](std::function<void()> change) {
    // The watch is set up on the calling thread, before the connect starts, so that no opening of
    // the description is missed. It also comes after Create, whose own writing must not be
    // counted.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, (root / hh::kDescriptionFile).c_str(), IN_OPEN);
    // Both values are copied into the thread, because the frame of this lambda has gone by the
    // time the thread uses them.
    return std::thread([watch, change] {
      // The change is made when the time is up even if two openings were never seen, so a held
      // connect still gets its answer and the test can end.
      const auto end = std::chrono::steady_clock::now() + testing::WaitCeiling(std::chrono::seconds(10));
      for (int opened = 0; opened < 2 && std::chrono::steady_clock::now() < end;) {
        pollfd p{watch, POLLIN, 0};
        // The short wait brings the loop back to its deadline every 100 ms.
        if (::poll(&p, 1, 100) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        // One read can return several events, each a header followed by len bytes of name, so the
        // step differs from event to event. A failed read gives -1 and the loop does not run.
        for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event) +
                                                               reinterpret_cast<inotify_event*>(buf + at)->len))
          ++opened;
      }
      ::close(watch);
      change();
    });
  };
  d.connect = hh::ConnectOutcome::kHeld;
  hh::Create(root, d);
  // The lambda reads d by reference, so d must stay unchanged until the join.
  std::thread answer = later([&] {
    hh::Description up = d;
    up.connect = hh::ConnectOutcome::kUp;
    hh::Create(root, up);
  });
  ri = RAPIINIT{sizeof(RAPIINIT), nullptr, 0};
  EXPECT_EQ(init_ex(&ri), kOk);
  answer.join();
  EXPECT_EQ(ri.heRapiInit->signaled.load(), 1);
  EXPECT_GE(ri.hrRapiInit, 0);
  EXPECT_EQ(uninit(), kOk);
  // d still says kHeld, so this replaces the kUp description that the thread wrote.
  hh::Create(root, d);
  std::thread pull = later([&] { fs::remove_all(root); });
  ri = RAPIINIT{sizeof(RAPIINIT), nullptr, 0};
  // A handheld that vanishes during the connect makes the call itself fail, whereas kFails above
  // returns kOk and reports through hrRapiInit.
  EXPECT_EQ(init_ex(&ri), kFail);
  pull.join();
  EXPECT_EQ(uninit(), kOk);
}

// A second thread runs into the quota while this thread keeps an older error of its own.
TEST_F(RapiLayerTest, LastErrorIsPerThreadAndTheQuotaHolds) {
  hh::Description d = Pda();
  d.quota = 100;
  Add(d);
  ASSERT_EQ(init(), kOk);
  EXPECT_EQ(attributes(u"\\Storage Card\\missing.txt"), kInvalidAttributes);
  EXPECT_EQ(last_error(), 2u);
  DWORD worker_error = 0, worker_written = 0;
  BOOL worker_ok = 1;
  std::thread worker([&] {
    const HANDLE h = create(u"\\Storage Card\\big.bin", kGenericWrite, 0, nullptr, kCreateNew, kAttrNormal, nullptr);
    // In a thread this leaves only the lambda. worker_ok then keeps its 1, so the check after the
    // join fails as well.
    ASSERT_NE(h, kInvalidHandle);
    const std::string data(150, 'x');
    // 150 bytes against a quota of 100: the first 100 are written and reported, the call still
    // returns 0, and the error is 112.
    worker_ok = write(h, data.data(), 150, &worker_written, nullptr);
    worker_error = last_error();
    close(h);
  });
  worker.join();
  EXPECT_EQ(worker_ok, 0);
  EXPECT_EQ(worker_written, 100u);
  EXPECT_EQ(worker_error, 112u);
  EXPECT_EQ(last_error(), 2u);  // this thread's own
  EXPECT_EQ(fs::file_size(dir_ / "handhelds/pda/Storage Card/big.bin"), 100u);

  const HANDLE h = create(u"\\STORAGE CARD\\BIG.BIN", kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(h, kInvalidHandle);
  char buf[200];
  DWORD got = 0;
  // Asking for 200 bytes of a 100-byte file succeeds with a short count.
  EXPECT_EQ(read(h, buf, sizeof buf, &got, nullptr), 1);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(write(h, buf, 1, &got, nullptr), 0);  // opened for reading
  close(h);
  EXPECT_EQ(create(u"\\Storage Card\\big.bin", kGenericWrite, 0, nullptr, kCreateNew, 0, nullptr), kInvalidHandle);
  EXPECT_EQ(last_error(), 80u);
  EXPECT_EQ(Counters().open_files, 0);
  EXPECT_EQ(uninit(), kOk);
}

// An open file keeps taking blocks after its handheld went away (the stand-in's
// folder, like an unlinked file, still accepts writes): the copy must still
// end, with "not connected", and not with a file written into nowhere.
TEST_F(RapiLayerTest, AHandheldPulledMidCopyEndsItsOpenFiles) {
  struct Case {
    const char* what;
    bool writing;
    std::function<void(const fs::path&)> pull;
  };
  const Case cases[] = {
      {"folder removed while writing", true, [](const fs::path& root) { fs::remove_all(root); }},
      {"folder moved away while writing", true,
       [](const fs::path& root) { fs::rename(root, root.parent_path().parent_path() / "gone"); }},
      {"folder removed while reading", false, [](const fs::path& root) { fs::remove_all(root); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ends the connection and clears the counters of the round before, even if that round stopped
    // halfway.
    reset();
    std::error_code ec;
    // A folder left by the renaming case would make a later rename onto the same name fail. ec
    // keeps a missing folder from throwing.
    fs::remove_all(dir_ / "gone", ec);
    const fs::path root = Add(Pda());
    ASSERT_EQ(init(), kOk);
    std::string block(16384, 'b');
    if (!c.writing) {
      // 1 MiB is 64 blocks of 16384 bytes, so the first read is far from the end of the file when
      // the handheld goes.
      std::ofstream(root / "Storage Card/src.bin", std::ios::binary) << std::string(1 << 20, 's');
    }
    const HANDLE h = c.writing ? create(u"\\Storage Card\\out.bin", kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr)
                               : create(u"\\Storage Card\\src.bin", kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr);
    ASSERT_NE(h, kInvalidHandle);
    auto step = [&] {
      DWORD n = 0;
      if (c.writing) return write(h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr);
      return read(h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr);
    };
    // One block must pass before the pull, so that the later failure is known to come from the
    // pull.
    ASSERT_EQ(step(), 1);
    c.pull(root);
    const auto deadline = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::minutes(1));
    BOOL ok = 1;
    while (ok && std::chrono::steady_clock::now() < deadline) ok = step();
    EXPECT_EQ(ok, 0) << "awaited the first failing call after the handheld went away";
    EXPECT_EQ(last_error(), 1167u);
    close(h);
    uninit();
  }
}

// Runs one chain of file operations and compares each answer and error code with what the handheld
// gives.
TEST_F(RapiLayerTest, FileOperationsAnswerAsTheHandheldDoes) {
  hh::Description d = Pda();
  // The first 5-byte copy fits in 8, and the second would make 10 and is refused with 112. The
  // a.txt placed by the test itself does not count, or the first copy would already be too much.
  d.quota = 8;
  const fs::path root = Add(d);
  dir_.Write("handhelds/pda/Storage Card/a.txt", "12345");
  ASSERT_EQ(init(), kOk);
  // The calls are stored and run only in the loop below, in table order. Each step relies on the
  // files and folders left by the steps before it, so rows cannot be moved or dropped on their
  // own.
  struct Step {
    const char* what;
    std::function<BOOL()> call;
    BOOL ok;
    DWORD error;
  } steps[] = {
      {"new folder", [&] { return mkdir(u"\\storage card\\New", nullptr); }, 1, 0},
      {"folder again", [&] { return mkdir(u"\\Storage Card\\NEW", nullptr); }, 0, 183},
      {"folder in a missing folder", [&] { return mkdir(u"\\No\\New", nullptr); }, 0, 3},
      {"copy", [&] { return copy(u"\\Storage Card\\A.TXT", u"\\Storage Card\\New\\b.txt", 1); }, 1, 0},
      {"copy onto it, refused", [&] { return copy(u"\\Storage Card\\a.txt", u"\\Storage Card\\new\\b.txt", 1); }, 0, 80},
      {"copy past the quota", [&] { return copy(u"\\Storage Card\\a.txt", u"\\Storage Card\\c.txt", 0); }, 0, 112},
      {"move onto a file", [&] { return move(u"\\Storage Card\\a.txt", u"\\Storage Card\\New\\B.TXT"); }, 0, 183},
      {"move", [&] { return move(u"\\Storage Card\\a.txt", u"\\Storage Card\\New\\moved.txt"); }, 1, 0},
      {"move a card", [&] { return move(u"\\Storage Card", u"\\Other"); }, 0, 5},
      {"remove a card", [&] { return rmdir(u"\\Storage Card"); }, 0, 5},
      {"remove a full folder", [&] { return rmdir(u"\\Storage Card\\New"); }, 0, 145},
      {"read-only", [&] { return set_attributes(u"\\Storage Card\\New\\moved.txt", kAttrReadOnly); }, 1, 0},
      {"delete read-only", [&] { return remove(u"\\Storage Card\\New\\moved.txt"); }, 0, 5},
      {"normal", [&] { return set_attributes(u"\\Storage Card\\New\\moved.txt", kAttrNormal); }, 1, 0},
      {"delete", [&] { return remove(u"\\Storage Card\\New\\moved.txt"); }, 1, 0},
      {"delete a folder", [&] { return remove(u"\\Storage Card\\New"); }, 0, 5},
      {"delete a missing file", [&] { return remove(u"\\Storage Card\\New\\moved.txt"); }, 0, 2},
      {"delete b", [&] { return remove(u"\\Storage Card\\New\\b.txt"); }, 1, 0},
      {"remove the folder", [&] { return rmdir(u"\\Storage Card\\New"); }, 1, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.call(), s.ok) << s.what;
    if (!s.ok) {
      EXPECT_EQ(last_error(), s.error) << s.what;
    }
  }
  EXPECT_FALSE(fs::exists(root / "Storage Card" / "New"));
  EXPECT_EQ(uninit(), kOk);
}

// A handheld folder swapped for a link to a PC folder and back while the
// handheld's files are made, written, marked, moved, copied and removed:
// every call reaches its name from the handheld's held root, so the PC
// folder keeps every file and mode and gains nothing.
TEST_F(RapiLayerTest, AFolderSwappedForALinkLeadsNowhereOffTheHandheld) {
  const fs::path root = Add(Pda());
  const fs::path pc = dir_ / "pc";
  // These are the names used on the handheld below, so a call that strayed through the link would
  // find a file to damage. New is there and empty for the same reason: a stray rmdir could remove
  // it.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir_.Write(std::string("pc/") + name, "the PC's own");
  fs::create_directories(pc / "New");
  const std::string before = testing::TreeSnapshot(pc);
  const fs::path sub = root / "Storage Card" / "Sub";
  fs::create_directories(sub);
  ASSERT_EQ(init(), kOk);
  {
    testing::FolderSwapper swapper(sub, pc);
    for (int round = 0; round < 200; ++round) {
      const HANDLE h = create(u"\\Storage Card\\Sub\\a.txt", kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr);
      // A call may fail when it meets the folder in mid-swap, so results are not checked in this
      // loop. Only the PC folder's state afterwards counts.
      if (h != kInvalidHandle) {
        DWORD n = 0;
        write(h, "card", 4, &n, nullptr);
        close(h);
      }
      set_attributes(u"\\Storage Card\\Sub\\b.txt", kAttrReadOnly);
      // Clears the mark again, because a read-only file refuses deletion and would spoil the rest
      // of the round.
      set_attributes(u"\\Storage Card\\Sub\\b.txt", kAttrNormal);
      copy(u"\\Storage Card\\Sub\\a.txt", u"\\Storage Card\\Sub\\b.txt", 0);
      move(u"\\Storage Card\\Sub\\b.txt", u"\\Storage Card\\Sub\\c.txt");
      mkdir(u"\\Storage Card\\Sub\\New", nullptr);
      rmdir(u"\\Storage Card\\Sub\\New");
      remove(u"\\Storage Card\\Sub\\c.txt");
      remove(u"\\Storage Card\\Sub\\a.txt");
    }
    swapper.Stop();
    // Without a single swap the comparison below would prove nothing.
    EXPECT_GT(swapper.swaps(), 0);
  }
  EXPECT_EQ(testing::TreeSnapshot(pc), before);
  EXPECT_EQ(uninit(), kOk);
}

// A handheld file that is a hard link to a PC file shares its mode: marking
// it read-only or writable is refused, and the PC file keeps its mode.
TEST_F(RapiLayerTest, AFileLinkedToAPcFileKeepsThePcFilesMode) {
  const fs::path root = Add(Pda());
  ASSERT_EQ(init(), kOk);
  // Each pair asks for a real change: 0444 would gain write permission and 0644 would lose it.
  // Either would show in the PC file, since both names share one inode.
  for (const auto& [mode, attribute] : {std::pair{0444u, kAttrNormal}, std::pair{0644u, kAttrReadOnly}}) {
    SCOPED_TRACE(attribute == kAttrNormal ? "a read-only PC file made writable" : "a PC file made read-only");
    const fs::path pc = dir_.Write("pc/shared", "the PC's own");
    ASSERT_EQ(::chmod(pc.c_str(), mode), 0);
    // create_hard_link fails if the name exists, as it does in the second round.
    fs::remove(root / "Storage Card" / "shared");
    fs::create_hard_link(pc, root / "Storage Card" / "shared");
    EXPECT_EQ(set_attributes(u"\\Storage Card\\shared", attribute), 0);
    EXPECT_EQ(last_error(), 5u);
    struct stat st {};
    ASSERT_EQ(::stat(pc.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  EXPECT_EQ(uninit(), kOk);
}

// The handheld's \Windows folder swapped for a link to a PC folder holding
// another library of the module's name and back while the module is invoked:
// what is loaded is the library checked on the handheld (its export found,
// its handheld found from where it lies) or nothing, never the PC's (which
// lacks the export).
TEST_F(RapiLayerTest, InvokeLoadsNoLibraryFromOffTheHandheld) {
  const fs::path root = Add(Pda());
  fs::copy_file(platform::ProgramFolder() / "libProbewellARM.so", root / "Windows" / "PROBEWELL.DLL");
  fs::create_directories(dir_ / "pc");
  // This library has no RAPIGetOemInfo, so loading it would show as error 127, which the loop
  // counts.
  fs::copy_file(platform::ProgramFolder() / "libScrambit.so", dir_ / "pc" / "PROBEWELL.DLL");
  ASSERT_EQ(init(), kOk);
  int pc_loaded = 0, answered = 0;
  {
    testing::FolderSwapper swapper(root / "Windows", dir_ / "pc");
    for (int i = 0; i < 5000; ++i) {
      DWORD size = 0;
      uint8_t* out = nullptr;
      const HRESULT r = invoke(u"Probewell", u"RAPIGetOemInfo", 0, nullptr, &size, &out, nullptr, 0);
      pc_loaded += r == FromWin32(127);
      if (r == 0) {
        ++answered;
        // size includes a two-byte null: 11 characters take 22 bytes, so size is 24 and 22 are
        // converted. The name comes from the handheld's description, in capitals, which shows that
        // the library found its own handheld.
        EXPECT_EQ(text::Utf16LeBytesToUtf8(std::string(reinterpret_cast<char*>(out), size - 2)), "40|VELOR NX");
        free_buffer(out);
      }
    }
    swapper.Stop();
    EXPECT_GT(swapper.swaps(), 0);
  }
  EXPECT_EQ(pc_loaded, 0) << "the PC's library was loaded";
  // Other failures during a swap are allowed and not counted, so at least one answer is needed to
  // show that loading worked at all.
  EXPECT_GT(answered, 0);
  EXPECT_EQ(uninit(), kOk);
}

// Checks how a library is found by name, who owns the output buffer, and that the input block is
// left alone.
TEST_F(RapiLayerTest, InvokeLoadsTheHandheldsLibrary) {
  const fs::path root = Add(Pda());
  ASSERT_EQ(init(), kOk);
  DWORD size = 0;
  uint8_t* out = nullptr;
  // The library is not there yet, hence 126. It is copied in while connected and the next call
  // finds it, so a failed search must not be remembered.
  EXPECT_EQ(invoke(u"Probewell", u"RAPIGetOemInfo", 0, nullptr, &size, &out, nullptr, 0), FromWin32(126));
  fs::copy_file(platform::ProgramFolder() / "libProbewellARM.so", root / "Windows" / "PROBEWELL.DLL");
  EXPECT_EQ(invoke(u"Probewell", u"NoSuchExport", 0, nullptr, &size, &out, nullptr, 0), FromWin32(127));
  ASSERT_EQ(invoke(u"probewell", u"RAPIGetOemInfo", 0, nullptr, &size, &out, nullptr, 0), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(text::Utf16LeBytesToUtf8(std::string(reinterpret_cast<char*>(out), size - 2)), "40|VELOR NX");
  EXPECT_EQ(Counters().open_buffers, 1);
  EXPECT_EQ(free_buffer(out), kOk);
  EXPECT_EQ(free_buffer(out), kInvalidArg);  // not twice
  // The input is the handheld's own copy; the caller's block stays as it was.
  std::string in = text::Utf8ToUtf16LeBytes("Storage Card") + std::string(2, '\0');
  // 12 characters and a null make 26 bytes. The copy is compared after the call to show that the
  // caller's block was not written to.
  const std::string before = in;
  ASSERT_EQ(invoke(u"\\Windows\\Probewell.dll", u"RAPIGetDiskSize", static_cast<DWORD>(in.size()),
                   reinterpret_cast<uint8_t*>(in.data()), &size, &out, nullptr, 0),
            0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(in, before);
  free_buffer(out);
  EXPECT_EQ(uninit(), kOk);
  // The library was loaded before, but without a connection the call fails with 1167.
  EXPECT_EQ(invoke(u"Probewell", u"RAPIGetOemInfo", 0, nullptr, &size, &out, nullptr, 0), FromWin32(1167));
}

}  // namespace
}  // namespace velor::rapi
