// CDlgBrowser (page 129): the embedded web view that logs the member in by
// a form post and shows itself only when a watched page has loaded, and the
// back button "이전" (firmware mode) to the device choice page.
#pragma once

#include <wx/panel.h>

#include <functional>
#include <string>

#include "contents/StockroomApp.h"

namespace velor::ui {
class CVMHtmlView;
class CButtonEx;
}  // namespace velor::ui

namespace velor::stockroom {

constexpr int IDD_BROWSER = 129;
constexpr int IDC_BROWSER_BACK = 1008;

class CDlgBrowser : public wxPanel {
 public:
  CDlgBrowser(wxWindow* parent, ContentsMember& member, std::function<void()> back);

  // The chosen device, set by the device choice page before PostLogin.
  void SetDevice(const std::string& product_code, int32_t device_type);
  // Posts the member's login form of the mode to the login page; nothing
  // when a value cannot be coded. True when posted.
  bool PostLogin();

  ui::CVMHtmlView* View() const { return view_; }
  ui::CButtonEx* BackButton() const { return back_button_; }
  int LoginPosts() const { return posts_; }

 private:
  ContentsMember& member_;
  std::function<void()> back_;
  std::string product_code_;
  int32_t device_type_ = 0;
  ui::CVMHtmlView* view_ = nullptr;
  ui::CButtonEx* back_button_ = nullptr;
  int posts_ = 0;
};

}  // namespace velor::stockroom
