// tarnix-service's reading of a request head from a client's bytes: any input
// must give a state, and a whole request must never claim more bytes than came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/HttpRequestHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const tarnix::service::THeadResult result =
      tarnix::service::ParseRequestHead(input, 16 * 1024, 64 * 1024);
  if (result.state == tarnix::service::EHeadState::kDone) {
    if (result.consumed == 0 || result.consumed > size) std::abort();
    if (result.request.path.empty()) std::abort();
  }
  return 0;
}
