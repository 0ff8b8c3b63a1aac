#pragma once
// A tick clock that moves only when a test advances it, so waits of seconds
// (banner, ping, watchdog) are checked without waiting for them. It counts
// its reads: a test that must show a wait has NOT ended waits until the
// waiting thread has looked at the clock again after an Advance, instead of
// waiting for real time to pass.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "transport/time/TickClock.h"

namespace tarnix::test {

class TFakeTickClock final : public TTickClock {
 public:
  explicit TFakeTickClock(uint32_t start = 1000000) : now_(start) {}
  uint32_t Now() const override {
    // Counted before the value is taken: a read counted after a mark sees
    // every Advance made before the mark.
    {
      std::scoped_lock lock(mutex_);
      ++reads_;
    }
    read_.notify_all();
    std::scoped_lock lock(mutex_);
    return now_;
  }
  // A waiting connection sees an Advance within this, not at its next deadline.
  uint32_t RereadWithinMs() const override { return 10; }
  void Advance(uint32_t ms) {
    std::scoped_lock lock(mutex_);
    now_ += ms;
  }
  void Set(uint32_t tick) {
    std::scoped_lock lock(mutex_);
    now_ = tick;
  }
  // Reads of the clock so far.
  uint64_t Reads() const {
    std::scoped_lock lock(mutex_);
    return reads_;
  }
  // Until count more reads than mark have been made; false at the deadline.
  bool WaitForReadsAfter(uint64_t mark, uint64_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, deadline, [&] { return reads_ >= mark + count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  uint32_t now_;                // guarded by mutex_
  mutable uint64_t reads_ = 0;  // guarded by mutex_
};

inline std::shared_ptr<TFakeTickClock> MakeFakeClock(uint32_t start = 1000000) {
  return std::make_shared<TFakeTickClock>(start);
}

}  // namespace tarnix::test
