#pragma once
// TTaskEngine runs the transfer tasks of one connection: the task operations
// any thread may call (NewTask, AcceptTask, DenyTask, AbortTask, SuspendTask,
// ResumeTask), the task pump the connection thread runs in each processing step
// (announce, send the acceptance, send one chunk per sending task), the handling
// of received task commands, and progress measurement. Every operation takes the
// task list's lock; the notifications it gives are told once it has let go (see
// TTranserTaskList), before it returns unless the caller holds the lock.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/coding/PayloadCoding.h"
#include "transport/net/TranserCommandList.h"
#include "transport/tasks/TranserTaskList.h"
#include "transport/time/TickClock.h"

namespace tarnix {

// What the task engine needs of its connection (TTranserThread implements it).
class TTaskConnection {
 public:
  virtual uint8_t ConnectionState() const = 0;
  // The connection's chunk size and default packet type, read under its Lock.
  virtual int ChunkBufferSize() const = 0;
  virtual uint8_t DefaultPacketType() const = 0;
  virtual void QueueTaskCommand(uint8_t commandType, std::vector<uint8_t> payload) = 0;
  virtual void NotifyTask(TTranserTask& task, int code) = 0;
  // Something changed that the connection thread should look at soon.
  virtual void WakeConnection() = 0;
  // False while an incoming peer has not authenticated: it may then open one
  // small "internal" task at a time and nothing else.
  virtual bool PeerTrusted() const = 0;
  // The link itself is encrypted (TLS): Blowfish chunks would only cost time.
  virtual bool LinkEncrypted() const = 0;

 protected:
  ~TTaskConnection() = default;
};

class TTaskEngine {
 public:
  TTaskEngine(TTaskConnection& connection, std::shared_ptr<const TTickClock> clock);

  TTranserTaskList& Tasks() { return tasks_; }
  const TTranserTaskList& Tasks() const { return tasks_; }

  // --- Operations (any thread) ---
  // A sending task, or null when the connection is not in csHandshake or
  // csEstablished, the buffer type is not 0..2, a stream type has no stream, or
  // the name or information exceeds what a peer accepts.
  TTranserTask* NewTask(std::string_view name, TStream* stream, uint32_t tag,
                        std::span<const uint8_t> initialInfo, uint8_t packetType,
                        uint8_t bufferType, TBufferProc bufferProc);
  bool AcceptTask(int64_t uid, TStream* dest, uint32_t tag);
  bool DenyTask(int32_t code, int64_t uid);
  bool AbortTask(int64_t uid);
  bool SuspendTask(int64_t uid);
  bool ResumeTask(int64_t uid);

  // --- Connection thread ---
  void Pump();
  // A task the pump would act on now (announce, accept or send a chunk).
  bool HasWorkToPump();
  // tcNewTask .. tcResumeTask. Malformed payloads raise ETranserPacketCrashError;
  // chunks that do not decode raise the coding errors.
  void HandleCommand(const TTranserCommandInfo& command);
  // At the end of a connection: every task aborted, from the last to the first.
  void AbortAll();
  void PurgeFinished() {
    tasks_.PurgeFinished();
    tasks_.Deliver();
  }
  void Clear() {
    tasks_.Clear();
    tasks_.Deliver();
  }

  // Receiving tasks in the list, and the announced bytes of the "internal" ones.
  int ReceivingCount() const {
    TRecursiveLock lock(tasks_.Mutex());
    return receivingCount_;
  }
  int64_t OpenInternalBytes() const {
    TRecursiveLock lock(tasks_.Mutex());
    return openInternalBytes_;
  }

  // Calls the creator's routine of a sending btProc task; any failure gives 0.
  int32_t GetTaskBuffer(TTranserTask& task, uint8_t* buffer, int32_t capacity);

 private:
  void PumpLocked() TARNIX_REQUIRES(tasks_.Mutex());
  void HandleCommandLocked(const TTranserCommandInfo& command) TARNIX_REQUIRES(tasks_.Mutex());
  void DeliverFromAnyThread() TARNIX_EXCLUDES(tasks_.Mutex());
  void Announce(TTranserTask& task) TARNIX_REQUIRES(tasks_.Mutex());
  void SendAcceptance(TTranserTask& task) TARNIX_REQUIRES(tasks_.Mutex());
  void SendChunk(TTranserTask& task) TARNIX_REQUIRES(tasks_.Mutex());
  void ReceiveChunk(std::span<const uint8_t> payload) TARNIX_REQUIRES(tasks_.Mutex());
  // Measures and queues tkProgress (with the steps around its call); false
  // when the sample is not due yet.
  bool Progress(TTranserTask& task, TTranserTaskList::TStep before = {},
                TTranserTaskList::TStep restore = {}, TTranserTaskList::TStep after = {})
      TARNIX_REQUIRES(tasks_.Mutex());
  void Finish(TTranserTask& task, int32_t result) TARNIX_REQUIRES(tasks_.Mutex());
  void DenyRecord(TTranserTask& task, int32_t code) TARNIX_REQUIRES(tasks_.Mutex());
  void AbortRecord(TTranserTask& task) TARNIX_REQUIRES(tasks_.Mutex());
  bool Operable() const;
  // Why a peer's announcement is refused under the bounds (empty: taken).
  std::string RefusalOf(const std::string& name, int64_t size) TARNIX_REQUIRES(tasks_.Mutex());
  void Counted(const TTranserTask& task, int sign) TARNIX_REQUIRES(tasks_.Mutex());
  TPayloadCoder& Coder();

  TTaskConnection& connection_;
  std::shared_ptr<const TTickClock> clock_;
  TTranserTaskList tasks_;
  // Connection thread only (used under the task list's lock):
  std::unique_ptr<TPayloadCoder> coder_;  // made at the first coded chunk
  std::vector<uint8_t> plain_;            // scratch for chunks to code
  std::vector<uint8_t> decoded_;          // scratch for decoded chunks
  int receivingCount_ TARNIX_GUARDED_BY(tasks_.Mutex()) = 0;
  int64_t openInternalBytes_ TARNIX_GUARDED_BY(tasks_.Mutex()) = 0;
  int refusalsLogged_ TARNIX_GUARDED_BY(tasks_.Mutex()) = 0;
};

}  // namespace tarnix
