// A web view module of another version, under the module's file name in the
// module tests: its factory answers with its own number and makes nothing, as
// any build of the module does for a caller it was not built with.
#include <cstdint>

#include "common/ui/WebBrowser.h"

extern "C" __attribute__((visibility("default"))) int VelorWebViewCreate(uint32_t, uint32_t* module_abi, void*, void*,
                                                                         void**) {
  if (module_abi) *module_abi = velor::ui::kWebBrowserAbi + 1;
  return velor::ui::kWebViewOtherAbi;
}
