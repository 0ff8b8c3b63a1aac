// tarnix-service's configuration file: any text either applies completely or
// is refused with an error, and never leaves a port out of range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/ServiceOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnix::service::TServiceOptions options;
  const tarnix::service::TServiceOptions before = options;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tarnix::service::ApplyOptionsText(options, text, "fuzz")) {
    if (options.server.port != before.server.port || options.db != before.db) std::abort();
  }
  if (options.server.port < 0 || options.server.port > 65535) std::abort();
  return 0;
}
