// How the parser's readers turn one element's attribute map into a record:
// a table of (attribute name, record field, conversion). Each attribute is
// compared with the names of the table in order (exact, case-sensitive; the
// first match wins); attributes with other names are skipped, and a field
// whose attribute is missing keeps what it held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/xml.h"

namespace velor::parser_fields {

enum class Conv {
  kText,        // the value unchanged
  kNumber,      // int32 through _wtoi
  kFlagY,       // int32: 1 when the value is exactly "Y", else 0
  kNotZero,     // int32: 0 when the value is exactly "0", else 1
  kUpper,       // text in upper case (an empty value stays empty)
  kUrlDecoded,  // text through the code page, URL-decoded and back
};

template <class R>
struct Field {
  std::string_view name;
  Conv conv = Conv::kText;
  std::string R::*text = nullptr;
  int32_t R::*number = nullptr;
};

template <class R>
constexpr Field<R> Text(std::string_view name, std::string R::*field) {
  return {name, Conv::kText, field, nullptr};
}
template <class R>
constexpr Field<R> Number(std::string_view name, int32_t R::*field, Conv conv = Conv::kNumber) {
  return {name, conv, nullptr, field};
}

// The conversions that are not plain text or _wtoi.
int32_t ConvertNumber(Conv conv, std::string_view value);
std::string ConvertText(Conv conv, std::string_view value);

template <class R, class Table>
void ReadAttributes(const platform::XmlElement& element, R& record, const Table& table) {
  for (const platform::XmlAttribute& a : element.Attributes()) {
    for (const Field<R>& f : table) {
      if (a.name != f.name) continue;
      if (f.text) {
        record.*f.text = ConvertText(f.conv, a.value);
      } else {
        record.*f.number = ConvertNumber(f.conv, a.value);
      }
      break;
    }
  }
}

// A byte size given as decimal text, in 64 bits: the whole text when it is a
// number, else what _wtoi makes of its start.
int64_t SizeFromText(std::string_view value);

}  // namespace velor::parser_fields
