#include "common/service/StringConverter.h"

#include "common/platform/text.h"
#include "common/service/MessageBox.h"

namespace velor {

std::string CStringConverter::ToWide(std::string_view ansi) { return text::Cp949ToUtf8(ansi); }

std::string CStringConverter::ToAnsi(std::string_view t) { return text::Utf8ToCp949(t); }

std::string CStringConverter::ToAnsiChecked(std::string_view t) {
  std::string out = text::Utf8ToCp949(t);
  if (out.empty()) ShowMessageBox(kMbOk, "Error!");
  return out;
}

}  // namespace velor
