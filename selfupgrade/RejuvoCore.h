// Rejuvo's windowless part: the self-update before any window, the update
// worker of the update dialog and the product picture step. The dialog and
// the application object (Rejuvo.cpp) wire these to the window and process.
//
// Every file comes down under its own name into the staging folder
// ".rejuvo-download" of the program folder (same file system), is checked
// (its length against the listed Size; a program's or library's version note
// against the listed Version) and only then renamed over the installed file,
// once flushed; the update worker flushes and renames on a thread of its own
// while the next file comes down. A stopped, broken or failed download
// leaves the installed file as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/platform/message_target.h"
#include "common/service/FileDownloader.h"
#include "common/service/ParserRecords.h"

namespace velor {
class CVelorParser;
}

namespace velor::selfupgrade {

namespace fs = std::filesystem;

constexpr const char* kSelfListPath = "/_Menu/Datadeck/Info/SelfInfo_new.xml";
constexpr const char* kSuiteListPath = "/_Menu/Datadeck/Info/VersionInfo_new.xml";
constexpr const char* kPictureFolder = "ProductImages";
constexpr const char* kPicturePath = "/Images/product/manager/";
constexpr const char* kStagingFolder = ".rejuvo-download";
constexpr const char* kServerVistaName = "RejuvoVISTA.exe";
constexpr const char* kWebbridgeLibrary = "Webbridge.dll";
constexpr const char* kStartdeckProgram = "Startdeck.exe";
constexpr const char* kSwaplingProgram = "Swapling.exe";

// Result codes beside the downloader's.
constexpr int32_t kNoRequest = 3013;       // the request could not be made
constexpr int32_t kCheckFailed = 3050;     // the file came down but is not the listed one

std::string SelfListUrl();
std::string SuiteListUrl();
std::string PictureUrl(const std::string& picture_name);

// Run results of the application object.
enum RunResult : int32_t { kRunNone = 0, kRunOk = 1, kRunCancel = 2, kRunSelfUpdating = 2, kRunSwap = 100 };

// Downloads `url` into the staging folder of `folder`, checks it against
// `record` (null: no check beyond the downloader's own length test) and
// renames it to folder/store_name. The downloader's result, or kCheckFailed
// (the staged file is then deleted).
int32_t FetchChecked(CFileDownloader& downloader, DownloadRequest& request, const std::string& url,
                     const fs::path& folder, const std::string& store_name, const _UPDATEINFO* record,
                     const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause);

// Whether a downloaded file is the listed one (size and, for programs and
// libraries with a listed Version, the version note).
bool FileMatchesRecord(const fs::path& file, const _UPDATEINFO& record);

// The self-update over the parser's update list (SelfInfo): "Rejuvo.exe"
// comes down from its Vista name as "1.tmp", the others in place. Returns
// 3001 when every entry came down; *swap_ready is set when "1.tmp" is in
// place and checked. A failed "1.tmp" is deleted (no swap loop).
int32_t UpdateSelf(CVelorParser& parser, const fs::path& folder, bool* swap_ready);

// Removes what a killed run left staged: the partial downloads in the
// staging folders of the program folder and of its picture folder (a run
// continues its own partial files only while it lives, and a start comes
// after the single-instance check, so none is held). Links are left alone.
// The number of files removed.
int RemoveStaleStaging(const fs::path& folder);

// Status lines of the dialog, posted as values.
enum StatusLine : int32_t { kStatusLine = 1007, kFileNameLine = 1005, kVersionLine = 1006 };

struct WorkerHooks {
  // A status text for one line (the dialog posts it to itself).
  std::function<void(StatusLine line, const std::string& text)> status;
  // The file bar position set by the picture step.
  std::function<void(int32_t position)> file_bar;
  std::function<void()> close_plugwatch;
  std::function<void(const std::string& local_name)> register_server;
  std::function<void()> restart_plugwatch;
  platform::TargetHandle owner;  // progress messages of the downloader
};

// The update worker: every record of the parser's update list, then the
// picture step, then Plugwatch again. 1 when done; else the failing code
// (3014 when stopped), and nothing after the failing file is done.
int32_t RunUpgradeWorker(CVelorParser& parser, const fs::path& folder, const std::atomic<int32_t>* stop,
                         const std::atomic<int32_t>* pause, const WorkerHooks& hooks);

// Creates each missing folder along the path. False for "".
bool CreateFolderPath(const fs::path& path);

// The picture step: fallbacks, then each product's missing pictures. A
// picture the server does not have (404) is asked for once per run of the
// program: it is remembered and not asked for again.
void FetchProductPictures(CVelorParser& parser, const fs::path& folder, CFileDownloader& downloader,
                          DownloadRequest& request, const std::atomic<int32_t>* stop,
                          const std::atomic<int32_t>* pause, const WorkerHooks& hooks);

// What the dialog tells the user when the worker ends with this result:
// nothing after a success, a stop, the failed check (0) or a failure the
// downloader has shown itself (a file open elsewhere, a missing folder); the
// server-failure text after a failure of the server or the line; the local
// failure text with its code when a file could not be stored on this PC (a
// name the file system refuses, a write that failed), since the files after
// it stay old on every start until the user learns why.
enum class WorkerEnd { kQuiet, kServerFailure, kLocalFailure };
WorkerEnd ClassifyWorkerResult(int32_t worker_result);
std::string LocalFailureText(int32_t worker_result);
// The box's text for an exception that ended the start: its own message,
// cut to a buffer of 255 UTF-16 units (254 kept), never inside a character.
std::string ExceptionText(std::string_view what);

// Process-side steps of the dialog.
// Closes Plugwatch through its endpoint and waits (10 x 500 ms) for its
// process to end; false when it still runs.
bool ClosePlugwatch(const std::string& window_class, uint32_t pass_ms = 500);
// Registers a library with the suite's regsvr (argument vector, no shell).
void RegisterComServer(const fs::path& folder, const std::string& local_name);
// Starts Plugwatch from the folder when it is there.
void RestartPlugwatch(const fs::path& folder);
// Starts a program of the folder with "V_SUITE"; a failed start is ignored.
void StartWithSuiteToken(const fs::path& folder, const std::string& windows_name);

}  // namespace velor::selfupgrade
