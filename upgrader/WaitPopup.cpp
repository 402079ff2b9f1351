#include "upgrader/WaitPopup.h"

#include "common/service/UserInfo.h"
#include "common/ui/SplashScreenEx.h"
#include "upgrader/DlgManger.h"
#include "upgrader/WxPage.h"

namespace velor::upgrader {

wxWindow* WindowOf(IPage* page) {
  auto* w = dynamic_cast<WxPage<wxWindow>*>(page);
  return w ? w->window() : nullptr;
}

WxWaitPopup::WxWaitPopup() {
  splash_ = new ui::CSplashScreenEx();
  splash_->Create(nullptr, "", 0,
                  ui::CSplashScreenEx::CSS_FADEIN | ui::CSplashScreenEx::CSS_FADEOUT |
                      ui::CSplashScreenEx::CSS_CENTERSCREEN);
  splash_->SetBitmap();
  splash_->SetTextFont();
  splash_->SetTextRect(wxRect(wxPoint(10, 60), wxPoint(290, 103)));
  splash_->SetTextColor(wxColour(80, 80, 80));
  splash_->SetTextFormat(ui::CSplashScreenEx::DT_CENTER | ui::CSplashScreenEx::DT_VCENTER);
}

WxWaitPopup::~WxWaitPopup() {
  if (wxWindow* top = followed_.get()) top->Unbind(wxEVT_MOVE, &WxWaitPopup::OnOwnerMoved, this);
  if (splash_) splash_->Destroy();
}

void WxWaitPopup::Show(IPage* over, const std::string& text) {
  if (!splash_) return;
  splash_->SetText(text);
  // Placed before it is mapped: a popup mapped at its last place and moved
  // over the window showed, until it painted, what it had covered there,
  // carried over the page at an offset.
  wxWindow* window = over ? WindowOf(over) : owner_;
  if (!window) window = owner_;
  if (window && window->IsShownOnScreen()) splash_->SetPlace(splash_->CentredOver(window));
  splash_->Show();
  PlaceOver(window);
  splash_->Refresh();
  splash_->Update();
}

void WxWaitPopup::PlaceOver(wxWindow* window) {
  if (!window) window = owner_;
  if (!splash_ || !window || !window->IsShownOnScreen() || !splash_->IsShown()) return;
  Follow(window);
  splash_->SetPlace(splash_->CentredOver(window));
  // The window may have been shown or raised after the popup: the popup is
  // what the member must see.
  splash_->Raise();
}

// A window dragged while it waits takes its popup along.
void WxWaitPopup::Follow(wxWindow* window) {
  over_ = window;
  wxWindow* top = wxGetTopLevelParent(window);
  if (top == followed_.get()) return;
  if (wxWindow* before = followed_.get()) before->Unbind(wxEVT_MOVE, &WxWaitPopup::OnOwnerMoved, this);
  followed_ = top;
  if (top) top->Bind(wxEVT_MOVE, &WxWaitPopup::OnOwnerMoved, this);
}

void WxWaitPopup::OnOwnerMoved(wxMoveEvent& e) {
  e.Skip();
  KeepOnTop();
}

void WxWaitPopup::KeepOnTop() {
  if (IsVisible() && over_) PlaceOver(over_.get());
}

void WxWaitPopup::Hide() {
  if (splash_) splash_->Hide();
}

bool WxWaitPopup::IsVisible() const { return splash_ && splash_->IsShown(); }

MessageBoxWorkflow::MessageBoxWorkflow() { ui::SetMessageBoxWorkflow(this); }
MessageBoxWorkflow::~MessageBoxWorkflow() { ui::SetMessageBoxWorkflow(nullptr); }

ui::CSplashScreenEx* MessageBoxWorkflow::WaitPopup() {
  CDlgManger* m = CDlgManger::Instance();
  auto* popup = m ? dynamic_cast<WxWaitPopup*>(m->WaitPopup()) : nullptr;
  return popup ? popup->splash() : nullptr;
}

int32_t MessageBoxWorkflow::UpgradeStep() {
  CUserInfo* user = CUserInfo::GetInstance();
  return user ? user->upgrade_step.load() : 0;
}

void MessageBoxWorkflow::SendUpgradePageTimer(int timer_id) {
  CDlgManger* m = CDlgManger::Instance();
  if (m && m->upgrade_page()) m->upgrade_page()->SendTimer(timer_id);
}

void MessageBoxWorkflow::StartUpgradePageTimer(int timer_id, int period_ms) {
  CDlgManger* m = CDlgManger::Instance();
  if (m && m->upgrade_page()) m->upgrade_page()->StartPageTimer(timer_id, period_ms);
}

}  // namespace velor::upgrader
