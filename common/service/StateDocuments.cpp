#include "common/service/StateDocuments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/text.h"
#include "common/service/AttributeFields.h"

namespace velor::statedoc {

namespace {

using fields::Flag;
using fields::Number;
using fields::Text;
using platform::XmlDocument;
using platform::XmlElement;

// SetupInfo of the upgrade-state document, in document order.
const std::array<fields::Field<_SETUPXMLINFO>, 24> kSetupFields = {{
    Text("BinVersion", &_SETUPXMLINFO::BinVersion, units::k16),
    Text("PDAName", &_SETUPXMLINFO::PDAName, units::k32),
    Number("InstallType", &_SETUPXMLINFO::InstallType),
    Number("MemType", &_SETUPXMLINFO::MemType),
    Text("VelorName", &_SETUPXMLINFO::VelorName, units::k32),
    Text("VelorVer", &_SETUPXMLINFO::VelorVer, units::k16),
    Text("MapVer", &_SETUPXMLINFO::MapVer, units::k16),
    Text("AppBuild", &_SETUPXMLINFO::AppBuild, units::k16),
    Number("BackupSize", &_SETUPXMLINFO::BackupSize),
    Number("TotBackupCnt", &_SETUPXMLINFO::TotBackupCnt),
    Number("DnTotalSize", &_SETUPXMLINFO::DnTotalSize),
    Number("InstallSize", &_SETUPXMLINFO::InstallSize),
    Text("InstallPath", &_SETUPXMLINFO::InstallPath, units::k260),
    Text("DownloadPath", &_SETUPXMLINFO::DownloadPath, units::k260),
    Text("ExtractFolder", &_SETUPXMLINFO::ExtractFolder, units::k260),
    Text("BackupFolder", &_SETUPXMLINFO::BackupFolder, units::k260),
    Number("eUpgradeStep", &_SETUPXMLINFO::eUpgradeStep),
    Number("MapDnCnt", &_SETUPXMLINFO::MapDnCnt),
    Number("AppDnCnt", &_SETUPXMLINFO::AppDnCnt),
    Number("Format", &_SETUPXMLINFO::Format),
    Number("BackupInstallDone", &_SETUPXMLINFO::BackupInstallDone),
    Number("UseBackup", &_SETUPXMLINFO::UseBackup),
    Number("SystemShutdown", &_SETUPXMLINFO::SystemShutdown),
    Number("FirmWareInstall", &_SETUPXMLINFO::FirmWareInstall),
}};

// BackupInfo as the upgrade-state document orders it (ID follows).
const std::array<fields::Field<_BACKUPXMLINFO>, 7> kBackupFields = {{
    Number("FileSize", &_BACKUPXMLINFO::FileSize),
    Number("bInstall", &_BACKUPXMLINFO::bInstall),
    Number("bFolder", &_BACKUPXMLINFO::bFolder),
    Number("bBackup", &_BACKUPXMLINFO::bBackup),
    Text("FilePath", &_BACKUPXMLINFO::FilePath, units::k260),
    Text("FileName", &_BACKUPXMLINFO::FileName, units::k260),
    Text("BackupPath", &_BACKUPXMLINFO::BackupPath, units::k260),
}};

// BackupInfo as the backup-state document orders it (ID follows).
const std::array<fields::Field<_BACKUPXMLINFO>, 7> kBackupStateOrder = {{
    kBackupFields[0], kBackupFields[6], kBackupFields[5], kBackupFields[4],
    kBackupFields[2], kBackupFields[1], kBackupFields[3],
}};

// InstallInfoDN, in document order (ID follows).
const std::array<fields::Field<_SETUPINSTINFO_DN>, 19> kItemFields = {{
    Number("enMemSize", &_SETUPINSTINFO_DN::enMemSize),
    Text("DisplayName", &_SETUPINSTINFO_DN::DisplayName, units::k32),
    Text("DisplaySubName", &_SETUPINSTINFO_DN::DisplaySubName, units::k32),
    Text("Version", &_SETUPINSTINFO_DN::Version, units::k32),
    Text("VersionPath", &_SETUPINSTINFO_DN::VersionPath, units::k64),
    Text("FileName", &_SETUPINSTINFO_DN::FileName, units::k64),
    Text("FilePath", &_SETUPINSTINFO_DN::FilePath, units::kItemFilePath),
    Text("FileSize", &_SETUPINSTINFO_DN::FileSize, units::k128),
    Text("ExtractPath", &_SETUPINSTINFO_DN::ExtractPath, units::k64),
    Text("InstallSize", &_SETUPINSTINFO_DN::InstallSize, units::k128),
    Text("ServerType", &_SETUPINSTINFO_DN::ServerType, units::k2),
    Number("IsSelectable", &_SETUPINSTINFO_DN::IsSelectable),
    Number("Download", &_SETUPINSTINFO_DN::Download),
    Number("SelectDownload", &_SETUPINSTINFO_DN::SelectDownload),
    Number("eDownloadStatus", &_SETUPINSTINFO_DN::eDownloadStatus),
    Number("InstCnt", &_SETUPINSTINFO_DN::InstCnt),
    Number("InstTotalSize", &_SETUPINSTINFO_DN::InstTotalSize),
    Number("dwMapType", &_SETUPINSTINFO_DN::dwMapType),
    Text("MakeVer", &_SETUPINSTINFO_DN::MakeVer, units::k16),
}};

// InstallInfoINST, in document order (MainID and SubID follow).
const std::array<fields::Field<_SETUPINSTINFO_INST>, 4> kInstallFields = {{
    Text("SrcName", &_SETUPINSTINFO_INST::SrcName, units::k260),
    Number("Size", &_SETUPINSTINFO_INST::Size),
    Number("Inst", &_SETUPINSTINFO_INST::Inst),
    Number("Extract", &_SETUPINSTINFO_INST::Extract),
}};

// The index attributes of the records read back.
const std::array<fields::Field<_BACKUPXMLINFO>, 1> kBackupId = {{Text("ID", &_BACKUPXMLINFO::ID, units::k32)}};
const std::array<fields::Field<_SETUPINSTINFO_DN>, 1> kItemId = {{Text("ID", &_SETUPINSTINFO_DN::ID, units::k32)}};
const std::array<fields::Field<_SETUPINSTINFO_INST>, 2> kInstallIds = {{
    Text("MainID", &_SETUPINSTINFO_INST::MainID, units::k32),
    Text("SubID", &_SETUPINSTINFO_INST::SubID, units::k32),
}};

// What the backup-state reader takes from SetupInfo and ProcessStep.
const std::array<fields::Field<_BACKUPSTATEINFO>, 11> kBackupStateSetup = {{
    Text("UserID", &_BACKUPSTATEINFO::UserID, units::k32),
    Text("ProductCode", &_BACKUPSTATEINFO::ProductCode, units::k260),
    Text("MapVer", &_BACKUPSTATEINFO::MapVer, units::k16),
    Text("MemorySize", &_BACKUPSTATEINFO::MemorySize, units::k32),
    Text("AppVer", &_BACKUPSTATEINFO::AppVer, units::k16),
    Text("AppBuild", &_BACKUPSTATEINFO::AppBuild, units::k16),
    Text("BackupFolder", &_BACKUPSTATEINFO::BackupFolder, units::k260),
    Text("UUID", &_BACKUPSTATEINFO::UUID, units::k32),
    Text("CardDevice", &_BACKUPSTATEINFO::CardDevice, units::k260),
    Text("CardSerial", &_BACKUPSTATEINFO::CardSerial, units::k64),
    Text("CardLabel", &_BACKUPSTATEINFO::CardLabel, units::k64),
}};
const std::array<fields::Field<_BACKUPSTATEINFO>, 3> kProcessStep = {{
    Number("BackupInstallDone", &_BACKUPSTATEINFO::BackupInstallDone),
    Number("Format", &_BACKUPSTATEINFO::Format),
    Number("BackupDone", &_BACKUPSTATEINFO::BackupDone),
}};

// The documents the PC keeps hold the names of the user's files as they are,
// so that a backed-up file is found and put back under its own name. A name
// is the file system's bytes: one that is not UTF-8 (or holds a control
// character) cannot stand in an XML attribute as it is, so it is written in
// a readable form beside its bytes, percent-encoded, in "<name>Raw"; the
// readers prefer those bytes.
constexpr std::string_view kRawSuffix = "Raw";

bool NeedsRaw(std::string_view v) {
  if (!text::IsValidUtf8(v)) return true;
  for (const char c : v)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

std::string RawOf(std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7F && c != '%' && c != '"' && c != '&' && c != '<' && c != '>' && c != '\'') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> FromRaw(std::string_view v) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    if (v.size() - i < 3) return std::nullopt;
    const int hi = hex(v[i + 1]);
    const int lo = hex(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The readable form of a text whose bytes are kept beside it.
std::string ReadableOf(std::string_view v) {
  std::string readable = text::Utf16ToUtf8(text::Utf8ToUtf16(v));
  for (char& c : readable)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return readable;
}

// Sets a text attribute of a PC document: as it is, or readable with its
// bytes beside it.
void SetText(XmlElement& e, std::string_view name, std::string_view v) {
  if (!NeedsRaw(v)) {
    e.SetAttribute(name, v);
    return;
  }
  e.SetAttribute(name, ReadableOf(v));
  e.SetAttribute(std::string(name) + std::string(kRawSuffix), RawOf(v));
}

template <class R, size_t N>
void SetAll(XmlElement& e, const std::array<fields::Field<R>, N>& table, const R& r) {
  for (const auto& f : table) {
    if (std::holds_alternative<std::string R::*>(f.member))
      SetText(e, f.name, fields::Render(f, r));
    else
      e.SetAttribute(f.name, fields::Render(f, r));
  }
}

template <class R, size_t N, size_t M>
std::array<fields::Field<R>, N + M> Concat(const std::array<fields::Field<R>, N>& a,
                                           const std::array<fields::Field<R>, M>& b) {
  std::array<fields::Field<R>, N + M> out{};
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + N);
  return out;
}

template <class R, size_t N>
void ReadAll(const std::array<fields::Field<R>, N>& table, const std::vector<platform::XmlAttribute>& attrs,
             R& r) {
  fields::ReadAttributes(std::span<const fields::Field<R>>(table), attrs, r);
  // A text's own bytes, where the writer had to keep them apart.
  for (const platform::XmlAttribute& a : attrs) {
    if (a.name.size() <= kRawSuffix.size() || !a.name.ends_with(kRawSuffix)) continue;
    const std::string_view name = std::string_view(a.name).substr(0, a.name.size() - kRawSuffix.size());
    for (const auto& f : table) {
      const auto* member = std::get_if<std::string R::*>(&f.member);
      if (f.name != name || !member) continue;
      if (const auto bytes = FromRaw(a.value)) r.*(*member) = *bytes;
      break;
    }
  }
}

// Counts come from the record; a table shorter than its count is not read
// past its end.
size_t Bounded(int64_t count, size_t size) {
  return count <= 0 ? 0 : std::min(static_cast<size_t>(count), size);
}

// Written whole: a temporary file in the same folder, flushed and renamed.
bool Save(const XmlDocument& doc, const fs::path& path) { return doc.SaveFile(path, "\t"); }

XmlElement NewDocument(XmlDocument& doc, std::string_view root) {
  XmlElement r = doc.CreateRoot(root);
  doc.SetDeclaration("1.0", "UTF-8", "yes");
  return r;
}

bool Load(XmlDocument& doc, const fs::path& path) { return doc.LoadFile(path); }

// A document on a card: read below the card's root through no link.
bool LoadBelow(XmlDocument& doc, const fs::path& root, const fs::path& path) {
  if (root.empty()) return Load(doc, path);
  const auto bytes = platform::ReadFileBelow(root, path, XmlDocument::kMaxBytes);
  return bytes && doc.LoadText(*bytes);
}

void ReadHeader(const XmlDocument& doc, _SETUPXMLINFO& header) {
  for (const XmlElement& e : doc.SelectNodes("//SetupInfo")) ReadAll(kSetupFields, e.Attributes(), header);
}

}  // namespace

bool ReadBackupInfo(const std::vector<platform::XmlAttribute>& attrs, _BACKUPXMLINFO& out) {
  ReadAll(Concat(kBackupFields, kBackupId), attrs, out);
  return true;
}

bool ReadInstallInfoDN(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_DN& out) {
  ReadAll(Concat(kItemFields, kItemId), attrs, out);
  return true;
}

bool ReadInstallInfoINST(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_INST& out) {
  ReadAll(Concat(kInstallFields, kInstallIds), attrs, out);
  return true;
}

bool ReadInstallInfoINSTList(const std::vector<XmlElement>& elements, std::list<_SETUPINSTINFO_INST>& out) {
  for (const XmlElement& e : elements) ReadInstallInfoINST(e.Attributes(), out.emplace_back());
  return true;
}

bool WriteSetupInfoList(const fs::path& path, const _SETUPINFO& setup) {
  XmlDocument doc;
  XmlElement root = NewDocument(doc, "SetupInfoList");
  XmlElement info = root.AppendChild("SetupInfo");
  SetAll(info, kSetupFields, static_cast<const _SETUPXMLINFO&>(setup));

  const size_t backups = Bounded(setup.TotBackupCnt, setup.backup.size());
  for (size_t i = 0; i < backups; ++i) {
    XmlElement e = root.AppendChild("BackupInfo");
    SetAll(e, kBackupFields, setup.backup[i]);
    e.SetAttribute("ID", std::to_string(i));
  }
  const size_t items = Bounded(setup.MapDnCnt, setup.download.size());
  for (size_t i = 0; i < items; ++i) {
    const _SETUPINFO_DN& item = setup.download[i];
    XmlElement dn = root.AppendChild("InstallInfoDN");
    SetAll(dn, kItemFields, static_cast<const _SETUPINSTINFO_DN&>(item));
    dn.SetAttribute("ID", std::to_string(i));
    const size_t installs = Bounded(item.InstCnt, item.install.size());
    for (size_t k = 0; k < installs; ++k) {
      XmlElement inst = dn.AppendChild("InstallInfoINST");
      SetAll(inst, kInstallFields, item.install[k]);
      inst.SetAttribute("MainID", std::to_string(i));
      inst.SetAttribute("SubID", std::to_string(static_cast<int32_t>(k)));
    }
  }
  return Save(doc, path);
}

bool ReadSetupInfoList(const fs::path& path, _SETUPXMLINFO& header, SetupInfoLists& lists, const fs::path& root) {
  XmlDocument doc;
  if (!LoadBelow(doc, root, path)) return false;
  ReadHeader(doc, header);
  for (const XmlElement& e : doc.SelectNodes("//BackupInfo")) ReadBackupInfo(e.Attributes(), lists.backups.emplace_back());
  for (const XmlElement& e : doc.SelectNodes("//InstallInfoDN")) {
    _SETUPINSTINFO_DN& item = lists.items.emplace_back();
    ReadInstallInfoDN(e.Attributes(), item);
    // An item without a positive count contributes no install entries.
    if (item.InstCnt > 0) ReadInstallInfoINSTList(e.SelectNodes("InstallInfoINST"), lists.installs);
  }
  return true;
}

bool ReadSetupInfoHeader(const fs::path& path, _SETUPXMLINFO& header) {
  XmlDocument doc;
  if (!Load(doc, path)) return false;
  ReadHeader(doc, header);
  return true;
}

namespace {

// The backup-state document is written again and again while a backup runs,
// and once more, flushed, before the card is formatted: thousands of entries
// each time. Its text is made in one pass instead of through a document tree,
// with the bytes the XML writer gives (declaration, one element per line
// indented by a tab, " />" closing, values escaped as it escapes them), so
// that the documents of earlier runs and this one read alike.
class ElementText {
 public:
  ElementText(std::string& out, std::string_view name) : out_(out) {
    out_ += "\t<";
    out_ += name;
  }
  ~ElementText() { out_ += " />\n"; }
  ElementText(const ElementText&) = delete;
  ElementText& operator=(const ElementText&) = delete;

  void Attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    // The tree's values end at a NUL; the writers never give one.
    value = value.substr(0, value.find('\0'));
    for (const char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '&') {
        out_ += "&amp;";
      } else if (c == '<') {
        out_ += "&lt;";
      } else if (c == '"') {
        out_ += "&quot;";
      } else if (c < 0x20) {
        const char ref[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10), ';'};
        out_.append(ref, sizeof ref);
      } else {
        out_ += ch;
      }
    }
    out_ += '"';
  }
  template <class N>
    requires std::is_integral_v<N>
  void Attribute(std::string_view name, N value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Attribute(name, std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // A text of a PC document: as it is, or readable with its bytes beside it.
  void Text(std::string_view name, std::string_view v) {
    if (!NeedsRaw(v)) return Attribute(name, v);
    Attribute(name, ReadableOf(v));
    Attribute(std::string(name) + std::string(kRawSuffix), RawOf(v));
  }
  template <class R>
  void Field(const fields::Field<R>& f, const R& r) {
    std::visit(
        [&](auto m) {
          if constexpr (std::is_same_v<std::decay_t<decltype(r.*m)>, std::string>)
            Text(f.name, r.*m);
          else
            Attribute(f.name, r.*m);
        },
        f.member);
  }

 private:
  std::string& out_;
};

}  // namespace

bool WriteBackupInfoList(const fs::path& path, const BackupCaller& caller, const _SETUPINFO& setup) {
  return platform::WriteFileAtomic(path, BackupInfoListText(caller, setup));
}

std::string BackupInfoListText(const BackupCaller& caller, const _SETUPINFO& setup) {
  const size_t backups = Bounded(setup.TotBackupCnt, setup.backup.size());
  std::string out;
  out.reserve(1024 + backups * 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<BackupInfoList>\n";
  {
    ElementText info(out, "SetupInfo");
    info.Text("UUID", caller.uuid);
    info.Text("BackupFolder", setup.BackupFolder);
    info.Text("AppBuild", setup.AppBuild);
    info.Text("AppVer", setup.VelorVer);
    info.Text("MemorySize", caller.memory_size);
    info.Text("MapVer", setup.MapVer);
    info.Text("ProductCode", caller.product_code);
    info.Text("UserID", caller.user_id);
    // The card's identity, when the entries' paths are relative to its root.
    if (!caller.card_device.empty() || !caller.card_serial.empty()) {
      info.Text("CardDevice", caller.card_device);
      info.Text("CardSerial", caller.card_serial);
      info.Text("CardLabel", caller.card_label);
    }
  }
  {
    ElementText step(out, "ProcessStep");
    step.Attribute("BackupInstallDone", setup.BackupInstallDone);
    step.Attribute("Format", setup.Format);
    step.Attribute("BackupDone", caller.backup_done);
  }
  std::string card_path;
  for (size_t i = 0; i < backups; ++i) {
    const _SETUPINFO_BACKUP& entry = setup.backup[i];
    ElementText e(out, "BackupInfo");
    for (const auto& f : kBackupStateOrder) {
      if (!caller.file_path || f.name != "FilePath") {
        e.Field(f, entry);
        continue;
      }
      caller.file_path(entry.FilePath, card_path);
      e.Text(f.name, card_path);
    }
    e.Attribute("ID", i);
  }
  out += "</BackupInfoList>\n";
  return out;
}

namespace {

// The progress log: a first line naming the document it follows, then one
// line a record, each led by a check of the rest of its line (a line the
// disk holds torn or never wrote ends the log there).
constexpr std::string_view kProgressMagic = "VelorBackupProgress 1";
constexpr uint64_t kMaxProgressLogBytes = 256u << 20;

uint64_t LineCheck(std::string_view text) {  // FNV-1a
  uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The document as the log knows it; empty when it cannot be looked at.
std::string DocumentStamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return std::string(kProgressMagic) + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_size);
}

std::string DocumentStamp(const fs::path& document) {
  const platform::UniqueFd fd(::open(document.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd.get() < 0 ? std::string() : DocumentStamp(fd.get());
}

// A path in a line: '%', CR and LF escaped, so that every record is a line.
constexpr std::pair<char, std::string_view> kLineEscapes[] = {{'%', "%25"}, {'\n', "%0A"}, {'\r', "%0D"}};

std::string EscapeLinePart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto* e = std::find_if(std::begin(kLineEscapes), std::end(kLineEscapes),
                                 [c](const auto& x) { return x.first == c; });
    if (e == std::end(kLineEscapes))
      out += c;
    else
      out += e->second;
  }
  return out;
}

std::string UnescapeLinePart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto* e = std::find_if(std::begin(kLineEscapes), std::end(kLineEscapes),
                                 [&](const auto& x) { return text.substr(i, x.second.size()) == x.second; });
    if (e == std::end(kLineEscapes)) {
      out += text[i];
    } else {
      out += e->first;
      i += e->second.size() - 1;
    }
  }
  return out;
}

std::string ProgressLine(std::string_view record) {
  char check[17];
  const auto end = std::to_chars(check, check + sizeof check, LineCheck(record), 16).ptr;
  std::string line(check, static_cast<size_t>(end - check));
  line += ' ';
  line += record;
  line += '\n';
  return line;
}

// The records of the document's log laid over its entries.
void ApplyProgressLog(const fs::path& document, std::list<_BACKUPXMLINFO>& backups) {
  const auto log = platform::ReadFileBounded(BackupProgressPath(document), kMaxProgressLogBytes);
  if (!log || log->empty()) return;
  std::string_view rest(*log);
  const size_t first = rest.find('\n');
  if (first == std::string_view::npos || rest.substr(0, first) != DocumentStamp(document)) return;
  rest.remove_prefix(first + 1);
  std::vector<_BACKUPXMLINFO*> entries;
  for (_BACKUPXMLINFO& e : backups) entries.push_back(&e);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return;  // torn
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    uint64_t check = 0;
    const std::string_view record = line.substr(space + 1);
    if (std::from_chars(line.data(), line.data() + space, check, 16).ptr != line.data() + space ||
        check != LineCheck(record))
      return;
    // "B <index> <copy>" or "I <index>".
    if (record.size() < 3 || record[1] != ' ') return;
    const std::string_view tail = record.substr(2);
    size_t index = 0;
    const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), index);
    if (ec != std::errc() || index >= entries.size()) return;
    _BACKUPXMLINFO& e = *entries[index];
    if (record[0] == 'B' && end < tail.data() + tail.size() && *end == ' ') {
      e.BackupPath = UnescapeLinePart(tail.substr(static_cast<size_t>(end - tail.data()) + 1));
      e.bBackup = 1;
    } else if (record[0] == 'I' && end == tail.data() + tail.size()) {
      e.bInstall = 1;
    } else {
      return;
    }
  }
}

}  // namespace

fs::path BackupProgressPath(const fs::path& document) { return fs::path(document.string() + ".progress"); }

void BackupProgressLog::BackedUp(size_t index, const std::string& copy) {
  lines_ += ProgressLine("B " + std::to_string(index) + " " + EscapeLinePart(copy));
}

void BackupProgressLog::PutBack(size_t index) { lines_ += ProgressLine("I " + std::to_string(index)); }

int BackupProgressLog::Append(std::string records) {
  if (records.empty()) return 0;
  std::string bytes;
  if (fd_.get() < 0) {
    // A new log for the document as it is now; its name made durable once.
    const std::string stamp = DocumentStamp(document_);
    if (stamp.empty()) return ENOENT;
    platform::UniqueFd fd(::open(BackupProgressPath(document_).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno;
    bytes = stamp + "\n";
    bytes += records;
    if (const int err = platform::WriteAllToFd(fd.get(), bytes.data(), bytes.size())) return err;
    if (::fsync(fd.get()) != 0) return errno;
    const platform::FolderFd folder(
        ::open(document_.parent_path().empty() ? "." : document_.parent_path().c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0 && ::fsync(folder.get()) != 0 && errno != EINVAL) return errno;
    fd_ = std::move(fd);
    return 0;
  }
  if (const int err = platform::WriteAllToFd(fd_.get(), records.data(), records.size())) {
    fd_ = platform::UniqueFd();
    return err;
  }
  if (::fdatasync(fd_.get()) != 0) {
    const int err = errno;
    fd_ = platform::UniqueFd();
    return err;
  }
  return 0;
}

void BackupProgressLog::Remove() {
  fd_ = platform::UniqueFd();
  lines_.clear();
  std::error_code ec;
  fs::remove(BackupProgressPath(document_), ec);
}

bool ReadBackupInfoList(const fs::path& path, _BACKUPSTATEINFO& state,
                        std::list<_BACKUPXMLINFO>& backups) {
  XmlDocument doc;
  if (!Load(doc, path)) return false;
  for (const XmlElement& e : doc.SelectNodes("//SetupInfo")) ReadAll(kBackupStateSetup, e.Attributes(), state);
  for (const XmlElement& e : doc.SelectNodes("//ProcessStep")) ReadAll(kProcessStep, e.Attributes(), state);
  std::list<_BACKUPXMLINFO> read;
  for (const XmlElement& e : doc.SelectNodes("//BackupInfo")) ReadBackupInfo(e.Attributes(), read.emplace_back());
  ApplyProgressLog(path, read);
  backups.splice(backups.end(), read);
  return true;
}

namespace {

// The element and its descendants as the card holds them.
void CopyForCard(const XmlElement& from, XmlElement to) {
  const std::vector<platform::XmlAttribute> attrs = from.Attributes();
  for (const platform::XmlAttribute& a : attrs) {
    if (a.name.size() > kRawSuffix.size() && a.name.ends_with(kRawSuffix) &&
        from.Attribute(std::string_view(a.name).substr(0, a.name.size() - kRawSuffix.size())))
      continue;  // the device knows only the readable form
    to.SetAttribute(a.name, text::Cp949ToUtf8(text::Utf8ToCp949(a.value)));
  }
  for (const XmlElement& child : from.Children()) CopyForCard(child, to.AppendChild(child.Name()));
}

}  // namespace

bool WriteCardCopy(const fs::path& pc_document, const fs::path& card_root, const fs::path& card_path) {
  XmlDocument from;
  if (!Load(from, pc_document)) return false;
  XmlDocument to;
  const XmlElement root = from.Root();
  CopyForCard(root, NewDocument(to, root.Name()));
  // Written as every state file is (whole under a temporary name, flushed,
  // renamed), reached from the card's root through no link.
  const std::string text = to.ToText("\t");
  platform::ReplaceOptions o;
  o.make_folders = false;  // only where the device keeps its folder
  return platform::ReplaceFileBelow(
             card_root, card_path, [&](int fd) { return platform::WriteAllToFd(fd, text.data(), text.size()); },
             o) == 0;
}

}  // namespace velor::statedoc
