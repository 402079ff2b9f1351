#include "common/platform/profile.h"

#include <sys/stat.h>

#include <functional>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/text.h"

namespace velor::platform::profile {
namespace {

constexpr unsigned kProfileMode = 0600;

enum class Encoding { kCp949, kUtf16, kUtf8Bom };

struct Document {
  Encoding encoding = Encoding::kCp949;
  std::vector<std::string> lines;  // UTF-8, without line ends
  bool exists = false;
};

fs::path LockFileFor(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  const size_t h = std::hash<std::string>{}(abs.lexically_normal().string());
  return RuntimeFolder() / text::Format("profile-%016zx.lock", h);
}

Document Load(const fs::path& file) {
  Document doc;
  const auto bytes = ReadFileBytes(file);
  if (!bytes) return doc;
  doc.exists = true;
  std::string utf8;
  if (bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
      static_cast<unsigned char>((*bytes)[1]) == 0xFE) {
    doc.encoding = Encoding::kUtf16;
    utf8 = text::Utf16LeBytesToUtf8(std::string_view(*bytes).substr(2));
  } else if (bytes->size() >= 3 && bytes->compare(0, 3, "\xEF\xBB\xBF") == 0) {
    doc.encoding = Encoding::kUtf8Bom;
    utf8 = bytes->substr(3);
  } else {
    utf8 = text::Cp949ToUtf8(*bytes);
  }
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t nl = utf8.find('\n', pos);
    if (nl == std::string::npos) nl = utf8.size();
    std::string line = utf8.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    doc.lines.push_back(std::move(line));
    pos = nl + 1;
  }
  return doc;
}

bool Save(const fs::path& file, const Document& doc) {
  std::string utf8;
  for (const auto& l : doc.lines) {
    utf8 += l;
    utf8 += "\r\n";
  }
  std::string bytes;
  switch (doc.encoding) {
    case Encoding::kUtf16:
      bytes = "\xFF\xFE" + text::Utf8ToUtf16LeBytes(utf8);
      break;
    case Encoding::kUtf8Bom:
      bytes = "\xEF\xBB\xBF" + utf8;
      break;
    case Encoding::kCp949:
      bytes = text::Utf8ToCp949(utf8);
      break;
  }
  return WriteFileAtomic(file, bytes, kProfileMode);
}

// "[name]" -> name (trimmed); nullopt for other lines.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = text::Trim(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string::npos) return text::Trim(std::string_view(t).substr(1));
  return text::Trim(std::string_view(t).substr(1, close - 1));
}

// "key=value" -> key; nullopt for lines without '='.
std::optional<std::string> KeyName(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return text::Trim(std::string_view(line).substr(0, eq));
}

std::string ValueOf(const std::string& line) {
  std::string v = text::Trim(std::string_view(line).substr(line.find('=') + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

struct SectionSpan {
  size_t header;  // index of the header line
  size_t end;     // one past the last line of the section
  size_t last_key_end;  // one past the last key line (header+1 when none)
};

std::optional<SectionSpan> FindSection(const Document& doc, std::string_view section) {
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const auto name = SectionName(doc.lines[i]);
    if (!name || !text::EqualsNoCase(*name, section)) continue;
    SectionSpan span{i, i + 1, i + 1};
    size_t j = i + 1;
    for (; j < doc.lines.size() && !SectionName(doc.lines[j]); ++j)
      if (KeyName(doc.lines[j])) span.last_key_end = j + 1;
    span.end = j;
    return span;
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const Document& doc, const SectionSpan& span, std::string_view key) {
  for (size_t j = span.header + 1; j < span.end; ++j) {
    const auto k = KeyName(doc.lines[j]);
    if (k && text::EqualsNoCase(*k, key)) return j;
  }
  return std::nullopt;
}

std::optional<std::string> FindIn(const Document& doc, std::string_view section, std::string_view key) {
  const auto span = FindSection(doc, section);
  if (!span) return std::nullopt;
  const auto at = FindKey(doc, *span, key);
  if (!at) return std::nullopt;
  return ValueOf(doc.lines[*at]);
}

}  // namespace

std::optional<std::string> Find(const fs::path& file, std::string_view section, std::string_view key) {
  FileLockGuard lock(LockFileFor(file));
  return FindIn(Load(file), section, key);
}

std::string GetString(const fs::path& file, std::string_view section, std::string_view key,
                      std::string_view def, size_t buffer_units) {
  std::string v = Find(file, section, key).value_or(std::string(def));
  if (buffer_units > 0) v = text::CutUtf16(v, buffer_units);
  return v;
}

int32_t GetInt(const fs::path& file, std::string_view section, std::string_view key, int32_t def) {
  const auto v = Find(file, section, key);
  return v ? text::WToI(*v) : def;
}

std::vector<std::string> GetKeys(const fs::path& file, std::string_view section) {
  FileLockGuard lock(LockFileFor(file));
  const Document doc = Load(file);
  std::vector<std::string> keys;
  if (const auto span = FindSection(doc, section)) {
    for (size_t j = span->header + 1; j < span->end; ++j)
      if (auto k = KeyName(doc.lines[j])) keys.push_back(*k);
  }
  return keys;
}

std::vector<std::string> GetSectionNames(const fs::path& file) {
  FileLockGuard lock(LockFileFor(file));
  const Document doc = Load(file);
  std::vector<std::string> names;
  for (const auto& l : doc.lines)
    if (auto n = SectionName(l)) names.push_back(*n);
  return names;
}

bool WriteString(const fs::path& file, std::string_view section, std::optional<std::string_view> key,
                 std::optional<std::string_view> value) {
  FileLockGuard lock(LockFileFor(file));
  Document doc = Load(file);
  auto span = FindSection(doc, section);
  if (!key) {
    if (!span) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(span->end));
    return Save(file, doc);
  }
  const std::string line = std::string(*key) + "=" + std::string(value.value_or(""));
  if (!span) {
    if (!value) return true;
    // A trailing empty line from the split of the last CR LF is not content.
    if (!doc.lines.empty() && doc.lines.back().empty()) doc.lines.pop_back();
    doc.lines.push_back("[" + std::string(section) + "]");
    doc.lines.push_back(line);
    return Save(file, doc);
  }
  const auto at = FindKey(doc, *span, *key);
  if (!value) {
    if (!at) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*at));
  } else if (at) {
    doc.lines[*at] = line;
  } else {
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->last_key_end), line);
  }
  return Save(file, doc);
}

bool WriteSection(const fs::path& file, std::string_view section,
                  std::optional<std::vector<std::string>> lines) {
  FileLockGuard lock(LockFileFor(file));
  Document doc = Load(file);
  auto span = FindSection(doc, section);
  if (!lines) {
    if (!span) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(span->end));
    return Save(file, doc);
  }
  if (!span) {
    if (!doc.lines.empty() && doc.lines.back().empty()) doc.lines.pop_back();
    doc.lines.push_back("[" + std::string(section) + "]");
    doc.lines.insert(doc.lines.end(), lines->begin(), lines->end());
    return Save(file, doc);
  }
  // Keep blank lines and anything else after the last key line.
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header + 1),
                  doc.lines.begin() + static_cast<std::ptrdiff_t>(span->last_key_end));
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header + 1), lines->begin(),
                   lines->end());
  return Save(file, doc);
}

bool CreateIfMissing(const fs::path& file, std::string_view bytes) {
  FileLockGuard lock(LockFileFor(file));
  std::error_code ec;
  if (fs::exists(file, ec)) return true;
  return WriteFileAtomic(file, bytes, kProfileMode);
}

}  // namespace velor::platform::profile
