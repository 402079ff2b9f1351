/*
 * Finds the suite's version note inside an ELF file and decodes it into numbers and texts.
 * ReadFileVersionInfo checks the ELF header, collects the areas that may hold notes, and loads
 * them one at a time through FileReader. FindInNotes walks an area's notes until owner and type
 * match, and ParsePayload decodes that note's bytes. Failures at any stage surface as nullopt, so
 * callers cannot tell a damaged file from one without the note.
 */
#include "common/platform/version_info.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace velor::platform {
namespace {

// Limits for hostile files: the reader never reads more than this.
constexpr uint64_t kMaxTable = 1u << 20;     // section or program header table
constexpr uint64_t kMaxNoteArea = 1u << 20;  // one note section or segment
constexpr uint32_t kMaxDesc = 64u << 10;     // our note's payload

class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    // Anything but a regular file keeps size_ at 0, so ok() rejects it just like an empty file or
    // a failed open.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool ok() const { return fd_ >= 0 && size_ > 0; }
  // Reads exactly len bytes at offset; false when any of them lies past the end.
  bool Read(uint64_t offset, uint64_t len, std::vector<unsigned char>* out) const {
    // Subtracting after the first test avoids offset + len, which could wrap for huge header
    // values. With size_ 100, offset 90 and len 20, 20 > 10 fails the read.
    if (offset > size_ || len > size_ - offset) return false;
    out->resize(len);
    uint64_t got = 0;
    while (got < len) {
      const ssize_t n = ::pread(fd_, out->data() + got, len - got, static_cast<off_t>(offset + got));
      // An error or an early end, as when the file shrinks after fstat, fails the whole read; out
      // may then be partly filled.
      if (n <= 0) return false;
      got += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Copies with memcpy because off need not be aligned for T. There is no bounds check: the caller
// must ensure that off + sizeof(T) fits in b.
template <class T>
T Get(const std::vector<unsigned char>& b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;  // little-endian files only (checked in the header)
}

// One area (offset, size) that may hold notes.
struct Area {
  uint64_t offset;
  uint64_t size;
};

// Our note's payload: u16 file[4], u16 product[4], then NUL-terminated key
// and value texts.
std::optional<FileVersionInfo> ParsePayload(const unsigned char* p, size_t n) {
  if (n < 16) return std::nullopt;
  FileVersionInfo info;
  for (int i = 0; i < 4; ++i) {
    info.file_version[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    info.product_version[i] = static_cast<uint16_t>(p[8 + 2 * i] | (p[8 + 2 * i + 1] << 8));
  }
  size_t pos = 16;
  // Takes the text at pos and moves pos past its NUL. The search stops at n, so an unterminated
  // text fails instead of running on.
  auto next_text = [&](std::string* out) {
    const void* end = std::memchr(p + pos, '\0', n - pos);
    if (!end) return false;
    const size_t len = static_cast<const unsigned char*>(end) - (p + pos);
    out->assign(reinterpret_cast<const char*>(p + pos), len);
    pos += len + 1;
    return true;
  };
  // An empty key or the end of the payload closes the list. A key without a value rejects the
  // whole note, and a repeated key keeps its last value.
  while (pos < n && p[pos] != '\0') {
    std::string key, value;
    if (!next_text(&key) || pos >= n || !next_text(&value)) return std::nullopt;
    info.strings[key] = value;
  }
  return info;
}

// Keeps pos <= b.size() throughout, so the unsigned subtractions cannot wrap.
std::optional<FileVersionInfo> FindInNotes(const std::vector<unsigned char>& b) {
  // The stored name size counts the NUL: "Velor" gives 6, padded to 8, so the payload starts 20
  // bytes after the note's start.
  const size_t owner_len = std::strlen(kVersionNoteOwner) + 1;
  size_t pos = 0;
  while (b.size() - pos >= 12) {
    const uint32_t namesz = Get<uint32_t>(b, pos);
    const uint32_t descsz = Get<uint32_t>(b, pos + 4);
    const uint32_t type = Get<uint32_t>(b, pos + 8);
    pos += 12;
    // Widened to 64 bits first, since rounding up a size near the 32-bit maximum would otherwise
    // wrap to a small number.
    const uint64_t name_padded = (uint64_t{namesz} + 3) & ~uint64_t{3};
    const uint64_t desc_padded = (uint64_t{descsz} + 3) & ~uint64_t{3};
    if (name_padded > b.size() - pos) return std::nullopt;
    const size_t name_at = pos;
    pos += name_padded;
    // Padded size is never below descsz, so the second test decides: a last note lacking its
    // trailing padding is still accepted. Stepping on to another note needs the padding, checked
    // further down.
    if (desc_padded > b.size() - pos && descsz > b.size() - pos) return std::nullopt;
    const size_t desc_at = pos;
    if (type == kVersionNoteType && namesz == owner_len &&
        std::memcmp(b.data() + name_at, kVersionNoteOwner, owner_len) == 0) {
      if (descsz > kMaxDesc) return std::nullopt;
      return ParsePayload(b.data() + desc_at, descsz);
    }
    if (desc_padded > b.size() - pos) return std::nullopt;
    pos += desc_padded;
  }
  return std::nullopt;
}

}  // namespace

std::string FileVersionInfo::String(std::string_view key) const {
  auto it = strings.find(std::string(key));
  return it == strings.end() ? std::string() : it->second;
}

std::string FormatVersion(const std::array<uint16_t, 4>& v, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += separator;
    out += std::to_string(v[i]);
  }
  return out;
}

std::optional<FileVersionInfo> ReadFileVersionInfo(const std::filesystem::path& path) {
  FileReader f(path);
  if (!f.ok()) return std::nullopt;
  std::vector<unsigned char> h;
  if (!f.Read(0, EI_NIDENT, &h) || std::memcmp(h.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  const bool is64 = h[EI_CLASS] == ELFCLASS64;
  // Get does no byte swapping, so big-endian files are refused here.
  if ((!is64 && h[EI_CLASS] != ELFCLASS32) || h[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  if (!f.Read(0, is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), &h)) return std::nullopt;

  uint64_t shoff, phoff;
  uint16_t shentsize, shnum, phentsize, phnum;
  if (is64) {
    const auto e = Get<Elf64_Ehdr>(h, 0);
    shoff = e.e_shoff, shentsize = e.e_shentsize, shnum = e.e_shnum;
    phoff = e.e_phoff, phentsize = e.e_phentsize, phnum = e.e_phnum;
  } else {
    const auto e = Get<Elf32_Ehdr>(h, 0);
    shoff = e.e_shoff, shentsize = e.e_shentsize, shnum = e.e_shnum;
    phoff = e.e_phoff, phentsize = e.e_phentsize, phnum = e.e_phnum;
  }

  // Where notes may be: SHT_NOTE sections, else PT_NOTE segments (a file
  // stripped of its section headers keeps those).
  std::vector<Area> areas;
  const size_t shsize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  const size_t phsize = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  std::vector<unsigned char> table;
  // Requiring entries at least as large as the struct keeps each Get inside the table. Larger
  // entries are fine, as the loop steps by shentsize. The product is computed in 64 bits before it
  // is compared with the limit.
  if (shoff && shnum && shentsize >= shsize && uint64_t{shnum} * shentsize <= kMaxTable &&
      f.Read(shoff, uint64_t{shnum} * shentsize, &table)) {
    for (uint16_t i = 0; i < shnum; ++i) {
      const size_t at = size_t{i} * shentsize;
      if (is64) {
        const auto s = Get<Elf64_Shdr>(table, at);
        if (s.sh_type == SHT_NOTE) areas.push_back({s.sh_offset, s.sh_size});
      } else {
        const auto s = Get<Elf32_Shdr>(table, at);
        if (s.sh_type == SHT_NOTE) areas.push_back({s.sh_offset, s.sh_size});
      }
    }
  }
  // Also reached when the section table is unusable, but not when note sections exist and none
  // holds our note.
  if (areas.empty() && phoff && phnum && phentsize >= phsize && uint64_t{phnum} * phentsize <= kMaxTable &&
      f.Read(phoff, uint64_t{phnum} * phentsize, &table)) {
    for (uint16_t i = 0; i < phnum; ++i) {
      const size_t at = size_t{i} * phentsize;
      if (is64) {
        const auto p = Get<Elf64_Phdr>(table, at);
        if (p.p_type == PT_NOTE) areas.push_back({p.p_offset, p.p_filesz});
      } else {
        const auto p = Get<Elf32_Phdr>(table, at);
        if (p.p_type == PT_NOTE) areas.push_back({p.p_offset, p.p_filesz});
      }
    }
  }
  std::vector<unsigned char> notes;
  for (const Area& a : areas) {
    // An empty, oversized or unreadable area is skipped, and one with damaged notes yields
    // nothing, so later areas still get their turn.
    if (a.size == 0 || a.size > kMaxNoteArea || !f.Read(a.offset, a.size, &notes)) continue;
    if (auto info = FindInNotes(notes)) return info;
  }
  return std::nullopt;
}

}  // namespace velor::platform
