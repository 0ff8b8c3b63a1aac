// bench-reconnect: how soon two hosts are back online after their network
// comes back. Two complete hosts in one process reach each other only through
// a relay per direction; each runs its main thread the way the program does
// (queued calls and the reconnect scheduler from a 10 ms timer). The relays
// cut the link, restore it 1 s later, and the time from the restore until both
// sides are online again is taken, 20 times.
//
// Prints:
//   reconnect_after_restore_ms      - median of the 20
//   reconnect_after_restore_max_ms
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/members/ReconnectScheduler.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TcpRelay.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarnix::TMemberLinkState;
using tarnix::TReconnectScheduler;
using tarnix::test::TCoreTestHost;
using tarnix::test::TTcpRelay;

constexpr int kRounds = 20;
constexpr auto kOutage = std::chrono::seconds(1);
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// A host's main thread: its queued calls and its scheduler every 10 ms.
class TMainThread {
 public:
  TMainThread(TCoreTestHost& host, TReconnectScheduler& scheduler)
      : thread_([this, &host, &scheduler] {
          auto next = Clock::now();
          while (!stop_) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            host.Drain();
            scheduler.Tick();
          }
        }) {}
  ~TMainThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void WaitUntil(const std::function<bool()>& condition, const std::string& what,
               const std::function<std::string()>& state = {}) {
  const auto end = Clock::now() + kDeadline;
  while (!condition()) {
    if (Clock::now() > end) throw std::runtime_error("timed out: " + what + (state ? state() : ""));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace

int main() {
  tarnix::test::TLogCapture log;
  try {
    TCoreTestHost alice("alice");
    TCoreTestHost bob("bob");
    alice.Start();
    bob.Start();
    TTcpRelay toBob(bob.Port());
    TTcpRelay toAlice(alice.Port());
    const auto bobAtAlice = alice.AddMember("bob", "127.0.0.1", toBob.Port(), kKey);
    const auto aliceAtBob = bob.AddMember("alice", "127.0.0.1", toAlice.Port(), kKey);
    TReconnectScheduler aliceScheduler(*alice.members, {});
    TReconnectScheduler bobScheduler(*bob.members, {});
    aliceScheduler.SetEnabled(true);
    bobScheduler.SetEnabled(true);

    const auto online = [&] {
      return bobAtAlice->LinkState() == TMemberLinkState::Online &&
             aliceAtBob->LinkState() == TMemberLinkState::Online &&
             toBob.Live() + toAlice.Live() == 1;
    };
    std::vector<double> samples;
    {
      TMainThread aliceMain(alice, aliceScheduler);
      TMainThread bobMain(bob, bobScheduler);
      alice.sync.Post([&] { bobAtAlice->Connect(); });
      WaitUntil(online, "first connection");
      for (int round = 0; round < kRounds; ++round) {
        toBob.Cut();
        toAlice.Cut();
        WaitUntil(
            [&] {
              return bobAtAlice->LinkState() != TMemberLinkState::Online &&
                     aliceAtBob->LinkState() != TMemberLinkState::Online;
            },
            "the drop");
        std::this_thread::sleep_for(kOutage);
        toBob.Restore();
        toAlice.Restore();
        const auto restored = Clock::now();
        WaitUntil(online, "online after round " + std::to_string(round), [&] {
          return " (states " + std::to_string(static_cast<int>(bobAtAlice->LinkState())) + "/" +
                 std::to_string(static_cast<int>(aliceAtBob->LinkState())) + ", relays " +
                 std::to_string(toBob.Live()) + "/" + std::to_string(toAlice.Live()) + ")";
        });
        samples.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - restored).count());
      }
    }
    std::sort(samples.begin(), samples.end());
    const double median = (samples[kRounds / 2 - 1] + samples[kRounds / 2]) / 2;
    std::printf("reconnect_after_restore_ms: %.0f\n", median);
    std::printf("reconnect_after_restore_max_ms: %.0f\n", samples.back());
    return 0;
  } catch (const std::exception& error) {
    for (const std::string& line : log.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "bench-reconnect: %s\n", error.what());
    return 1;
  }
}
