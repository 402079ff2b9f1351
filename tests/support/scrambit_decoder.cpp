// The local service reads the values of the suite's encoder.
#include "common/device/scrambit/ScrambitCodec.h"
#include "common/platform/text.h"
#include "tests/support/local_service.h"

namespace velor::testing {

ValueDecoder ScrambitValueDecoder() {
  return [](std::string_view, std::string_view value) -> std::optional<std::string> {
    const auto bytes = scrambit::Decode(value);
    if (!bytes) return std::nullopt;
    return text::Cp949ToUtf8(*bytes);
  };
}

}  // namespace velor::testing
