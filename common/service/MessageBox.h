// The suite message box as the service and device code see it.
//
// Code that must ask the user calls ShowMessageBox(kind, text, picture,
// owner) and gets the code of the button pressed. The skinned box of the UI
// kit installs itself as the host at start-up; tests install a
// ScriptedMessageBox that records every question and answers from a script.
// A host is called from any thread: the real one hands the question to the UI
// thread and makes a worker wait for the answer.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velor {

// MessageBoxKind: the button sets.
enum MessageBoxKind : int {
  kMbOk = 0,            // 확인
  kMbYesNo = 1,         // 예 / 아니오
  kMbRetryNo = 2,       // 재시도 / 아니오
  kMbInstallOrNew = 3,
  kMbPatchOrNew = 4,
  kMbOkCancel = 5,      // 확인 / 취소
  kMbUpdateOrNew = 8,
  kMbYesNoSmall = 9,
  kMbYesNoSmaller = 10,
  kMbOkMedium = 12,
  kMbOkWide = 17,
  kMbConsent = 18,
};

// MessageBoxResult: what the box returns.
enum MessageBoxResult : int {
  kMbResultOk = 0,  // 확인 and 예
  kMbResultNo = 1,  // 아니오, 취소
  kMbResultRetry = 2,
  kMbResultInstallOnly = 3,
  kMbResultNewInstall = 4,
  kMbResultPatch = 5,
  kMbResultUpdate = 9,
};

class IMessageBoxHost {
 public:
  virtual ~IMessageBoxHost() = default;
  // owner: the owner window as the UI knows it, or nullptr (main window).
  virtual int Show(int kind, const std::string& text, int picture, void* owner) = 0;
};

// Installs the host (not owned); nullptr removes it. Returns once no other
// thread is inside the host it replaced, so that the caller may destroy that
// host (a host that makes callers wait for this thread must let them go
// first). Without a host every box writes its text to standard error and
// answers as a box closed without a button does.
void SetMessageBoxHost(IMessageBoxHost* host);
IMessageBoxHost* GetMessageBoxHost();

// The answer of a box that closes without a button: "아니오" for the kinds
// that have it (also the format and consent questions), else "확인".
int ClosedBoxAnswer(int kind);
bool KindHasNoButton(int kind);

int ShowMessageBox(int kind, const std::string& text, int picture = 0, void* owner = nullptr);

// Closes the installed host when it is a relay (below): every question that
// waits is answered as a closed box, every later one at once. For a main
// window that goes while its workers may still ask: its thread is about to
// wait for them and would never show their boxes.
void CloseMessageBoxHost();

// The host that runs every box on one UI thread: a call on that thread shows
// the box at once; a call from another thread hands the question over and
// waits for the answer. Closing (or destroying) the relay answers every
// waiting question as a closed box and every later one at once. Knows
// nothing of windows: the UI gives its three functions.
class MessageBoxRelay : public IMessageBoxHost {
 public:
  struct Ui {
    std::function<bool()> on_ui_thread;
    // Queues a job to the UI thread; false when it cannot.
    std::function<bool(std::function<void()>)> post;
    // Shows the box on the UI thread and returns the button's code.
    std::function<int(int kind, const std::string& text, int picture, void* owner)> show;
  };

  explicit MessageBoxRelay(Ui ui);  // installs itself
  ~MessageBoxRelay() override;      // closes and removes itself
  MessageBoxRelay(const MessageBoxRelay&) = delete;
  MessageBoxRelay& operator=(const MessageBoxRelay&) = delete;

  int Show(int kind, const std::string& text, int picture, void* owner) override;
  void Close();
  size_t Waiting() const;  // questions of other threads not answered yet

 private:
  struct Question {
    int kind = 0;
    std::string text;
    int picture = 0;
    void* owner = nullptr;
    bool done = false;
    int result = 0;
  };
  struct Shared {  // outlives the relay while a job is queued
    std::mutex mu;
    std::condition_variable cv;
    std::list<std::shared_ptr<Question>> waiting;
    bool closed = false;
  };
  Ui ui_;
  std::shared_ptr<Shared> shared_;
  IMessageBoxHost* previous_;
};

// Test host: records each question and answers from a queue of results
// (default_answer once the queue is empty). Thread-safe. Installs itself for
// its lifetime.
class ScriptedMessageBox : public IMessageBoxHost {
 public:
  struct Question {
    int kind;
    std::string text;
    int picture;
    void* owner;
  };

  explicit ScriptedMessageBox(int default_answer = 0);
  ~ScriptedMessageBox() override;

  void Answer(int result);  // queue one answer
  // Every question whose text holds text_part gets result (before the queue).
  void AnswerWhen(const std::string& text_part, int result);
  int Show(int kind, const std::string& text, int picture, void* owner) override;
  std::vector<Question> Questions() const;

 private:
  mutable std::mutex mu_;
  std::deque<int> answers_;
  std::vector<std::pair<std::string, int>> by_text_;
  std::vector<Question> questions_;
  int default_answer_;
  IMessageBoxHost* previous_;
};

}  // namespace velor
