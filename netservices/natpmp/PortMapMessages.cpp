/*
 * Builds NAT-PMP and PCP request datagrams as byte vectors and parses their answers, plus the
 * kernel route table, with no shared state. Put16/Put32 append fields big-endian in wire order,
 * and Get16/Get32 read them back. Each parser checks length, version and opcode before reading any
 * field, and returns nullopt with a reason in error when a check fails. IPv4 addresses stay in
 * network order throughout: they are copied byte for byte with memcpy and turned into text only by
 * DottedAddress.
 */
#include "netservices/natpmp/PortMapMessages.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnix::natpmp {
namespace {

// A NAT-PMP answer starts with 8 bytes (version, opcode, 16-bit result, 32-bit epoch). An address
// answer adds 4 address bytes, making 12. A mapping answer adds internal port, external port and
// lifetime (2+2+4), making 16.
constexpr size_t kNatPmpAddressAnswer = 12;
constexpr size_t kNatPmpMapAnswer = 16;
constexpr size_t kNatPmpErrorAnswer = 8;  // version, opcode, result, epoch
// The PCP header is 24 bytes. The MAP data is 36 bytes: a 12-byte nonce, a protocol byte, 3
// reserved bytes, two 2-byte ports and a 16-byte address.
constexpr size_t kPcpHeader = 24;
constexpr size_t kPcpMapData = 36;
constexpr std::uint8_t kPcpVersion = 2;
constexpr std::uint8_t kPcpOpcodeMap = 1;
// An answer's opcode byte carries this bit, so a MAP answer reads 0x81.
constexpr std::uint8_t kPcpResponseBit = 0x80;

// Big-endian: Put16(out, 5351) appends 0x14 then 0xE7.
void Put16(TBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(TBytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Each byte is widened to 32 bits before the shift, so a first byte of 0x80 or above cannot reach
// the sign bit of an int.
std::uint32_t Get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// An IPv4 address as PCP writes it: ::ffff:a.b.c.d (network order in).
void PutMappedIPv4(TBytes& out, std::uint32_t networkOrder) {
  out.insert(out.end(), 10, 0);
  out.push_back(0xFF);
  out.push_back(0xFF);
  // The bytes are copied as they lie in memory, so a value already in network order goes out in
  // wire order on any host.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&networkOrder);
  out.insert(out.end(), bytes, bytes + 4);
}

// The IPv4 address of ::ffff:a.b.c.d in network order; 0 for anything else.
std::uint32_t MappedIPv4(const std::uint8_t* p) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Any address that is not IPv4-mapped, such as a native IPv6 one, yields 0.
  if (std::memcmp(p, kPrefix, sizeof kPrefix) != 0) return 0;
  std::uint32_t address = 0;
  std::memcpy(&address, p + 12, 4);
  return address;
}

}  // namespace

TBytes NatPmpAddressRequest() {
  return {0, 0};
}

TBytes NatPmpMapRequest(std::uint16_t internalPort, std::uint16_t suggestedExternalPort,
                        std::uint32_t lifetime) {
  // Version 0, opcode 2 (TCP mapping), two reserved bytes, then ports and lifetime: 12 bytes in
  // all.
  TBytes out = {0, 2, 0, 0};
  Put16(out, internalPort);
  Put16(out, suggestedExternalPort);
  Put32(out, lifetime);
  return out;
}

std::optional<TNatPmpAnswer> ParseNatPmpAnswer(const std::uint8_t* data, size_t size,
                                               int requestOpcode, std::string& error) {
  const size_t full = requestOpcode == 0 ? kNatPmpAddressAnswer : kNatPmpMapAnswer;
  // Eight bytes are the least any answer may hold, error answers included, since they reach the
  // epoch.
  if (size < kNatPmpErrorAnswer) {
    error = "truncated NAT-PMP answer of " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  if (data[0] != 0) {
    error = "NAT-PMP answer of version " + std::to_string(data[0]);
    return std::nullopt;
  }
  TNatPmpAnswer answer;
  answer.opcode = data[1];
  // For example, a mapping request (2) expects opcode 130. An address answer (128) is refused with
  // "opcode 0, not 2".
  if (answer.opcode != 128 + requestOpcode) {
    error = "NAT-PMP answer to opcode " + std::to_string(answer.opcode - 128) + ", not " +
            std::to_string(requestOpcode);
    return std::nullopt;
  }
  answer.result = Get16(data + 2);
  answer.epoch = Get32(data + 4);
  // The size ceiling is checked before the error-answer shortcut, so extra bytes are refused even
  // when the result is not success.
  if (size > full) {
    error = "oversized NAT-PMP answer of " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  if (size < full) {
    // A short error answer is returned with its ports, lifetime and address left at 0.
    if (answer.result != kResultSuccess) return answer;
    error = "truncated NAT-PMP answer of " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  if (requestOpcode == 0) {
    std::memcpy(&answer.externalAddress, data + 8, 4);
  } else {
    answer.internalPort = Get16(data + 8);
    answer.externalPort = Get16(data + 10);
    answer.lifetime = Get32(data + 12);
  }
  return answer;
}

TBytes PcpMapRequest(std::uint32_t clientAddress, const TNonce& nonce, std::uint16_t internalPort,
                     std::uint16_t suggestedExternalPort, std::uint32_t lifetime) {
  // Version, opcode, two reserved bytes, lifetime and the 16-byte client address make the 24-byte
  // header. The 36 bytes of MAP data that follow give 60 bytes.
  TBytes out = {kPcpVersion, kPcpOpcodeMap, 0, 0};
  Put32(out, lifetime);
  PutMappedIPv4(out, clientAddress);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.push_back(kProtocolTcp);
  out.insert(out.end(), 3, 0);
  Put16(out, internalPort);
  Put16(out, suggestedExternalPort);
  PutMappedIPv4(out, 0);  // no preferred external address
  return out;
}

std::optional<TPcpAnswer> ParsePcpMapAnswer(const std::uint8_t* data, size_t size,
                                            const TNonce& nonce, std::uint16_t internalPort,
                                            std::string& error) {
  TPcpAnswer answer;
  // A NAT-PMP server's refusal of version 2: version 0, result 1.
  if (size >= 4 && data[0] == 0) {
    if (size <= kNatPmpMapAnswer && Get16(data + 2) == kResultUnsupportedVersion) {
      answer.natPmpOnly = true;
      answer.result = kResultUnsupportedVersion;
      return answer;
    }
    error = "answer of version 0 that is no refusal of PCP";
    return std::nullopt;
  }
  if (size < kPcpHeader) {
    error = "truncated PCP answer of " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  if (size > kPcpMaxMessage) {
    error = "oversized PCP answer of " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  if (size % 4 != 0) {
    error = "PCP answer of " + std::to_string(size) + " bytes, not a multiple of 4";
    return std::nullopt;
  }
  if (data[0] != kPcpVersion) {
    error = "PCP answer of version " + std::to_string(data[0]);
    return std::nullopt;
  }
  if (data[1] != (kPcpResponseBit | kPcpOpcodeMap)) {
    error = "PCP answer with opcode byte " + std::to_string(data[1]) + ", not a MAP response";
    return std::nullopt;
  }
  // A PCP result is a single byte at offset 3; byte 2 is reserved.
  answer.result = data[3];
  answer.lifetime = Get32(data + 4);
  answer.epoch = Get32(data + 8);
  // Anything under 60 bytes lacks the MAP data.
  if (size < kPcpHeader + kPcpMapData) {
    // An error answer may leave out the opcode's data.
    if (answer.result != kResultSuccess) return answer;
    error = "truncated PCP MAP answer of " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  const std::uint8_t* map = data + kPcpHeader;
  // Reaching here means size is at least 60, so the 12 nonce bytes and every map offset below lie
  // inside the datagram.
  if (!std::equal(nonce.begin(), nonce.end(), map)) {
    error = "PCP answer with another request's nonce";
    return std::nullopt;
  }
  // The protocol sits at map[12] and the internal port at map[16], after the nonce and 3 reserved
  // bytes.
  if (map[12] != kProtocolTcp || Get16(map + 16) != internalPort) {
    error = "PCP answer for protocol " + std::to_string(map[12]) + " port " +
            std::to_string(Get16(map + 16)) + ", not TCP port " + std::to_string(internalPort);
    return std::nullopt;
  }
  // The external port is at map[18], followed by the 16-byte external address at map[20].
  answer.externalPort = Get16(map + 18);
  answer.externalAddress = MappedIPv4(map + 20);
  // A lifetime of 0 answers a removal, where port 0 is acceptable.
  if (answer.result == kResultSuccess && answer.lifetime != 0 && answer.externalPort == 0) {
    error = "PCP answer that maps to port 0";
    return std::nullopt;
  }
  return answer;
}

// Reads line by line until the input is used up or maxLines lines have been seen, returning the
// first line that qualifies as a default route.
std::optional<std::string> ParseDefaultGateway(std::string_view routeTable, size_t maxLines) {
  size_t lineNumber = 0;
  while (!routeTable.empty() && lineNumber < maxLines) {
    // Without a newline, find returns npos and the line runs to the end of the text.
    const size_t end = std::min(routeTable.find('\n'), routeTable.size());
    const std::string_view line = routeTable.substr(0, end);
    // Drops the line and its newline, clamped so the last line without a newline empties the view.
    routeTable.remove_prefix(std::min(end + 1, routeTable.size()));
    // The header line counts toward maxLines.
    if (lineNumber++ == 0) continue;  // the column names
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::vector<std::string_view> fields;
    size_t at = 0;
    // Splitting stops after 8 fields, the mask being the eighth; any later columns are not read.
    while (at < line.size() && fields.size() < 8) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      const size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
      if (at > start) fields.push_back(line.substr(start, at - start));
    }
    if (fields.size() < 8) continue;
    auto hex = [](std::string_view text) -> std::optional<std::uint32_t> {
      // More than 8 digits would not fit in 32 bits, so such a field is refused.
      if (text.empty() || text.size() > 8) return std::nullopt;
      std::uint32_t value = 0;
      for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else {
          return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
      }
      return value;
    };
    const auto destination = hex(fields[1]);
    const auto gateway = hex(fields[2]);
    const auto flags = hex(fields[3]);
    const auto mask = hex(fields[7]);
    constexpr std::uint32_t kRouteUp = 0x1;
    constexpr std::uint32_t kRouteGateway = 0x2;
    if (!destination || !gateway || !flags || !mask) continue;
    // Only a route with destination 0 and mask 0 is a default route. A zero gateway marks a
    // directly attached network and is skipped.
    if (*destination != 0 || *mask != 0 || *gateway == 0) continue;
    // The route must be both up and through a gateway.
    if ((*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    // The kernel prints the address as the number it holds in network order.
    return DottedAddress(*gateway);
  }
  return std::nullopt;
}

// Where one number has two meanings across NAT-PMP and PCP, the text names both, because only the
// number is passed in.
std::string ResultName(int result) {
  switch (result) {
    case 0:
      return "success";
    case 1:
      return "unsupported version";
    case 2:
      return "not authorized";
    case 3:
      return "malformed request or network failure";
    case 4:
      return "unsupported opcode or out of resources";
    case 5:
      return "unsupported option or opcode";
    case 7:
      return "network failure";
    case 8:
      return "no resources";
    case 9:
      return "unsupported protocol";
    case 10:
      return "user over quota";
    case 11:
      return "cannot provide the external port";
    case 12:
      return "address mismatch";
    default:
      return "result " + std::to_string(result);
  }
}

// s_addr takes the value unchanged because it is already in network order. An empty string is
// returned if inet_ntop fails.
std::string DottedAddress(std::uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace tarnix::natpmp
