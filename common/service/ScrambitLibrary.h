// The binding of the suite's encoder library (libScrambit.so in the program
// folder, export MakeCryptograph): the coded form of a request value.
//
//   ScrambitLibrary lib;
//   if (lib.Load()) { auto coded = lib.Transform(value); ... }
//   lib.Unload();                       // also done by the destructor
//
// The library is bound for each use and released right after it. The call
// form is fixed: a NUL-terminated CP949 text in, a zero-filled 256-byte
// buffer out, holding a NUL-terminated CP949 text afterwards. A transform
// that cannot be made (nothing bound, the export reports failure, or its
// output does not end within the buffer) gives no value, never an empty one,
// so that no request goes out with a value missing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velor {

class ScrambitLibrary {
 public:
  static constexpr const char* kFileName = "libScrambit.so";
  static constexpr const char* kExport = "MakeCryptograph";
  static constexpr size_t kOutputBuffer = 256;

  ScrambitLibrary() = default;
  ~ScrambitLibrary() { Unload(); }
  ScrambitLibrary(const ScrambitLibrary&) = delete;
  ScrambitLibrary& operator=(const ScrambitLibrary&) = delete;

  // 1 when the library and its export are bound; a library without the
  // export is released again. A second Load keeps what is bound.
  int Load();
  // 1 when a loaded library was released, 0 when nothing was loaded.
  int Unload();
  bool IsBound() const { return fn_ != nullptr; }

  // The coded form of text (UTF-8 in and out, CP949 across the call).
  std::optional<std::string> Transform(std::string_view text) const;

  // Load, Transform, Unload.
  static std::optional<std::string> TransformOnce(std::string_view text);

 private:
  using MakeCryptographFn = int (*)(const char*, char*);
  void* handle_ = nullptr;
  MakeCryptographFn fn_ = nullptr;
};

}  // namespace velor
