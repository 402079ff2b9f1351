#include "upgrader/pages/SelectNaviDlg.h"

#include <wx/dcbuffer.h>

#include <filesystem>

#include "common/device/AppState.h"
#include "common/device/DataSetChoice.h"
#include "common/device/MapDataCommon.h"
#include "common/device/MapDataValidation.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/spawn.h"
#include "common/platform/sysinfo.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/CustomComboBox.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/Skin.h"
#include "common/ui/VELORCheckBox.h"
#include "common/ui/WxMessageTarget.h"
#include "upgrader/DlgManger.h"
#include "upgrader/ManagerStart.h"
#include "upgrader/Startup.h"
#include "upgrader/Painting.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/pages/SelectNaviModel.h"

namespace velor::upgrader {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOptimisationText =
    "효율적인 메모리 활용을 위해 메모리 최적화가 진행됩니다.\r\n최적화 진행 시 메모리가 초기화되오니 메모리 내 "
    "Deivce.uid 파일과 velro3d\r\n폴더 내 VelorData 폴더는 반드시 PC에 백업 하신 후 진행 부탁드립니다.";
constexpr const char* kBackupLabel = "메모리카드 자동 백업";
constexpr int kStartupCheckMs = 5;
constexpr int kStartupChecks = 101;

CAppState& State() { return *CAppState::GetInstance(); }
CVelorParser& Parser() { return *CVelorParser::GetInstance(); }

}  // namespace

CSelectNaviDlg::CSelectNaviDlg(wxWindow* parent)
    : wxPanel(parent, 130, wxPoint(kPageX, kPageY), wxSize(kPageWidth, kPageHeight), wxBORDER_NONE) {
  Hide();
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  ui::SetUpSkinnedFont(resource_font_, font_);
  skin_ = std::make_unique<ui::CDialogSkin>(this);
  skin_->LoadBitmaps();
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });
  State().choice_page = target_;

  next_ = new ui::CButtonEx();
  next_->Create(this, IDC_NEXT, wxRect(100, 412, 246, 50));
  next_->SetBitmaps(IDB_NEXT_NORMAL, IDB_NEXT_HOVER, IDB_NEXT_PRESSED, IDB_NEXT_DISABLED);
  next_->SetCursorId(ui::IDC_SKIN_HAND);
  next_->SetCaption("다음");
  // The member's list is still on its way: Next has nothing to work with.
  ShowNext();
  data_sets_ = new ui::CCustomComboBox();
  data_sets_->Create(this, IDC_DATA_SETS, wxRect(185, 235, 235, 19));
  sizes_ = new wxComboBox(this, IDC_MEMORY_SIZES, "", wxPoint(185, 260), wxSize(235, 19), 0, nullptr,
                          wxCB_DROPDOWN | wxCB_READONLY);
  applications_ = new wxComboBox(this, IDC_APPLICATIONS, "", wxPoint(185, 285), wxSize(235, 19), 0, nullptr,
                                 wxCB_DROPDOWN | wxCB_READONLY);
  applications_->Hide();
  applications_->Disable();
  backup_ = new ui::CVELORCheckBox();
  backup_->Create(wxRect(wxPoint(296, 185), wxPoint(309, 198)), IDC_BACKUP_OPTION, this);
  backup_->SetCheck(ui::BST_CHECKED);

  Bind(wxEVT_PAINT, &CSelectNaviDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNext(); }, IDC_NEXT);
  Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnDataSetChange(); }, IDC_DATA_SETS);
  Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnMemorySizeChange(); }, IDC_MEMORY_SIZES);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBackupOption(); }, IDC_BACKUP_OPTION);
  startup_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnStartupCheck(); });
}

CSelectNaviDlg::~CSelectNaviDlg() {
  startup_timer_.Stop();
  // The fetch may be sending its verdict to this page: the closed target
  // answers it, then the fetch ends.
  target_->Close();
  fit_sets_.Stop();
  firmware_.Stop();
  road_read_.Stop();
  if (CAppState* state = CAppState::GetInstance(); state && state->choice_page == target_) state->choice_page.reset();
  if (skin_) skin_->DeleteBitmaps();
}

platform::TargetHandle CSelectNaviDlg::target() const { return target_; }

platform::LRESULT CSelectNaviDlg::OnMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_FILL_SELECTION:
      OnFillSelection(static_cast<int32_t>(m.wParam));
      return 0;
    case WM_DATASET_CHECK:
      return OnCheckDataSet(m.wParam, m.lParam);
    case WM_FIT_SETS_DONE:
      fit_sets_.Done();
      ShowNext();
      OnFitSetsDone(static_cast<int>(m.wParam));
      return 0;
    case WM_FIRMWARE_DONE:
      firmware_.Done();
      ShowNext();
      OnFirmwareDone();
      return 0;
    case WM_ROAD_READ:
      road_read_.Done();
      OnRoadRead();
      ShowNext();
      return 0;
    case WM_CARD_CHECKED:
      road_read_.Done();
      OnCardChecked(static_cast<int32_t>(m.lParam), m.wParam != 0);
      ShowNext();
      return 0;
    case WM_SHOW_ROAD:
      if (CSetupInfo* setup = GetSetupInfo()) promise_ = setup->promised_road;
      ShowScope(false);
      return 0;
    default:
      return 0;
  }
}

void CSelectNaviDlg::OnMemberListReady(int32_t device_index) {
  WriteMemberDevices();
  target_->Post(WM_FILL_SELECTION, static_cast<platform::WPARAM>(device_index));
}

void CSelectNaviDlg::EndProgram() {
  if (CDlgManger* m = CDlgManger::Instance()) {
    m->DestroyPages();
    if (IMainDialog* main = m->main_dialog()) main->EndDialog(1);
  }
}

void CSelectNaviDlg::OnFillSelection(int32_t device_index) {
  // 1. The row on show: the member's device that the connected card is.
  const _NAVILIST* row = nullptr;
  if (const auto index = MemberRowForCards(MemberProducts(), device_index, ConnectedCardProducts())) {
    row = &*std::next(Parser().NaviList.begin(), static_cast<std::ptrdiff_t>(*index));
    if (static_cast<int32_t>(*index) != device_index)
      VELOR_LOG("연결된 카드의 단말 : " + row->Name + " (" + row->ProductCode + ")");
  } else if (device_index >= 0 && static_cast<size_t>(device_index) < Parser().NaviList.size()) {
    VELOR_LOG("연결된 카드가 회원의 단말이 아님");
  }
  if (!row) {
    ShowMessageBox(kMbOk, kNoMemberDevice);
    EndProgram();
    return;
  }
  row_ = *row;
  has_row_ = true;
  // 2. The map-data code takes the row (WM_DATASET_CHECK 1 comes back).
  MapDataFillSetFromServer(&row_, State().data_set_choices);
  // 3.
  data_sets_->Clear();
  sizes_->Enable();
  SetNextWanted(true);
  // 4. The data sets that fit the card, fetched on the worker while the
  // window's loop runs; the page goes on in OnFitSetsDone.
  verdict_shown_ = false;
  const auto fit = [] { return MapDataFitSetsToCard(State().data_set_choices); };
  if (fit_sets_.Start(target_, WM_FIT_SETS_DONE, fit)) {
    ShowNext();
    return;
  }
  OnFitSetsDone(fit());
}

void CSelectNaviDlg::OnFitSetsDone(int fitted) {
  // A list that could not be fetched reports nothing by itself: the member
  // hears of the failed request.
  if (!fitted) {
    if (!verdict_shown_) ShowMessageBox(kMbOk, kServerTrouble);
    EmptyAndDisableAll();
    EndProgram();
    return;
  }
  // 5.
  data_sets_->Clear();
  const std::vector<std::string> items = DataSetItems(State().data_set_choices.choices);
  for (size_t i = 0; i < items.size(); ++i) {
    const SelectionRecord& r = State().data_set_choices.choices.at(items[i]);
    data_sets_->AddItem(static_cast<int>(i), items[i], r.icon_id, r.display_value != 0, false);
  }
  if (!items.empty()) data_sets_->SetSelection(0);
  // 6.
  if (!FillSizeAndApplication()) return;
  // 7., 8.
  MatchConnectedDevice();
  target_->Send(WM_DATASET_CHECK, 1, 0);
  // 9. The memory optimisation instead of the upgrade.
  const std::string capacity = State().CapacityNameFromMB(0);
  if (OffersOptimisation(row_.Name, capacity, State().IsFastBootSupported())) {
    OfferOptimisation();
    return;
  }
  // 10. The page shows itself once the main dialog and it are visible.
  if (!started_) {
    startup_checks_ = 0;
    startup_timer_.Start(kStartupCheckMs);
  }
  // 11. The loading popup stays while the scope's firmware list is fetched.
  UpdateInstallScope();
  if (firmware_.Running() || road_read_.Running()) return;
  if (CDlgManger* m = CDlgManger::Instance(); m && m->IsWaitMessageVisible()) m->HideWaitMessage();
}

void CSelectNaviDlg::OnFirmwareDone() {
  // A list that could not be had leaves the scope as it was; the next
  // change of the choice asks again.
  ShowScope(false);
  if (road_read_.Running()) return;
  if (CDlgManger* m = CDlgManger::Instance(); m && m->IsWaitMessageVisible()) m->HideWaitMessage();
}

void CSelectNaviDlg::OnRoadRead() {
  // The choice changed while its files were read: they are read again.
  if (road_stale_) {
    road_stale_ = false;
    UpdateInstallScope();
    return;
  }
  const int32_t type = road_records_ ? InstallTypeOfRecords(*road_records_) : kEnvNothing;
  if (!ValidatesCard(type)) {
    OnCardChecked(type, false);
    return;
  }
  // A partial update meets the validation's check of the card at Next, which
  // may turn it into a full install: the page asks that check first, so that
  // the road it says is the road the run takes (on the worker: the check
  // asks the service and reads the card).
  const _VERSIONINFO entry = State().chosen_version;
  const auto check = [entry] { return int64_t{MapDataCardForcesFullInstall(entry)}; };
  if (road_read_.Start(target_, WM_CARD_CHECKED, check, type)) return;
  OnCardChecked(type, check() != 0);  // no thread to be had: the check waits here
}

void CSelectNaviDlg::OnCardChecked(int32_t install_type, bool card_unmatched) {
  if (road_stale_) {
    road_stale_ = false;
    road_records_.reset();
    UpdateInstallScope();
    return;
  }
  if (card_unmatched) VELOR_LOG("메모리 카드의 지도 데이터가 데이터 셋과 맞지 않음 : 전체설치");
  promise_ = PromiseOf(install_type, road_records_ ? road_records_->pc : _SETUPINFO{}, card_unmatched);
  road_records_.reset();
  ShowScope(true);
  if (firmware_.Running() || road_read_.Running()) return;
  if (CDlgManger* m = CDlgManger::Instance(); m && m->IsWaitMessageVisible()) m->HideWaitMessage();
}

void CSelectNaviDlg::OnStartupCheck() {
  const bool visible = GetParent()->IsShown() && IsShown();
  if (!visible && ++startup_checks_ < kStartupChecks) return;
  startup_timer_.Stop();
  started_ = true;
  Show();
}

void CSelectNaviDlg::EmptyAndDisableAll() {
  for (wxComboBox* c : {sizes_, applications_}) {
    c->Clear();
    c->Disable();
  }
  size_keys_.clear();
  data_sets_->Clear();
  data_sets_->Disable();
  SetNextWanted(false);
}

void CSelectNaviDlg::SetNextWanted(bool on) {
  next_wanted_ = on;
  ShowNext();
}

void CSelectNaviDlg::ShowNext() {
  // A button that does nothing is not drawn as one that works: while the
  // member's list, the data sets or the firmware list are fetched it is
  // drawn disabled (OnNext refuses it then too).
  const bool loading = !has_row_ || fit_sets_.Running() || firmware_.Running() || road_read_.Running();
  next_->Enable(next_wanted_ && !loading);
}

std::string CSelectNaviDlg::SelectedDataSet() const {
  const int sel = data_sets_->GetSelection();
  return sel == wxNOT_FOUND ? std::string() : data_sets_->GetString(sel).utf8_string();
}

int32_t CSelectNaviDlg::SelectedSizeKey() const {
  const int sel = sizes_->GetSelection();
  return sel == wxNOT_FOUND || sel >= static_cast<int>(size_keys_.size()) ? -1 : size_keys_[sel];
}

bool CSelectNaviDlg::FillSizeAndApplication() {
  sizes_->Clear();
  size_keys_.clear();
  const bool selected = data_sets_->GetSelection() != wxNOT_FOUND;
  const SizeLists lists =
      FillSizeLists(EntriesOf(State().data_set_choices.choices, SelectedDataSet()), selected);
  if (!lists.filled) return false;
  for (const SizeItem& s : lists.sizes) {
    sizes_->Append(wxString::FromUTF8(s.text));
    size_keys_.push_back(s.key);
  }
  if (!lists.sizes.empty()) sizes_->SetSelection(lists.selected);
  if (lists.sizes_enabled) sizes_->Enable(*lists.sizes_enabled);
  if (lists.next_enabled) SetNextWanted(*lists.next_enabled);
  applications_->Clear();
  applications_->Append(wxString::FromUTF8(lists.application));
  applications_->SetSelection(0);
  applications_->Disable();
  return true;
}

void CSelectNaviDlg::TakeHeaderTexts(int32_t key) {
  const SelectionRecord* r = FindEntry(State().data_set_choices.choices, SelectedDataSet(), key);
  if (!r) return;
  CVelorParser& p = Parser();
  if (!r->entry.InstallPath.empty()) p.RecentInstallPath = r->entry.InstallPath;
  if (!r->entry.MapVer.empty()) p.RecentMapVer = r->entry.MapVer;
  if (!r->entry.AppVer.empty()) p.RecentAppVer = r->entry.AppVer;
  if (!r->entry.AppBuild.empty()) p.RecentAppBuild = r->entry.AppBuild;
}

void CSelectNaviDlg::MatchConnectedDevice() {
  CAppState& state = State();
  state.selected_index = 0;
  for (size_t i = 0; i < state.connected_devices.size(); ++i) {
    const _CONNECTED_DEVICE_INFO& d = state.connected_devices[i];
    if (d.nSource == 10 && d.strIdentity[3] == Parser().ProductCode) {
      state.selected_index = static_cast<int32_t>(i);
      break;
    }
  }
  if (data_sets_->GetCount() > 0) TakeHeaderTexts(SelectedSizeKey());
}

platform::LRESULT CSelectNaviDlg::OnCheckDataSet(uint64_t what, int64_t size_mb) {
  const DataSetCheck c = DataSetCheckOf(what, size_mb);
  if (what >= 2 && what <= 4) verdict_shown_ = true;
  if (c.take_row && has_row_) {
    // The version list is asked for the row's product; the upgrade takes a
    // copy of the row.
    Parser().ProductCode = row_.ProductCode;
    State().joined_device_id = row_.ProductCode;
    State().chosen_product = row_;
    Refresh(false);
  }
  if (c.disable_next) SetNextWanted(false);
  if (c.disable_sizes) sizes_->Disable();
  if (!c.message.empty()) ShowMessageBox(kMbOk, c.message);
  return 1;
}

void CSelectNaviDlg::OnDataSetChange() {
  if (data_sets_->GetCount() == 0) return;
  FillSizeAndApplication();
  TakeHeaderTexts(size_keys_.empty() ? -1 : size_keys_[0]);
  UpdateInstallScope();
}

void CSelectNaviDlg::OnMemorySizeChange() {
  if (data_sets_->GetSelection() == wxNOT_FOUND || sizes_->GetSelection() == wxNOT_FOUND) return;
  const SelectionRecord* r = FindEntry(State().data_set_choices.choices, SelectedDataSet(), SelectedSizeKey());
  if (r) {
    std::vector<std::string> items;
    for (unsigned i = 0; i < data_sets_->GetCount(); ++i) items.push_back(data_sets_->GetString(i).utf8_string());
    const int follow = FollowSize(items, *r);
    if (follow >= 0) data_sets_->SetSelection(follow);
  }
  UpdateInstallScope();
}

void CSelectNaviDlg::OnBackupOption() {
  CUserInfo* user = CUserInfo::GetInstance();
  if (!user) return;
  if (backup_->GetCheck() == ui::BST_CHECKED) {
    user->use_backup = 1;
    return;
  }
  const int32_t kind = State().GetSelectedDeviceKind();
  if (kind != 256 && kind != 16 && kind != 4096) ShowMessageBox(kMbOk, "", 3);
  user->use_backup = 0;
}

void CSelectNaviDlg::OnNext() {
  // The member's list (no row yet), the data sets or the firmware list are
  // still being fetched: there is nothing to choose from yet.
  if (!has_row_ || fit_sets_.Running() || firmware_.Running() || road_read_.Running()) return;
  // The last Next's preparation still works with the choice.
  if (CDlgManger* m = CDlgManger::Instance(); m && m->Busy()) return;
  NextState s;
  s.language = platform::UserDefaultLanguage();
  s.data_set_selected = data_sets_->GetSelection() != wxNOT_FOUND;
  s.size_count = static_cast<int>(sizes_->GetCount());
  s.size_selected = sizes_->GetSelection() != wxNOT_FOUND;
  const NextRefusal refusal = NextRefusalBeforeEntry(s);
  if (refusal != NextRefusal::kNone) {
    ShowMessageBox(kMbOk, NextRefusalText(refusal, State().CapacityNameFromMB(0)));
    if (refusal == NextRefusal::kNotKorean) EndProgram();
    return;
  }
  const SelectionRecord* r = FindEntry(State().data_set_choices.choices, SelectedDataSet(), SelectedSizeKey());
  if (!r) return;
  CAppState& state = State();
  state.chosen_version = r->entry;
  if (LogManager* log = AppLog()) log->stat.SetServerVersions(r->entry.MapVer, r->entry.AppBuild);
  state.memory_size_text = r->entry.Memory;
  Parser().MemoryClass = CapacityClassFromMB(mapdata::MemoryMB(r->entry.Memory));
  Parser().CardClass = CapacityClassFromMB(state.GetSelectedDevice().nTotalMB);
  if (applications_->GetSelection() == wxNOT_FOUND) {
    ShowMessageBox(kMbOk, NextRefusalText(NextRefusal::kNoApplication, ""));
    return;
  }
  // A crash from here on brings the card's manager file and the install
  // state of this choice with its report.
  BT_SetManagerXML(ManagerXmlPath());
  if (CUserInfo* user = CUserInfo::GetInstance())
    if (const auto setup = InstallStatePath(user->settings.GetDownloadFolder(), state.chosen_product.Name,
                                            text::Format("%u", mapdata::MemoryMB(r->entry.Memory))))
      BT_SetSetupXML(setup->string());
  CDlgManger* m = CDlgManger::Instance();
  if (!m) return;
  m->ShowWaitMessage(m->select_page(), kWaitPreparing);
  m->NextStep(0);
}

void CSelectNaviDlg::OfferOptimisation() {
  platform::OpenWithDesktop(ServerTable::Current().WebHost() + kOptimisationFaq);
  if (ShowMessageBox(kMbConsent, kOptimisationText, 16) == kMbResultNo) {
    EndProgram();
    return;
  }
  const auto name = platform::MapModuleName(kFormatterProgram);
  if (!name || !platform::SpawnProcess(platform::ProgramFolder() / *name, {}))
    if (LogManager* log = AppLog()) log->WriteLine("Formatter 실행 실패 - CSelectNaviDlg.");
  if (CDlgManger* m = CDlgManger::Instance(); m && m->main_dialog())
    m->main_dialog()->CallLater(1000, [] {
      if (CDlgManger* mm = CDlgManger::Instance()) {
        IMainDialog* main = mm->main_dialog();
        mm->DestroyPages();
        if (main) main->EndDialog(1);
      }
    });
}

// The road is decided from the card and the records before the page says it:
// the choice on show becomes the application state's as Next makes it, so
// that the state files and the check of a finished run are this choice's,
// and the files are read on a worker (the card may be slow). The page shows
// the road once they are in; Next waits for them.
void CSelectNaviDlg::UpdateInstallScope(bool may_fetch) {
  const SelectionRecord* r = nullptr;
  if (data_sets_->GetSelection() != wxNOT_FOUND && sizes_->GetCount() > 0)
    r = FindEntry(State().data_set_choices.choices, SelectedDataSet(), SelectedSizeKey());
  have_entry_ = r != nullptr;
  // A read under way is of an earlier choice: its records do not count.
  if (road_read_.Running()) road_stale_ = true;
  if (!r) {
    promise_ = RoadPromise{};
    ShowScope(may_fetch);
    return;
  }
  CAppState& state = State();
  state.chosen_version = r->entry;
  state.memory_size_text = r->entry.Memory;
  if (road_read_.Running()) return;  // read again when it ends
  auto records = std::make_shared<RoadRecords>();
  road_records_ = records;
  const RoadPaths paths = RoadPathsOfChoice();
  if (road_read_.Start(target_, WM_ROAD_READ, [records, paths] {
        *records = ReadRoadRecords(paths);
        return int64_t{0};
      })) {
    ShowNext();
    return;
  }
  *records = ReadRoadRecords(paths);  // no thread to be had: the read waits here
  OnRoadRead();
}

void CSelectNaviDlg::ShowScope(bool may_fetch) {
  ScopeFacts facts;
  facts.have_entry = have_entry_;
  facts.road = promise_.road;
  facts.product_name = State().chosen_product.Name;
  // Next's decision holds the run to the road the page says.
  if (CSetupInfo* setup = GetSetupInfo()) setup->promised_road = have_entry_ ? promise_ : RoadPromise{};
  // The list is not read while the worker fills it: the scope is worked out
  // again when the fetch ends, with the choice of that moment.
  static const RecordList<_FIRMWARESET> kNone;
  bool fetch = false, pending = false;
  scope_ = InstallScope(facts, [&]() -> const RecordList<_FIRMWARESET>& {
    pending = firmware_.Running();
    if (pending) return kNone;
    fetch = may_fetch && Parser().FirmwareList.empty();
    return Parser().FirmwareList;
  });
  // Whether the update takes a firmware is not known before the list is in:
  // the line says nothing meanwhile (Next waits for the list too).
  if (pending || fetch) scope_.clear();
  if (!scope_.empty() && scope_ != logged_scope_) {
    logged_scope_ = scope_;
    if (LogManager* log = AppLog()) log->WriteLine("설치 범위 : " + scope_);
  }
  Refresh(false);
  if (!fetch) return;
  CDlgManger* m = CDlgManger::Instance();
  if (m && !m->IsWaitMessageVisible()) m->ShowWaitMessage(m->select_page(), kWaitPreparing);
  if (firmware_.Start(target_, WM_FIRMWARE_DONE, [] { return int64_t{CheckFirmware()}; })) {
    ShowNext();
    return;
  }
  CheckFirmware();  // no thread to be had: the fetch waits here
  OnFirmwareDone();
}

void CSelectNaviDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  skin_->Paint(dc, true);
  const wxBitmap bg = ui::LoadSkinBitmap(IDB_PAGE_BACKGROUND);
  if (bg.IsOk()) dc.DrawBitmap(bg, 0, 0);
  if (has_row_) {
    wxBitmap picture;
    if (row_.EndService == "Y") {
      picture = ui::LoadSkinBitmap(IDB_SERVICE_ENDED);
    } else if (auto path = ProductPicturePath(platform::ProgramFolder(), row_.Name); !path) {
      picture = ui::LoadSkinBitmap(IDB_NO_PICTURE);
    } else {
      std::error_code ec;
      if (!fs::exists(*path, ec))
        picture = ui::LoadSkinBitmap(IDB_NO_PICTURE);
      else if (const wxImage img = ui::LoadPictureFile(*path, wxBITMAP_TYPE_BMP); img.IsOk())
        picture = wxBitmap(img);
    }
    if (picture.IsOk()) dc.DrawBitmap(picture, 306, 60);
  }
  dc.SetBackgroundMode(wxTRANSPARENT);
  dc.SetFont(FaceAt(font_, 8, 700));
  dc.SetTextForeground(wxColour(0, 150, 136));
  DrawLine(dc, scope_, wxRect(wxPoint(200, 355), wxPoint(434, 373)), false);
  dc.SetFont(FaceAt(font_, 8, 600));
  dc.SetTextForeground(wxColour(85, 85, 85));
  const _NAVILIST& shown = State().chosen_product;
  DrawLine(dc, shown.TerminalName, wxRect(wxPoint(160, 73), wxPoint(309, 91)));
  DrawLine(dc, shown.ProductCode, wxRect(wxPoint(160, 96), wxPoint(309, 114)));
  DrawLine(dc, shown.RecentDownload, wxRect(wxPoint(160, 119), wxPoint(309, 137)));
  dc.SetFont(FaceAt(font_, 9, 600));
  dc.SetTextForeground(wxColour(119, 119, 119));
  DrawLine(dc, kBackupLabel, wxRect(wxPoint(312, 182), wxPoint(459, 200)));
}

}  // namespace velor::upgrader
