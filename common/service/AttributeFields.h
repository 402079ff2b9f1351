// Tables that tie attribute names to record fields, for the readers and
// writers of the service answers and state documents.
//
// A reader walks an element's attributes in their order; each name is
// compared exactly with the table's names (first match wins) and the value is
// stored by the field's kind:
//   text    cut to the field's width in UTF-16 units (terminator included)
//   int32   like _wtoi (leading blanks, sign, digits, saturating)
//   uint32  an unsigned decimal number up to 2^32-1 as it stands, anything
//           else like _wtoi with the result taken as unsigned
//   int64   a whole signed decimal number as it stands (sizes of 2 GiB and
//           more), anything else like _wtoi widened with its sign
//   uint64  checked parse of an unsigned decimal number; anything else ("-1",
//           a value past 2^64, letters) leaves the field as it was
//   flag    1 when the value is exactly "Y", else 0
// Attributes with other names are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/platform/text.h"
#include "common/platform/xml.h"

namespace velor::fields {

template <class R>
struct Field {
  using Member = std::variant<std::string R::*, int32_t R::*, uint32_t R::*, int64_t R::*,
                              uint64_t R::*>;
  std::string_view name;
  Member member;
  size_t units = 0;   // width of a text field
  bool flag = false;  // an int32 field set from "Y"
};

template <class R>
constexpr Field<R> Text(std::string_view name, std::string R::*m, size_t units) {
  return {name, m, units, false};
}
template <class R, class T>
constexpr Field<R> Number(std::string_view name, T R::*m) {
  return {name, m, 0, false};
}
template <class R>
constexpr Field<R> Flag(std::string_view name, int32_t R::*m) {
  return {name, m, 0, true};
}

template <class R>
void Store(const Field<R>& f, R& r, std::string_view value) {
  if (auto* s = std::get_if<std::string R::*>(&f.member)) {
    r.*(*s) = text::CutUtf16(value, f.units);
  } else if (auto* i = std::get_if<int32_t R::*>(&f.member)) {
    r.*(*i) = f.flag ? (value == "Y" ? 1 : 0) : text::WToI(value);
  } else if (auto* u = std::get_if<uint32_t R::*>(&f.member)) {
    // The writers store unsigned decimal text: read it back whole, and fall
    // back to _wtoi's reading for everything else ("-1" gives 0xFFFFFFFF).
    const auto v = text::ParseUInt64(value);
    r.*(*u) = v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : static_cast<uint32_t>(text::WToI(value));
  } else if (auto* l = std::get_if<int64_t R::*>(&f.member)) {
    const auto v = text::ParseInt64(value);
    r.*(*l) = v ? *v : static_cast<int64_t>(text::WToI(value));
  } else if (auto* q = std::get_if<uint64_t R::*>(&f.member)) {
    if (const auto v = text::ParseUInt64(value)) r.*(*q) = *v;
  }
}

// The field's value as the writers store it: texts unchanged, numbers as
// decimal text (signed fields with "-" when negative).
template <class R>
std::string Render(const Field<R>& f, const R& r) {
  return std::visit(
      [&](auto m) -> std::string {
        const auto& v = r.*m;
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
          return v;
        else
          return std::to_string(v);
      },
      f.member);
}

// Stores one attribute by the table; false when the name is not in it.
template <class R>
bool StoreByName(std::span<const Field<R>> table, R& r, std::string_view name, std::string_view value) {
  for (const Field<R>& f : table) {
    if (f.name == name) {
      Store(f, r, value);
      return true;
    }
  }
  return false;
}

template <class R>
void ReadAttributes(std::span<const Field<R>> table, const std::vector<platform::XmlAttribute>& attrs, R& r) {
  for (const platform::XmlAttribute& a : attrs) StoreByName(table, r, a.name, a.value);
}

}  // namespace velor::fields
