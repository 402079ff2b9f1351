// Setup records for the state-document tests and their writer process. Every
// value is derived from one generation number, so a document read back can be
// checked for coming whole from one write.
#pragma once

#include <cstdint>
#include <string>

#include "common/service/StateRecords.h"

namespace velor::testing {

// Install entries go to items with an even index only: four items with three installs each give 3,
// 0, 3 and 0, six in all. A test that needs other counts changes the record afterwards.
inline _SETUPINFO SampleSetup(uint32_t gen, int backups, int items, int installs_per_item) {
  const std::string g = std::to_string(gen);
  _SETUPINFO s;
  s.BinVersion = "1.7";
  s.PDAName = "PDA-" + g;
  s.InstallType = 3;
  // A negative value shows whether the sign survives the document.
  s.MemType = -1;
  s.VelorName = "벨로르 내비";
  s.VelorVer = "2.10." + g;
  s.MapVer = "09.03SE";
  s.AppBuild = "B" + g;
  // Too large for 32 bits, and different for each generation: generation 7 gives 5000000007.
  s.BackupSize = 5'000'000'000ull + gen;
  // The largest 64-bit unsigned value, so one step more would overflow.
  s.DnTotalSize = 18'446'744'073'709'551'615ull;
  // Two to the power of 32, the first value that a 32-bit field would turn into zero.
  s.InstallSize = 4'294'967'296ull;
  s.InstallPath = "\\velor3d";
  s.DownloadPath = "/home/u/받은 파일/Download";
  s.ExtractFolder = "/home/u/Download/Temp/8192MB";
  s.BackupFolder = "/home/u/Backup";
  s.eUpgradeStep = 4003;
  s.AppDnCnt = 1;
  s.Format = 1;
  s.BackupInstallDone = 0;
  s.UseBackup = 1;
  s.SystemShutdown = 0;
  s.FirmWareInstall = 1;
  for (int i = 0; i < backups; ++i) {
    _SETUPINFO_BACKUP b;
    b.FileSize = 5'000'000'000ull + static_cast<uint64_t>(i);
    b.bInstall = i % 2;
    b.bFolder = i == 0;
    b.bBackup = 1;
    b.FilePath = "\\velor3d\\Data" + std::to_string(i);
    // The generation ends the name, as in "-7", so each backup entry can be matched to its write.
    b.FileName = "파일" + std::to_string(i) + "-" + g;
    b.BackupPath = "/home/u/Backup/" + std::to_string(i);
    s.backup.push_back(b);
  }
  // Counts are taken from the filled tables, so they agree unless a test sets them otherwise.
  s.TotBackupCnt = static_cast<uint32_t>(s.backup.size());
  for (int i = 0; i < items; ++i) {
    _SETUPINFO_DN d;
    // Only the last item gets 1.
    d.enMemSize = i == items - 1 ? 1 : 0;
    d.DisplayName = "지도" + std::to_string(i);
    d.DisplaySubName = "sub" + g;
    d.Version = "09.0" + std::to_string(i % 10);
    d.VersionPath = "\\1401";
    d.FileName = "map" + std::to_string(i) + ".zip";
    d.FilePath = "/maps/" + g;
    d.FileSize = "5000000000";
    d.ExtractPath = "\\velor3d\\mapdata";
    d.InstallSize = "6000000000";
    d.ServerType = "8";
    d.IsSelectable = 1;
    d.Download = 0;
    d.SelectDownload = 1;
    d.eDownloadStatus = 5;
    d.InstTotalSize = 6'000'000'000ull;
    // Above the signed 32-bit maximum, so it has to be read as unsigned.
    d.dwMapType = 4'000'000'000u;
    d.MakeVer = "m" + g;
    const int n = i % 2 == 0 ? installs_per_item : 0;
    for (int k = 0; k < n; ++k) {
      _SETUPINFO_INST e;
      e.SrcName = "/home/u/Download/Temp/" + std::to_string(i) + "/f" + std::to_string(k) + ".dat";
      e.Size = 5'000'000'000ull + static_cast<uint64_t>(k);
      e.Inst = k % 2;
      e.Extract = 1;
      d.install.push_back(e);
    }
    d.InstCnt = static_cast<int32_t>(d.install.size());
    s.download.push_back(d);
  }
  s.MapDnCnt = static_cast<int32_t>(s.download.size());
  return s;
}

}  // namespace velor::testing
