#include "common/service/ScrambitLibrary.h"

#include <dlfcn.h>

#include <cstring>

#include "common/platform/folders.h"
#include "common/platform/text.h"

namespace velor {

int ScrambitLibrary::Load() {
  if (fn_) return 1;
  // By absolute path: never a library found along a search path.
  const auto lib = platform::ProgramFolder() / kFileName;
  handle_ = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return 0;
  fn_ = reinterpret_cast<MakeCryptographFn>(::dlsym(handle_, kExport));
  if (!fn_) {
    Unload();
    return 0;
  }
  return 1;
}

int ScrambitLibrary::Unload() {
  fn_ = nullptr;
  if (!handle_) return 0;
  const int rc = ::dlclose(handle_) == 0 ? 1 : 0;
  handle_ = nullptr;
  return rc;
}

std::optional<std::string> ScrambitLibrary::Transform(std::string_view text) const {
  if (!fn_) return std::nullopt;
  const std::string ansi = text::Utf8ToCp949(text);
  if (ansi.size() != std::strlen(ansi.c_str())) return std::nullopt;  // a NUL would cut the value
  char buffer[kOutputBuffer] = {};
  if (fn_(ansi.c_str(), buffer) == 0) return std::nullopt;
  // The value must end inside the buffer: an output of 256 bytes without its
  // NUL is not a value the service can be sent.
  if (std::memchr(buffer, '\0', sizeof buffer) == nullptr) return std::nullopt;
  return text::Cp949ToUtf8(buffer);
}

std::optional<std::string> ScrambitLibrary::TransformOnce(std::string_view text) {
  ScrambitLibrary lib;
  if (!lib.Load()) return std::nullopt;
  return lib.Transform(text);
}

}  // namespace velor
