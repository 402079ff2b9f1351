// CDlgBrowser (page 129): the embedded web view that logs the member in by
// a form post and shows itself only when a watched page has loaded, and the
// back button "이전" (firmware mode) to the device choice page. While the
// login's page loads, the page says so in place of the hidden view. A page
// that comes back with an error is posted again (a bounded number of times);
// a host that does not answer within the suite's bound on a request is not
// asked again. Once the view gives up, the page says that the service could
// not be reached.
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

  // What the page shows in place of the hidden view.
  enum class Wait { kNone, kLoading, kFailed };
  Wait WaitShown() const { return wait_; }
  static constexpr const char* kLoadingText = "페이지를 불러오는 중 입니다...";
  static constexpr const char* kFailedText = "서버와의 통신 장애가 발생하였습니다.\n잠시 후 다시 시도해 주세요.";
  // The suite's bound on the wait for an answer.
  static constexpr uint32_t kLoadTimeoutMs = 60000;

 private:
  void SetWait(Wait wait);
  void OnPaint(wxPaintEvent&);

  ContentsMember& member_;
  std::function<void()> back_;
  std::string product_code_;
  int32_t device_type_ = 0;
  ui::CVMHtmlView* view_ = nullptr;
  ui::CButtonEx* back_button_ = nullptr;
  int posts_ = 0;
  Wait wait_ = Wait::kNone;
};

}  // namespace velor::stockroom
