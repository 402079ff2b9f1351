// The folders the suite lives in: the program folder (where the running
// executable is; every program and library of the suite is installed there and
// the settings file sits beside them), the user's configuration folder and the
// runtime folder for locks and endpoints. An elevated program (pkexec, sudo)
// keeps the invoking user's folders.
#pragma once

#include <filesystem>
#include <optional>

namespace velor::platform {

namespace fs = std::filesystem;

// Folder of /proc/self/exe, unless a test set another.
fs::path ProgramFolder();
void SetProgramFolderForTesting(std::optional<fs::path> folder);

// Home of the invoking user (PKEXEC_UID / SUDO_UID when elevated).
fs::path UserHome();
// $XDG_CONFIG_HOME or ~/.config (of the invoking user).
fs::path ConfigHome();
// $XDG_RUNTIME_DIR/velor, else a private 0700 folder /tmp/velor-<uid>;
// created on first use.
fs::path RuntimeFolder();

// The uid whose folders the program uses (the invoking user when elevated).
unsigned InvokingUid();

// Creates a folder and its missing parents. Run as root for another user
// (SUDO_UID, PKEXEC_UID), the folders it creates belong to that user.
bool CreateFoldersForUser(const fs::path& folder);
// Hands a file or folder the program made to the invoking user (symlinks are
// not followed); nothing unless running as root for another user.
void GiveToInvokingUser(const fs::path& path);

}  // namespace velor::platform
