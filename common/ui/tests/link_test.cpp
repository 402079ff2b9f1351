#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/platform/spawn.h"
#include "common/service/MessageBox.h"
#include "common/ui/HyperLink.h"

namespace velor::ui {
namespace {

TEST(HyperLink, OnlyWebUrlsAreOpened) {
  const struct {
    const char* target;
    bool web;
  } cases[] = {
      {"https://web.example.test/_menu/datadeck/note/PopUpVELOR.asp?URLCode=FAQ_15", true},
      {"http://127.0.0.1:8080/x", true},
      {"HTTPS://EXAMPLE.TEST", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"https://", false},
      {"https:///path", false},
      {"http://host/a b", false},
      {"http://host/\"; rm -rf ~", false},
      {" https://host", false},
      {"--help https://host", false},
      {"", false},
  };
  std::vector<std::string> launched;
  SetBrowserLauncherForTesting([&](const std::string& url) {
    launched.push_back(url);
    return true;
  });
  for (const auto& c : cases) {
    EXPECT_EQ(IsWebUrl(c.target), c.web) << c.target;
    EXPECT_EQ(OpenWebUrl(c.target) > 32, c.web) << c.target;
  }
  EXPECT_EQ(launched.size(), 3u);  // the refused ones never reach the browser
  SetBrowserLauncherForTesting([](const std::string&) { return false; });
  EXPECT_EQ(OpenWebUrl("https://example.test"), 31);
  SetBrowserLauncherForTesting(nullptr);
}

// Pages open through the suite's desktop opener; one that cannot be started
// is reported in the suite's box, a refused address only in the log.
TEST(HyperLink, PagesOpenThroughTheSuitesOpenerAndAFailureIsReportedInTheSuitesBox) {
  ScriptedMessageBox boxes;
  SetBrowserLauncherForTesting(nullptr);
  platform::SetDesktopOpenerForTesting("/bin/true");
  EXPECT_EQ(OpenWebUrlOrReport("https://example.test/a"), 33);
  platform::SetDesktopOpenerForTesting("/nonexistent/velor-desktop-opener");
  EXPECT_EQ(OpenWebUrl("https://example.test/a"), kNoBrowser);
  EXPECT_EQ(OpenWebUrlOrReport("https://example.test/a"), kNoBrowser);
  EXPECT_EQ(OpenWebUrlOrReport("file:///etc/passwd"), 5);
  platform::SetDesktopOpenerForTesting(std::nullopt);
  const auto questions = boxes.Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].kind, kMbOk);
  EXPECT_EQ(questions[0].text, OpenErrorText(kNoBrowser));
}

// A failed open names its reason under one head; a code the table does not
// know is given as a number.
TEST(HyperLink, OpenErrorTextsNameTheReasonForTheCode) {
  const std::string head = "Unable to open hyperlink:\n\n";
  const struct {
    int code;
    std::string reason;
  } cases[] = {
      {0, "The operating system is out\nof memory or resources."},
      {5, "The operating system denied\naccess to the specified file."},
      {26, "A sharing violation occurred. "},
      {kNoBrowser, "There is no application associated\nwith the given filename extension."},
      {32, "The specified dynamic-link library was not found."},
      {99, "Unknown Error (99) occurred."},
      {-1, "Unknown Error (-1) occurred."},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenErrorText(c.code), head + c.reason) << c.code;
  // Every code of the table has a reason of its own.
  std::set<std::string> reasons;
  for (int code : {0, 2, 3, 5, 8, 11, 26, 27, 28, 29, 30, 31, 32}) reasons.insert(OpenErrorText(code));
  EXPECT_EQ(reasons.size(), 13u);
}

}  // namespace
}  // namespace velor::ui
