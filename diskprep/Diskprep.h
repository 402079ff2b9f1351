/* Diskprep, the card formatter library (libDiskprep.so): its exports, the
 * window messages it reports with, and the report window that carries them.
 *
 * A caller loads the library from the program folder, binds the exports by
 * name (dlsym) and calls them from its window's thread. The long operations
 * (FormatEx, FormatEx2, Format_Low, FormatAndroid) each start one worker and
 * return at once; their outcome arrives as messages:
 *   WM_DISKPREP_PROGRESS  wParam percent 0..100 (the 100 of a successful
 *                         system format is sent, not posted)
 *   WM_DISKPREP_OUTPUT    a line of the system format routine; the text is a
 *                         copy handed to the post function
 *   WM_DISKPREP_DONE      wParam 1 success / 0 failure, lParam 0 or the code
 *   WM_DISKPREP_RETURNED  last of every accepted call; wParam 0, or -1 when
 *                         the volume could not be read
 * Only one long operation runs at a time: a call made while one runs is
 * refused (nothing starts, nothing is posted, FormatEx2 returns 0).
 *
 * A drive is named by its mount root or by its block device node, as UTF-8.
 * Only a removable card that holds no system folder is ever written.
 *
 * The report window is the caller's: an opaque target and a function that
 * posts (send = 0) or sends (send = 1) one message to it. Nothing crosses the
 * boundary that either side must free. C++ callers build one from a message
 * target with diskprep::WindowFor below. */
#ifndef VELOR_DISKPREP_H
#define VELOR_DISKPREP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WM_DISKPREP_PROGRESS 0x87D0u /* WM_APP + 2000 */
#define WM_DISKPREP_OUTPUT 0x87D1u   /* WM_APP + 2001 */
#define WM_DISKPREP_DONE 0x87D2u     /* WM_APP + 2002 */
#define WM_DISKPREP_RETURNED 0x87D4u /* WM_APP + 2004 */

/* Result codes reported in lParam of WM_DISKPREP_DONE. */
#define DISKPREP_OK 1000
#define DISKPREP_SYSTEM_DISK 101     /* system disk or not a removable card */
#define DISKPREP_LAYOUT_FAILED 103   /* layout not computable or not written */
#define DISKPREP_FS_INCOMPLETE 105   /* two-partition layout without its file system */

typedef int64_t (*DiskprepPostFn)(void* target, uint32_t msg, uint64_t wParam, int64_t lParam,
                                  const char* text, int send);

typedef struct DiskprepWindow {
  void* target;        /* opaque to the library */
  DiskprepPostFn post; /* null: no window */
} DiskprepWindow;

#if defined(__GNUC__)
#define DISKPREP_EXPORT __attribute__((visibility("default")))
#else
#define DISKPREP_EXPORT
#endif

DISKPREP_EXPORT void FormatEx(const char* drive, DiskprepWindow window, int mode);
DISKPREP_EXPORT int FormatEx2(const char* drive, DiskprepWindow window, int mode);
DISKPREP_EXPORT void Format_Low(const char* drive, DiskprepWindow window, int mode);
DISKPREP_EXPORT void FormatAndroid(const char* drive, DiskprepWindow window, int mode);
DISKPREP_EXPORT int IsSupportFastBoot(const char* drive);
DISKPREP_EXPORT int Clear_MBR(const char* drive);

/* Types for binding the exports by name. */
typedef void (*FormatExFn)(const char*, DiskprepWindow, int);
typedef int (*FormatEx2Fn)(const char*, DiskprepWindow, int);
typedef void (*Format_LowFn)(const char*, DiskprepWindow, int);
typedef void (*FormatAndroidFn)(const char*, DiskprepWindow, int);
typedef int (*IsSupportFastBootFn)(const char*);
typedef int (*Clear_MBRFn)(const char*);

#ifdef __cplusplus
}

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/platform/message_target.h"

namespace diskprep {

// A report window for a message target. The library gets the address of a
// weak reference kept here, in the caller, for the life of the process: a
// target that is gone by the time a worker reports swallows the message
// (post answers 0), as a destroyed window would. Output text travels as a
// std::string payload.
struct WindowRefs {
  std::mutex mu;
  std::map<const velor::platform::MessageTarget*,
           std::unique_ptr<std::weak_ptr<velor::platform::MessageTarget>>>
      map;
  static WindowRefs& Get() {
    static WindowRefs* refs = new WindowRefs;  // never freed: workers may still post
    return *refs;
  }
};

inline int64_t PostToWindowRef(void* t, uint32_t msg, uint64_t w, int64_t l, const char* text,
                               int send) {
  std::shared_ptr<velor::platform::MessageTarget> sp;
  {
    std::lock_guard lock(WindowRefs::Get().mu);
    sp = static_cast<std::weak_ptr<velor::platform::MessageTarget>*>(t)->lock();
  }
  if (!sp) return 0;
  velor::platform::Message m{msg, w, l, nullptr};
  if (text) m.payload = std::make_shared<std::string>(text);
  return send ? sp->Send(std::move(m)) : (sp->Post(std::move(m)) ? 1 : 0);
}

inline DiskprepWindow WindowFor(const velor::platform::TargetHandle& target) {
  if (!target) return DiskprepWindow{nullptr, nullptr};
  WindowRefs& refs = WindowRefs::Get();
  std::lock_guard lock(refs.mu);
  auto& slot = refs.map[target.get()];
  if (!slot)
    slot = std::make_unique<std::weak_ptr<velor::platform::MessageTarget>>(target);
  else
    *slot = target;  // a new target at the address of one that is gone
  return DiskprepWindow{slot.get(), &PostToWindowRef};
}

}  // namespace diskprep
#endif

#endif /* VELOR_DISKPREP_H */
