#include "common/platform/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/text.h"

namespace velor::platform::profile {
namespace {

constexpr unsigned kProfileMode = 0600;

enum class Encoding { kCp949, kUtf16, kUtf8Bom };

// One line: its text (UTF-8, without the line end) and, for a line read from
// the file and not changed since, its bytes as they were (line end included),
// so that a write keeps what it does not touch byte for byte (an unpaired
// UTF-16 surrogate, a byte that is not CP949).
struct Line {
  std::string text;
  std::optional<std::string> raw;
  Line(std::string t = {}) : text(std::move(t)) {}  // a new or changed line: no bytes yet
};

struct Document {
  Encoding encoding = Encoding::kCp949;
  std::string bom;
  std::vector<Line> lines;
  // The odd last byte of a damaged UTF-16 file (a write cut short): kept as
  // it is at the very end, so that every line, the new ones too, begins on a
  // unit boundary.
  std::string odd_tail;
  bool exists = false;
  int error = 0;  // why the file could not be read (ENOENT: there is none)
  std::string read;  // the file's bytes as Load found them
};

// Settings and the registry store are small; a file far larger (or a link to
// a device) is not one of them and is not read.
constexpr uint64_t kMaxProfileBytes = 4u << 20;

fs::path LockFileFor(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  const size_t h = std::hash<std::string>{}(abs.lexically_normal().string());
  return RuntimeFolder() / text::Format("profile-%016zx.lock", h);
}

std::string Decode(Encoding enc, std::string_view bytes) {
  switch (enc) {
    case Encoding::kUtf16:
      return text::Utf16LeBytesToUtf8(bytes);
    case Encoding::kUtf8Bom:
      return std::string(bytes);
    case Encoding::kCp949:
      break;
  }
  return text::Cp949ToUtf8(bytes);
}

std::string Encode(Encoding enc, std::string_view utf8) {
  switch (enc) {
    case Encoding::kUtf16:
      return text::Utf8ToUtf16LeBytes(utf8);
    case Encoding::kUtf8Bom:
      return std::string(utf8);
    case Encoding::kCp949:
      break;
  }
  return text::Utf8ToCp949(utf8);
}

Document Load(const fs::path& file) {
  Document doc;
  const auto bytes = ReadFileBounded(file, kMaxProfileBytes, &doc.error);
  if (!bytes) return doc;
  doc.exists = true;
  doc.read = *bytes;
  std::string_view body(*bytes);
  size_t unit = 1;  // bytes per code unit
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF && static_cast<unsigned char>(body[1]) == 0xFE) {
    doc.encoding = Encoding::kUtf16;
    doc.bom = body.substr(0, 2);
    unit = 2;
  } else if (body.starts_with("\xEF\xBB\xBF")) {
    doc.encoding = Encoding::kUtf8Bom;
    doc.bom = body.substr(0, 3);
  }
  body.remove_prefix(doc.bom.size());
  if (body.size() % unit != 0) {
    doc.odd_tail = body.substr(body.size() - 1);
    body.remove_suffix(1);
  }
  size_t start = 0;
  for (size_t i = 0; i + unit <= body.size(); i += unit) {
    const bool lf = body[i] == '\n' && (unit == 1 || body[i + 1] == '\0');
    if (!lf && i + unit < body.size()) continue;
    const size_t end = lf ? i + unit : body.size();
    const std::string_view raw = body.substr(start, end - start);
    std::string text = Decode(doc.encoding, raw);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Line line(std::move(text));
    line.raw = std::string(raw);
    doc.lines.push_back(std::move(line));
    start = end;
  }
  return doc;
}

bool Save(const fs::path& file, const Document& doc) {
  const std::string crlf = Encode(doc.encoding, "\r\n");
  std::string bytes = doc.bom;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& l = doc.lines[i];
    if (!l.raw) {
      bytes += Encode(doc.encoding, l.text);
      bytes += crlf;
      continue;
    }
    bytes += *l.raw;
    // The file's last line had no line end; now a line follows it.
    const std::string_view lf = doc.encoding == Encoding::kUtf16 ? std::string_view("\n\0", 2) : "\n";
    if (i + 1 < doc.lines.size() && !std::string_view(*l.raw).ends_with(lf)) bytes += crlf;
  }
  bytes += doc.odd_tail;
  // A write that changes nothing leaves the file as it is (read under the
  // same lock): the programs store their settings at every start, and each
  // replacement waits for the disk twice, on the window's thread.
  if (doc.exists && bytes == doc.read) return true;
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
    const auto name = SectionName(doc.lines[i].text);
    if (!name || !text::EqualsNoCase(*name, section)) continue;
    SectionSpan span{i, i + 1, i + 1};
    size_t j = i + 1;
    for (; j < doc.lines.size() && !SectionName(doc.lines[j].text); ++j)
      if (KeyName(doc.lines[j].text)) span.last_key_end = j + 1;
    span.end = j;
    return span;
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const Document& doc, const SectionSpan& span, std::string_view key) {
  for (size_t j = span.header + 1; j < span.end; ++j) {
    const auto k = KeyName(doc.lines[j].text);
    if (k && text::EqualsNoCase(*k, key)) return j;
  }
  return std::nullopt;
}

std::optional<std::string> FindIn(const Document& doc, std::string_view section, std::string_view key) {
  const auto span = FindSection(doc, section);
  if (!span) return std::nullopt;
  const auto at = FindKey(doc, *span, key);
  if (!at) return std::nullopt;
  return ValueOf(doc.lines[*at].text);
}

// A file that is there but cannot be read (not a regular file, too large,
// no permission) is not replaced by a write: what it holds would be lost.
bool RefusesWrites(const Document& doc) { return !doc.exists && doc.error != 0 && doc.error != ENOENT; }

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
      if (auto k = KeyName(doc.lines[j].text)) keys.push_back(*k);
  }
  return keys;
}

std::vector<std::string> GetSectionNames(const fs::path& file) {
  FileLockGuard lock(LockFileFor(file));
  const Document doc = Load(file);
  std::vector<std::string> names;
  for (const auto& l : doc.lines)
    if (auto n = SectionName(l.text)) names.push_back(*n);
  return names;
}

bool WriteString(const fs::path& file, std::string_view section, std::optional<std::string_view> key,
                 std::optional<std::string_view> value) {
  FileLockGuard lock(LockFileFor(file));
  Document doc = Load(file);
  if (RefusesWrites(doc)) return false;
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
    if (!doc.lines.empty() && doc.lines.back().text.empty()) doc.lines.pop_back();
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
  if (RefusesWrites(doc)) return false;
  auto span = FindSection(doc, section);
  if (!lines) {
    if (!span) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(span->end));
    return Save(file, doc);
  }
  if (!span) {
    if (!doc.lines.empty() && doc.lines.back().text.empty()) doc.lines.pop_back();
    doc.lines.push_back("[" + std::string(section) + "]");
    for (const std::string& l : *lines) doc.lines.emplace_back(l);
    return Save(file, doc);
  }
  // Keep blank lines and anything else after the last key line.
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header + 1),
                  doc.lines.begin() + static_cast<std::ptrdiff_t>(span->last_key_end));
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header + 1), lines->begin(),
                   lines->end());  // as changed lines, from their text
  return Save(file, doc);
}

bool CreateIfMissing(const fs::path& file, std::string_view bytes) {
  FileLockGuard lock(LockFileFor(file));
  std::error_code ec;
  if (fs::exists(file, ec)) return true;
  return WriteFileAtomic(file, bytes, kProfileMode);
}

}  // namespace velor::platform::profile
