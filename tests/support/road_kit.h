// What one navigation upgrade needs around the programs, built by code: the
// maker's catalogue (the member's device list, the version list, the map and
// application lists and their ZIP packages), the servers table that points the
// programs at the local service, and a memory card as a folder listed in a
// VELOR_VOLUMES manifest (the device folder with devinfo.bin, the map data
// information, old map files, the user's own files and an error file).
//
// Tests, the benchmark and the demo share it; the sizes are the caller's, so a
// test keeps its catalogue small and the benchmark makes gigabytes.
//
//   RoadCatalogue cat(dir / "catalogue");
//   cat.AddPackage({.name = "map.zip", .extract = "\\v3ds\\Mapdata", .entries = ...});
//   cat.Build();                 // ZIPs and list files on disk
//   LocalService svc(cat.folder());
//   cat.Serve(svc);              // the pages that are not plain files
//   WriteServersTable(program / "servers.ini", svc.BaseUrl());
//   RoadCard card(dir / "card", dir / "volumes.txt");
//   card.Build();
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/local_service.h"
#include "tests/support/zip_builder.h"

namespace velor::testing {

// The one product of the road.
struct RoadProduct {
  std::string name = "QN700";
  std::string code = "C-01";
  std::string product_code = "QN-700";
  std::string server_type = "1";
  std::string volume_label = "QN700";
  std::string terminal_name = "우리집 내비";  // the member's own name for the device
  std::string recent_download = "2025-11-30";
  std::string app_folder = "v3ds";     // the device folder on the card
  std::string old_map_version = "5.12.0030";
  std::string new_map_version = "5.12.0035";
  std::string service_version = "1101";
  std::string memory_mb = "4096";
};

// The display names of the two kinds of aerial data (single files of a set
// that the data set links to).
inline constexpr const char* kAerialPhotoName = "항공사진";
inline constexpr const char* kAerialModelName = "항공모델링";

struct RoadPackage {
  std::string name;          // file name, e.g. "map.zip"
  std::string extract;       // card folder, e.g. "\\v3ds\\Mapdata"
  std::vector<ZipEntry> entries;
  bool application = false;  // listed in the application list, else the map list
  // 0: a ZIP of the data set's map list. 1: one file, not unpacked, of an
  // aerial set the data set links to: entries[0] holds its bytes, it lands
  // on the card as extract\name. An aerial modelling file (display name
  // kAerialModelName) is linked as "AeromodelSet", the others as
  // "AeroDataSet"; a catalogue with such a file makes the device take
  // aerial data.
  int map_type = 0;
  std::string display_name;  // empty: the name
  std::string file_path;     // the service folder ("\\AERO\\32GB"); empty: "\\MAP" or "\\APP"
};

// The firmware the service offers for the product after a good run
// (CheckFirmware.asp): a ZIP package (Compress "Y") that the firmware dialog
// unpacks into the card's application root. Its files come under names of
// their own and its QLUpdate.cfg lists the renames to their final names,
// which the follow-up applies (fileNameChangeTarget "Y", yn "1").
struct RoadFirmware {
  std::string name = "QN700_FW.zip";
  std::string version = "2.1.7";
  // The image (path below the application root, which is the card's root on
  // the road, and bytes), as the device finds it once the renames are
  // applied.
  std::string image = "v3ds/Firmware/QN700.img";
  std::string bytes;

  // The image's name on the card while it is not yet renamed.
  std::string PendingName() const { return image + ".new"; }
};

// The aerial photo of the road's catalogues: one file of the data set's
// aerial set (map type 1), moved into \v3ds\Aero rather than unpacked; a
// catalogue with it makes the device take aerial data.
RoadPackage AerialPhotoPackage(std::string bytes);

// mapdatainfo.bin as the device writes it: UTF-16LE, the byte-order mark,
// a mark, the version, a blank and the region.
std::string MapDataInfoBytes(const std::string& version);

class RoadCatalogue {
 public:
  explicit RoadCatalogue(std::filesystem::path folder, RoadProduct product = {});

  void AddPackage(RoadPackage package);
  // Writes the ZIP packages and the list files below the folder; false when a
  // package could not be written.
  bool Build();
  // Installs the pages that the programs ask for by form (the member's
  // devices, the versions, the data-set pages).
  void Serve(LocalService& service) const;

  const std::filesystem::path& folder() const { return folder_; }
  const RoadProduct& product() const { return product_; }

  // The member's other devices, listed after the product (before it with
  // others_first).
  std::vector<RoadProduct> other_devices;
  bool others_first = false;
  const std::vector<RoadPackage>& packages() const { return packages_; }
  // Where a package lies below the folder (and so its path on the service).
  std::string PackagePath(const RoadPackage& p) const;
  std::filesystem::path PackageFile(const RoadPackage& p) const { return folder_ / PackagePath(p).substr(1); }
  // Every file the packages and the firmware put on the card: path below the
  // card root ('/'), bytes. Entries given by file are read from it.
  std::map<std::string, std::string> CardFiles() const;
  // The files one package puts on the card, as above.
  std::map<std::string, std::string> CardFilesOf(const RoadPackage& p) const;
  // The firmware offered after a good run; none when unset.
  std::optional<RoadFirmware> firmware;
  // Where the firmware package lies on the service.
  std::string FirmwarePath() const;
  // The package's entries: the image under its name while it is copied, and
  // the pending-rename file.
  std::vector<ZipEntry> FirmwareEntries() const;

  // The list files' paths on the service.
  std::string MapListPath() const;
  std::string AppListPath() const;
  // Whether a package is a single aerial file (and so the device takes
  // aerial data).
  bool HasAerialData() const;

  // The download folder below the service (the [Download] address's path).
  static constexpr const char* kDataRoot = "/_ZARO_Data";

 private:
  std::filesystem::path folder_;
  RoadProduct product_;
  std::vector<RoadPackage> packages_;
};

// servers.ini at path: the web host and every download server code at base.
bool WriteServersTable(const std::filesystem::path& path, const std::string& base_url);

// A large user file kept sparse: zeros but for a few blocks at known
// offsets, so that a file over a gigabyte costs little to make and to check.
struct SparseFile {
  uint64_t size = 0;
  std::vector<std::pair<uint64_t, std::string>> blocks;  // offset, bytes

  bool Write(const std::filesystem::path& path) const;
  // Whether the file at path holds exactly these bytes (read in pieces).
  bool SameAs(const std::filesystem::path& path) const;
};

// A card: a folder with the files of a device that ran an older map, listed
// in a manifest of fake volumes.
class RoadCard {
 public:
  RoadCard(std::filesystem::path root, std::filesystem::path manifest, RoadProduct product = {});

  // Writes the card's files and the manifest; false on a write error.
  bool Build();
  // Rewrites only the manifest (sizes, kind).
  bool WriteManifest() const;

  uint64_t total_mb = 7600;
  uint64_t free_mb = 3000;
  std::string label = "VELOR";
  // The block device the manifest names for the card (no such node exists:
  // the format goes through the folder card's formatter) and its serial.
  std::string device = "/dev/velor-road-card";
  std::string serial = "1234-ABCD";

  // The user's own files (path below root, bytes): kept through the backup,
  // the format and the restore.
  std::map<std::string, std::string> user_files;
  // The user's large files (path below root): kept as the ones above.
  std::map<std::string, SparseFile> large_user_files;
  // The old map files the new map replaces.
  std::map<std::string, std::string> old_map_files;
  // The device's error file below "velorefc".
  std::string error_file = "velorefc/err_0001.log";

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& manifest() const { return manifest_; }
  // The card's current root as the manifest names it (a format moves it).
  std::filesystem::path CurrentRoot() const;
  // The card's current label as the manifest names it.
  std::string CurrentLabel() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path manifest_;
  RoadProduct product_;
};

// n bytes that a seed fixes (package contents that do not compress).
std::string RandomBytes(size_t n, unsigned seed);

// Files below a folder (path relative, '/'), with their bytes.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& folder);

}  // namespace velor::testing
