/*
 * Decides, without a window, what the completion page shows and which steps it takes. One table,
 * kResults, maps a code to its ResultLook; text, button places, text box, FAQ link and firmware
 * notices are all derived from that row and so agree with each other. CCompleteFlow holds the
 * state of the page: SetResult starts and keeps the statistics requests, OnRequestDone lets them
 * go, and OnExit gives them a bounded wait before it asks for the manager's exit. Apart from
 * these, WriteDeviceMarkOnCard puts the chosen product's code on the card.
 */
#include "upgrader/pages/CompleteModel.h"

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/VelorParser.h"
#include "common/service/QUSProcess.h"
#include "upgrader/DlgManger.h"

namespace velor::upgrader {

namespace {

// The shared endings of the long texts.
#define VELOR_SOLVE_TAIL \
  "\r\n\r\n아래의 [해결하기] 버튼을 클릭하셔서 자세한 내용 및 해결방법을 확인하신 후\r\n 업그레이드를 다시 진행하여 주시기 바랍니다."
// These are macros because the compiler joins only adjacent literals, which is how the table's
// texts take them in. The doubled & becomes a single one when the page draws the text.
#define VELOR_CALL_CENTRE "고객센터(0000-0000) 또는 홈페이지 - 고객만족센터 - 궁금해요Q&&A에"
#define VELOR_ASK_TAIL "\r\n\r\n" VELOR_CALL_CENTRE "\r\n 문의하여 주시기 바랍니다."

constexpr const char* kSolve = "해결하기";
constexpr const char* kLatest = "최신정보보기";
// Fills the second %s of kTextStopped; the first takes the device name.
constexpr const char* kResumeNote = "추후에 이어서 설치가 가능합니다.";

constexpr const char* kTextSuccess =
    "\r\n%s 단말기 %s 버전 업그레이드가 완료되었습니다.\r\n아래의 [최신정보보기]를 클릭하시면 업그레이드와 \r\n관련된 "
    "정보를 확인하실 수 있습니다.\r\n";
constexpr const char* kTextStopped = "%s 단말기 설치 중 중지 하셨습니다. \r\n\r\n%s";
constexpr const char* kTextFormat14 =
    "메모리카드를 포멧하던 도중 문제가 발생 하였습니다.\r\n 해당 증상의 원인은 아래를 참고하여 주시기 바랍니다.\r\n\r\n"
    "1. SD카드가 Lock 상태인 경우\r\n2. SD카드 내 저장된 파일에 문제가 있는 경우\r\n3. SD카드와 PC연결이 불안정한 경우" VELOR_SOLVE_TAIL;
constexpr const char* kTextCardSpace15 =
    "메모리카드의 업그레이드 파일이 저장될 공간이 부족합니다.\r\n해당 증상의 원인은 아래를 참고하여 주시기 바랍니다.\r\n\r\n"
    "1. SD카드에 최신 버전 벨로르 프로그램 설치 공간이 부족한 경우\r\n2. 업그레이드 진행 중인 SD카드에 파일을 저장하는 "
    "경우\r\n\r\n아래의 [해결하기] 버튼을 클릭하셔서 자세한 내용 및 해결방법을 확인하신 후 \r\n업그레이드를 다시 진행하여 "
    "주시기 바랍니다.";
// Codes 14 and 20 list the same causes but lead to different FAQ pages, FAQ_11 and FAQ_2.
constexpr const char* kTextFormat20 =
    "메모리카드를 포맷하던 도중 문제가 발생 하였습니다.\r\n해당 증상의 원인은 아래를 참고하여 주시기 바랍니다.\r\n\r\n"
    "1. SD카드가 Lock 상태인 경우\r\n2. SD카드 내 저장된 파일에 문제가 있는 경우\r\n3. SD카드와 PC연결이 불안정한 경우" VELOR_SOLVE_TAIL;
constexpr const char* kTextInstall21 =
    "다운로드 된 데이터를 설치하던 도중 문제가 발생하였습니다.\r\n 해당 증상의 원인은 아래를 참고하여 주시기 "
    "바랍니다.\r\n\r\n1. 업그레이드 도중 메모리카드를 PC에서 제거한 경우\r\n2. 다운로드 된 데이터를 설치하는 과정에서 "
    "오류가 발생한 경우\r\n3. SD 카드가 Lock 상태인 경우" VELOR_SOLVE_TAIL;
constexpr const char* kTextBackup22 =
    "메모리카드에 벨로르 프로그램을 제외한 파일을\r\n백업하던 중 문제가 발생하였습니다.\r\n해당 증상의 원인은 아래를 "
    "참고하여 주시기 바랍니다.\r\n\r\n1. SD카드 내 저장된 파일에 문제가 있어 삭제가 되지 않는 경우\r\n2. 일시적인 "
    "현상으로 SD카드 내 파일 백업이 실패되는 경우" VELOR_SOLVE_TAIL;
constexpr const char* kTextNoSource = "원본 파일을 찾을 수 없습니다. \r\n\r\n업그레이드를 다시 시도해 주세요.";
constexpr const char* kTextCardUnreadable =
    "PC에 연결된 SD카드를 정상적으로 읽을 없습니다.\r\n해당 증상의 원인은 아래를 참고하여 주시기 바랍니다.\r\n\r\n"
    "1. SD카드가 PC에 연결되지 않거나 연결 상태가 불안정한 경우\r\n2. SD카드리더기에 문제가 발생된 경우" VELOR_SOLVE_TAIL;
// The second %s takes the logged error text, which may hold anything; Fill does not look for
// formats in it.
constexpr const char* kTextMtp =
    "MTP Device에 파일 복사중 오류가 발생하였습니다.\r\n\r\n%s 단말기를 PC에 재 연결 후 다시 시도해 주세요.\r\n\r\n오류 "
    "원인 : %s";
constexpr const char* kTextCardSpace3010 =
    "메모리카드의 업그레이드 파일이 저장될 공간이 부족합니다\r\n해당 증상의 원인은 아래를 참고하여 주시기 바랍니다.\r\n\r\n"
    "1. SD카드에 최신 버전 벨로르 프로그램 설치 공간이 부족한 경우\r\n2. 업그레이드 진행 중인 SD카드에 파일을 저장하는 "
    "경우" VELOR_SOLVE_TAIL;
constexpr const char* kTextPcSpace =
    "하드디스크에 업그레이드 파일이 저장될 공간이 부족합니다.\r\n해당 증상의 원인은 아래를 참고하여 주시기 "
    "바랍니다.\r\n\r\n1. PC 저장 공간이 부족하여 업그레이드 파일을 다운로드 받을 수 없는 경우\r\n2. 다른 저장공간으로 "
    "설정이 필요한 경우\r\n\r\n아래의 [해결하기] 버튼을 클릭하여 자세한 내용과\r\n 해결방법을 확인하실 수 있습니다.";
constexpr const char* kTextDownloadNet =
    "파일 다운로드 중 인터넷 연결 문제가 발생하였습니다.\r\n해당 증상의 원인은 아래를 참고하여 주시기 바랍니다." VELOR_SOLVE_TAIL;
// This text and kTextExtras have their numbers, 24 and 31, written in, so their rows use Plain and
// pass no number.
constexpr const char* kTextLanguage =
    "24번 오류입니다.\r\n\r\n사용하고 계신 PC의 언어설정을 확인하신 후\r\n 다시 업그레이드를 진행해주시기 "
    "바랍니다.\r\n\r\n[설정방법] :\r\n 제어판 > 시계, 언어 및 국가별 옵션 > 국가 및 언어 > 키보드 및 언어 "
    "탭의\r\n표시언어를 한국어로 변경";
constexpr const char* kTextExtras =
    "31번 오류입니다.\r\n\r\n부가 컨텐츠 설치를 완료하지 못했습니다.\r\n벨로르 매니저의 '부가 컨텐츠 다운로드' 메뉴를 "
    "통해\r\n최신 주유정보 및 안전운행구간 데이터를 업데이트 하실 수 있으며,\r\n 동일한 문제가 반복될 "
    "경우\r\n" VELOR_CALL_CENTRE "\r\n 문의하여 주시기 바랍니다";
constexpr const char* kTextUnpack =
    "다운로드 된 업그레이드 파일의 압축을 해제하던 중 문제가 발생하였습니다.\r\n아래의 [해결하기] 버튼을 클릭하셔서 "
    "자세한 내용 및 해결방법을 확인하신 후\r\n 업그레이드를 다시 진행하여 주시기 바랍니다.";
constexpr const char* kTextPcNet =
    "다운로드가 진행될 PC에 인터넷 연결 문제가 발생하였습니다." VELOR_SOLVE_TAIL;
// The number reaches %d as ready text, since Fill treats %d and %s alike.
constexpr const char* kTextNumbered = "%d번 오류입니다." VELOR_ASK_TAIL;

struct ResultRow {
  int32_t code;
  ResultLook look;
};

// These helpers fill ResultLook by position, as do the rows for 0 and 3001, so a change to the
// order of its fields must be followed in all of them.
constexpr ResultLook Plain(const char* text) { return {text, ResultArgs::kNone, 0, IDB_RESULT_FAILED, nullptr, nullptr, false}; }
constexpr ResultLook WithArgs(const char* text, ResultArgs args) {
  return {text, args, 0, IDB_RESULT_FAILED, nullptr, nullptr, false};
}
// Caption and FAQ code are set together: the caption makes the button appear, and the code gives
// it a page to open.
constexpr ResultLook Solve(const char* text, const char* faq) {
  return {text, ResultArgs::kNone, 0, IDB_RESULT_FAILED, kSolve, faq, false};
}
// n is given row by row because it does not follow from the result code: 3032 shows 9, 3034 shows
// 11 and 3037 shows 15.
constexpr ResultLook Numbered(int n) { return {kTextNumbered, ResultArgs::kNumber, n, IDB_RESULT_FAILED, nullptr, nullptr, false}; }
// Both stop codes, 1 and 3014, share this look: a picture of their own and no solve button.
constexpr ResultLook Stopped() {
  return {kTextStopped, ResultArgs::kDeviceAndResumeNote, 0, IDB_RESULT_STOPPED, nullptr, nullptr, false};
}

// Every code the page knows; any other shows the unknown-error text with the
// failure picture and no solve button.
constexpr ResultRow kResults[] = {
    {0, {kTextSuccess, ResultArgs::kDeviceAndVersion, 0, IDB_RESULT_SUCCESS, kLatest, "FAQ_4", true}},
    // A page shown without a run result: the success look, the unknown text.
    {3001, {kUnknownResultText, ResultArgs::kNone, 0, IDB_RESULT_SUCCESS, nullptr, nullptr, true}},
    {1, Stopped()},
    {3014, Stopped()},
    {14, Solve(kTextFormat14, "FAQ_11")},
    {15, Solve(kTextCardSpace15, "FAQ_1")},
    {16, Plain("백업 파일이 없습니다.")},
    {17, Plain("셋업 파일 작성 중 오류입니다.")},
    {18, Plain("백업 데이터 셋팅 중 오류 입니다.")},
    {19, Plain("인스톨 중 파일 생성 오류 입니다.")},
    {20, Solve(kTextFormat20, "FAQ_2")},
    {21, Solve(kTextInstall21, "FAQ_0")},
    {22, Solve(kTextBackup22, "FAQ_5")},
    {23, Solve(kTextBackup22, "FAQ_5")},
    {24, Plain(kTextNoSource)},
    {29, Plain(kTextNoSource)},
    {30, Plain(kTextNoSource)},
    {25, Plain("파일 이름이 잘못되어 백업이 실패하였습니다.")},
    {26, Solve(kTextCardUnreadable, "FAQ_9")},
    {27, Solve(kTextCardUnreadable, "FAQ_9")},
    {28, Solve(kTextCardUnreadable, "FAQ_9")},
    {32, WithArgs(kTextMtp, ResultArgs::kDeviceAndFileError)},
    {3004, Plain("서버에 다운로드 할 파일이 존재하지 않습니다. " VELOR_ASK_TAIL)},
    {3005, Plain("인터넷 페이지 에러입니다. " VELOR_ASK_TAIL)},
    {3007, Plain("Http 통신 에러입니다. " VELOR_ASK_TAIL)},
    {3008, Plain("압축풀기 실패입니다. " VELOR_ASK_TAIL)},
    {3009, Plain("파일 삭제 실패입니다. \r\n\r\n폴더 정리후 다시 시도해주세요.")},
    {3010, Solve(kTextCardSpace3010, "FAQ_1")},
    {3011, Plain("다운로드 서버 접속자가 많습니다.\r\n\r\n잠시 후 다시 시도해주세요.")},
    {3012, Plain("인터넷 연결이 원활하지 않습니다.\r\n\r\n잠시 후 다시 시도해 주세요.")},
    {3035, Plain("인터넷 연결이 원활하지 않습니다.\r\n\r\n잠시 후 다시 시도해 주세요.")},
    {3013, Plain("파일이 사용중입니다.\r\n\r\n폴더 정리 후 다시 다운로드 받아 주세요.")},
    {3015, WithArgs("%s 단말기 Version을 가져오는 도중 오류가 발생하였습니다.\r\n\r\n" VELOR_CALL_CENTRE " 문의하여 주시기 바랍니다.",
                    ResultArgs::kProductName)},
    {3016, WithArgs("%s 단말기 서버 다운로드 리스트를 셋팅 중에 오류가 발생하였습니다." VELOR_ASK_TAIL, ResultArgs::kDevice)},
    {3017, WithArgs("%s 단말기 서버 메모리 xml 파싱 중 에러가 발생하였습니다." VELOR_ASK_TAIL, ResultArgs::kDevice)},
    {3019, WithArgs("%s 단말기 서버 다운로드 리스트 파싱 중에 오류가 발생하였습니다." VELOR_ASK_TAIL, ResultArgs::kDevice)},
    {3020, WithArgs("%s 단말기 서버 XML에 오류가 있습니다." VELOR_ASK_TAIL, ResultArgs::kDevice)},
    {3021, WithArgs("%s 단말기 단말기의 최신 데이터가 없습니다." VELOR_ASK_TAIL, ResultArgs::kDevice)},
    {3033, Solve(kTextPcSpace, "FAQ_3")},
    {3036, Solve(kTextDownloadNet, "FAQ_12")},
    {3044, Plain(kTextLanguage)},
    {3047, Plain(kTextExtras)},
    {3048, Solve(kTextUnpack, "FAQ_10")},
    {3049, Solve(kTextPcNet, "FAQ_13")},
    {3050, Plain("다운로드 받은 데이터에 문제가 있습니다.\r\n\r\n잠시 후 재시도 해 주시기 바랍니다.")},
    {3024, Numbered(1)},
    {3025, Numbered(2)},
    {3026, Numbered(3)},
    {3027, Numbered(4)},
    {3028, Numbered(5)},
    {3029, Numbered(6)},
    {3030, Numbered(7)},
    {3031, Numbered(8)},
    {3032, Numbered(9)},
    {3034, Numbered(11)},
    {3037, Numbered(15)},
    {3038, Numbered(18)},
    {3039, Numbered(19)},
    {3040, Numbered(20)},
    {3041, Numbered(21)},
    {3042, Numbered(22)},
    {3043, Numbered(23)},
    {3045, Numbered(25)},
    {3046, Numbered(28)},
};

#undef VELOR_SOLVE_TAIL
#undef VELOR_CALL_CENTRE
#undef VELOR_ASK_TAIL

}  // namespace

ResultLook LookOfResult(int32_t code) {
  // The first match wins, so a second row for the same code would never be reached. The look is
  // returned by value, and its pointers lead to string literals, which outlive any caller.
  for (const ResultRow& row : kResults)
    if (row.code == code) return row.look;
  // The default member values are the look of an unknown code.
  return ResultLook{};
}

namespace {

// The table's texts are formats with "%s" (and "%d" for the numbered
// errors) only: each takes the next value in order. No value is read as a
// format.
std::string Fill(const char* format, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    // With {"11"}, "%d번" becomes "11번". Once the values are used up, a further %s is copied as it
    // stands, and a lone % at the end is safe because p[1] is then the terminating zero.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next < values.size()) {
      out += values[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::string ResultText(int32_t code, const ResultTextValues& v) {
  const ResultLook look = LookOfResult(code);
  switch (look.args) {
    case ResultArgs::kNone:
      // Returned without Fill, so a text without arguments keeps any % it has.
      return look.text;
    case ResultArgs::kDeviceAndVersion:
      return Fill(look.text, {v.device_name, v.version_text});
    case ResultArgs::kDeviceAndResumeNote:
      return Fill(look.text, {v.device_name, kResumeNote});
    case ResultArgs::kDeviceAndFileError:
      return Fill(look.text, {v.device_name, v.file_error});
    case ResultArgs::kProductName:
      return Fill(look.text, {v.product_name});
    case ResultArgs::kDevice:
      return Fill(look.text, {v.device_name});
    case ResultArgs::kNumber:
      // Code 3034 has number 11 and so begins "11번 오류입니다."
      return Fill(look.text, {std::to_string(look.number)});
  }
  // Reached only by an args value outside the enum; the format is then shown unfilled.
  return look.text;
}

ButtonPlace PlaceButtons(int32_t code) {
  ButtonPlace place;
  // With both buttons, close covers 140 to 220 and solve 240 to 320, 20 apart. Otherwise close
  // keeps its default 180 and solve_x stays empty, which tells the page to hide the solve button.
  if (LookOfResult(code).solve_caption) {
    place.close_x = 140;
    place.solve_x = 240;
  }
  return place;
}

// The failure texts run to ten lines: their box reaches down to the buttons,
// so that the last lines (what to do next) are never cut off.
Rect TextRectOf(int32_t code) {
  // The success box ends at 165, leaving room for the firmware notices from 170 on; the other box
  // ends at 315, 5 above the buttons. Code 3001 has the success look and takes the upper box too.
  return LookOfResult(code).success_look ? Rect{10, 94, 447, 165} : Rect{10, 109, 447, ButtonPlace::kY - 5};
}

std::string FaqUrl(int32_t code, const std::string& web_host) {
  const ResultLook look = LookOfResult(code);
  // An empty result makes OnSolve open nothing. With a host H, code 20 gives H, then kFaqPage,
  // then "?URLCode=FAQ_2".
  if (!look.faq_code) return {};
  return web_host + kFaqPage + "?URLCode=" + look.faq_code;
}

std::string AdPageUrl(const std::string& web_host, const std::string& token) {
  // The token is put in as given, so the caller has to pass it already encoded for a URL, as
  // OnAdTimer does with the output of TransformRequestParameter.
  return text::Format("%s?strType=%s&ADID=%s", (web_host + "/_Menu/Datadeck/Note/AutoPopUpManager.asp").c_str(),
                      token.c_str(), "FI4374");
}

std::string DeviceMarkPath(int32_t install_target, const std::string& default_path) {
  constexpr const char* kMark = "device.asn";
  std::string folder;
  // Target 2 gives "velor3d/device.asn" whatever the default path says; the path counts only for
  // targets other than 0, 1 and 2, where "/maps/velor/" gives "maps/velor/device.asn".
  if (install_target == 0 || install_target == 1) {
    folder = "v3ds";
  } else if (install_target == 2) {
    folder = "velor3d";
  } else {
    folder = paths::CollapseSlashes(paths::ToSlashes(default_path));
    while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The outer slashes are gone by now, so the check sees the path as it will be joined to the
    // root. A refused path is emptied, which puts the mark at the root.
    if (!folder.empty() && !paths::IsSafeRelative(folder)) folder.clear();
  }
  return folder.empty() ? kMark : folder + "/" + kMark;
}

bool WriteDeviceMarkOnCard() {
  CAppState* state = CAppState::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  if (!state || !fm || !state->HasSelectedDevice()) return false;
  // Without a parser the default path is empty, so the mark lands at the root unless the install
  // target names a folder.
  const std::string relative =
      DeviceMarkPath(state->chosen_product.TSType, state->parser ? state->parser->DefaultPath : std::string());
  const std::string root = fm->GetAppRoot();
  // The mark's folder below the root is the card's too: one that is a link
  // leading off the card gets no mark.
  const auto path = paths::ResolveNoCase(root, relative);
  if (!path) return false;
  // Made and written from the root through no link: a folder swapped for a
  // link after the look-up is refused, not followed.
  CreateFolderTreeBelow(root, path->parent_path().string());
  // Only a return of 1 counts as written.
  return fm->WriteTextFileBelow(root, path->string(), state->chosen_product.ProductCode) == 1;
}

bool ShowsFirmwareNotices(int32_t code, bool firmware_installed) {
  // The look is a success for 0 and for 3001, so the flag decides whether there is anything to
  // announce.
  return LookOfResult(code).success_look && firmware_installed;
}

// ---- the page's steps ----

CCompleteFlow::~CCompleteFlow() {
  *alive_ = false;
  // The host may already be partly destroyed here, as the page holds the flow as a member, so
  // CancelRequests must work from the flow's own records and leave host_ alone.
  CancelRequests();
}

void CCompleteFlow::SetResult(int32_t code) {
  result_ = code;
  // A stop sends no statistics; with request_finished_ set, OnExit then goes through without a
  // wait.
  if (code == kResultStopped || code == kResultStoppedDownload) {
    // Nothing to report; the backed-up files not yet back on the card are
    // recorded so that a later run can take them up.
    request_finished_ = true;
    // Written only for device kind 1, and only while the restoring of the backup is not marked as
    // done.
    if (host_.SelectedDeviceKind() == 1 && host_.BackupInstallDone() == 0) host_.WriteBackupState();
  } else {
    for (OwnedRequest& r : host_.PostStatistics(code)) {
      if (!r.request) continue;
      // Holding request and worker keeps both alive until the report arrives; in_flight_ counts
      // each one held.
      requests_.push_back(std::move(r));
      ++in_flight_;
    }
    // Only code 0 marks the card. 3001 shares the success look but is no finished run.
    if (code == 0 && host_.MarksDevice()) host_.WriteDeviceMark();
  }
  // Filled once and kept, so later changes to the chosen product do not alter the text on the
  // page.
  message_ = ResultText(code, host_.TextValues());
}

void CCompleteFlow::OnRequestDone(const CQUSRequest* request) {
  // The first report is enough: with two requests held, the next look after it leaves without
  // waiting for the other, which stays held until it reports or is cancelled by EndOfRunShutdown
  // or the destructor.
  request_finished_ = true;
  if (in_flight_ > 0) --in_flight_;
  // A null report counts as an end but names no record, so in_flight_ may drop below the number of
  // requests held.
  if (!request) return;
  // The record goes with its entry, once; a report of a request no longer
  // held changes nothing else.
  std::erase_if(requests_, [request](const OwnedRequest& r) { return r.request.get() == request; });
}

void CCompleteFlow::OnExit() {
  // exiting_ is never reset, so a second press during the wait starts no second chain of looks and
  // the exit is posted once.
  if (exiting_) return;
  exiting_ = true;
  host_.ShowWait(kWaitClosing);
  host_.StopUpgradeWorkers();
  // The first look happens at once: with nothing held, the exit is posted before OnExit returns.
  LookAgain(0);
}

// The report gets three looks 300 ms apart; the page keeps handling its
// messages in between, so a report that arrives is taken at once.
void CCompleteFlow::LookAgain(int look) {
  if (request_finished_ || requests_.empty()) {
    host_.PostManagerExit();
    return;
  }
  // Looks 0, 1 and 2 each set a timer, and look 3, about 900 ms after the press, gives up and
  // cancels.
  if (look < kExitLooks) {
    // The callback may outlive the flow, so it holds only a weak reference: lock fails once the
    // flow is gone, and only after that test is this used.
    std::weak_ptr<bool> alive = alive_;
    host_.CallLater(kExitLookMs, [this, alive, look] {
      if (auto a = alive.lock(); a && *a) LookAgain(look + 1);
    });
    return;
  }
  // The exit follows at once; the cancelled workers' reports are not waited for.
  CancelRequests();
  host_.PostManagerExit();
}

// Neither waits nor posts the manager's exit, unlike OnExit: the window is already closing when
// this is called.
void CCompleteFlow::EndOfRunShutdown() {
  host_.StopUpgradeWorkers();
  CancelRequests();
}

// A request still under way is told to stop: its worker fails at once and
// still reports, and the report removes the record.
void CCompleteFlow::CancelRequests() {
  // The entries stay in requests_: OnRequestDone removes each on its report, and the rest go with
  // the flow. Calling this twice is therefore possible and just repeats the order to stop.
  for (OwnedRequest& r : requests_) {
    if (!r.worker) continue;
    // Set before the connection is closed, so that the flag already stands when the worker's
    // transfer breaks off.
    r.worker->cancel = 1;
    r.worker->CloseConnection();
  }
}

}  // namespace velor::upgrader
