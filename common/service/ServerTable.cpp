#include "common/service/ServerTable.h"

#include <cstdlib>

#include "common/platform/folders.h"
#include "common/platform/profile.h"

namespace velor {

namespace {

struct Default {
  std::string_view key;
  std::string_view address;
};
constexpr Default kDefaults[] = {
    {kServerWebHost, "https://update.velor.example"},
};

}  // namespace

std::filesystem::path ServerTablePath() {
  const char* env = std::getenv("VELOR_SERVERS");
  if (env && *env) return env;
  return platform::ProgramFolder() / "servers.ini";
}

std::string ServerAddress(std::string_view key, std::string_view def) {
  for (const Default& d : kDefaults) {
    if (d.key == key) def = d.address;
  }
  std::string address = platform::profile::GetString(ServerTablePath(), "Servers", key, def);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string WebHostAddress() { return ServerAddress(kServerWebHost); }

}  // namespace velor
