// Rejuvo without windows, against the local service: which listed files are
// fetched, the update worker, the self-update and the product pictures.
#include "selfupgrade/RejuvoCore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "selfupgrade/SwaplingCore.h"
#include "tests/support/elf_note.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::selfupgrade {
namespace {

using testing::ElfWithVersion;
using testing::Fault;
using testing::LocalService;
using testing::TempDir;

// The download folder as it appears in the service's journal and faults; tests append a listed
// file name to it. It has to match the catalogue folder that SetUp creates and Serve writes to.
constexpr const char* kFilePath = "/_ZARO_Data/VELORSTATIONREAL_NEW/";

// A file of n bytes that varies (so a wrong offset shows).
std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  // The product is reduced before the seed is added: i = 9 gives 279 % 251 = 28. The pattern
  // repeats after 251 bytes, so a block misplaced by 65536 bytes shows (65536 % 251 = 25), while a
  // shift by a multiple of 251 would not.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
  return s;
}

// Every file of the folder by relative path, staging folder left out.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  // A sorted map makes two snapshots comparable with ==, whatever order the directory is walked
  // in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    // The prefix is tested on the path relative to `folder`, so a staging folder directly under it
    // is skipped. One inside the picture folder would still be listed, unless the picture folder
    // itself is passed, as the picture tests do.
    if (rel.starts_with(kStagingFolder) || !e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// Values go into the XML unescaped, so names must not hold quotes, "&" or "<". An empty `reg`
// leaves the attribute out altogether instead of writing an empty one.
std::string Entry(const std::string& name, const std::string& version, size_t size, const std::string& reg = "") {
  std::string e = "<file Name=\"" + name + "\" Version=\"" + version + "\" Size=\"" + std::to_string(size) + "\"";
  if (!reg.empty()) e += " RegisterServer=\"" + reg + "\"";
  return e + ">" + name + "</file>";
}

// Gives each test its own folder, local service and parser. The usual order is: put files into
// program/, publish a list, load it into the parser, then run the worker on that parser.
class RejuvoCoreTest : public ::testing::Test {
 protected:
  // All three hosts in servers.ini point at the one local service, so lists, files and pictures
  // land in one journal. The environment variable has to be set before the reload, which is what
  // makes the server table use the new file.
  void SetUp() override {
    fs::create_directories(dir / "catalogue" / "_ZARO_Data" / "VELORSTATIONREAL_NEW");
    fs::create_directories(dir / "catalogue" / "Images" / "product" / "manager");
    fs::create_directories(program);
    service.SetCatalogue(dir / "catalogue");
    dir.Write("servers.ini", "[Servers]\r\nWebHost=" + service.BaseUrl() + "\r\nFileHost=" + service.BaseUrl() +
                                 "\r\nPictureHost=" + service.BaseUrl() + "\r\n");
    setenv(ServerTable::kEnvironment, (dir / "servers.ini").c_str(), 1);
    ServerTable::ReloadForTesting();
  }
  // The variable goes first and the reload second; the other way round the table would be read
  // from this test's folder again and stay in force for the next test.
  void TearDown() override {
    unsetenv(ServerTable::kEnvironment);
    ServerTable::ReloadForTesting();
  }
  // A file on the download host.
  void Serve(const std::string& name, const std::string& bytes) {
    dir.Write("catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/" + name, bytes);
  }
  // The body carries the picture's own name, so one stored under a wrong name shows: A100_M.bmp
  // holds "BMA100_M.bmp".
  void ServePicture(const std::string& name) { dir.Write("catalogue/Images/product/manager/" + name, "BM" + name); }
  // Publishes a list page. Tests call it again for the same path to change what the next load
  // finds.
  void List(const std::string& path, const std::vector<std::string>& entries) {
    std::string body = "<?xml version=\"1.0\"?><root><files>";
    for (const auto& e : entries) body += e;
    service.Page(path, body + "</files></root>", "text/xml");
  }
  // The list is compared with what lies in program/ at this moment, so installed files must be
  // written before the call. The outcome is left in the parser, where RunUpgradeWorker picks it
  // up.
  bool LoadSuiteList() { return parser.LoadUpdateList(SuiteListUrl(), program); }
  // Gives the names as the server lists them ("Startdeck.exe"), not the local ones ("Startdeck"),
  // in list order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& r : parser.UpdateList) out.push_back(r.FileName);
    return out;
  }

  // `dir` comes first because `program` is built from it. Members are destroyed in reverse order,
  // so the service is gone before the folder it serves from.
  TempDir dir;
  fs::path program = dir / "program";
  LocalService service;
  CVelorParser parser;
  // Handed to the worker by address. `stop` keeps its value between the cases of one test, so
  // loops have to set it back to 0.
  std::atomic<int32_t> stop{0}, pause{0};
};

TEST_F(RejuvoCoreTest, VersionRuleKeepsWhatIsMissingOrDiffers) {
  dir.Write("program/Startdeck", ElfWithVersion(1, 0, 0, 10));
  dir.Write("program/libScrambit.so", ElfWithVersion(2, 0, 0, 1));
  dir.Write("program/skin.bmp", "BM no note");
  dir.Write("program/Datadeck", ElfWithVersion(3, 1, 0, 0));
  // Its version note survived a power loss, its end did not.
  const std::string plugwatch = ElfWithVersion(1, 0, 0, 3) + Bytes(4000, 'p');
  // Cuts 1000 bytes off the 4000-byte tail. The note in front still reads 1,0,0,3, the listed
  // version, so the listed size is the one thing that gives the damage away.
  dir.Write("program/Plugwatch", plugwatch.substr(0, plugwatch.size() - 1000));
  const std::string scrambit = ElfWithVersion(2, 0, 0, 1);
  // `name` is the FileName expected in the update list when `kept` is true; for the other rows it
  // is just a label.
  struct Case {
    std::string name;
    std::string entry;
    bool kept;
  };
  // With equal versions the size decides as well. skin.bmp is therefore listed with 10, the length
  // of "BM no note", and Scrambit.dll with the true length of the installed libScrambit.so.
  // Datadeck.exe appears twice: without a version it is kept, with the installed version and an
  // unreadable size it is not.
  const std::vector<Case> cases = {
      {"Startdeck.exe", Entry("Startdeck.exe", "1,0,0,9", 10), true},  // lower than installed: fetched too
      {"Scrambit.dll",  // attribute case
       "<file name=\"Scrambit.dll\" VERSION=\"2,0,0,1\" size=\"" + std::to_string(scrambit.size()) + "\"/>", false},
      {"skin.bmp", Entry("skin.bmp", "0", 10), false},                  // no note reads as "0"
      {"Missing.exe", Entry("Missing.exe", "1,0,0,1", 1048576), true},  // not installed
      {"Datadeck.exe", Entry("Datadeck.exe", "", 7), true},             // no version: always fetched
      {"../evil.dll", Entry("../evil.dll", "9,9,9,9", 1), false},       // not a bare name
      {"sub\\x.bmp", Entry("sub\\x.bmp", "1", 1), false},
      {"/etc/passwd", Entry("/etc/passwd", "1", 1), false},
      {"Half.bin", R"(<file Name="Half.bin" Version="1" Size="1048576.9"/>)", true},
      {"Plugwatch.exe", Entry("Plugwatch.exe", "1,0,0,3", plugwatch.size()), true},  // cut short
      {"Datadeck.exe", R"(<file Name="Datadeck.exe" Version="3,1,0,0" Size="many"/>)", false},  // no size told
  };
  // Both vectors are filled in table order, so the comparison below also checks that the update
  // list keeps the order of the server's list.
  std::vector<std::string> entries, kept;
  for (const auto& c : cases) {
    entries.push_back(c.entry);
    if (c.kept) kept.push_back(c.name);
  }
  List(kSuiteListPath, entries);
  ASSERT_TRUE(LoadSuiteList());
  EXPECT_EQ(Names(), kept);
  EXPECT_EQ(parser.UpdateNeeded, 1);
  // The sum of the listed sizes of the five kept rows. Half.bin's 1048576.9 counts as 1048576, and
  // rows that were dropped add nothing.
  EXPECT_EQ(parser.UpdateTotalSize, 10u + 1048576u + 7u + 1048576u + plugwatch.size());
  // The local name loses ".exe"; a ".dll" such as Webbridge.dll becomes libWebbridge.so instead.
  EXPECT_EQ(parser.UpdateList.front().LocalName, "Startdeck");
  EXPECT_EQ(parser.UpdateList.front().Description, "Startdeck.exe");

  // A document without file elements, then one that does not load.
  List(kSuiteListPath, {});
  // True with an empty list means that the list was read and nothing is due. The results of the
  // earlier load must be gone too, since the same parser is used again.
  EXPECT_TRUE(LoadSuiteList());
  EXPECT_TRUE(parser.UpdateList.empty());
  EXPECT_EQ(parser.UpdateNeeded, 0);
  EXPECT_EQ(parser.UpdateTotalSize, 0u);
  service.InjectFault(kSuiteListPath, Fault::Status(404));
  // A list that cannot be fetched returns false, which keeps it apart from "nothing to update".
  EXPECT_FALSE(LoadSuiteList());
}

TEST(RejuvoExceptionText, KeepsTwoHundredFiftyFourUnitsAndNoHalfCharacter) {
  const std::string long_text(300, 'e');
  // 300 characters are cut to 254; the next line checks that a text of exactly 254 passes
  // unchanged.
  EXPECT_EQ(ExceptionText(long_text), long_text.substr(0, 254));
  EXPECT_EQ(ExceptionText(long_text.substr(0, 254)), long_text.substr(0, 254));
  // A character of two units that would end past the 254th is left out.
  const std::string pair = std::string(253, 'e') + "\xF0\x9F\x98\x80" + "e";
  // The four UTF-8 bytes make one character of two UTF-16 units, which would take places 254 and
  // 255. The cut falls before it, and the "e" behind it is not moved up into the free place.
  EXPECT_EQ(ExceptionText(pair), std::string(253, 'e'));
  // Each Korean letter takes three bytes in UTF-8 but one unit, so counting bytes would shorten
  // such texts too early.
  EXPECT_EQ(ExceptionText("짧은 메시지"), "짧은 메시지");
}

TEST(RejuvoPathExists, DrivesFoldersAndFiles) {
  TempDir dir;
  dir.Write("a.txt", "x");
  // A bare drive counts as existing although this system has no such path, while an empty path
  // does not. A folder is found with or without its trailing slash.
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {"", false}, {"C:", true}, {"C:\\", true}, {dir.path().string(), true},
      {dir.path().string() + "/", true}, {(dir / "a.txt").string(), true}, {(dir / "b.txt").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CVelorParser::PathExists(c.path), c.exists) << c.path;
  // A file without a version note reads as "0", which is why a list entry with version "0" can
  // match plain data files.
  EXPECT_EQ(CVelorParser::GetFileVersionText(dir / "a.txt"), "0");
  EXPECT_EQ(CVelorParser::GetFileVersionText(dir.Write("n.so", ElfWithVersion(1, 2, 3, 40))), "1,2,3,40");
}

// Collects what the worker reports through its hooks. The hooks hold a pointer to this object, so
// it must outlive the run that uses them.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<int32_t> bars;
  std::vector<std::string> file_lines;
  WorkerHooks Hooks() {
    WorkerHooks h;
    h.status = [this](StatusLine line, const std::string& t) {
      // Locks and appends here instead of calling Add: the mutex is not recursive, so calling Add
      // with the lock held would deadlock.
      std::lock_guard l(mu);
      if (line == kFileNameLine) file_lines.push_back(t);
      if (line == kStatusLine) events.push_back("status:" + t);
    };
    h.file_bar = [this](int32_t p) {
      std::lock_guard l(mu);
      bars.push_back(p);
    };
    h.close_plugwatch = [this] { Add("close"); };
    h.register_server = [this](const std::string& n) { Add("register:" + n); };
    h.restart_plugwatch = [this] { Add("restart"); };
    return h;
  }
  void Add(std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
  }
};

TEST_F(RejuvoCoreTest, WorkerFetchesRegistersAndRestarts) {
  const std::string startdeck = ElfWithVersion(1, 0, 0, 11) + Bytes(300000, 'a');
  const std::string data = Bytes(70000, 'd');
  const std::string bridge = ElfWithVersion(1, 0, 0, 2);
  const std::string plug = ElfWithVersion(1, 0, 0, 3);
  Serve("Startdeck.exe", startdeck);
  Serve("maps.dat", data);
  Serve("Webbridge.dll", bridge);
  Serve("Plugwatch.exe", plug);
  const std::string other = ElfWithVersion(1, 0, 0, 4);
  Serve("Other.dll", other);
  // The installed version is 1,0,0,10 and the listed one 1,0,0,11, so this file is replaced while
  // the other four are new.
  dir.Write("program/Startdeck", ElfWithVersion(1, 0, 0, 10));
  List(kSuiteListPath, {Entry("Startdeck.exe", "1,0,0,11", startdeck.size()), Entry("maps.dat", "0", data.size()),
                        Entry("Webbridge.dll", "1,0,0,2", bridge.size(), "yes"),
                        Entry("Plugwatch.exe", "1,0,0,3", plug.size()),
                        Entry("Other.dll", "1,0,0,4", other.size(), "Yes")});  // "Yes" is not "yes"
  ASSERT_TRUE(LoadSuiteList());
  Recorder rec;
  // The worker returns 1 on success; the kDownload... and kCheckFailed codes in the tests below
  // stand for the ways it ends early.
  EXPECT_EQ(RunUpgradeWorker(parser, program, &stop, &pause, rec.Hooks()), 1);
  const auto files = Contents(program);
  EXPECT_TRUE(files.at("Startdeck") == startdeck);
  EXPECT_TRUE(files.at("maps.dat") == data);
  EXPECT_TRUE(files.at("libWebbridge.so") == bridge);
  EXPECT_TRUE(files.at("Plugwatch") == plug);
  // The service delivers bytes without a file mode, so the right to execute has to be given on
  // this side.
  EXPECT_EQ(fs::status(program / "Plugwatch").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The whole sequence is compared, so order and absence both count: one registration under the
  // local name, none for Other.dll, Plugwatch closed once, and the restart after the completion
  // text.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"register:libWebbridge.so", "close", "status:업그레이드가 완료되었습니다.",
                                                  "restart"}));
  // No products were added to the parser, yet the picture folder is made.
  EXPECT_TRUE(fs::is_directory(program / kPictureFolder));
  // The next check finds everything current.
  ASSERT_TRUE(LoadSuiteList());
  EXPECT_TRUE(parser.UpdateList.empty()) << parser.UpdateList.size();
}

TEST_F(RejuvoCoreTest, FailedOrStoppedUpdatesLeaveTheInstallWorking) {
  // Longer than 400000 bytes, so the connection dropped after 65536 bytes breaks in the middle of
  // the file.
  const std::string good = ElfWithVersion(1, 0, 0, 11) + Bytes(400000, 'g');
  Serve("Startdeck.exe", good);
  Serve("Third.bin", Bytes(1000, 't'));
  dir.Write("program/Startdeck", ElfWithVersion(1, 0, 0, 10) + "old");
  dir.Write("program/Third.bin", "old third");
  const auto before = Contents(program);

  struct Case {
    std::string name;
    std::string listed_version;
    size_t listed_size;
    std::function<void()> arrange;
    int32_t expected;
  };
  // A broken transfer and a wrong file end differently. When the connection drops, the result is
  // kDownloadLengthMismatch; when the file arrives whole but its version or length is not the
  // listed one (here one byte more is listed), it is kCheckFailed.
  const std::vector<Case> cases = {
      {"connection dropped on every attempt", "1,0,0,11", good.size(),
       [&] { service.InjectFault(kFilePath + std::string("Startdeck.exe"), Fault::DropAfter(65536, -1)); },
       kDownloadLengthMismatch},
      {"note differs from the list", "1,0,0,12", good.size(), [] {}, kCheckFailed},
      {"length differs from the list", "1,0,0,11", good.size() + 1, [] {}, kCheckFailed},
      {"stopped", "1,0,0,11", good.size(), [&] { stop = 1; }, kDownloadStopped},
      {"host answers 404", "1,0,0,11", good.size(),
       [&] { service.InjectFault(kFilePath + std::string("Startdeck.exe"), Fault::Status(404)); }, kDownloadNotFound},
  };
  for (const Case& c : cases) {
    // Faults and the stop flag belong to the fixture and would otherwise carry over from the case
    // before.
    service.ClearFaults();
    stop = 0;
    List(kSuiteListPath, {Entry("Startdeck.exe", c.listed_version, c.listed_size), Entry("Third.bin", "2", 1000)});
    ASSERT_TRUE(LoadSuiteList()) << c.name;
    // Third.bin has no note and reads as "0" against the listed "2", so it is due in each case.
    // That it stays unchanged below therefore shows that the worker gave up after the first file.
    ASSERT_EQ(parser.UpdateList.size(), 2u) << c.name;
    // Arranged after the list is loaded, so that the fault or the stop meets the worker and not
    // the loading of the list.
    c.arrange();
    Recorder rec;
    EXPECT_EQ(RunUpgradeWorker(parser, program, &stop, &pause, rec.Hooks()), c.expected) << c.name;
    // The snapshot leaves the staging folder out, so partial downloads there do not count as a
    // change.
    EXPECT_TRUE(Contents(program) == before) << c.name;  // the second file is not fetched either
    EXPECT_TRUE(rec.events.empty()) << c.name;       // no restart, no completion
  }
}

// A file that fails or is stopped after others came down: those before it
// are in place (flushed while the next came down), it and those after it
// are not; a file listed twice comes down twice and lies whole in place.
TEST_F(RejuvoCoreTest, TheFilesBeforeAFailureAreInPlace) {
  const std::string first = ElfWithVersion(1, 0, 0, 11) + Bytes(3 << 20, 'f');
  const std::string second = Bytes(2 << 20, 's');
  Serve("Startdeck.exe", first);
  Serve("Second.bin", second);
  Serve("Third.bin", Bytes(1000, 't'));
  struct Case {
    std::string name;
    std::vector<std::string> list;
    std::function<void()> arrange;
    int32_t expected;
    // Holds just the files expected to differ; the loop lays them over a snapshot of the old
    // install to get the full expected content.
    std::map<std::string, std::string> after;  // the files that changed
  };
  const std::vector<Case> cases = {
      {"second answers 404",
       {Entry("Startdeck.exe", "1,0,0,11", first.size()), Entry("Second.bin", "2", second.size()),
        Entry("Third.bin", "2", 1000)},
       [&] { service.InjectFault(kFilePath + std::string("Second.bin"), Fault::Status(404)); },
       kDownloadNotFound,
       {{"Startdeck", first}}},
      {"second is not the listed one",
       {Entry("Startdeck.exe", "1,0,0,11", first.size()), Entry("Second.bin", "2", second.size() + 1),
        Entry("Third.bin", "2", 1000)},
       [] {},
       kCheckFailed,
       {{"Startdeck", first}}},
      {"stopped as the third starts",
       {Entry("Startdeck.exe", "1,0,0,11", first.size()), Entry("Second.bin", "2", second.size()),
        Entry("Third.bin", "2", 1000)},
       [] {},
       kDownloadStopped,
       {{"Startdeck", first}, {"Second.bin", second}}},
      {"listed twice",
       {Entry("Second.bin", "2", second.size()), Entry("Second.bin", "2", second.size()),
        Entry("Startdeck.exe", "1,0,0,11", first.size())},
       [] {},
       1,
       {{"Startdeck", first}, {"Second.bin", second}}},
  };
  for (const Case& c : cases) {
    // Removes the staging and picture folders as well, so no case inherits files from the one
    // before.
    fs::remove_all(program);
    dir.Write("program/Startdeck", ElfWithVersion(1, 0, 0, 10) + "old");
    dir.Write("program/Second.bin", "old second");
    dir.Write("program/Third.bin", "old third");
    std::map<std::string, std::string> expected = Contents(program);
    for (const auto& [name, bytes] : c.after) expected[name] = bytes;
    service.ClearFaults();
    // The count of two requests further down must cover this case alone.
    service.ClearJournal();
    stop = 0;
    List(kSuiteListPath, c.list);
    ASSERT_TRUE(LoadSuiteList()) << c.name;
    // Three entries also in the "listed twice" case: loading the list does not merge duplicates.
    ASSERT_EQ(parser.UpdateList.size(), 3u) << c.name;
    c.arrange();
    WorkerHooks hooks;
    hooks.status = [&](StatusLine line, const std::string& t) {
      // The stop is raised from the worker's own report that Third.bin is next, so it falls after
      // the first two downloads without depending on timing.
      if (line == kFileNameLine && t == "Third.bin" && c.expected == kDownloadStopped) stop = 1;
    };
    EXPECT_EQ(RunUpgradeWorker(parser, program, &stop, &pause, hooks), c.expected) << c.name;
    EXPECT_TRUE(Contents(program) == expected) << c.name;
    if (c.expected == 1) {
      // Each of the two entries causes its own request, and after a successful run nothing is left
      // in staging.
      EXPECT_EQ(service.JournalFor(kFilePath + std::string("Second.bin")).size(), 2u) << c.name;
      EXPECT_TRUE(fs::is_empty(program / kStagingFolder)) << c.name;
    }
  }
}

// A killed run's partial downloads stay staged, hidden; the next start
// removes them, and nothing a link in a staging folder leads to.
TEST_F(RejuvoCoreTest, AStartClearsWhatAKilledRunLeftStaged) {
  dir.Write("program/Startdeck", "installed");
  dir.Write("program/.rejuvo-download/Startdeck", "partial");
  dir.Write("program/ProductImages/QN500_S.bmp", "picture");
  dir.Write("program/ProductImages/.rejuvo-download/QN500_M.bmp", "partial");
  dir.Write("outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", program / ".rejuvo-download" / "link");
  // The two partial files are counted, one in each staging folder; the link is neither counted nor
  // removed.
  EXPECT_EQ(RemoveStaleStaging(program), 2);
  EXPECT_FALSE(fs::exists(program / ".rejuvo-download" / "Startdeck"));
  EXPECT_FALSE(fs::exists(program / "ProductImages" / ".rejuvo-download" / "QN500_M.bmp"));
  EXPECT_TRUE(fs::is_symlink(program / ".rejuvo-download" / "link"));
  for (const auto& [rel, bytes] : {std::pair<const char*, const char*>{"program/Startdeck", "installed"},
                                   {"program/ProductImages/QN500_S.bmp", "picture"}, {"outside.txt", "outside"}}) {
    std::ifstream in(dir / rel);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << rel;
  }
}

TEST_F(RejuvoCoreTest, SelfUpdateHandsOnlyACheckedNewRejuvoToTheSwap) {
  // Served as RejuvoVISTA.exe though the list says Rejuvo.exe; the journal checks below pin down
  // that the file is requested under the served name.
  const std::string rejuvo = ElfWithVersion(2, 0, 0, 1) + Bytes(5000, 'r');
  Serve("RejuvoVISTA.exe", rejuvo);
  const std::string swapling = ElfWithVersion(2, 0, 0, 1);
  Serve("Swapling.exe", swapling);
  dir.Write("program/Rejuvo", ElfWithVersion(2, 0, 0, 0));
  // Publishes the self list with the given version for Rejuvo, loads it and runs the self-update.
  // Swapling stands second, so a Rejuvo that fails its check keeps it from being fetched.
  auto run = [&](const std::string& version, bool* ready) {
    List(kSelfListPath, {Entry("Rejuvo.exe", version, rejuvo.size()), Entry("Swapling.exe", "2,0,0,1", swapling.size())});
    EXPECT_TRUE(parser.LoadUpdateList(SelfListUrl(), program));
    return UpdateSelf(parser, program, ready);
  };
  // The server's file carries another version than listed: not swapped, and
  // one download only (no loop); nothing after it is fetched.
  bool ready = true;
  EXPECT_EQ(run("2,0,0,2", &ready), kCheckFailed);
  // `ready` went in as true, so UpdateSelf must have cleared it itself on failure.
  EXPECT_FALSE(ready);
  EXPECT_FALSE(fs::exists(program / kNewRejuvoFile));
  EXPECT_FALSE(fs::exists(program / "Swapling"));
  EXPECT_EQ(service.JournalFor(kFilePath + std::string("RejuvoVISTA.exe")).size(), 1u);
  EXPECT_TRUE(service.JournalFor(kFilePath + std::string("Rejuvo.exe")).empty());

  // The served file is the same as before; now the list names its real version 2,0,0,1, so it
  // passes.
  EXPECT_EQ(run("2,0,0,1", &ready), kDownloadOk);
  EXPECT_TRUE(ready);
  EXPECT_TRUE(dir.Read("program/1.tmp") == rejuvo);
  EXPECT_EQ(CVelorParser::GetFileVersionText(program / "Rejuvo"), "2,0,0,0");  // the swap's job
  EXPECT_TRUE(fs::exists(program / "Swapling"));
}

TEST_F(RejuvoCoreTest, PicturesFetchOnlyWhatIsMissing) {
  // Z9_S.bmp and C_S.bmp exist on the server on purpose: a wrongly made request for Z9, or "B/C"
  // shortened to "C", would succeed and show up in the folder.
  for (const char* n : {"NOIMAGE_S.bmp", "NOIMAGE_M.bmp", "NOIMAGE_L.bmp", "A100_M.bmp", "Z9_S.bmp", "C_S.bmp"})
    ServePicture(n);
  dir.Write("program/ProductImages/A100_S.bmp", "have");
  dir.Write("program/ProductImages/A100_L.bmp", "have");
  // Differs from the served "BMNOIMAGE_S.bmp", so a needless second download would overwrite it
  // visibly.
  dir.Write("program/ProductImages/NOIMAGE_S.bmp", "kept");
  auto add = [&](const std::string& type, int have) {
    _PDAIMAGEINFO p;
    p.PDAType = type;
    p.HaveImage = have;
    parser.PdaImageList.push_back(p);
  };
  add("A100", 1);   // only the middle picture missing
  add("Z9", 0);     // no pictures for this product
  add("B/C", 1);    // a type that would leave the folder
  add("..", 1);
  Recorder rec;
  CFileDownloader dl;
  DownloadRequest req;
  FetchProductPictures(parser, program, dl, req, &stop, &pause, rec.Hooks());
  const auto files = Contents(program / kPictureFolder);
  // An exact comparison: it proves the two missing placeholders and the middle A100 picture were
  // added, the existing ones kept, and nothing stored for the other three products.
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"A100_L.bmp", "have"},
                                                       {"A100_M.bmp", "BMA100_M.bmp"},
                                                       {"A100_S.bmp", "have"},
                                                       {"NOIMAGE_L.bmp", "BMNOIMAGE_L.bmp"},
                                                       {"NOIMAGE_M.bmp", "BMNOIMAGE_M.bmp"},
                                                       {"NOIMAGE_S.bmp", "kept"}}));
  EXPECT_FALSE(fs::exists(dir / "program" / "B"));
  // The total in the text is 1 although four products were added, and the three skipped ones give
  // no line of their own.
  EXPECT_EQ(rec.file_lines, (std::vector<std::string>{"초기화중..", "A100 이미지 다운로드 중...(0/1)"}));
  EXPECT_EQ(rec.bars.back(), 60);
  // Since the service has this picture, the empty journal shows that it was not asked for, not
  // that it was missing.
  EXPECT_TRUE(service.JournalFor("/Images/product/manager/Z9_S.bmp").empty());

  // A stop: every remaining picture returns at once, nothing half-written.
  fs::remove_all(program / kPictureFolder);
  stop = 1;
  FetchProductPictures(parser, program, dl, req, &stop, &pause, rec.Hooks());
  // Walking a missing folder would throw, so this also shows that the folder is made even when the
  // stop flag is already set.
  EXPECT_TRUE(Contents(program / kPictureFolder).empty());

  // Without products only the folder is made.
  stop = 0;
  parser.ClearPdaImageList();
  fs::remove_all(program / kPictureFolder);
  FetchProductPictures(parser, program, dl, req, &stop, &pause, rec.Hooks());
  EXPECT_TRUE(fs::is_directory(program / kPictureFolder));
  EXPECT_TRUE(Contents(program / kPictureFolder).empty());
}

// The server lacks every picture of a product: one request per picture, and
// none at all for the rest of the run.
TEST_F(RejuvoCoreTest, AMissingPictureIsAskedForOncePerRun) {
  // With the placeholders in place, the requests left to make are those for the product itself.
  for (const char* n : {"NOIMAGE_S.bmp", "NOIMAGE_M.bmp", "NOIMAGE_L.bmp"}) dir.Write(std::string("program/ProductImages/") + n, "have");
  _PDAIMAGEINFO p;
  p.PDAType = "GONE404";
  p.HaveImage = 1;
  parser.PdaImageList.push_back(p);
  Recorder rec;
  CFileDownloader dl;
  DownloadRequest req;
  const std::string path = "/Images/product/manager/GONE404_";
  // Both rounds share one parser and one downloader. The first may ask once for each size, without
  // trying again after the 404, and the second must not ask at all.
  for (int run = 0; run < 2; ++run) FetchProductPictures(parser, program, dl, req, &stop, &pause, rec.Hooks());
  for (const char* size : {"S", "M", "L"})
    EXPECT_EQ(service.JournalFor(path + size + ".bmp").size(), 1u) << size;
  EXPECT_FALSE(fs::exists(program / kPictureFolder / "GONE404_S.bmp"));
  EXPECT_TRUE(dl.retry_not_found);  // other downloads still try again
}

}  // namespace
}  // namespace velor::selfupgrade
