#include "core/sync/SyncTimer.h"

#include <utility>

namespace tarnix {

THCSyncTimer::~THCSyncTimer() { ClearQueue(); }

void THCSyncTimer::SetWake(Call wake) {
  std::scoped_lock lock(mutex_);
  wake_ = std::move(wake);
  wakeOutstanding_ = false;
}

void THCSyncTimer::Post(Call call) {
  if (!call) return;
  Call wake;
  {
    std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(call));
    if (wake_ && !wakeOutstanding_) {
      wakeOutstanding_ = true;
      wake = wake_;
    }
  }
  posted_.notify_all();
  if (wake) wake();
}

THCSyncTimer::Call THCSyncTimer::TakeFirst() {
  std::scoped_lock lock(mutex_);
  if (queue_.empty()) {
    // Drained: the next Post wakes the loop again.
    wakeOutstanding_ = false;
    return {};
  }
  Call call = std::move(queue_.front());
  queue_.pop_front();
  return call;
}

void THCSyncTimer::Drain() {
  if (busy_) return;
  busy_ = true;
  struct ClearBusy {
    bool& busy;
    ~ClearBusy() { busy = false; }
  } clearBusy{busy_};
  try {
    while (Call call = TakeFirst()) {
      // The call is destroyed when it leaves this scope, also when it throws.
      call();
    }
  } catch (...) {
    // Swallowed; what is still queued runs at the next tick.
  }
}

void THCSyncTimer::ClearQueue() {
  std::deque<Call> discarded;
  {
    std::scoped_lock lock(mutex_);
    discarded.swap(queue_);
    wakeOutstanding_ = false;
  }
  // Destroyed outside the lock: a captured object's destructor may Post.
}

std::size_t THCSyncTimer::Pending() const {
  std::scoped_lock lock(mutex_);
  return queue_.size();
}

bool THCSyncTimer::WaitForPost(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
}

}  // namespace tarnix
