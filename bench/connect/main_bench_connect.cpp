// bench-connect: the time from Connect to both sides online, over loopback,
// for 100 connections between two complete hosts in one process.
//
// Each host has a main thread of its own, as two programs would, and runs its
// queued calls there the way the program does: a post wakes the main thread,
// and a 10 ms timer drains in any case. For comparison, a run with the timer
// alone (no wake), and a run that drains as soon as work is posted with no
// timer, which shows what the connection threads and the authentication
// exchange cost. Two programs' timers tick at phases independent of each
// other: before every connection the receiving side's timer is shifted by a
// random part of its period, so the figures are not those of two timers that
// happen to tick together. A side is online when its member is marked
// authenticated ("member/transernotify" 1); the configuration save that
// follows is not counted.
//
// Prints:
//   connect_median_ms, connect_p95_ms     - woken by a post, 10 ms timer as the floor
//   connect_min_ms, connect_max_ms
//   connect_timer_only_median_ms, connect_timer_only_p95_ms - the 10 ms timer alone
//   connect_immediate_median_ms, connect_immediate_p95_ms - drained at once
//   tls_connect_median_ms, tls_connect_p95_ms - as the first, over TLS with
//                                               both identities pinned after
//                                               the first connection
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CoreTestHost.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarnix::test::TCoreTestHost;

constexpr int kConnections = 100;
constexpr auto kTimerPeriod = std::chrono::milliseconds(10);
constexpr auto kDeadline = std::chrono::seconds(30);

enum class TDrive { TimerAndWake, TimerOnly, Immediate };

// One host's main thread: drains its queue on a 10 ms timer and, unless the
// timer runs alone, as soon as a post wakes it.
class TMainThread {
 public:
  TMainThread(TCoreTestHost& host, TDrive drive)
      : thread_([this, &host, drive] {
          auto nextTick = Clock::now();
          while (!stop_) {
            if (drive == TDrive::Immediate) {
              host.sync.WaitForPost(std::chrono::milliseconds(5));
              host.Drain();
              continue;
            }
            if (Clock::now() >= nextTick) {
              nextTick += kTimerPeriod + std::chrono::microseconds(shiftUs_.exchange(0));
            }
            std::unique_lock lock(mutex_);
            woken_.wait_until(lock, nextTick, [this] { return posted_ || stop_; });
            posted_ = false;
            lock.unlock();
            host.Drain();
          }
        }) {
    if (drive == TDrive::TimerAndWake) {
      host.sync.SetWake([this] {
        {
          std::scoped_lock lock(mutex_);
          posted_ = true;
        }
        woken_.notify_all();
      });
    }
    host_ = &host;
  }
  ~TMainThread() {
    host_->sync.SetWake({});
    {
      std::scoped_lock lock(mutex_);
      stop_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  // Moves the timer's phase later by shift.
  void Shift(std::chrono::microseconds shift) { shiftUs_ = shift.count(); }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool posted_ = false;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> shiftUs_{0};
  TCoreTestHost* host_ = nullptr;
  std::thread thread_;  // last: starts after the members above exist
};

// Polls condition from the measuring thread until it holds.
void WaitUntil(const std::function<bool()>& condition, const std::string& what) {
  const auto end = Clock::now() + kDeadline;
  while (!condition()) {
    if (Clock::now() > end) throw std::runtime_error(what);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1,
               static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

using TimePoint = Clock::time_point;

// Remembers when host marked one of its members authenticated.
void WatchOnline(TCoreTestHost& host, std::atomic<int64_t>& when) {
  host.events.HookEvent("member/transernotify", [&when](std::intptr_t, std::intptr_t code) {
    if (code == 1) when = Clock::now().time_since_epoch().count();
    return std::intptr_t{0};
  });
}

std::vector<double> Measure(TDrive drive, bool tls = false) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  if (tls) {
    alice.EnableSecureLinks();
    bob.EnableSecureLinks();
  }
  alice.Start();
  bob.Start();
  const tarnix::THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const tarnix::THCMemberPtr aliceAtBob = bob.AddMember("alice");
  std::atomic<int64_t> aliceOnline{0};
  std::atomic<int64_t> bobOnline{0};
  WatchOnline(alice, aliceOnline);
  WatchOnline(bob, bobOnline);
  std::vector<double> times;
  {
    TMainThread aliceMain(alice, drive);
    TMainThread bobMain(bob, drive);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, 9999);
    for (int i = 0; i < kConnections; ++i) {
      bobMain.Shift(std::chrono::microseconds(phase(random)));
      // The shift stretches one period of bob's timer; let it pass first.
      if (drive != TDrive::Immediate) std::this_thread::sleep_for(3 * kTimerPeriod);
      aliceOnline = 0;
      bobOnline = 0;
      std::atomic<int64_t> started{0};
      alice.sync.Post([&] {
        started = Clock::now().time_since_epoch().count();
        bobAtAlice->Connect();
      });
      WaitUntil([&] { return aliceOnline != 0 && bobOnline != 0; },
                "connection " + std::to_string(i) + " did not come online");
      const int64_t online = std::max(aliceOnline.load(), bobOnline.load());
      times.push_back(
          std::chrono::duration<double, std::milli>(Clock::duration(online - started)).count());
      // Let both sides finish their post-authentication exchange and saves.
      WaitUntil([&] { return alice.sync.Pending() == 0 && bob.sync.Pending() == 0; }, "queues");
      alice.sync.Post([&] { bobAtAlice->Disconnect(); });
      WaitUntil(
          [&] {
            return bobAtAlice->Link() == nullptr && aliceAtBob->Link() == nullptr &&
                   alice.manager->Count() == 0 && bob.manager->Count() == 0;
          },
          "connection " + std::to_string(i) + " did not end");
    }
  }
  return times;
}

}  // namespace

int main() {
  try {
    const std::vector<double> woken = Measure(TDrive::TimerAndWake);
    const std::vector<double> timerOnly = Measure(TDrive::TimerOnly);
    const std::vector<double> immediate = Measure(TDrive::Immediate);
    const std::vector<double> tls = Measure(TDrive::TimerAndWake, true);
    std::printf("connections: %d\n", kConnections);
    std::printf("connect_median_ms: %.2f\n", Percentile(woken, 0.5));
    std::printf("connect_p95_ms: %.2f\n", Percentile(woken, 0.95));
    std::printf("connect_min_ms: %.2f\n", Percentile(woken, 0.0));
    std::printf("connect_max_ms: %.2f\n", Percentile(woken, 1.0));
    std::printf("connect_timer_only_median_ms: %.2f\n", Percentile(timerOnly, 0.5));
    std::printf("connect_timer_only_p95_ms: %.2f\n", Percentile(timerOnly, 0.95));
    std::printf("connect_immediate_median_ms: %.2f\n", Percentile(immediate, 0.5));
    std::printf("connect_immediate_p95_ms: %.2f\n", Percentile(immediate, 0.95));
    std::printf("tls_connect_median_ms: %.2f\n", Percentile(tls, 0.5));
    std::printf("tls_connect_p95_ms: %.2f\n", Percentile(tls, 0.95));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-connect: %s\n", e.what());
    return 1;
  }
  return 0;
}
