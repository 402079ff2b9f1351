/*
 * Builds the surroundings of the root tests: udisksd on a private bus, and loop devices standing
 * in for cards. Start goes from udev to the bus to udisksd and waits for each one it launches,
 * because the next depends on it; at the end it points this process's environment at the bus. The
 * lock, the process ids and the bus address are kept in members as they come up, which is what
 * Stop works from. LoopCard is separate from the stack and needs only root and the loop driver.
 * Both sides call SettleUdev or the udev ping, so they work with or without a running udev.
 */
#include "diskprep/tests/udisks_stack.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/platform/blockdev.h"
#include "diskprep/tests/card_fixture.h"
#include "tests/support/wait_scale.h"

extern char** environ;

namespace velor::diskprep::testing {

namespace {

// Only the flock on this file counts; the file itself stays behind.
constexpr const char* kLockFile = "/tmp/velor-udisks-tests.lock";

const char* FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

// Starts a child with its output appended to the log and returns its pid, or -1. argv[0] must be a
// full path, as posix_spawn does not search PATH.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log, const std::vector<std::string>& extra_env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so descriptor 1 is already the log when 2 is copied from
  // it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The extra entries go before the inherited ones: where a name occurs twice, getenv finds the
  // first.
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> env;
  // Pointers are taken only once env_store is complete; growing it later would move the strings.
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Works for our own children only. The call also collects a child that has ended; later calls then
// get -1, which reads as not alive too.
bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Tries the predicate about every 50 ms until it holds or the limit, adjusted by WaitCeiling, has
// passed.
template <class Pred>
bool WaitUntil(Pred pred, int ms) {
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
       std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last try, so that a condition that came true during the final sleep still counts.
  return pred();
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

std::string UdisksStack::Start() {
  if (::geteuid() != 0) return "the udisks2 daemon over loop devices needs root";
  const char* dbus = FirstExisting({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
  const char* udevd = FirstExisting({"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"});
  const char* udisksd = FirstExisting({"/usr/libexec/udisks2/udisksd", "/usr/lib/udisks2/udisksd"});
  if (!dbus || !udevd || !udisksd || !FirstExisting({"/usr/bin/dbus-send", "/bin/dbus-send"}))
    return "no udisks2 daemon here (needs the packages udisks2, dbus, systemd)";
  if (std::string why = LoopDevicesMissing(); !why.empty()) return why;

  // A flock lives as long as any copy of its descriptor, so O_CLOEXEC keeps the daemons from
  // inheriting it and holding the lock after we close ours.
  lock_fd_ = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Blocks without a time limit while another test program holds the lock.
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) return "cannot take " + std::string(kLockFile);

  // udev: the machine's own when it runs one.
  if (RunTool({"udevadm", "control", "--ping", "--timeout=2"}).status != 0) {
    const pid_t pid = Spawn({udevd}, dir_.path() / "udevd.log", {});
    if (pid < 0) return "cannot start systemd-udevd";
    // Recorded before the wait, so that Stop also ends a daemon that never answered.
    started_.push_back(pid);
    if (!WaitUntil([] { return RunTool({"udevadm", "control", "--ping", "--timeout=1"}).status == 0; }, 10000))
      return "systemd-udevd did not start: " + ReadAll(dir_.path() / "udevd.log");
  }

  // A system bus of our own: nothing of the machine's bus is touched. Other
  // users reach its socket too (the refusal tests run as one).
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path socket = dir_.path() / "system_bus_socket";
  dir_.Write("bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" +
                 socket.string() +
                 "</listen>\n  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                 "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
                 "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
                 "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
                 "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
                 "  </policy>\n</busconfig>\n");
  // With --nofork the daemon stays our direct child under this pid, which kill and waitpid in Stop
  // rely on.
  const pid_t bus = Spawn({dbus, "--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork", "--nopidfile"},
                          dir_.path() / "dbus.log", {});
  if (bus < 0) return "cannot start dbus-daemon";
  started_.push_back(bus);
  address_ = "unix:path=" + socket.string();
  // Asks the bus itself whether the name has an owner, which does not make the bus start a
  // service.
  auto has_udisks = [&] {
    const auto r = RunTool({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.UDisks2"});
    return r.status == 0 && r.output.find("boolean true") != std::string::npos;
  };
  if (!WaitUntil([&] { return fs::exists(socket); }, 10000))
    return "dbus-daemon did not start: " + ReadAll(dir_.path() / "dbus.log");

  const pid_t daemon = Spawn({udisksd}, dir_.path() / "udisksd.log", {"DBUS_SYSTEM_BUS_ADDRESS=" + address_});
  if (daemon < 0) return "cannot start udisksd";
  started_.push_back(daemon);
  // The wait also ends when udisksd dies, so a crash does not cost the full 30 seconds; the second
  // has_udisks tells the two outcomes apart.
  if (!WaitUntil([&] { return has_udisks() || !Alive(daemon); }, 30000) || !has_udisks())
    return "udisksd did not start: " + ReadAll(dir_.path() / "udisksd.log");

  // The old value is copied before setenv replaces it. had_address_ tells a variable that was set
  // but empty from one that was not set at all.
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    had_address_ = true;
    old_address_ = old;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  return "";
}

// Goes backwards so that udisksd ends while its bus is still there. A second call, such as the
// destructor's after an explicit Stop, finds everything cleared and does nothing.
void UdisksStack::Stop() {
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
    ::kill(*it, SIGTERM);
    if (!WaitUntil([pid = *it] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5000)) {
      ::kill(*it, SIGKILL);
      ::waitpid(*it, nullptr, 0);
    }
  }
  started_.clear();
  if (!address_.empty()) {
    if (had_address_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_address_.c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    address_.clear();
  }
  // Released last, when the daemons have been ended, so the next test program does not start among
  // them.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

UdisksStack::~UdisksStack() { Stop(); }

std::string LoopDevicesMissing() {
  if (::geteuid() != 0) return "loop devices need root";
  if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices here (/dev/loop-control)";
  return "";
}

// The change event makes udev look at the device's content again; settle then waits up to 10
// seconds for the queue to empty. With an empty name it only waits.
void SettleUdev(const std::string& device) {
  if (RunTool({"udevadm", "control", "--ping", "--timeout=1"}).status != 0) return;  // no udev running
  if (!device.empty()) RunTool({"udevadm", "trigger", "--action=change", device});
  RunTool({"udevadm", "settle", "--timeout=10"});
}

// When losetup fails, device_ stays empty and ok() is false; a failing resize throws instead.
LoopCard::LoopCard(const fs::path& image, uint64_t sectors, bool partitions) {
  { std::ofstream(image, std::ios::binary); }
  // Sets the length without writing data: 2048 sectors make a 1 MiB image that takes up hardly any
  // disk space.
  fs::resize_file(image, sectors * 512);
  std::vector<std::string> argv{"losetup", "--find", "--show"};
  if (partitions) argv.push_back("--partscan");
  argv.push_back(image.string());
  const auto r = RunTool(argv);
  if (r.status != 0) return;
  device_ = r.output.substr(0, r.output.find('\n'));
  platform::BlockTables t;
  // disk() is derived from device_, so this must follow the assignment above: /dev/loop3 is
  // entered as loop3.
  t.removable.insert(disk());
  platform::SetBlockTablesForTesting(std::move(t));
  SettleUdev("");
}

void LoopCard::Reread() {
  RunTool({"blockdev", "--rereadpt", device_});
  if (!fs::exists(Partition(1)) && lock_fd_ < 0) {
    // A kernel built without this table's parser: partx hands it the
    // partitions, and a lock on the disk keeps udev from reading the table
    // again (and dropping them) whenever a writer closes the disk.
    lock_fd_ = ::open(device_.c_str(), O_RDONLY | O_CLOEXEC);
    // A shared lock is enough: udev wants an exclusive one to reread the table, but only a shared
    // one to handle events. It is held until the destructor.
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_SH);
  }
  RunTool({"partx", "-a", device_});
  SettleUdev("");
}

// MNT_DETACH takes a mount out of the tree even while files on it are open.
void LoopCard::UnmountAll() const {
  for (const auto& m : platform::MountsOnDisk(disk())) ::umount2(m.mount_point.c_str(), MNT_DETACH);
}

// Our own descriptor and the mounts go first, since either would keep the loop device busy when
// losetup detaches it. The image file is left in place.
LoopCard::~LoopCard() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (device_.empty()) return;
  UnmountAll();
  platform::SetBlockTablesForTesting(std::nullopt);
  SettleUdev("");
  RunTool({"losetup", "-d", device_});
}

bool KernelHasVfat() {
  // Runs once per process. Its result is ignored because vfat may be built into the kernel; the
  // list below decides.
  static const bool loaded = [] { return RunTool({"modprobe", "vfat"}).status == 0; }();
  (void)loaded;
  std::ifstream in("/proc/filesystems");
  // The name ends its line, after a tab. The length check comes first because compare throws when
  // the start position wraps around on a short line.
  for (std::string line; std::getline(in, line);)
    if (line.size() >= 4 && line.compare(line.size() - 4, 4, "vfat") == 0) return true;
  return false;
}

}  // namespace velor::diskprep::testing
