// The connection service's replies as the client reads them: the code, the
// key=value look-up, the port, the challenge's nonce, and the get2 blocks.
// The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "netservices/connection/ServiceProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace sp = tarnix::service_protocol;
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto lines = sp::SplitLines(body);
  if (data[0] % 3 == 2) {
    const sp::TReachReply reply = sp::ParseReachReply(body);
    if (reply.code == 200 && (reply.addr.empty() || reply.addr.size() > 45 || reply.reach.empty()))
      std::abort();
  } else if (data[0] % 2 == 0) {
    const int code = sp::ReplyCode(body);
    if (code != 300 && (code < 0 || code > 999)) std::abort();
    for (const char* key : {"addr", "port", "state", "name", "nonce"}) {
      const auto value = sp::ValueOf(lines, key);
      if (value && value->size() > body.size()) std::abort();
      if (value && sp::IsNonce(*value) && value->size() != sp::kNonceHexLength) std::abort();
      if (value) {
        const auto port = sp::ParsePort(*value);
        if (port && (*port < 0 || *port > 65535)) std::abort();
      }
    }
  } else {
    for (const sp::TUserBlock& block : sp::ParseUserBlocks(lines)) {
      if (block.user.size() >= body.size()) std::abort();
      for (const std::string_view line : block.lines) {
        // Never past the reply's last line.
        if (line.empty() || line.data() < body.data() ||
            line.data() + line.size() > body.data() + body.size()) {
          std::abort();
        }
      }
      (void)sp::ValueOf(block.lines, "state", 0);
    }
  }
  return 0;
}
