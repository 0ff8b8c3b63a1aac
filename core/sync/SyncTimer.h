#pragma once
// THCSyncTimer: the one way other threads get work done on the main thread.
// Post appends a call to a first-in-first-out queue (any thread); Drain, run
// on the main thread by a 10 ms timer, runs the queued calls in posting order.
//
// PostAfter queues a call that joins the queue once its delay has passed,
// at the first Drain after that (the 10 ms timer is its precision; it asks
// for no wake).
//
// Rules of Drain:
//  - Busy guard: a Drain entered while another Drain runs (a call that spins a
//    nested event loop) returns at once, so calls never run re-entrantly.
//  - Exception rule: a call that throws ends this Drain; the exception is
//    swallowed and the calls after it wait for the next tick.
//  - Each call is destroyed right after it ran (also when it threw), on the
//    main thread and outside the queue's lock.
// The queue's lock is held only while one call is added or taken out, never
// while a call runs, so a call may Post again (it runs in the same Drain).
//
// Wake: the 10 ms timer is only the floor. With a wake function set, the
// Post that finds no wake outstanding calls it (from the posting thread), so
// the main loop can run Drain at once instead of at the next tick. One wake
// stands for every Post until a Drain empties the queue; a Drain ended by a
// throwing call leaves the rest to the timer, as without a wake.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>

#include "transport/sync/Mutex.h"

namespace tarnix {

class THCSyncTimer {
 public:
  using Call = std::function<void()>;

  THCSyncTimer() = default;
  // Discards the calls still queued without running them.
  ~THCSyncTimer();
  THCSyncTimer(const THCSyncTimer&) = delete;
  THCSyncTimer& operator=(const THCSyncTimer&) = delete;

  // Any thread. An empty call is ignored.
  void Post(Call call);
  void PostAfter(std::chrono::milliseconds delay, Call call);

  // Any thread may run wake; it must only ask the main loop for a Drain (it
  // is called outside the queue's lock). An empty function turns waking off.
  void SetWake(Call wake);

  // Main thread: the timer callback, and what a wake asks for.
  void Drain();

  // Any thread: discards every pending call without running it.
  void ClearQueue();

  bool Busy() const { return busy_; }
  std::size_t Pending() const;

  // For loops that drain as soon as work arrives (tests, benches): waits until
  // a call is queued or timeout has passed; true when calls are pending.
  bool WaitForPost(std::chrono::milliseconds timeout);

 private:
  // Takes the first call out of the queue; empty when there is none.
  Call TakeFirst();
  // Moves the delayed calls that are due to the end of the queue.
  void QueueDue();

  mutable TMutex mutex_;
  TCondVar posted_;  // signalled after Post has queued a call
  std::deque<Call> queue_ TARNIX_GUARDED_BY(mutex_);
  std::multimap<std::chrono::steady_clock::time_point, Call> delayed_ TARNIX_GUARDED_BY(mutex_);
  Call wake_ TARNIX_GUARDED_BY(mutex_);
  bool wakeOutstanding_ TARNIX_GUARDED_BY(mutex_) = false;
  bool busy_ = false;  // main thread only
};

}  // namespace tarnix
