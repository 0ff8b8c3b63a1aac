#pragma once
// TMutex, TMutexLock and TCondVar: a mutex, its scoped lock and a condition
// variable that clang's thread-safety analysis understands. Data declared
// TARNIX_GUARDED_BY(mutex_) can then only be touched with mutex_ held, and a
// function marked TARNIX_REQUIRES(mutex_) only called so; a clang build with
// -Wthread-safety turns every slip into a compile error (scripts/test.sh).
// Other compilers see plain std::mutex code.
//
// A condition wait is written as a loop in the function that holds the lock
// (while (!ready) cv.Wait(lock);), so the analysis sees the guarded reads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define TARNIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNIX_THREAD_ANNOTATION(x)
#endif

#define TARNIX_CAPABILITY(name) TARNIX_THREAD_ANNOTATION(capability(name))
#define TARNIX_SCOPED_CAPABILITY TARNIX_THREAD_ANNOTATION(scoped_lockable)
#define TARNIX_GUARDED_BY(m) TARNIX_THREAD_ANNOTATION(guarded_by(m))
#define TARNIX_PT_GUARDED_BY(m) TARNIX_THREAD_ANNOTATION(pt_guarded_by(m))
#define TARNIX_ACQUIRED_BEFORE(...) TARNIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TARNIX_REQUIRES(...) TARNIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARNIX_ACQUIRE(...) TARNIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARNIX_RELEASE(...) TARNIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARNIX_TRY_ACQUIRE(...) TARNIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TARNIX_EXCLUDES(...) TARNIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARNIX_ASSERT_CAPABILITY(x) TARNIX_THREAD_ANNOTATION(assert_capability(x))
#define TARNIX_RETURN_CAPABILITY(x) TARNIX_THREAD_ANNOTATION(lock_returned(x))
#define TARNIX_NO_THREAD_SAFETY_ANALYSIS TARNIX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tarnix {

class TCondVar;

class TARNIX_CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() TARNIX_ACQUIRE() { mutex_.lock(); }
  void Unlock() TARNIX_RELEASE() { mutex_.unlock(); }
  bool TryLock() TARNIX_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the caller holds the mutex (checked nowhere).
  void AssertHeld() const TARNIX_ASSERT_CAPABILITY(this) {}

 private:
  friend class TMutexLock;
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction (or Unlock).
class TARNIX_SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) TARNIX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~TMutexLock() TARNIX_RELEASE() = default;
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // Gives the mutex back before the end of the scope.
  void Unlock() TARNIX_RELEASE() { lock_.unlock(); }

 private:
  friend class TCondVar;
  std::unique_lock<std::mutex> lock_;
};

// A re-entrant mutex that knows whether the calling thread holds it, for
// code that must not call out while it does. lock/unlock/try_lock keep it
// usable with the std lock helpers.
class TARNIX_CAPABILITY("mutex") TRecursiveMutex {
 public:
  TRecursiveMutex() = default;
  TRecursiveMutex(const TRecursiveMutex&) = delete;
  TRecursiveMutex& operator=(const TRecursiveMutex&) = delete;

  void Lock() TARNIX_ACQUIRE() {
    mutex_.lock();
    Entered();
  }
  void Unlock() TARNIX_RELEASE() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool TryLock() TARNIX_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    Entered();
    return true;
  }
  void lock() TARNIX_ACQUIRE() { Lock(); }
  void unlock() TARNIX_RELEASE() { Unlock(); }
  bool try_lock() TARNIX_TRY_ACQUIRE(true) { return TryLock(); }
  bool HeldByThisThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  void AssertHeld() const TARNIX_ASSERT_CAPABILITY(this) {}

 private:
  void Entered() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
  }
  std::recursive_mutex mutex_;
  // Only the holder writes them; another thread reading owner_ can only see
  // an id that is not its own.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

// Holds a TRecursiveMutex from construction to destruction.
class TARNIX_SCOPED_CAPABILITY TRecursiveLock {
 public:
  explicit TRecursiveLock(TRecursiveMutex& mutex) TARNIX_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~TRecursiveLock() TARNIX_RELEASE() { mutex_.Unlock(); }
  TRecursiveLock(const TRecursiveLock&) = delete;
  TRecursiveLock& operator=(const TRecursiveLock&) = delete;

 private:
  TRecursiveMutex& mutex_;
};

class TCondVar {
 public:
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }
  // Releases the lock while waiting and holds it again on return; spurious
  // wake-ups happen, so call it in a loop over the condition.
  void Wait(TMutexLock& lock) { cv_.wait(lock.lock_); }
  // As Wait; false once the deadline has passed.
  template <class Clock, class Duration>
  bool WaitUntil(TMutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::condition_variable cv_;
};

}  // namespace tarnix
