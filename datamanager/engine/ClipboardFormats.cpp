/*
 * Converts between file lists, drop effects and the byte blocks that carry them over a clipboard
 * or drag. A publisher encodes its data with the Build and Encode functions and stores the bytes
 * in a MemoryDataObject under ids from RegisterClipboardFormat. A receiver looks the same ids up
 * in a DataObject and runs the matching parser or decoder. The name table behind the ids is shared
 * by the whole process and guarded by one mutex. Builders and parsers use the same fixed offsets,
 * so a layout change has to be made on both sides.
 */
#include "datamanager/engine/ClipboardFormats.h"

#include <cstring>
#include <mutex>

#include "common/platform/text.h"

namespace velor::datadeck {

namespace {

std::mutex g_formats_mu;
// A name's index plus 0xC000 is its id, so entries are only appended; removing or reordering one
// would change ids already handed out. Callers hold g_formats_mu while they use the reference.
std::vector<std::string>& FormatNames() {
  static std::vector<std::string> names;
  return names;
}
constexpr uint32_t kFirstFormatId = 0xC000;

// Writes the low byte first whatever the host's byte order. The caller has already sized the
// buffer to hold at + 4 bytes.
void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetU32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // The step through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
  // bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// A NUL-terminated text field of n bytes; nullopt without its NUL.
std::optional<std::string> ReadField(std::string_view b, size_t at, size_t n) {
  const std::string_view field = b.substr(at, n);
  const size_t nul = field.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return std::string(field.substr(0, nul));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:///a%20b -> /a b; nullopt for another scheme or host.
std::optional<std::string> PathFromFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !text::EqualsNoCase(uri.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    // An escape needs two characters after the percent sign. In "a%20b" the digits 2 and 0 give 2
    // * 16 + 0 = 32, a space; a URI ending in "%2" falls to the next branch and is refused.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const int hi = HexValue(uri[i + 1]), lo = HexValue(uri[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (uri[i] == '%') {
      return std::nullopt;
    } else {
      path.push_back(uri[i]);
    }
  }
  // An escaped %00 decodes to a NUL, which would cut the path short in any C-string file call.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string FileUriFromPath(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string uri = "file://";
  // The unsigned type keeps the table index below in range for UTF-8 bytes above 0x7F: 0xEA gives
  // 14 and 10, written as %EA.
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& line : text::Split(text, '\n')) {
    // Accepts CRLF and bare LF line ends alike, since uri lists use the first and the copied-files
    // list the second.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

uint32_t RegisterClipboardFormat(std::string_view name) {
  std::lock_guard lock(g_formats_mu);
  auto& names = FormatNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return kFirstFormatId + static_cast<uint32_t>(i);
  names.emplace_back(name);
  return kFirstFormatId + static_cast<uint32_t>(names.size() - 1);
}

std::string ClipboardFormatName(uint32_t id) {
  std::lock_guard lock(g_formats_mu);
  const auto& names = FormatNames();
  // The lower bound is tested first because the unsigned subtraction would wrap for a smaller id.
  if (id < kFirstFormatId || id - kFirstFormatId >= names.size()) return {};
  return names[id - kFirstFormatId];
}

std::string MimeForFormat(std::string_view name) {
  if (name == kFmtHdrop) return "text/uri-list";
  if (name == kFmtGnomeCopiedFiles) return std::string(name);
  // Our own formats under a private MIME name the desktop leaves alone.
  std::string mime = "application/x-velor-";
  // For example, "Shell IDList Array" becomes application/x-velor-shell-idlist-array.
  for (char c : text::ToLowerAscii(name)) mime.push_back(c == ' ' ? '-' : c);
  return mime;
}

ClipboardFormats ClipboardFormats::Register() {
  ClipboardFormats f;
  f.idlist = RegisterClipboardFormat(kFmtShellIdListArray);
  f.drop_effect = RegisterClipboardFormat(kFmtPreferredDropEffect);
  f.object_offsets = RegisterClipboardFormat(kFmtShellObjectOffsets);
  f.filename = RegisterClipboardFormat(kFmtFileNameW);
  f.hpc_group = RegisterClipboardFormat(kFmtHpcFileGroup);
  f.file_group = RegisterClipboardFormat(kFmtFileGroupDescriptorW);
  f.file_contents = RegisterClipboardFormat(kFmtFileContents);
  f.hdrop = RegisterClipboardFormat(kFmtHdrop);
  f.gnome_copied = RegisterClipboardFormat(kFmtGnomeCopiedFiles);
  return f;
}

// ---- Data objects.

bool DataObject::ReadFileContents(size_t, const std::function<bool(std::string_view)>&) const { return false; }

bool DataObject::HasFormat(uint32_t format) const {
  for (uint32_t f : Formats())
    if (f == format) return true;
  return false;
}

void MemoryDataObject::Set(uint32_t format, std::string bytes) {
  // Must run before the assignment, which inserts the key. Setting a format again replaces its
  // bytes but keeps its place in the offered order.
  if (!data_.count(format)) order_.push_back(format);
  data_[format] = std::move(bytes);
}

void MemoryDataObject::SetFileContents(
    std::function<bool(size_t, const std::function<bool(std::string_view)>&)> render) {
  render_ = std::move(render);
  // The empty entry makes Formats and HasFormat report the contents format. GetData answers an
  // empty string for it; the real bytes come through ReadFileContents.
  const uint32_t contents = RegisterClipboardFormat(kFmtFileContents);
  if (!data_.count(contents)) {
    order_.push_back(contents);
    data_[contents] = {};
  }
}

std::vector<uint32_t> MemoryDataObject::Formats() const { return order_; }

std::optional<std::string> MemoryDataObject::GetData(uint32_t format) const {
  auto it = data_.find(format);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

bool MemoryDataObject::ReadFileContents(size_t index, const std::function<bool(std::string_view)>& sink) const {
  return render_ && render_(index, sink);
}

// Copies bytes alone: a format whose GetData answers nullopt is left out, and the copy gets no
// renderer, so its ReadFileContents answers false.
std::unique_ptr<MemoryDataObject> SnapshotDataObject(const DataObject& data) {
  auto copy = std::make_unique<MemoryDataObject>();
  for (uint32_t f : data.Formats())
    if (auto bytes = data.GetData(f)) copy->Set(f, std::move(*bytes));
  return copy;
}

std::unique_ptr<DataObject> MemoryClipboard::Open() {
  // Nothing set yet reads as an empty object, because null would tell the caller that the
  // clipboard cannot be opened.
  if (!data_) return std::make_unique<MemoryDataObject>();
  return SnapshotDataObject(*data_);
}

bool MemoryClipboard::Set(std::unique_ptr<MemoryDataObject> data) {
  data_ = std::move(data);
  ++sets_;
  return true;
}

void MemoryClipboard::Empty() {
  data_ = std::make_shared<MemoryDataObject>();
  ++sets_;
}

// ---- _HPC_FILE_GROUP.

std::optional<std::string> BuildHpcFileGroup(const HpcFileGroup& group) {
  const size_t n = group.items.size();
  // Zero filling supplies the NUL after each text and the bytes not written below. Two items take
  // 272 + 2 * 332 + 1 = 937 bytes.
  std::string b(HpcFileGroupSize(n), '\0');
  const std::string source = text::Utf8ToCp949(group.source_folder);
  // Measured after conversion, since a Hangul syllable takes three bytes in UTF-8 but two in
  // CP949. At most 259 bytes pass, which leaves room for the NUL.
  if (source.size() >= kHpcFieldChars || source.find('\0') != std::string::npos) return std::nullopt;
  std::memcpy(b.data(), source.data(), source.size());
  PutU32(b, 260, 0);
  PutU32(b, 264, group.move_flag);
  PutU32(b, 268, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    // Within an item the mark is at 0, the attributes at 36 and the name at 72; 72 + 260 = 332
    // ends the item exactly.
    const size_t at = kHpcGroupHeaderBytes + kHpcGroupItemBytes * i;
    const std::string name = text::Utf8ToCp949(group.items[i].name);
    if (name.empty() || name.size() >= kHpcFieldChars || name.find('\0') != std::string::npos) return std::nullopt;
    b[at] = '|';
    PutU32(b, at + 36, group.items[i].attributes);
    std::memcpy(b.data() + at + 72, name.data(), name.size());
  }
  // The closing mark fills the one byte beyond the items; with no items it sits at offset 272,
  // right after the header.
  b[kHpcGroupHeaderBytes + kHpcGroupItemBytes * n] = '|';
  return b;
}

std::optional<HpcFileGroup> ParseHpcFileGroup(std::string_view block) {
  // This minimum of 273 bytes keeps the header reads in bounds and the subtraction below from
  // wrapping. A 937-byte block then allows (937 - 273) / 332 = 2 items, and a count of 3 is
  // refused.
  if (block.size() < HpcFileGroupSize(0)) return std::nullopt;
  HpcFileGroup g;
  const uint32_t n = GetU32(block, 268);
  // The count must fit the block (checked without overflow).
  if (n > (block.size() - kHpcGroupHeaderBytes - 1) / kHpcGroupItemBytes) return std::nullopt;
  auto source = ReadField(block, 0, kHpcFieldChars);
  if (!source) return std::nullopt;
  g.source_folder = text::Cp949ToUtf8(*source);
  g.move_flag = GetU32(block, 264);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = kHpcGroupHeaderBytes + kHpcGroupItemBytes * i;
    auto name = ReadField(block, at + 72, kHpcFieldChars);
    if (!name) return std::nullopt;
    g.items.push_back({GetU32(block, at + 36), text::Cp949ToUtf8(*name)});
  }
  return g;
}

// ---- FILEGROUPDESCRIPTORW.

std::optional<std::string> BuildFileGroupDescriptorW(const std::vector<FileDescriptor>& files) {
  std::string b(4 + kFileDescriptorBytes * files.size(), '\0');
  PutU32(b, 0, static_cast<uint32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const size_t at = 4 + kFileDescriptorBytes * i;
    const FileDescriptor& f = files[i];
    PutU32(b, at, f.flags);
    PutU32(b, at + 36, f.attributes);
    // The high half goes first, though each half is little-endian: a size of 0x100000002 stores 1
    // at 64 and 2 at 68.
    PutU32(b, at + 64, static_cast<uint32_t>(f.size >> 32));
    PutU32(b, at + 68, static_cast<uint32_t>(f.size));
    const std::u16string name = text::Utf8ToUtf16(f.name);
    // The limit counts UTF-16 units, so a character outside the basic plane uses two. With 259 at
    // most, the zeroed last unit ends the name.
    if (name.empty() || name.size() >= 260 || name.find(u'\0') != std::u16string::npos) return std::nullopt;
    for (size_t k = 0; k < name.size(); ++k) {
      b[at + 72 + 2 * k] = static_cast<char>(name[k] & 0xFF);
      b[at + 72 + 2 * k + 1] = static_cast<char>(name[k] >> 8);
    }
  }
  return b;
}

std::optional<std::vector<FileDescriptor>> ParseFileGroupDescriptorW(std::string_view block) {
  if (block.size() < 4) return std::nullopt;
  const uint32_t n = GetU32(block, 0);
  if (n > (block.size() - 4) / kFileDescriptorBytes) return std::nullopt;
  std::vector<FileDescriptor> out;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = 4 + kFileDescriptorBytes * i;
    FileDescriptor f;
    f.flags = GetU32(block, at);
    f.attributes = GetU32(block, at + 36);
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    f.size = (static_cast<uint64_t>(GetU32(block, at + 64)) << 32) | GetU32(block, at + 68);
    std::u16string name;
    bool terminated = false;
    // The last unit, k = 259, ends at offset 73 + 518 = 591, the final byte of the 592-byte
    // record, so the count check above covers these reads.
    for (size_t k = 0; k < 260; ++k) {
      const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(block[at + 72 + 2 * k]) |
                                               (static_cast<uint8_t>(block[at + 73 + 2 * k]) << 8));
      if (c == 0) {
        terminated = true;
        break;
      }
      name.push_back(c);
    }
    if (!terminated) return std::nullopt;
    f.name = text::Utf16ToUtf8(name);
    out.push_back(std::move(f));
  }
  return out;
}

// ---- Dropped files and effects.

std::string EncodeUriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += FileUriFromPath(p) + "\r\n";
  return out;
}

std::vector<std::string> DecodeUriList(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(text)) {
    // Lines starting with # are comments in text/uri-list, and the CRLF after the last URI leaves
    // an empty line.
    if (line.empty() || line[0] == '#') continue;
    if (auto p = PathFromFileUri(line)) out.push_back(std::move(*p));
  }
  return out;
}

std::string EncodeGnomeCopiedFiles(uint32_t effect, const std::vector<std::string>& paths) {
  // Only an effect of exactly move writes "cut"; a combined value such as 3 writes "copy".
  std::string out = effect == kDropEffectMove ? "cut" : "copy";
  for (const std::string& p : paths) out += "\n" + FileUriFromPath(p);
  return out;
}

std::string EncodeDropEffect(uint32_t effect) {
  std::string b(4, '\0');
  PutU32(b, 0, effect);
  return b;
}

std::optional<std::vector<std::string>> DroppedFiles(const DataObject& data) {
  // An offered CF_HDROP list decides the answer even when no line decodes: the result is then an
  // empty list, not nullopt, and the other format is not tried.
  if (auto uris = data.GetData(RegisterClipboardFormat(kFmtHdrop))) return DecodeUriList(*uris);
  if (auto copied = data.GetData(RegisterClipboardFormat(kFmtGnomeCopiedFiles))) {
    const std::vector<std::string> lines = Lines(*copied);
    std::vector<std::string> out;
    for (size_t i = 1; i < lines.size(); ++i)
      if (auto p = PathFromFileUri(lines[i])) out.push_back(std::move(*p));
    return out;
  }
  return std::nullopt;
}

std::optional<uint32_t> PreferredDropEffect(const DataObject& data) {
  // A block under four bytes counts as absent, so the copied-files verb is tried next.
  if (auto b = data.GetData(RegisterClipboardFormat(kFmtPreferredDropEffect)); b && b->size() >= 4)
    return GetU32(*b, 0);
  if (auto copied = data.GetData(RegisterClipboardFormat(kFmtGnomeCopiedFiles))) {
    const std::vector<std::string> lines = Lines(*copied);
    if (!lines.empty() && lines[0] == "cut") return kDropEffectMove;
    if (!lines.empty() && lines[0] == "copy") return kDropEffectCopy;
  }
  return std::nullopt;
}

}  // namespace velor::datadeck
