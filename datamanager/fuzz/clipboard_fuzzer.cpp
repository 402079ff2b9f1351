// Feeds arbitrary bytes to the readers of what another program puts on the
// clipboard or drops on a pane: the handheld file group, the file group
// descriptor and the URI list. A crash, a hang, an overlong read or undefined
// behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "datamanager/engine/ClipboardFormats.h"

namespace dd = velor::datadeck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)dd::ParseHpcFileGroup(bytes);
  (void)dd::ParseFileGroupDescriptorW(bytes);
  (void)dd::DecodeUriList(bytes);
  return 0;
}
