#pragma once
// The datagrams of NAT-PMP (RFC 6886) and PCP (RFC 6887) port mapping for one
// TCP port, as pure functions, and the default gateway read from the kernel's
// route table. Nothing here touches the network.
//
// Every parser takes the whole datagram and checks its length before reading:
// a NAT-PMP answer is exactly as long as its opcode says (a shorter one is
// truncated, extra bytes are refused), a PCP answer is 24 to 1100 bytes in
// steps of 4 and must echo the request's opcode, nonce, protocol and port.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::natpmp {

inline constexpr int kServerPort = 5351;
inline constexpr size_t kPcpMaxMessage = 1100;
inline constexpr std::uint8_t kProtocolTcp = 6;

using TBytes = std::vector<std::uint8_t>;
using TNonce = std::array<std::uint8_t, 12>;

// NAT-PMP and PCP result codes that a caller tells apart.
inline constexpr int kResultSuccess = 0;
inline constexpr int kResultUnsupportedVersion = 1;

// NAT-PMP: the external address request (2 bytes) and the TCP mapping
// request (12 bytes; lifetime 0 removes the mapping).
TBytes NatPmpAddressRequest();
TBytes NatPmpMapRequest(std::uint16_t internalPort, std::uint16_t suggestedExternalPort,
                        std::uint32_t lifetime);

struct TNatPmpAnswer {
  int opcode = 0;  // 128 + the request's opcode
  int result = 0;
  std::uint32_t epoch = 0;
  std::uint32_t externalAddress = 0;  // address answers, network order
  std::uint16_t internalPort = 0;     // mapping answers
  std::uint16_t externalPort = 0;
  std::uint32_t lifetime = 0;
};

// The answer to a request of requestOpcode (0 address, 2 TCP mapping);
// nullopt and why in error when it is not one. An error answer (result not
// 0) may stop after the epoch.
std::optional<TNatPmpAnswer> ParseNatPmpAnswer(const std::uint8_t* data, size_t size,
                                               int requestOpcode, std::string& error);

// PCP MAP request for TCP (60 bytes) from clientAddress (network order);
// lifetime 0 removes the mapping named by nonce and internal port.
TBytes PcpMapRequest(std::uint32_t clientAddress, const TNonce& nonce, std::uint16_t internalPort,
                     std::uint16_t suggestedExternalPort, std::uint32_t lifetime);

struct TPcpAnswer {
  // A NAT-PMP-only server answers a PCP request with version 0 and result 1.
  bool natPmpOnly = false;
  int result = 0;
  std::uint32_t lifetime = 0;
  std::uint32_t epoch = 0;
  std::uint16_t externalPort = 0;
  std::uint32_t externalAddress = 0;  // network order; 0 when not IPv4
};

// The answer to PcpMapRequest(..., nonce, internalPort, ...); nullopt and why
// in error when it is not one.
std::optional<TPcpAnswer> ParsePcpMapAnswer(const std::uint8_t* data, size_t size,
                                            const TNonce& nonce, std::uint16_t internalPort,
                                            std::string& error);

// The gateway of the IPv4 default route in the text of /proc/net/route
// (dotted), nullopt when there is none. At most maxLines lines are read.
std::optional<std::string> ParseDefaultGateway(std::string_view routeTable, size_t maxLines = 4096);

// Words for a result code of either protocol ("unsupported version", ...).
std::string ResultName(int result);

// Dotted text of an address in network order.
std::string DottedAddress(std::uint32_t networkOrder);

}  // namespace tarnix::natpmp
