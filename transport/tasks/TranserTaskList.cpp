/*
 * Keeps the transfer task records of one list, indexes them by a random UID (several records may
 * share one, held in list order), and queues notifications instead of calling the handler
 * directly. Add, SetUID, Delete, Clear and PurgeFinished change the list under the recursive
 * mutex; Delete hands the record to a pending tkFreed entry, so it lives until that is told.
 * DeliverQueued drains the queue one entry at a time, running each entry's before and after steps
 * under the mutex and the handler outside it, with one delivering thread at a time.
 */
#include "transport/tasks/TranserTaskList.h"

#include <random>

#include "transport/log/Log.h"

namespace tarnix {

// One generator serves every list, hence the mutex. The 32-bit draw is sign-extended, so UIDs stay
// in the int32 range: 0xFFFFFFFF becomes -1.
int64_t RandomTaskUID() {
  static TMutex mutex;
  static std::mt19937 generator TARNIX_GUARDED_BY(mutex){std::random_device{}()};
  TMutexLock lock(mutex);
  return static_cast<int64_t>(static_cast<int32_t>(generator()));
}

TTranserTaskList::TTranserTaskList(std::shared_ptr<const TTickClock> clock, TNotify notify,
                                   TRemoved removed)
    : clock_(std::move(clock)), notify_(std::move(notify)), removed_(std::move(removed)) {}

TTranserTaskList::~TTranserTaskList() = default;

// Only queues; nothing is told until a later delivery runs with the mutex released.
void TTranserTaskList::Post(TTranserTask& task, int code, TStep before, TStep restore,
                            TStep after) {
  pending_.push_back(
      {&task, code, nullptr, std::move(before), std::move(restore), std::move(after)});
}

void TTranserTaskList::DeliverQueued(bool wait) {
  const std::thread::id self = std::this_thread::get_id();
  // Returning while the mutex is held keeps handlers from running under the list's lock; the
  // deliverer_ check stops a handler's own delivery call from re-entering this one.
  if (mutex_.HeldByThisThread() || deliverer_.load(std::memory_order_relaxed) == self) return;
  if (wait) {
    deliveryMutex_.Lock();
  } else if (!deliveryMutex_.TryLock()) {
    return;
  }
  deliverer_.store(self, std::memory_order_relaxed);
  // On an exception the deliverer mark and the delivery mutex are released before rethrowing, so
  // later deliveries are not shut out.
  try {
    TellQueued();
  } catch (...) {
    deliverer_.store(std::thread::id(), std::memory_order_relaxed);
    deliveryMutex_.Unlock();
    throw;
  }
  deliverer_.store(std::thread::id(), std::memory_order_relaxed);
  deliveryMutex_.Unlock();
}

void TTranserTaskList::TellQueued() {
  for (;;) {
    // Each entry is taken under the lock and told without it, so handlers may call back into the
    // list, and entries posted meanwhile are told by this same loop.
    TPending next;
    {
      TRecursiveLock lock(mutex_);
      if (pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    Tell(next);
  }
}

void TTranserTaskList::Tell(TPending& next) {
  TTranserTask& task = *next.task;
  if (next.before) {
    TRecursiveLock lock(mutex_);
    next.before();
  }
  // Runs the restore step when Tell leaves, under the lock, even if the handler throws.
  struct TRestore {
    TRecursiveMutex& mutex;
    TStep& step;
    ~TRestore() {
      if (!step) return;
      TRecursiveLock lock(mutex);
      step();
    }
  } restore{mutex_, next.restore};
  // Handler exceptions for any other code propagate out of DeliverQueued: the after step is
  // skipped, the restore step still runs.
  if (next.code == tkFinished || next.code == tkFreed) {
    // The record goes whatever the handler does.
    const std::string at = next.code == tkFinished ? "tkFinished: " : "tkFreed: ";
    try {
      if (notify_) notify_(task, next.code);
    } catch (const std::exception& e) {
      WriteLog("Task notification failed at " + at + task.Name + " - " + e.what());
    } catch (...) {
      WriteLog("Task notification failed at " + at + task.Name);
    }
  } else if (notify_) {
    notify_(task, next.code);
  }
  if (next.after) {
    TRecursiveLock lock(mutex_);
    next.after();
  }
}

// The UID is drawn again until no indexed record has it. A btStream task takes its size from the
// stream; a btProc task starts at 0.
TTranserTask& TTranserTaskList::Add(uint8_t direction, std::string name, TStream* stream) {
  TRecursiveLock lock(mutex_);
  auto task = std::make_unique<TTranserTask>();
  do {
    task->UID = RandomTaskUID();
  } while (byUid_.contains(task->UID));
  task->Name = std::move(name);
  task->Direction = direction;
  task->Stream = stream;
  task->BufferType = stream != nullptr ? btStream : btProc;
  task->Size = stream != nullptr ? stream->Size() : 0;
  task->RefTick = clock_->Now();
  byUid_[task->UID].push_back(task.get());
  tasks_.push_back(std::move(task));
  return *tasks_.back();
}

void TTranserTaskList::SetUID(TTranserTask& task, int64_t uid) {
  TRecursiveLock lock(mutex_);
  if (task.UID == uid) return;
  Unindex(&task);
  task.UID = uid;
  // Kept in list order: the records after this one in the list come later.
  std::vector<TTranserTask*>& same = byUid_[uid];
  const int at = IndexOf(&task);
  auto it = same.begin();
  while (it != same.end() && IndexOf(*it) < at) ++it;
  same.insert(it, &task);
}

void TTranserTaskList::Unindex(const TTranserTask* task) {
  const auto found = byUid_.find(task->UID);
  if (found == byUid_.end()) return;
  std::erase(found->second, task);
  if (found->second.empty()) byUid_.erase(found);
}

// A negative direction matches any record; the first hit is the earliest in the list.
const TTranserTask* TTranserTaskList::FindIndexed(int64_t uid, int direction) const {
  const auto found = byUid_.find(uid);
  if (found == byUid_.end()) return nullptr;
  for (const TTranserTask* task : found->second) {
    if (direction < 0 || task->Direction == direction) return task;
  }
  return nullptr;
}

int TTranserTaskList::IndexOf(const TTranserTask* task) const {
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i].get() == task) return static_cast<int>(i);
  }
  return -1;
}

int TTranserTaskList::IndexOfUID(int64_t uid) const {
  TRecursiveLock lock(mutex_);
  const TTranserTask* task = FindIndexed(uid, -1);
  return task != nullptr ? IndexOf(task) : -1;
}

int TTranserTaskList::IndexOfUID(int64_t uid, uint8_t direction) const {
  TRecursiveLock lock(mutex_);
  const TTranserTask* task = FindIndexed(uid, direction);
  return task != nullptr ? IndexOf(task) : -1;
}

TTranserTask* TTranserTaskList::FindUID(int64_t uid) {
  TRecursiveLock lock(mutex_);
  return const_cast<TTranserTask*>(FindIndexed(uid, -1));
}

TTranserTask* TTranserTaskList::FindUID(int64_t uid, uint8_t direction) {
  TRecursiveLock lock(mutex_);
  return const_cast<TTranserTask*>(FindIndexed(uid, direction));
}

// Out-of-range indexes are ignored. removed_ sees the record while it is still listed and indexed.
void TTranserTaskList::Delete(int index) {
  TRecursiveLock lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= tasks_.size()) return;
  const auto at = tasks_.begin() + index;
  TTranserTask* task = at->get();
  if (removed_) removed_(*task);
  Unindex(task);
  // The tkFreed notification owns the record until it has been told.
  pending_.push_back({task, tkFreed, std::move(*at), {}, {}, {}});
  tasks_.erase(at);
}

void TTranserTaskList::Clear() {
  TRecursiveLock lock(mutex_);
  while (!tasks_.empty()) Delete(0);
}

// Each finished task gets tkFinished then tkFreed queued, in that order.
void TTranserTaskList::PurgeFinished() {
  TRecursiveLock lock(mutex_);
  // In list order, which is the order the tasks were announced: messages that
  // end in one processing step reach their plugin in the order they were sent.
  for (int i = 0; i < static_cast<int>(tasks_.size());) {
    TTranserTask* task = tasks_[static_cast<std::size_t>(i)].get();
    if (task->State != tsFinished) {
      ++i;
      continue;
    }
    Post(*task, tkFinished);
    // i is not advanced: the next record has shifted into slot i.
    Delete(i);
  }
}

int TTranserTaskList::Count() const {
  TRecursiveLock lock(mutex_);
  return static_cast<int>(tasks_.size());
}

// A bad index throws std::out_of_range; the reference holds only until that record is deleted and
// its tkFreed told.
TTranserTask& TTranserTaskList::Get(int index) {
  TRecursiveLock lock(mutex_);
  return *tasks_.at(static_cast<std::size_t>(index));
}

}  // namespace tarnix
