#pragma once
// TRelayServer: joins two programs that cannot reach each other directly.
// Each connects out to the relay port and sends its hello (RelayProtocol.h)
// with a ticket from the service; once both of a pair have come, the relay
// answers each with its role and copies bytes both ways, never looking at
// them. A hello that does not arrive whole in time, does not parse or carries
// a ticket that does not hold for a logged-in account ends its connection.
//
// Caps: sessions at once (a pair waiting for its member counts as one), bytes
// per second through one session (both ways together) and sent by one account
// over all its sessions, a time-out for a session or a waiting side that moved
// no byte. Every buffer is bounded: a side whose peer reads slowly is read no
// further until the peer has caught up.
//
// Threads: one thread of its own runs every connection (poll, non-blocking
// sockets); Start and Stop from the owner's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/RelayTickets.h"

namespace tarnix::service {

struct TRelayOptions {
  std::string host;  // empty: the service's own listening address
  int port = -1;     // -1: no relay; 0: the system chooses
  // Bytes per second, both ways of one session together; 0: no cap.
  int64_t sessionRate = 8 << 20;
  // Bytes per second one account sends over all its sessions; 0: no cap.
  int64_t accountRate = 16 << 20;
  size_t maxSessions = 64;
  std::chrono::milliseconds idleTimeout{300000};
  std::chrono::milliseconds helloTimeout{10000};
  // Bytes kept in each direction of a session while its reader lags.
  size_t bufferSize = 512 << 10;
};

// What the relay has done so far, for tests and logs.
struct TRelayCounts {
  uint64_t sessions = 0;  // pairs joined
  uint64_t refused = 0;   // hellos refused
  uint64_t bytes = 0;     // bytes copied
  uint64_t turns = 0;     // passes of the loop
};

class TRelayServer {
 public:
  using TLoggedIn = std::function<bool(const std::string& name)>;
  using TWallClock = std::function<int64_t()>;    // seconds since the epoch
  using TSteadyClock = std::function<int64_t()>;  // milliseconds, never going back
  using TLog = std::function<void(const std::string& line)>;

  TRelayServer(TRelayOptions options, const TRelayTickets& tickets, TLoggedIn loggedIn,
               TLog log = {}, TWallClock wallClock = {}, TSteadyClock steadyClock = {});
  ~TRelayServer();  // stops
  TRelayServer(const TRelayServer&) = delete;
  TRelayServer& operator=(const TRelayServer&) = delete;

  // Binds options.host:port; the port bound, or -1 with a reason in error.
  int Bind(std::string& error);
  // Serves on a thread of its own until Stop.
  void Start();
  void Stop();

  TRelayCounts Counts() const;

 private:
  class TLoop;
  const std::unique_ptr<TLoop> loop_;
  std::thread thread_;
};

}  // namespace tarnix::service
