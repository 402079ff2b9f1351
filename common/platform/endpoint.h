// Window endpoints stand in for finding another program's window (by class,
// title or id) and sending it messages.
//
//   // The program whose window others must find:
//   auto server = EndpointServer::Listen(EndpointForClass("VELOR_SUITE"),
//                                        ForwardToTarget(main_window_target, WM_APP + 1));
//   // Another program:
//   if (EndpointExists(EndpointForClass("VELOR_SUITE")))
//     SendToEndpoint(EndpointForClass("VELOR_SUITE"), EndpointRequest::Activate());
//
// An endpoint is a local (unix) socket in the runtime folder. Finding a window
// is connecting to its socket; a socket left by a dead program (nobody
// listening) is replaced by the next listener. Each request is answered with
// an integer, as SendMessage answers: the sender waits a bounded time.
// Only peers of the same user (or root) are served, and a sender talks only to
// a listener of its own user (or root): both sides check SO_PEERCRED.
//
// The handler runs on the server's own thread, one request at a time. A
// program with a window hands the request to its UI thread through its
// message target (ForwardToTarget does that with Send). Close that target
// before destroying the server: the destructor waits for a running handler,
// and a Send to a closed target returns at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/message_target.h"

namespace velor::platform {

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Endpoint names: one namespace each for window classes, titles and ids, so
// that a class and a title of the same text do not meet.
std::string EndpointForClass(std::string_view window_class);
std::string EndpointForTitle(std::string_view title);
std::string EndpointForId(int64_t id);

struct EndpointRequest {
  enum class Kind : uint32_t { kActivate = 1, kClose = 2, kMessage = 3 };
  Kind kind = Kind::kMessage;
  uint32_t msg = 0;  // kMessage only
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // Filled in by the server: who sent it.
  pid_t peer_pid = 0;
  uid_t peer_uid = 0;

  // Restore and raise the window (and its modal dialog).
  static EndpointRequest Activate() { return {Kind::kActivate}; }
  // Close as the window's close box does (SC_CLOSE).
  static EndpointRequest Close() { return {Kind::kClose}; }
  static EndpointRequest Message(uint32_t msg, WPARAM w = 0, LPARAM l = 0) {
    return {Kind::kMessage, msg, w, l};
  }
};

using EndpointHandler = std::function<LRESULT(const EndpointRequest&)>;

// A handler that Sends each request to a message target: activate as
// `activate_msg`, close as WM_SYSCOMMAND/SC_CLOSE, messages as they are.
// Answers 0 when the target is gone.
EndpointHandler ForwardToTarget(std::weak_ptr<MessageTarget> target, uint32_t activate_msg);

class EndpointServer {
 public:
  enum class Error { kNone, kInUse, kFailed };
  // Listens on the endpoint; nullptr when a live program listens there
  // already (kInUse) or the socket cannot be made (kFailed).
  static std::unique_ptr<EndpointServer> Listen(const std::string& name, EndpointHandler handler,
                                                Error* error = nullptr);
  // Stops listening (waits for a running handler) and removes the socket.
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  const std::string& name() const { return name_; }

 private:
  struct State;
  EndpointServer(std::string name, std::unique_ptr<State> state);
  std::string name_;
  std::unique_ptr<State> state_;
};

// The socket file of an endpoint (for diagnostics and tests).
std::string EndpointSocketPath(const std::string& name);

// Whether a live program of this user listens on the endpoint.
bool EndpointExists(const std::string& name);

// Sends a request and waits at most timeout_ms for the answer. nullopt when
// nobody listens, the listener is not of this user, or no answer came in time.
std::optional<LRESULT> SendToEndpoint(const std::string& name, const EndpointRequest& request,
                                      uint32_t timeout_ms = 5000);

}  // namespace velor::platform
