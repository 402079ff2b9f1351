/*
 * Creates and deletes the process-wide parts and finds child windows by dialog id in a fixed
 * table. CreateResultChild opens the table, ShowChild shows a child and records its slot in
 * current_, and DestroyChildren closes the table by setting current_ to -1, after which ShowChild
 * refuses each key until the table is opened again. The manager is made on first use and goes last
 * in ReleaseAll.
 */
#include "dashcam/BlackBoxManager.h"

#include "dashcam/BlackBoxInfo.h"
#include "dashcam/CamwardenParser.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/InstallManager.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/SystemUtil.h"

namespace velor::camwarden {

std::unique_ptr<CBlackBoxManager> CBlackBoxManager::instance_;

CBlackBoxManager* CBlackBoxManager::GetInstance() {
  if (!instance_) {
    instance_ = std::make_unique<CBlackBoxManager>();
    instance_->timer_.Reset();
  }
  return instance_.get();
}

void CBlackBoxManager::CreateParts() {
  CUserInfo::GetInstance();
  CSDCardFinder::GetInstance();
  CBlackBoxInfo::GetInstance();
  CSystemUtil::GetInstance();
  CCamwardenParser::GetInstance();
  CInstallManager::GetInstance();
}

void CBlackBoxManager::ReleaseAll() {
  CUserInfo::ReleaseInstance();
  CSDCardFinder::ReleaseInstance();
  CBlackBoxInfo::ReleaseInstance();
  CSystemUtil::ReleaseInstance();
  CCamwardenParser::ReleaseInstance();
  CInstallManager::ReleaseInstance();
  instance_.reset();
}

int CBlackBoxManager::CreateResultChild(void* owner, const ChildFactory& make_complete) {
  for (Slot& s : slots_) s = Slot{};
  owner_ = owner;
  current_ = 0;
  // An empty factory and a null child both count as failure. current_ is already 0 by then, so
  // ShowChild passes its first check but finds no child and still returns 0.
  std::unique_ptr<IChildWindow> child = make_complete ? make_complete(owner) : nullptr;
  if (!child) return 0;
  slots_[0] = Slot{std::move(child), kCompleteDialogId};
  return 1;
}

int CBlackBoxManager::ShowChild(int32_t key, int64_t code) {
  if (current_ == -1 || key == -1) return 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.key != key || !s.child) continue;
    if (key == kCompleteDialogId) s.child->Post(WM_SHOW_RESULT, code);
    s.child->Show();
    current_ = static_cast<int32_t>(i);
    return 1;
  }
  return 0;
}

void CBlackBoxManager::DestroyChildren() {
  for (Slot& s : slots_) {
    if (!s.child) break;
    s = Slot{};
  }
  current_ = -1;
}

}  // namespace velor::camwarden
