// The addresses of the maker's services (web host, data server, download
// servers, ...). They live in one table, servers.ini in the program folder
// (section [Servers], one key per service); the environment variable
// VELOR_SERVERS names another file. A key that the file lacks takes its
// built-in default. Addresses carry scheme, host and port, without a
// trailing "/".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velor {

inline constexpr std::string_view kServerWebHost = "WebHost";

// The table file in use.
std::filesystem::path ServerTablePath();
// The address of a service; def when neither the table nor the built-in
// defaults know the key.
std::string ServerAddress(std::string_view key, std::string_view def = {});
// The web host's address (pages and documents of the service).
std::string WebHostAddress();

}  // namespace velor
