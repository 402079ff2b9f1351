// Model codes of the product family that the upgrade treats apart.
#pragma once

namespace velor::upgrader {

// The one Android model of the family: its firmware is the update package
// itself, and its card folders of the vehicle data and of the driving
// records (`vcdata_pv`, `drivex`) are emptied before the install, since the
// new application rebuilds them in another form.
inline constexpr const char* kAndroidModelCode = "QUOKKA";

}  // namespace velor::upgrader
