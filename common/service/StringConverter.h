// Conversions between the program's text (UTF-8) and the ANSI code page of the
// suite (CP949), for outside libraries and programs that take 8-bit strings.
#pragma once

#include <string>
#include <string_view>

namespace velor {

class CStringConverter {
 public:
  // CP949 -> program text.
  static std::string ToWide(std::string_view ansi);
  // Program text -> CP949 ('?' for what CP949 cannot hold).
  static std::string ToAnsi(std::string_view text);
  // As ToAnsi; when nothing converts (the empty text among others) shows
  // "Error!" and returns an empty text.
  static std::string ToAnsiChecked(std::string_view text);
};

}  // namespace velor
