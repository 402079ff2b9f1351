// What the download broker hands the outside downloader: the suite's
// '|'-separated command line built from the page's six values, and the checks
// that keep a page from steering it anywhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velor::webbridge {

// The type library the library carries (WebbridgeLib 1.0): registered with
// the class, it tells a script host what the object offers and says so in
// the texts its tools show.
struct MethodInfo {
  const char* name;
  int32_t dispatch_id;
  const char* help;
};
struct TypeLibraryInfo {
  const char* name;
  const char* version;    // major.minor, the key under TypeLib\{LIBID}
  const char* locale;     // hexadecimal, the key below the version
  const char* help;
  const char* interface_name;
  const char* interface_help;
  MethodInfo method;
  // The interface is dual (OLE automation): it is marshalled by the
  // system's type-library marshaler, named by this class id.
  const char* proxy_stub_clsid;
};
inline constexpr TypeLibraryInfo kTypeLibrary = {
    "WebbridgeLib",
    "1.0",
    "409",
    "Webbridge 1.0 형식 라이브러리",
    "IDownloadBroker",
    "IDownloadBroker 인터페이스",
    {"DownloadContentsFiles", 1, "메서드 DownloadContentsFiles"},
    "{00020424-0000-0000-C000-000000000046}",
};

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
