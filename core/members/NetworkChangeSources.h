#pragma once
// What tells the reconnect scheduler that the machine's network may have
// changed under its links: the kernel's routing messages (an address or a
// route came or went, a link went up or down) and a wake from sleep (the
// clock that counts suspended time ran ahead of the one that does not). Each
// source is polled on the main thread and never blocks.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tarnix {

class INetworkChangeSource {
 public:
  virtual ~INetworkChangeSource() = default;
  // True when a change was seen since the last poll. Main thread; never blocks.
  virtual bool Poll() = 0;
  // For the log line that names the cause.
  virtual std::string What() const = 0;
  // The last change seen also outlived the peers' watchdogs (a long sleep):
  // links that look online are dead on the peer's side.
  virtual bool LinksOutlived() const { return false; }
};

// True when buffer (one datagram of a NETLINK_ROUTE socket) holds a message
// that says the addresses, routes or links changed. Reads only within the
// buffer, whatever its lengths claim.
bool HasNetworkChangeMessage(std::span<const uint8_t> buffer);

// Listens to the kernel's address, route and link messages on a
// non-blocking NETLINK_ROUTE socket. Without such a socket (a sandbox) it
// logs why once and reports nothing.
class TNetlinkWatcher final : public INetworkChangeSource {
 public:
  TNetlinkWatcher();
  ~TNetlinkWatcher() override;
  TNetlinkWatcher(const TNetlinkWatcher&) = delete;
  TNetlinkWatcher& operator=(const TNetlinkWatcher&) = delete;

  bool Poll() override;
  std::string What() const override { return "the network changed"; }
  bool Listening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Two clocks in milliseconds: one that stops while the machine sleeps and one
// that goes on counting.
struct TWakeClocks {
  std::function<int64_t()> awake;      // CLOCK_MONOTONIC by default
  std::function<int64_t()> withSleep;  // CLOCK_BOOTTIME by default
};
TWakeClocks SystemWakeClocks();

// A wake from sleep: between two polls the clock that counts sleep moved at
// least kSleepJumpMs further than the one that does not. A sleep of at least
// kWatchdogSleepMs (a connection's 60 s watchdog) outlived every link.
inline constexpr int64_t kSleepJumpMs = 5000;
inline constexpr int64_t kWatchdogSleepMs = 60000;

class TSleepDetector final : public INetworkChangeSource {
 public:
  explicit TSleepDetector(TWakeClocks clocks = SystemWakeClocks());
  bool Poll() override;
  std::string What() const override { return "the machine woke from sleep"; }
  bool LinksOutlived() const override { return lastSleep_ >= kWatchdogSleepMs; }

 private:
  TWakeClocks clocks_;
  int64_t lastSleep_ = 0;
  int64_t lastAwake_;
  int64_t lastWithSleep_;
};

}  // namespace tarnix
