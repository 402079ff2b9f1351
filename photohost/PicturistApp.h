// CPicturistApp: one Picturist at a time (a second start brings the first
// window forward by its title and ends), the eleven settings from the command
// line, the control's version and registration, then the window, modally.
#pragma once

#include <wx/app.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/endpoint.h"
#include "common/platform/named_lock.h"
#include "photohost/PicturistOptions.h"

namespace velor::photohost {

inline constexpr const char* kPicturistMutex = "Picturist_Kelma_Mutex";
inline constexpr const char* kControlFile = "Picturist.ocx";

class CPicturistApp : public wxApp {
 public:
  // The arguments after the program name, bytes as the caller sent them.
  explicit CPicturistApp(std::vector<std::string> raw_args) : raw_args_(std::move(raw_args)) {}
  bool OnInit() override;
  int OnExit() override;
  // The program's exit status: 0, or 1 when the control is missing or
  // unusable.
  int Status() const { return status_; }

  static std::filesystem::path GetProgramFolder();
  // Registers the control with the suite's regsvr, silently, and waits for
  // it to end; its result is not looked at (the control's creation decides).
  static bool RegisterControl(const std::filesystem::path& path);

 private:
  bool InitInstance();
  std::vector<std::string> raw_args_;
  int status_ = 0;
  std::unique_ptr<platform::NamedLock> mutex_;
  std::unique_ptr<platform::EndpointServer> endpoint_;
};

}  // namespace velor::photohost
