// The Win32 error numbers that the suite's tables and messages use (copy,
// extraction and card failures), the mapping from errno, and the system's
// text for each, in Korean: the suite's windows speak Korean, so the reason a
// message box gives after "에러원인 :" must too, whatever the locale of the
// machine.
#pragma once

#include <cstdint>
#include <string>

namespace velor {

enum Win32Error : int32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorNotEnoughMemory = 8,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorSharingViolation = 32,
  kErrorNotSameDevice = 17,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorFileExists = 80,
  kErrorMoreData = 234,
  kErrorNotSupported = 50,
  kErrorGenFailure = 31,
  kErrorInvalidHandle = 6,
  kErrorNoMoreFiles = 18,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorDeviceNotConnected = 1167,
  kErrorInvalidParameter = 87,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorDirectory = 267,
  kErrorIoDevice = 1117,
  kErrorFileCorrupt = 1392,
  kErrorDiskCorrupt = 1393,
  // A copy cancelled through its flag or its progress routine.
  kErrorRequestAborted = 1235,
  // The file system on the card needs checking: "run a disk check" prompt.
  kErrorCardNeedsCheck = 6851,
};

// The errors of a copy whose card (or its reader) went away: not found, path
// gone, device not ready, network name gone (55), end of media (1006). The
// copy tables answer them with the "check the USB connection" message.
inline bool IsCardGoneError(int32_t code) {
  return code == kErrorFileNotFound || code == kErrorPathNotFound || code == kErrorNotReady || code == 55 ||
         code == 1006;
}

// errno -> Win32 error number (ERROR_GEN_FAILURE, 31, for anything unknown).
// EUCLEAN (the kernel found the file system damaged) becomes 6851, the code
// after which the upgrade manager asks for a disk check.
int32_t Win32ErrorFromErrno(int err);

// The system's text for a Win32 error number (the stand-in for
// FormatMessage from the system table): one Korean sentence; a number the
// table does not hold gets a sentence that names it.
std::string Win32ErrorText(int32_t code);

// The text of the Win32 error an errno maps to. Where several errno values
// fold into one number (ERROR_GEN_FAILURE above all) the text says what
// actually happened, e.g. a file too large for the card's file system, while
// the number stays the mapped one.
std::string ErrnoText(int err);

}  // namespace velor
