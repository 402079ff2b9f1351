// Operating-system facts filled once at start-up; the skinned scroll window
// reads the platform-marked flag when it sizes the scroll bars.
#pragma once

namespace velor::System {

class CSystemInformation {
 public:
  CSystemInformation();  // probes the (fixed) system version
  virtual ~CSystemInformation() = default;

  // Set when the system's major version is 4 or more and the program is marked
  // for version 4.0 or later.
  bool platform_marked = false;

  static const CSystemInformation& Get();
};

}  // namespace velor::System
