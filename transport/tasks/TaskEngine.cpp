/*
 * Runs the task protocol of one connection. Sending tasks are announced, sent in chunks and
 * finished; received announcements are admitted or denied, then accepted and filled. Every record
 * lives in tasks_, guarded by its recursive mutex. Public calls and the pump lock it, change
 * records, queue commands through connection_ and post notifications. Pump and HandleCommand
 * deliver those notifications only after their lock scope has ended. receivingCount_ and
 * openInternalBytes_ rise with each admitted announcement and fall through the callback the list
 * is given, and RefusalOf checks them against the limits.
 */
#include "transport/tasks/TaskEngine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "transport/connection/TranserCodes.h"
#include "transport/log/Log.h"
#include "transport/wire/CommandPayloads.h"
#include "transport/wire/TranserErrors.h"

namespace tarnix {
namespace {

// numerator / denominator to the nearest integer, halves to the even one.
int64_t RoundHalfEven(int64_t numerator, int64_t denominator) {
  // denominator must be positive; callers pass elapsed only when it is not zero. For 7/2: q=3 and
  // twice=2 equals the denominator, and q is odd, so the result is 4. For 5/2: q=2 is even and
  // stays 2. -7/2 gives -4.
  const bool negative = numerator < 0;
  const int64_t n = negative ? -numerator : numerator;
  int64_t q = n / denominator;
  const int64_t twice = 2 * (n % denominator);
  if (twice > denominator || (twice == denominator && (q & 1) != 0)) ++q;
  return negative ? -q : q;
}

int32_t ClampToInt32(int64_t value) {
  // Speed is an int32_t, so a larger result saturates at INT32_MAX (or INT32_MIN) instead of
  // wrapping.
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Refused announcements logged per connection; a flood gets a few lines.
constexpr int kMaxRefusalsLogged = 5;

std::string CutAtZero(const std::string& bytes) {
  // "abc\0xyz" becomes "abc". A name with no zero byte is kept whole, since substr with npos takes
  // the rest.
  return bytes.substr(0, bytes.find('\0'));
}

}  // namespace

TTaskEngine::TTaskEngine(TTaskConnection& connection, std::shared_ptr<const TTickClock> clock)
    : connection_(connection),
      clock_(clock),
      tasks_(
          std::move(clock),
          [this](TTranserTask& task, int code) { connection_.NotifyTask(task, code); },
          [this](const TTranserTask& task) {
            tasks_.Mutex().AssertHeld();  // the list calls it under its lock
            // Undoes the Counted(+1) given when a received announcement made this record.
            Counted(task, -1);
          }) {}

void TTaskEngine::Counted(const TTranserTask& task, int sign) {
  // Only receiving tasks count toward the limits. A negative announced size counts as 0, so it
  // cannot enlarge the room left for host messages.
  if (task.Direction != kTaskReceiving) return;
  receivingCount_ += sign;
  if (task.Name == kInternalTaskName) openInternalBytes_ += sign * std::max<int64_t>(task.Size, 0);
}

std::string TTaskEngine::RefusalOf(const std::string& name, int64_t size) {
  // Untrusted peer: the checks run in this order: the name, then the count of unfinished receiving
  // tasks, then the size. Any name but kInternalTaskName is refused whatever its size.
  if (!connection_.PeerTrusted()) {
    int open = 0;
    // Before authentication the list holds at most one receiving task.
    for (int i = 0; i < tasks_.Count(); ++i) {
      const TTranserTask& task = tasks_.Get(i);
      open += task.Direction == kTaskReceiving && task.State != tsFinished;
    }
    if (name != kInternalTaskName) return "only host messages before authentication";
    if (open >= kMaxTasksBeforeAuthentication)
      return "one host message at a time before authentication";
    if (size > kMaxHostMessageBeforeAuthentication) {
      return std::to_string(size) + " bytes before authentication, more than " +
             std::to_string(kMaxHostMessageBeforeAuthentication);
    }
    return {};
  }
  // receivingCount_ also counts finished records until the list drops them, unlike the loop above,
  // which skips tsFinished.
  if (receivingCount_ >= kMaxOpenTasks) {
    return std::to_string(kMaxOpenTasks) + " tasks already open";
  }
  // Written as a subtraction so size plus the open bytes cannot overflow. With openInternalBytes_
  // at kMaxOpenInternalBytes - 10, a 10-byte message fits and an 11-byte one is refused.
  if (name == kInternalTaskName && size > kMaxOpenInternalBytes - openInternalBytes_) {
    return std::to_string(size) + " bytes of host message with " +
           std::to_string(openInternalBytes_) + " open, more than " +
           std::to_string(kMaxOpenInternalBytes);
  }
  return {};
}

TPayloadCoder& TTaskEngine::Coder() {
  // Built on first use, by the first coded chunk sent or received.
  if (!coder_) coder_ = std::make_unique<TPayloadCoder>();
  return *coder_;
}

bool TTaskEngine::Operable() const {
  const uint8_t state = connection_.ConnectionState();
  return state == csHandshake || state == csEstablished;
}

// --- Operations -------------------------------------------------------------

TTranserTask* TTaskEngine::NewTask(std::string_view name, TStream* stream, uint32_t tag,
                                   std::span<const uint8_t> initialInfo, uint8_t packetType,
                                   uint8_t bufferType, TBufferProc bufferProc) {
  // Recursive, so a notification handler running under this lock may call back in.
  TRecursiveLock lock(tasks_.Mutex());
  if (!Operable()) return nullptr;
  // btProc takes its bytes from bufferProc and needs no stream; every other buffer type needs one.
  if (bufferType > btAutoStream || (bufferType != btProc && stream == nullptr) ||
      name.size() > static_cast<std::size_t>(kMaxTaskNameLength) ||
      initialInfo.size() > static_cast<std::size_t>(kMaxInitialInfoLength)) {
    WriteLog("NewTask refused: " + std::string(name) + " (buffer type " +
             std::to_string(bufferType) + ", name " + std::to_string(name.size()) +
             " bytes, information " + std::to_string(initialInfo.size()) + " bytes)");
    return nullptr;
  }
  TTranserTask& task = tasks_.Add(kTaskSending, std::string(name), stream);
  task.Tag = tag;
  task.InitialInfo.assign(initialInfo.begin(), initialInfo.end());
  task.PacketType = packetType;
  task.BufferType = bufferType;
  task.BufferProc = std::move(bufferProc);
  // Wakes the connection thread so its next pump announces the task.
  connection_.WakeConnection();
  return &task;
}

bool TTaskEngine::AcceptTask(int64_t uid, TStream* dest, uint32_t tag) {
  TRecursiveLock lock(tasks_.Mutex());
  if (!Operable()) return false;
  // Only a receiving task still in tsNew can be accepted; a second accept returns false.
  TTranserTask* task = tasks_.FindUID(uid, kTaskReceiving);
  if (task == nullptr || task->State != tsNew) return false;
  task->Stream = dest;
  task->State = tsAccepted;
  // The acceptance sends this position. A destination that already holds part of the data makes
  // the sender go on from there.
  task->Position = dest != nullptr ? dest->Position() : 0;
  task->RefPosition = task->Position;
  task->Tag = tag;
  task->RefTick = clock_->Now();
  connection_.WakeConnection();
  return true;
}

bool TTaskEngine::DenyTask(int32_t code, int64_t uid) {
  TRecursiveLock lock(tasks_.Mutex());
  TTranserTask* task = tasks_.FindUID(uid, kTaskReceiving);
  // A task that is missing or already answered is aborted instead; a missing UID returns false.
  if (task == nullptr || task->State != tsNew) return AbortTask(uid);
  DenyRecord(*task, code);
  return true;
}

bool TTaskEngine::AbortTask(int64_t uid) {
  TRecursiveLock lock(tasks_.Mutex());
  // No direction given: a task of either direction matches.
  TTranserTask* task = tasks_.FindUID(uid);
  if (task == nullptr) return false;
  AbortRecord(*task);
  return true;
}

void TTaskEngine::DenyRecord(TTranserTask& task, int32_t code) {
  // The record stays in the list with tsFinished and code as its result; only the peer is told.
  Finish(task, code);
  connection_.QueueTaskCommand(tcDenyTask, BuildDenyTaskPayload({task.UID, code}));
}

void TTaskEngine::AbortRecord(TTranserTask& task) {
  // An unanswered incoming task is denied, not aborted.
  if (task.Direction == kTaskReceiving && task.State == tsNew) {
    DenyRecord(task, trDenied);
    return;
  }
  // A finished task keeps the result it ended with.
  if (task.State == tsFinished) return;
  Finish(task, trAborted);
  connection_.QueueTaskCommand(tcAbortTask, BuildUidPayload(task.UID));
}

bool TTaskEngine::SuspendTask(int64_t uid) {
  {
    TRecursiveLock lock(tasks_.Mutex());
    // Unlike Operable, suspend and resume are refused during the handshake.
    if (connection_.ConnectionState() != csEstablished) return false;
    TTranserTask* task = tasks_.FindUID(uid);
    if (task == nullptr || task->State != tsTransferring) return false;
    task->State = tsSuspended;
    connection_.QueueTaskCommand(tcSuspendTask, BuildUidPayload(uid));
    // Posted under the lock and told by DeliverFromAnyThread after the lock scope ends.
    tasks_.Post(*task, tkSuspended);
  }
  DeliverFromAnyThread();
  return true;
}

bool TTaskEngine::ResumeTask(int64_t uid) {
  {
    TRecursiveLock lock(tasks_.Mutex());
    if (connection_.ConnectionState() != csEstablished) return false;
    TTranserTask* task = tasks_.FindUID(uid);
    if (task == nullptr || task->State != tsSuspended) return false;
    task->State = tsTransferring;
    task->RefTick = clock_->Now();
    connection_.QueueTaskCommand(tcResumeTask, BuildUidPayload(uid));
    tasks_.Post(*task, tkResumed);
  }
  DeliverFromAnyThread();
  return true;
}

void TTaskEngine::DeliverFromAnyThread() {
  // Told here unless another thread is telling this list's notifications
  // (a handler of another connection calling in, say); the connection thread
  // tells what is left at its next step.
  tasks_.TryDeliver();
  connection_.WakeConnection();
}

int32_t TTaskEngine::GetTaskBuffer(TTranserTask& task, uint8_t* buffer, int32_t capacity) {
  // No routine means 0 bytes, which SendChunk takes as the end of the task.
  if (!task.BufferProc) return 0;
  try {
    const int32_t written = task.BufferProc(task.UID, buffer, capacity);
    // An out-of-range count, like an exception below, counts as 0 bytes and so completes the task.
    if (written < 0 || written > capacity) {
      WriteLog("Buffer routine of task " + task.Name + " returned " + std::to_string(written) +
               " for a capacity of " + std::to_string(capacity));
      return 0;
    }
    return written;
  } catch (...) {
    return 0;
  }
}

// --- Pump -------------------------------------------------------------------

bool TTaskEngine::HasWorkToPump() {
  // Matches exactly the states PumpLocked acts on, so a pump is needed only when this returns
  // true.
  TRecursiveLock lock(tasks_.Mutex());
  for (int i = 0; i < tasks_.Count(); ++i) {
    const TTranserTask& task = tasks_.Get(i);
    if (task.Direction == kTaskSending ? (task.State == tsNew || task.State == tsTransferring)
                                       : task.State == tsAccepted) {
      return true;
    }
  }
  return false;
}

void TTaskEngine::Pump() {
  {
    TRecursiveLock lock(tasks_.Mutex());
    PumpLocked();
  }
  // Notifications posted by the pump are told after the lock scope has ended.
  tasks_.Deliver();
}

void TTaskEngine::PumpLocked() {
  // The list as it stood when the pump began; records are looked up again by
  // UID, since a notification handler may change the list.
  std::vector<std::pair<int64_t, uint8_t>> snapshot;
  // Each entry keeps the direction too, because the lookup below is by UID and direction.
  snapshot.reserve(static_cast<std::size_t>(tasks_.Count()));
  for (int i = 0; i < tasks_.Count(); ++i) {
    snapshot.emplace_back(tasks_.Get(i).UID, tasks_.Get(i).Direction);
  }
  for (const auto& [uid, direction] : snapshot) {
    TTranserTask* task = tasks_.FindUID(uid, direction);
    if (task == nullptr) continue;
    if (direction == kTaskSending) {
      if (task->State == tsNew) {
        Announce(*task);
      } else if (task->State == tsTransferring) {
        SendChunk(*task);
      }
    } else if (task->State == tsAccepted) {
      SendAcceptance(*task);
    }
  }
}

void TTaskEngine::Announce(TTranserTask& task) {
  TNewTaskPayload announcement;
  announcement.uid = task.UID;
  announcement.name = task.Name;
  announcement.size = task.Size;
  announcement.bufferType = task.BufferType;
  announcement.info = task.InitialInfo;
  connection_.QueueTaskCommand(tcNewTask, BuildNewTaskPayload(announcement));
  // An automatic stream does not wait for tcAcceptTask and sends chunks from the next pump on.
  // Other types wait in tsAnnounced.
  task.State = task.BufferType == btAutoStream ? tsTransferring : tsAnnounced;
  tasks_.Post(task, tkAnnounced);
}

void TTaskEngine::SendAcceptance(TTranserTask& task) {
  // The sender of an automatic stream is already sending without an answer, so none is sent for
  // one.
  if (task.BufferType == btStream || task.BufferType == btProc) {
    connection_.QueueTaskCommand(tcAcceptTask, BuildAcceptTaskPayload({task.UID, task.Position}));
  }
  task.State = tsTransferring;
}

void TTaskEngine::SendChunk(TTranserTask& task) {
  // At least 1, so the modulo below never divides by zero and a chunk can hold a byte.
  const int32_t bufferSize = std::max(1, connection_.ChunkBufferSize());
  uint8_t packetType =
      task.PacketType != ptDefault ? task.PacketType : connection_.DefaultPacketType();
  // Every receiver decodes a chunk by its own type byte, so this changes
  // nothing for the peer but the cost.
  if (packetType == ptEncrypted && connection_.LinkEncrypted()) packetType = ptNormal;
  const bool coded = packetType == ptCompressed || packetType == ptEncrypted;

  // The plain chunk goes straight behind the header when it is sent as is.
  std::vector<uint8_t> payload;
  int32_t len = 0;
  // Coded chunks are read into the scratch plain_ and encoded into payload. Plain ones are read
  // straight behind the header, which saves a copy.
  auto plainBuffer = [&](int32_t capacity) -> uint8_t* {
    if (coded) {
      plain_.assign(static_cast<std::size_t>(capacity), 0);
      return plain_.data();
    }
    payload.assign(kTaskDataHeaderSize + static_cast<std::size_t>(capacity), 0);
    return payload.data() + kTaskDataHeaderSize;
  };

  if (task.BufferType == btProc) {
    uint8_t* buffer = plainBuffer(bufferSize);
    len = GetTaskBuffer(task, buffer, bufferSize);
    // The empty chunk still goes out as a bare header; the receiver of a btProc task finishes on
    // it.
    if (len == 0) Finish(task, trCompleted);
  } else if (task.Stream != nullptr) {
    const int64_t p = task.Stream->Position();
    const int64_t s = task.Stream->Size();
    if (p < s) {
      // With bufferSize 1000, p=1500 and s=2300, len is 800. Since 2300%1000=300 < 500, len
      // becomes 500, so this chunk ends at 2000 and the next pump sends the last 300.
      len = static_cast<int32_t>(std::min<int64_t>(bufferSize, s - p));
      // A short chunk that would cross a multiple of the buffer size (counted
      // from the start of the stream) is cut at that multiple.
      if ((p + len) % bufferSize < p % bufferSize)
        len = static_cast<int32_t>(bufferSize - p % bufferSize);
      uint8_t* buffer = plainBuffer(len);
      task.Stream->Read(buffer, len);
    }
    // At or past the end there is nothing more to send: a position beyond the
    // size (a receiver that already holds more) would otherwise send empty
    // chunks for ever.
    if (task.Stream->Position() >= task.Stream->Size()) Finish(task, trCompleted);
  } else {
    // Neither a routine nor a stream: the task completes with an empty chunk.
    Finish(task, trCompleted);
  }

  // An empty chunk is never coded and leaves with only its header.
  if (len == 0) packetType = ptNormal;
  if (len == 0 || !coded) {
    payload.resize(kTaskDataHeaderSize + static_cast<std::size_t>(len));
  } else {
    payload.clear();
    // A chunk that would not shrink may go out as ptNormal: the header says which.
    const std::span<const uint8_t> chunk(plain_.data(), static_cast<std::size_t>(len));
    // The coder reports the type it actually used, which may be ptNormal.
    packetType = Coder().EncodeChunk(packetType, chunk, payload, kTaskDataHeaderSize).packetType;
  }
  TTaskDataHeader header;
  header.uid = task.UID;
  header.packetType = packetType;
  header.plainLen = len;
  // The length after coding, which may differ from plainLen.
  header.codedLen = static_cast<int32_t>(payload.size() - kTaskDataHeaderSize);
  WriteTaskDataHeader(payload, header);
  connection_.QueueTaskCommand(tcTaskData, std::move(payload));

  task.Position += len;
  // A task finished in this call gets no tkProgress from here.
  if (task.State == tsTransferring) Progress(task);
}

// --- Received commands ------------------------------------------------------

void TTaskEngine::HandleCommand(const TTranserCommandInfo& command) {
  {
    TRecursiveLock lock(tasks_.Mutex());
    HandleCommandLocked(command);
  }
  // As in Pump, delivery happens once the lock scope has ended.
  tasks_.Deliver();
}

void TTaskEngine::HandleCommandLocked(const TTranserCommandInfo& command) {
  const std::span<const uint8_t> payload(command.Data);
  switch (command.CommandType) {
    case tcNewTask: {
      TNewTaskPayload announcement = ParseNewTaskPayload(payload);
      // Checked before a record exists, so a refused announcement leaves nothing behind.
      if (announcement.bufferType > btAutoStream) {
        // A buffer type this side cannot receive: refused without a record.
        WriteLog("Task " + CutAtZero(announcement.name) + " refused: buffer type " +
                 std::to_string(announcement.bufferType));
        connection_.QueueTaskCommand(tcDenyTask,
                                     BuildDenyTaskPayload({announcement.uid, trDenied}));
        break;
      }
      std::string name = CutAtZero(announcement.name);
      // At most kMaxRefusalsLogged lines per engine; the last of them says that later refusals go
      // unlogged.
      if (const std::string why = RefusalOf(name, announcement.size); !why.empty()) {
        // Denied without a record: nothing of it is kept.
        if (refusalsLogged_ < kMaxRefusalsLogged) {
          ++refusalsLogged_;
          WriteLog("Task " + name + " refused: " + why +
                   (refusalsLogged_ == kMaxRefusalsLogged ? " (further refusals not logged)" : ""));
        }
        connection_.QueueTaskCommand(tcDenyTask,
                                     BuildDenyTaskPayload({announcement.uid, trDenied}));
        break;
      }
      TTranserTask& task = tasks_.Add(kTaskReceiving, std::move(name), nullptr);
      // A received task keeps the UID the peer chose.
      tasks_.SetUID(task, announcement.uid);
      task.Size = announcement.size;
      // Counted before any handler runs, so an announcement arriving during tkArrived already sees
      // this one.
      Counted(task, +1);
      task.BufferType = announcement.bufferType;
      task.InitialInfo = std::move(announcement.info);
      const int64_t uid = task.UID;
      TTranserTaskList::TStep afterArrival;
      if (announcement.bufferType == btAutoStream) {
        // Whatever the handler gave as the destination: an automatic stream
        // goes on at once, and one with nowhere to go is aborted.
        afterArrival = [this, uid] {
          tasks_.Mutex().AssertHeld();  // steps run under the list's lock
          TTranserTask* arrived = tasks_.FindUID(uid, kTaskReceiving);
          if (arrived == nullptr) return;
          if (arrived->Stream != nullptr && arrived->State != tsFinished) {
            arrived->Position = arrived->Stream->Position();
            arrived->RefTick = clock_->Now();
            arrived->State = tsTransferring;
          } else if (arrived->State != tsFinished) {
            AbortRecord(*arrived);
          }
        };
      }
      // afterArrival is the step run after tkArrived has been told; for other buffer types it is
      // empty.
      tasks_.Post(task, tkArrived, {}, {}, std::move(afterArrival));
      break;
    }
    case tcAcceptTask: {
      const TAcceptTaskPayload accept = ParseAcceptTaskPayload(payload);
      // A negative position raises, whatever state the task is in.
      if (accept.position < 0) {
        throw ETranserPacketCrashError::Malformed(
            tcAcceptTask, "Position " + std::to_string(accept.position) + " is negative");
      }
      TTranserTask* task = tasks_.FindUID(accept.uid, kTaskSending);
      // An acceptance for an unknown task, or one that is no longer announced, is ignored.
      if (task == nullptr || task->State != tsAnnounced) break;
      task->Position = accept.position;
      // Only a btStream source is moved. A btProc routine is not told the position and keeps
      // producing from where it stands.
      if (task->BufferType == btStream && task->Stream != nullptr) {
        task->Stream->SetPosition(accept.position);
      }
      // The speed is measured from the acceptance on.
      task->RefPosition = task->Position;
      task->RefTick = clock_->Now();
      task->State = tsTransferring;
      break;
    }
    case tcDenyTask: {
      const TDenyTaskPayload deny = ParseDenyTaskPayload(payload);
      TTranserTask* task = tasks_.FindUID(deny.uid, kTaskSending);
      // A finished task keeps its first result.
      if (task == nullptr || task->State == tsFinished) break;
      Finish(*task, deny.code);
      break;
    }
    case tcTaskData:
      ReceiveChunk(payload);
      break;
    case tcAbortTask: {
      // An abort matches a task of either direction.
      TTranserTask* task = tasks_.FindUID(ParseUidPayload(tcAbortTask, payload));
      if (task == nullptr || task->State == tsFinished) break;
      Finish(*task, trAborted);
      break;
    }
    case tcSuspendTask: {
      TTranserTask* task = tasks_.FindUID(ParseUidPayload(tcSuspendTask, payload));
      if (task == nullptr || task->State != tsTransferring) break;
      task->State = tsSuspended;
      tasks_.Post(*task, tkSuspended);
      break;
    }
    case tcResumeTask: {
      TTranserTask* task = tasks_.FindUID(ParseUidPayload(tcResumeTask, payload));
      if (task == nullptr || task->State != tsSuspended) break;
      task->State = tsTransferring;
      task->RefTick = clock_->Now();
      tasks_.Post(*task, tkResumed);
      break;
    }
    default:
      // Any other command type raises ETranserPacketCrashError.
      throw ETranserPacketCrashError::ForType(command.CommandType);
  }
}

void TTaskEngine::ReceiveChunk(std::span<const uint8_t> payload) {
  const TTaskDataView chunk = ParseTaskDataPayload(payload);
  TTranserTask* task = tasks_.FindUID(chunk.header.uid, kTaskReceiving);
  // Chunks still in flight are taken while suspended; in other states dropped.
  if (task == nullptr || (task->State != tsTransferring && task->State != tsSuspended)) return;

  // A header with no bytes ends a btProc task, or completes a stream task that already holds its
  // full size.
  const bool hasData = chunk.header.codedLen > 0;
  std::span<const uint8_t> plain;
  if (hasData) {
    const uint8_t packetType = chunk.header.packetType;
    if (packetType == ptCompressed || packetType == ptEncrypted) {
      // decoded_ is reused for each chunk; plain points into it until the next decode.
      Coder().Decode(packetType, chunk.coded, chunk.header.plainLen, decoded_);
      plain = decoded_;
    } else {
      plain = chunk.coded;
    }
  }
  const auto n = static_cast<int64_t>(plain.size());

  if (task->BufferType == btProc) {
    if (hasData) {
      // The chunk is readable from Stream during tkProgress; the stream the
      // acceptor gave (if any) is put back afterwards.
      auto chunkStream =
          std::make_shared<TMemoryStream>(std::vector<uint8_t>(plain.begin(), plain.end()));
      auto given = std::make_shared<TStream*>(nullptr);
      task->Position += n;
      Progress(
          *task,
          [task, chunkStream, given] {
            *given = task->Stream;
            task->Stream = chunkStream.get();
          },
          [task, chunkStream, given] {
            // Restored only when the handler has not set a stream of its own meanwhile.
            if (task->Stream == chunkStream.get()) task->Stream = *given;
          });
    }
    if (!hasData) Finish(*task, trCompleted);
    return;
  }

  if (hasData) {
    // The announced size bounds what a peer may make us store.
    if (n > task->Size - task->Position) {
      throw ETranserPacketCrashError::Malformed(
          tcTaskData, "chunk of " + std::to_string(n) + " bytes at position " +
                          std::to_string(task->Position) + " outside task size " +
                          std::to_string(task->Size));
    }
    if (task->Stream != nullptr) {
      // Appends at the stream's end whatever its position. Position then becomes the stream's
      // size, so bytes it held before acceptance count as received.
      task->Stream->Seek(0, TSeekOrigin::End);
      task->Stream->Write(plain.data(), n);
      task->Position = task->Stream->Size();
    } else {
      task->Position += n;  // accepted without a destination: counted, not kept
    }
  }
  // The last chunk finishes the task once its progress has been told.
  const int64_t uid = task->UID;
  auto complete = [this, uid] {
    tasks_.Mutex().AssertHeld();  // run here or as a step, under the list's lock
    TTranserTask* received = tasks_.FindUID(uid, kTaskReceiving);
    // Completes only at exactly the announced size; an earlier end-of-data header leaves the task
    // open.
    if (received == nullptr || received->Position != received->Size ||
        received->State == tsFinished) {
      return;
    }
    // Rewound so the reader of the finished task starts at the first byte.
    if (received->Stream != nullptr) received->Stream->SetPosition(0);
    Finish(*received, trCompleted);
  };
  // When tkProgress is posted, complete runs after it as its step. When Progress held the report
  // back, or no data came, complete runs now.
  if (!hasData || !Progress(*task, {}, {}, complete)) complete();
}

bool TTaskEngine::Progress(TTranserTask& task, TTranserTaskList::TStep before,
                           TTranserTaskList::TStep restore, TTranserTaskList::TStep after) {
  const uint32_t now = clock_->Now();
  const uint32_t elapsed = TicksSince(now, task.RefTick);
  if (task.BufferType == btProc) {
    // The average since RefTick; ElapsedTime is that whole time (not a sum of
    // overlapping intervals).
    task.ElapsedTime = static_cast<int32_t>(elapsed);
    // Every chunk reports, with Position*1000 over all elapsed ticks since RefTick. Position 3000
    // after 2000 ticks gives 1500.
    task.Speed = elapsed == 0 ? 0 : ClampToInt32(RoundHalfEven(task.Position * 1000, elapsed));
  } else {
    // Stream tasks report at most once per 1000 ticks, except at the end; false lets the caller
    // finish without a notification.
    if (elapsed <= 1000 && task.Position != task.Size) return false;
    // Unlike btProc, ElapsedTime adds up the intervals between reports.
    task.ElapsedTime = static_cast<int32_t>(static_cast<uint32_t>(task.ElapsedTime) + elapsed);
    task.Speed =
        elapsed == 0
            ? 0
            : ClampToInt32(RoundHalfEven((task.Position - task.RefPosition) * 1000, elapsed));
    task.RefPosition = task.Position;
    task.RefTick = now;
  }
  tasks_.Post(task, tkProgress, std::move(before), std::move(restore), std::move(after));
  return true;
}

void TTaskEngine::Finish(TTranserTask& task, int32_t result) {
  // Only marks the record; the peer is told by the callers and the record stays listed.
  task.Result = result;
  task.State = tsFinished;
}

void TTaskEngine::AbortAll() {
  TRecursiveLock lock(tasks_.Mutex());
  for (int i = tasks_.Count() - 1; i >= 0; --i) {
    // The count is checked again each step in case the list has shrunk meanwhile.
    if (i >= tasks_.Count()) continue;
    AbortRecord(tasks_.Get(i));
  }
}

}  // namespace tarnix
