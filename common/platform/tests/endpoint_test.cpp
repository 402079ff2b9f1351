/*
 * Exercises the local-socket endpoints through which one process activates, messages or closes
 * another's window. Some tests start the probe program as the listener and talk to it with
 * SendToEndpoint; others call EndpointServer::Listen in the test process to control the handler's
 * timing and count its calls. An endpoint's name leads to a socket file, so the tests also cover
 * what happens when that file is stale, in use or owned by another user. A listener has to be up
 * before a request is sent, which is why the helpers wait for a sign of life first.
 */
#include "common/platform/endpoint.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/platform/spawn.h"
#include "common/platform/tests/probe_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::ProbePath;
using velor::testing::ReadAll;
using velor::testing::SetProbeEnv;
using velor::testing::TempDir;
using velor::testing::WaitUntil;
using Clock = std::chrono::steady_clock;

// Points XDG_RUNTIME_DIR at a fresh folder before each test, so its sockets stay apart from those
// of the real session and of other tests. Spawned probes are meant to see the same folder and so
// find the same socket.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }

  // Starts the probe listening on `name`; returns once it listens.
  std::unique_ptr<ChildProcess> StartListener(const std::string& name, const std::filesystem::path& log) {
    SetProbeEnv("endpoint", log.string(), {{"VELOR_PROBE_NAME", name}});
    auto child = SpawnProcess(ProbePath(), {});
    EXPECT_NE(child, nullptr);
    // The log line is the probe's sign that it listens; sending earlier would race with its start.
    // These are EXPECTs because ASSERT needs a function that returns void.
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(log).find("listening") != std::string::npos; }))
        << ReadAll(log);
    return child;
  }

  // Fixture members outlive the locals of a test body, so servers created in a test are gone
  // before their folder is removed.
  TempDir runtime_;
  TempDir dir_;
};

TEST_F(EndpointTest, ActivateMessageAndCloseRoundTripsWithAnotherProcess) {
  const std::string name = EndpointForClass("VELOR_SUITE");
  const auto log = dir_ / "log";
  auto child = StartListener(name, log);
  EXPECT_TRUE(EndpointExists(name));
  EXPECT_FALSE(EndpointExists(EndpointForTitle("VELOR_SUITE"))) << "class and title are apart";

  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate()), 1);
  // The probe answers a message with the sum of its three numbers: 32769 + 5 - 3 = 32771. A field
  // lost or swapped for another value on the way would change the result.
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Message(0x8001, 5, -3)), 0x8001 + 5 - 3);
  // Extreme values show that both parameters cross with all 64 bits. The unsigned sum wraps: 1031
  // + (2^64 - 1) + (-2^63 + 1) becomes -2^63 + 1031.
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Message(0x0400 + 7, ~0ull, INT64_MIN + 1)),
            static_cast<LRESULT>(0x0400 + 7 + ~0ull + (INT64_MIN + 1)));
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Close()), 2);
  EXPECT_EQ(child->Wait(velor::testing::WaitCeilingMs(5000)), 0);
  // The first line, written when the probe began to listen, is cut off; the rest is the requests
  // in the order they were sent.
  EXPECT_EQ(ReadAll(log).substr(ReadAll(log).find('\n') + 1),
            "activate\nmsg 32769 5 -3\nmsg 1031 18446744073709551615 -9223372036854775807\nclose\n");
  // The listener removed its socket on the way out.
  EXPECT_FALSE(EndpointExists(name));
  EXPECT_FALSE(std::filesystem::exists(EndpointSocketPath(name)));
}

// A program killed with SIGKILL leaves its socket behind: it is not taken for
// a live window, and the next program takes the endpoint over.
TEST_F(EndpointTest, SocketOfAKilledListenerIsStaleAndReplaced) {
  // A blank and a non-ASCII letter in the title must still lead to a usable socket path.
  const std::string name = EndpointForTitle("Plugwatch 창");
  auto child = StartListener(name, dir_ / "log");
  ASSERT_TRUE(EndpointExists(name));
  ::kill(child->pid(), SIGKILL);
  EXPECT_EQ(child->Wait(velor::testing::WaitCeilingMs(5000)), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(EndpointSocketPath(name))) << "the socket stays after SIGKILL";

  EXPECT_FALSE(EndpointExists(name));
  // The bound given is 3000 ms, so an answer within 1000 ms shows that the send failed at once
  // instead of waiting its time out.
  const auto t0 = Clock::now();
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate(), 3000), std::nullopt);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000)) << "a dead endpoint answers at once";

  // A new listener (another process) replaces the stale socket and answers.
  const auto log2 = dir_ / "log2";
  auto second = StartListener(name, log2);
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate()), 1);
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Close()), 2);
  EXPECT_EQ(second->Wait(velor::testing::WaitCeilingMs(5000)), 0);
}

TEST_F(EndpointTest, LiveEndpointIsNotTakenOver) {
  const std::string name = EndpointForId(4242);
  const auto log = dir_ / "log";
  auto child = StartListener(name, log);
  EndpointServer::Error error = EndpointServer::Error::kNone;
  // This handler would answer 99 where the probe answers 1, so the Activate below tells which of
  // the two holds the endpoint.
  EXPECT_EQ(EndpointServer::Listen(name, [](const EndpointRequest&) -> LRESULT { return 99; }, &error), nullptr);
  EXPECT_EQ(error, EndpointServer::Error::kInUse);
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate()), 1) << "the first listener still answers";
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Close()), 2);
  EXPECT_EQ(child->Wait(velor::testing::WaitCeilingMs(5000)), 0);
}

TEST_F(EndpointTest, SendWaitsOnlyAsLongAsItsBound) {
  const std::string name = EndpointForClass("slow");
  // Declared before the server, so it is destroyed after it and a handler that still runs has a
  // valid counter.
  std::atomic<int> calls{0};
  auto server = EndpointServer::Listen(name, [&](const EndpointRequest&) -> LRESULT {
    ++calls;
    // Longer than both the 200 ms bound of the first send and the 1000 ms limit checked below, so
    // a sender that waited for the handler would be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 5;
  });
  ASSERT_NE(server, nullptr);
  const auto t0 = Clock::now();
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate(), 200), std::nullopt);
  const auto took = Clock::now() - t0;
  // The lower limit sits a little under 200 ms to leave room for timer slack, yet shows that the
  // sender did wait.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // The server goes on serving afterwards.
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate(), 5000), 5);
  // The first request counts too: its handler ran although the sender had given up.
  EXPECT_EQ(calls.load(), 2);
}

// A peer that connects and sends nothing, or sends garbage, does not stop
// the endpoint from serving others, and garbage reaches no handler.
TEST_F(EndpointTest, SilentAndGarbagePeersDoNotReachTheHandler) {
  const std::string name = EndpointForClass("robust");
  std::atomic<int> calls{0};
  auto server = EndpointServer::Listen(name, [&](const EndpointRequest&) -> LRESULT { return ++calls; });
  ASSERT_NE(server, nullptr);
  auto raw_connect = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path stays null-terminated even when
    // it is cut.
    std::strncpy(a.sun_path, EndpointSocketPath(name).c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  };
  // Both connections stay open while the real request is sent, so the server has to serve it
  // beside a peer that says nothing.
  const int silent = raw_connect();
  const int garbage = raw_connect();
  // The array is padded with zeros to 32 bytes, the same size as the eight-word request further
  // down, so a length check alone would not turn it away.
  const char junk[32] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::write(garbage, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
  // The handler returns its own call count, so 1 means that neither earlier peer reached it.
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate(), 5000), 1);
  ::close(silent);
  ::close(garbage);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(EndpointTest, ForwardToTargetRunsOnTheTargetsThread) {
  constexpr uint32_t kActivate = WM_APP + 1;
  std::vector<Message> seen;
  std::thread::id handler_thread;
  // The handler writes seen and handler_thread without a lock. The test reads them after the sends
  // have returned, when no request is under way.
  auto target = std::make_shared<LoopTarget>([&](const Message& m) -> LRESULT {
    seen.push_back(m);
    handler_thread = std::this_thread::get_id();
    return m.msg == kActivate ? 10 : 20;
  });
  const std::string name = EndpointForClass("target");
  auto server = EndpointServer::Listen(name, ForwardToTarget(target, kActivate));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate()), 10);
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Close()), 20);
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Message(WM_USER + 3, 1, 2)), 20);
  target->Close();
  // The target is closed but the server still listens, so the sender gets the value 0 and not
  // nullopt. The handler is not run: seen stays at three.
  EXPECT_EQ(SendToEndpoint(name, EndpointRequest::Activate()), 0) << "a closed window answers 0";
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].msg, kActivate);
  // A close request reaches the window as the system command SC_CLOSE, while an ordinary message
  // keeps its own number and parameters.
  EXPECT_EQ(seen[1].msg, WM_SYSCOMMAND);
  EXPECT_EQ(seen[1].wParam, SC_CLOSE);
  EXPECT_EQ(seen[2].msg, WM_USER + 3);
  EXPECT_EQ(seen[2].lParam, 2);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
}

// Only peers of the same user are served, and a sender talks only to a
// listener of its own user. Needs root to act as another user.
TEST_F(EndpointTest, PeersOfAnotherUserAreRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  constexpr uid_t kNobody = 65534;
  // The group goes first, because once the user is dropped the process may no longer change it.
  // _exit leaves without running the exit handlers copied from the test process.
  auto become_nobody = [] {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(10);
  };
  auto address = [](const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
  };

  // 1. Another user sends a well-formed request to our endpoint: no answer,
  //    the handler never runs.
  const std::string ours = EndpointForClass("ours");
  std::atomic<int> calls{0};
  auto server = EndpointServer::Listen(ours, [&](const EndpointRequest&) -> LRESULT { return ++calls; });
  ASSERT_NE(server, nullptr);
  const std::string our_path = EndpointSocketPath(ours);
  const std::string their_path = EndpointSocketPath(EndpointForClass("theirs"));
  // Let the other user reach the sockets (the runtime folder is private).
  const std::string folder = std::filesystem::path(our_path).parent_path().string();
  ::chmod(runtime_.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  ::chmod(our_path.c_str(), 0666);
  // The child has its own exit code for each outcome: 0 refused, 10 could not change user, 11 got
  // an answer, 12 could not connect. Only 0 passes, so a failed setup is not taken for a refusal.
  const pid_t sender = ::fork();
  if (sender == 0) {
    become_nobody();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(our_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(12);
    // This has to match the endpoint's real request layout. With a malformed request the refusal
    // would say nothing about the user check.
    const uint32_t req[8] = {0x31504556, 1, 0, 0, 0, 0, 0, 0};
    // The server may hang up before the request is written: refused as well.
    if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) ::_exit(0);
    char reply[16];
    ::_exit(::read(fd, reply, sizeof reply) > 0 ? 11 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(sender, &status, 0), sender);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(calls.load(), 0);

  // 2. Another user's socket sits where our endpoint would be: we do not talk to it.
  int ready[2];
  // The child writes a byte once it listens. The parent closes its own write end before reading,
  // so a child that dies early gives end of file and a failed assertion, not a hang.
  ASSERT_EQ(::pipe(ready), 0);
  ::chmod(folder.c_str(), 0777);
  const pid_t listener = ::fork();
  if (listener == 0) {
    become_nobody();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(their_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(12);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) ::_exit(13);
      // Would answer anything with 77, were it asked.
      char buf[32];
      (void)!::read(c, buf, sizeof buf);
      // A well-formed answer, so a sender that skipped the owner check would return 77; nullopt
      // shows that it refused this listener.
      const uint32_t reply[4] = {0x31525056, 0, 77, 0};
      (void)!::write(c, reply, sizeof reply);
      ::close(c);
    }
  }
  ::close(ready[1]);
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1) << "the other user's listener did not start";
  EXPECT_FALSE(EndpointExists(EndpointForClass("theirs")));
  EXPECT_EQ(SendToEndpoint(EndpointForClass("theirs"), EndpointRequest::Activate(), 2000), std::nullopt);
  ::kill(listener, SIGKILL);
  ::waitpid(listener, &status, 0);
  ::close(ready[0]);
}

}  // namespace
}  // namespace velor::platform
