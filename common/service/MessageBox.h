// The suite message box as the service and device code see it.
//
// Code that must ask the user calls ShowMessageBox(kind, text, picture,
// owner) and gets the code of the button pressed. The skinned box of the UI
// kit installs itself as the host at start-up; tests install a
// ScriptedMessageBox that records every question and answers from a script.
// A host is called from any thread: the real one hands the question to the UI
// thread and makes a worker wait for the answer.
#pragma once

#include <deque>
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

// Installs the host (not owned); nullptr removes it. Without a host every box
// answers 0 and writes the text to standard error.
void SetMessageBoxHost(IMessageBoxHost* host);
IMessageBoxHost* GetMessageBoxHost();

int ShowMessageBox(int kind, const std::string& text, int picture = 0, void* owner = nullptr);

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
  int Show(int kind, const std::string& text, int picture, void* owner) override;
  std::vector<Question> Questions() const;

 private:
  mutable std::mutex mu_;
  std::deque<int> answers_;
  std::vector<Question> questions_;
  int default_answer_;
  IMessageBoxHost* previous_;
};

}  // namespace velor
