#include "transport/tasks/TranserTaskList.h"

#include <random>

#include "transport/log/Log.h"

namespace tarnix {

int64_t RandomTaskUID() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::scoped_lock lock(mutex);
  return static_cast<int64_t>(static_cast<int32_t>(generator()));
}

TTranserTaskList::TTranserTaskList(std::shared_ptr<const TTickClock> clock, TNotify notify)
    : clock_(std::move(clock)), notify_(std::move(notify)) {}

TTranserTaskList::~TTranserTaskList() = default;

void TTranserTaskList::Notify(TTranserTask& task, int code) {
  if (notify_) notify_(task, code);
}

TTranserTask& TTranserTaskList::Add(uint8_t direction, std::string name, TStream* stream) {
  std::scoped_lock lock(mutex_);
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
  std::scoped_lock lock(mutex_);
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
  std::scoped_lock lock(mutex_);
  const TTranserTask* task = FindIndexed(uid, -1);
  return task != nullptr ? IndexOf(task) : -1;
}

int TTranserTaskList::IndexOfUID(int64_t uid, uint8_t direction) const {
  std::scoped_lock lock(mutex_);
  const TTranserTask* task = FindIndexed(uid, direction);
  return task != nullptr ? IndexOf(task) : -1;
}

TTranserTask* TTranserTaskList::FindUID(int64_t uid) {
  std::scoped_lock lock(mutex_);
  return const_cast<TTranserTask*>(FindIndexed(uid, -1));
}

TTranserTask* TTranserTaskList::FindUID(int64_t uid, uint8_t direction) {
  std::scoped_lock lock(mutex_);
  return const_cast<TTranserTask*>(FindIndexed(uid, direction));
}

void TTranserTaskList::Delete(int index) {
  std::scoped_lock lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= tasks_.size()) return;
  TTranserTask* task = tasks_[static_cast<std::size_t>(index)].get();
  // The record is freed whatever the handler does.
  try {
    Notify(*task, tkFreed);
  } catch (const std::exception& e) {
    WriteLog("Task notification failed at tkFreed: " + task->Name + " - " + e.what());
  } catch (...) {
    WriteLog("Task notification failed at tkFreed: " + task->Name);
  }
  // The handler may have changed the list; find the record again.
  const bool unmoved = static_cast<std::size_t>(index) < tasks_.size() &&
                       tasks_[static_cast<std::size_t>(index)].get() == task;
  const int at = unmoved ? index : IndexOf(task);
  if (at < 0) return;
  Unindex(task);
  tasks_.erase(tasks_.begin() + at);
}

void TTranserTaskList::Clear() {
  std::scoped_lock lock(mutex_);
  while (!tasks_.empty()) Delete(0);
}

void TTranserTaskList::PurgeFinished() {
  std::scoped_lock lock(mutex_);
  for (int i = static_cast<int>(tasks_.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(tasks_.size())) continue;  // a handler removed records
    TTranserTask* task = tasks_[static_cast<std::size_t>(i)].get();
    if (task->State != tsFinished) continue;
    try {
      Notify(*task, tkFinished);
    } catch (...) {
      // The task goes all the same; tkFreed below still tells the owner.
      WriteLog("Task notification failed at tkFinished: " + task->Name);
    }
    const bool unmoved = static_cast<std::size_t>(i) < tasks_.size() &&
                         tasks_[static_cast<std::size_t>(i)].get() == task;
    const int at = unmoved ? i : IndexOf(task);
    if (at >= 0) Delete(at);
  }
}

int TTranserTaskList::Count() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(tasks_.size());
}

TTranserTask& TTranserTaskList::Get(int index) {
  std::scoped_lock lock(mutex_);
  return *tasks_.at(static_cast<std::size_t>(index));
}

}  // namespace tarnix
