#include "common/platform/singleton.h"

#include <cstdlib>
#include <vector>

namespace velor::platform {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<singleton_detail::SlotBase*> slots;
  std::atomic<uint64_t> next{1};
};

// Never destroyed: slots and the tear-down must outlive every static object.
Registry& TheRegistry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

namespace singleton_detail {

void TakePlace(SlotBase* slot) {
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.mu);
    bool known = false;
    for (SlotBase* s : r.slots) known = known || s == slot;
    if (!known) r.slots.push_back(slot);
    if (r.slots.size() == 1 && !known) std::atexit(TearDownSingletons);
  }
  slot->order = r.next.fetch_add(1);
}

}  // namespace singleton_detail

void TearDownSingletons() {
  Registry& r = TheRegistry();
  // A destructor that creates a singleton again must not keep this going.
  for (int round = 0; round < 1000; ++round) {
    singleton_detail::SlotBase* first = nullptr;
    uint64_t first_order = 0;
    {
      std::lock_guard lock(r.mu);
      for (singleton_detail::SlotBase* s : r.slots) {
        const uint64_t o = s->order.load();
        if (o != 0 && (first_order == 0 || o < first_order)) {
          first = s;
          first_order = o;
        }
      }
    }
    if (!first) return;
    first->Destroy();
  }
}

}  // namespace velor::platform
