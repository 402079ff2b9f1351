// Probewell's five exports on stand-in handhelds: the library is copied into
// the handheld as \Windows\Probewell.dll and loaded from there, as the remote
// API does. The same tests run on the PC and, for the ARM build, under
// qemu-arm.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/handheld.h"
#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace hh = velor::handheld;
using velor::testing::TempDir;

using Export = int32_t (*)(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);

// Spelled with the root's name in front, the form RegOpenKeyExW builds before it looks a key up.
constexpr const char* kAppKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Quenlow Systems Velor";

// What one export call returned, copied out so that it outlives both the reply block and the
// loaded library.
struct Reply {
  int32_t rc = 0;
  uint32_t size = 0;
  std::string bytes;  // the reply block, size bytes
  // Separates a reply of zero bytes from no reply at all, since bytes is empty in both.
  bool has_block = false;
};

// Builds texts as the exports take and return them. Leaving out the terminator gives a
// deliberately malformed input.
std::string Utf16Bytes(std::string_view utf8, bool terminator = true) {
  std::string b = velor::text::Utf8ToUtf16LeBytes(utf8);
  if (terminator) b.append(2, '\0');
  return b;
}

// Each test works on a handheld in its own temporary folder: Make writes the description and
// installs the library, Call loads the library from there and runs one export. Make may be called
// again within a test to change the description.
class ProbewellTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "handheld"; }

  void Make(const hh::Description& d) {
    ASSERT_TRUE(hh::Create(root(), d));
    // Overwriting lets Make run repeatedly on the same root, as the table-driven tests do for each
    // case.
    fs::copy_file(PROBEWELL_LIBRARY, root() / "Windows" / "Probewell.dll", fs::copy_options::overwrite_existing);
  }

  // Runs one export through a fresh load and unload. A null input passes a null block, and
  // input_size_override lets the stated size disagree with the bytes supplied; UINT32_MAX means
  // the real size.
  Reply Call(const char* name, const std::string* input = nullptr, uint32_t input_size_override = UINT32_MAX) {
    Reply r;
    const fs::path lib = root() / "Windows" / "Probewell.dll";
    void* module = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (!module) return r;
    auto fn = reinterpret_cast<Export>(dlsym(module, name));
    EXPECT_NE(fn, nullptr) << name;
    if (fn) {
      std::vector<uint8_t> in;
      if (input) in.assign(input->begin(), input->end());
      const uint32_t in_size = input_size_override != UINT32_MAX ? input_size_override : static_cast<uint32_t>(in.size());
      uint8_t* out = nullptr;
      // A marker that is not a valid answer: tests that expect size 0 thereby prove that the
      // export cleared it.
      r.size = 0xDEAD;
      r.rc = fn(in_size, input ? in.data() : nullptr, &r.size, &out, nullptr);
      if (out) {
        r.has_block = true;
        r.bytes.assign(reinterpret_cast<const char*>(out), r.size);
        // The block comes from calloc inside LocalAlloc, so free is its counterpart, the role the
        // remote API has in real use.
        std::free(out);
      }
    }
    dlclose(module);
    return r;
  }

  // Makes the handheld, asks for its OEM reply and returns it as UTF-8 without the terminator.
  std::string OemReply(const hh::Description& d) {
    Make(d);
    const Reply r = Call("RAPIGetOemInfo");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes.size() % 2, 0u);
    // Checked before the last two bytes are cut off, since substr with a size below 2 would
    // compute a wrapped position.
    if (r.bytes.size() < 2 || r.bytes.substr(r.bytes.size() - 2) != std::string(2, '\0')) {
      ADD_FAILURE() << "reply not terminated";
      return {};
    }
    return velor::text::Utf16LeBytesToUtf8(r.bytes.substr(0, r.bytes.size() - 2));
  }

  TempDir dir_;
};

// One handheld and the reply expected from it. The version numbers matter just for the rules that
// choose a name by system version or build.
struct OemCase {
  const char* oem;
  uint32_t major, minor, build;
  const char* reply;
};

TEST_F(ProbewellTest, OemTableGivesCodeAndDisplayName) {
  const OemCase cases[] = {
      // No rule: code 31 and the text itself.
      {"Some Unknown Device", 4, 20, 1081, "31|Some Unknown Device"},
      {"B300 Pocket", 4, 20, 1081, "31|B300 Pocket"},
      // A prefix rule whose length passes its key matches the exact text only.
      {"Velor NV-100", 4, 20, 1081, "21|VELOR NV-100"},
      {"Velor NV-1000", 4, 20, 1081, "33|VELOR NV-1"},
      {"Navian", 4, 20, 1081, "21|NAVIAN"},
      {"Navian X", 4, 20, 1081, "31|Navian X"},
      {"Navian Lite", 4, 20, 1081, "37|NAVIAN LITE"},
      {"Orbis", 4, 20, 1081, "37|ORBIS"},
      {"Orbis 2", 4, 20, 1081, "31|Orbis 2"},
      // Prefix and whole-text rules, each listed code.
      {"Inetel PXA255 Board", 4, 20, 1081, "31|Inetel(R) PXA255"},
      {"PXA255", 5, 0, 1400, "31|Inetel(R) PXA255"},
      {"Velor NV-2 Plus", 4, 20, 1081, "35|Velor NV-2 Plus"},
      {"Velor NV-3", 4, 20, 1081, "37|VELOR NV-3"},
      {"Velor NV-500", 4, 20, 1081, "39|VELOR NV-5"},
      {"Velor NX7", 4, 20, 1081, "40|VELOR NX"},
      {"VB300 Navi", 4, 20, 1081, "43|VELOR-B300"},
      {"NB300 Navi", 4, 20, 1081, "43|NB300 Navi"},
      {"Velor GX-7", 4, 20, 1081, "44|Velor GX-7"},
      {"Velor PDA2", 4, 20, 1081, "46|VELOR PDA"},
      {"Velor Drive 7", 4, 20, 1081, "47|VELOR DRIVE"},
      {"Velor CR-10", 4, 20, 1081, "49|VELOR CARD READER"},
      {"Sorin SG-1", 4, 20, 1081, "49|SORIN SG CARD READER"},
      {"Dasan DN-300", 4, 20, 1081, "44|DASAN DN-300"},
      {"Hanul H2", 4, 20, 1081, "47|HANUL H2"},
      // Code 32: the name by the system version (4.20 or another).
      {"Velor Twin 300", 4, 20, 1081, "32|VELOR TWIN 2003"},
      {"Velor Twin 300", 4, 21, 1081, "32|VELOR TWIN"},
      {"Velor Twin 300", 5, 1, 14847, "32|VELOR TWIN"},
      // Two whole-text rules share a pair of names, chosen by the build.
      {"Velor Pocket", 4, 20, 1081, "31|VELOR POCKET 2003"},
      {"Velor Pocket PC", 4, 20, 9999, "31|VELOR POCKET 2003"},
      {"Velor Pocket PC", 5, 1, 10000, "31|VELOR POCKET WM5"},
      {"Velor Pocket2", 4, 20, 1081, "31|Velor Pocket2"},
      // Two prefix rules read the text again into 16 bytes: its first 7
      // characters against three sub-keys, else a fourth name.
      {"QN-5000 Plus", 4, 20, 1081, "31|VELOR QN-5000"},
      {"QN-7000", 4, 20, 1081, "31|VELOR QN-7000"},
      {"QN-9000", 4, 20, 1081, "31|VELOR QN"},
      {"Quenlow Navi 3", 4, 20, 1081, "31|QUENLOW NAVI"},
  };
  for (const auto& c : cases) {
    // A new description for each case keeps values of the previous one from leaking in.
    hh::Description d;
    d.oem = c.oem;
    d.os_major = c.major;
    d.os_minor = c.minor;
    d.os_build = c.build;
    EXPECT_EQ(OemReply(d), c.reply) << c.oem;
  }
}

TEST_F(ProbewellTest, OemReplySizeCountsTheTerminator) {
  hh::Description d;
  d.oem = "ABCDEFGHIJ";  // no rule: the display name is these 10 characters
  Make(d);
  const Reply r = Call("RAPIGetOemInfo");
  ASSERT_EQ(r.rc, 0);
  // "31|" and 10 characters make 13, plus the terminator 14, times 2 bytes each is 28.
  EXPECT_EQ(r.size, 28u);
  EXPECT_EQ(r.bytes, Utf16Bytes("31|ABCDEFGHIJ"));

  // The longest OEM text the handheld hands out (127 characters) comes whole.
  const std::string longest(127, 'x');
  // 131 characters in the description, of which the 256-byte buffer holds 127; the "tail" is what
  // gets cut. The reply still carries all 127 behind its prefix.
  d.oem = longest + "tail";
  EXPECT_EQ(OemReply(d), "31|" + longest);
}

TEST_F(ProbewellTest, UnreadableOrUnallocatableRepliesFailWithoutReply) {
  // oem and platform say which texts the description has. The first two cases lack the text that
  // is asked for; the last two have it but limit the heap.
  struct Case {
    const char* name;
    bool oem, platform;
    std::optional<uint64_t> heap;
    int32_t rc;
  } cases[] = {
      {"RAPIGetOemInfo", false, true, std::nullopt, -1},
      {"RAPIGetPlatInfo", true, false, std::nullopt, -1},
      {"RAPIGetOemInfo", true, true, 8, -1},
      {"RAPIGetPlatInfo", true, true, 8, -1},
  };
  for (const auto& c : cases) {
    hh::Description d;
    if (c.oem) d.oem = "Velor NX";
    if (c.platform) d.platform = "PocketPC";
    // With a limit of 8 bytes neither text fits: "40|VELOR NX" needs 24 bytes and "PocketPC" 18.
    d.heap = c.heap;
    Make(d);
    const Reply r = Call(c.name);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.size, 0u) << c.name;
    EXPECT_FALSE(r.has_block) << c.name;
  }
}

TEST_F(ProbewellTest, PlatformTypeText) {
  hh::Description d;
  d.platform = "PocketPC";
  Make(d);
  const Reply r = Call("RAPIGetPlatInfo");
  EXPECT_EQ(r.rc, 0);
  // 8 characters and the terminator, 2 bytes each.
  EXPECT_EQ(r.size, 18u);
  EXPECT_EQ(r.bytes, Utf16Bytes("PocketPC"));
}

TEST_F(ProbewellTest, DiskSizeOfCardOrStore) {
  hh::Description d;
  // The odd 5 and 7 differ in the lowest byte, so swapped fields, rounding or a wrong byte order
  // would show. The total lies above the signed 32-bit range.
  d.cards.push_back({"Storage Card", {2147483648ULL + 5, 1073741824ULL + 7}});
  d.store = hh::Sizes{33554432, 16777216};
  Make(d);
  // Reads a little-endian 64-bit number from the reply, highest byte first, at offset 0 for the
  // total and 8 for the free bytes.
  auto u64 = [](const std::string& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
  };
  // The first two paths name the card without a leading backslash and in other letter case with a
  // trailing one. The third lies on no card and gets the store's sizes.
  struct Case {
    const char* path;
    uint64_t total, free;
  } cases[] = {
      {"Storage Card", 2147483648ULL + 5, 1073741824ULL + 7},
      {"\\STORAGE CARD\\", 2147483648ULL + 5, 1073741824ULL + 7},
      {"\\Windows", 33554432, 16777216},
  };
  for (const auto& c : cases) {
    const std::string in = Utf16Bytes(c.path);
    const Reply r = Call("RAPIGetDiskSize", &in);
    ASSERT_EQ(r.rc, 0) << c.path;
    ASSERT_EQ(r.size, 16u);
    EXPECT_EQ(u64(r.bytes, 0), c.total) << c.path;
    EXPECT_EQ(u64(r.bytes, 8), c.free) << c.path;
  }
  // A path that is not there: the handheld's last error (path not found).
  const std::string missing = Utf16Bytes("\\No Card");
  const Reply r = Call("RAPIGetDiskSize", &missing);
  // The value of ERROR_PATH_NOT_FOUND, passed on as the export's result.
  EXPECT_EQ(r.rc, 3);
  EXPECT_FALSE(r.has_block);
}

// Bad input must yield -2 before the handheld is asked, although the card named here exists.
TEST_F(ProbewellTest, DiskSizeRefusesBadInput) {
  hh::Description d;
  d.cards.push_back({"SD", {1 << 30, 1 << 29}});
  Make(d);
  const std::string empty_text = Utf16Bytes("");
  // Four bytes, 'S' and 'D', with no zero unit after them.
  const std::string unterminated = Utf16Bytes("SD", false);
  const std::string card = Utf16Bytes("SD");
  // size is passed as the stated input size. In the case with 5 the block does hold a terminator,
  // but 5 / 2 = 2 characters end just before it.
  struct Case {
    const char* what;
    const std::string* input;
    uint32_t size;
  } cases[] = {
      {"no input block", nullptr, 0},
      {"first character zero", &empty_text, 2},
      {"no terminator in the input", &unterminated, 4},
      {"terminator past the input's size", &card, 5},
      {"input size 0", &card, 0},
  };
  for (const auto& c : cases) {
    const Reply r = Call("RAPIGetDiskSize", c.input, c.size);
    EXPECT_EQ(r.rc, -2) << c.what;
    EXPECT_EQ(r.size, 0u) << c.what;
    EXPECT_FALSE(r.has_block) << c.what;
  }
}

TEST_F(ProbewellTest, MapVersionPrefersVersionFile) {
  hh::Description d;
  d.cards.push_back({"Storage Card", {1 << 30, 1 << 29}});
  Make(d);
  const std::string folder = Utf16Bytes("\\Storage Card\\Velor");
  // Only the data file (names on the card in another case): that file.
  fs::create_directories(root() / "Storage Card/Velor/mapdata");
  {
    // The lower-case name differs from the "MapDataInfo.bin" the export asks for, so this also
    // exercises path lookup without regard to case.
    FILE* f = std::fopen((root() / "Storage Card/Velor/mapdata/mapdatainfo.bin").c_str(), "wb");
    std::fputs("DATA-2010", f);
    std::fclose(f);
  }
  Reply r = Call("RAPIGetMapVersion", &folder);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes, "DATA-2010");
  // The reply is the raw file: 9 bytes, with no terminator added.
  EXPECT_EQ(r.size, 9u);
  // Both files: the version file.
  {
    FILE* f = std::fopen((root() / "Storage Card/Velor/mapdata/MapVerInfo.bin").c_str(), "wb");
    std::fputs("VER-1", f);
    std::fclose(f);
  }
  r = Call("RAPIGetMapVersion", &folder);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes, "VER-1");

  // Neither: -2. A heap too small for the file: -3.
  const std::string other = Utf16Bytes("\\Storage Card\\Other");
  EXPECT_EQ(Call("RAPIGetMapVersion", &other).rc, -2);
  // The version file has 5 bytes, one more than this limit. The test relies on the files written
  // above still being there after the second Make.
  d.heap = 4;
  Make(d);
  r = Call("RAPIGetMapVersion", &folder);
  EXPECT_EQ(r.rc, -3);
  EXPECT_FALSE(r.has_block);
}

TEST_F(ProbewellTest, MapVersionRefusesBadInputAndOverlongFolders) {
  hh::Description d;
  Make(d);
  const std::string empty_text = Utf16Bytes("");
  // 235 characters leave room for "\MapData\MapDataInfo.bin" in 260; 236 do not.
  const std::string fits = Utf16Bytes("\\" + std::string(234, 'a'));
  // 236 characters. The shorter version file path would just fit, 236 + 23 + 1 = 260, but the data
  // file path needs 261, and both must fit before either file is tried.
  const std::string too_long = Utf16Bytes("\\" + std::string(235, 'a'));
  // 401 characters: the terminator is not found within the 260 units of the path buffer, so the
  // input is refused before any joining.
  const std::string way_too_long = Utf16Bytes("\\" + std::string(400, 'a'));
  EXPECT_EQ(Call("RAPIGetMapVersion", nullptr, 0).rc, -1);
  EXPECT_EQ(Call("RAPIGetMapVersion", &empty_text).rc, -1);
  // -2 instead of -1 shows that the length was accepted and the search for the files took place.
  EXPECT_EQ(Call("RAPIGetMapVersion", &fits).rc, -2);  // accepted, nothing there
  EXPECT_EQ(Call("RAPIGetMapVersion", &too_long).rc, -1);
  EXPECT_EQ(Call("RAPIGetMapVersion", &way_too_long).rc, -1);
}

TEST_F(ProbewellTest, AppVersionReadsBytesTwoToFiftyOne) {
  hh::Description d;
  d.cards.push_back({"Storage Card", {1 << 30, 1 << 29}});
  d.registry.push_back({kAppKey, "installDir", "\\Storage Card\\Velor"});
  Make(d);
  fs::create_directories(root() / "Storage Card/Velor/RES");
  // Mode "wb" empties an existing file, so the second call replaces the first content completely.
  auto write_app_file = [&](const std::string& bytes) {
    FILE* f = std::fopen((root() / "Storage Card/Velor/RES/appdatainfo.BIN").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write_app_file("0123456789");
  Reply r = Call("RAPIGetAppVersion");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.size, 51u);
  // The 10-byte file has 8 bytes left after the first two are skipped; 43 zeros fill the reply up
  // to 51.
  EXPECT_EQ(r.bytes, std::string("23456789") + std::string(43, '\0'));

  std::string long_file;
  // 60 bytes, more than the 52 the export can reach, so the cut at the end is tested too.
  for (int i = 0; i < 60; ++i) long_file += static_cast<char>('A' + i % 26);
  write_app_file(long_file);
  r = Call("RAPIGetAppVersion");
  ASSERT_EQ(r.rc, 0);
  // Offsets 2 to 51 of the file, then the closing zero that file data never overwrites.
  EXPECT_EQ(r.bytes, long_file.substr(2, 50) + std::string(1, '\0'));
}

TEST_F(ProbewellTest, AppVersionFailures) {
  const std::string dir63 = "\\" + std::string(62, 'd');
  // 64 characters with the backslash, one more than the install folder buffer can hold beside a
  // terminator. dir63 just fits, and so gets as far as the missing file.
  const std::string dir64 = "\\" + std::string(63, 'd');
  // key, name and value form the single registry entry of the case; heap is the optional limit on
  // a block.
  struct Case {
    const char* what;
    const char* key;
    const char* name;
    std::string value;
    std::optional<uint64_t> heap;
    int32_t rc;
  } cases[] = {
      {"no key", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Other", "installDir", "\\SD", std::nullopt, -1},
      {"no value", kAppKey, "otherValue", "\\SD", std::nullopt, -2},
      {"installDir of 64 characters", kAppKey, "installDir", dir64, std::nullopt, -2},
      {"installDir of 63 characters, no file", kAppKey, "installDir", dir63, std::nullopt, -3},
      {"no file", kAppKey, "installDir", "\\SD", std::nullopt, -3},
      {"no memory for the reply", kAppKey, "installDir", "\\SD", 50, -4},
  };
  for (const auto& c : cases) {
    hh::Description d;
    d.cards.push_back({"SD", {1 << 30, 1 << 29}});
    d.registry.push_back({c.key, c.name, c.value});
    d.heap = c.heap;
    Make(d);
    // The file is opened before memory is requested, so it has to exist for -4 to be reached. This
    // case stands last because the cases share one folder, and the file would spoil an earlier "no
    // file" case.
    if (c.rc == -4) {
      fs::create_directories(root() / "SD/res");
      FILE* f = std::fopen((root() / "SD/res/AppDataInfo.bin").c_str(), "wb");
      std::fputs("0123456789", f);
      std::fclose(f);
    }
    const Reply r = Call("RAPIGetAppVersion");
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.size, 0u) << c.what;
    EXPECT_FALSE(r.has_block) << c.what;
  }
}

TEST_F(ProbewellTest, LibraryOutsideAHandheldAnswersNothing) {
  // Loaded from a folder that is no handheld: the system queries fail.
  const fs::path lib = dir_ / "Probewell.dll";
  // The copy lies directly in the temporary folder. Make is not called, so there is no handheld
  // description at its side.
  fs::copy_file(PROBEWELL_LIBRARY, lib);
  void* module = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto fn = reinterpret_cast<Export>(dlsym(module, "RAPIGetOemInfo"));
  ASSERT_NE(fn, nullptr);
  // Starts at a nonzero value so that the check for 0 below proves the export reset it.
  uint32_t size = 7;
  uint8_t* out = nullptr;
  // The library still loads and the export still runs; the failed lookup of the handheld surfaces
  // as the export's ordinary -1, with no block to free.
  EXPECT_EQ(fn(0, nullptr, &size, &out, nullptr), -1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(out, nullptr);
  dlclose(module);
}

}  // namespace
