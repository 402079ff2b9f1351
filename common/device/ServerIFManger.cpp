/*
 * Builds the upgrade manager's web host requests from the user, application state and log
 * singletons. The device list and firmware calls share one path: encode the member values,
 * percent-encode them into a query, log the page alone, then hand the URL and a temporary file
 * path to the parser. Statistics go another way: a form body is put together as text and given to
 * a worker, and the caller receives request and worker as shared pointers. The forms read the
 * singletons as they are built, so the run's results must be in place before posting.
 */
#include "common/device/ServerIFManger.h"

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/RequestValues.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/QUSProcess.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

using text::Format;

constexpr int64_t kBytesPerMB = 1048576;
constexpr size_t kHistoryChars = 1023;
constexpr size_t kRMsgChars = 1023;
constexpr size_t kIdChars = 31;

// A value for a query or a form: percent-encoded; the empty value stays empty.
std::string Q(const std::string& v) { return QueryValue(v); }

// An encoded text cut to at most n characters, never inside an escape.
std::string CutEncoded(std::string s, size_t n) {
  if (s.size() <= n) return s;
  s.resize(n);
  // An escape takes three characters, so the last '%' must have two more behind it. With n = 4,
  // "ab%20" is first cut to "ab%2"; the '%' at 2 would need a length of 5, so the text shrinks to
  // "ab".
  const auto pct = s.find_last_of('%');
  if (pct != std::string::npos && pct + 3 > s.size()) s.resize(pct);
  return s;
}

// Every value through the encoder, in order; false at the first that fails.
bool TransformAll(std::initializer_list<std::pair<const std::string*, std::string*>> values) {
  return EncodeRequestValues(values);
}

std::string DownloadFolder(CUserInfo& user) { return user.settings.GetDownloadFolder(); }

// Types outside 0 to 4, such as the 6 and 7 that validation accepts, give an empty text, so their
// SelectType field is sent without a value.
std::string SelectType(int32_t install_type) {
  switch (install_type) {
    case 0: return "Beginner";
    case 1: return "Expert";
    case 2: return "Install";
    case 3: return "Patch";
    case 4: return "Update";
    default: return {};
  }
}

// Whole megabytes, rounded down: 1572864 bytes give 1, and anything below 1048576 gives 0.
int32_t ReportedMB(int64_t bytes) { return static_cast<int32_t>(bytes / kBytesPerMB); }

// Starts one post of the form to the statistics page; null when the worker
// could not be started (the worker has shown its box).
std::pair<std::shared_ptr<CQUSRequest>, std::shared_ptr<CQUSProcess>> StartPost(const std::string& form,
                                                                                 const platform::TargetHandle& owner) {
  auto request = std::make_shared<CQUSRequest>();
  request->url = ServerTable::Current().WebHost() + kStatisticsPage;
  request->form_body = form;
  request->owner = owner;
  request->http_status = 200;
  auto worker = CQUSProcess::Start(request);  // shows "Cannot Start New Thread" itself
  // Both pointers are null here, so a caller need only test the request.
  if (!worker) return {};
  return {request, worker};
}

}  // namespace

int GetUserNaviList(const std::string& product_code) {
  CUserInfo* user = CUserInfo::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!user || !parser) return 0;
  const std::string token = CUserInfo::kSuiteToken;
  std::string t_user, t_token, t_product, t_member;
  if (!TransformAll({{&user->user_id, &t_user},
                     {&token, &t_token},
                     {&product_code, &t_product},
                     {&user->member_code, &t_member}}))
    return kNotEncoded;
  const std::string page = ServerTable::Current().WebHost() + kUserNaviListPage;
  // Percent-encoding comes last, over the encoder's results, so the fields stay apart whatever
  // characters those results hold.
  const std::string url =
      page + Format("?Type=%s&userid=%s&Pwd=%s&AgentFlag=%d&MemberCode=%s&ProductCode=%s", Q(t_token).c_str(),
                    Q(t_user).c_str(), Q(user->password).c_str(), user->agent_flag, Q(t_member).c_str(),
                    Q(t_product).c_str());
  VELOR_LOG("GetUserNaviList " + page);  // never the query: it carries the password
  const std::string temp = paths::Join(DownloadFolder(*user), "NaviInfoTemp.xml");
  return parser->ParseUserNaviList(url, 0, temp) ? 1 : 0;
}

int CheckFirmware() {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!user || !state || !parser) return 0;
  const std::string token = CUserInfo::kSuiteToken;
  std::string t_token, t_user, t_product;
  // A failed encoding gives 0 here, the same as a failed parse; only GetUserNaviList tells the two
  // apart.
  if (!TransformAll({{&token, &t_token}, {&user->user_id, &t_user}, {&state->chosen_product.ProductCode, &t_product}}))
    return 0;
  const std::string page = ServerTable::Current().WebHost() + kCheckFirmwarePage;
  const std::string url = page + Format("?Type=%s&userid=%s&ProductCode=%s&AgentFlag=%d", Q(t_token).c_str(),
                                        Q(t_user).c_str(), Q(t_product).c_str(), user->agent_flag);
  VELOR_LOG("CheckFirmware " + page);
  const std::string temp = paths::Join(DownloadFolder(*user), "GetFirmwareDataTemp.xml");
  return parser->ParseFirmwareInfo(url, temp) ? 1 : 0;
}

std::string UsageStatisticsForm(const StatisticsSetup& setup, const StatisticsRun& run) {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  if (!user || !state) return {};
  std::string first, second, third;
  state->GetSelectedDeviceStrings(&first, &second, &third);
  const std::string select = SelectType(setup.InstallType);

  // The result message: the error history, or the program's version when the
  // run had no file errors.
  std::string history;
  LogManager* log = AppLog();
  if (log) {
    // This changes the log itself: the version text stays behind as its history, and building the
    // form again reports the same text.
    if (log->ErrorHistory().empty()) log->SetErrorHistory(state->version_display_text);
    history = log->ErrorHistory();
  }
  history = text::CutUtf16(history, kHistoryChars + 1);
  // The second cut is needed because encoding lengthens the text: 600 characters that each become
  // an escape grow to 1800, of which 1023 hold 341 whole escapes.
  const std::string rmsg = CutEncoded(Q(history), kRMsgChars);
  // The limit counts encoded characters. Eleven escapes, 33 characters, are cut to 31 and then
  // back to 30, leaving ten whole ones.
  const std::string uuid = CutEncoded(Q(first), kIdChars);
  const std::string oem = CutEncoded(Q(third), kIdChars);

  // Without a log these stay empty, and the form still carries their fields.
  std::string t0, t1, t2;
  std::string sd1, sd2, hdd1, hdd2, srv1, srv2;
  if (log) {
    t0 = log->stat.FormatSeconds(UpgradeStatRecord::kDownload);
    t1 = log->stat.FormatSeconds(UpgradeStatRecord::kUnpack);
    t2 = log->stat.FormatSeconds(UpgradeStatRecord::kInstall);
    sd1 = log->stat.card_first;
    sd2 = log->stat.card_second;
    hdd1 = log->stat.pc_first;
    hdd2 = log->stat.pc_second;
    srv1 = log->stat.server_first;
    srv2 = log->stat.server_second;
  }
  // The difference is reduced to 32 bits unsigned, so it is never negative: a start of 10 and an
  // end of 4 would give 4294967290. The outer cast matches %lu, as the size of unsigned long
  // differs between platforms.
  const auto download_time = static_cast<unsigned long>(
      static_cast<uint32_t>(user->run_end_time.load() - user->run_start_time.load()));
  const int32_t memory_class = CapacityClassFromMB(static_cast<uint32_t>(text::WToI(state->memory_size_text)));

  // The arguments must keep the order and types of the format. rmsg, uuid and oem are already
  // encoded and must not pass through Q again, which would escape their '%' signs. The version
  // pairs are encoded half by half around a literal '|'.
  return Format(
      "UserID=%s&ProductCode=%s&PdaType=%s&MemorySize=%d&MapVersion=%s&AppVersion=%s&AppBuild=%s&FirmVersion=%s"
      "&DownLoadSize=%d&InstallType=%s&ContentsType=%s&InstallSize=%d&SelectType=%s&RCode=%d&RMsg=%s"
      "&DownloadTime=%lu&UUID=%s&OEMNAME=%s&ServerType=%d&UP_DownFilesTime=%s&UP_ExtractFilesTime=%s"
      "&UP_InstallFilesTime=%s&UP_SDVer=%s|%s&UP_HDDVer=%s|%s&UP_ServerVer=%s|%s",
      Q(user->user_id).c_str(), Q(state->chosen_product.ProductCode).c_str(), Q(setup.PDAName).c_str(),
      memory_class, Q(setup.MapVer).c_str(), Q(setup.VelorVer).c_str(), Q(setup.AppBuild).c_str(),
      Q(run.firmware_version).c_str(), ReportedMB(setup.DnTotalSize), "Card", "100", ReportedMB(setup.InstallSize),
      Q(select).c_str(), run.result_code, rmsg.c_str(), download_time, uuid.c_str(), oem.c_str(),
      text::WToI(state->chosen_product.ServerType), Q(t0).c_str(), Q(t1).c_str(), Q(t2).c_str(), Q(sd1).c_str(),
      Q(sd2).c_str(), Q(hdd1).c_str(), Q(hdd2).c_str(), Q(srv1).c_str(), Q(srv2).c_str());
}

std::string DashcamAppStatisticsForm(const StatisticsSetup& setup) {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  if (!user || !state) return {};
  const _BLACKBOXAPPINFO& app = state->dashcam_app;
  // Three values share the ProductCode field, as in "M1^Name^2.0"; they are joined before Q, so
  // the separators are encoded with them.
  const std::string product =
      app.BlackBoxModelCode + "^" + state->chosen_product.Name + "^" + app.Version;
  // The dashcam application has no sizes of its own to report.
  return Format(
      "UserID=%s&ProductCode=%s&PdaType=%s&MemorySize=%d&MapVersion=%s&AppVersion=%s&DownLoadSize=%d"
      "&InstallType=%s&ContentsType=%d&InstallSize=%d&SelectType=%s&RCode=%d&RMsg=%s&DownloadTime=%d"
      "&FirmVersion=%s",
      Q(user->user_id).c_str(), Q(product).c_str(), Q(app.FileName).c_str(), state->GetProductCapacityClass(),
      Q(setup.MapVer).c_str(), Q(setup.VelorVer).c_str(), 0, "Card", 601, 0,
      Q(SelectType(setup.InstallType)).c_str(), 0, "", 0, Q(app.Version).c_str());
}

StatisticsPosts PostUsageStatistics(const StatisticsSetup& setup, const StatisticsRun& run) {
  StatisticsPosts posts;
  CAppState* state = CAppState::GetInstance();
  if (!state) return posts;
  std::tie(posts.run, posts.run_worker) = StartPost(UsageStatisticsForm(setup, run), run.owner);
  // The dashcam post depends on the run's post having started; otherwise both pairs stay null.
  if (!posts.run) return posts;
  // Only a run with result code 0 reports its dashcam application, which is why that form can send
  // a fixed RCode of 0.
  if (run.result_code == 0 && state->dashcam_chosen != 0)
    std::tie(posts.dashcam_app, posts.dashcam_app_worker) = StartPost(DashcamAppStatisticsForm(setup), run.owner);
  return posts;
}

}  // namespace velor
