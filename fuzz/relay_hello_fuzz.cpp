// What the relay and the program read from each other and from the service:
// the hello line, the answer line and the ticket reply. The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "netservices/connection/RelayProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rp = tarnix::relay_protocol;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const rp::THelloParse parsed = rp::ParseHello(input);
      if (parsed.state != rp::THelloState::kDone) break;
      if (parsed.consumed == 0 || parsed.consumed > input.size() ||
          parsed.consumed > rp::kMaxHelloLength || input[parsed.consumed - 1] != '\n') {
        std::abort();
      }
      // What was read writes back to a hello that reads the same.
      const rp::THelloParse again = rp::ParseHello(rp::FormatHello(parsed.hello));
      if (again.state != rp::THelloState::kDone || again.hello.name != parsed.hello.name ||
          again.hello.member != parsed.hello.member ||
          again.hello.expires != parsed.hello.expires ||
          again.hello.ticket != parsed.hello.ticket) {
        std::abort();
      }
      break;
    }
    case 1: {
      const rp::TRelayRole role = rp::ParseAnswer(input);
      if (role != rp::TRelayRole::kNone && input.size() > rp::kMaxAnswerLength) std::abort();
      break;
    }
    default: {
      const rp::TRelayTicketReply reply = rp::ParseTicketReply(input);
      if (reply.code == 200 &&
          (reply.port <= 0 || reply.port > 65535 || reply.ticket.size() != rp::kTicketHexLength)) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
