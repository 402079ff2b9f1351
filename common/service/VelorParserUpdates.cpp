// The self-upgrader's update lists: which listed files need fetching.
#include <cstdlib>

#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/text.h"
#include "common/platform/version_info.h"
#include "common/platform/xml.h"
#include "common/service/FileDownloader.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace fs = std::filesystem;
using platform::XmlDocument;
using platform::XmlElement;

namespace {

// Field lengths of the record (UTF-16 units less the terminator); longer
// values are cut, as a fixed record would hold them.
constexpr size_t kSizeLen = 259, kNameLen = 259, kVersionLen = 15, kDescriptionLen = 259, kFlagLen = 3;

std::string Cut(std::string value, size_t units) {
  // Cut on a character boundary of the UTF-8 text.
  if (value.size() <= units) return value;
  size_t end = units;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  value.resize(end);
  return value;
}

// The decimal value of a size text, truncated; 0 for a missing, negative or
// non-numeric text.
uint64_t SizeOf(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(v > 0) || v > 1.8e19) return 0;
  return static_cast<uint64_t>(v);
}

// Whether the file is as long as the list says; a size text that is no
// number tells nothing. A file cut short (a power loss after its version note
// was written) keeps its version and is still out of date.
bool HasListedSize(const fs::path& file, const std::string& size_text) {
  char* end = nullptr;
  const double v = size_text.empty() ? -1 : std::strtod(size_text.c_str(), &end);
  if (end == size_text.c_str() || !(v >= 0) || v > 1.8e19) return true;
  std::error_code ec;
  const uintmax_t have = fs::file_size(file, ec);
  return !ec && have == static_cast<uintmax_t>(v);
}

}  // namespace

std::string CVelorParser::UpdateFileUrl(const std::string& listed_name) {
  return ServerTable::Current().FileHost() + "/_ZARO_Data/VELORSTATIONREAL_NEW/" + listed_name;
}

bool CVelorParser::LoadUpdateList(const std::string& url, const fs::path& program_folder) {
  ClearUpdateList();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return false;
  ReadUpdateList(doc, program_folder.empty() ? platform::ProgramFolder() : program_folder);
  return true;
}

void CVelorParser::ReadUpdateList(const XmlDocument& doc, const fs::path& program_folder) {
  ClearUpdateList();
  for (const XmlElement& e : doc.SelectNodes("//file")) {
    _UPDATEINFO record;
    for (const platform::XmlAttribute& a : e.Attributes()) {
      const std::string name = text::ToLowerAscii(a.name);
      if (name == "name") record.FileName = Cut(a.value, kNameLen);
      else if (name == "version") record.Version = Cut(a.value, kVersionLen);
      else if (name == "size") record.SizeText = Cut(a.value, kSizeLen);
      else if (name == "registerserver") record.RegisterServer = Cut(a.value, kFlagLen);
    }
    record.Description = Cut(e.Text(), kDescriptionLen);
    // A name from the server becomes a path: only one bare name is taken.
    const std::optional<std::string> local = platform::MapModuleName(record.FileName);
    if (!local) continue;
    record.LocalName = *local;
    const fs::path path = program_folder / record.LocalName;
    if (PathExists(path.string()) &&
        text::ToLowerAscii(record.Version) == text::ToLowerAscii(GetFileVersionText(path)) &&
        HasListedSize(path, record.SizeText))
      continue;  // current
    UpdateNeeded = 1;
    UpdateTotalSize += SizeOf(record.SizeText);
    UpdateList.push_back(std::move(record));
  }
}

std::string CVelorParser::GetFileVersionText(const fs::path& path) {
  const auto info = platform::ReadFileVersionInfo(path);
  if (!info) return "0";
  const auto& v = info->file_version;
  return text::Format("%d,%d,%d,%d", v[0], v[1], v[2], v[3]);
}

bool CVelorParser::PathExists(std::string_view path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  if (path.empty()) return false;
  if (path.size() == 2 && path[1] == ':') return true;
  return GetPathKind(path) != 0;
}

}  // namespace velor
