// Administrator and elevation probes (IsUserAnAdmin, IsProcessElevated, the
// token's elevation type). The suite never needs root here: the program folder
// is the user's own and the card's privileged operations go through udisks2.
// So every probe answers as for an elevated administrator, through the one
// function GetElevation(), unless a test asks for another answer:
//
//   SetElevationForTesting(Elevation::LimitedUser());   // in-process
//   VELOR_ELEVATION=limited|user|full ./Program          // for a started program
#pragma once

#include <cstdint>
#include <optional>

namespace velor::platform {

// TOKEN_ELEVATION_TYPE values.
enum TokenElevationType : uint32_t {
  TokenElevationTypeDefault = 1,
  TokenElevationTypeFull = 2,
  TokenElevationTypeLimited = 3,
};

struct Elevation {
  bool is_admin = true;   // IsUserAnAdmin
  bool elevated = true;   // TokenElevation / IsProcessElevated
  TokenElevationType type = TokenElevationTypeFull;

  static Elevation Full() { return {}; }
  // An administrator's filtered token (UAC on, not elevated).
  static Elevation LimitedAdmin() { return {false, false, TokenElevationTypeLimited}; }
  // A standard user.
  static Elevation StandardUser() { return {false, false, TokenElevationTypeDefault}; }
};

Elevation GetElevation();
void SetElevationForTesting(std::optional<Elevation> e);

inline bool IsUserAnAdmin() { return GetElevation().is_admin; }
inline bool IsProcessElevated() { return GetElevation().elevated; }
inline TokenElevationType GetTokenElevationType() { return GetElevation().type; }

}  // namespace velor::platform
