// Tables that tie attribute names to record fields, for the readers and
// writers of the service answers and state documents.
//
// A reader walks an element's attributes in their order; each name is
// compared exactly with the table's names (first match wins) and the value is
// stored by the field's kind:
//   text    cut to the field's width in UTF-16 units (terminator included;
//           width 0 keeps the whole text), after its conversion if any
//           (upper case, or URL-decoded through the code page)
//   int32   like _wtoi (leading blanks, sign, digits, saturating), or a flag:
//           1 when the value is exactly "Y" (else 0), or 0 when the value is
//           exactly "0" (else 1)
//   uint32  an unsigned decimal number up to 2^32-1 as it stands, anything
//           else like _wtoi with the result taken as unsigned
//   int64   a whole signed decimal number as it stands (sizes of 2 GiB and
//           more), anything else like _wtoi widened with its sign
//   uint64  checked parse of an unsigned decimal number; anything else ("-1",
//           a value past 2^64, letters) leaves the field as it was
// Attributes with other names are skipped.
#pragma once

#include <array>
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

// How a value is converted before it is stored; kPlain stores texts as they
// are and numbers by their field's kind.
enum class Conv {
  kPlain,
  kFlagY,       // int32: 1 when the value is exactly "Y", else 0
  kNotZero,     // int32: 0 when the value is exactly "0", else 1
  kUpper,       // text in upper case (ASCII)
  kUrlDecoded,  // text through the code page, URL-decoded and back
};

// The conversions other than kPlain (defined with the parser).
int32_t ConvertNumber(Conv conv, std::string_view value);
std::string ConvertText(Conv conv, std::string_view value);

// A byte size given as decimal text, in 64 bits: the whole text when it is a
// number, else what _wtoi makes of its start.
int64_t SizeFromText(std::string_view value);

template <class R>
struct Field {
  using Member = std::variant<std::string R::*, int32_t R::*, uint32_t R::*, int64_t R::*,
                              uint64_t R::*>;
  std::string_view name;
  Member member;
  size_t units = 0;  // width of a text field; 0 keeps the whole text
  Conv conv = Conv::kPlain;
};

template <class R>
constexpr Field<R> Text(std::string_view name, std::string R::*m, size_t units = 0, Conv conv = Conv::kPlain) {
  return {name, m, units, conv};
}
template <class R, class T>
constexpr Field<R> Number(std::string_view name, T R::*m) {
  return {name, m, 0, Conv::kPlain};
}
template <class R>
constexpr Field<R> Flag(std::string_view name, int32_t R::*m) {
  return {name, m, 0, Conv::kFlagY};
}
template <class R>
constexpr Field<R> NotZero(std::string_view name, int32_t R::*m) {
  return {name, m, 0, Conv::kNotZero};
}

template <class R>
void Store(const Field<R>& f, R& r, std::string_view value) {
  if (auto* s = std::get_if<std::string R::*>(&f.member)) {
    std::string v = f.conv == Conv::kPlain ? std::string(value) : ConvertText(f.conv, value);
    r.*(*s) = f.units ? text::CutUtf16(v, f.units) : std::move(v);
  } else if (auto* i = std::get_if<int32_t R::*>(&f.member)) {
    r.*(*i) = f.conv == Conv::kPlain ? text::WToI(value) : ConvertNumber(f.conv, value);
  } else if (auto* u = std::get_if<uint32_t R::*>(&f.member)) {
    // The writers store unsigned decimal text: read it back whole, and fall
    // back to _wtoi's reading for everything else ("-1" gives 0xFFFFFFFF).
    const auto v = text::ParseUInt64(value);
    r.*(*u) = v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : static_cast<uint32_t>(text::WToI(value));
  } else if (auto* l = std::get_if<int64_t R::*>(&f.member)) {
    r.*(*l) = SizeFromText(value);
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

// Reads one element's attributes into a record by a table.
template <class R, size_t N>
void Read(const std::array<Field<R>, N>& table, const platform::XmlElement& e, R& r) {
  ReadAttributes(std::span<const Field<R>>(table), e.Attributes(), r);
}

}  // namespace velor::fields
