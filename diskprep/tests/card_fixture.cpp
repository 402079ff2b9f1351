/*
 * Builds a fake removable disk out of a sparse image file plus text files that imitate the mount
 * table, swap list and sysfs, then points the platform layer at them. A card's members are the
 * state; a change to them is written out to the files, which code under test reads through the
 * installed tables. Mount and unmount hooks feed back into that same state, so a test can see both
 * what was asked for and what the table says afterwards. The remaining functions run disk tools on
 * the image and turn their output into short comparable text, or start an export, collect its
 * messages and check how they end.
 */
#include "diskprep/tests/card_fixture.h"

#include "common/platform/clock.h"
#include "tests/support/wait_scale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace velor::diskprep::testing {

namespace {

// Replaces the whole file, so a shorter new text leaves no tail of the old one. Missing parent
// directories are made first.
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Calls fn(offset, sector) for every 512-byte sector of [from, to) that holds
// a byte other than zero, skipping holes: the content alone decides.
template <class Fn>
void ForEachDataBlock(const fs::path& file, uint64_t from, uint64_t to, Fn fn) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  // The size is a multiple of 512, so a full read ends on a sector boundary and the next one
  // starts on it.
  std::vector<char> buf(65536);
  uint64_t pos = from;
  while (pos < to) {
    // SEEK_DATA fails when only a hole remains up to the end of the file, which ends the walk.
    const off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 || static_cast<uint64_t>(data) >= to) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    // Without a known end of the data, everything up to the limit is read as data.
    if (hole < 0) hole = static_cast<off_t>(to);
    // Data may be reported from the middle of a sector, so the start is rounded down: 1000 becomes
    // 512. Callers pass a `from` that is a multiple of 512, which keeps the result from falling
    // below it.
    for (uint64_t off = static_cast<uint64_t>(data) & ~uint64_t{511};
         off < std::min<uint64_t>(static_cast<uint64_t>(hole), to);) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - off));
      const ssize_t got = ::pread(fd, buf.data(), n, static_cast<off_t>(off));
      if (got <= 0) break;
      for (size_t at = 0; at < static_cast<size_t>(got); at += 512) {
        const size_t len = std::min<size_t>(512, static_cast<size_t>(got) - at);
        const char* sec = buf.data() + at;
        if (std::any_of(sec, sec + len, [](char c) { return c != 0; }))
          fn(off + at, std::string_view(sec, len));
      }
      // Advances by what was read, not by what was asked for, so a short read loses nothing.
      off += static_cast<uint64_t>(got);
    }
    pos = static_cast<uint64_t>(hole);
  }
  ::close(fd);
}

// The library's pauses (100 ms after a layout, before a good end) pass at
// once in these tests.
platform::ManualClock g_clock;

class InstantSleeps : public ::testing::Environment {
 public:
  void SetUp() override { platform::SetClockForTesting(&g_clock); }
  void TearDown() override { platform::SetClockForTesting(nullptr); }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
const auto* const kInstantSleeps = ::testing::AddGlobalTestEnvironment(new InstantSleeps);

}  // namespace

// The total runs over the whole program, so a test interested in one operation compares the values
// before and after it.
uint64_t SleptMs() { return g_clock.SleptMs(); }

// The status is the exit code, and stays -1 when the program could not be started or was ended by
// a signal. Standard output and standard error share one pipe, so `output` holds both in the order
// written.
ToolResult RunTool(const std::vector<std::string>& argv) {
  ToolResult r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A tool that asks a question reads end of file instead of waiting for the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // The pointers borrow the strings of `argv`, which outlive the spawn. The list must end with a
  // null pointer, as must the environment below.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // mtools: no configuration of the machine, no check of odd geometries.
  std::vector<std::string> env_store{"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "LC_ALL=C",
                                     "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), env.data());
  // The parent's write end is closed next, before reading: while it stayed open, the read loop
  // would never see end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    r.output = "cannot start " + argv[0];
    return r;
  }
  char buf[4096];
  // The pipe is drained before waitpid, since a tool with more output than the pipe holds would
  // block and never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// `temp_` is declared before `image_`, so the directory exists when the image path is built from
// it. Resizing the empty file gives it its length without storing data.
FakeCard::FakeCard(uint64_t sectors) : image_(temp_.path() / "card.img") {
  { std::ofstream(image_, std::ios::binary); }
  fs::resize_file(image_, sectors * 512);
  const fs::path sys = root() / "sys";
  // Number 0 is the disk itself, 1 to 4 are its partitions. All four directories exist whatever
  // the partition table in the image says.
  for (int n = 0; n <= 4; ++n) {
    const fs::path dir = n == 0 ? sys / "block" / "sdz" : sys / "block" / "sdz" / ("sdz" + std::to_string(n));
    fs::create_directories(dir);
    if (n > 0) WriteText(dir / "partition", std::to_string(n) + "\n");
    fs::create_directories(sys / "dev" / "block");
    // Lets a device number lead to its directory, as in sysfs: 8:240 to sdz, 8:241 to sdz1.
    fs::create_directory_symlink(
        dir, sys / "dev" / "block" / (std::to_string(kMajor) + ":" + std::to_string(kDiskMinor + n)));
  }
  WriteTables();
}

// The installed hooks hold a pointer to this card, so they must be gone before it is.
FakeCard::~FakeCard() { platform::SetBlockTablesForTesting(std::nullopt); }

void FakeCard::SetRemovable(bool removable) {
  removable_ = removable;
  WriteTables();
}

// One line in mountinfo form. The first mount added, partition 1 at /mnt/a with the default
// arguments, gives "100 1 8:241 / /mnt/a rw,relatime - vfat /dev/sdz1 rw".
std::string FakeCard::MountLine(const fs::path& where, int partition, const std::string& fstype,
                                const std::string& super_options) const {
  std::ostringstream line;
  line << 100 + mountinfo_lines_.size() << " 1 " << kMajor << ":" << kDiskMinor + partition << " / "
       << where.string() << " rw,relatime - " << fstype << " /dev/sdz" << partition << " "
       << super_options;
  return line.str();
}

void FakeCard::AddMount(const fs::path& where, int partition, const std::string& fstype,
                        const std::string& super_options) {
  mountinfo_lines_.emplace_back(where, MountLine(where, partition, fstype, super_options));
  WriteTables();
}

// Compares the path exactly as it was given to AddMount or to the mount hook; any partition of the
// card counts.
bool FakeCard::MountedAt(const fs::path& where) const {
  return std::any_of(mountinfo_lines_.begin(), mountinfo_lines_.end(),
                     [&](const auto& l) { return l.first == where; });
}

void FakeCard::AddSwap(const std::string& device) {
  swaps_.push_back(device);
  WriteTables();
}

// Rebuilds the files from the members without installing tables again, so the hooks can call it
// while the installed tables are in use.
void FakeCard::WriteFiles() {
  WriteText(root() / "sys" / "block" / "sdz" / "removable", removable_ ? "1\n" : "0\n");
  // One mount that does not belong to the card, so the table still has a line when the card is not
  // mounted.
  std::string mi = "20 1 0:21 / /proc rw - proc proc rw\n";
  for (const auto& l : mountinfo_lines_) mi += l.second + "\n";
  WriteText(root() / "mountinfo", mi);
  std::string sw = "Filename\tType\tSize\tUsed\tPriority\n";
  for (const auto& s : swaps_) sw += s + "\tpartition\t1024\t0\t-2\n";
  WriteText(root() / "swaps", sw);
}

void FakeCard::WriteTables() {
  WriteFiles();

  platform::BlockTables t;
  t.mountinfo = root() / "mountinfo";
  t.swaps = root() / "swaps";
  t.sysfs = root() / "sys";
  t.dev = root() / "dev";
  t.images["sdz"] = image_;
  // The hooks change the table files only: the tables they belong to stay installed.
  t.unmount = [this](const fs::path& mp) {
    // Recorded before the permission check, so refused requests show up in the list too.
    unmounted.push_back(mp);
    if (!allow_unmount) return false;
    // Drops every line for this mount point. A path that has none still counts as a successful
    // unmount.
    std::erase_if(mountinfo_lines_, [&](const auto& l) { return l.first == mp; });
    WriteFiles();
    return true;
  };
  t.mount = [this](const fs::path& device, uint64_t offset, const fs::path& mp, const std::string& type,
                   const std::string& options) {
    mounted.push_back(MountCall{device, offset, mp, type, options});
    if (!allow_mount) return false;
    // The partition whose table entry starts at the offset (the whole card at 0).
    int partition = 0;
    // Read at the time of the mount, so a table that a format has just written decides the
    // partition number.
    const std::string s0 = ReadSectors(0, 1);
    for (int n = 1; n <= 4 && offset != 0; ++n) {
      uint32_t start = 0;
      // The start sector is stored low byte first, so it is put together from the last byte down.
      // Bytes 00 20 00 00 give 0x2000, sector 8192, which matches offset 4194304. The unsigned
      // cast keeps bytes above 0x7F from being sign-extended.
      for (int b = 3; b >= 0; --b) start = (start << 8) | static_cast<unsigned char>(s0[446 + 16 * (n - 1) + 8 + b]);
      if (uint64_t{start} * 512 == offset) partition = n;
    }
    mountinfo_lines_.emplace_back(mp, MountLine(mp, partition, type, options.empty() ? "rw" : options));
    WriteFiles();
    return true;
  };
  platform::SetBlockTablesForTesting(std::move(t));
}

// The result is `count` * 512 bytes long in any case; what lies past the end of the image reads as
// zeros.
std::string FakeCard::ReadSectors(uint64_t first, uint64_t count) const {
  std::ifstream in(image_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first * 512));
  std::string out(count * 512, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

void FakeCard::WriteSectors(uint64_t first, const std::string& bytes) const {
  // Opening for both reading and writing keeps the existing content; output mode alone would empty
  // the image.
  std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(first * 512));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each byte is xored in and the sum multiplied, so order matters. A hole and a written sector of
// zeros hash alike, because only sectors with data are visited.
std::string FakeCard::Hash() const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  };
  const uint64_t size = fs::file_size(image_);
  // The size and, below, each sector's offset go in as well, so a changed length or the same data
  // at another place gives another hash.
  mix(&size, sizeof size);
  ForEachDataBlock(image_, 0, size, [&](uint64_t off, std::string_view block) {
    mix(&off, sizeof off);
    mix(block.data(), block.size());
  });
  return std::to_string(h);
}

// `offset` and `len` are in bytes, and `offset` must be a multiple of 512 because the walk works
// in whole sectors. Only sectors with data are copied; the rest of the resized file reads as
// zeros.
fs::path FakeCard::Extract(uint64_t offset, uint64_t len, const std::string& name) const {
  const fs::path out = temp_.path() / name;
  { std::ofstream(out, std::ios::binary | std::ios::trunc); }
  fs::resize_file(out, len);
  std::fstream f(out, std::ios::binary | std::ios::in | std::ios::out);
  ForEachDataBlock(image_, offset, offset + len, [&](uint64_t off, std::string_view block) {
    f.seekp(static_cast<std::streamoff>(off - offset));
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
  });
  return out;
}

// Replaces all of sector 0, boot code area included. Entries after the fourth are ignored, and
// unused slots stay zero, which marks them empty.
void FakeCard::WriteTable(const std::vector<Entry>& entries) const {
  std::string s0(512, '\0');
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    char* e = s0.data() + 446 + 16 * i;
    e[4] = static_cast<char>(entries[i].type);
    for (int b = 0; b < 4; ++b) {
      // Low byte first: start 2048 is 0x800 and is stored as 00 08 00 00.
      e[8 + b] = static_cast<char>(entries[i].start >> (8 * b));
      e[12 + b] = static_cast<char>(entries[i].count >> (8 * b));
    }
  }
  // The two signature bytes without which the sector is not taken for a partition table.
  s0[510] = '\x55';
  s0[511] = '\xAA';
  WriteSectors(0, s0);
}

std::string SfdiskPartitions(const fs::path& image) {
  const ToolResult r = RunTool({"sfdisk", "--json", image.string()});
  if (r.status != 0) return "sfdisk failed: " + r.output;
  std::string flat;
  for (char c : r.output)
    if (c != ' ' && c != '\n' && c != '"') flat += c;
  // {node:...,start:8192,size:2088944,type:c}
  std::string out;
  // Each partition is cut from "start:" to its closing brace and loses its key names, so
  // "start:8192,size:2088944,type:c" becomes "8192,2088944,c". Other fields in that span stay in
  // the line.
  for (size_t at = 0; (at = flat.find("start:", at)) != std::string::npos; ++at) {
    const size_t end = flat.find('}', at);
    std::string part = flat.substr(at, end - at);
    for (const char* key : {"start:", "size:", "type:"}) {
      const size_t k = part.find(key);
      if (k != std::string::npos) part.erase(k, std::strlen(key));
    }
    out += part + "\n";
  }
  return out;
}

// Sector 2048 of card.img gives "card.img@@1048576".
std::string MtoolsImage(const fs::path& image, uint64_t sector) {
  return image.string() + "@@" + std::to_string(sector * 512);
}

std::string UdevField(const std::string& probe, const std::string& key) {
  // The added newline lets the first line match like the others. With the newline before and "="
  // after it, ID_FS_LABEL does not match ID_FS_LABEL_ENC.
  const std::string text = "\n" + probe;
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + key.size() + 2;
  const std::string v = text.substr(from, text.find('\n', from) - from);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // An escape is four characters, such as \x20 for a space; the loop's own step skips the
    // fourth. One cut off at the end of the value is copied as it stands.
    if (v.compare(i, 2, "\\x") == 0 && i + 3 < v.size()) {
      out += static_cast<char>(std::stoi(v.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string FsckProblems(const fs::path& fs_image, bool foreign_label) {
  const ToolResult r = RunTool({"fsck.fat", "-n", fs_image.string()});
  if (r.status == 0) return "";
  // What fsck.fat says besides the label without a root directory entry.
  std::istringstream in(r.output);
  std::string rest;
  for (std::string line; std::getline(in, line);) {
    // Drops the banner, the summary line and the tolerated label messages. Any other line is kept,
    // so an unfamiliar message counts as a problem.
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged." ||
        line.rfind(fs_image.string() + ":", 0) == 0 ||
        (line.rfind("Label in boot sector is '", 0) == 0 &&
         line.find("but there is no volume label in root directory.") != std::string::npos) ||
        line == "  Auto-removing label from boot sector." ||
        (foreign_label && (line.find("stored in root directory is not valid.") != std::string::npos ||
                           line == "  Auto-removing label.")))
      continue;
    rest += line + "\n";
  }
  return rest.empty() ? "" : "status " + std::to_string(r.status) + ": " + rest;
}

bool Finished(const std::vector<platform::Message>& ms) {
  return !ms.empty() && ms.back().msg == WM_DISKPREP_RETURNED;
}

std::vector<platform::Message> RunToEnd(ExportFn fn, const std::string& drive, int mode) {
  auto target = std::make_shared<platform::RecordingTarget>();
  fn(drive.c_str(), ::diskprep::WindowFor(target), mode);
  // A timeout marks the test as failed but does not stop it; the messages received so far are
  // still returned.
  EXPECT_TRUE(target->WaitFor(Finished, velor::testing::WaitCeilingMs(120000))) << "no WM_DISKPREP_RETURNED";
  return target->Messages();
}

std::vector<uint64_t> Progress(const std::vector<platform::Message>& ms) {
  std::vector<uint64_t> out;
  for (const auto& m : ms)
    if (m.msg == WM_DISKPREP_PROGRESS) out.push_back(m.wParam);
  return out;
}

void ExpectEveryPercentOnce(const std::vector<platform::Message>& ms) {
  std::vector<uint64_t> want;
  for (uint64_t p = 1; p <= 100; ++p) want.push_back(p);
  // Comparing the whole list catches a missing, repeated or out-of-order percentage.
  EXPECT_EQ(Progress(ms), want);
}

// The pointer leads into `ms`, so the vector must outlive it and stay unchanged.
const platform::Message* Done(const std::vector<platform::Message>& ms) {
  for (const auto& m : ms)
    if (m.msg == WM_DISKPREP_DONE) return &m;
  return nullptr;
}
std::string DoneRoot(const std::vector<platform::Message>& ms) {
  const platform::Message* d = Done(ms);
  return d && d->Payload<std::string>() ? *d->Payload<std::string>() : "";
}
std::string Output(const std::vector<platform::Message>& ms) {
  std::string out;
  for (const auto& m : ms)
    if (m.msg == WM_DISKPREP_OUTPUT && m.Payload<std::string>()) out += *m.Payload<std::string>() + "\n";
  return out;
}

void ExpectEnd(const std::vector<platform::Message>& ms, uint64_t ok, int64_t code, int64_t returned_w,
               int64_t returned_l) {
  // Guards the index below, since size() - 2 would wrap around on a shorter list. ASSERT leaves
  // only this helper, and the calling test goes on.
  ASSERT_GE(ms.size(), 2u);
  size_t dones = 0;
  for (const auto& m : ms) dones += m.msg == WM_DISKPREP_DONE;
  EXPECT_EQ(dones, 1u);
  // The count covers the whole list, while this fixes the position: the done message comes
  // directly before the last one.
  const platform::Message& done = ms[ms.size() - 2];
  EXPECT_EQ(done.msg, WM_DISKPREP_DONE);
  EXPECT_EQ(done.wParam, ok);
  EXPECT_EQ(done.lParam, code);
  const platform::Message& last = ms.back();
  EXPECT_EQ(last.msg, WM_DISKPREP_RETURNED);
  EXPECT_EQ(static_cast<int64_t>(last.wParam), returned_w);
  EXPECT_EQ(last.lParam, returned_l);
}

}  // namespace velor::diskprep::testing
