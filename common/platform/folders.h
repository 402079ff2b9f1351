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

// A program run as root for a user (pkexec, sudo) leaves what it makes in the
// user's folders to that user, so that the user's own programs can read and
// lock it: these give a file or folder to the invoking user (uid and primary
// group). They do nothing unless the program runs elevated.
void GiveToInvokingUser(int fd);
void GiveToInvokingUser(const fs::path& path);

// Creates the folder and its missing parents (mode 0755 less the umask); the
// new ones of an elevated program are the invoking user's. True when the
// folder exists afterwards.
bool CreateFolders(const fs::path& folder);

}  // namespace velor::platform
