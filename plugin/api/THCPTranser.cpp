/*
 * Turns a plugin's task calls on one connection into calls on the connection's task list. Each
 * method first resolves the weak connection and answers its failure value when the connection is
 * gone. Streams handed in are wrapped as kept adapters before the connection sees them, and are
 * given back when creation or acceptance fails. GetTask copies a locked task into the plugin's
 * buffer, with the record's texts pointing into that same buffer. Lock and Unlock pair through a
 * thread-local list of pinned connections, matched by connection rather than by view.
 */
#include "plugin/api/THCPTranser.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/api/THCPStream.h"
#include "plugin/api/THCStream.h"
#include "plugin/api/TaskRecord.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// The connections whose task-list lock this thread holds through Lock, one
// entry per Lock: each keeps its connection alive until the matching Unlock.
thread_local std::vector<std::shared_ptr<TTranserThread>> tPinned;

// The initial information up to its first NUL (a peer's may lack one).
std::string_view InitialInfoText(const TTranserTask& task) {
  // Empty initial information gives an empty view without touching data().
  if (task.InitialInfo.empty()) return {};
  const auto* bytes = reinterpret_cast<const char*>(task.InitialInfo.data());
  // strnlen stops at the buffer's end when there is no NUL: bytes "ab\0cd" give "ab", and bytes
  // "abc" with no NUL give all three.
  return std::string_view(bytes, strnlen(bytes, task.InitialInfo.size()));
}

// The plugin-visible stream of a task: the plugin's own stream behind an
// adapter, or the view lent during a notification; null otherwise.
IHCStream* BorrowedStream(const TTranserTask& task) {
  if (task.Stream == nullptr) return nullptr;
  // The plugin's own stream is looked up first; only a host stream, which has no adapter, falls
  // back to a lent view, which is null outside a notification.
  if (IHCStream* own = THCStreamAdapters::PluginStreamOf(task.Stream)) return own;
  return LentViewOf(task.Stream);
}

void FillRecord(const TTranserTask& task, TTranserTaskInfo& info) {
  // The shared fill leaves Stream null; it is set only here.
  FillTaskRecord(task, info);
  info.Stream = BorrowedStream(task);
}

TBufferProc WrapBufferProc(void* bufferProc) {
  // A null routine gives an empty function, so the task has no buffer procedure.
  if (bufferProc == nullptr) return {};
  const auto proc = reinterpret_cast<HCBufferProc>(bufferProc);
  // Faults inside the plugin's routine end the task's data (the engine reads 0).
  return [proc](int64_t uid, uint8_t* buffer, int32_t capacity) -> int32_t {
    try {
      return proc(uid, buffer, capacity);
    } catch (...) {
      return 0;
    }
  };
}

}  // namespace

HCPtr<IHCPTranser> THCPTranser::Create(const std::shared_ptr<TTranserThread>& connection) {
  // A null connection gives no view at all, rather than one that fails every call.
  if (!connection) return nullptr;
  return HCPtr<IHCPTranser>::Adopt(new THCPTranser(connection));
}

HCRESULT THCPTranser::NewTask(HCBSTR taskName, IHCStream* stream, uint32_t tag, HCBSTR initialInfo,
                              int32_t packetType, int32_t bufferType, void* bufferProc,
                              int64_t* taskUID) {
  // Cleared first, so every failure path leaves the caller 0.
  if (taskUID != nullptr) *taskUID = 0;
  THCStream* adapter = nullptr;
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    if (!connection) return HCPE_INTERNAL_ERROR;
    const std::string name = BstrToUtf8(taskName);
    // Compared after conversion to UTF-8, so only the exact text "internal" is refused.
    if (name == kReservedTaskName) {
      WriteLog("NewTask refused: the task name " + name + " is reserved");
      return HCPE_INTERNAL_ERROR;
    }
    const std::string info = BstrToUtf8(initialInfo);
    std::vector<uint8_t> infoBytes(info.begin(), info.end());
    // The stored information ends with a NUL, so InitialInfoText finds the text's end.
    infoBytes.push_back(0);
    // Kept before the task exists, so the task's removal always finds it.
    adapter = THCStreamAdapters::Adopt(stream);
    bool created = false;
    int64_t uid = 0;
    {
      // Held until the UID is read: the connection thread may finish and free
      // the task as soon as the lock is free.
      TTranserTaskList::TLock lock(connection->Tasks());
      const TTranserTask* task =
          connection->NewTask(name, adapter, tag, infoBytes, static_cast<uint8_t>(packetType),
                              static_cast<uint8_t>(bufferType), WrapBufferProc(bufferProc));
      // A null task means the connection refused it; the adapter is then given back below.
      if (task != nullptr) {
        created = true;
        uid = task->UID;
      }
    }
    if (!created) {
      THCStreamAdapters::Release(adapter);
      return HCPE_INTERNAL_ERROR;
    }
    if (taskUID != nullptr) *taskUID = uid;
    return HCPE_ALLRIGHT;
  } catch (...) {
    // Release ignores a null adapter, so an exception thrown before Adopt is handled here too.
    THCStreamAdapters::Release(adapter);
    return HCPE_INTERNAL_ERROR;
  }
}

HCRESULT THCPTranser::AcceptTask(int64_t taskUID, IHCStream* dest, uint32_t tag) {
  THCStream* adapter = nullptr;
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    if (!connection) return HCPE_FAILED;
    // A null dest gives a null adapter, which is accepted as a task with no stream.
    adapter = THCStreamAdapters::Adopt(dest);
    if (connection->AcceptTask(taskUID, adapter, tag)) return HCPE_ALLRIGHT;
    // On refusal the adapter is released here, giving the plugin its reference back.
    THCStreamAdapters::Release(adapter);
    return HCPE_FAILED;
  } catch (...) {
    THCStreamAdapters::Release(adapter);
    return HCPE_FAILED;
  }
}

HCRESULT THCPTranser::DenyTask(int64_t taskUID) {
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    // The deny carries the reason trDenied. A missing connection and a UID the connection rejects
    // both answer HCPE_INVALID_ARG.
    return connection && connection->DenyTask(trDenied, taskUID) ? HCPE_ALLRIGHT : HCPE_INVALID_ARG;
  } catch (...) {
    return HCPE_INVALID_ARG;
  }
}

HCRESULT THCPTranser::AbortTask(int64_t taskUID) {
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    return connection && connection->AbortTask(taskUID) ? HCPE_ALLRIGHT : HCPE_INVALID_ARG;
  } catch (...) {
    return HCPE_INVALID_ARG;
  }
}

HCRESULT THCPTranser::SuspendTask(int64_t taskUID) {
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    return connection && connection->SuspendTask(taskUID) ? HCPE_ALLRIGHT : HCPE_INVALID_ARG;
  } catch (...) {
    return HCPE_INVALID_ARG;
  }
}

HCRESULT THCPTranser::ResumeTask(int64_t taskUID) {
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    return connection && connection->ResumeTask(taskUID) ? HCPE_ALLRIGHT : HCPE_INVALID_ARG;
  } catch (...) {
    return HCPE_INVALID_ARG;
  }
}

HCRESULT THCPTranser::GetTask(int64_t taskUID, void* info) {
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    if (!connection) return HCPE_INVALID_ARG;
    TTranserTaskList& tasks = connection->Tasks();
    // Held to the end of the copy, so the connection thread cannot free the task while its texts
    // are read.
    TTranserTaskList::TLock lock(tasks);
    const int index = tasks.IndexOfUID(taskUID);
    if (index < 0) return HCPE_INVALID_ARG;
    const TTranserTask& task = tasks.Get(index);
    const std::string_view initialInfo = InitialInfoText(task);
    // Example: name "doc" and information "hi" need sizeof(TTranserTaskInfo) + 3 + 1 + 2 + 1
    // bytes.
    const size_t needed = HCTaskCopySize(task.Name.size(), initialInfo.size());
    if (info == nullptr) {
      // The size is returned in place of a result code, so a size past INT32_MAX cannot be
      // expressed and is reported as an error.
      return needed > static_cast<size_t>(INT32_MAX) ? HCPE_INTERNAL_ERROR
                                                     : static_cast<HCRESULT>(needed);
    }
    // The record, then the name and the information behind it, each with its NUL.
    auto* const bytes = static_cast<char*>(info);
    char* const name = bytes + sizeof(TTranserTaskInfo);
    // The information starts just past the name's NUL.
    char* const text = name + task.Name.size() + 1;
    std::memcpy(name, task.Name.data(), task.Name.size());
    name[task.Name.size()] = '\0';
    std::memcpy(text, initialInfo.data(), initialInfo.size());
    text[initialInfo.size()] = '\0';
    TTranserTaskInfo record;
    FillRecord(task, record);
    record.TaskName = name;
    record.InitialInfo = text;
    // The record is copied in with memcpy, so the caller's buffer need not be aligned for
    // TTranserTaskInfo.
    std::memcpy(bytes, &record, sizeof record);
    return HCPE_ALLRIGHT;
  } catch (...) {
    return HCPE_INTERNAL_ERROR;
  }
}

int32_t THCPTranser::CountTasks(int direction) {
  try {
    const std::shared_ptr<TTranserThread> connection = connection_.lock();
    if (!connection) return 0;
    TTranserTaskList& tasks = connection->Tasks();
    TTranserTaskList::TLock lock(tasks);
    const int count = tasks.Count();
    // A negative direction counts every task without scanning.
    if (direction < 0) return count;
    int32_t matching = 0;
    for (int i = 0; i < count; ++i) {
      if (tasks.Get(i).Direction == direction) ++matching;
    }
    return matching;
  } catch (...) {
    return 0;
  }
}

int32_t THCPTranser::TaskCount() {
  return CountTasks(-1);
}

int32_t THCPTranser::GetSenderTasks() {
  return CountTasks(kTaskSending);
}

int32_t THCPTranser::GetReceiverTasks() {
  return CountTasks(kTaskReceiving);
}

void THCPTranser::Lock() {
  std::shared_ptr<TTranserThread> connection = connection_.lock();
  if (!connection) return;
  try {
    tPinned.reserve(tPinned.size() + 1);  // no allocation failure once the lock is held
  } catch (...) {
    // If room cannot be made, the lock is not taken, so the list is never left locked by a Lock
    // whose pin went unrecorded.
    return;
  }
  connection->Tasks().Lock();
  // The pin keeps the connection alive after this view's weak reference expires, until the
  // matching Unlock.
  tPinned.push_back(std::move(connection));
}

void THCPTranser::Unlock() {
  const std::shared_ptr<TTranserThread> connection = connection_.lock();
  if (!connection) return;  // never locked by anyone who still holds it pinned
  // The latest Lock of this thread on this connection.
  const auto it = std::find(tPinned.rbegin(), tPinned.rend(), connection);
  if (it == tPinned.rend()) return;  // not locked by this thread: ignored
  std::shared_ptr<TTranserThread> pinned = std::move(*it);
  // std::next(it).base() is the forward iterator to the element it points at; for [A, B, A] with
  // it at the last A, index 2 is erased.
  tPinned.erase(std::next(it).base());
  // The pin is moved out before the erase, so the connection stays alive until its lock is
  // released.
  pinned->Tasks().Unlock();
}

uint32_t THCPTranser::ConnectingTime() {
  const std::shared_ptr<TTranserThread> connection = connection_.lock();
  // 0 once the connection is gone.
  return connection ? connection->ConnectingTime() : 0;
}

uint32_t THCPTranser::PingTime() {
  const std::shared_ptr<TTranserThread> connection = connection_.lock();
  return connection ? connection->PingTime() : 0;
}

}  // namespace tarnix
