/*
 * Turns an OEM text into a numeric code and a display name by walking an ordered table. Matches
 * tests one rule at a time; for the first hit NameOf picks the name, sometimes asking the CE layer
 * for the system version or for the OEM text again. The caller's buffer is both input and output,
 * and may be used as scratch space on the way. Order matters: "Velor NV-100" must stand before
 * "Velor NV-1", whose 10-character prefix would also accept it.
 */
#include "bridges/probewell/OemTable.h"

#include "bridges/probewell/CeShim.h"

namespace probewell {

using M = OemMatch;
using N = OemName;

// One whole-text rule, 23 prefix rules, 12 whole-text rules.
const OemRule kOemTable[kOemRuleCount] = {
    {u"Inetel PXA255 Board", M::kWhole, 0, 31, N::kFixed, u"Inetel(R) PXA255", nullptr},

    {u"Velor Twin", M::kPrefix, 10, 32, N::kByOsVersion, u"VELOR TWIN 2003", u"VELOR TWIN"},
    {u"QN", M::kPrefix, 2, 31, N::kBySecondRead, nullptr, nullptr},
    {u"Quenlow N", M::kPrefix, 9, 31, N::kBySecondRead, nullptr, nullptr},
    {u"Velor NV-100", M::kPrefix, 13, 21, N::kFixed, u"VELOR NV-100", nullptr},
    {u"Velor NV-1", M::kPrefix, 10, 33, N::kFixed, u"VELOR NV-1", nullptr},
    {u"Velor NV-2", M::kPrefix, 10, 35, N::kOemText, nullptr, nullptr},
    {u"Velor NV-3", M::kPrefix, 10, 37, N::kFixed, u"VELOR NV-3", nullptr},
    {u"Velor NV-5", M::kPrefix, 10, 39, N::kFixed, u"VELOR NV-5", nullptr},
    {u"Velor NX", M::kPrefix, 8, 40, N::kFixed, u"VELOR NX", nullptr},
    {u"Velor GX", M::kPrefix, 8, 44, N::kOemText, nullptr, nullptr},
    {u"Velor PDA", M::kPrefix, 9, 46, N::kFixed, u"VELOR PDA", nullptr},
    {u"Velor Drive", M::kPrefix, 11, 47, N::kFixed, u"VELOR DRIVE", nullptr},
    {u"Velor CR", M::kPrefix, 8, 49, N::kFixed, u"VELOR CARD READER", nullptr},
    {u"VB300", M::kPrefix, 5, 43, N::kFixed, u"VELOR-B300", nullptr},
    {u"NB300", M::kPrefix, 5, 43, N::kOemText, nullptr, nullptr},
    {u"Navian PN-", M::kPrefix, 10, 21, N::kOemText, nullptr, nullptr},
    {u"Navian", M::kPrefix, 7, 21, N::kFixed, u"NAVIAN", nullptr},
    {u"Kestrel K", M::kPrefix, 9, 33, N::kFixed, u"KESTREL K", nullptr},
    {u"Orbis M", M::kPrefix, 7, 35, N::kFixed, u"ORBIS M", nullptr},
    {u"Orbis", M::kPrefix, 6, 37, N::kFixed, u"ORBIS", nullptr},
    {u"Roadmate R", M::kPrefix, 10, 39, N::kOemText, nullptr, nullptr},
    {u"Mirae MP", M::kPrefix, 8, 40, N::kFixed, u"MIRAE MP", nullptr},
    {u"Sorin SG", M::kPrefix, 8, 49, N::kFixed, u"SORIN SG CARD READER", nullptr},

    {u"Velor Pocket", M::kWhole, 0, 31, N::kByBuild, u"VELOR POCKET 2003", u"VELOR POCKET WM5"},
    {u"Velor Pocket PC", M::kWhole, 0, 31, N::kByBuild, u"VELOR POCKET 2003", u"VELOR POCKET WM5"},
    {u"PXA255", M::kWhole, 0, 31, N::kFixed, u"Inetel(R) PXA255", nullptr},
    {u"Inetel PXA270 Board", M::kWhole, 0, 31, N::kFixed, u"Inetel(R) PXA270", nullptr},
    {u"Kestrel", M::kWhole, 0, 33, N::kOemText, nullptr, nullptr},
    {u"Mirae", M::kWhole, 0, 35, N::kFixed, u"MIRAE", nullptr},
    {u"Navian Lite", M::kWhole, 0, 37, N::kFixed, u"NAVIAN LITE", nullptr},
    {u"Roadmate", M::kWhole, 0, 39, N::kFixed, u"ROADMATE", nullptr},
    {u"Sorin", M::kWhole, 0, 40, N::kOemText, nullptr, nullptr},
    {u"Dasan DN-300", M::kWhole, 0, 44, N::kFixed, u"DASAN DN-300", nullptr},
    {u"Hanul H1", M::kWhole, 0, 46, N::kFixed, u"HANUL H1", nullptr},
    {u"Hanul H2", M::kWhole, 0, 47, N::kFixed, u"HANUL H2", nullptr},
};

// Each key is 7 characters long, which is all that a 16-byte read can return beside its
// terminator. names[i] belongs to keys[i], and the last name is the fallback.
const OemSecondRead kSecondReadKeys = {
    {u"QN-5000", u"QN-7000", u"Quenlow"},
    {u"VELOR QN-5000", u"VELOR QN-7000", u"QUENLOW NAVI", u"VELOR QN"},
};

namespace {

// A whole-text rule ignores n, which is why those rows carry 0.
bool Matches(const OemRule& r, const char16_t* text) {
  return r.match == OemMatch::kWhole ? ce::wcscmp(text, r.key) == 0 : ce::wcsncmp(text, r.key, r.n) == 0;
}

// Returns a text with static lifetime, or null when the buffer's own text is to stay as the
// display name. Only the second-read kind writes to the buffer.
const char16_t* NameOf(const OemRule& r, char16_t* buffer) {
  switch (r.name_kind) {
    case OemName::kFixed: return r.name;
    case OemName::kOemText: return nullptr;
    case OemName::kByOsVersion: {
      ce::OSVERSIONINFOW v{};
      v.dwOSVersionInfoSize = sizeof v;
      // A failed version query counts as not 4.20, so the rule's other name is used.
      const bool is_420 = ce::GetVersionExW(&v) && v.dwMajorVersion == 4 && v.dwMinorVersion == 20;
      return is_420 ? r.name : r.other;
    }
    case OemName::kByBuild: {
      ce::OSVERSIONINFOW v{};
      v.dwOSVersionInfoSize = sizeof v;
      // Build 9999 takes the first name and 10000 the second, as does a failed query.
      const bool old = ce::GetVersionExW(&v) && v.dwBuildNumber < 10000;
      return old ? r.name : r.other;
    }
    case OemName::kBySecondRead: {
      // The short read replaces the longer text in the buffer: "QN-5000 Plus" becomes "QN-5000",
      // which equals the first key. If the read fails, the name stays whatever the buffer holds.
      if (!ce::SystemParametersInfoW(ce::SPI_GETOEMINFO, 16, buffer, 0)) return nullptr;
      for (int i = 0; i < 3; ++i)
        if (ce::wcsncmp(buffer, kSecondReadKeys.keys[i], 7) == 0) return kSecondReadKeys.names[i];
      return kSecondReadKeys.names[3];
    }
  }
  return nullptr;
}

}  // namespace

int32_t OemTypeCode(char16_t* buffer) {
  // Puts a terminator in the last unit, so the comparisons below stop inside the buffer even when
  // the caller filled it completely.
  buffer[kOemBufferUnits - 1] = 0;
  for (const OemRule& r : kOemTable) {
    if (!Matches(r, buffer)) continue;
    // The names in the tables are far shorter than the buffer, so the copy fits. With a null name
    // the buffer is left as it stands.
    if (const char16_t* name = NameOf(r, buffer)) ce::wcscpy_s(buffer, kOemBufferUnits, name);
    return r.code;
  }
  return kNoRuleCode;
}

}  // namespace probewell
