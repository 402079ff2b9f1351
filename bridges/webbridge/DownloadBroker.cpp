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

// One reading of the path: below the folder also through the links of what
// exists (a relative path is taken below it).
bool StaysInFolderAs(const std::string& path, const std::filesystem::path& folder) {
  const std::string p = paths::ToSlashes(path);
  if (p.empty()) return true;
  if (p[0] != '/') return paths::Confine(folder, p).has_value();
  const std::filesystem::path full = std::filesystem::path(p).lexically_normal();
  if (!paths::IsWithin(folder, full)) return false;
  const std::filesystem::path rel = full.lexically_relative(folder.lexically_normal());
  return rel.empty() || rel == "." || paths::Confine(folder, rel.string()).has_value();
}

// The path as the page gives it ("%5C" is a backslash) and as the downloader
// may read it once the blanks have become "%20" on its command line: both
// must stay in the folder. The blanks themselves are the folder's own
// ("My Downloads"), so the comparison is made before they are encoded.
bool StaysInFolder(const std::string& file_path, const std::filesystem::path& folder) {
  const std::string given = text::ReplaceAll(file_path, "%5C", "\\");
  return StaysInFolderAs(given, folder) && StaysInFolderAs(text::ReplaceAll(given, "%20", " "), folder);
}

}  // namespace

std::optional<std::string> BuildDownloaderArguments(const BrokerFields& f,
                                                    const std::filesystem::path& download_folder) {
  for (const std::string* v : {&f.URL, &f.FileName, &f.FilePath, &f.Kind, &f.Date, &f.Membercode})
    if (HasControlOrBar(*v)) return std::nullopt;
  if (!f.FileName.empty() && !platform::IsBareFileName(Transform(f.FileName))) return std::nullopt;
  if (!StaysInFolder(f.FilePath, download_folder)) return std::nullopt;
  // The downloader starts in no folder of ours: a relative path would be read
  // against whatever folder it inherits, so it gets the one it was checked
  // against.
  std::string file_path = f.FilePath;
  const std::string given = paths::ToSlashes(text::ReplaceAll(file_path, "%5C", "\\"));
  if (!given.empty() && given.front() != '/') {
    file_path = paths::Join(download_folder.string(), given);
    if (HasControlOrBar(file_path)) return std::nullopt;
  }
  return Transform(text::Format("%s|%s|%s|%s|%s|%s|%s", "V_SUITE", f.URL.c_str(),
                                f.FileName.c_str(), f.Kind.c_str(), f.Date.c_str(),
                                f.Membercode.c_str(), file_path.c_str()));
}

}  // namespace velor::webbridge
