#include "common/platform/paths.h"

#include <sys/stat.h>

#include <algorithm>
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

bool IsSafeRelative(std::string_view rel) {
  if (rel.empty()) return false;
  if (rel[0] == '/' || rel[0] == '\\') return false;
  if (rel.size() >= 2 && rel[1] == ':') return false;
  // No control character (NUL, a line feed in a folder name...), no ':' in
  // any component, no ".." component (either separator).
  size_t part_start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    const bool end = i == rel.size() || rel[i] == '/' || rel[i] == '\\';
    if (!end) {
      const unsigned char c = static_cast<unsigned char>(rel[i]);
      if (c < 0x20 || c == 0x7F || c == ':') return false;
      continue;
    }
    if (i - part_start == 2 && rel[part_start] == '.' && rel[part_start + 1] == '.') return false;
    part_start = i + 1;
  }
  return true;
}

bool IsCleanAbsolute(std::string_view s) {
  if (s.empty() || s.front() != '/') return false;
  // One pass over the text (a copy of many files asks this of every path a
  // few times): each component between separators neither empty, "." nor "..".
  size_t start = 1;
  for (size_t i = 1; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') continue;
    const size_t n = i - start;
    if (n == 0) return s.size() == 1;
    if (n <= 2 && s[start] == '.' && (n == 1 || s[start + 1] == '.')) return false;
    start = i + 1;
  }
  return true;
}

std::pair<std::string_view, std::string_view> SplitClean(std::string_view clean) {
  const size_t slash = clean.rfind('/');
  return {clean.substr(0, slash == 0 ? 1 : slash), clean.substr(slash + 1)};
}

std::optional<bool> WithinAsText(std::string_view root, std::string_view path, std::string_view* rel) {
  if (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (!IsCleanAbsolute(root) || !IsCleanAbsolute(path)) return std::nullopt;
  if (root.size() == 1) {
    *rel = path.substr(1);
    return true;
  }
  if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/')) return false;
  *rel = path.size() == root.size() ? std::string_view() : path.substr(root.size() + 1);
  return true;
}

std::optional<std::string> PartBelow(std::string_view root, std::string_view path) {
  std::string_view below;
  if (const auto within = WithinAsText(root, path, &below)) {
    if (!*within) return std::nullopt;
    return std::string(below);
  }
  if (!IsWithin(fs::path(root), fs::path(path))) return std::nullopt;
  std::string rel = fs::path(path).lexically_normal().lexically_relative(fs::path(root).lexically_normal()).string();
  if (rel == ".") rel.clear();
  return rel;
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

// The path with every symlink of its existing part followed, one that leads
// nowhere too (its target taken as written, since something may be created
// there); what lies below the existing part is appended as it is. nullopt
// for a loop of links or an unreadable link.
std::optional<fs::path> FollowLinks(const fs::path& p, int depth = 0) {
  if (depth > 40) return std::nullopt;
  std::error_code ec;
  const fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
  if (ec) return std::nullopt;
  fs::path out = abs.root_path();
  const fs::path rel = abs.relative_path();
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    const fs::path& part = *it;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    const fs::path next = out / part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {  // nothing there: the rest as written
      out = next;
      for (++it; it != rel.end(); ++it) out /= *it;
      return out.lexically_normal();
    }
    if (!S_ISLNK(st.st_mode)) {
      out = next;
      continue;
    }
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    auto followed = FollowLinks(target.is_absolute() ? target : out / target, depth + 1);
    if (!followed) return std::nullopt;
    out = *followed;
  }
  return out;
}

// True when root/rel, with every symlink on the way followed (also one that
// points at nothing yet), stays under root.
bool StaysBelow(const fs::path& root, const fs::path& full) {
  const auto croot = FollowLinks(root);
  const auto cfull = FollowLinks(full);
  return croot && cfull && IsWithin(*croot, *cfull);
}

}  // namespace

std::optional<fs::path> Confine(const fs::path& root, std::string_view rel_in) {
  if (root.empty() || !IsSafeRelative(rel_in)) return std::nullopt;
  const std::string rel = CollapseSlashes(ToSlashes(rel_in));
  fs::path full = root / fs::path(rel);
  if (!StaysBelow(root, full)) return std::nullopt;
  return full;
}

std::optional<fs::path> ResolveNoCase(const fs::path& root, std::string_view rel_in) {
  if (root.empty() || !IsSafeRelative(rel_in)) return std::nullopt;
  const std::string rel = CollapseSlashes(ToSlashes(rel_in));
  fs::path cur = root;
  bool exists = true;
  for (const std::string& part : text::Split(rel, '/')) {
    if (part.empty() || part == ".") continue;
    std::error_code ec;
    if (exists && fs::symlink_status(cur / part, ec).type() == fs::file_type::not_found) {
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
