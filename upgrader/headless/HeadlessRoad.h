// The upgrade manager's road without windows: the start-up steps, the card and
// member search, the device choice page's decisions, the step machine with
// its real device and service operations, the upgrade page's jobs and the
// completion page, all on one event loop that plays the window's thread.
// Message boxes are answered by script and journalled.
//
// The caller prepares the process as the program finds it: the program
// folder (servers table, the suite's libraries), VELOR_VOLUMES, the runtime
// folder. The road takes VELOR_MUTEX_APP like the program and releases it at
// its end; the singletons live for the road only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/service/MessageBox.h"
#include "upgrader/jobs/CardBackup.h"
#include "upgrader/jobs/UpgradeFlow.h"

namespace velor::upgrader {

struct HeadlessRoadOptions {
  std::string hand_off = "V_SUITE|Begin|kim|pw|0|M01|0";
  // Answers for the message boxes, in order; then default_answer.
  std::vector<int> answers;
  int default_answer = kMbResultOk;
  // Answers by question: every box whose text holds the first gets the
  // second, before the answers above.
  std::vector<std::pair<std::string, int>> answers_when;
  int timeout_ms = 10 * 60 * 1000;
  // Changes the run's configuration before the jobs start (tests shorten the
  // gaps or replace the card copy).
  std::function<void(UpgradeConfig&)> adjust_config;
  // The same for the card's backup, format and restore.
  std::function<void(CardStepsConfig&)> adjust_card_steps;
  // Called on the loop after every message the upgrade page handled, with the
  // run's list (tests stop a run after a package this way).
  std::function<void(const _SETUPINFO&)> after_message;
  // Called on the loop when the firmware dialog's work is done, before the
  // follow-up applies the firmware's pending renames.
  std::function<void()> firmware_done;
  // One line per step of the road (the demo prints them).
  std::function<void(const std::string&)> report;
  // Every line of the program's trace, which is on while this is set; called
  // on any thread.
  std::function<void(const std::string&)> trace;
};

struct HeadlessRoadOutcome {
  bool started = false;    // the lock was free and the start-up ran
  bool completed = false;  // the completion page was shown
  int32_t result = -1;     // the completion page's result code
  int32_t step = 0;        // the upgrade step at the end
  std::vector<ScriptedMessageBox::Question> messages;
  std::string failure;     // why the road stopped short
};

HeadlessRoadOutcome RunHeadlessRoad(const HeadlessRoadOptions& options);

}  // namespace velor::upgrader
