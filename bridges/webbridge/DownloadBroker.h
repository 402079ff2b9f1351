// What the download broker hands the outside downloader: the suite's
// '|'-separated command line built from the page's six values, and the checks
// that keep a page from steering it anywhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velor::webbridge {

struct BrokerFields {
  std::string URL, FileName, FilePath, Kind, Date, Membercode;
};

// "V_SUITE|URL|FileName|Kind|Date|Membercode|FilePath" with every blank as
// "%20" and every "%5C" as '\' (what the downloader expects). nullopt, so that
// nothing starts, when a value holds '|' or a control character (it would add
// or shift a field), FileName is not one plain name, or FilePath leaves the
// suite's download folder (a relative path is taken below it).
std::optional<std::string> BuildDownloaderArguments(const BrokerFields& fields,
                                                    const std::filesystem::path& download_folder);

}  // namespace velor::webbridge
