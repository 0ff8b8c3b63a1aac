/*
 * Worker threads each loop in Run, taking jobs from the front of a mutex-guarded deque that
 * TrySubmit appends to and wake_ signals. Stop sets stopping_, empties the queue and joins every
 * thread. A worker exits at its next wake even if jobs remain, while a job already running
 * finishes first.
 */
#include "service/WorkerPool.h"

namespace tarnix::service {

TWorkerPool::TWorkerPool(size_t threads, size_t maxQueued) : maxQueued_(maxQueued) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

TWorkerPool::~TWorkerPool() {
  Stop();
}

bool TWorkerPool::TrySubmit(std::function<void()> job) {
  {
    std::scoped_lock lock(mutex_);
    if (stopping_ || jobs_.size() >= maxQueued_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void TWorkerPool::Stop() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TWorkerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace tarnix::service
