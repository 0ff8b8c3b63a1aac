// Transfer tasks between two real connection threads on 127.0.0.1: every buffer
// type and packet type, the chunk-size rule with resume, deny, abort from each
// side, suspend on the receiving side, unanswered tasks, and the end of a
// connection in the middle of a transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "tests/transport/TransportHarness.h"
#include "transport/tasks/TranserStream.h"

namespace tarnix::test {
namespace {

// Remembers the size of every write: the chunks as the receiver got them.
class TRecordingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Records the requested count, not what the base stream reports back. It takes the lock because
  // the connection thread writes while the test thread may call Writes().
  int64_t Write(const void* buffer, int64_t count) override {
    std::scoped_lock lock(mutex_);
    writes_.push_back(count);
    return TMemoryStream::Write(buffer, count);
  }
  // Returns a copy taken under the lock, so the test can compare it without racing the connection
  // thread.
  std::vector<int64_t> Writes() {
    std::scoped_lock lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> writes_;
};

// What the receiving side keeps per task name.
struct TReceived {
  // Created at tkArrived for every task. A btProc task is accepted with nullptr, so its stream
  // stays empty and its data goes to procBytes instead.
  std::unique_ptr<TMemoryStream> stream;
  std::vector<uint8_t> procBytes;  // chunks of a btProc task, read at tkProgress
  int32_t result = 0;
  bool freed = false;
};

class TaskTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = std::make_unique<TConnectedPair>();
    ASSERT_TRUE(pair_->Connect());
    incoming_ = pair_->Incoming();
  }
  void TearDown() override { pair_.reset(); }

  // The receiving side accepts every task into a fresh memory stream.
  void AcceptEverything() {
    // Runs on the receiving connection thread. Entries are keyed by task name, so each test task
    // needs a unique name. The first event for a name creates its entry.
    pair_->incomingEvents.onTask = [this](TTranserThread& thread, TTranserTask& task, int code) {
      std::scoped_lock lock(mutex_);
      TReceived& r = received_[task.Name];
      if (code == tkArrived) {
        r.stream = std::make_unique<TMemoryStream>();
        EXPECT_TRUE(
            thread.AcceptTask(task.UID, task.BufferType == btProc ? nullptr : r.stream.get(), 0));
      } else if (code == tkProgress && task.BufferType == btProc) {
        // Reads all of task.Stream from position 0 at each tkProgress. Each event is therefore
        // taken to hold exactly the newest chunk, and appending the chunks in event order rebuilds
        // the sent bytes.
        const int64_t size = task.Stream->Size();
        std::vector<uint8_t> chunk(static_cast<std::size_t>(size));
        task.Stream->SetPosition(0);
        task.Stream->Read(chunk.data(), size);
        r.procBytes.insert(r.procBytes.end(), chunk.begin(), chunk.end());
      } else if (code == tkFinished) {
        r.result = task.Result;
      } else if (code == tkFreed) {
        r.freed = true;
      }
    };
  }

  // operator[] inserts an empty entry for an unknown name, so a task that never arrived reads as
  // not freed instead of failing.
  bool Freed(const std::string& name) {
    std::scoped_lock lock(mutex_);
    return received_[name].freed;
  }
  // A copy taken under the lock, once the task is freed (its stream is written
  // by the connection thread until then).
  struct TReceivedCopy {
    std::vector<uint8_t> data;  // what the stream holds
    std::vector<uint8_t> procBytes;
    int32_t result = 0;
    bool freed = false;
  };
  // A name with no stream yields empty data. Call this only after Freed(name) is true, because the
  // stream is still written until then.
  TReceivedCopy Received(const std::string& name) {
    std::scoped_lock lock(mutex_);
    const TReceived& r = received_[name];
    return {r.stream ? r.stream->Data() : std::vector<uint8_t>{}, r.procBytes, r.result, r.freed};
  }

  std::unique_ptr<TConnectedPair> pair_;
  std::shared_ptr<TTranserThread> incoming_;
  std::mutex mutex_;
  std::map<std::string, TReceived> received_;  // guarded by mutex_
};

TEST_F(TaskTransfer, EveryBufferTypeAndPacketTypeArrivesWhole) {
  AcceptEverything();
  const std::vector<uint8_t> random = PatternBytes(100000);
  // Highly repetitive text, as a second input for the compressed packet type next to the pattern
  // bytes.
  const std::vector<uint8_t> text = [] {
    std::string s;
    while (s.size() < 100000) s += "the same line of text, over and over; ";
    // The loop overshoots by up to one line, so the data is cut to exactly 100000 bytes.
    return std::vector<uint8_t>(s.begin(), s.begin() + 100000);
  }();
  struct TCase {
    std::string name;
    uint8_t bufferType;
    uint8_t packetType;
    const std::vector<uint8_t>* data;
  };
  std::vector<TCase> cases;
  // Nine buffer/packet combinations plus two extra cases give 11 tasks. All are started before any
  // wait, so they share one connection at the same time. Names are built from the numeric
  // constants.
  for (uint8_t bt : {btStream, btProc, btAutoStream}) {
    for (uint8_t pt : {ptNormal, ptCompressed, ptEncrypted}) {
      cases.push_back({"bt" + std::to_string(bt) + "pt" + std::to_string(pt), bt, pt, &random});
    }
  }
  cases.push_back({"compressed text", btStream, ptCompressed, &text});
  cases.push_back({"default packet type", btStream, ptDefault, &random});

  // unique_ptr keeps each stream at a fixed address while the vector grows. The streams must live
  // until every task is freed, because the connection thread reads them.
  std::vector<std::unique_ptr<TMemoryStream>> sources;
  // Offsets are keyed by the uid passed to each call, because a task's uid is only known after
  // StartTask. The mutex guards the map, which every btProc task shares.
  std::map<int64_t, std::size_t> procOffset;
  std::mutex procMutex;
  for (const TCase& c : cases) {
    sources.push_back(std::make_unique<TMemoryStream>(*c.data));
    TBufferProc proc;
    if (c.bufferType == btProc) {
      // Hands out min(capacity, remaining) bytes. With a capacity of 32767 and 100000 bytes the
      // calls return 32767, 32767, 32767, 1699 and then 0 once the offset reaches the end.
      // procOffset and procMutex are captured by reference, so they must outlive the transfers;
      // the waits below ensure this.
      proc = [&procOffset, &procMutex, data = c.data](int64_t uid, uint8_t* buffer,
                                                      int32_t capacity) {
        std::scoped_lock lock(procMutex);
        std::size_t& offset = procOffset[uid];
        const auto n =
            std::min<std::size_t>(static_cast<std::size_t>(capacity), data->size() - offset);
        std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(offset), n, buffer);
        offset += n;
        return static_cast<int32_t>(n);
      };
    }
    const int64_t uid =
        StartTask(*pair_->outgoing, c.name, c.bufferType == btProc ? nullptr : sources.back().get(),
                  0, {}, c.packetType, c.bufferType, proc);
    ASSERT_NE(uid, 0) << c.name;
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sender's events are matched by name, because the uids were not kept.
    ASSERT_TRUE(pair_->outgoingEvents.WaitUntil([&] {
      for (const auto& e : pair_->outgoingEvents.TaskEvents()) {
        if (e.code == tkFreed && e.name == c.name) return true;
      }
      return false;
    }));
    // The receiver is awaited separately: its copy is only final once its own side has freed the
    // task.
    ASSERT_TRUE(pair_->incomingEvents.WaitUntil([&] { return Freed(c.name); }));
    const TReceivedCopy r = Received(c.name);
    EXPECT_EQ(r.result, trCompleted);
    if (c.bufferType == btProc) {
      EXPECT_TRUE(r.procBytes == *c.data);
    } else {
      EXPECT_TRUE(r.data == *c.data);
    }
  }
  // No task may end early on the sending side either. The task lists are empty only after every
  // task on both sides has been freed.
  for (const auto& e : pair_->outgoingEvents.TaskEvents()) {
    if (e.code == tkFinished) {
      EXPECT_EQ(e.result, trCompleted) << e.name;
    }
  }
  EXPECT_EQ(pair_->outgoing->Tasks().Count(), 0);
  EXPECT_EQ(incoming_->Tasks().Count(), 0);
}

// Resuming at 20000 of 100000 with chunks of 32767: the short chunk is cut at
// 98301, a multiple of the buffer size. From 10 nothing is cut.
TEST_F(TaskTransfer, ChunksFollowTheBufferSizeAndResumeFromTheReceiversPosition) {
  struct TCase {
    int64_t resumeAt;
    std::vector<int64_t> chunks;
  };
  // Same rule for 4096: 4096 + 32767 + 32767 = 69630, then 28671 reaches 98301 = 3 × 32767, and
  // 1699 is left. From 0 the chunks are simply three full ones plus the 1699 remainder.
  const std::vector<TCase> cases = {
      {20000, {32767, 32767, 12767, 1699}},
      {10, {32767, 32767, 32767, 1689}},
      {4096, {32767, 32767, 28671, 1699}},
      {0, {32767, 32767, 32767, 1699}},
  };
  const std::vector<uint8_t> data = PatternBytes(100000);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.resumeAt);
    // The destination already holds the first part and stands at its end.
    auto dest = std::make_shared<TRecordingStream>(
        std::vector<uint8_t>(data.begin(), data.begin() + c.resumeAt));
    // Leaves the position at the end of the existing bytes. The test expects AcceptTask to take
    // this position as the resume point, which is checked through task.Position.
    dest->Seek(0, TSeekOrigin::End);
    // Written on the connection thread and read here. -1 means the task never arrived.
    std::atomic<int64_t> acceptedAt{-1};
    // Replaced in every iteration. It captures c and acceptedAt by reference, and both stay alive
    // until the waits below return.
    pair_->incomingEvents.onTask = [&, dest](TTranserThread& thread, TTranserTask& task, int code) {
      if (code == tkArrived) {
        EXPECT_TRUE(thread.AcceptTask(task.UID, dest.get(), 0));
        acceptedAt = task.Position;
      }
    };
    TMemoryStream source(data);
    const int64_t uid = StartTask(*pair_->outgoing, "resume", &source, 0, {}, ptNormal, btStream);
    ASSERT_NE(uid, 0);
    // Both sides must have freed the task before dest is inspected, because its writes happen on
    // the connection thread.
    ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, uid));
    ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, uid));
    EXPECT_EQ(acceptedAt.load(), c.resumeAt);
    EXPECT_EQ(dest->Writes(), c.chunks);
    EXPECT_TRUE(dest->Data() == data);
    EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).result, trCompleted);
    EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).result, trCompleted);
    // The sum reduces to 100000 in every case: the sender's final position is the whole size, not
    // just the bytes sent after the resume point.
    EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).position,
              100000 - c.resumeAt + c.resumeAt);
  }
}

TEST_F(TaskTransfer, ZeroByteTaskFinishesOnBothSides) {
  AcceptEverything();
  TMemoryStream empty;
  // Even with no bytes, the encrypted packet type must still produce trCompleted on both sides.
  const int64_t uid = StartTask(*pair_->outgoing, "empty", &empty, 0, {}, ptEncrypted, btStream);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, uid));
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, uid));
  EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).result, trCompleted);
  EXPECT_EQ(Received("empty").result, trCompleted);
  EXPECT_TRUE(Received("empty").data.empty());
}

TEST_F(TaskTransfer, InitialInformationAndNameArriveWithTheAnnouncement) {
  std::string name;
  std::vector<uint8_t> info;
  int64_t size = -1;
  // The captured locals are read only after tkFreed, once the callback has run on the connection
  // thread.
  pair_->incomingEvents.onTask = [&](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived) {
      name = task.Name;
      info = task.InitialInfo;
      size = task.Size;
      thread.DenyTask(302, task.UID);
    }
  };
  TMemoryStream source(PatternBytes(1234));
  const std::string text = "file.txt";
  std::vector<uint8_t> initial(text.begin(), text.end());
  // The trailing zero byte must arrive unchanged as part of InitialInfo.
  initial.push_back(0);
  const int64_t uid = StartTask(*pair_->outgoing, "chat/file", &source, 5, initial, 0, btStream);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, uid));
  EXPECT_EQ(name, "chat/file");
  EXPECT_EQ(info, initial);
  // The announced size comes from the source stream's 1234 bytes, even though the task is denied
  // before any data is sent.
  EXPECT_EQ(size, 1234);
}

TEST_F(TaskTransfer, DenyWithACodeEndsTheSendersTaskWithThatCode) {
  pair_->incomingEvents.onTask = [](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived) {
      EXPECT_TRUE(thread.DenyTask(777, task.UID));
    }
  };
  TMemoryStream source(PatternBytes(5000));
  const int64_t uid = StartTask(*pair_->outgoing, "denied", &source, 0, {}, 0, btStream);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, uid));
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, uid));
  EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).result, 777);
  EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).result, 777);
  // Counts progress events for all tasks; this is the only task, so no chunk was sent before the
  // deny.
  EXPECT_EQ(pair_->outgoingEvents.CountTask(tkProgress), 0);
}

// A btProc source that never runs dry, for transfers ended from outside.
TBufferProc EndlessProc(std::atomic<int>& calls) {
  // Always fills the whole capacity and never returns less, so the task ends only through an abort
  // or a disconnect. calls is captured by reference and must outlive the task.
  return [&calls](int64_t, uint8_t* buffer, int32_t capacity) {
    ++calls;
    std::fill_n(buffer, capacity, uint8_t{0x5a});
    return capacity;
  };
}

TEST_F(TaskTransfer, AbortFromEitherSideEndsBothCopiesWithAborted) {
  // Both iterations use the same connection, and the check at the end shows that an abort leaves
  // it established.
  for (const bool senderAborts : {true, false}) {
    SCOPED_TRACE(senderAborts ? "sender aborts" : "receiver aborts");
    std::atomic<int> calls{0};
    pair_->incomingEvents.onTask = [](TTranserThread& thread, TTranserTask& task, int code) {
      if (code == tkArrived) thread.AcceptTask(task.UID, nullptr, 0);
    };
    const int64_t uid = StartTask(*pair_->outgoing, "endless", nullptr, 0, {}, ptCompressed, btProc,
                                  EndlessProc(calls));
    ASSERT_NE(uid, 0);
    // Waiting for a chunk makes the abort happen mid-transfer, not before acceptance.
    ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkProgress, uid));
    if (senderAborts) {
      EXPECT_TRUE(pair_->outgoing->AbortTask(uid));
    } else {
      EXPECT_TRUE(incoming_->AbortTask(uid));
    }
    ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, uid));
    ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, uid));
    EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).result, trAborted);
    EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).result, trAborted);
  }
  EXPECT_EQ(pair_->outgoing->State(), csEstablished);
}

// No onTask is set, so the arrived task is never answered. Aborting it on that side yields
// trDenied on both sides, not trAborted.
TEST_F(TaskTransfer, AbortingAnUnansweredIncomingTaskDeniesIt) {
  TMemoryStream source(PatternBytes(100));
  const int64_t uid = StartTask(*pair_->outgoing, "waits", &source, 0, {}, 0, btStream);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkArrived, uid));
  EXPECT_TRUE(incoming_->AbortTask(uid));
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, uid));
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, uid));
  EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).result, trDenied);
  EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).result, trDenied);
}

TEST_F(TaskTransfer, SuspendOnTheReceivingSideStopsTheSenderUntilResumed) {
  std::atomic<int> calls{0};
  std::atomic<bool> dry{false};  // the source runs dry once the test says so
  std::atomic<int> chunksSeen{0};
  TSinkStream probeSink;
  pair_->incomingEvents.onTask = [&](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived && task.Name == "paused") thread.AcceptTask(task.UID, nullptr, 0);
    if (code == tkArrived && task.Name == "probe") thread.AcceptTask(task.UID, &probeSink, 0);
    // Suspends only at the first chunk, so exactly one suspension is expected.
    if (code == tkProgress && task.Name == "paused" && ++chunksSeen == 1) {
      EXPECT_TRUE(thread.SuspendTask(task.UID));
    }
  };
  TBufferProc proc = [&](int64_t, uint8_t* buffer, int32_t capacity) {
    // dry is checked before ++calls, so the final call that returns 0 is not counted. calls then
    // equals the number of full chunks.
    if (dry) return 0;
    ++calls;
    std::fill_n(buffer, capacity, uint8_t{1});
    return capacity;
  };
  const int64_t uid = StartTask(*pair_->outgoing, "paused", nullptr, 0, {}, 0, btProc, proc);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkSuspended, uid));
  // The snapshot is taken once the sender reports the suspension. From then on the source must not
  // be called until the task resumes.
  const int callsAtSuspend = calls.load();
  // A whole task sent after the suspension proves that many passes went by.
  TMemoryStream probe(PatternBytes(10));
  const int64_t probeUid = StartTask(*pair_->outgoing, "probe", &probe, 0, {}, 0, btStream);
  ASSERT_NE(probeUid, 0);
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, probeUid));
  // The probe was sent and freed after the suspension, so unchanged calls means the sender skipped
  // the suspended task on those passes.
  EXPECT_EQ(calls.load(), callsAtSuspend);
  EXPECT_EQ(pair_->incomingEvents.CountTask(tkSuspended), 1);
  // Every chunk written before the suspension still arrived.
  ASSERT_TRUE(pair_->incomingEvents.WaitUntil([&] { return chunksSeen.load() == callsAtSuspend; }));
  // Resumed from the receiving side; the sender must report tkResumed.
  EXPECT_TRUE(incoming_->ResumeTask(uid));
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkResumed, uid));
  ASSERT_TRUE(pair_->incomingEvents.WaitUntil([&] { return chunksSeen.load() > callsAtSuspend; }));
  dry = true;
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, uid));
  EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).result, trCompleted);
  // Each counted call filled a full chunk, so the end position is calls × 32767. For example, 5
  // calls give 163835.
  EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).position,
            static_cast<int64_t>(calls.load()) * 32767);
}

TEST_F(TaskTransfer, UnansweredTaskWaitsUntilTheConnectionEnds) {
  TMemoryStream source(PatternBytes(100));
  const int64_t uid = StartTask(*pair_->outgoing, "unanswered", &source, 0, {}, 0, btStream);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkArrived, uid));
  // A second task completes meanwhile; the first one still waits on both sides.
  TSinkStream sink;
  // Accepts only "other", so "unanswered" keeps waiting for an answer.
  pair_->incomingEvents.onTask = [&sink](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived && task.Name == "other") thread.AcceptTask(task.UID, &sink, 0);
  };
  TMemoryStream other(PatternBytes(10));
  const int64_t otherUid = StartTask(*pair_->outgoing, "other", &other, 0, {}, 0, btStream);
  ASSERT_NE(otherUid, 0);
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkFreed, otherUid));
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkFreed, otherUid));
  {
    // The list lock is held while reading Count and Get, because the connection thread may change
    // the list.
    TTranserTaskList::TLock lock(incoming_->Tasks());
    ASSERT_EQ(incoming_->Tasks().Count(), 1);
    EXPECT_EQ(incoming_->Tasks().Get(0).State, tsNew);
  }
  {
    TTranserTaskList::TLock lock(pair_->outgoing->Tasks());
    ASSERT_EQ(pair_->outgoing->Tasks().Count(), 1);
    EXPECT_EQ(pair_->outgoing->Tasks().Get(0).State, tsAnnounced);
  }
  pair_->outgoing->Disconnect();
  ASSERT_TRUE(pair_->outgoingEvents.WaitEnded());
  ASSERT_TRUE(pair_->incomingEvents.WaitEnded());
  // On disconnect, the unanswered task ends as aborted for the sender and as denied for the
  // receiver, which never answered it.
  EXPECT_EQ(pair_->outgoingEvents.Task(tkFinished, uid).result, trAborted);
  EXPECT_EQ(pair_->incomingEvents.Task(tkFinished, uid).result, trDenied);
  EXPECT_EQ(pair_->incomingEvents.Task(tkFreed, uid).uid, uid);
}

TEST_F(TaskTransfer, ConnectionEndedMidTransferFreesEveryTaskOnBothSides) {
  std::atomic<int> callsOut{0};
  std::atomic<int> callsIn{0};
  TSinkStream sink;
  // Shared by both sides, because the "in-proc" task is started from the accepting side and
  // arrives at the other one.
  auto acceptAll = [&](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived) {
      thread.AcceptTask(task.UID, task.BufferType == btProc ? nullptr : &sink, 0);
    }
  };
  pair_->incomingEvents.onTask = acceptAll;
  pair_->outgoingEvents.onTask = acceptAll;
  // 2^40 bytes, so this stream cannot finish within the test.
  TPatternStream huge(int64_t{1} << 40);  // never finishes within the test
  ASSERT_NE(StartTask(*pair_->outgoing, "out-proc", nullptr, 0, {}, ptEncrypted, btProc,
                      EndlessProc(callsOut)),
            0);
  ASSERT_NE(StartTask(*pair_->outgoing, "out-stream", &huge, 0, {}, ptNormal, btStream), 0);
  ASSERT_NE(
      StartTask(*incoming_, "in-proc", nullptr, 0, {}, ptCompressed, btProc, EndlessProc(callsIn)),
      0);
  // Data flows in both directions before the connection is cut.
  ASSERT_TRUE(pair_->incomingEvents.WaitUntil(
      [&] { return pair_->incomingEvents.CountTask(tkArrived) == 2; }));
  ASSERT_TRUE(pair_->outgoingEvents.WaitUntil(
      [&] { return pair_->outgoingEvents.CountTask(tkArrived) == 1; }));
  // Waits for progress on any task, so data has flowed in both directions.
  ASSERT_TRUE(pair_->incomingEvents.WaitTask(tkProgress));
  ASSERT_TRUE(pair_->outgoingEvents.WaitTask(tkProgress));
  incoming_->Disconnect();
  ASSERT_TRUE(pair_->outgoingEvents.WaitEnded());
  ASSERT_TRUE(pair_->incomingEvents.WaitEnded());
  for (TRecorder* side : {&pair_->outgoingEvents, &pair_->incomingEvents}) {
    // Each side sees all three tasks, both the ones it sent and the ones it received, finish and
    // be freed, and each one ends as aborted.
    EXPECT_EQ(side->CountTask(tkFreed), 3);
    EXPECT_EQ(side->CountTask(tkFinished), 3);
    for (const auto& e : side->TaskEvents()) {
      if (e.code == tkFinished) {
        EXPECT_EQ(e.result, trAborted) << e.name;
      }
    }
  }
  EXPECT_EQ(pair_->outgoing->Tasks().Count(), 0);
  EXPECT_EQ(incoming_->Tasks().Count(), 0);
}

}  // namespace
}  // namespace tarnix::test
