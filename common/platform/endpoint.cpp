#include "common/platform/endpoint.h"

namespace velor::platform {

struct EndpointServer::State {};

std::string EndpointForClass(std::string_view window_class) { return "class." + std::string(window_class); }
std::string EndpointForTitle(std::string_view title) { return "title." + std::string(title); }
std::string EndpointForId(int64_t id) { return "id." + std::to_string(id); }

EndpointHandler ForwardToTarget(std::weak_ptr<MessageTarget> target, uint32_t activate_msg) {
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

std::unique_ptr<EndpointServer> EndpointServer::Listen(const std::string&, EndpointHandler, Error* error) {
  if (error) *error = Error::kFailed;
  return nullptr;
}

bool EndpointExists(const std::string&) { return false; }

std::optional<LRESULT> SendToEndpoint(const std::string&, const EndpointRequest&, uint32_t) {
  return std::nullopt;
}

}  // namespace velor::platform
