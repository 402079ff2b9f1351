/*
 * Keeps a table of service addresses and program commands, filled with built-in defaults and then
 * overlaid by a profile file. Defaults and file entries alike go in through Set, which tidies the
 * value, and are found again through Key, which makes lookups blind to ASCII case. Current loads
 * the process-wide table on first use, under g_mu, and hands out copies of it.
 */
#include "common/service/ServerTable.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"

namespace velor {

namespace {

// The line feed keeps the two parts apart, so section "ab" with key "c" cannot collide with
// section "a" and key "bc".
std::string Key(std::string_view section, std::string_view key) {
  return text::ToLowerAscii(section) + "\n" + text::ToLowerAscii(key);
}

std::mutex g_mu;
std::optional<ServerTable> g_current;

}  // namespace

ServerTable::ServerTable() {
  // Placeholders of the maker's hosts; a real installation sets servers.ini.
  Set("Servers", "WebHost", "http://www.velor-nav.example");
  Set("Servers", "WebHostSecure", "https://www.velor-nav.example");
  Set("Servers", "MemberSite", "http://member.velor-nav.example");
  Set("Servers", "MemberSiteSecure", "https://member.velor-nav.example:446");
  Set("Servers", "DataServer", "http://data.velor-nav.example:7901");
  Set("Servers", "DashcamApi", "http://api.velor-nav.example");
  Set("Servers", "ReportServer", "http://report.velor-nav.example");
  Set("Servers", "FileHost", "http://file.velor-nav.example");
  Set("Servers", "PictureHost", "http://image.velor-nav.example");
  // The download servers by code: the update servers 1 to 3, the second
  // download server 4 and the third update server 5 (no data path), the
  // content-delivery servers 6, 7 and 9, and the content server 8 (the data
  // server).
  for (int code = 1; code <= 9; ++code) {
    if (code == 8) continue;
    const bool data_path = code != 4 && code != 5;
    Set("Download", std::to_string(code),
        text::Format("http://down%d.velor-nav.example%s", code, data_path ? "/_ZARO_Data" : ""));
  }
  // Has to follow the DataServer default above, since it copies the value as it stands now.
  Set("Download", "8", Value("Servers", "DataServer"));
}

std::vector<std::string> ServerTable::Values(std::string_view section) const {
  const std::string prefix = text::ToLowerAscii(section) + "\n";
  std::vector<std::string> out;
  // The prefix ends in the line feed, so "Download" does not pick up a section whose name merely
  // starts that way. Keys sort as text: "10" would come between "1" and "2".
  for (auto it = values_.lower_bound(prefix); it != values_.end() && it->first.starts_with(prefix); ++it)
    out.push_back(it->second);
  return out;
}

ServerTable ServerTable::LoadFrom(const std::filesystem::path& file) {
  ServerTable table;
  table.source_ = file;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return table;
  bool content_server_named = false;
  for (const std::string& section : platform::profile::GetSectionNames(file))
    for (const std::string& key : platform::profile::GetKeys(file, section)) {
      // A key that the file leaves blank replaces its default with an empty value.
      table.Set(section, key, platform::profile::GetString(file, section, key, ""));
      content_server_named |= Key(section, key) == Key("Download", "8");
    }
  // The content server is the data server unless the file says otherwise.
  if (!content_server_named) table.Set("Download", "8", table.DataServer());
  return table;
}

std::filesystem::path ServerTable::DefaultFile() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv(kEnvironment); env && *env) return env;
  return platform::ProgramFolder() / kFileName;
}

ServerTable ServerTable::Current() {
  std::lock_guard lock(g_mu);
  // LoadFrom runs with g_mu held, so nothing it calls may come back to Current: the mutex is not
  // recursive.
  if (!g_current) g_current = LoadFrom(DefaultFile());
  return *g_current;
}

void ServerTable::ReloadForTesting() {
  std::lock_guard lock(g_mu);
  // Copies already handed out keep their values; the next Current reads the file again.
  g_current.reset();
}

std::string ServerTable::Value(std::string_view section, std::string_view key) const {
  auto it = values_.find(Key(section, key));
  return it == values_.end() ? std::string() : it->second;
}

std::filesystem::path ServerTable::Program(std::string_view name) const {
  const std::string configured = Value("Programs", name);
  if (!configured.empty()) return configured;
  const std::string bare(name);
  // "Flashrun32" is looked up as "Flashrun32.exe", and a name without a mapping is used bare.
  return platform::ProgramFolder() / platform::MapModuleName(bare + ".exe").value_or(bare);
}

void ServerTable::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string v = text::Trim(value);
  while (v.size() > 1 && v.back() == '/' && v[v.size() - 2] != '/') v.pop_back();
  values_[Key(section, key)] = v;
}

}  // namespace velor
