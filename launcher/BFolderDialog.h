// CBFolderDialog: the folder browser of the settings dialog, on the
// desktop's folder chooser. DoModal answers 1 with the chosen folder's path
// in path(), 2 when the user cancelled.
#pragma once

#include <cstdint>
#include <string>

class wxWindow;

namespace velor::launcher {

class CBFolderDialog {
 public:
  // Browse flags: status text, edit box, new dialog style.
  static constexpr uint32_t kFlags = 0x54;

  CBFolderDialog(const std::string& title, const std::string& initial_folder = "", wxWindow* owner = nullptr,
                 uint32_t flags = kFlags);
  virtual ~CBFolderDialog() = default;

  virtual int DoModal();
  const std::string& path() const { return path_; }
  // The chosen folder's own name, as the chooser shows it.
  const std::string& display_name() const { return display_name_; }

 private:
  std::string initial_folder_;
  std::string display_name_;
  wxWindow* owner_;
  uint32_t flags_;
  std::string path_;
  std::string title_;
};

}  // namespace velor::launcher
