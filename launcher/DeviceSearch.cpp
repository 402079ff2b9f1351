/*
 * Holds the launcher's card and device rules apart from the windows that use them. The autorun
 * part copies the original registry values aside before it changes them, so that the same run or a
 * later start can write them back. The cleaning part walks the mounted volumes and removes files
 * through a descriptor of each card's root. CLauncherDeviceFinder wraps the suite's finder:
 * CheckCard fills its records, InitSDCard follows, and LoadMemberDevices fetches the member's list
 * and matches it against those records. The paging and fixed-disk functions keep no state of their
 * own and work on what the caller passes in.
 */
#include "launcher/DeviceSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/confined.h"
#include "common/platform/paths.h"
#include "common/platform/registry.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberDevices.h"

namespace velor::launcher {

namespace fs = std::filesystem;
using platform::RegistryKey;

// ---- autorun policy ----

namespace {

// The two hives are written independently: a key that does not open is skipped, and the other one
// still gets its value.
void WritePolicyValues(uint32_t user_value, uint32_t machine_value) {
  if (auto user = RegistryKey::Open(platform::HKEY_CURRENT_USER, kAutorunPolicyKey))
    user->WriteDword(kAutorunPolicyValue, user_value);
  if (auto machine = RegistryKey::Open(platform::HKEY_LOCAL_MACHINE, kAutorunPolicyKey))
    machine->WriteDword(kAutorunPolicyValue, machine_value);
}

// The originals a run kept and did not put back: back they go.
void RestoreKeptAutorunPolicy() {
  auto kept = RegistryKey::Open(platform::HKEY_CURRENT_USER, kAutorunSavedKey);
  // No kept key is the normal case: the last run put its values back itself.
  if (!kept) return;
  uint32_t user_value = 0, machine_value = 0;
  // Both values must be readable before either is written. A copy with only one of them was cut
  // short while being made, and the policy is changed only after the copy is complete, so there is
  // nothing to undo.
  if (kept->ReadDword(kAutorunSavedUser, &user_value) && kept->ReadDword(kAutorunSavedMachine, &machine_value))
    WritePolicyValues(user_value, machine_value);
  RegistryKey::DeleteTree(platform::HKEY_CURRENT_USER, kAutorunSavedKey);
}

}  // namespace

int ApplyAutorunPolicy(AutorunPolicyState& state) {
  // Must come before the reads below. Say the original is 0x91 and a killed run left 0x28D (0x91 +
  // 0x1FC): read first, 0x28D would be kept as the original and the new sum would be 0x489.
  RestoreKeptAutorunPolicy();
  auto user = RegistryKey::Open(platform::HKEY_CURRENT_USER, kAutorunPolicyKey);
  auto machine = RegistryKey::Open(platform::HKEY_LOCAL_MACHINE, kAutorunPolicyKey);
  uint32_t user_value = 0, machine_value = 0;
  if (!user || !user->ReadDword(kAutorunPolicyValue, &user_value)) return 0;
  if (!machine || !machine->ReadDword(kAutorunPolicyValue, &machine_value)) return 0;
  // Nothing changes unless the originals are kept where a later start finds them.
  auto kept = RegistryKey::Create(platform::HKEY_CURRENT_USER, kAutorunSavedKey);
  if (!kept || !kept->WriteDword(kAutorunSavedUser, user_value) ||
      !kept->WriteDword(kAutorunSavedMachine, machine_value)) {
    // Drops a copy that may hold just one value, so that the next start finds either a complete
    // pair or nothing.
    RegistryKey::DeleteTree(platform::HKEY_CURRENT_USER, kAutorunSavedKey);
    return 0;
  }
  // The state is filled only once the copy is stored; the early returns above leave it as the
  // caller passed it, and RestoreAutorunPolicy then does nothing if saved is false.
  state.user_value = user_value;
  state.machine_value = machine_value;
  state.saved = true;
  // An arithmetic sum, wrapping as the 32-bit value does.
  const uint32_t value = user_value + kAutorunPolicyAddend;
  // Both hives get the same value, derived from the user's one; the machine's own value serves
  // only to be put back.
  user->WriteDword(kAutorunPolicyValue, value);
  machine->WriteDword(kAutorunPolicyValue, value);
  return 1;
}

void RestoreAutorunPolicy(const AutorunPolicyState& state) {
  if (!state.saved) return;  // nothing was read: nothing of ours to put back
  // Values first, copy second: if the run ends between the two steps, the copy is still there and
  // the next start writes the same values again.
  WritePolicyValues(state.user_value, state.machine_value);
  RegistryKey::DeleteTree(platform::HKEY_CURRENT_USER, kAutorunSavedKey);
}

// ---- card cleaning ----

namespace {

// A program that Autorun.inf names: one plain name directly in the root, as
// it lies there (found without regard to case), and a regular file.
std::optional<std::string> RootFileNamed(int root_fd, const std::string& name) {
  // These two would name the root itself or the folder above it.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The unsigned type matters: bytes of a UTF-8 name above 0x7F would be negative as signed chars
  // and be refused as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return std::nullopt;
  std::string on_card;
  struct stat st {};
  if (platform::ResolveNoCaseAt(root_fd, name, &on_card) != 0 || platform::StatAt(root_fd, on_card, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  // Returns the spelling found on the card, since the removal needs the real name: "setup.exe" in
  // the file may lie there as "SETUP.EXE".
  return on_card;
}

}  // namespace

void DeleteFileSilently(const std::string& path) {
  // "/mnt/card/a.bat" splits into the folder "/mnt/card", which is opened, and the name "a.bat",
  // which is removed inside it.
  const fs::path p(path);
  platform::FolderFd dir;
  if (platform::OpenRoot(p.parent_path(), dir) == 0) platform::RemoveFileAt(dir.get(), p.filename().string());
}

int RemoveAutorunFiles(const std::string& root) {
  // The root is opened once, and every name below it is listed, read and
  // removed from that descriptor: a root swapped for a link to a PC folder
  // meanwhile leads nowhere, and one that is a link already is not cleaned.
  platform::FolderFd root_fd;
  if (const int e = platform::OpenRoot(root, root_fd)) return e;
  for (const CardStartupFile& file : ListCardStartupFiles(root_fd.get())) {
    if (file.autorun) {
      // The named program goes before the file that names it: if the run stops in between, the
      // next cleaning can still read the name.
      if (const auto target = RootFileNamed(root_fd.get(), file.target))
        platform::RemoveFileAt(root_fd.get(), *target);
    }
    platform::RemoveFileAt(root_fd.get(), file.name);
  }
  // 0 says that the root was opened, not that every file went: single removals are not checked, so
  // one failure does not stop the rest.
  return 0;
}

void CleanDeviceCards() {
  for (const platform::Volume& v : platform::ListVolumes()) {
    if (v.type != platform::kDriveRemovable) continue;
    uint64_t total = 0;
    if (!platform::DiskSpace(v.root, &total, nullptr, nullptr) || total == 0) continue;
    // Without this test an ordinary USB stick would lose its own autorun and batch files.
    if (!HasIdentityMarker(v.root)) continue;
    RemoveAutorunFiles(v.root);
  }
}

// ---- the card check and the member's devices ----

namespace {

// The number is a fixed label for the log and has no relation to the lines here.
void FinderTrace(int line, const std::string& text) { WriteDebugLog("DeviceFinder.cpp", line, text); }

FinderPolicy LauncherFinderPolicy() {
  FinderPolicy p;
  p.trace = [](const std::string& text) { WriteDebugLog("DeviceFinder.cpp", 0, text); };
  p.notify_search_state = false;
  p.announce_environment_check = true;
  p.several_cards_retry_only = true;  // "확인" ends the search
  return p;
}

}  // namespace

CLauncherDeviceFinder::CLauncherDeviceFinder() : finder_(*CAppState::GetInstance(), LauncherFinderPolicy()) {}

int CLauncherDeviceFinder::CheckCard(platform::TargetHandle window, int32_t* finder_mode) {
  // Kept for InitSDCard, which is given no window, so CheckCard has to run before it.
  notify_ = window;
  finder_.SetNotifyWindow(window);
  LauncherSettings().Open();
  finder_.ClearFound();
  FinderTrace(2103, "----사용자 환경 체크중.. ----");
  FinderTrace(2106, "----카드 검색 시작.. ----");
  const int r = finder_.FindCardDevice();
  if (r == 1) {
    FinderTrace(2113, "----카드 검색 완료.. ----");
    FinderTrace(2135, "----카드 검색 성공 ----");
    return 1;
  }
  FinderTrace(2116, "----카드 검색 실패 ----");
  (void)finder_mode;
  // Only a result of 0 offers the retry; any other failure ends with 0 and no box from here. After
  // a retry the finder's own result is returned unchanged.
  if (r == 0 && ShowMessageBox(kMbRetryNo, "", 1, nullptr) == kMbResultRetry) return finder_.SearchCard(window);
  return 0;
}

void CLauncherDeviceFinder::SetMemberCredentials(const std::string& coded_user_id,
                                                 const std::string& coded_password) {
  coded_user_id_ = coded_user_id;
  coded_password_ = coded_password;
}

int CLauncherDeviceFinder::InitSDCard(int32_t /*finder_mode*/) { return finder_.InitSDCard(notify_); }

// The record's source decides which array holds the code: source 10 uses strIdentity, the others
// strDeviceInfo, both at slot 3. An unmarked record gives an empty string, which
// HasMarkedProductCode counts as no code.
std::string CLauncherDeviceFinder::MarkedProductCode(const _CONNECTED_DEVICE_INFO& rec) const {
  if (rec.nFlag == 0) return {};
  return rec.nSource == 10 ? rec.strIdentity[3] : rec.strDeviceInfo[3];
}

int CLauncherDeviceFinder::HasMarkedProductCode() const {
  for (const _CONNECTED_DEVICE_INFO& rec : finder_.Found())
    if (!MarkedProductCode(rec).empty()) return 1;
  return 0;
}

int CLauncherDeviceFinder::MatchMemberDevices() {
  CLauncherContext* context = CLauncherContext::GetInstance();
  if (!context || !context->parser) return 0;
  int result = 0;
  int32_t position = 0;
  // The outer loop runs to the end, so a later match replaces an earlier one: with a card coded B
  // and the list A, B, C, B, the recorded position is 3.
  for (const _NAVILIST& device : context->parser->NaviList) {
    for (const _CONNECTED_DEVICE_INFO& rec : finder_.Found()) {
      if (rec.nFlag == 0) continue;
      if (device.ProductCode == MarkedProductCode(rec)) {
        matched_ = device;
        matched_index_ = position;
        result = 1;
        break;
      }
    }
    // Stands outside the inner loop, so the break on a match cannot skip it.
    ++position;
  }
  return result;
}

int CLauncherDeviceFinder::LoadMemberDevices(int32_t /*finder_mode*/) {
  std::string code;
  // The last marked record's code wins; with none marked, the request goes out with an empty code.
  for (const _CONNECTED_DEVICE_INFO& rec : finder_.Found())
    if (rec.nFlag != 0) code = MarkedProductCode(rec);
  if (RequestUserNaviList(code) == 0) {
    FinderTrace(1604, "----사용자 정보 가져오기 실패----");
    Ask(kMbYesNo,
        "서버와의 통신 장애가 발생하였습니다.\r\n잠시 후 다시 시도해 주세요.\r\n\r\n 가능성이 높은 "
        "원인:\r\n\r\n  1. 인터넷에 연결되어 있지 않음\r\n  2. 웹 사이트에 문제 발생");
    return 0;
  }
  FinderTrace(1616, "----사용자 정보 가져오기 성공 ----");
  CLauncherContext* context = CLauncherContext::GetInstance();
  // A list without devices stops here even though the request itself succeeded.
  if (!context || !context->parser || context->parser->NaviList.empty()) return 0;
  std::string info;
  if (context->parser->GetInfoMessage(info) && !info.empty()) Ask(kMbOk, info);
  if (HasMarkedProductCode() == 1) {
    // MatchMemberDevices writes only on a hit, so the old match must be cleared first. Position 0
    // is also a valid hit; found_ tells the two apart.
    matched_.reset();
    found_ = MatchMemberDevices();
    if (!found_) matched_index_ = 0;
  }
  return 1;
}

void CLauncherDeviceFinder::Ask(int kind, const std::string& text) {
  if (ask_)
    ask_(kind, text);
  else
    ShowMessageBox(kind, text, 0, nullptr);
}

// The coded credentials, the notify window and the ask function keep their values.
void CLauncherDeviceFinder::Clear() {
  found_ = 0;
  matched_index_ = 0;
  matched_.reset();
  finder_.ClearFound();
}

// ---- paging ----

int32_t LastDevicePage(int32_t device_count) {
  // 200 devices give page 0 and 201 give page 1; no devices still count as one page.
  return device_count <= 0 ? 0 : (device_count - 1) / kDevicesPerPage;
}

namespace {
// Pages count from 0 but are shown from 1: page 1 with last_page 2 reads "2  / 3".
void SetPageText(DevicePagingState& s) { s.page_text = text::Format("%d  / %d", s.page + 1, s.last_page + 1); }
}  // namespace

DevicePagingState FirstDevicePage(int32_t device_count) {
  DevicePagingState s;
  s.last_page = LastDevicePage(device_count);
  // Up to 200 devices fit on one page, and the defaults stand: OK shown, no paging, no page text.
  // With 450, last_page is 2 and the text is "1 / 3".
  if (device_count <= kDevicesPerPage) return s;
  s.ok_shown = false;
  s.paging_shown = true;
  s.next_enabled = true;
  s.page_text = text::Format("1 / %d", s.last_page + 1);
  return s;
}

void PreviousDevicePage(DevicePagingState& s) {
  s.page = s.page > 1 ? s.page - 1 : 0;
  s.previous_enabled = s.page > 0;
  s.next_enabled = s.last_page > 0 && s.page != s.last_page;
  SetPageText(s);
}

void NextDevicePage(DevicePagingState& s) {
  // With last_page 2, a press on page 0 leads to page 1 and the button stays enabled; the next
  // leads to page 2 and disables it. A further press stays on page 2.
  if (s.page + 1 < s.last_page) {
    ++s.page;
    s.next_enabled = true;
  } else {
    s.page = s.last_page;
    s.next_enabled = false;
  }
  s.previous_enabled = s.page > 0;
  SetPageText(s);
}

std::pair<int32_t, int32_t> DevicePageRange(int32_t page, int32_t device_count) {
  const int32_t first = std::max(0, page) * kDevicesPerPage;
  // Both ends are clamped to the count. Of 450 devices, page 2 is 400 to 450, and page 3 gives 450
  // to 450, an empty range. A negative page counts as page 0.
  return {std::min(first, std::max(0, device_count)), std::min(first + kDevicesPerPage, std::max(0, device_count))};
}

// ---- fixed disks ----

bool IsFixedDiskVolume(const platform::Volume& v) {
  if (v.type != platform::kDriveFixed) return false;
  static const char* const kNotDisks[] = {"tmpfs", "ramfs", "nfs", "nfs4", "cifs", "smb3", "smbfs",
                                          "sshfs", "fuse.sshfs", "9p", "iso9660", "udf", "squashfs"};
  // The names are compared exactly, and a type that is not listed, such as ext4, is accepted.
  return std::none_of(std::begin(kNotDisks), std::end(kNotDisks),
                      [&](const char* fs_type) { return v.fs_type == fs_type; });
}

bool IsOnFixedDisk(const fs::path& folder) {
  const auto v = platform::VolumeOf(folder);
  return v && IsFixedDiskVolume(*v);
}

}  // namespace velor::launcher
