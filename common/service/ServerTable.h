// Addresses of the maker's services: the web host, the download servers by
// server code, the data server, the dashcam API host and the report server.
//
// Built-in defaults, overlaid by "servers.ini" in the program folder, or by
// the file that the environment variable VELOR_SERVERS names (a profile file):
//
//   [Servers]
//   WebHost=http://127.0.0.1:8080
//   WebHostSecure=https://...      (login, single sign-on, session end)
//   MemberSite=http://...          (sign-up page)
//   MemberSiteSecure=https://...:446  (member-info page)
//   DataServer=http://127.0.0.1:7901
//   DashcamApi=...
//   ReportServer=...
//   FileHost=...      (the self-upgrader's file download host)
//   PictureHost=...   (product pictures)
//   [Download]
//   1=http://127.0.0.1:8080/_ZARO_Data
//
// Addresses carry scheme, host and port and no trailing '/'.
// ServerTable::Current() is read once per process (ReloadForTesting reads again).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velor {

class ServerTable {
 public:
  static constexpr const char* kFileName = "servers.ini";
  static constexpr const char* kEnvironment = "VELOR_SERVERS";

  // The defaults only.
  ServerTable();
  // The defaults overlaid by the file (a missing file changes nothing).
  static ServerTable LoadFrom(const std::filesystem::path& file);
  // The file VELOR_SERVERS names, else servers.ini in the program folder.
  static std::filesystem::path DefaultFile();

  // The process's table.
  static ServerTable Current();
  static void ReloadForTesting();

  std::string WebHost() const { return Value("Servers", "WebHost"); }
  // The web host's address for what carries credentials or a session ticket.
  std::string WebHostSecure() const { return Value("Servers", "WebHostSecure"); }
  std::string MemberSite() const { return Value("Servers", "MemberSite"); }
  std::string MemberSiteSecure() const { return Value("Servers", "MemberSiteSecure"); }
  std::string DataServer() const { return Value("Servers", "DataServer"); }
  std::string DashcamApi() const { return Value("Servers", "DashcamApi"); }
  std::string ReportServer() const { return Value("Servers", "ReportServer"); }
  std::string FileHost() const { return Value("Servers", "FileHost"); }
  std::string PictureHost() const { return Value("Servers", "PictureHost"); }
  // The base address of a download server code ("" for an unknown code).
  std::string DownloadServer(std::string_view code) const { return Value("Download", code); }

  // Any entry, "" when missing (section and key without regard to case).
  std::string Value(std::string_view section, std::string_view key) const;
  // An outside program of the maker by its Windows name ("Flashrun32"): the
  // command that [Programs] names, else the program of that name in the
  // program folder.
  std::filesystem::path Program(std::string_view name) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Every value of a section, in key order.
  std::vector<std::string> Values(std::string_view section) const;

  const std::filesystem::path& source() const { return source_; }

 private:
  std::map<std::string, std::string> values_;  // "section\nkey" in lower case
  std::filesystem::path source_;
};

}  // namespace velor
