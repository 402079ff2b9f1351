#include "common/platform/registry.h"

#include <unistd.h>

#include <cctype>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"

namespace velor::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClassesPrefix = "Software\\Classes";
constexpr std::string_view kStringTag = "sz:";
constexpr std::string_view kDwordTag = "dword:";

// Normalises a key path: '/' as '\', no empty parts, no leading or trailing
// '\'. nullopt for a path the store cannot hold (brackets and control
// characters belong to the file's own syntax).
std::optional<std::string> NormalisePath(std::string_view path) {
  std::string out;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']') return std::nullopt;
    const char s = c == '/' ? '\\' : ch;
    if (s == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += s;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  for (const auto& part : out.empty() ? std::vector<std::string>{} : text::Split(out, '\\')) {
    if (text::Trim(part) != part || part.empty()) return std::nullopt;  // the file trims names
  }
  return out;
}

fs::path FileOf(RegistryRoot root) {
  return RegistryFolder() / (root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER.ini" : "HKEY_LOCAL_MACHINE.ini");
}

// The section of a key in its root's file ("" for the root itself).
std::string SectionOf(RegistryRoot root, const std::string& path) {
  if (root != HKEY_CLASSES_ROOT) return path;
  return path.empty() ? kClassesPrefix : std::string(kClassesPrefix) + "\\" + path;
}

std::string Escape(std::string_view s, std::string_view also) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool edge_blank = (c == ' ' || c == '\t') && (i == 0 || i + 1 == s.size());
    if (c < 0x20 || c == 0x7F || c == '%' || edge_blank || also.find(static_cast<char>(c)) != std::string_view::npos) {
      out += text::Format("%%%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Value names as keys of the file: "" (the default value) is "@".
std::string NameKey(std::string_view name) { return name.empty() ? "@" : Escape(name, "=[];\"'@"); }
std::string NameFromKey(std::string_view key) { return key == "@" ? std::string() : Unescape(key); }

std::optional<RegistryValue> Decode(const std::string& stored) {
  if (stored.size() >= kStringTag.size() + 2 && stored.compare(0, kStringTag.size(), kStringTag) == 0 &&
      stored[kStringTag.size()] == '"' && stored.back() == '"') {
    return Unescape(std::string_view(stored).substr(kStringTag.size() + 1, stored.size() - kStringTag.size() - 2));
  }
  if (stored.compare(0, kDwordTag.size(), kDwordTag) == 0) {
    const std::string hex = stored.substr(kDwordTag.size());
    if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  }
  return std::nullopt;
}

std::string Encode(const RegistryValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return std::string(kStringTag) + "\"" + Escape(*s, "") + "\"";
  return std::string(kDwordTag) + text::Format("%08x", std::get<uint32_t>(v));
}

bool IsUnder(const std::string& section, const std::string& key) {
  if (key.empty()) return !section.empty();
  return section.size() > key.size() && section[key.size()] == '\\' &&
         text::EqualsNoCase(std::string_view(section).substr(0, key.size()), key);
}

bool SectionExists(const fs::path& file, const std::string& section) {
  for (const auto& s : profile::GetSectionNames(file)) {
    if (text::EqualsNoCase(s, section)) return true;
  }
  return false;
}

// Writers of one root's file take this lock around read-modify-replace
// sequences that span several profile calls.
class StoreLock {
 public:
  explicit StoreLock(RegistryRoot root)
      : path_(RuntimeFolder() / (root == HKEY_CURRENT_USER ? "registry-hkcu.lock" : "registry-hklm.lock")),
        guard_(path_) {}
  bool locked() const { return guard_.locked(); }

 private:
  fs::path path_;
  FileLockGuard guard_;
};

// Makes the store's folder and the root's file (UTF-16, so that any text fits).
bool PrepareFile(RegistryRoot root) {
  if (!CreateFolders(RegistryFolder())) return false;
  const fs::path file = FileOf(root);
  return profile::CreateIfMissing(file, "\xFF\xFE");
}

bool IsRunKey(RegistryRoot root, const std::string& path) {
  return root != HKEY_CLASSES_ROOT && text::EqualsNoCase(path, kRunKeyPath);
}

// Desktop-entry quoting of one argument of Exec: reserved characters put the
// argument in double quotes, inside which '"', '`', '$' and '\' take a
// backslash; then the string rules of the file apply (a backslash doubled)
// and '%' is doubled (field codes).
std::string QuoteExecArgument(const std::string& arg) {
  bool plain = !arg.empty();
  for (unsigned char c : arg) {
    if (!(std::isalnum(c) || c >= 0x80 || std::string_view("/._+-,:@=").find(static_cast<char>(c)) != std::string_view::npos)) {
      plain = false;
    }
  }
  std::string quoted;
  if (plain) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// Blank-separated arguments; a "quoted" part is one argument.
std::vector<std::string> SplitArguments(const std::string& t) {
  std::vector<std::string> args;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : t) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) args.push_back(cur);
  return args;
}

// The arguments of a Run command line. A quoted program is split as written.
// An unquoted one that names an existing file is that file alone; else it is
// read as the system's process start reads it: the shortest part up to a
// blank that names an existing file is the program, the rest its arguments. When no part names a file (the program is not there
// yet), the line is one path: the values written here are a folder and a
// program name, and a folder may hold blanks.
std::vector<std::string> SplitRunCommand(const std::string& line) {
  const std::string t = text::Trim(line);
  if (t.empty() || t[0] == '"') return SplitArguments(t);
  std::error_code ec;
  if (fs::exists(t, ec)) return {t};
  for (size_t end = t.find(' '); end != std::string::npos; end = t.find(' ', end + 1)) {
    const std::string program = t.substr(0, end);
    if (fs::is_regular_file(program, ec)) {
      std::vector<std::string> args{program};
      for (std::string& a : SplitArguments(t.substr(end + 1))) args.push_back(std::move(a));
      return args;
    }
  }
  return {t};
}

// Keeps the autostart entry in step with the Run value: present while HKCU
// or HKLM holds it (HKCU's command first), gone otherwise.
void SyncAutostart() {
  std::optional<std::string> command;
  for (RegistryRoot r : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto key = RegistryKey::Open(r, kRunKeyPath)) {
      std::string v;
      if (key->ReadString(kPlugwatchRunValue, &v)) {
        command = v;
        break;
      }
    }
  }
  const fs::path entry = AutostartEntryPath(kPlugwatchRunValue);
  std::error_code ec;
  std::vector<std::string> args;
  if (command) args = SplitRunCommand(*command);
  bool clean = !args.empty();
  for (const auto& a : args) {
    for (unsigned char c : a) clean = clean && c >= 0x20 && c != 0x7F;
  }
  if (!clean) {
    fs::remove(entry, ec);
    return;
  }
  std::string exec;
  for (const auto& a : args) exec += (exec.empty() ? "" : " ") + QuoteExecArgument(a);
  const std::string body = std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + kPlugwatchRunValue +
                           "\n" + "Exec=" + exec + "\n" + "NoDisplay=true\n" + "X-GNOME-Autostart-enabled=true\n";
  if (!CreateFolders(entry.parent_path())) return;
  WriteFileAtomic(entry, body, 0644);
}

}  // namespace

fs::path RegistryFolder() { return ConfigHome() / "velor" / "registry"; }

fs::path AutostartEntryPath(std::string_view value_name) {
  return ConfigHome() / "autostart" / (std::string(value_name) + ".desktop");
}

std::optional<RegistryKey> RegistryKey::Create(RegistryRoot root, std::string_view path) {
  const auto p = NormalisePath(path);
  if (!p) return std::nullopt;
  StoreLock lock(root);
  if (!lock.locked() || !PrepareFile(root)) return std::nullopt;
  const fs::path file = FileOf(root);
  // Every missing key on the way gets its (empty) section, as the registry
  // creates the parents.
  std::string so_far;
  for (const auto& part : text::Split(SectionOf(root, *p), '\\')) {
    if (part.empty()) continue;
    so_far += (so_far.empty() ? "" : "\\") + part;
    if (!SectionExists(file, so_far) && !profile::WriteSection(file, so_far, std::vector<std::string>{})) {
      return std::nullopt;
    }
  }
  return RegistryKey(root, *p);
}

std::optional<RegistryKey> RegistryKey::Open(RegistryRoot root, std::string_view path) {
  const auto p = NormalisePath(path);
  if (!p) return std::nullopt;
  if (!p->empty() || root == HKEY_CLASSES_ROOT) {
    if (!SectionExists(FileOf(root), SectionOf(root, *p))) return std::nullopt;
  }
  return RegistryKey(root, *p);
}

bool RegistryKey::KeyExists(RegistryRoot root, std::string_view path) { return Open(root, path).has_value(); }

// RegDeleteKey (tree false: refused while subkeys exist) and SHDeleteKey.
static bool DeleteKeys(RegistryRoot root, std::string_view path, bool tree) {
  const auto p = NormalisePath(path);
  if (!p || p->empty()) return false;
  StoreLock lock(root);
  const fs::path file = FileOf(root);
  const std::string section = SectionOf(root, *p);
  std::vector<std::string> doomed;
  for (const auto& s : profile::GetSectionNames(file)) {
    if (IsUnder(s, section)) {
      if (!tree) return false;  // has subkeys
      doomed.push_back(s);
    } else if (text::EqualsNoCase(s, section)) {
      doomed.push_back(s);
    }
  }
  if (doomed.empty()) return false;
  for (const auto& s : doomed) {
    if (!profile::WriteSection(file, s, std::nullopt)) return false;
  }
  if (root != HKEY_CLASSES_ROOT) {
    const std::string run = kRunKeyPath;
    if (text::EqualsNoCase(run, *p) || IsUnder(run, *p)) SyncAutostart();
  }
  return true;
}

bool RegistryKey::DeleteKey(RegistryRoot root, std::string_view path) { return DeleteKeys(root, path, false); }

bool RegistryKey::DeleteTree(RegistryRoot root, std::string_view path) { return DeleteKeys(root, path, true); }

std::optional<RegistryValue> RegistryKey::Read(std::string_view name) const {
  const auto stored = profile::Find(FileOf(root_), SectionOf(root_, path_), NameKey(name));
  if (!stored) return std::nullopt;
  return Decode(*stored);
}

bool RegistryKey::ReadString(std::string_view name, std::string* out) const {
  const auto v = Read(name);
  if (!v || !std::holds_alternative<std::string>(*v)) return false;
  if (out) *out = std::get<std::string>(*v);
  return true;
}

bool RegistryKey::ReadDword(std::string_view name, uint32_t* out) const {
  const auto v = Read(name);
  if (!v || !std::holds_alternative<uint32_t>(*v)) return false;
  if (out) *out = std::get<uint32_t>(*v);
  return true;
}

bool RegistryKey::Write(std::string_view name, const RegistryValue& value) {
  StoreLock lock(root_);
  if (!lock.locked() || !PrepareFile(root_)) return false;
  const bool ok =
      profile::WriteString(FileOf(root_), SectionOf(root_, path_), NameKey(name), Encode(value));
  if (ok && IsRunKey(root_, path_) && text::EqualsNoCase(name, kPlugwatchRunValue)) SyncAutostart();
  return ok;
}

bool RegistryKey::WriteString(std::string_view name, std::string_view value) {
  return Write(name, std::string(value));
}

bool RegistryKey::WriteDword(std::string_view name, uint32_t value) { return Write(name, value); }

bool RegistryKey::DeleteValue(std::string_view name) {
  StoreLock lock(root_);
  const fs::path file = FileOf(root_);
  const std::string section = SectionOf(root_, path_);
  if (!profile::Find(file, section, NameKey(name))) return false;
  const bool ok = profile::WriteString(file, section, NameKey(name), std::nullopt);
  if (ok && IsRunKey(root_, path_) && text::EqualsNoCase(name, kPlugwatchRunValue)) SyncAutostart();
  return ok;
}

std::vector<std::string> RegistryKey::EnumValueNames() const {
  std::vector<std::string> out;
  for (const auto& k : profile::GetKeys(FileOf(root_), SectionOf(root_, path_))) out.push_back(NameFromKey(k));
  return out;
}

std::vector<std::string> RegistryKey::EnumSubKeys() const {
  const std::string section = SectionOf(root_, path_);
  std::vector<std::string> out;
  for (const auto& s : profile::GetSectionNames(FileOf(root_))) {
    if (!IsUnder(s, section)) continue;
    const std::string rest = section.empty() ? s : s.substr(section.size() + 1);
    const std::string child = rest.substr(0, rest.find('\\'));
    bool seen = false;
    for (const auto& o : out) seen = seen || text::EqualsNoCase(o, child);
    if (!seen && !child.empty()) out.push_back(child);
  }
  return out;
}

}  // namespace velor::platform
