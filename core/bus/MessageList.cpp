/*
 * Keeps a registry of named bus procedures, each held in a shared Slot under a handle unique for
 * the whole run. StartCall finds a slot and counts it as running under mutex_; the returned
 * RunningCall invokes the procedure without the lock, and its destructor lowers the counts and
 * wakes waiters on idle_. Delete, Remove and Clear unlink slots, mark them removed and wait until
 * none of them is running; the destructor waits for all calls. Both waits are skipped when this
 * thread is inside a bus procedure.
 */
#include "core/bus/MessageList.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace tarnix {
namespace {

// How many bus procedures this thread is inside, over all registries.
thread_local int callDepthOfThisThread = 0;

// One counter for every registry, so a handle names one entry for the whole
// run and a deleted handle can never come back.
BusHandle NextHandle() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed: the counter only has to hand out each value once.
  const std::uint64_t handle = next.fetch_add(1, std::memory_order_relaxed);
  // The 64-bit counter is checked against BusHandle's range, so running out throws instead of
  // wrapping to a handle already used; handle - 1 is the number of registrations handed out.
  if (handle > std::numeric_limits<BusHandle>::max()) {
    throw std::length_error("bus handles exhausted after " + std::to_string(handle - 1) +
                            " registrations");
  }
  return static_cast<BusHandle>(handle);
}

}  // namespace

THCMessageList::RunningCall::RunningCall(THCMessageList& list, SlotPtr slot)
    : list_(&list), slot_(std::move(slot)) {
  // Removals and the destructor read this depth to know they were reached from inside a procedure
  // and must not wait for their own call.
  ++callDepthOfThisThread;
}

// The moved-from object gets a null list_, so its destructor neither decrements nor notifies.
THCMessageList::RunningCall::RunningCall(RunningCall&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), slot_(std::move(other.slot_)) {}

THCMessageList::RunningCall::~RunningCall() {
  if (list_ == nullptr) {
    return;
  }
  --callDepthOfThisThread;
  {
    TMutexLock lock(list_->mutex_);
    // Either condition can end a wait: Retire waits for a removed slot's count to reach zero, and
    // the destructor waits for running_ to reach zero.
    --slot_->running;
    --list_->running_;
    // Notify under the lock: a waiting destructor may free idle_ as soon as
    // it can take mutex_ again.
    if ((slot_->removed && slot_->running == 0) || list_->running_ == 0) {
      list_->idle_.NotifyAll();
    }
  }
  // slot_ is released after the lock: the last reference destroys the
  // procedure, whose destructor may use the bus.
}

std::intptr_t THCMessageList::RunningCall::Invoke(std::intptr_t wParam,
                                                  std::intptr_t lParam) const {
  // No lock is held here, so the procedure may use the bus itself; slot_ keeps the procedure alive
  // even if it is removed meanwhile.
  return slot_->message.proc(wParam, lParam);
}

THCMessageList::~THCMessageList() {
  TMutexLock lock(mutex_);
  // Reached from inside a procedure, waiting would block on that thread's own running call, so the
  // wait is skipped.
  if (callDepthOfThisThread == 0) {
    while (running_ != 0) idle_.Wait(lock);
  }
}

BusHandle THCMessageList::Add(std::string name, BusProc proc) {
  // The slot and handle are made before locking; if NextHandle throws, the list is unchanged.
  auto slot = std::make_shared<Slot>();
  slot->message = THCMessage{NextHandle(), std::move(name), std::move(proc)};
  const BusHandle handle = slot->message.handle;
  TMutexLock lock(mutex_);
  entries_.push_back(std::move(slot));
  return handle;
}

void THCMessageList::Delete(int index) {
  // unlinked is declared before the lock, so its slots are released after mutex_ is unlocked and a
  // procedure's destructor can use the bus.
  std::vector<SlotPtr> unlinked;
  TMutexLock lock(mutex_);
  // An index out of range is ignored.
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
    return;
  }
  unlinked.push_back(std::move(entries_[index]));
  entries_.erase(entries_.begin() + index);
  Retire(lock, unlinked);
}

bool THCMessageList::Remove(BusHandle handle) {
  if (handle == kNoBusHandle) {
    return false;
  }
  std::vector<SlotPtr> unlinked;
  TMutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Handles are unique, so the first match is the only one.
    if ((*it)->message.handle == handle) {
      unlinked.push_back(std::move(*it));
      entries_.erase(it);
      Retire(lock, unlinked);
      return true;
    }
  }
  return false;
}

// Names may repeat; this returns the first entry with the name, while Matching returns them all.
BusHandle THCMessageList::Find(std::string_view name) const {
  TMutexLock lock(mutex_);
  for (const SlotPtr& slot : entries_) {
    if (slot->message.name == name) {
      return slot->message.handle;
    }
  }
  return kNoBusHandle;
}

void THCMessageList::Clear() {
  std::vector<SlotPtr> unlinked;
  TMutexLock lock(mutex_);
  // Clear keeps only the entry whose handle is keptHandle_, and none when that is kNoBusHandle.
  const BusHandle kept = keptHandle_.load();
  std::vector<SlotPtr> survivors;
  for (SlotPtr& slot : entries_) {
    const bool keep = kept != kNoBusHandle && slot->message.handle == kept;
    (keep ? survivors : unlinked).push_back(std::move(slot));
  }
  entries_ = std::move(survivors);
  Retire(lock, unlinked);
}

int THCMessageList::Count() const {
  TMutexLock lock(mutex_);
  return static_cast<int>(entries_.size());
}

std::vector<THCMessageList::EntryInfo> THCMessageList::Entries() const {
  TMutexLock lock(mutex_);
  std::vector<EntryInfo> entries;
  entries.reserve(entries_.size());
  for (const SlotPtr& slot : entries_) {
    entries.push_back({slot->message.handle, slot->message.name});
  }
  return entries;
}

std::optional<THCMessageList::RunningCall> THCMessageList::StartCall(BusHandle handle) {
  if (handle == kNoBusHandle) {
    return std::nullopt;
  }
  TMutexLock lock(mutex_);
  for (const SlotPtr& slot : entries_) {
    if (slot->message.handle == handle) {
      ++slot->running;
      ++running_;
      // The counts rise before mutex_ is released, so a Remove that follows waits for this call.
      return std::optional<RunningCall>(std::in_place, *this, slot);
    }
  }
  return std::nullopt;
}

std::optional<THCMessageList::RunningCall> THCMessageList::StartCall(const SlotPtr& slot) {
  TMutexLock lock(mutex_);
  // A slot obtained from Matching may have been removed since; once removed, it never starts
  // again.
  if (slot->removed) {
    return std::nullopt;
  }
  ++slot->running;
  ++running_;
  return std::optional<RunningCall>(std::in_place, *this, slot);
}

std::vector<THCMessageList::SlotPtr> THCMessageList::Matching(std::string_view name) const {
  TMutexLock lock(mutex_);
  std::vector<SlotPtr> matching;
  for (const SlotPtr& slot : entries_) {
    if (slot->message.name == name) {
      matching.push_back(slot);
    }
  }
  return matching;
}

// lock must hold mutex_; idle_.Wait releases it while waiting, so running calls can finish and
// decrement their counts.
void THCMessageList::Retire(TMutexLock& lock, const std::vector<SlotPtr>& unlinked) {
  for (const SlotPtr& slot : unlinked) {
    slot->removed = true;
  }
  // Inside a procedure the wait is skipped, so a procedure that removes its own entry does not
  // deadlock; the removal may then return while calls are still running.
  if (callDepthOfThisThread == 0) {
    const auto stillRunning = [&unlinked] {
      for (const SlotPtr& slot : unlinked) {
        if (slot->running != 0) {
          return true;
        }
      }
      return false;
    };
    while (stillRunning()) idle_.Wait(lock);
  }
}

}  // namespace tarnix
