#pragma once
// TWorkerPool: a fixed number of threads running queued jobs, with a bounded
// queue, so that a burst is refused at once (TrySubmit false) instead of
// piling up work nobody waits for any more.
//
// Threads: TrySubmit from any thread; Stop (and the destructor) waits for the
// jobs already taken and drops the ones still queued.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnix::service {

class TWorkerPool {
 public:
  TWorkerPool(size_t threads, size_t maxQueued);
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // False when the queue is full or the pool stopped.
  bool TrySubmit(std::function<void()> job);
  void Stop();

 private:
  void Run();

  const size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace tarnix::service
