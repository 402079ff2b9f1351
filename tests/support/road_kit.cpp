/*
 * Makes the surroundings of a navigation upgrade: a catalogue of packages on disk, the service
 * pages that describe it, and a folder standing for the memory card. Packages and firmware are set
 * first, then Build writes them, then Serve publishes pages whose file sizes come from the built
 * files. RoadCard writes the card's files and a manifest, and later reads the manifest back to
 * learn the card's current root and label. CardFiles and ReadTree use the same form of map,
 * relative path to bytes, so that expected and actual contents can be compared.
 */
#include "tests/support/road_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include "common/device/devident/DevInfoFile.h"
#include "common/platform/text.h"

namespace velor::testing {

namespace fs = std::filesystem;

namespace {

std::string Xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><List>" + body + "</List>";
}

// XML attribute text.
std::string Attr(const std::string& s) {
  // Each character is replaced once, so the ampersand of a new entity is not escaped again: A&B
  // becomes A&amp;B.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The member list carries the device's own name percent-encoded in the
// service's code page (CP949).
std::string PercentCp949(const std::string& utf8) {
  std::string out;
  // The bytes are taken as unsigned because isalnum must not get a negative value and the shift
  // below must index kHex within 0 to 15. Byte 0xBF becomes %BF, a blank %20.
  for (unsigned char c : text::Utf8ToCp949(utf8)) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      static const char* const kHex = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ToBackslashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string ToSlashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A folder that can't be made shows up as a failed open. The flush before the result brings out
// errors of bytes still in the buffer.
bool WriteFile(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// A file that can't be opened reads as empty, the same as an empty one.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unpacked size; an entry's file goes before its data, as in the other places that read an
// entry here.
uint64_t EntrySize(const ZipEntry& e) {
  if (e.file.empty()) return e.data.size();
  std::error_code ec;
  const auto n = fs::file_size(e.file, ec);
  return ec ? 0 : n;
}

// The manifest's value of key in the block of the volume whose root is root;
// empty when there is none.
std::string ManifestValue(const fs::path& manifest, const std::string& key, const fs::path& first_root) {
  std::istringstream in(ReadFile(manifest));
  std::string line;
  std::vector<std::map<std::string, std::string>> blocks;
  while (std::getline(in, line)) {
    line = text::Trim(line);
    if (line == "[volume]") {
      blocks.emplace_back();
      continue;
    }
    // Split at the first '=', so a value may hold more of them: "label=A=B" gives "A=B". Lines
    // before the first [volume] belong to no block and are skipped; a key repeated within a block
    // keeps its last value.
    const auto eq = line.find('=');
    if (blocks.empty() || eq == std::string::npos) continue;
    blocks.back()[text::Trim(line.substr(0, eq))] = text::Trim(line.substr(eq + 1));
  }
  // The card is the only removable volume of a road's manifest.
  for (auto& b : blocks)
    if (b["kind"] == "removable") return b[key];
  (void)first_root;
  return {};
}

}  // namespace

RoadCatalogue::RoadCatalogue(fs::path folder, RoadProduct product)
    : folder_(std::move(folder)), product_(std::move(product)) {}

void RoadCatalogue::AddPackage(RoadPackage package) { packages_.push_back(std::move(package)); }

namespace {

std::string FilePathOf(const RoadPackage& p) {
  if (!p.file_path.empty()) return p.file_path;
  return p.application ? "\\APP" : "\\MAP";
}

// Aerial files of both kinds share map_type; only the display name decides which set Serve lists
// them in.
bool IsAerialModel(const RoadPackage& p) { return p.display_name == kAerialModelName; }

// The aerial sets the data set links to, and the set of the card's present
// map data.
constexpr const char* kAerialSet = "QN_AERO";
constexpr const char* kAerialModelSet = "QN_AEROMODEL";
constexpr const char* kOldAerialSet = "QN_AERO_OLD";

}  // namespace

// Serves both as the path on the service and, without its first slash, as the place below folder_.
// With the default product, map.zip lies at /_ZARO_Data/1101/MAP/map.zip; a file_path of
// \AERO\32GB takes the place of /MAP.
std::string RoadCatalogue::PackagePath(const RoadPackage& p) const {
  return std::string(kDataRoot) + "/" + product_.service_version + ToSlashes(FilePathOf(p)) + "/" + p.name;
}

bool RoadCatalogue::HasAerialData() const {
  for (const RoadPackage& p : packages_)
    if (p.map_type != 0) return true;
  return false;
}

// No file is written for this path or the application list's; Serve installs both as pages. The
// names QN_DS and QN_APP must match the DataSet and AppSet that GetVerList.asp gives.
std::string RoadCatalogue::MapListPath() const {
  return "/_Menu/Datadeck/_Vomel/" + product_.service_version + "/MAP/QN_DS.xml";
}

std::string RoadCatalogue::AppListPath() const {
  return "/_Menu/Datadeck/_Vomel/" + product_.service_version + "/APP/QN_APP.xml";
}

// Run it before Serve, and again after changing packages or firmware, so that the listed sizes fit
// the files.
bool RoadCatalogue::Build() {
  for (const RoadPackage& p : packages_) {
    const fs::path zip = PackageFile(p);
    std::error_code ec;
    fs::create_directories(zip.parent_path(), ec);
    if (p.map_type != 0) {
      // An aerial package is stored as the plain bytes of its single entry, not as a ZIP, so any
      // other number of entries is refused.
      if (p.entries.size() != 1) return false;
      const ZipEntry& e = p.entries[0];
      if (!WriteFile(zip, e.file.empty() ? e.data : ReadFile(e.file))) return false;
      continue;
    }
    if (!BuildZip(zip, p.entries)) return false;
  }
  if (firmware) {
    // The leading slash has to go: joining an absolute path to folder_ would replace folder_
    // altogether.
    const fs::path zip = folder_ / FirmwarePath().substr(1);
    std::error_code ec;
    fs::create_directories(zip.parent_path(), ec);
    if (!BuildZip(zip, FirmwareEntries())) return false;
  }
  return true;
}

std::string RoadCatalogue::FirmwarePath() const {
  return std::string(kDataRoot) + "/Firmware/" + product_.name + "/" + (firmware ? firmware->name : std::string());
}

std::vector<ZipEntry> RoadCatalogue::FirmwareEntries() const {
  if (!firmware) return {};
  // The pending-rename file is UTF-16LE text naming paths below the
  // application root the card's way.
  const std::string renames =
      "\xFF\xFE" + text::Utf8ToUtf16LeBytes("[RENAME]" + ToBackslashes(firmware->PendingName()) + ":" +
                                             ToBackslashes(firmware->image));
  // For the default image the text reads
  // [RENAME]v3ds\Firmware\QN700.img.new:v3ds\Firmware\QN700.img, the pending name before the colon
  // and the final one after it. The first entry must use the same pending name.
  return {{firmware->PendingName(), firmware->bytes, 0, false}, {"QLUpdate.cfg", renames, 0, true}};
}

// Keys have no leading slash, like those of ReadTree: \v3ds\Mapdata with entry map.dat gives
// v3ds/Mapdata/map.dat, and an empty extract puts the file at the root.
std::map<std::string, std::string> RoadCatalogue::CardFilesOf(const RoadPackage& p) const {
  std::map<std::string, std::string> files;
  std::string base = ToSlashes(p.extract);
  while (!base.empty() && base.front() == '/') base.erase(0, 1);
  if (p.map_type != 0) {
    // A single aerial file takes the package's name; the name of its entry is not used.
    if (!p.entries.empty())
      files[(base.empty() ? "" : base + "/") + p.name] =
          p.entries[0].file.empty() ? p.entries[0].data : ReadFile(p.entries[0].file);
    return files;
  }
  for (const ZipEntry& e : p.entries) {
    // Folder entries hold no bytes and are left out, as ReadTree lists regular files only.
    if (e.name.empty() || e.name.back() == '/') continue;
    files[(base.empty() ? "" : base + "/") + e.name] = e.file.empty() ? e.data : ReadFile(e.file);
  }
  return files;
}

std::map<std::string, std::string> RoadCatalogue::CardFiles() const {
  std::map<std::string, std::string> files;
  // merge keeps what is already there, so of two packages with the same path the one added first
  // wins. The firmware below is assigned and replaces an equal path; it stands under its final
  // name, as after the renames.
  for (const RoadPackage& p : packages_) files.merge(CardFilesOf(p));
  if (firmware) files[firmware->image] = firmware->bytes;
  return files;
}

// Builds the pages from the packages, the product and the firmware as they are at the call; later
// changes need another call.
void RoadCatalogue::Serve(LocalService& s) const {
  const RoadProduct& pr = product_;
  const std::string xml = "text/xml";
  // One device of the member's list. AEROType depends on this catalogue's packages and is
  // therefore the same for the other devices too. The terminal name needs no Attr, since
  // percent-encoding leaves no character that XML treats specially.
  auto navi = [&](const RoadProduct& d) {
    return "<Navi Name=\"" + Attr(d.name) + "\" Code=\"" + Attr(d.code) + "\" ProductCode=\"" +
           Attr(d.product_code) + "\" ServerType=\"" + d.server_type + "\" TSType=\"0\" AEROType=\"" +
           (HasAerialData() ? "1" : "0") + "\" OilType=\"0\" MemoryType=\"0\" DefaultPath=\"\" VolumeLabel=\"" +
           Attr(d.volume_label) + "\" RegDate=\"2024-01-02\" RecentDownload=\"" + Attr(d.recent_download) +
           "\" TerminalName=\"" + PercentCp949(d.terminal_name) + "\"/>";
  };
  std::string others;
  for (const RoadProduct& d : other_devices) others += navi(d);
  s.Page("/_menu/Datadeck/note/GetUserNaviList.asp",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NaviList>" +
             (others_first ? others + navi(pr) : navi(pr) + others) + "</NaviList>",
         xml);
  s.Page("/_Menu/Datadeck/Note/GetVerList.asp",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VerList><Version RecentData=\"2\" ServiceVersion=\"" +
             pr.service_version + "\" MapVer=\"" + pr.new_map_version +
             "\" DataSet=\"QN_DS\" AppSet=\"QN_APP\" Memory=\"" + pr.memory_mb +
             "\" AppVer=\"7.2\" AppBuild=\"B7\" InstallPath=\"\\\" ChargeSet=\"1\"/>"
             "<RecentInfo RecentCode=\"2\" RecentTitle=\"최신\"/></VerList>",
         xml);
  // Four lists gathered in one pass over the packages, each of which ends up in its own page.
  std::string maps, apps, aerial, aerial_models;
  for (const RoadPackage& p : packages_) {
    uint64_t installed = 0;
    for (const ZipEntry& e : p.entries) installed += EntrySize(e);
    std::error_code ec;
    // The size of the built file, listed as 0 when it is not there. InstallSize is the sum of the
    // entries' unpacked sizes instead.
    const uint64_t size = fs::file_size(PackageFile(p), ec);
    const std::string common = "VersionPath=\"\\" + pr.service_version + "\" FileName=\"" + Attr(p.name) +
                               "\" FilePath=\"" + Attr(FilePathOf(p)) + "\" FileSize=\"" +
                               std::to_string(ec ? 0 : size) + "\" ExtractPath=\"" + Attr(ToBackslashes(p.extract)) +
                               "\" InstallSize=\"" + std::to_string(installed) + "\"";
    const std::string display = Attr(p.display_name.empty() ? p.name : p.display_name);
    // The application flag is looked at first, so such a package goes to the application list
    // whatever its map_type.
    if (p.application)
      apps += "<file DisplayName=\"" + display + "\" Version=\"7.2\" Build=\"B7\" " + common + "/>";
    else
      (p.map_type == 0 ? maps : IsAerialModel(p) ? aerial_models : aerial) +=
          "<file DisplayName=\"" + display + "\" Version=\"" + pr.new_map_version + "\" " + common +
          " Default=\"Y\"/>";
  }
  // The data set links its aerial sets; the set of the card's present map
  // links an aerial set of its own (the card's present aerial files).
  const std::string folder = "\\" + pr.service_version;
  std::string old_links;
  // The links are added to maps before the map list is published further down; a set without
  // packages gets neither a link nor a page.
  if (!aerial.empty()) {
    maps += "<Link LinkSetType=\"AeroDataSet\" SetName=\"" + std::string(kAerialSet) + "\" VersionPath=\"" +
            Attr(folder) + "\"/>";
    s.Page("/_Menu/Datadeck/_Vomel/" + pr.service_version + "/MAP/" + kAerialSet + ".xml", Xml(aerial), xml);
  }
  if (!aerial_models.empty()) {
    maps += "<Link LinkSetType=\"AeromodelSet\" SetName=\"" + std::string(kAerialModelSet) +
            "\" VersionPath=\"" + Attr(folder) + "\"/>";
    s.Page("/_Menu/Datadeck/_Vomel/" + pr.service_version + "/MAP/" + kAerialModelSet + ".xml", Xml(aerial_models),
           xml);
  }
  // Stays empty without aerial data, so that the present map's set then links its check set alone.
  if (HasAerialData()) {
    old_links = "<Link LinkSetType=\"AeroDataSet\" SetName=\"" + std::string(kOldAerialSet) +
                "\" VersionPath=\"\\1001\"/>";
    s.Page(std::string("/_Menu/Datadeck/_Vomel/1001/MAP/") + kOldAerialSet + ".xml",
           Xml("<file DisplayName=\"" + std::string(kAerialPhotoName) + "\" Version=\"" + pr.old_map_version +
               "\" VersionPath=\"\\1001\" FileName=\"aerial_old.img\" FilePath=\"\\AERO\\16GB\" FileSize=\"10\" "
               "ExtractPath=\"\\" + pr.app_folder + "\\Aero\" InstallSize=\"10\" Default=\"Y\"/>"),
           xml);
  }
  s.Page(MapListPath(), Xml(maps), xml);
  s.Page(AppListPath(), Xml(apps), xml);
  // These two pages are served with empty lists.
  s.Page("/_Menu/Datadeck/Note/GetContentsDownInfo.asp", Xml(""), xml);
  s.Page("/_Menu/Datadeck/Note/GetBlackBoxDownInfo.asp", Xml(""), xml);
  // The card's present map is found in steps: this page names QN_OLD, whose page links QN_CHK,
  // whose page lists map.dat with 5 bytes. That size matches the "12345" which RoadCard puts into
  // Mapdata/map.dat by default, so the two belong together.
  s.Page("/_Menu/Datadeck/Note/GetDataSet.asp",
         Xml("<Version DataSet=\"QN_OLD\" ServiceVersion=\"1001\" MapVer=\"" + pr.old_map_version + "\"/>"), xml);
  s.Page("/_Menu/Datadeck/_Vomel/1001/MAP/QN_OLD.xml",
         Xml("<Link LinkSetType=\"CheckDataSet\" SetName=\"QN_CHK\" VersionPath=\"\\1001\"/>" + old_links), xml);
  s.Page("/_Menu/Datadeck/_Vomel/1001/MAP/QN_CHK.xml",
         Xml("<file FileName=\"map.dat\" ExtractPath=\"\\" + pr.app_folder + "\\Mapdata\" InstallSize=\"5\"/>"), xml);
  // Without firmware the page still exists, with an empty Firmware element.
  std::string firmware_entries;
  if (firmware)
    firmware_entries = "<Version pdatype=\"" + Attr(pr.name) + "\" path=\"" + Attr(s.Url(FirmwarePath())) +
                       "\" subject=\"" + Attr(pr.name) + " 펌웨어\" OSSwitch=\"0\" yn=\"1\" Version=\"" +
                       Attr(firmware->version) + "\" fileNameChangeTarget=\"Y\" Compress=\"Y\"/>";
  s.Page("/_Menu/Datadeck/note/CheckFirmware.asp",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Firmware>" + firmware_entries + "</Firmware>", xml);
  s.Page("/_menu/Datadeck/note/SetStati.asp", "OK", "text/html");
  // The advertisement the upgrade and completion pages show.
  s.Page("/_Menu/Datadeck/Note/AutoPopUpManager.asp",
         "<html><body id=\"\" style=\"margin:0;background:#eef3f8;font:12px sans-serif\">"
         "<p style=\"padding:30px;text-align:center\">QN700 5.12.0035</p></body></html>",
         "text/html; charset=utf-8");
}

bool WriteServersTable(const fs::path& path, const std::string& base_url) {
  std::string t = "[Servers]\r\nWebHost=" + base_url + "\r\nWebHostSecure=" + base_url + "\r\nMemberSite=" +
                  base_url + "\r\nMemberSiteSecure=" + base_url + "\r\nDataServer=" + base_url +
                  "\r\nReportServer=" + base_url + "\r\n[Download]\r\n";
  // All nine codes lead to the same folder, so the code a program picks makes no difference. The
  // address ends in kDataRoot, the part that PackagePath begins with.
  for (int code = 1; code <= 9; ++code)
    t += std::to_string(code) + "=" + base_url + RoadCatalogue::kDataRoot + "\r\n";
  return WriteFile(path, t);
}

RoadCard::RoadCard(fs::path root, fs::path manifest, RoadProduct product)
    : root_(std::move(root)), manifest_(std::move(manifest)), product_(std::move(product)) {
  const std::string app = product_.app_folder;
  // Only fills the members with default files; nothing is on disk until Build, so a caller may
  // change or clear them before that.
  user_files = {
      {"MyPhotos/여행/seoul.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'p')},
      {"Music/drive.mp3", std::string(5000, 'm')},
      {app + "/UserData/favorites.dat", "home|37.5665|126.9780\r\nwork|37.4|127.1\r\n"},
  };
  old_map_files = {
      {app + "/Mapdata/map.dat", "12345"},
      {app + "/Mapdata/old_roads.dat", std::string(2000, 'o')},
  };
}

// Written beside the manifest and renamed over it, so that a program reading at that moment finds
// the old text or the new one, never a part. It names root_, the root given at construction, and
// not the one CurrentRoot reads.
bool RoadCard::WriteManifest() const {
  std::error_code ec;
  fs::create_directories(manifest_.parent_path(), ec);
  const fs::path tmp = manifest_.string() + ".tmp";
  if (!WriteFile(tmp, "[volume]\nroot=" + root_.string() + "\nkind=removable\nlabel=" + label + "\ndevice=" + device + "\nserial=" + serial +
                          "\ntotal=" + std::to_string(total_mb) + "M\nfree=" + std::to_string(free_mb) + "M\n"))
    return false;
  fs::rename(tmp, manifest_, ec);
  return !ec;
}

// The entry has no name because Build and CardFilesOf use the package's own. With this display
// name Serve lists the file in the AeroDataSet set, not the modelling one.
RoadPackage AerialPhotoPackage(std::string bytes) {
  return {.name = "aerial_seoul.img",
          .extract = "\\v3ds\\Aero",
          .entries = {{"", std::move(bytes)}},
          .map_type = 1,
          .display_name = kAerialPhotoName,
          .file_path = "\\AERO\\32GB"};
}

// Version 5.12.0030 gives the text "#5.12.0030 KR 2025" and a line end, in UTF-16LE behind the
// byte-order mark.
std::string MapDataInfoBytes(const std::string& version) {
  return "\xFF\xFE" + text::Utf8ToUtf16LeBytes("#" + version + " KR 2025\r\n");
}

bool RoadCard::Build() {
  std::error_code ec;
  fs::create_directories(root_, ec);
  const std::string app = product_.app_folder;
  // Field 4 holds the product code, the same value that Serve lists as ProductCode when catalogue
  // and card share a product.
  if (!devinfo::WriteDevInfoFile(root_ / app / "devinfo.bin", 256, 1,
                                 {{1, "ID-1"}, {2, "DEV2"}, {3, "OEM3"}, {4, product_.product_code}, {7, "7.1.0"},
                                  {8, "B1234"}, {9, "P8RR"}}))
    return false;
  // From here on the first failed write keeps the later ones from running. The manifest comes
  // last, so a card is listed only once all its files are written.
  bool ok = WriteFile(root_ / app / "Mapdata/mapdatainfo.bin", MapDataInfoBytes(product_.old_map_version));
  for (const auto& [rel, bytes] : old_map_files) ok = ok && WriteFile(root_ / rel, bytes);
  for (const auto& [rel, bytes] : user_files) ok = ok && WriteFile(root_ / rel, bytes);
  for (const auto& [rel, file] : large_user_files) ok = ok && file.Write(root_ / rel);
  // An empty error_file makes a card without one.
  if (!error_file.empty()) ok = ok && WriteFile(root_ / error_file, "E0017 GPS module reset\r\n");
  return ok && WriteManifest();
}

// Falls back to the original root when the manifest is missing or names no removable volume;
// CurrentLabel has no such fallback and returns an empty string.
fs::path RoadCard::CurrentRoot() const {
  const std::string r = ManifestValue(manifest_, "root", root_);
  return r.empty() ? root_ : fs::path(r);
}

std::string RoadCard::CurrentLabel() const { return ManifestValue(manifest_, "label", root_); }

bool SparseFile::Write(const fs::path& path) const {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Sets the full length without writing data, and the gaps read as zeros; only the blocks are
  // written after that. Blocks must end within size, or the file grows past it and SameAs refuses
  // it.
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : blocks)
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
  // close stands first so that the descriptor is released after a failed write too.
  return ::close(fd) == 0 && ok;
}

// Compares 1 MiB at a time with the expected bytes, so memory use doesn't grow with the file. The
// length is checked first, so a file with extra bytes at its end differs.
bool SparseFile::SameAs(const fs::path& path) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
  std::vector<char> piece(1 << 20), expected(piece.size());
  for (uint64_t at = 0; same && at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (::pread(fd, piece.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      same = false;
      break;
    }
    // The buffer is reused and still holds the last piece's blocks, so it is zeroed before the
    // blocks of this piece are laid in.
    std::fill(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(n), '\0');
    for (const auto& [offset, bytes] : blocks) {
      // The part of the block that falls into this piece.
      const uint64_t from = std::max(offset, at), to = std::min(offset + bytes.size(), at + n);
      // A block may cross pieces: four bytes at offset 1048574 put their first two at the end of
      // the first piece and the other two at the start of the second. A block outside the piece
      // has from at or past to and adds nothing.
      for (uint64_t i = from; i < to; ++i) expected[i - at] = bytes[i - offset];
    }
    same = std::equal(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n), expected.begin());
    at += n;
  }
  ::close(fd);
  return same;
}

// The standard fixes the sequence of mt19937, and no distribution is used, so a seed gives the
// same bytes with any standard library.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A folder that can't be opened gives an empty map, and an error on the way ends the walk with
// what was found so far. Empty folders leave no trace in the result.
std::map<std::string, std::string> ReadTree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = ReadFile(it->path());
  }
  return files;
}

}  // namespace velor::testing
