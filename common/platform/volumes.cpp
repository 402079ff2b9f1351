#include "common/platform/volumes.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <map>
#include <set>
#include <system_error>

#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/text.h"

namespace velor::platform {

namespace {

// Bounds of what is read from the system's tables and the test manifest.
constexpr uint64_t kMaxSysFileBytes = 1u << 20;
constexpr uint64_t kMaxManifestBytes = 1u << 20;


// udev and the /dev/disk links escape unsafe bytes as \xNN.
std::string UnescapeHex(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string ReadSmall(const fs::path& p) {
  return text::Trim(ReadFileBounded(p, kMaxSysFileBytes).value_or(std::string()));
}

bool StatvfsSizes(const fs::path& path, Volume& v) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return false;
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  v.total_bytes = static_cast<uint64_t>(st.f_blocks) * unit;
  v.free_bytes = static_cast<uint64_t>(st.f_bfree) * unit;
  v.avail_bytes = static_cast<uint64_t>(st.f_bavail) * unit;
  v.sizes_known = true;
  return true;
}

struct BlockName {
  std::string disk;  // sdb, mmcblk0
  std::string name;  // sdb1, mmcblk0p1 (the disk itself when not a partition)
};

// "major:minor" -> kernel names, from the dev files below sys_block.
std::map<std::string, BlockName> ScanSysBlock(const fs::path& sys_block) {
  std::map<std::string, BlockName> out;
  std::error_code ec;
  for (fs::directory_iterator d(sys_block, ec), end; !ec && d != end; d.increment(ec)) {
    const std::string disk = d->path().filename().string();
    const std::string dev = ReadSmall(d->path() / "dev");
    if (!dev.empty()) out[dev] = {disk, disk};
    std::error_code ec2;
    for (fs::directory_iterator p(d->path(), ec2), pend; !ec2 && p != pend; p.increment(ec2)) {
      const std::string name = p->path().filename().string();
      if (name.rfind(disk, 0) != 0) continue;  // partitions carry the disk's name
      const std::string pdev = ReadSmall(p->path() / "dev");
      if (!pdev.empty()) out[pdev] = {disk, name};
    }
  }
  return out;
}

// The name of the link in folder whose target is the device called name.
std::string LinkNameFor(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    const fs::path target = fs::read_symlink(it->path(), ec2);
    if (!ec2 && target.filename().string() == name) return UnescapeHex(it->path().filename().string());
  }
  return {};
}

void ReadUdev(const fs::path& file, std::string* label, std::string* serial) {
  const auto data = ReadFileBounded(file, kMaxSysFileBytes);
  if (!data) return;
  std::string label_plain;
  for (const std::string& raw : text::Split(*data, '\n')) {
    const std::string line = text::Trim(raw);
    if (line.rfind("E:ID_FS_LABEL_ENC=", 0) == 0) {
      *label = UnescapeHex(line.substr(18));
    } else if (line.rfind("E:ID_FS_LABEL=", 0) == 0) {
      label_plain = line.substr(14);
    } else if (line.rfind("E:ID_FS_UUID=", 0) == 0) {
      *serial = line.substr(13);
    }
  }
  if (label->empty()) *label = label_plain;
}

// "4000M", "4000 MB", "3.5GiB", "31914983424": a number (a fraction allowed)
// and a binary unit (K, M, G, T, with or without "B" / "iB"; none = bytes).
std::optional<uint64_t> ParseSize(std::string_view s) {
  std::string t = text::Trim(s);
  size_t i = 0;
  while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
  const std::string number = t.substr(0, i);
  const std::string unit = text::ToLowerAscii(text::Trim(std::string_view(t).substr(i)));
  if (number.empty() || number.find_first_of("0123456789") == std::string::npos) return std::nullopt;
  static constexpr std::pair<std::string_view, int> kUnits[] = {
      {"", 0},     {"b", 0},     {"k", 10},  {"kb", 10},  {"kib", 10}, {"m", 20},  {"mb", 20},
      {"mib", 20}, {"g", 30},    {"gb", 30}, {"gib", 30}, {"t", 40},   {"tb", 40}, {"tib", 40}};
  int shift = -1;
  for (const auto& [name, bits] : kUnits)
    if (unit == name) shift = bits;
  if (shift < 0) return std::nullopt;
  const size_t dot = number.find('.');
  const std::string before_dot = number.substr(0, dot);
  const auto whole = before_dot.empty() ? std::optional<uint64_t>(0) : text::ParseUInt64(before_dot);
  if (!whole || *whole > (UINT64_MAX >> shift)) return std::nullopt;
  uint64_t bytes = *whole << shift;
  if (dot != std::string::npos) {  // the fraction, digit by digit
    const std::string frac = number.substr(dot + 1);
    if (frac.find('.') != std::string::npos) return std::nullopt;
    long double part = 0, scale = 1;
    for (char c : frac) part += (c - '0') * (scale /= 10);
    bytes += static_cast<uint64_t>(part * static_cast<long double>(uint64_t{1} << shift));
  }
  return bytes;
}

int KindFromText(std::string_view s) {
  if (text::EqualsNoCase(s, "removable")) return kDriveRemovable;
  if (text::EqualsNoCase(s, "cdrom")) return kDriveCdrom;
  if (text::EqualsNoCase(s, "remote")) return kDriveRemote;
  return kDriveFixed;
}

// Hidden and system bits that were changed on fake volumes in this process.
std::mutex g_attr_mu;
std::map<std::string, uint32_t> g_fake_attrs;

// The FAT attributes through a descriptor, which is closed; nullopt when
// there is none or the ioctl fails.
std::optional<uint32_t> FatAttributes(int fd) {
  if (fd < 0) return std::nullopt;
  uint32_t attrs = 0;
  const int rc = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs);
  ::close(fd);
  return rc == 0 ? std::optional<uint32_t>(attrs) : std::nullopt;
}

// Where the file system has no attributes: directory, and read-only from
// the write bits.
uint32_t ModeAttributes(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? static_cast<uint32_t>(kAttrReadOnly) : 0u;
}

std::string Key(const Volume& v) { return v.root + "|" + v.device; }

// The subvolume a btrfs mount shows ("subvol=/@" of its options): its root
// field names it, which for other file systems would mark a bind mount.
std::string SubvolumeOf(const MountEntry& e) {
  for (const std::string& opt : text::Split(e.super_options, ',')) {
    if (opt.rfind("subvol=", 0) == 0) return opt.substr(7);
  }
  return {};
}

// "major:minor" of the block device a mount's source names, found by its
// kernel name (a /dev/mapper link leads to its dm-N); empty when unknown.
std::string DevnoOfSource(const VolumeSources& src, const std::map<std::string, BlockName>& names,
                          const std::string& source) {
  std::error_code ec;
  const fs::path real = fs::canonical(src.dev / source.substr(5), ec);
  const std::string name = (ec ? fs::path(source) : real).filename().string();
  for (const auto& [devno, bn] : names)
    if (bn.name == name) return devno;
  return {};
}

}  // namespace

namespace {

// The system's volumes; nullopt when the mount table cannot be read.
std::optional<std::vector<Volume>> SystemVolumes(const VolumeSources& src) {
  std::vector<Volume> out;
  const auto info = ReadFileBounded(src.mountinfo, kMaxMountInfoBytes);
  if (!info) return std::nullopt;
  const auto names = ScanSysBlock(src.sys_block);
  std::set<std::string> seen;
  for (const MountEntry& e : ParseMountInfo(*info)) {
    if (e.source.rfind("/dev/", 0) != 0) continue;  // not a block device
    // Some file systems (btrfs) show an anonymous number: their source
    // names the device, and a subvolume mounted is a whole volume.
    const bool anonymous = e.major == 0;
    const std::string devno =
        anonymous ? DevnoOfSource(src, names, e.source) : std::to_string(e.major) + ":" + std::to_string(e.minor);
    if (devno.empty()) continue;
    if (e.root != "/" && !(anonymous && e.root == SubvolumeOf(e))) continue;  // a bind mount of a sub-tree
    if (!seen.insert(devno + "|" + e.root).second) continue;                 // the same volume mounted again
    Volume v;
    v.root = WithSlash(e.mount_point);
    v.device = e.source;
    v.fs_type = e.fs_type;
    std::sscanf(devno.c_str(), "%u:%u", &v.major, &v.minor);
    const auto it = names.find(devno);
    const BlockName bn = it != names.end() ? it->second : BlockName{};
    if (bn.disk.rfind("mmcblk", 0) == 0 || ReadSmall(src.sys_block / bn.disk / "removable") == "1") {
      v.type = kDriveRemovable;
    } else if (bn.disk.rfind("sr", 0) == 0) {
      v.type = kDriveCdrom;
    } else {
      v.type = kDriveFixed;
    }
    if (src.details) {
      ReadUdev(src.udev_data / ("b" + devno), &v.label, &v.serial);
      const std::string name = !bn.name.empty() ? bn.name : fs::path(e.source).filename().string();
      if (v.label.empty()) v.label = LinkNameFor(src.by_label, name);
      if (v.serial.empty()) v.serial = LinkNameFor(src.by_uuid, name);
      if (src.sizes) {
        src.sizes(v.root, v);
      } else {
        StatvfsSizes(v.root, v);
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::vector<Volume> ListSystemVolumes(const VolumeSources& src) {
  return SystemVolumes(src).value_or(std::vector<Volume>{});
}

bool SetManifestVolumeLabel(const std::string& device, const std::string& label) {
  const char* manifest = std::getenv("VELOR_VOLUMES");
  if (!manifest || !*manifest || device.empty()) return false;
  // A label is one line of the manifest.
  if (label.find_first_of("\r\n") != std::string::npos) return false;
  const auto data = ReadFileBounded(manifest, kMaxManifestBytes);
  if (!data) return false;
  std::vector<std::string> lines = text::Split(*data, '\n');
  // Blocks as [first, end) line ranges; the one of the device is relabelled.
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (!text::EqualsNoCase(text::Trim(lines[i]), "[volume]")) continue;
    size_t end = i + 1;
    while (end < lines.size() && !text::EqualsNoCase(text::Trim(lines[end]), "[volume]")) ++end;
    bool match = false;
    std::optional<size_t> label_line;
    for (size_t k = i + 1; k < end; ++k) {
      const std::string line = text::Trim(lines[k]);
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = text::ToLowerAscii(text::Trim(line.substr(0, eq)));
      if (key == "device" && text::Trim(line.substr(eq + 1)) == device) match = true;
      if (key == "label") label_line = k;
    }
    if (match) {
      if (label_line)
        lines[*label_line] = "label=" + label;
      else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, "label=" + label);
      done = true;
    }
    i = end - 1;
  }
  if (!done) return false;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return WriteFileAtomic(manifest, out);
}

namespace {

// The volumes of a manifest's text; with_sizes: those it does not give are
// asked of statvfs.
std::vector<Volume> ParseManifest(std::string_view body, bool with_sizes) {
  std::vector<Volume> out;
  std::vector<bool> has_free, has_avail;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);  // written by an editor that marks UTF-8
  for (const std::string& raw : text::Split(body, '\n')) {
    const std::string line = text::Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (text::EqualsNoCase(line, "[volume]")) {
      Volume v;
      v.type = kDriveFixed;
      v.fs_type = "vfat";
      v.from_manifest = true;
      out.push_back(std::move(v));
      has_free.push_back(false);
      has_avail.push_back(false);
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos || out.empty()) continue;
    const std::string key = text::ToLowerAscii(text::Trim(line.substr(0, eq)));
    const std::string value = text::Trim(line.substr(eq + 1));
    Volume& v = out.back();
    if (key == "root") {
      v.root = WithSlash(value);
    } else if (key == "kind") {
      v.type = KindFromText(value);
    } else if (key == "label") {
      v.label = value;
    } else if (key == "serial") {
      v.serial = value;
    } else if (key == "device") {
      v.device = value;
    } else if (key == "fs") {
      v.fs_type = value;
    } else if (key == "hidden") {
      v.hidden.push_back(value);
    } else if (key == "system") {
      v.system.push_back(value);
    } else if (key == "total" || key == "free" || key == "avail") {
      // A size the manifest gives is the volume's, never the host's: one
      // that cannot be read counts as 0, which shows.
      const uint64_t n = ParseSize(value).value_or(0);
      if (key == "total") {
        v.total_bytes = n;
        v.sizes_known = true;
      } else if (key == "free") {
        v.free_bytes = n;
        has_free.back() = true;
      } else {
        v.avail_bytes = n;
        has_avail.back() = true;
      }
    }
  }
  std::vector<Volume> kept;
  for (size_t i = 0; i < out.size(); ++i) {
    Volume& v = out[i];
    if (v.root.empty()) continue;
    if (!v.sizes_known) {
      const uint64_t given_free = v.free_bytes, given_avail = v.avail_bytes;
      if (with_sizes) StatvfsSizes(v.root, v);
      if (has_free[i]) v.free_bytes = given_free;
      if (has_avail[i]) v.avail_bytes = given_avail;
    } else {
      if (!has_free[i]) v.free_bytes = v.total_bytes;
      if (!has_avail[i]) v.avail_bytes = v.free_bytes;
    }
    kept.push_back(std::move(v));
  }
  return kept;
}

}  // namespace

std::optional<std::vector<Volume>> LoadVolumeManifest(const fs::path& manifest) {
  const auto data = ReadFileBounded(manifest, kMaxManifestBytes);
  if (!data) return std::nullopt;
  return ParseManifest(*data, true);
}

std::vector<Volume> ListVolumes() {
  const char* manifest = std::getenv("VELOR_VOLUMES");
  if (manifest && *manifest) return LoadVolumeManifest(manifest).value_or(std::vector<Volume>{});
  return ListSystemVolumes();
}

namespace {

// A file time two seconds or more before now: a write after it moves it
// on, however coarse the file system's clock.
bool LongAgo(const struct timespec& t) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - t.tv_sec >= 2;
}

std::vector<VolumeRoot> RootsOf(const std::vector<Volume>& volumes) {
  std::vector<VolumeRoot> out;
  out.reserve(volumes.size());
  for (const Volume& v : volumes) out.push_back({v.root, v.type});
  return out;
}

}  // namespace

VolumeRootCache::VolumeRootCache(VolumeSources sources) : sources_([&] {
  sources.details = false;
  return std::move(sources);
}()) {}

VolumeRootCache::~VolumeRootCache() {
  if (mount_fd_ >= 0) ::close(mount_fd_);
}

bool VolumeRootCache::ManifestUnchanged(const char* manifest, FileKey* key) {
  struct stat st {};
  if (::stat(manifest, &st) != 0) return false;  // gone: read again (and find no volumes)
  *key = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  const FileKey& k = manifest_key_;
  auto same_time = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (!valid_ || manifest_ != manifest || k.dev != key->dev || k.ino != key->ino || k.size != key->size ||
      !same_time(k.mtime, key->mtime) || !same_time(k.ctime, key->ctime))
    return false;
  // A file rewritten in place within one tick of the file system's clock
  // keeps its times (and maybe its size): while it is that young, its bytes
  // decide.
  if (LongAgo(key->ctime)) return true;
  return ReadFileBounded(manifest, kMaxManifestBytes).value_or(std::string()) == manifest_text_;
}

bool VolumeRootCache::MountTableUnchanged() {
  if (!valid_ || !manifest_.empty()) return false;
  if (mount_fd_ < 0) return false;
  // poll() reports a change of the table once, since the last poll (or
  // the open): whatever changes after this is reported to the next call.
  pollfd p{mount_fd_, POLLPRI, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLPRI | POLLERR | POLLNVAL)) == 0;
}

std::vector<VolumeRoot> VolumeRootCache::Roots() {
  std::lock_guard lock(mu_);
  const char* manifest = std::getenv("VELOR_VOLUMES");
  if (manifest && *manifest) {
    FileKey key;
    if (ManifestUnchanged(manifest, &key)) return roots_;
    // The key is taken before the bytes are read: a change in between
    // leaves a key that the next call finds out of date.
    std::optional<std::string> text = ReadFileBounded(manifest, kMaxManifestBytes);
    roots_ = text ? RootsOf(ParseManifest(*text, false)) : std::vector<VolumeRoot>{};
    manifest_ = manifest;
    manifest_key_ = std::move(key);
    manifest_text_ = text.value_or(std::string());
    valid_ = text.has_value();
    return roots_;
  }
  if (mount_fd_ < 0) mount_fd_ = ::open(sources_.mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (MountTableUnchanged()) return roots_;
  // Polled before the table is read (the poll took the change): a mount
  // while it is read is reported to the next call.
  std::optional<std::vector<Volume>> volumes = SystemVolumes(sources_);
  roots_ = volumes ? RootsOf(*volumes) : std::vector<VolumeRoot>{};
  manifest_.clear();
  valid_ = volumes.has_value() && mount_fd_ >= 0;
  return roots_;
}

std::vector<VolumeRoot> VolumeRoots() {
  // Never destroyed: callers on other threads may outlive static destruction.
  static VolumeRootCache* const cache = new VolumeRootCache();
  return cache->Roots();
}

std::optional<Volume> VolumeOf(const fs::path& path) {
  std::error_code ec;
  const std::string p = WithSlash(fs::absolute(path, ec).lexically_normal().string());
  std::optional<Volume> best;
  for (Volume& v : ListVolumes()) {
    const std::string root = WithSlash(fs::path(v.root).lexically_normal().string());
    if (p.rfind(root, 0) == 0 && (!best || root.size() > best->root.size())) {
      v.root = root;
      best = std::move(v);
    }
  }
  return best;
}

bool DiskSpace(const fs::path& path, uint64_t* total, uint64_t* free_all, uint64_t* avail) {
  Volume v;
  const auto vol = VolumeOf(path);
  if (vol && vol->from_manifest && vol->sizes_known) {
    v = *vol;
  } else {
    // statvfs needs something that exists: the nearest existing parent.
    fs::path p = path;
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
    if (p.empty() || !StatvfsSizes(p, v)) return false;
  }
  if (total) *total = v.total_bytes;
  if (free_all) *free_all = v.free_bytes;
  if (avail) *avail = v.avail_bytes;
  return true;
}

namespace {

// The attributes of an entry with its lstat, the entry opened (fd, without
// following a link) where its file system keeps FAT's own, or -1.
uint32_t AttributesOfEntry(int fd, const struct stat& st, const fs::path& path) {
  if (fd >= 0) {
    struct statfs sf {};
    uint32_t fat = 0;
    if (::fstatfs(fd, &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC && ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0)
      return fat;
  }
  uint32_t attrs = ModeAttributes(st);
  if (path.empty()) return attrs;
  const std::string abs = fs::absolute(path).lexically_normal().string();
  {
    std::lock_guard lock(g_attr_mu);
    const auto it = g_fake_attrs.find(abs);
    if (it != g_fake_attrs.end()) return attrs | it->second;
  }
  // Only fake volumes carry hidden and system bits outside a vfat mount; the
  // mount table is not read for every file.
  const char* manifest = std::getenv("VELOR_VOLUMES");
  if (!manifest || !*manifest) return attrs;
  if (const auto vol = VolumeOf(path); vol && vol->from_manifest) {
    const std::string rel = abs.size() > vol->root.size() ? abs.substr(vol->root.size()) : "";
    auto listed = [&](const std::vector<std::string>& list) {
      for (const std::string& e : list)
        if (text::EqualsNoCase(fs::path(e).lexically_normal().string(), rel)) return true;
      return false;
    };
    if (listed(vol->hidden)) attrs |= kAttrHidden;
    if (listed(vol->system)) attrs |= kAttrSystem;
  }
  return attrs;
}

// Opens the entry to read or change its attributes: never through a link,
// never blocking on a FIFO or taking a terminal.
int OpenEntry(int dir_fd, const char* name, int access) {
  return ::openat(dir_fd, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

std::optional<uint32_t> GetFileAttributesAt(int dir_fd, const std::string& name, const fs::path& path) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  // Only files and folders are opened (FAT holds nothing else).
  UniqueFd fd(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? OpenEntry(dir_fd, name.c_str(), O_RDONLY) : -1);
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return AttributesOfEntry(fd.get(), st, path);
}

bool SetFileAttributesAt(int dir_fd, const std::string& name, const fs::path& path, uint32_t attributes) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  if (attributes & kAttrNormal) attributes = 0;
  attributes &= (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  // The entry opened is the one changed, whatever is put at its name
  // meanwhile. One the process may not read is reached by an O_PATH
  // descriptor, and its mode changed through that descriptor's /proc link.
  bool path_only = false;
  UniqueFd fd(OpenEntry(dir_fd, name.c_str(), O_RDONLY));
  if (fd.get() < 0 && errno == EACCES) {
    fd = UniqueFd(OpenEntry(dir_fd, name.c_str(), O_PATH));
    path_only = true;
  }
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return false;
  // A file of more than one name (a hard link on a card in a PC's folder)
  // shares its mode with names elsewhere: a change here would change the
  // PC's file too. It is left as it is (its own name can still go).
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    errno = EPERM;
    return false;
  }
  struct statfs sf {};
  if (::fstatfs(fd.get(), &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC) {
    uint32_t attrs = 0;
    if (path_only || ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &attrs) != 0) return false;
    attrs = (attrs & kAttrDirectory) | attributes;
    return ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &attrs) == 0;
  }
  if (S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
      mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777)) {
      const int rc = path_only ? ::chmod(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), mode)
                               : ::fchmod(fd.get(), mode);
      if (rc != 0) return false;
    }
  }
  if (!path.empty()) {
    std::lock_guard lock(g_attr_mu);
    g_fake_attrs[fs::absolute(path).lexically_normal().string()] = attributes & (kAttrHidden | kAttrSystem);
  }
  return true;
}

std::optional<uint32_t> GetFileAttributes(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // A link's own attributes: what it leads to is not opened.
  if (S_ISLNK(st.st_mode)) return AttributesOfEntry(-1, st, path);
  return GetFileAttributesAt(AT_FDCWD, path.string(), path);
}

bool SetFileAttributes(const fs::path& path, uint32_t attributes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    // A link keeps the marks of a fake volume only; nothing it leads to changes.
    if (attributes & kAttrNormal) attributes = 0;
    std::lock_guard lock(g_attr_mu);
    g_fake_attrs[fs::absolute(path).lexically_normal().string()] = attributes & (kAttrHidden | kAttrSystem);
    return true;
  }
  return SetFileAttributesAt(AT_FDCWD, path.string(), path, attributes);
}

std::optional<uint32_t> GetFileAttributesBelow(const fs::path& root, const fs::path& path) {
  FolderFd dir;
  std::string name;
  if (OpenParentBelow(root, path, dir, &name) != 0) return std::nullopt;
  return GetFileAttributesAt(dir.get(), name, path);
}

bool SetFileAttributesBelow(const fs::path& root, const fs::path& path, uint32_t attributes, FolderCache* folders) {
  if (folders && path.has_parent_path() && path != root) {
    int dir_fd = -1;
    if (folders->Open(root, path.parent_path(), false, &dir_fd) != 0) return false;
    return SetFileAttributesAt(dir_fd, path.filename().string(), path, attributes);
  }
  FolderFd dir;
  std::string name;
  if (OpenParentBelow(root, path, dir, &name) != 0) return false;
  return SetFileAttributesAt(dir.get(), name, path, attributes);
}

TreeAttributes::TreeAttributes(const fs::path& root) {
  {
    std::lock_guard lock(g_attr_mu);
    for (const auto& [path, bits] : g_fake_attrs)
      if (bits) marks_.push_back({path, bits, false});
  }
  const char* manifest = std::getenv("VELOR_VOLUMES");
  if (!manifest || !*manifest) return;
  const auto vol = VolumeOf(root);
  if (!vol || !vol->from_manifest) return;
  const fs::path base = fs::absolute(vol->root);
  for (const std::string& e : vol->hidden) marks_.push_back({(base / e).lexically_normal().string(), kAttrHidden, true});
  for (const std::string& e : vol->system) marks_.push_back({(base / e).lexically_normal().string(), kAttrSystem, true});
}

template <class Ask>
bool TreeAttributes::VfatOf(const struct stat& st, Ask&& ask) {
  for (const auto& [d, vfat] : vfat_by_dev_)
    if (d == static_cast<uint64_t>(st.st_dev)) return vfat;
  const bool vfat = ask();
  vfat_by_dev_.emplace_back(st.st_dev, vfat);
  return vfat;
}

bool TreeAttributes::IsVfatDevice(int dir_fd, const char* name, const struct stat& st) {
  // A file system not met yet: an entry lies on its folder's, unless it is a
  // folder on which another one is mounted; then the folder itself is asked.
  return VfatOf(st, [&] {
    struct statfs sf {};
    int fd = -1;
    if (S_ISDIR(st.st_mode)) fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const bool vfat = ::fstatfs(fd >= 0 ? fd : dir_fd, &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC;
    if (fd >= 0) ::close(fd);
    return vfat;
  });
}

uint32_t TreeAttributes::Of(int dir_fd, const char* name, const struct stat& st, std::string_view folder_path) {
  if (IsVfatDevice(dir_fd, name, st) && !S_ISLNK(st.st_mode)) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (const auto fat = FatAttributes(fd)) return *fat;
  }
  if (marks_.empty()) return ModeAttributes(st);
  return WithMarks(ModeAttributes(st), std::string(folder_path) + name);
}

uint32_t TreeAttributes::OfPath(const std::string& path, const struct stat& st) {
  // The path's own file system (for a folder with another mounted on it,
  // that one: its st_dev is the mounted one's too).
  const bool vfat = VfatOf(st, [&] {
    struct statfs sf {};
    return ::statfs(path.c_str(), &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC;
  });
  if (vfat && !S_ISLNK(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (const auto fat = FatAttributes(fd)) return *fat;
  }
  if (marks_.empty()) return ModeAttributes(st);
  return WithMarks(ModeAttributes(st), path);
}

uint32_t TreeAttributes::OfOpen(int fd, const struct stat& st, const std::string& path) {
  const bool vfat = VfatOf(st, [&] {
    struct statfs sf {};
    return ::fstatfs(fd, &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC;
  });
  uint32_t fat = 0;
  if (vfat && ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) return fat;
  if (marks_.empty()) return ModeAttributes(st);
  return WithMarks(ModeAttributes(st), path);
}

uint32_t TreeAttributes::WithMarks(uint32_t attrs, std::string_view path) const {
  const std::string abs = fs::absolute(path).lexically_normal().string();
  for (const Mark& m : marks_)
    if (m.no_case ? text::EqualsNoCase(m.path, abs) : m.path == abs) attrs |= m.bits;
  return attrs;
}

// ---- watcher ----

VolumeWatcher::VolumeWatcher(TargetHandle target) : target_(std::move(target)) {}

VolumeWatcher::~VolumeWatcher() { Stop(); }

bool VolumeWatcher::Start() {
  if (thread_.joinable()) return true;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  {
    std::lock_guard lock(mu_);
    current_ = ListVolumes();
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void VolumeWatcher::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(wake_fd_);
  wake_fd_ = -1;
}

void VolumeWatcher::Rescan() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

std::vector<Volume> VolumeWatcher::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void VolumeWatcher::Run() {
  const char* manifest = std::getenv("VELOR_VOLUMES");
  const bool fake = manifest && *manifest;
  const int mount_fd = fake ? -1 : ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  while (!stop_) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {mount_fd, POLLPRI, 0}};
    const int n = ::poll(fds, mount_fd >= 0 ? 2 : 1, fake || mount_fd < 0 ? 500 : -1);
    if (stop_) break;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }
    if (mount_fd >= 0 && n > 0 && (fds[1].revents & (POLLPRI | POLLERR))) {
      // Reading the table to its end re-arms the notification.
      char buf[4096];
      ::lseek(mount_fd, 0, SEEK_SET);
      while (::read(mount_fd, buf, sizeof buf) > 0) {
      }
    }
    Compare();
  }
  if (mount_fd >= 0) ::close(mount_fd);
}

void VolumeWatcher::Compare() {
  std::vector<Volume> now = ListVolumes();
  std::vector<Volume> added, removed;
  {
    std::lock_guard lock(mu_);
    std::set<std::string> before, after;
    for (const Volume& v : current_) before.insert(Key(v));
    for (const Volume& v : now) after.insert(Key(v));
    for (const Volume& v : now)
      if (!before.count(Key(v))) added.push_back(v);
    for (const Volume& v : current_)
      if (!after.count(Key(v))) removed.push_back(v);
    current_ = now;
  }
  if (!target_) return;
  for (const Volume& v : removed)
    target_->Post(MakeMessage<Volume>(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0, v));
  for (const Volume& v : added)
    target_->Post(MakeMessage<Volume>(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, v));
}

}  // namespace velor::platform
