/*
 * Turns errno values into Win32 numbers and Korean sentences in two steps: a switch picks the
 * number, and a table gives its sentence. ErrnoText looks first in a smaller table keyed by errno
 * and takes the two steps only when no row matches, so the text can be more exact than the number.
 * Both tables are constant, so calls share no changing state.
 */
#include "common/platform/win32_error.h"

#include <cerrno>
#include <string>

#include "common/platform/text.h"

namespace velor {

int32_t Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    // A missing file becomes 3 too, not 2: errno does not tell whether the last name or a folder
    // before it was missing. IsCardGoneError accepts both numbers.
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
    // EFBIG, EMFILE and the other values in kErrnoTexts end here as 31.
    default: return kErrorGenFailure;
  }
}

namespace {

struct CodeText {
  // A plain int32_t, since the table also holds 55 and 1006, which have no Win32Error enumerator.
  int32_t code;
  const char* text;
};

// The system's own wording for the numbers the suite reports.
constexpr CodeText kCodeTexts[] = {
    {kErrorSuccess, "작업을 완료했습니다."},
    {kErrorFileNotFound, "지정된 파일을 찾을 수 없습니다."},
    {kErrorPathNotFound, "지정된 경로를 찾을 수 없습니다."},
    {kErrorAccessDenied, "액세스가 거부되었습니다."},
    {kErrorInvalidHandle, "핸들이 잘못되었습니다."},
    {kErrorNotEnoughMemory, "이 명령을 처리할 메모리가 부족합니다."},
    {kErrorNotSameDevice, "다른 디스크 드라이브로 파일을 이동할 수 없습니다."},
    {kErrorNoMoreFiles, "더 이상 파일이 없습니다."},
    {kErrorWriteProtect, "매체가 쓰기 금지되어 있습니다."},
    {kErrorNotReady, "장치가 준비되지 않았습니다."},
    {kErrorGenFailure, "시스템에 부착된 장치가 작동하지 않습니다."},
    {kErrorSharingViolation, "다른 프로세스가 파일을 사용 중이기 때문에 프로세스가 액세스 할 수 없습니다."},
    {kErrorNotSupported, "요청이 지원되지 않습니다."},
    {55, "지정된 네트워크 리소스 또는 장치를 더 이상 사용할 수 없습니다."},
    {kErrorFileExists, "파일이 있습니다."},
    {kErrorInvalidParameter, "매개 변수가 틀립니다."},
    {kErrorDiskFull, "디스크 공간이 부족합니다."},
    {kErrorInsufficientBuffer, "시스템 호출에 전달되는 데이터 영역이 너무 작습니다."},
    {kErrorInvalidName, "파일 이름, 디렉터리 이름 또는 볼륨 레이블 구문이 잘못되었습니다."},
    {kErrorModNotFound, "지정된 모듈을 찾을 수 없습니다."},
    {kErrorProcNotFound, "지정된 프로시저를 찾을 수 없습니다."},
    {kErrorDirNotEmpty, "디렉터리가 비어 있지 않습니다."},
    {kErrorAlreadyExists, "파일이 이미 있으므로 만들 수 없습니다."},
    {kErrorFilenameExcedRange, "파일 이름이나 확장명이 너무 깁니다."},
    {kErrorMoreData, "데이터가 더 있습니다."},
    {kErrorDirectory, "디렉터리 이름이 올바르지 않습니다."},
    {1006, "파일을 포함하는 볼륨이 외부적으로 변경되어 열려 있는 파일이 더 이상 유효하지 않습니다."},
    {kErrorIoDevice, "I/O 장치 오류로 인해 요청을 수행할 수 없습니다."},
    {kErrorDeviceNotConnected, "장치가 연결되어 있지 않습니다."},
    {kErrorRequestAborted, "요청이 중단되었습니다."},
    {kErrorFileCorrupt, "파일 또는 디렉터리가 손상되어 읽을 수 없습니다."},
    {kErrorDiskCorrupt, "디스크 구조가 손상되어 읽을 수 없습니다."},
    {kErrorCardNeedsCheck, "파일 시스템이 손상되었습니다. 디스크 검사를 실행하십시오."},
};

struct ErrnoTextRow {
  // Matched before the switch is consulted, so a value with a row here keeps this text even if the
  // switch gains a case for it.
  int err;
  const char* text;
};

// errno values whose number is a shared one (mostly ERROR_GEN_FAILURE) but
// whose cause the user can act on.
constexpr ErrnoTextRow kErrnoTexts[] = {
    {EFBIG, "파일이 너무 커서 대상 파일 시스템에 저장할 수 없습니다."},
    {ELOOP, "심볼 링크가 너무 많이 연결되어 있습니다."},
    {EMFILE, "열려 있는 파일이 너무 많습니다."},
    {ENFILE, "열려 있는 파일이 너무 많습니다."},
    {ETIMEDOUT, "제한 시간이 초과되어 작업을 완료하지 못했습니다."},
    {ENOTCONN, "장치가 연결되어 있지 않습니다."},
    {ESTALE, "파일을 포함하는 볼륨이 외부적으로 변경되어 열려 있는 파일이 더 이상 유효하지 않습니다."},
    {EMLINK, "디렉터리에 항목을 더 만들 수 없습니다."},
};

}  // namespace

std::string Win32ErrorText(int32_t code) {
  for (const CodeText& row : kCodeTexts)
    if (row.code == code) return row.text;
  // For 9999 the sentence ends with that number in brackets.
  return text::Format("알 수 없는 오류가 발생했습니다. (오류 코드 %d)", static_cast<int>(code));
}

// EDQUOT has no row, so it goes through 112 to the disk-full sentence; EFBIG has one, though its
// number is 31. Zero gives the success sentence.
std::string ErrnoText(int err) {
  for (const ErrnoTextRow& row : kErrnoTexts)
    if (row.err == err) return row.text;
  return Win32ErrorText(Win32ErrorFromErrno(err));
}

}  // namespace velor
