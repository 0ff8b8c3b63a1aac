/*
 * Keeps one TCP port mapped on the default gateway, first with PCP and then with NAT-PMP when PCP
 * asks for fallback. Map chooses the protocol and stores a successful result in mapping_, so that
 * a renewal reuses both the protocol and the external port. Unmap sends a zero-lifetime request in
 * the recorded protocol. Each attempt opens its own connected UDP socket and runs Exchange, whose
 * callback parses datagrams with the natpmp functions and stores the accepted answer. The nonce is
 * drawn once in the constructor and kept, so PCP renewals and removals name the same mapping.
 */
#include "netservices/natpmp/TNatPmpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "netservices/upnp/TUPnPController.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor on scope exit. fd_ is -1 when socket() fails, which Connect checks.
class TUdpSocket {
 public:
  TUdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~TUdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// Decides on one received datagram: true when it is the answer.
using TAccept = std::function<bool(const std::uint8_t* data, size_t size)>;

// kNoAnswer covers both silence and an ICMP refusal. kFailed carries a reason in error.
enum class TExchange { kAnswered, kNoAnswer, kFailed };

// Sends request to the connected socket and waits for a datagram accept takes,
// sending again on the doubling schedule.
TExchange Exchange(int fd, const natpmp::TBytes& request, const TNatPmpSettings& settings,
                   const TAccept& accept, std::string& error) {
  // Each attempt resends the same request and doubles the wait. With firstWait 250 ms and 4 tries
  // the waits are 250, 500, 1000 and 2000 ms, 3.75 s in all.
  std::chrono::milliseconds wait = settings.firstWait;
  for (int attempt = 0; attempt < settings.tries; ++attempt, wait *= 2) {
    if (::send(fd, request.data(), request.size(), 0) < 0) {
      // A refused port (ICMP) shows on the next send or receive: no server.
      if (errno == ECONNREFUSED) return TExchange::kNoAnswer;
      error = std::string("sending to the gateway failed: ") + std::strerror(errno);
      return TExchange::kFailed;
    }
    // The deadline is fixed for each attempt, so datagrams that accept rejects do not extend the
    // wait.
    const auto deadline = Clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      // An interrupted poll retries with the time left recomputed from the deadline.
      if (ready < 0 && errno == EINTR) continue;
      // A poll error or time-out moves on to the next send.
      if (ready <= 0) break;
      // One byte more than the largest answer, to see an oversized one.
      std::uint8_t buffer[natpmp::kPcpMaxMessage + 1];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED) return TExchange::kNoAnswer;
        error = std::string("receiving from the gateway failed: ") + std::strerror(errno);
        return TExchange::kFailed;
      }
      // A rejected datagram keeps the loop listening until the same deadline.
      if (accept(buffer, static_cast<size_t>(got))) return TExchange::kAnswered;
    }
  }
  return TExchange::kNoAnswer;
}

// A connected UDP socket lets send and recv omit the address, and it reports an ICMP
// port-unreachable as ECONNREFUSED. A gateway that is not dotted IPv4 text fails here.
bool Connect(const TUdpSocket& socket, const std::string& gateway, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, gateway.c_str(), &target.sin_addr) != 1) return false;
  return socket.get() >= 0 &&
         ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

}  // namespace

// Reads at most 1 MiB. An unreadable file and a table without a default route both give "".
std::string DefaultGateway(const std::string& routeTable) {
  std::ifstream in(routeTable);
  if (!in) return {};
  // The table of a machine with many routes is still a few kilobytes.
  constexpr std::streamsize kMaxRouteTable = 1024 * 1024;
  std::string buffer(static_cast<size_t>(kMaxRouteTable), '\0');
  in.read(buffer.data(), kMaxRouteTable);
  // Shrinks the buffer to the bytes actually read.
  buffer.resize(static_cast<size_t>(in.gcount()));
  return natpmp::ParseDefaultGateway(buffer).value_or("");
}

TNatPmpClient::TNatPmpClient(TNatPmpSettings settings) : settings_(std::move(settings)) {
  // RAND_bytes returns 1 on success. Otherwise the clock fills the nonce.
  if (RAND_bytes(nonce_.data(), static_cast<int>(nonce_.size())) != 1) {
    // Not a secret: it only pairs answers with requests.
    const auto now = Clock::now().time_since_epoch().count();
    // Byte i takes bits (i % 8) * 8 of the clock count, so bytes 8 to 11 repeat bytes 0 to 3.
    for (size_t i = 0; i < nonce_.size(); ++i)
      nonce_[i] = static_cast<std::uint8_t>(now >> (i % 8 * 8));
  }
}

std::string TNatPmpClient::Gateway() {
  // A configured gateway wins. Otherwise the route table is read again on each call.
  return settings_.gateway.empty() ? DefaultGateway(settings_.routeTable) : settings_.gateway;
}

void TNatPmpClient::Fail(std::string why) {
  lastError_ = std::move(why);
  WriteLog("NAT-PMP/PCP: " + lastError_);
}

std::optional<TNatPmpMapping> TNatPmpClient::Map(int internalPort) {
  // Cleared so that lastError_ describes only this call.
  lastError_.clear();
  if (internalPort < 1 || internalPort > 65535) {
    Fail("port " + std::to_string(internalPort) + " cannot be mapped");
    return std::nullopt;
  }
  const std::string gateway = Gateway();
  if (gateway.empty()) {
    Fail("no default gateway in " + settings_.routeTable);
    return std::nullopt;
  }
  // A renewal keeps the protocol and asks for the port it has.
  const int suggested = mapping_ ? mapping_->externalPort : internalPort;
  const auto lifetime = static_cast<std::uint32_t>(settings_.lifetime.count());
  std::optional<TNatPmpMapping> mapped;
  // NAT-PMP is used when the current mapping came from it or PCP is off. Otherwise PCP runs, and
  // NAT-PMP follows only when PCP set tryNatPmp; a silent PCP gateway gets no NAT-PMP attempt.
  if ((mapping_ && mapping_->protocol == "NAT-PMP") || !settings_.pcp) {
    mapped = MapWithNatPmp(gateway, internalPort, suggested, lifetime);
  } else {
    bool tryNatPmp = false;
    mapped = MapWithPcp(gateway, internalPort, suggested, lifetime, tryNatPmp);
    if (!mapped && tryNatPmp) mapped = MapWithNatPmp(gateway, internalPort, suggested, lifetime);
  }
  // A failed renewal leaves the previous mapping_ in place.
  if (mapped) {
    mapping_ = mapped;
    WriteLog("NAT-PMP/PCP: " + mapped->protocol + " mapped TCP port " +
             std::to_string(internalPort) + " to " + mapped->externalAddress + ":" +
             std::to_string(mapped->externalPort) + " for " +
             std::to_string(mapped->lifetime.count()) + " s (gateway " + gateway + ")");
  }
  return mapped;
}

bool TNatPmpClient::Unmap() {
  // With nothing mapped there is nothing to remove, so the answer is true.
  if (!mapping_) return true;
  const TNatPmpMapping mapping = *mapping_;
  // Cleared before the request, so mapping_ is empty afterward even when removal fails and false
  // is returned.
  mapping_.reset();
  std::optional<TNatPmpMapping> removed;
  if (mapping.protocol == "PCP") {
    bool unused = false;
    // The PCP removal uses the same nonce and internal port with lifetime 0. The fallback flag is
    // ignored here.
    removed = MapWithPcp(mapping.gateway, mapping.internalPort, mapping.externalPort, 0, unused);
  } else {
    // NAT-PMP removal uses suggested port 0 and lifetime 0, which also skips the address request.
    removed = MapWithNatPmp(mapping.gateway, mapping.internalPort, 0, 0);
  }
  if (removed) WriteLog("NAT-PMP/PCP: " + mapping.protocol + " mapping removed.");
  return removed.has_value();
}

std::optional<TNatPmpMapping> TNatPmpClient::MapWithPcp(const std::string& gateway,
                                                        int internalPort, int suggestedPort,
                                                        std::uint32_t lifetime, bool& tryNatPmp) {
  // Reset first so every early return leaves it false.
  tryNatPmp = false;
  TUdpSocket socket;
  if (!Connect(socket, gateway, settings_.port)) {
    Fail("cannot reach the gateway " + gateway + ": " + std::strerror(errno));
    return std::nullopt;
  }
  // The local address is written into the PCP request. Text that does not parse as IPv4 ends the
  // attempt.
  const std::string client = LocalAddressTowards(gateway, settings_.port);
  in_addr clientAddress{};
  if (inet_pton(AF_INET, client.c_str(), &clientAddress) != 1) {
    Fail("no local address reaches the gateway " + gateway);
    return std::nullopt;
  }
  const auto port = static_cast<std::uint16_t>(internalPort);
  const natpmp::TBytes request = natpmp::PcpMapRequest(
      clientAddress.s_addr, nonce_, port, static_cast<std::uint16_t>(suggestedPort), lifetime);
  std::optional<natpmp::TPcpAnswer> answer;
  std::string error;
  // The callback fills answer by reference. A rejected datagram is logged and waiting continues,
  // so after kAnswered, answer holds the accepted parse.
  const TExchange outcome = Exchange(
      socket.get(), request, settings_,
      [&](const std::uint8_t* data, size_t size) {
        std::string why;
        answer = natpmp::ParsePcpMapAnswer(data, size, nonce_, port, why);
        if (!answer) WriteLog("NAT-PMP/PCP: skipped " + why + " from " + gateway);
        return answer.has_value();
      },
      error);
  if (outcome == TExchange::kFailed) {
    Fail(error);
    return std::nullopt;
  }
  if (outcome == TExchange::kNoAnswer) {
    Fail("the gateway " + gateway + " did not answer PCP");
    return std::nullopt;
  }
  // A version refusal comes either as a NAT-PMP-shaped answer or as PCP result 1.
  if (answer->natPmpOnly || answer->result == natpmp::kResultUnsupportedVersion) {
    WriteLog("NAT-PMP/PCP: the gateway " + gateway + " does not speak PCP; trying NAT-PMP.");
    tryNatPmp = true;
    return std::nullopt;
  }
  if (answer->result != natpmp::kResultSuccess) {
    Fail("the gateway " + gateway +
         " refused the PCP mapping: " + natpmp::ResultName(answer->result));
    // Any other refusal also asks Map to try NAT-PMP. lastError_ keeps the PCP reason unless
    // NAT-PMP fails too and overwrites it.
    tryNatPmp = true;
    return std::nullopt;
  }
  TNatPmpMapping mapping;
  mapping.protocol = "PCP";
  mapping.gateway = gateway;
  mapping.internalPort = internalPort;
  mapping.externalPort = answer->externalPort;
  mapping.lifetime = std::chrono::seconds(answer->lifetime);
  // An answer whose address is not IPv4-mapped leaves externalAddress empty.
  if (answer->externalAddress != 0) {
    mapping.externalAddress = natpmp::DottedAddress(answer->externalAddress);
  }
  return mapping;
}

std::optional<TNatPmpMapping> TNatPmpClient::MapWithNatPmp(const std::string& gateway,
                                                           int internalPort, int suggestedPort,
                                                           std::uint32_t lifetime) {
  // Both exchanges below share this one socket.
  TUdpSocket socket;
  if (!Connect(socket, gateway, settings_.port)) {
    Fail("cannot reach the gateway " + gateway + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::string error;
  TNatPmpMapping mapping;
  mapping.protocol = "NAT-PMP";
  mapping.gateway = gateway;
  mapping.internalPort = internalPort;
  // The external address is only asked for a new mapping, not its removal.
  if (lifetime != 0) {
    std::optional<natpmp::TNatPmpAnswer> address;
    const TExchange outcome = Exchange(
        socket.get(), natpmp::NatPmpAddressRequest(), settings_,
        [&](const std::uint8_t* data, size_t size) {
          std::string why;
          address = natpmp::ParseNatPmpAnswer(data, size, 0, why);
          if (!address) WriteLog("NAT-PMP/PCP: skipped " + why + " from " + gateway);
          return address.has_value();
        },
        error);
    if (outcome != TExchange::kAnswered) {
      Fail(outcome == TExchange::kFailed ? error
                                         : "the gateway " + gateway + " did not answer NAT-PMP");
      return std::nullopt;
    }
    // A refused or zero address does not stop the mapping, which then has no external address.
    if (address->result == natpmp::kResultSuccess && address->externalAddress != 0) {
      mapping.externalAddress = natpmp::DottedAddress(address->externalAddress);
    }
  }
  const auto port = static_cast<std::uint16_t>(internalPort);
  std::optional<natpmp::TNatPmpAnswer> answer;
  const TExchange outcome = Exchange(
      socket.get(),
      natpmp::NatPmpMapRequest(port, static_cast<std::uint16_t>(suggestedPort), lifetime),
      settings_,
      [&](const std::uint8_t* data, size_t size) {
        std::string why;
        answer = natpmp::ParseNatPmpAnswer(data, size, 2, why);
        // The port is checked only on success, since a short error answer leaves internalPort at
        // 0.
        if (answer && answer->result == natpmp::kResultSuccess && answer->internalPort != port) {
          why = "NAT-PMP answer for port " + std::to_string(answer->internalPort);
          answer.reset();
        }
        if (!answer) WriteLog("NAT-PMP/PCP: skipped " + why + " from " + gateway);
        return answer.has_value();
      },
      error);
  if (outcome != TExchange::kAnswered) {
    Fail(outcome == TExchange::kFailed ? error
                                       : "the gateway " + gateway + " did not answer NAT-PMP");
    return std::nullopt;
  }
  if (answer->result != natpmp::kResultSuccess) {
    Fail("the gateway " + gateway +
         " refused the NAT-PMP mapping: " + natpmp::ResultName(answer->result));
    return std::nullopt;
  }
  // Port 0 is refused only when creating a mapping; a removal answer may carry it.
  if (lifetime != 0 && answer->externalPort == 0) {
    Fail("the gateway " + gateway + " mapped to port 0");
    return std::nullopt;
  }
  mapping.externalPort = answer->externalPort;
  // The lifetime is the one the gateway granted, which may differ from the one requested.
  mapping.lifetime = std::chrono::seconds(answer->lifetime);
  return mapping;
}

}  // namespace tarnix
