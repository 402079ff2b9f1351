// Camwarden's manager: owns the process-wide parts, created in a fixed
// order at start-up and deleted in the same order at exit, and the table of
// child windows of the main window (26 slots, keyed by dialog id).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "dashcam/CamwardenTransfer.h"

namespace velor::camwarden {

constexpr uint32_t kWmUser = 0x0400;
constexpr uint32_t WM_SHOW_RESULT = kWmUser + 4003;
constexpr int32_t kCompleteDialogId = 144;

// A child window of the main window as the manager sees it; the windows
// implement it.
class IChildWindow {
 public:
  virtual ~IChildWindow() = default;
  virtual void Show() = 0;
  virtual void Post(uint32_t msg, int64_t lparam) = 0;
};

class CBlackBoxManager {
 public:
  static constexpr size_t kChildSlots = 26;
  using ChildFactory = std::function<std::unique_ptr<IChildWindow>(void* owner)>;

  static CBlackBoxManager* GetInstance();
  // Creates the member information, card finder, information store,
  // utility object, parser and install manager, in this order.
  void CreateParts();
  // Deletes them in the same order, then the manager.
  static void ReleaseAll();

  // Empties the table, creates the completion child under owner into slot
  // 0 (key 144) and makes it current; 0 when it cannot be created.
  int CreateResultChild(void* owner, const ChildFactory& make_complete);
  // 1 when a child of that key was shown (the completion child first gets
  // WM_SHOW_RESULT with the code); 0 without a table or such a child.
  int ShowChild(int32_t key, int64_t code);
  // Destroys the children up to the first free slot; the index becomes -1.
  void DestroyChildren();

  int32_t current_index() const { return current_; }
  // The download stopwatch (reset when the manager is created).
  CTransferTimer& timer() { return timer_; }
  void* owner() const { return owner_; }

 private:
  struct Slot {
    std::unique_ptr<IChildWindow> child;
    int32_t key = -1;
  };
  void* owner_ = nullptr;
  int32_t current_ = -1;
  std::array<Slot, kChildSlots> slots_;
  CTransferTimer timer_;
  static std::unique_ptr<CBlackBoxManager> instance_;
};

}  // namespace velor::camwarden
