// Process-wide objects created on first use and torn down once, in the order
// in which they were created, however the program ends: through the
// program's own delete calls, or at exit (main returning, exit()) for those
// still alive then.
//
// The slots live in storage that static destruction never touches, so a
// destructor may reach another singleton (to tear it down too) at any moment,
// also while the program exits. An object's place in the order is taken when
// its creation starts, so an object that creates another one in its
// constructor comes first and is torn down first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velor::platform {

namespace singleton_detail {

class SlotBase {
 public:
  // Creation order of the live object; 0 when there is none.
  std::atomic<uint64_t> order{0};
  virtual void Destroy() = 0;

 protected:
  ~SlotBase() = default;
};

// Gives the slot its place in the order (and, the first time, a place in the
// registry and the tear-down at exit).
void TakePlace(SlotBase* slot);

}  // namespace singleton_detail

// Destroys every live singleton in creation order; again only what was
// created since. Runs by itself at exit.
void TearDownSingletons();

template <class T>
class SingletonSlot final : public singleton_detail::SlotBase {
 public:
  // The object, made by make() (a T* or nullptr) on first use.
  template <class Make>
  T* Get(Make&& make) {
    std::lock_guard lock(mu_);
    if (!object_) {
      singleton_detail::TakePlace(this);
      object_ = make();
      if (!object_) order = 0;
    }
    return object_;
  }

  // Destroys the object when there is one; the next Get makes a new one.
  void Destroy() override {
    T* doomed = nullptr;
    {
      std::lock_guard lock(mu_);
      doomed = object_;
      object_ = nullptr;
      order = 0;
    }
    delete doomed;  // outside the lock: its destructor may reach other singletons
  }

 private:
  std::mutex mu_;
  T* object_ = nullptr;
};

// The slot of T, never destroyed.
template <class T>
SingletonSlot<T>& SingletonOf() {
  static SingletonSlot<T>* slot = new SingletonSlot<T>();
  return *slot;
}

}  // namespace velor::platform
