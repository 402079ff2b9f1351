// Camwarden's system services: the version text of a program file, the
// suite encoder's coded form of a value, and a forced delete.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace velor::camwarden {

class CSystemUtil {
 public:
  static constexpr size_t kCryptographBuffer = 256;

  static CSystemUtil* GetInstance();
  static void ReleaseInstance();

  // "v.a,b,c" from the file version a.b.c.d of the file's version note; ""
  // for a file without one.
  std::string GetFileVersionText(const std::filesystem::path& file) const;
  // The encoder's coded form of input into out (a zero-filled buffer of 256
  // bytes, NUL-terminated CP949 afterwards): non-zero on success, 0 when the
  // library in the program folder or its export is missing, or the value
  // cannot be made. The library is bound for the call and released after it.
  int MakeCryptographParam(const std::string& input, char (&out)[kCryptographBuffer]) const;
  // The same as UTF-8 text; "" on failure (nothing may then be sent).
  std::string MakeCryptographText(const std::string& input) const;
  // Clears read-only and the other attributes, then deletes; failures ignored.
  void DeleteFileForced(const std::filesystem::path& path) const;

 private:
  static std::unique_ptr<CSystemUtil> instance_;
};

}  // namespace velor::camwarden
