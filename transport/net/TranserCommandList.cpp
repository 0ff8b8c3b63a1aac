/*
 * Keeps commands in a deque of shared records under one mutex. Each appended record is numbered
 * from nextID_ and gets, as its Offset, the running total of payload bytes ever added. Lookups by
 * number go through IndexLocked, which is constant-time while numbers are contiguous and scans
 * otherwise. Removals lower dataBytes_, but addedBytes_ and offsets never go back, so the bytes
 * between two records are the difference of their offsets.
 */
#include "transport/net/TranserCommandList.h"

#include <utility>

namespace tarnix {

TCommandPtr TTranserCommandList::AddCommand(uint8_t commandType, std::vector<uint8_t> data) {
  // The record is built before the lock is taken, so only numbering and appending happen under it.
  auto record = std::make_shared<TTranserCommandInfo>();
  record->CommandType = commandType;
  record->Data = std::move(data);
  TMutexLock lock(mutex_);
  record->ID = nextID_++;
  record->Offset = addedBytes_;
  addedBytes_ += record->Data.size();
  dataBytes_ += record->Data.size();
  entries_.push_back(record);
  return record;
}

TCommandPtr TTranserCommandList::AddCopy(TTranserCommandInfo record, bool assignID) {
  auto copy = std::make_shared<TTranserCommandInfo>(std::move(record));
  TMutexLock lock(mutex_);
  if (assignID) copy->ID = nextID_++;
  copy->Offset = addedBytes_;
  addedBytes_ += copy->Data.size();
  dataBytes_ += copy->Data.size();
  entries_.push_back(copy);
  return copy;
}

int TTranserCommandList::IndexLocked(uint32_t id) const {
  if (entries_.empty()) return -1;
  // Numbers run on without gaps from the front: the entry sits at id - front.
  const uint32_t distance = id - entries_.front()->ID;
  if (distance < entries_.size() && entries_[distance]->ID == id) return static_cast<int>(distance);
  // A list with a gap (an entry deleted from the middle): look it up.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->ID == id) return static_cast<int>(i);
  }
  return -1;
}

int TTranserCommandList::IndexOfID(uint32_t id) const {
  TMutexLock lock(mutex_);
  return IndexLocked(id);
}

std::optional<TTranserCommandInfo> TTranserCommandList::GetCopy(int index) const {
  TMutexLock lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return std::nullopt;
  return *entries_[static_cast<std::size_t>(index)];
}

TCommandPtr TTranserCommandList::FindID(uint32_t id) const {
  TMutexLock lock(mutex_);
  const int index = IndexLocked(id);
  return index < 0 ? nullptr : entries_[static_cast<std::size_t>(index)];
}

void TTranserCommandList::Delete(int index) {
  TMutexLock lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
  // Only dataBytes_ drops: later records keep their offsets, and the removed number leaves a gap
  // that IndexLocked's scan covers.
  dataBytes_ -= entries_[static_cast<std::size_t>(index)]->Data.size();
  entries_.erase(entries_.begin() + index);
}

void TTranserCommandList::Clear() {
  TMutexLock lock(mutex_);
  entries_.clear();
  // addedBytes_ and nextID_ are kept, so numbers and offsets keep rising after a clear.
  dataBytes_ = 0;
}

int TTranserCommandList::Count() const {
  TMutexLock lock(mutex_);
  return static_cast<int>(entries_.size());
}

void TTranserCommandList::DeleteUpTo(uint32_t id) {
  TMutexLock lock(mutex_);
  while (!entries_.empty() && entries_.front()->ID <= id) {
    dataBytes_ -= entries_.front()->Data.size();
    entries_.pop_front();
  }
}

TCommandPtr TTranserCommandList::PopFrontIf(uint32_t id) {
  TMutexLock lock(mutex_);
  if (entries_.empty() || entries_.front()->ID != id) return nullptr;
  TCommandPtr front = std::move(entries_.front());
  entries_.pop_front();
  dataBytes_ -= front->Data.size();
  return front;
}

int TTranserCommandList::CountFrom(uint32_t id) const {
  TMutexLock lock(mutex_);
  const int index = IndexLocked(id);
  // Example: with entries 5..9, id 7 gives index 2 and 5 - 2 = 3 entries.
  return index < 0 ? 0 : static_cast<int>(entries_.size()) - index;
}

int TTranserCommandList::CountBefore(uint32_t id) const {
  TMutexLock lock(mutex_);
  const int index = IndexLocked(id);
  // An absent id counts every entry, as for an id one past the last.
  return index < 0 ? static_cast<int>(entries_.size()) : index;
}

uint64_t TTranserCommandList::BytesBefore(uint32_t id) const {
  TMutexLock lock(mutex_);
  if (entries_.empty()) return 0;
  const int index = IndexLocked(id);
  // Example: payloads of 10, 20 and 30 bytes get offsets 0, 10 and 30, and addedBytes_ is 60. With
  // the first removed, the third's id gives 30 - 10 = 20, and an absent id gives 60 - 10 = 50.
  const uint64_t end = index < 0 ? addedBytes_ : entries_[static_cast<std::size_t>(index)]->Offset;
  return end - entries_.front()->Offset;
}

std::size_t TTranserCommandList::DataBytes() const {
  TMutexLock lock(mutex_);
  return dataBytes_;
}

uint32_t TTranserCommandList::NextID() const {
  TMutexLock lock(mutex_);
  return nextID_;
}

}  // namespace tarnix
