#include "common/platform/win32_error.h"

#include <cerrno>

namespace velor {

int32_t Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorPathNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return kErrorNotReady;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EXDEV: return kErrorNotSameDevice;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EINVAL: return kErrorInvalidParameter;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EEXIST: return kErrorAlreadyExists;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EISDIR: return kErrorDirectory;
    case EIO: return kErrorIoDevice;
    case EUCLEAN: return kErrorCardNeedsCheck;
    case ECANCELED: return kErrorRequestAborted;
    default: return kErrorGenFailure;
  }
}

}  // namespace velor
