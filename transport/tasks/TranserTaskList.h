#pragma once
// TTranserTaskList: the tasks of one connection, sending and receiving together,
// with a re-entrant lock of its own. It owns the records; Delete takes a record
// out of the list and tells tkFreed before freeing it. Lock order: the
// connection's Lock, then this list's lock, then a command list's lock.
//
// Notifications are queued under the lock (Post) and told with it free
// (Deliver), in the order they were queued, one at a time. A handler may so
// call into another connection whose own handler calls back at the same
// moment: neither holds a lock the other waits for. A record stays alive until
// its tkFreed has been told.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "transport/sync/Mutex.h"
#include "transport/tasks/TranserTask.h"
#include "transport/time/TickClock.h"

namespace tarnix {

class TTranserTaskList {
 public:
  using TNotify = std::function<void(TTranserTask& task, int code)>;
  // Runs under the lock as a record leaves the list.
  using TRemoved = std::function<void(const TTranserTask& task)>;
  // Runs under the lock, before or after a notification is told.
  using TStep = std::function<void()>;

  TTranserTaskList(std::shared_ptr<const TTickClock> clock, TNotify notify, TRemoved removed = {});
  // Frees what is left without notifying (a connection clears its list itself).
  ~TTranserTaskList();
  TTranserTaskList(const TTranserTaskList&) = delete;
  TTranserTaskList& operator=(const TTranserTaskList&) = delete;

  // Holds the list's lock for a scope: the records, and what a task
  // operation changes, stay as they are meanwhile. Re-entrant.
  class TARNIX_SCOPED_CAPABILITY TLock {
   public:
    explicit TLock(const TTranserTaskList& list) TARNIX_ACQUIRE(list.mutex_) : mutex_(list.mutex_) {
      mutex_.Lock();
    }
    ~TLock() TARNIX_RELEASE() { mutex_.Unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TRecursiveMutex& mutex_;
  };
  // A hold that spans calls, for the plugin interface's Lock and Unlock (each
  // Unlock on the thread of its Lock); everyone else takes a TLock.
  void Lock() TARNIX_ACQUIRE(mutex_) { mutex_.Lock(); }
  void Unlock() TARNIX_RELEASE(mutex_) { mutex_.Unlock(); }
  // True when it took the lock (a check that another thread holds it).
  bool TryLock() TARNIX_TRY_ACQUIRE(true, mutex_) { return mutex_.TryLock(); }

  // Queues code for task. before runs just ahead of the call, restore just
  // after it (also when the handler throws), after only when it returned.
  void Post(TTranserTask& task, int code, TStep before = {}, TStep restore = {}, TStep after = {})
      TARNIX_REQUIRES(mutex_);
  // Tells the queued notifications. Returns at once when this thread holds the
  // lock (the caller delivers once it has let go) or is telling them further up
  // its stack; otherwise waits for another thread that is telling them. A
  // handler's exception goes to the caller, except at tkFinished and tkFreed
  // (logged): the notifications behind it stay queued.
  void Deliver() TARNIX_EXCLUDES(mutex_) { DeliverQueued(true); }
  // As Deliver, but leaves them to a thread that is telling them already.
  void TryDeliver() TARNIX_EXCLUDES(mutex_) { DeliverQueued(false); }

  // A new record with a fresh UID, tsNew, btStream with a stream and btProc
  // without, Size = the stream's size (0 without), RefTick now.
  TTranserTask& Add(uint8_t direction, std::string name, TStream* stream);
  // Gives a record the UID its peer chose (receiving tasks); keeps the index.
  void SetUID(TTranserTask& task, int64_t uid);
  int IndexOfUID(int64_t uid) const;
  // The first task with this UID going the given way (-1 when none).
  int IndexOfUID(int64_t uid, uint8_t direction) const;
  // The first task with this UID (going the given way), found through the
  // index: as fast with thousands of tasks as with one.
  TTranserTask* FindUID(int64_t uid);
  TTranserTask* FindUID(int64_t uid, uint8_t direction);
  // Delete, Clear and PurgeFinished queue tkFinished and tkFreed; the caller
  // delivers them.
  void Delete(int index);
  void Clear();
  // From the first to the last: every finished task gets tkFinished, then Delete.
  void PurgeFinished();

  int Count() const;
  TTranserTask& Get(int index);

 private:
  // The engine and its connection name the lock in their annotations.
  friend class TTaskEngine;
  friend class TTranserThread;
  TRecursiveMutex& Mutex() const TARNIX_RETURN_CAPABILITY(mutex_) { return mutex_; }

  struct TPending {
    TTranserTask* task = nullptr;
    int code = 0;
    std::unique_ptr<TTranserTask> freed;  // tkFreed: the record, out of the list
    TStep before;
    TStep restore;
    TStep after;
  };

  void DeliverQueued(bool wait) TARNIX_EXCLUDES(mutex_);
  void TellQueued() TARNIX_REQUIRES(deliveryMutex_) TARNIX_EXCLUDES(mutex_);
  void Tell(TPending& next) TARNIX_EXCLUDES(mutex_);
  const TTranserTask* FindIndexed(int64_t uid, int direction) const
      TARNIX_REQUIRES(mutex_);  // direction -1: any
  int IndexOf(const TTranserTask* task) const TARNIX_REQUIRES(mutex_);
  void Unindex(const TTranserTask* task) TARNIX_REQUIRES(mutex_);

  const std::shared_ptr<const TTickClock> clock_;
  const TNotify notify_;
  const TRemoved removed_;
  mutable TRecursiveMutex mutex_;
  std::vector<std::unique_ptr<TTranserTask>> tasks_ TARNIX_GUARDED_BY(mutex_);
  // The records of each UID in list order (a UID is a task's own, so almost
  // always one). A UID is set when a record is added.
  std::unordered_map<int64_t, std::vector<TTranserTask*>> byUid_ TARNIX_GUARDED_BY(mutex_);
  std::deque<TPending> pending_ TARNIX_GUARDED_BY(mutex_);
  // Held by the one thread that tells the notifications, which is in
  // deliverer_ (to see a handler's own calls coming back).
  TMutex deliveryMutex_ TARNIX_ACQUIRED_BEFORE(mutex_);
  std::atomic<std::thread::id> deliverer_{};
};

// A random 32-bit value sign-extended to 64 bits, from a generator seeded once
// per process.
int64_t RandomTaskUID();

}  // namespace tarnix
