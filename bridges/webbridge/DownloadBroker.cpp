#include "bridges/webbridge/DownloadBroker.h"

#include "common/platform/module_names.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"

namespace velor::webbridge {

namespace {

bool HasControlOrBar(const std::string& s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '|') return true;
  }
  return false;
}

// What the downloader expects of the whole argument text: blanks as "%20",
// "%5C" as a backslash.
std::string Transform(const std::string& s) {
  return text::ReplaceAll(text::ReplaceAll(s, " ", "%20"), "%5C", "\\");
}

bool StaysInFolder(const std::string& file_path, const std::filesystem::path& folder) {
  const std::string p = paths::ToSlashes(Transform(file_path));
  if (p.empty()) return true;
  if (p[0] == '/') return paths::IsWithin(folder, std::filesystem::path(p).lexically_normal());
  return paths::Confine(folder, p).has_value();
}

}  // namespace

std::optional<std::string> BuildDownloaderArguments(const BrokerFields& f,
                                                    const std::filesystem::path& download_folder) {
  for (const std::string* v : {&f.URL, &f.FileName, &f.FilePath, &f.Kind, &f.Date, &f.Membercode})
    if (HasControlOrBar(*v)) return std::nullopt;
  if (!f.FileName.empty() && !platform::IsBareFileName(Transform(f.FileName))) return std::nullopt;
  if (!StaysInFolder(f.FilePath, download_folder)) return std::nullopt;
  return Transform(text::Format("%s|%s|%s|%s|%s|%s|%s", "V_SUITE", f.URL.c_str(),
                                f.FileName.c_str(), f.Kind.c_str(), f.Date.c_str(),
                                f.Membercode.c_str(), f.FilePath.c_str()));
}

}  // namespace velor::webbridge
