// Drives the state of one connection - the frame exchange with its kept and
// received commands, and the task list behind it - with a stream of peer
// frames (commands, task announcements, chunks, acks, reqs), clock steps and
// the owner's authentication, over a local socket pair and a test clock. After
// every step it checks the bounds a peer must not break: one small host
// message before authentication, the cap on open tasks and on open host
// message bytes, the kept-command cap (past which the connection ends), and
// that the counters and the UID index agree with the task list.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "transport/connection/TranserCodes.h"
#include "transport/net/TranserCommander.h"
#include "transport/net/TranserSocket.h"
#include "transport/tasks/TaskEngine.h"
#include "transport/tasks/TranserStream.h"
#include "transport/wire/CommandPayloads.h"
#include "transport/wire/Frame.h"

namespace {

using namespace tarnix;

class TStepClock final : public TTickClock {
 public:
  uint32_t Now() const override { return now_.load(); }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  std::atomic<uint32_t> now_{5000};
};

// The bytes of the input, read front to back; zeros once used up.
class TInput {
 public:
  explicit TInput(std::span<const uint8_t> data) : data_(data) {}
  bool Empty() const { return data_.empty(); }
  uint8_t Byte() {
    if (data_.empty()) return 0;
    const uint8_t b = data_[0];
    data_ = data_.subspan(1);
    return b;
  }
  uint32_t U32() {
    return Byte() | Byte() << 8 | Byte() << 16 | static_cast<uint32_t>(Byte()) << 24;
  }
  std::vector<uint8_t> Bytes(std::size_t max) {
    // The length byte is taken first: the size to clamp against is what is left after it.
    const std::size_t wanted = Byte() % (max + 1);
    const std::size_t n = std::min<std::size_t>(wanted, data_.size());
    std::vector<uint8_t> out(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
    data_ = data_.subspan(n);
    return out;
  }

 private:
  std::span<const uint8_t> data_;
};

// The owner's side of the connection, as the member core behaves: host
// messages are taken into memory, other tasks are left unanswered or accepted.
class TConnection final : public TTaskConnection {
 public:
  explicit TConnection(std::shared_ptr<TStepClock> clock) : engine(*this, std::move(clock)) {}

  uint8_t ConnectionState() const override { return csEstablished; }
  int ChunkBufferSize() const override { return 512; }
  uint8_t DefaultPacketType() const override { return ptNormal; }
  void QueueTaskCommand(uint8_t type, std::vector<uint8_t> payload) override {
    commander.QueueCommand(type, std::move(payload));
  }
  void NotifyTask(TTranserTask& task, int code) override {
    if (code == tkArrived && (task.Name == kInternalTaskName || acceptAll)) {
      auto stream = std::make_unique<TMemoryStream>();
      if (engine.AcceptTask(task.UID, stream.get(), 0)) streams[stream.get()] = std::move(stream);
    } else if (code == tkFreed) {
      streams.erase(task.Stream);
    }
  }
  void WakeConnection() override {}
  bool PeerTrusted() const override { return trusted; }
  bool LinkEncrypted() const override { return false; }

  TTranserCommander commander;
  TTaskEngine engine;
  bool trusted = false;
  bool acceptAll = false;
  std::map<const TStream*, std::unique_ptr<TStream>> streams;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckBounds(TConnection& c) {
  TTranserTaskList& tasks = c.engine.Tasks();
  int receiving = 0;
  int64_t internalBytes = 0;
  for (int i = 0; i < tasks.Count(); ++i) {
    TTranserTask& task = tasks.Get(i);
    if (task.Direction == kTaskReceiving) {
      ++receiving;
      if (task.Name == kInternalTaskName) internalBytes += task.Size;
    }
    // The index finds a record with that UID going that way.
    const TTranserTask* found = tasks.FindUID(task.UID, task.Direction);
    Check(found != nullptr && found->UID == task.UID && found->Direction == task.Direction);
  }
  Check(receiving == c.engine.ReceivingCount());
  Check(internalBytes == c.engine.OpenInternalBytes());
  Check(receiving <= kMaxOpenTasks);
  Check(internalBytes <= kMaxOpenInternalBytes);
  if (!c.trusted) {
    Check(receiving <= kMaxTasksBeforeAuthentication);
    Check(internalBytes <= kMaxHostMessageBeforeAuthentication);
  }
}

// One pass of the connection loop; false once the connection has ended.
bool Step(TConnection& c) {
  try {
    c.commander.Exchange();
    if (c.commander.KeptBeyondBounds()) return false;
    TTranserTaskList::TLock lock(c.engine.Tasks());
    if (c.commander.UnsentCount() < 8) c.engine.Pump();
    while (const TCommandPtr command = c.commander.NextReceived()) {
      switch (command->CommandType) {
        case tcPing:
          (void)ParsePingPayload(tcPing, command->Data);
          c.commander.QueueCommand(tcPong, std::span(command->Data.data(), kPingPayloadSize));
          break;
        case tcPong:
          (void)ParsePingPayload(tcPong, command->Data);
          break;
        case tcClose:
          return false;
        default:
          c.engine.HandleCommand(*command);
      }
    }
    c.engine.PurgeFinished();
    CheckBounds(c);
  } catch (const std::exception&) {
    return false;  // the connection ends on a bad frame or payload
  }
  return true;
}

// Reads everything this side writes until the connection closes, as a peer
// that reads but may never acknowledge.
void Drain(int fd) {
  uint8_t buf[65536];
  while (recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int peer = fds[1];
  auto clock = std::make_shared<TStepClock>();
  std::thread drainer(Drain, peer);
  {
    TTranserSocket socket;
    socket.Adopt(fds[0]);
    TConnection c(clock);
    c.commander.SetSocket(&socket);
    TInput in(std::span(data, size));
    uint32_t peerId = 0;
    auto send = [&](TFrameKind kind, uint32_t id, uint8_t type, std::span<const uint8_t> bytes) {
      const std::vector<uint8_t> frame = BuildFrame(kind, id, type, bytes);
      (void)::send(peer, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    static constexpr uint8_t kTypes[] = {tcPing,       tcPong,     tcNewTask,   tcAcceptTask,
                                         tcDenyTask,   tcTaskData, tcAbortTask, tcSuspendTask,
                                         tcResumeTask, tcClose,    99};
    bool alive = true;
    for (int steps = 0; alive && !in.Empty() && steps < 2000; ++steps) {
      const uint8_t op = in.Byte();
      const int64_t uid = in.Byte() % 8;  // few UIDs: collisions are the point
      switch (op % 10) {
        case 0: {  // a task announcement
          const uint8_t kind = in.Byte();
          const int64_t announced =
              (kind & 0x80) ? static_cast<int64_t>(in.U32()) << (kind & 31) : in.Byte() * 64;
          TNewTaskPayload task{uid, (kind & 1) ? "internal" : "chat", announced,
                               static_cast<uint8_t>((kind >> 1) % 4), in.Bytes(16)};
          send(TFrameKind::Cmd, peerId++, tcNewTask, BuildNewTaskPayload(task));
          break;
        }
        case 1: {  // a chunk
          const std::vector<uint8_t> plain = in.Bytes(600);
          const uint8_t flags = in.Byte();
          TTaskDataHeader header{uid, ptNormal, static_cast<int32_t>(plain.size()),
                                 static_cast<int32_t>(plain.size())};
          if (flags & 1) header.plainLen = static_cast<int32_t>(in.U32());
          send(TFrameKind::Cmd, peerId++, tcTaskData, BuildTaskDataPayload(header, plain));
          break;
        }
        case 2: {  // any command with payload bytes from the input
          const uint8_t type = kTypes[in.Byte() % std::size(kTypes)];
          std::vector<uint8_t> payload = in.Bytes(40);
          if (payload.size() >= 8 && (op & 0x10)) payload[0] = static_cast<uint8_t>(uid);
          const uint32_t id = (op & 0x20) ? in.U32() % 16 : peerId++;
          send(TFrameKind::Cmd, id, type, payload);
          break;
        }
        case 3:  // the UID-carrying commands, well formed
          send(TFrameKind::Cmd, peerId++, static_cast<uint8_t>(kTypes[6 + in.Byte() % 3]),
               BuildUidPayload(uid));
          break;
        case 4:
          send(TFrameKind::Ack, c.commander.NextSendID() - 1 - in.Byte() % 4, 0, {});
          break;
        case 5:
          send(TFrameKind::Req, in.U32() % (c.commander.NextSendID() + 2), 0, {});
          break;
        case 6:
          clock->Advance(in.Byte() * 50u);
          break;
        case 7:
          c.trusted = c.trusted || (op & 0x40);
          c.acceptAll = (op & 0x80) != 0;
          break;
        case 8: {  // this side queues commands the peer never acknowledges
          const int n = in.Byte() * 4;
          for (int i = 0; i < n; ++i) c.commander.QueueCommand(tcPing, BuildPingPayload(i));
          break;
        }
        default: {  // bytes between frames (no zero byte, so never a marker)
          std::vector<uint8_t> junk = in.Bytes(64);
          for (uint8_t& b : junk) b |= 1;
          (void)::send(peer, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          break;
        }
      }
      alive = Step(c);
    }
    TTranserTaskList::TLock lock(c.engine.Tasks());
    c.engine.Clear();
    CheckBounds(c);
    Check(c.engine.ReceivingCount() == 0 && c.engine.OpenInternalBytes() == 0);
  }
  // The socket is closed: the drainer sees the end.
  drainer.join();
  close(peer);
  return 0;
}
