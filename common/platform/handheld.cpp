/*
 * Keeps a handheld as a folder with a description file and answers questions about it. Parse reads
 * the description line by line through ParseLine into a Description, Serialize writes the same
 * form, and Load and Create tie the two to a folder on disk. FindConnected and RootHolding find a
 * handheld's folder, from the environment or upwards from a file. Resolve, CardOf and IsRootPath
 * all take a handheld path apart with Parts, so they agree on what its first part is.
 */
#include "common/platform/handheld.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"

namespace velor::handheld {
namespace {

constexpr size_t kMaxDescriptionBytes = 64 * 1024;

// These words are the ones ParseLine accepts for "connect"; the two must change together.
const char* OutcomeName(ConnectOutcome c) {
  switch (c) {
    case ConnectOutcome::kFails: return "fails";
    case ConnectOutcome::kNever: return "never";
    case ConnectOutcome::kHeld: return "held";
    case ConnectOutcome::kUp: break;
  }
  return "up";
}

// Splits at bars, e.g. "K | N | a | b" with three fields gives "K", "N" and "a | b". Missing bars
// give fewer fields and no error, so callers check the count.
std::vector<std::string> Fields(std::string_view value, size_t max_fields) {
  // The last field takes the rest of the line, bars included.
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < max_fields) {
    const size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) break;
    out.push_back(text::Trim(value.substr(start, bar - start)));
    start = bar + 1;
  }
  out.push_back(text::Trim(value.substr(start)));
  return out;
}

bool Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// Expects the name in lower case, as Parse hands it over. A repeated single setting overwrites the
// earlier one, while card and registry lines add up. On failure d may be half filled, e.g. by the
// first two numbers of a bad os line; Parse then drops it.
bool ParseLine(std::string_view name, std::string_view value, Description& d, std::string* error) {
  auto number = [&](std::string_view s, uint64_t& out) {
    const auto n = text::ParseUInt64(s);
    if (!n) return Fail(error, "not a number: " + std::string(s));
    out = *n;
    return true;
  };
  auto number32 = [&](std::string_view s, uint32_t& out) {
    uint64_t n = 0;
    if (!number(s, n)) return false;
    if (n > UINT32_MAX) return Fail(error, "number too large: " + std::string(s));
    out = static_cast<uint32_t>(n);
    return true;
  };
  if (name == "oem") {
    d.oem = std::string(value);
  } else if (name == "platform") {
    d.platform = std::string(value);
  } else if (name == "os") {
    const auto parts = text::Split(value, '.');
    if (parts.size() != 3) return Fail(error, "os wants major.minor.build");
    return number32(parts[0], d.os_major) && number32(parts[1], d.os_minor) && number32(parts[2], d.os_build);
  } else if (name == "processor") {
    return number32(value, d.processor);
  } else if (name == "connect") {
    if (value == "up") d.connect = ConnectOutcome::kUp;
    else if (value == "fails") d.connect = ConnectOutcome::kFails;
    else if (value == "never") d.connect = ConnectOutcome::kNever;
    else if (value == "held") d.connect = ConnectOutcome::kHeld;
    else return Fail(error, "connect wants up, fails, never or held");
  } else if (name == "store") {
    const auto f = Fields(value, 2);
    Sizes s;
    if (f.size() != 2 || !number(f[0], s.total) || !number(f[1], s.free)) return Fail(error, "store wants total | free");
    d.store = s;
  } else if (name == "quota" || name == "heap") {
    uint64_t n = 0;
    if (!number(value, n)) return false;
    (name == "quota" ? d.quota : d.heap) = n;
  } else if (name == "card") {
    const auto f = Fields(value, 3);
    StorageCard c;
    if (f.size() != 3 || f[0].empty() || !number(f[1], c.sizes.total) || !number(f[2], c.sizes.free))
      return Fail(error, "card wants name | total | free");
    // Create makes a folder of this name, and CardOf compares it with a single path part, so a
    // name with a separator would never match.
    if (!paths::IsSafeRelative(f[0]) || f[0].find_first_of("/\\") != std::string::npos)
      return Fail(error, "a card is a folder of the root: " + f[0]);
    c.name = f[0];
    d.cards.push_back(std::move(c));
  } else if (name == "folder") {
    const auto f = Fields(value, 2);
    uint32_t id = 0;
    if (f.size() != 2 || !number32(f[0], id)) return Fail(error, "folder wants id | path");
    d.special_folders[static_cast<int32_t>(id)] = f[1];
  } else if (name == "registry") {
    const auto f = Fields(value, 3);
    if (f.size() != 3 || f[0].empty()) return Fail(error, "registry wants key | name | value");
    d.registry.push_back({f[0], f[1], f[2]});
  } else {
    return Fail(error, "unknown setting: " + std::string(name));
  }
  return true;
}

// The parts of a handheld path, with the empty and "." parts the handheld's
// file system skips left out: "\.\handheld.ini" names what "\handheld.ini"
// does.
std::vector<std::string> Parts(std::string_view device_path) {
  std::vector<std::string> parts;
  // A ".." part is kept, so Resolve passes it on to ResolveNoCase instead of quietly naming
  // another file.
  for (std::string& part : text::Split(paths::ToSlashes(device_path), '/'))
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  return parts;
}

std::string FirstPart(std::string_view device_path) {
  const auto parts = Parts(device_path);
  return parts.empty() ? std::string() : parts.front();
}

}  // namespace

// Optional settings that are absent get no line, so they are absent again when Parse reads the
// text.
std::string Serialize(const Description& d) {
  std::ostringstream out;
  out << "# A stand-in handheld of the suite's RAPI layer.\n";
  if (d.oem) out << "oem = " << *d.oem << "\n";
  if (d.platform) out << "platform = " << *d.platform << "\n";
  out << "os = " << d.os_major << "." << d.os_minor << "." << d.os_build << "\n";
  out << "processor = " << d.processor << "\n";
  out << "connect = " << OutcomeName(d.connect) << "\n";
  if (d.store) out << "store = " << d.store->total << " | " << d.store->free << "\n";
  if (d.quota) out << "quota = " << *d.quota << "\n";
  if (d.heap) out << "heap = " << *d.heap << "\n";
  for (const auto& c : d.cards) out << "card = " << c.name << " | " << c.sizes.total << " | " << c.sizes.free << "\n";
  for (const auto& [id, p] : d.special_folders) out << "folder = " << id << " | " << p << "\n";
  for (const auto& r : d.registry) out << "registry = " << r.key << " | " << r.name << " | " << r.value << "\n";
  return out.str();
}

std::optional<Description> Parse(std::string_view text_in, std::string* error) {
  // Starts from the defaults: an empty text is a valid description with os 4.20.1081 and processor
  // 5.
  Description d;
  for (const std::string& raw : text::Split(text_in, '\n')) {
    const std::string line = text::Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      Fail(error, "not a setting: " + line);
      return std::nullopt;
    }
    // Only the name is folded: "Connect = up" is read, "connect = UP" is refused.
    const std::string name = text::ToLowerAscii(text::Trim(std::string_view(line).substr(0, eq)));
    const std::string value = text::Trim(std::string_view(line).substr(eq + 1));
    if (!ParseLine(name, value, d, error)) return std::nullopt;
  }
  return d;
}

// A missing file and one that does not parse both give nullopt, and the reason is not passed on.
std::optional<Description> Load(const fs::path& root) {
  const auto bytes = platform::ReadFileBounded(root / kDescriptionFile, kMaxDescriptionBytes);
  if (!bytes) return std::nullopt;
  return Parse(*bytes);
}

bool Create(const fs::path& root, const Description& d) {
  std::error_code ec;
  fs::create_directories(root / "Windows", ec);
  if (ec) return false;
  for (const auto& c : d.cards) {
    fs::create_directories(root / c.name, ec);
    if (ec) return false;
  }
  // Written last, so a failure to make the folders leaves no new description behind.
  std::ofstream out(root / kDescriptionFile, std::ios::binary | std::ios::trunc);
  out << Serialize(d);
  // Brings out a write error while the stream's state can still be returned; the destructor would
  // hide it.
  out.flush();
  return static_cast<bool>(out);
}

std::optional<fs::path> FindConnected() {
  const char* dir = std::getenv(kHandheldsVariable);
  if (!dir || !*dir) return std::nullopt;
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) folders.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice the same on each run.
  std::sort(folders.begin(), folders.end());
  for (const auto& f : folders)
    if (Load(f)) return f;
  return std::nullopt;
}

// Walks up from the file's folder: for /h/dev/Windows/a.dll it looks in /h/dev/Windows, then
// /h/dev, and so on to "/". The description only has to be there; whether it parses is not asked.
std::optional<fs::path> RootHolding(const fs::path& file) {
  std::error_code ec;
  fs::path dir = fs::absolute(file, ec).parent_path();
  if (ec) return std::nullopt;
  for (;;) {
    if (fs::is_regular_file(dir / kDescriptionFile, ec)) return dir;
    const fs::path up = dir.parent_path();
    if (up == dir || up.empty()) return std::nullopt;
    dir = up;
  }
}

bool IsRootPath(std::string_view device_path) { return Parts(device_path).empty(); }

std::optional<fs::path> Resolve(const fs::path& root, std::string_view device_path) {
  const auto parts = Parts(device_path);
  if (parts.empty()) return root;
  if (text::EqualsNoCase(parts.front(), kDescriptionFile)) return std::nullopt;
  std::string rel;
  for (const auto& part : parts) rel += (rel.empty() ? "" : "/") + part;
  auto p = paths::ResolveNoCase(root, rel);
  if (!p) return std::nullopt;
  // Nor through a link inside the handheld that leads to it.
  std::error_code ec;
  // Compares the files themselves, not the names, so symbolic and hard links are both caught. A
  // comparison that fails, as with a file still to be made, refuses nothing.
  if (fs::equivalent(*p, root / kDescriptionFile, ec) && !ec) return std::nullopt;
  return p;
}

// The pointer leads into d.cards and lasts as long as that vector is left unchanged. For the root
// path the first part is empty, a name that Parse lets no card have.
const StorageCard* CardOf(const Description& d, std::string_view device_path) {
  const std::string first = FirstPart(device_path);
  for (const auto& c : d.cards)
    if (text::EqualsNoCase(c.name, first)) return &c;
  return nullptr;
}

// The first match wins when a key and name are listed twice; the pointer leads into d.registry.
const RegistryValue* FindValue(const Description& d, std::string_view key, std::string_view name) {
  for (const auto& r : d.registry)
    if (text::EqualsNoCase(r.key, key) && text::EqualsNoCase(r.name, name)) return &r;
  return nullptr;
}

// Finds only keys that hold a value themselves: with HKLM\A\B listed, asking for HKLM\A gives
// false.
bool HasKey(const Description& d, std::string_view key) {
  return std::any_of(d.registry.begin(), d.registry.end(),
                     [&](const RegistryValue& r) { return text::EqualsNoCase(r.key, key); });
}

}  // namespace velor::handheld
