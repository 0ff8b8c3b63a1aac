/*
 * Queues calls from any thread under one mutex and runs them in Drain on the main thread. Delayed
 * calls wait in a time-ordered multimap until QueueDue moves the due ones to the queue's tail. The
 * Post that calls the wake sets wakeOutstanding_; only an empty TakeFirst, SetWake or ClearQueue
 * clears it, so a burst of Posts costs one wake.
 */
#include "core/sync/SyncTimer.h"

#include <utility>

namespace tarnix {

THCSyncTimer::~THCSyncTimer() {
  ClearQueue();
}

void THCSyncTimer::SetWake(Call wake) {
  TMutexLock lock(mutex_);
  wake_ = std::move(wake);
  // A newly set wake starts with none outstanding, so the next Post calls it.
  wakeOutstanding_ = false;
}

void THCSyncTimer::Post(Call call) {
  if (!call) return;
  Call wake;
  {
    TMutexLock lock(mutex_);
    queue_.push_back(std::move(call));
    if (wake_ && !wakeOutstanding_) {
      wakeOutstanding_ = true;
      wake = wake_;
    }
  }
  // WaitForPost rechecks the queue under the lock, so notifying outside it loses no post.
  posted_.NotifyAll();
  if (wake) wake();
}

void THCSyncTimer::PostAfter(std::chrono::milliseconds delay, Call call) {
  if (!call) return;
  TMutexLock lock(mutex_);
  delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(call));
}

void THCSyncTimer::QueueDue() {
  TMutexLock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    queue_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

THCSyncTimer::Call THCSyncTimer::TakeFirst() {
  TMutexLock lock(mutex_);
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
  // Due calls are moved once, before the loop; a delay that ends mid-Drain waits for the next
  // Drain.
  QueueDue();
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
  std::multimap<std::chrono::steady_clock::time_point, Call> discardedDelayed;
  {
    TMutexLock lock(mutex_);
    discarded.swap(queue_);
    discardedDelayed.swap(delayed_);
    wakeOutstanding_ = false;
  }
  // Destroyed outside the lock: a captured object's destructor may Post.
}

std::size_t THCSyncTimer::Pending() const {
  TMutexLock lock(mutex_);
  return queue_.size();
}

bool THCSyncTimer::WaitForPost(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TMutexLock lock(mutex_);
  while (queue_.empty()) {
    // False means the deadline passed; the check below still reports a call posted just then.
    if (!posted_.WaitUntil(lock, deadline)) break;
  }
  return !queue_.empty();
}

}  // namespace tarnix
