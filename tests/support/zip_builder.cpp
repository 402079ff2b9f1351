/*
 * Writes a list of entries to a ZIP archive through libzip. Adding an entry only registers its
 * source; the bytes are read in zip_close, so the entries and the files they name must stay
 * unchanged until the call returns. The first entry refused ends the loop, and the archive is
 * discarded without touching the path.
 */
#include "tests/support/zip_builder.h"

#include <zip.h>

namespace velor::testing {

bool BuildZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_int64_t index = -1;
    const bool folder = !e.name.empty() && e.name.back() == '/';
    if (folder) {
      // zip_dir_add strips nothing and keeps the name's bytes.
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      zip_source_t* src = e.file.empty() ? zip_source_buffer(za, e.data.data(), e.data.size(), 0)
                                         : zip_source_file(za, e.file.c_str(), 0, 0);
      if (src == nullptr) {
        ok = false;
        break;
      }
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // zip_file_add takes over the source only when it succeeds; after a failure it is still
        // ours to free.
        zip_source_free(src);
        ok = false;
        break;
      }
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                               e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    if (index < 0) {
      ok = false;
      break;
    }
    if (e.unix_mode != 0) {
      // Unix keeps the mode in the upper 16 bits: a link's 0120777 (0xA1FF) becomes 0xA1FF0000.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.unix_mode) << 16);
    }
  }
  if (!ok) {
    zip_discard(za);
    return false;
  }
  return zip_close(za) == 0;
}

}  // namespace velor::testing
