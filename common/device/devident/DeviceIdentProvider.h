// The entry points of the suite's device identification provider
// (libDeviceIdent.so, in the program folder). The provider answers from the
// devinfo.bin file (DevInfoFile.h) of the path a session is opened on: a
// folder's own devinfo.bin, or the file itself. Paths are the file system's
// own bytes (UTF-8), so that any name the card is mounted under round-trips,
// and are matched without regard to case, as on the card. The log text is
// UTF-8 too; the device texts of the block stay CP949, as the device has them.
//
//   DevIdent_NewSession()                 -> session number >= 0, -1 when all are taken
//   DevIdent_OpenSession(s, path)         -> 1 when the session is open on the path
//                                           (also when no file is there yet), 0 otherwise
//   DevIdent_OpenSessionBelow(s, root, path)
//                                         -> the same for a path on a card below its root:
//                                           the root is opened once and the path found and
//                                           read from it through no link (a link on the way
//                                           gives no file)
//   DevIdent_FamilyCode(s)                -> family code of the file; 0 without a readable
//                                           file; -1 without a session
//   DevIdent_ReadText(s, block, family)   -> 1 with the 4,164-byte block filled; -1 without
//                                           a session, without a readable file or when the
//                                           family does not match (a file of family 8192
//                                           answers for 256 and 4096 too)
//   DevIdent_LogText(s, buf, size)        -> the session's last message, NUL-terminated
//   DevIdent_CloseSession(s)              -> frees the session
#pragma once

extern "C" {
typedef int (*DevIdentNewSessionFn)();
typedef int (*DevIdentOpenSessionFn)(int session, const char* path);
typedef int (*DevIdentOpenSessionBelowFn)(int session, const char* root, const char* path);
typedef int (*DevIdentFamilyCodeFn)(int session);
typedef int (*DevIdentReadTextFn)(int session, unsigned char* block, int family);
typedef void (*DevIdentLogTextFn)(int session, char* buffer, int size);
typedef void (*DevIdentCloseSessionFn)(int session);
}

namespace velor::devinfo {
constexpr const char* kProviderFile = "libDeviceIdent.so";
}
