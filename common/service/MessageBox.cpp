#include "common/service/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace velor {
namespace {
std::atomic<IMessageBoxHost*> g_host{nullptr};
}

void SetMessageBoxHost(IMessageBoxHost* host) { g_host.store(host); }
IMessageBoxHost* GetMessageBoxHost() { return g_host.load(); }

int ShowMessageBox(int kind, const std::string& text, int picture, void* owner) {
  if (IMessageBoxHost* host = g_host.load()) return host->Show(kind, text, picture, owner);
  std::fprintf(stderr, "[message box %d/%d] %s\n", kind, picture, text.c_str());
  return 0;
}

ScriptedMessageBox::ScriptedMessageBox(int default_answer)
    : default_answer_(default_answer), previous_(GetMessageBoxHost()) {
  SetMessageBoxHost(this);
}

ScriptedMessageBox::~ScriptedMessageBox() { SetMessageBoxHost(previous_); }

void ScriptedMessageBox::Answer(int result) {
  std::lock_guard lock(mu_);
  answers_.push_back(result);
}

int ScriptedMessageBox::Show(int kind, const std::string& text, int picture, void* owner) {
  std::lock_guard lock(mu_);
  questions_.push_back({kind, text, picture, owner});
  if (answers_.empty()) return default_answer_;
  const int r = answers_.front();
  answers_.pop_front();
  return r;
}

std::vector<ScriptedMessageBox::Question> ScriptedMessageBox::Questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

}  // namespace velor
