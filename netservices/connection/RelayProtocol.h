#pragma once
// The relay of tarnix-service, as both ends see it (header only, beside
// ServiceProtocol.h).
//
// A program that cannot reach a member directly asks the service
//   "serv.php?job=relay&name=" Name "&pass=" md5(Name + Pass) "&member=" Member
// and gets "200" with "port=" (the relay's port on the service's host),
// "expires=" (seconds since the epoch) and "ticket=" (64 hex digits, the
// service's MAC over name, member and expiry). It then connects to the relay
// and sends one line:
//   "TARNIX-RELAY/1 " Name " " Member " " Expires " " Ticket "\n"
// with both names written as EncodeQueryValue writes them (no spaces left).
// The relay waits for the member's matching line, then answers both with one
// line, "ok connect\n" to the side whose name sorts first (bytewise), which
// opens the link as a connecting program does, and "ok accept\n" to the other,
// which answers as a listening program does; from then on it copies bytes both
// ways and nothing else. A refusal is "no " Reason "\n" and the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"

namespace tarnix::relay_protocol {

inline constexpr const char* kJobRelay = "relay";
// The service runs no relay.
inline constexpr int kCodeNoRelay = 501;

inline constexpr std::string_view kHelloWord = "TARNIX-RELAY/1";
// A hello line, its end included, is at most this long: two encoded names of
// kMaxNameLength bytes (3 bytes each at worst), an expiry and a ticket fit.
inline constexpr size_t kMaxHelloLength = 512;
inline constexpr size_t kTicketHexLength = 64;
// An answer line, its end included, is at most this long.
inline constexpr size_t kMaxAnswerLength = 64;
inline constexpr std::string_view kAnswerConnect = "ok connect";
inline constexpr std::string_view kAnswerAccept = "ok accept";

// Refusal reasons.
inline constexpr const char* kRefusedBadHello = "hello";
inline constexpr const char* kRefusedTicket = "ticket";
inline constexpr const char* kRefusedBusy = "busy";
inline constexpr const char* kRefusedReplaced = "replaced";

struct TRelayHello {
  std::string name;
  std::string member;
  int64_t expires = 0;
  std::string ticket;
};

// What the ticket's MAC is computed over.
inline std::string TicketMessage(std::string_view name, std::string_view member, int64_t expires) {
  return "relay\n" + std::string(name) + "\n" + std::string(member) + "\n" +
         std::to_string(expires);
}

// "%XX" back to bytes; nullopt for a "%" not followed by two hex digits.
inline std::optional<std::string> DecodeQueryValue(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = digit(text[i + 1]);
    const int low = digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

inline std::string FormatHello(const TRelayHello& hello) {
  return std::string(kHelloWord) + " " + service_protocol::EncodeQueryValue(hello.name) + " " +
         service_protocol::EncodeQueryValue(hello.member) + " " + std::to_string(hello.expires) +
         " " + hello.ticket + "\n";
}

enum class THelloState { kIncomplete, kBad, kDone };

struct THelloParse {
  THelloState state = THelloState::kIncomplete;
  TRelayHello hello;
  size_t consumed = 0;  // bytes of the hello line, its end included (kDone)
};

// Reads the hello at the start of what has arrived so far. kIncomplete while
// no line end came within kMaxHelloLength bytes; kBad for a longer line or
// one that is not a hello (wrong word, field count, a raw byte the encoding
// leaves out, an empty or overlong name,
// an expiry that is not a number, a ticket that is not 64 lowercase hex digits).
inline THelloParse ParseHello(std::string_view input) {
  THelloParse result;
  const size_t end = input.substr(0, kMaxHelloLength).find('\n');
  if (end == std::string_view::npos) {
    result.state = input.size() >= kMaxHelloLength ? THelloState::kBad : THelloState::kIncomplete;
    return result;
  }
  result.state = THelloState::kBad;
  std::string_view line = input.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The names come encoded: a raw control, blank or byte above 126 is no hello.
  for (const char c : line) {
    if (c != ' ' && (c < 0x21 || c > 0x7E)) return result;
  }
  std::vector<std::string_view> fields;
  while (fields.size() < 6) {
    const size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if (fields.size() != 5 || fields[0] != kHelloWord) return result;
  const std::optional<std::string> name = DecodeQueryValue(fields[1]);
  const std::optional<std::string> member = DecodeQueryValue(fields[2]);
  if (!name || !member || name->empty() || member->empty() ||
      name->size() > service_protocol::kMaxNameLength ||
      member->size() > service_protocol::kMaxNameLength) {
    return result;
  }
  const std::string_view expires = fields[3];
  if (expires.empty() || expires.size() > 12) return result;
  int64_t value = 0;
  for (const char c : expires) {
    if (c < '0' || c > '9') return result;
    value = value * 10 + (c - '0');
  }
  const std::string_view ticket = fields[4];
  if (ticket.size() != kTicketHexLength) return result;
  for (const char c : ticket) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return result;
  }
  result.state = THelloState::kDone;
  result.hello = TRelayHello{*name, *member, value, std::string(ticket)};
  result.consumed = end + 1;
  return result;
}

// The relay's answer line as the program reads it.
enum class TRelayRole { kNone, kConnect, kAccept };

// kNone for a refusal or anything else; line without its end.
inline TRelayRole ParseAnswer(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == kAnswerConnect) return TRelayRole::kConnect;
  if (line == kAnswerAccept) return TRelayRole::kAccept;
  return TRelayRole::kNone;
}

// The service's reply to job=relay: code 300 for one that is not a reply;
// on 200 the relay's port, the expiry and the ticket (else code 300).
struct TRelayTicketReply {
  int code = service_protocol::kCodeFailed;
  int port = 0;
  int64_t expires = 0;
  std::string ticket;
};

inline TRelayTicketReply ParseTicketReply(std::string_view body) {
  namespace sp = service_protocol;
  TRelayTicketReply reply;
  reply.code = sp::ReplyCode(body);
  if (reply.code != sp::kCodeOk) return reply;
  const std::vector<std::string_view> lines = sp::SplitLines(body);
  const std::optional<std::string> port = sp::ValueOf(lines, "port");
  const std::optional<std::string> expires = sp::ValueOf(lines, "expires");
  const std::optional<std::string> ticket = sp::ValueOf(lines, "ticket");
  // Port 0 is no relay either.
  const int portNumber = port ? sp::ParsePort(*port).value_or(0) : 0;
  // The hello parser checks what the ticket reply hands on: one made of
  // these fields must pass it.
  const std::string probe =
      std::string(kHelloWord) + " a b " + expires.value_or("") + " " + ticket.value_or("") + "\n";
  if (portNumber == 0 || !expires || !ticket || ParseHello(probe).state != THelloState::kDone) {
    reply.code = sp::kCodeFailed;
    return reply;
  }
  reply.port = portNumber;
  reply.expires = ParseHello(probe).hello.expires;
  reply.ticket = *ticket;
  return reply;
}

}  // namespace tarnix::relay_protocol
