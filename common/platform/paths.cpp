#include "common/platform/paths.h"

#include <system_error>

#include "common/platform/text.h"

namespace velor::paths {

std::string CollapseSlashes(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s += b;
  return CollapseSlashes(s);
}

std::string ToSlashes(std::string_view p) {
  std::string s(p);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool IsSafeRelative(std::string_view rel_in) {
  const std::string rel = ToSlashes(rel_in);
  if (rel.empty() || rel.find('\0') != std::string::npos) return false;
  if (rel[0] == '/') return false;
  if (rel.size() >= 2 && rel[1] == ':') return false;
  for (const std::string& part : text::Split(rel, '/')) {
    if (part == "..") return false;
    if (part.find(':') != std::string::npos) return false;
  }
  return true;
}

bool IsWithin(const fs::path& root, const fs::path& path) {
  const fs::path r = root.lexically_normal();
  const fs::path p = path.lexically_normal();
  auto ri = r.begin();
  auto pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (ri->empty() && std::next(ri) == r.end()) return true;  // trailing '/'
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

namespace {

// True when every existing prefix of root/rel, with symlinks followed, stays
// under the canonical root.
bool StaysBelow(const fs::path& root, const fs::path& full) {
  std::error_code ec;
  const fs::path croot = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path cfull = fs::weakly_canonical(full, ec);
  if (ec) return false;
  return IsWithin(croot, cfull);
}

}  // namespace

std::optional<fs::path> Confine(const fs::path& root, std::string_view rel_in) {
  if (!IsSafeRelative(rel_in)) return std::nullopt;
  const std::string rel = CollapseSlashes(ToSlashes(rel_in));
  fs::path full = root / fs::path(rel);
  if (!StaysBelow(root, full)) return std::nullopt;
  return full;
}

std::optional<fs::path> ResolveNoCase(const fs::path& root, std::string_view rel_in) {
  if (!IsSafeRelative(rel_in)) return std::nullopt;
  const std::string rel = CollapseSlashes(ToSlashes(rel_in));
  fs::path cur = root;
  bool exists = true;
  for (const std::string& part : text::Split(rel, '/')) {
    if (part.empty() || part == ".") continue;
    std::error_code ec;
    if (exists && !fs::exists(cur / part, ec)) {
      std::string found;
      for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (text::EqualsNoCase(name, part)) {
          found = name;
          break;
        }
      }
      if (found.empty()) {
        exists = false;
        cur /= part;
      } else {
        cur /= found;
      }
    } else {
      cur /= part;
    }
  }
  if (!StaysBelow(root, cur)) return std::nullopt;
  return cur;
}

}  // namespace velor::paths
