/*
 * Small stateless helpers behind one shared object made on first use: version text, values coded
 * by the suite encoder, and file deletion.
 */
#include "dashcam/SystemUtil.h"

#include <cstring>
#include <system_error>

#include "common/platform/text.h"
#include "common/platform/version_info.h"
#include "common/platform/volumes.h"
#include "common/service/ScrambitLibrary.h"

namespace velor::camwarden {

std::unique_ptr<CSystemUtil> CSystemUtil::instance_;

CSystemUtil* CSystemUtil::GetInstance() {
  if (!instance_) instance_ = std::make_unique<CSystemUtil>();
  return instance_.get();
}

// Pointers obtained earlier from GetInstance dangle after this; the next GetInstance call builds a
// new object.
void CSystemUtil::ReleaseInstance() { instance_.reset(); }

std::string CSystemUtil::GetFileVersionText(const std::filesystem::path& file) const {
  const auto info = platform::ReadFileVersionInfo(file);
  if (!info) return "";
  const auto& v = info->file_version;
  // The fourth number (the build) is not shown.
  return text::Format("v.%d,%d,%d", v[0], v[1], v[2]);
}

int CSystemUtil::MakeCryptographParam(const std::string& input, char (&out)[kCryptographBuffer]) const {
  const auto coded = ScrambitLibrary::TransformOnce(input);
  if (!coded || coded->empty()) return 0;
  const std::string bytes = text::Utf8ToCp949(*coded);
  // Measured after the CP949 conversion, with one byte kept for the terminator: 255 bytes fit, 256
  // return 0. Every 0 return leaves out untouched.
  if (bytes.size() >= kCryptographBuffer) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return 1;
}

std::string CSystemUtil::MakeCryptographText(const std::string& input) const {
  char out[kCryptographBuffer] = {};
  if (!MakeCryptographParam(input, out)) return "";
  // Reads out up to its first NUL, so a coded form with a NUL inside would come back cut there.
  return text::Cp949ToUtf8(out);
}

void CSystemUtil::DeleteFileForced(const std::filesystem::path& path) const {
  // Comes first because a read-only attribute can block the removal.
  platform::SetFileAttributes(path, platform::kAttrNormal);
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace velor::camwarden
