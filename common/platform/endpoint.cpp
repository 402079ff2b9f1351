/*
 * Carries window-style requests between programs over unix stream sockets, one request and one
 * reply per connection. Server and sender turn a name into a socket path with the same function,
 * which is how they meet. Listen binds that path under a file lock and starts one thread; the
 * thread accepts a connection, checks the peer, reads a fixed header and its data, runs the
 * handler and writes the reply. SendToEndpoint does the other half under a single deadline. State
 * owns the descriptors and the thread, and its destructor ends the thread before it closes them.
 */
#include "common/platform/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/text.h"

namespace velor::platform {
namespace {

constexpr uint32_t kRequestMagic = 0x31504556;  // "VEP1"
constexpr uint32_t kReplyMagic = 0x31525056;    // "VPR1"
constexpr int kRequestReadMs = 2000;            // a peer that connects and says nothing

// Sent as raw memory, so both programs must agree on this layout. The four 32-bit fields come
// first to leave no padding: 4 * 4 + 8 + 8 = 32 bytes, as asserted below.
struct WireRequest {
  uint32_t magic;
  uint32_t kind;
  uint32_t msg;
  uint32_t data_size;  // bytes that follow the request (WM_COPYDATA)
  uint64_t wparam;
  int64_t lparam;
};
struct WireReply {
  uint32_t magic;
  uint32_t status;  // 0 answered, 1 refused
  int64_t result;
};
static_assert(sizeof(WireRequest) == 32 && sizeof(WireReply) == 16);

using MonoClock = std::chrono::steady_clock;

// The socket's file: the name with every byte outside [A-Za-z0-9._-] as %XX;
// a name too long for sun_path goes by its hash.
std::string SocketFileName(const std::string& name, size_t room) {
  // "class.VELOR_SUITE" becomes "ep-class.VELOR_SUITE.sock", 25 bytes. A "/" becomes %2F, so a
  // name cannot lead out of the folder, and "%" itself becomes %25, so two names never share an
  // escaped form.
  std::string safe = "ep-";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      safe += static_cast<char>(c);
    } else {
      safe += text::Format("%%%02X", c);
    }
  }
  safe += ".sock";
  if (safe.size() <= room) return safe;
  // Hashes the raw name, not the escaped one. The result is 24 bytes for a name of any length: 3
  // for "ep-", 16 hex digits and 5 for ".sock".
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return text::Format("ep-%016llx.sock", static_cast<unsigned long long>(h));
}

std::string SocketPath(const std::string& name) {
  const std::string folder = RuntimeFolder().string() + "/";
  // One byte of sun_path is kept for the terminating null. A folder that fills the rest leaves 0,
  // which selects the hashed name, and FillAddress then refuses the path.
  const size_t room = sizeof(sockaddr_un{}.sun_path) - 1;
  const size_t left = room > folder.size() ? room - folder.size() : 0;
  return folder + SocketFileName(name, left);
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool PeerCredentials(int fd, ucred* cred) {
  socklen_t len = sizeof *cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof *cred;
}

// Waits for fd to be ready for `events` until the deadline.
bool WaitReady(int fd, short events, MonoClock::time_point deadline) {
  // The time left is worked out anew on each round, so signals cannot stretch the wait. It is cut
  // to whole milliseconds: with 0.6 ms to go it counts as expired. A hangup or socket error also
  // returns true, and the recv or send that follows reports it.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonoClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool ReadFull(int fd, void* buf, size_t len, MonoClock::time_point deadline) {
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < len) {
    if (!WaitReady(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, p + got, len - got, MSG_DONTWAIT);
    // The peer closed before all len bytes came; a partial read counts as a failure.
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t len, MonoClock::time_point deadline) {
  const auto* p = static_cast<const char*>(buf);
  size_t sent = 0;
  while (sent < len) {
    if (!WaitReady(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here; without it SIGPIPE could end
    // the whole program.
    const ssize_t n = ::send(fd, p + sent, len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A listener we may talk to: this user, the user we act for, or root.
bool TrustedListener(uid_t uid) { return uid == ::geteuid() || uid == InvokingUid() || uid == 0; }
// A sender we serve: this user or root.
bool TrustedSender(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Connects to the endpoint's socket and checks who listens there; -1 when
// nobody (or a stranger) listens.
int ConnectTo(const std::string& path, MonoClock::time_point deadline, int* error = nullptr) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return -1;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The listener is checked before a single byte is sent. EPERM tells Listen that the path is
      // held by someone alive, not left over.
      ucred cred;
      if (!PeerCredentials(fd, &cred) || !TrustedListener(cred.uid)) {
        ::close(fd);
        if (error) *error = EPERM;
        return -1;
      }
      return fd;
    }
    const int e = errno;
    ::close(fd);
    if (error) *error = e;
    // A full backlog: the listener is alive but busy; try again in a moment.
    if (e != EAGAIN || MonoClock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

struct EndpointServer::State {
  std::string path;
  int listen_fd = -1;
  int wake_fd = -1;
  // Device and inode of the socket file as bound, by which the destructor recognises its own file.
  dev_t dev = 0;
  ino_t ino = 0;
  EndpointHandler handler;
  std::thread thread;

  // Also runs when Listen gives up early: with no thread there is nothing to join, and with
  // listen_fd still -1 another program's socket is left alone. The join comes before the closes
  // because Loop polls both descriptors.
  ~State() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    // Remove the socket only while it is still ours (a successor may have
    // replaced it after we were taken for dead).
    struct stat st;
    if (listen_fd >= 0 && ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      ::unlink(path.c_str());
    }
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void Serve(int fd) {
    ucred cred;
    if (!PeerCredentials(fd, &cred) || !TrustedSender(cred.uid)) return;
    WireRequest req;
    // A mere probe, such as EndpointExists, closes without sending, so this fails at once. A
    // silent peer holds up the only serving thread for 2 seconds at most.
    if (!ReadFull(fd, &req, sizeof req, MonoClock::now() + std::chrono::milliseconds(kRequestReadMs))) return;
    // Starts out as refused; only a handler that returns changes the status to 0. A wrong magic or
    // unknown kind is therefore answered with 1, while the bare returns here close the connection
    // with no reply.
    WireReply reply{kReplyMagic, 1, 0};
    const bool known = req.kind >= static_cast<uint32_t>(EndpointRequest::Kind::kActivate) &&
                       req.kind <= static_cast<uint32_t>(EndpointRequest::Kind::kMessage);
    std::string data;
    // Checked before the resize, so that a peer's number cannot ask for more memory than the
    // limit.
    if (req.data_size > kMaxEndpointData) return;
    if (req.data_size > 0) {
      data.resize(req.data_size);
      if (!ReadFull(fd, data.data(), data.size(),
                    MonoClock::now() + std::chrono::milliseconds(kRequestReadMs)))
        return;
    }
    if (req.magic == kRequestMagic && known) {
      EndpointRequest r;
      r.data = std::move(data);
      r.kind = static_cast<EndpointRequest::Kind>(req.kind);
      r.msg = req.msg;
      r.wParam = req.wparam;
      r.lParam = req.lparam;
      r.peer_pid = cred.pid;
      r.peer_uid = cred.uid;
      // An exception leaving the thread's function would terminate the program; here it becomes a
      // refusal, which the sender sees as nullopt.
      try {
        reply.result = handler ? handler(r) : 0;
        reply.status = 0;
      } catch (...) {
        reply.status = 1;
      }
    }
    WriteFull(fd, &reply, sizeof reply, MonoClock::now() + std::chrono::milliseconds(kRequestReadMs));
  }

  void Loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so that waiting connections do not delay the shutdown. The
      // eventfd is not read, as the loop ends here.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  }
};

std::string EndpointForClass(std::string_view window_class) { return "class." + std::string(window_class); }
std::string EndpointForTitle(std::string_view title) { return "title." + std::string(title); }
std::string EndpointForId(int64_t id) { return "id." + std::to_string(id); }

EndpointHandler ForwardToTarget(std::weak_ptr<MessageTarget> target, uint32_t activate_msg) {
  // The weak pointer does not keep the target alive between requests; lock() holds it only while
  // Send runs. The request's data and peer fields are not passed on.
  return [target, activate_msg](const EndpointRequest& r) -> LRESULT {
    auto t = target.lock();
    if (!t) return 0;
    switch (r.kind) {
      case EndpointRequest::Kind::kActivate: return t->Send(activate_msg);
      case EndpointRequest::Kind::kClose: return t->Send(WM_SYSCOMMAND, SC_CLOSE);
      case EndpointRequest::Kind::kMessage: return t->Send(r.msg, r.wParam, r.lParam);
    }
    return 0;
  };
}

EndpointServer::EndpointServer(std::string name, std::unique_ptr<State> state)
    : name_(std::move(name)), state_(std::move(state)) {}
EndpointServer::~EndpointServer() = default;

std::unique_ptr<EndpointServer> EndpointServer::Listen(const std::string& name, EndpointHandler handler,
                                                       Error* error) {
  auto fail = [error](Error e) {
    if (error) *error = e;
    return nullptr;
  };
  if (error) *error = Error::kNone;
  auto st = std::make_unique<State>();
  st->path = SocketPath(name);
  st->handler = std::move(handler);
  sockaddr_un addr;
  if (!FillAddress(st->path, &addr)) return fail(Error::kFailed);

  // Two programs starting together must not both take the endpoint for stale.
  FileLockGuard lock(st->path + ".lock");
  if (!lock.locked()) return fail(Error::kFailed);
  struct stat existing;
  if (::lstat(st->path.c_str(), &existing) == 0) {
    int e = 0;
    // The 500 ms allow a busy listener with a full backlog to accept the probe.
    const int probe = ConnectTo(st->path, MonoClock::now() + std::chrono::milliseconds(500), &e);
    if (probe >= 0) {
      ::close(probe);
      return fail(Error::kInUse);
    }
    // EAGAIN means alive but still busy, EPERM a listener of another user. Other errors, such as
    // ECONNREFUSED from a socket nobody listens on, mark the file as stale.
    if (e == EAGAIN || e == EPERM) return fail(Error::kInUse);
    ::unlink(st->path.c_str());  // left by a program that died
  }
  st->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (st->listen_fd < 0) return fail(Error::kFailed);
  // bind creates the socket file under the umask: 0777 without 0177 is 0600. The umask belongs to
  // the whole process, so it is put back right after.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(st->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  struct stat mine;
  // listen must succeed while the lock is held: a socket bound but not yet listening refuses
  // connections and would look stale to the next starter.
  if (bound != 0 || ::listen(st->listen_fd, 16) != 0 || ::lstat(st->path.c_str(), &mine) != 0) {
    ::close(st->listen_fd);
    st->listen_fd = -1;
    return fail(Error::kFailed);
  }
  st->dev = mine.st_dev;
  st->ino = mine.st_ino;
  st->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (st->wake_fd < 0) return fail(Error::kFailed);
  // State lives on the heap, so this pointer stays good when the unique_ptr moves into the server,
  // and the destructor joins the thread before State goes.
  State* raw = st.get();
  st->thread = std::thread([raw] { raw->Loop(); });
  return std::unique_ptr<EndpointServer>(new EndpointServer(name, std::move(st)));
}

std::string EndpointSocketPath(const std::string& name) { return SocketPath(name); }

bool EndpointExists(const std::string& name) {
  // The kernel completes the connection from the backlog, so a server busy in its handler still
  // counts as present.
  const int fd = ConnectTo(SocketPath(name), MonoClock::now() + std::chrono::milliseconds(500));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<LRESULT> SendToEndpoint(const std::string& name, const EndpointRequest& request,
                                      uint32_t timeout_ms) {
  // One deadline covers connecting, sending and the handler's own time: of 5000 ms, a connect that
  // takes 1000 leaves 4000 for the rest.
  const auto deadline = MonoClock::now() + std::chrono::milliseconds(timeout_ms);
  const int fd = ConnectTo(SocketPath(name), deadline);
  if (fd < 0) return std::nullopt;
  if (request.data.size() > kMaxEndpointData) {
    ::close(fd);
    return std::nullopt;
  }
  WireRequest req{kRequestMagic, static_cast<uint32_t>(request.kind), request.msg,
                  static_cast<uint32_t>(request.data.size()), request.wParam, request.lParam};
  WireReply reply{};
  const bool ok = WriteFull(fd, &req, sizeof req, deadline) &&
                  (request.data.empty() ||
                   WriteFull(fd, request.data.data(), request.data.size(), deadline)) &&
                  ReadFull(fd, &reply, sizeof reply, deadline);
  ::close(fd);
  // After a timeout nullopt does not mean the request was not handled: the handler may have run,
  // or still be running, so sending again can deliver it twice.
  if (!ok || reply.magic != kReplyMagic || reply.status != 0) return std::nullopt;
  return reply.result;
}

}  // namespace velor::platform
