#include "upgrader/dialogs/FirmwareWorker.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/ServerIFManger.h"
#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/version_info.h"
#include "common/platform/win32_error.h"
#include "common/service/FileDownloader.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/QUSProcess.h"
#include "common/service/ServerTable.h"
#include "common/service/ZipArchive.h"

namespace velor::upgrader {

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 100;
constexpr uint32_t kExtractBuffer = 65536;
// The package did not open as an archive.
constexpr int32_t kPackageUnreadable = 3008;

void Log(const std::string& line) { VELOR_LOG(line); }

void ShowCopyFailed(const std::string& path, int err) {
  ShowMessageBox(kMbOk, text::Format("펌웨어 자동 설치에 실패 했습니다.\r\n아래 경로에서 직접 복사하여 "
                                     "사용하세요.\r\n\r\n%s\r\n\r\n에러원인 : %s",
                                     path.c_str(), ErrnoText(err).c_str()));
}

// Copies one file onto the card below its application root, its folders
// made; 0 or the errno. The name is the card's (FAT ignores case). Every
// folder, the application root's own included, is reached from the card's
// root (the application root itself where the card's is not known) without
// following a link, and the old file is replaced only by a whole new one.
int CopyToCard(const fs::path& source, const std::string& card_root, const std::string& root, std::string_view rel) {
  if (root.empty()) return ENOENT;  // the card has no application folder to copy into
  const fs::path confine = card_root.empty() ? fs::path(root) : fs::path(card_root);
  platform::FolderFd made;
  if (const int e = platform::OpenFolderBelow(confine, root, true, made)) return e;
  const auto target = paths::ResolveNoCase(root, rel);
  if (!target) return EPERM;
  platform::CopyFileOptions options;
  options.keep_times = false;
  return platform::CopyFileBelow(confine, source, *target, options);
}

}  // namespace

FirmwareWorkerConfig FirmwareConfigOf(const FirmwareDownloadJob& job) {
  FirmwareWorkerConfig cfg;
  cfg.job = job;
  CAppState* state = CAppState::GetInstance();
  cfg.target_folder = paths::Join(state ? state->program_folder : std::string(), "Firmware");
  cfg.statistics_url = ServerTable::Current().WebHost() + kStatisticsPage;
  cfg.product_code = state ? state->chosen_product.ProductCode : std::string();
  return cfg;
}

CFirmwareWorker::CFirmwareWorker(FirmwareWorkerConfig config) : cfg_(std::move(config)) {}

CFirmwareWorker::~CFirmwareWorker() {
  std::lock_guard lock(request_mu_);
  if (worker_) {
    worker_->cancel = 1;
    worker_->CloseConnection();
  }
}

std::string CFirmwareWorker::PackagePath() const {
  return paths::Join(cfg_.target_folder, SafeComponent(cfg_.job.file_name));
}

// The package's folder and its file name without the extension; a name
// without one gets a folder name of its own.
std::string CFirmwareWorker::ExtractFolder() const {
  const std::string name = SafeComponent(cfg_.job.file_name);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name + "_files" : name.substr(0, dot);
  return paths::Join(cfg_.target_folder, stem);
}

bool CFirmwareWorker::PrepareTarget() {
  std::error_code ec;
  fs::create_directories(cfg_.target_folder, ec);
  ForceDeleteFile(PackagePath());  // a file in the way goes, read-only or not
  return !ec;
}

int32_t CFirmwareWorker::DownloadWorker() {
  DownloadRequest request;
  request.url = cfg_.job.image_url;
  PrepareTarget();
  request.target_folder = cfg_.target_folder;
  request.save_name = SafeComponent(cfg_.job.file_name);
  request.owner = cfg_.owner;
  request.byte_report = 0;

  CFileDownloader downloader;
  downloader.SetRequest(&request);
  downloader.open_folder = 0;
  download_result_ = downloader.Download(cfg_.stop, cfg_.pause, 2);
  Log(text::Format("펌웨어 다운로드 결과 %d", download_result_));

  if (download_result_ != kDownloadOk) {
    request_finished_ = 1;
    return download_result_;
  }
  PostStatistics();
  if (cfg_.job.compress == 1)
    installed_ = CopyFirmware() == kDownloadOk;
  else if (text::EqualsNoCase(cfg_.job.product_name, kAndroidModelCode))
    installed_ = CopyOtaPackage() == 1;
  else
    installed_ = true;
  return download_result_;
}

std::string CFirmwareWorker::StatisticsForm() const {
  auto q = [](const std::string& v) { return QueryValue(v); };
  return text::Format(
      "UserID=%s&ProductCode=%s&PdaType=%s&MemorySize=%s&MapVersion=%s&AppVersion=%s&DownLoadSize=%d"
      "&InstallType=%s&ContentsType=%d&InstallSize=%d&SelectType=%s&RCode=%d&RMsg=%s&DownloadTime=%d"
      "&FirmVersion=%s",
      q(cfg_.job.user_id).c_str(), q(cfg_.product_code).c_str(), q(cfg_.job.file_name).c_str(), "Free", "NULL",
      "NULL", 0, "NULL", kFirmwareContentsKind, 0, "Auto", download_result_, "NULL", 0, q(cfg_.job.version).c_str());
}

void CFirmwareWorker::PostStatistics() {
  auto request = std::make_shared<CQUSRequest>();
  request->url = cfg_.statistics_url;
  request->form_body = StatisticsForm();
  request->owner = cfg_.owner;
  request->http_status = 200;
  request_finished_ = 0;
  {
    std::lock_guard lock(request_mu_);
    request_ = request;
    worker_ = CQUSProcess::Start(request);  // shows "Cannot Start New Thread" itself
    if (!worker_) {
      request_.reset();
      return;  // the copy runs all the same
    }
    ++in_flight_;
  }
  // The report arrives on the owner's thread; it gets a bounded wait, after
  // which the request is cancelled (it still reports, once).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(cfg_.statistics_wait_ms);
  while (!request_finished_.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  if (!request_finished_.load()) {
    Log("펌웨어 통계 요청 시간 초과");
    std::lock_guard lock(request_mu_);
    if (worker_) {
      worker_->cancel = 1;
      worker_->CloseConnection();
    }
  }
}

void CFirmwareWorker::OnRequestDone(const CQUSRequest* request) {
  {
    std::lock_guard lock(request_mu_);
    if (in_flight_ > 0) --in_flight_;
    if (request && request_.get() == request) {
      request_.reset();
      worker_.reset();
    }
  }
  request_finished_ = 1;
}

int32_t CFirmwareWorker::CopyFirmware() {
  const fs::path package = PackagePath();
  const fs::path folder = ExtractFolder();
  CZipArchive zip;
  if (zip.Open(package) != CZipArchive::OpenResult::kOk) {
    Log("펌웨어 압축 파일 열기 실패 " + package.string());
    return kPackageUnreadable;
  }
  // The whole package is unpacked before anything goes onto the card: a
  // broken package leaves the card as it was.
  struct Entry {
    fs::path extracted;
    std::string name;
  };
  std::vector<Entry> files;
  const uint64_t count = zip.GetCount();
  for (uint64_t i = 0; i < count; ++i) {
    const auto info = zip.GetFileInfo(i);
    if (!info) return zip.Codes().read_failed;
    uint32_t err = 0;
    const int rc = zip.ExtractFile(i, &folder, err, true, nullptr, kExtractBuffer);
    if (rc != zip.Codes().ok) {
      Log("펌웨어 압축 해제 실패 " + zip.m_strErrorText);
      zip.Close();
      return rc;
    }
    if (info->is_directory || info->is_special) continue;
    files.push_back({zip.ExtractedFileName(), paths::ToSlashes(info->name)});
  }
  zip.Close();

  const std::string root = cfg_.job.card_folder;
  if (root.empty()) {
    // No application folder on the card (or one leading off it): the files
    // stay unpacked on the PC for the user to copy, and nothing counts as
    // installed.
    Log("펌웨어 복사 대상 없음");
    ShowCopyFailed(folder.string(), ENOENT);
    return zip.Codes().invalid;
  }
  for (const Entry& e : files) {
    // The entry's name below the card's application root; the archive kit
    // has refused names that climb out already, the card's links are
    // refused by the copy.
    std::string rel = e.name;
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    const int err = CopyToCard(e.extracted, cfg_.job.card_root, root, rel);
    if (err != 0) ShowCopyFailed(e.extracted.string(), err);
  }
  return kDownloadOk;
}

int CFirmwareWorker::CopyOtaPackage() {
  const std::string source = PackagePath();
  const std::string name = "full_quokka-ota-QKA." + SafeComponent(cfg_.job.version) + "-signed.zip";
  const int err = CopyToCard(source, cfg_.job.card_root, cfg_.job.card_folder, name);
  if (err == 0) return 1;
  ShowCopyFailed(source, err);
  return 0;
}

std::string MakeVersionTitle(const std::filesystem::path& downloader) {
  std::array<uint16_t, 4> v{1, 0, 0, 0};
  if (const auto info = platform::ReadFileVersionInfo(downloader)) v = info->file_version;
  std::string t = text::Format("%d,%d,%d,%d", v[0], v[1], v[2], v[3]);
  t = t.substr(0, t.find_last_of(','));
  return "(v." + t + ")";
}

}  // namespace velor::upgrader
