// The main window's device search without widgets: a window played by a
// message loop, the suite message box relayed to that loop, a view that
// records what it was asked and on which thread, the member's devices from
// the local service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "launcher/DeviceSearchController.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberDevices.h"
#include "launcher/tests/launcher_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::launcher {
namespace {

using namespace std::chrono_literals;
using platform::Message;

constexpr uint32_t kRunJob = platform::WM_APP + 1;

struct RecordingView : IDeviceSearchView {
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  std::function<int()> choice = [] { return 2; };
  size_t list_offered = 0;

  void Note(const std::string& c) {
    std::lock_guard lock(mu);
    calls.push_back(c);
    threads.push_back(std::this_thread::get_id());
  }
  void ShowWait(const std::string&) override { Note("wait"); }
  void HideWait() override { Note("hide"); }
  void ShowChangeDeviceButton() override { Note("button"); }
  void ShowDevice(const _NAVILIST& d) override { Note("device " + d.Name); }
  void ShowDeviceText(const std::string& t) override { Note("text " + t); }
  int RunDeviceChoice() override {
    Note("choice");
    list_offered = CLauncherContext::GetInstance()->parser->NaviList.size();
    return choice();
  }
  void RunAutoStart() override { Note("autostart"); }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class SearchController : public LauncherTest {
 protected:
  template <class F>
  auto OnUi(F f) {
    std::packaged_task<decltype(f())()> task(f);
    auto result = task.get_future();
    window_->Post(platform::MakeMessage<std::function<void()>>(kRunJob, 0, 0, [&task] { task(); }));
    return result.get();
  }
  void SetUp() override {
    LauncherTest::SetUp();
    window_ = std::make_shared<platform::LoopTarget>([this](const Message& m) -> platform::LRESULT {
      // A job returns at once: the test thread goes on as soon as the job is
      // done, and may then replace controller_.
      if (m.msg == kRunJob) {
        (*m.Payload<std::function<void()>>())();
        return 0;
      }
      if (!controller_) return 0;
      if (m.msg == WM_DEVICE_SEARCH_START) controller_->OnDeviceSearchStart();
      if (m.msg == WM_DEVICE_SEARCH_DONE) {
        controller_->OnDeviceSearchDone(m.wParam);
        done_.set_value();
      }
      if (m.msg == WM_DEVICE_CHOSEN) controller_->OnDeviceChosen(m.wParam);
      if (m.msg == WM_DEVICE_SEARCH_QUESTION)
        controller_->OnQuestion(*reinterpret_cast<const DeviceSearchQuestion*>(m.lParam));
      return 0;
    });
    ui_thread_ = OnUi([] { return std::this_thread::get_id(); });
    session_.coded_user_id = Coded("hong");
    session_.coded_password = Coded("pw");
    CLauncherContext::GetInstance(window_, &session_);
    boxes_.reset();  // the relay below is the message box host
    relay_ = std::make_unique<MessageBoxRelay>(MessageBoxRelay::Ui{
        [this] { return window_->IsLoopThread(); },
        [this](std::function<void()> job) {
          return window_->Post(platform::MakeMessage<std::function<void()>>(kRunJob, 0, 0, std::move(job)));
        },
        [this](int kind, const std::string& text, int, void*) {
          std::lock_guard lock(box_mu_);
          box_texts_.push_back(text);
          box_kinds_.push_back(kind);
          box_on_ui_.push_back(window_->IsLoopThread());
          return kMbResultOk;
        }});
    finder_ = std::make_unique<CLauncherDeviceFinder>();
    controller_ = std::make_unique<CDeviceSearchController>(*finder_, view_, window_);
  }
  void TearDown() override {
    service_->ReleaseStalls();
    OnUi([] { return 0; });  // what was queued before has run
    window_->Close();
    controller_.reset();
    relay_.reset();
    LauncherTest::TearDown();
  }
  void MemberHas(const std::string& card_code) {
    service_->Page(kUserNaviListPage,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
                   "<Navi Name=\"A\" ProductCode=\"PA\"/><Navi Name=\"B\" ProductCode=\"PB\"/>"
                   "<Navi Name=\"C\" ProductCode=\"PC\"/></Root>",
                   "text/xml");
    _CONNECTED_DEVICE_INFO rec;
    rec.nFlag = 1;
    rec.nSource = 10;
    rec.szDriveRoot = (dir_ / "card").string() + "/";
    std::filesystem::create_directories(dir_ / "card");
    rec.strIdentity[3] = card_code;
    finder_->finder().SetFound({rec});
  }
  void WaitDone() { ASSERT_EQ(done_.get_future().wait_for(10s), std::future_status::ready); }

  std::shared_ptr<platform::LoopTarget> window_;
  std::thread::id ui_thread_;
  std::unique_ptr<MessageBoxRelay> relay_;
  std::mutex box_mu_;
  std::vector<std::string> box_texts_;
  std::vector<int> box_kinds_;
  std::vector<bool> box_on_ui_;
  RecordingView view_;
  std::unique_ptr<CLauncherDeviceFinder> finder_;
  std::unique_ptr<CDeviceSearchController> controller_;
  std::promise<void> done_;
};

TEST_F(SearchController, FoundDeviceIsChosenAtItsPositionAndTheThreadEndsWith201) {
  MemberHas("PC");
  window_->Post(WM_DEVICE_SEARCH_START, 0, 0);
  WaitDone();
  EXPECT_EQ(OnUi([&] { return controller_->ChosenIndex(); }), 2);
  EXPECT_EQ(OnUi([&] { return controller_->ChosenDevice() ? controller_->ChosenDevice()->Name : ""; }), "C");
  EXPECT_EQ(view_.Calls(), (std::vector<std::string>{"hide", "button", "device C", "autostart", "hide"}));
  for (std::thread::id t : view_.threads) EXPECT_EQ(t, ui_thread_);
  for (int i = 0; i < velor::testing::WaitTries(100) && !controller_->ThreadExitCode(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(controller_->ThreadExitCode(), std::optional<uint32_t>(kDeviceSearchExitCode));
  EXPECT_TRUE(box_texts_.empty());
}

TEST_F(SearchController, NotFoundAsksOnTheUiThreadAndOffersTheWholeList) {
  MemberHas("PZ");
  view_.choice = [&] {
    controller_->OnDeviceChosen(7);  // beyond the list: not stored
    controller_->OnDeviceChosen(1);
    controller_->OnDeviceChosen(9);
    return kDialogOk;
  };
  window_->Post(WM_DEVICE_SEARCH_START, 0, 0);
  WaitDone();
  ASSERT_EQ(box_texts_.size(), 1u);
  EXPECT_EQ(box_texts_[0], kDeviceNotFoundText);
  EXPECT_TRUE(box_on_ui_[0]);
  EXPECT_EQ(view_.list_offered, 3u);
  EXPECT_EQ(OnUi([&] { return controller_->ChosenIndex(); }), 1);
  EXPECT_EQ(OnUi([&] { return controller_->ChosenDevice()->Name; }), "B");
  for (std::thread::id t : view_.threads) EXPECT_EQ(t, ui_thread_);
  const auto calls = view_.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[2], "choice");
  EXPECT_EQ(calls[3], "device B");
}

TEST_F(SearchController, SecondSearchIsRefusedWhileOneRunsAndTheWindowKeepsWorking) {
  MemberHas("PC");
  service_->InjectFault(kUserNaviListPage, velor::testing::Fault::Stall());
  ASSERT_TRUE(OnUi([&] { return controller_->OnDeviceSearchStart(); }));
  // The search waits on the service; the window answers meanwhile.
  EXPECT_FALSE(OnUi([&] { return controller_->OnDeviceSearchStart(); }));
  OnUi([&] {
    controller_->OnChangeDevice();
    return 0;
  });
  EXPECT_TRUE(controller_->Searching());
  EXPECT_TRUE(view_.Calls().empty());  // no wait text, no second search
  // Released until the answer came: the stall may begin after the first release.
  auto done = done_.get_future();
  for (int i = 0; i < velor::testing::WaitTries(200) && done.wait_for(50ms) != std::future_status::ready; ++i)
    service_->ReleaseStalls();
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(controller_->Searching());
  EXPECT_EQ(OnUi([&] { return controller_->ChosenIndex(); }), 2);
}

TEST_F(SearchController, FailedSearchChoosesNothingAndChangeDeviceSearchesAgain) {
  MemberHas("PC");
  service_->InjectFault(kUserNaviListPage, velor::testing::Fault::Status(500));
  window_->Post(WM_DEVICE_SEARCH_START, 0, 0);
  WaitDone();
  EXPECT_FALSE(OnUi([&] { return controller_->ChosenDevice().has_value(); }));
  ASSERT_EQ(box_texts_.size(), 1u);  // the server-trouble text
  EXPECT_TRUE(box_on_ui_[0]);
  EXPECT_EQ(view_.Calls(), (std::vector<std::string>{"hide", "button"}));

  // The list is not loaded: the change-device command searches itself.
  service_->ClearFaults();
  done_ = std::promise<void>();
  OnUi([&] {
    controller_->OnChangeDevice();
    return 0;
  });
  WaitDone();
  EXPECT_EQ(view_.Calls()[2], "wait");
  EXPECT_EQ(OnUi([&] { return controller_->ChosenIndex(); }), 2);

  // Loaded now: the dialog; closed without a choice after an earlier one
  // keeps the device and shows no text.
  view_.choice = [] { return 2; };
  OnUi([&] {
    controller_->Forget();
    controller_->OnChangeDevice();
    return 0;
  });
  EXPECT_EQ(view_.Calls().back(), std::string("text ") + kNoDeviceShownText);
}

// A search that a logout dropped shows none of its boxes: neither the
// service's notice to the member nor the server trouble of a list that
// failed, whenever the host lets its answer go.
TEST_F(SearchController, ASearchTheLogoutDroppedAsksNothing) {
  // The route outlives this body inside the service: what it waits on is
  // shared with it, not taken from this frame.
  struct Held {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false, fail = false;
  };
  const auto held = std::make_shared<Held>();
  const auto held_list = [held](const velor::testing::JournalEntry&) {
    std::unique_lock lock(held->mu);
    held->cv.wait_for(lock, 60s, [&] { return held->open; });
    velor::testing::Answer a;
    a.status = held->fail ? 500 : 200;
    a.content_type = "text/xml";
    a.body = held->fail ? "busy"
                        : "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
                          "<InfoMsg Name=\"2\" Msg=\"안내: 이전 회원의 공지\"/><Navi Name=\"C\" ProductCode=\"PC\"/></Root>";
    return a;
  };
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "server trouble" : "notice");
    MemberHas("PC");  // the card again: the dropped search forgot it
    service_->Route("GET", kUserNaviListPage, held_list);
    {
      std::lock_guard lock(held->mu);
      held->open = false;
      held->fail = fails;
    }
    done_ = std::promise<void>();
    const size_t asked = service_->JournalFor(kUserNaviListPage).size();
    window_->Post(WM_DEVICE_SEARCH_START, 0, 0);
    ASSERT_TRUE(service_->WaitForRequests(kUserNaviListPage, asked + 1, 60000));
    OnUi([&] {
      controller_->Forget();
      return 0;
    });
    {
      std::lock_guard lock(held->mu);
      held->open = true;
    }
    held->cv.notify_all();
    WaitDone();
    OnUi([] { return 0; });  // what the search's end queued has run
    EXPECT_TRUE(box_texts_.empty()) << box_texts_.front();
    EXPECT_TRUE(view_.Calls().empty());
    EXPECT_FALSE(controller_->Searching());
  }
}

}  // namespace
}  // namespace velor::launcher
