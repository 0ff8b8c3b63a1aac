// What a gateway sends back to NAT-PMP and PCP requests, and the kernel's
// route table the gateway is read from. The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netservices/natpmp/PortMapMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnix::natpmp;
  // An empty input has no selector byte and is skipped.
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  std::string error;
  // The first byte selects the parser: 0 gives NAT-PMP opcode 0, 1 gives opcode 2, 2 gives a PCP
  // MAP answer and 3 gives the route table; for example, 6 % 4 = 2 selects PCP.
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const int opcode = data[0] % 4 == 0 ? 0 : 2;
      const auto answer = ParseNatPmpAnswer(body, length, opcode, error);
      if (!answer && error.empty()) std::abort();
      // An accepted NAT-PMP answer fits in 16 bytes and carries 128 plus the request opcode, e.g.
      // 130 for opcode 2.
      if (answer && (length > 16 || answer->opcode != 128 + opcode)) std::abort();
      break;
    }
    case 2: {
      TNonce nonce{};
      // Bytes 24 to 35 become the expected nonce, so an input can carry its own matching nonce and
      // reach the checks that follow.
      if (length >= 36) std::copy(body + 24, body + 36, nonce.begin());
      const auto answer = ParsePcpMapAnswer(body, length, nonce, 8007, error);
      if (!answer && error.empty()) std::abort();
      // A full PCP answer, as opposed to the NAT-PMP fallback, must fit kPcpMaxMessage and be a
      // multiple of 4 bytes long.
      if (answer && !answer->natPmpOnly && (length > kPcpMaxMessage || length % 4 != 0)) {
        std::abort();
      }
      break;
    }
    default: {
      const auto gateway =
          ParseDefaultGateway(std::string_view(reinterpret_cast<const char*>(body), length));
      if (gateway && (gateway->empty() || gateway->size() > 15)) std::abort();
      break;
    }
  }
  return 0;
}
