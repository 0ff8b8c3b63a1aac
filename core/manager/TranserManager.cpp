/*
 * Keeps the registered connection threads and routes their events. Register wires each thread's
 * notify, task, end and error callbacks to this manager. The end callback removes the thread from
 * threads_ and wakes the waiters on ended_, and the destructor disconnects whatever remains and
 * waits for the list to empty. Tasks named kInternalTaskName carry host messages: their streams
 * are owned in streams_ from creation until tkFreed, and a completed incoming one is parsed and
 * posted to the main thread. All other notifications pass through TGate to the member list's
 * handlers, which DetachEvents can unhook and wait out.
 */
#include "core/manager/TranserManager.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "core/CoreContext.h"
#include "core/bus/ExceptionText.h"
#include "core/manager/BoundedMemoryStream.h"
#include "core/sync/SyncTimer.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/wire/HostMessages.h"
#include "transport/wire/TranserErrors.h"

namespace tarnix {

// The attached handlers and the calls running in them.
class THCTranserManager::TGate {
 public:
  // A call already running keeps the handler set it copied; only later calls see the new one.
  void Attach(TEvents events) {
    TMutexLock lock(mutex_);
    events_ = std::make_shared<const TEvents>(std::move(events));
  }

  // Unhooks the handlers, then waits for the calls still running in them on
  // other threads (a call on this thread itself cannot be waited for).
  void Detach() {
    TMutexLock lock(mutex_);
    events_.reset();
    while (running_ > depth_) idle_.Wait(lock);
  }

  // Runs call with the handlers when they are attached; whatever it throws
  // is swallowed, so no handler's failure ends a connection thread.
  template <typename Call>
  void Run(Call&& call) {
    // The handler set is copied under the lock and called without it held, so a handler that calls
    // back into the gate does not block on mutex_.
    std::shared_ptr<const TEvents> events;
    {
      TMutexLock lock(mutex_);
      if (!events_) return;
      events = events_;
      ++running_;
    }
    // depth_ is thread-local, so it needs no lock.
    ++depth_;
    try {
      call(*events);
    } catch (...) {
      // A handler's failure must not end the connection thread that ran it;
      // it is logged so that it is not lost either.
      const ExceptionText e = DescribeCurrentException();
      WriteLog("Connection handler failed: " + e.className + " - " + e.message);
    }
    --depth_;
    // The copy is released before running_ falls, so once Detach stops waiting, no call still
    // holds the handler set.
    events.reset();
    TMutexLock lock(mutex_);
    --running_;
    // This wakes every waiting Detach to check running_ against its own depth again.
    idle_.NotifyAll();
  }

 private:
  TMutex mutex_;
  TCondVar idle_;  // signalled under mutex_ when a call ends
  std::shared_ptr<const TEvents> events_ TARNIX_GUARDED_BY(mutex_);
  int running_ TARNIX_GUARDED_BY(mutex_) = 0;
  static thread_local int depth_;  // calls running on this thread
};

thread_local int THCTranserManager::TGate::depth_ = 0;

namespace {

// The limit on how long the destructor waits for the connection threads to end.
constexpr std::chrono::seconds kShutdownWait{30};

std::string PeerText(TTranserThread& thread) {
  TTranserSocket& socket = thread.Socket();
  const std::string host = socket.RemoteHost();
  const std::string port = socket.RemotePort();
  // Returns empty when both parts are unknown, otherwise "host:port", even when only one part is
  // known.
  if (host.empty() && port.empty()) return {};
  return host + ":" + port;
}

// The readable class name of an exception object.
std::string ClassNameOf(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // __cxa_demangle allocates with malloc, hence the free deleter. A non-zero status or a null
  // result falls back to the raw type name.
  return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

THCTranserManager::THCTranserManager(THCCoreContext& context)
    : context_(context), gate_(std::make_unique<TGate>()) {}

THCTranserManager::~THCTranserManager() {
  // The handlers are unhooked first, so no member list handler runs during shutdown.
  gate_->Detach();
  std::vector<TTranserThreadPtr> threads;
  {
    TMutexLock lock(mutex_);
    threads = threads_;
  }
  // Disconnect runs on a copy made under the lock and is called outside mutex_, because
  // HandleTranserEnd takes mutex_ to remove the thread.
  for (const TTranserThreadPtr& thread : threads) thread->Disconnect();
  // Dropping the copy leaves threads_ as the only reference this object holds while it waits.
  threads.clear();
  // Every handler of a registered thread calls into this object: wait for
  // their ends before it goes.
  if (!WaitUntilEmpty(kShutdownWait)) {
    WriteLog("Connections still running at shutdown: " + std::to_string(Count()));
  }
}

int THCTranserManager::Register(const TTranserThreadPtr& thread, bool offerTls) {
  {
    // The events are set under the thread's lock before the thread is listed. Every lambda
    // captures this, which is why the destructor waits until the list is empty.
    TTranserThread::TLock threadLock(*thread);
    TTranserEvents events;
    events.OnTranserNotify = [this](TTranserThread& sender, int code) {
      HandleTranserNotify(sender, code);
    };
    events.OnTaskNotify = [this](TTranserThread& sender, TTranserTask& task, int code) {
      HandleTaskNotify(sender, task, code);
    };
    events.OnTranserEnd = [this](TTranserThread& sender) { HandleTranserEnd(sender); };
    events.OnTranserError = [this](TTranserThread&, const std::exception& error) {
      const auto report = context_.ports.applicationException;
      if (!report || context_.syncTimer == nullptr) return;
      context_.syncTimer->Post(
          [report, className = ClassNameOf(error), message = std::string(error.what())] {
            report(className, message);
          });
    };
    thread->SetEvents(std::move(events));
    const TXMLSenderType sender = context_.config.GetSetting().GetSender();
    thread->SetBufferSize(sender.GetBuffersize());
    // The configured packet type plus one; for example, a setting of 0 gives 1. tnConnected
    // applies it again.
    thread->SetPacketType(static_cast<uint8_t>(sender.GetPackettype() + 1));
    thread->SetTls(context_.tls, offerTls);
  }
  TMutexLock lock(mutex_);
  threads_.push_back(thread);
  // The index is the position at the time of the append; another thread's end handler may shift it
  // afterwards.
  return static_cast<int>(threads_.size()) - 1;
}

TTranserThreadPtr THCTranserManager::Connect(const std::string& host, int port, bool resume,
                                             bool offerTls, std::string relayHello) {
  // The relay hello is set and the thread registered before Start, so its first events already
  // find it in the list.
  TTranserThreadPtr thread = TTranserThread::Create(host, port);
  if (!relayHello.empty()) thread->SetRelayHello(std::move(relayHello));
  Register(thread, offerTls);
  if (resume) thread->Start();
  return thread;
}

int THCTranserManager::Count() const {
  TMutexLock lock(mutex_);
  return static_cast<int>(threads_.size());
}

TTranserThreadPtr THCTranserManager::Get(int index) const {
  TMutexLock lock(mutex_);
  if (index < 0 || index >= static_cast<int>(threads_.size())) return nullptr;
  return threads_[index];
}

int THCTranserManager::IndexOf(const TTranserThread* thread) const {
  TMutexLock lock(mutex_);
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (threads_[i].get() == thread) return static_cast<int>(i);
  }
  return -1;
}

TTranserThreadPtr THCTranserManager::Find(const TTranserThread* thread) const {
  TMutexLock lock(mutex_);
  for (const TTranserThreadPtr& entry : threads_) {
    if (entry.get() == thread) return entry;
  }
  return nullptr;
}

bool THCTranserManager::WaitUntilEnded(const TTranserThread* thread,
                                       std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so wakeups do not extend the total wait. On timeout the list is
  // checked once more, because the end may have come just as the wait ran out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TMutexLock lock(mutex_);
  const auto listed = [thread](const std::vector<TTranserThreadPtr>& threads) {
    return std::any_of(threads.begin(), threads.end(),
                       [thread](const TTranserThreadPtr& t) { return t.get() == thread; });
  };
  while (listed(threads_)) {
    if (!ended_.WaitUntil(lock, deadline)) return !listed(threads_);
  }
  return true;
}

bool THCTranserManager::WaitUntilEmpty(std::chrono::milliseconds timeout) {
  // Same pattern as WaitUntilEnded, waiting for the whole list instead of one thread.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TMutexLock lock(mutex_);
  while (!threads_.empty()) {
    if (!ended_.WaitUntil(lock, deadline)) return threads_.empty();
  }
  return true;
}

void THCTranserManager::AttachEvents(THCMemberList& members, TEvents events) {
  members_ = &members;
  gate_->Attach(std::move(events));
}

void THCTranserManager::DetachEvents() {
  // The handlers are unhooked and waited out before members_ is cleared.
  gate_->Detach();
  members_ = nullptr;
}

void THCTranserManager::HandleTranserNotify(TTranserThread& thread, int code) {
  const std::string peer = PeerText(thread);
  // The empty catch keeps a failed log write from stopping the notification on its way to the
  // handlers.
  try {
    switch (code) {
      case tnConnected:
        thread.SetPacketType(
            static_cast<uint8_t>(context_.config.GetSetting().GetSender().GetPackettype() + 1));
        WriteLog("Connected: " + peer);
        break;
      case tnConnectFailed:
        WriteLog("Connection failed: " + peer);
        break;
      case tnDisconnecting:
        WriteLog("Disconnecting: " + peer);
        break;
      case tnDisconnected:
        WriteLog("Disconnected: " + peer);
        break;
      case tnProtocolInvalid:
        WriteLog("Protocol version is invaid: " + peer);
        break;
      default:
        break;
    }
  } catch (...) {
  }
  // shared_from_this gives the handlers an owning reference; it requires that the thread is owned
  // by a shared_ptr.
  const TTranserThreadPtr self = thread.shared_from_this();
  gate_->Run([&](const TEvents& events) {
    if (events.OnConnectionNotify) events.OnConnectionNotify(*this, self, code);
  });
}

void THCTranserManager::HandleTaskNotify(TTranserThread& thread, TTranserTask& task, int code) {
  // Internal tasks never reach the member list's handlers.
  if (task.Name == kInternalTaskName) {
    HandleInternalTask(thread, task, code);
    return;
  }
  const TTranserThreadPtr self = thread.shared_from_this();
  gate_->Run([&](const TEvents& events) {
    if (events.OnConnectionTask) events.OnConnectionTask(*this, self, code, task);
  });
}

void THCTranserManager::FireNewPeer(const TNewPeerRequest& request) {
  gate_->Run([&](const TEvents& events) {
    if (events.OnNewPeer) events.OnNewPeer(*this, request);
  });
}

void THCTranserManager::HandleTranserEnd(TTranserThread& thread) {
  // The removed pointer is moved into released, which is declared before the lock and so destroyed
  // after it is freed. If this was the last reference, the thread object is destroyed without
  // mutex_ held. Waiters are woken even when the thread was not listed.
  TTranserThreadPtr released;  // let go outside the lock
  TMutexLock lock(mutex_);
  const auto it =
      std::find_if(threads_.begin(), threads_.end(),
                   [&thread](const TTranserThreadPtr& t) { return t.get() == &thread; });
  if (it != threads_.end()) {
    released = std::move(*it);
    threads_.erase(it);
  }
  ended_.NotifyAll();
}

void THCTranserManager::SendInternal(const TTranserThreadPtr& thread, int32_t kind,
                                     std::span<const uint8_t> data) {
  if (!thread || thread->Closing()) return;
  // The stream is listed before NewTask, so the task's later tkFreed can find it and free it. When
  // NewTask returns null, the entry is removed at once.
  auto stream = std::make_unique<TMemoryStream>(BuildHostMessage(kind, data));
  TStream* const raw = stream.get();
  {
    TMutexLock lock(streamMutex_);
    streams_.emplace(raw, std::move(stream));
  }
  const TTranserTask* task =
      thread->NewTask(kInternalTaskName, raw, 0, {}, ptDefault, btAutoStream);
  if (task == nullptr) {
    TMutexLock lock(streamMutex_);
    streams_.erase(raw);
  }
}

void THCTranserManager::HandleInternalTask(TTranserThread& thread, TTranserTask& task, int code) {
  switch (code) {
    case tkArrived: {
      // Only incoming tasks are accepted here; outgoing streams wait in streams_ for their
      // tkFreed.
      if (task.Direction != kTaskReceiving) return;
      // Host messages come as btAutoStream tasks; another kind would make the
      // transport swap or keep the stream in ways this channel does not track.
      if (task.BufferType != btAutoStream) {
        WriteLog("Host message refused: buffer type " + std::to_string(task.BufferType));
        thread.DenyTask(trDenied, task.UID);
        return;
      }
      // A negative or too large announced size is denied. The bounded stream also caps the bytes
      // actually written at the same limit and records an overflow.
      if (task.Size < 0 || task.Size > kMaxHostMessageSize) {
        WriteLog("Host message refused: " + std::to_string(task.Size) + " bytes, more than " +
                 std::to_string(kMaxHostMessageSize));
        thread.DenyTask(trDenied, task.UID);
        return;
      }
      auto stream = std::make_unique<TBoundedMemoryStream>(kMaxHostMessageSize);
      TStream* const raw = stream.get();
      {
        TMutexLock lock(streamMutex_);
        streams_.emplace(raw, std::move(stream));
      }
      // When AcceptTask fails, the stream is taken back out of the map.
      if (!thread.AcceptTask(task.UID, raw, 0)) {
        TMutexLock lock(streamMutex_);
        streams_.erase(raw);
      }
      return;
    }
    case tkFinished: {
      // Only incoming tasks that completed are parsed.
      if (task.Direction != kTaskReceiving || task.Result != trCompleted) return;
      try {
        TMutexLock lock(streamMutex_);
        const auto it = streams_.find(task.Stream);
        if (it == streams_.end()) return;
        // A stream of any other type in the map is left alone.
        const auto* stream = dynamic_cast<const TBoundedMemoryStream*>(it->second.get());
        if (stream == nullptr) return;
        if (stream->Overflowed()) throw EHostMessageError("more data than its announced size");
        THostMessage message = ParseHostMessage(stream->Data());
        // The lock is released after parsing, since the record then owns a copy of the data.
        lock.Unlock();
        THostMessageRecord record;
        record.thread = thread.weak_from_this();
        record.kind = message.kind;
        record.data = std::move(message.data);
        // Without a sync timer the message is dropped.
        if (context_.syncTimer == nullptr) return;
        context_.syncTimer->Post(
            [alive = std::weak_ptr<int>(alive_), this, record = std::move(record)] {
              if (alive.expired()) return;
              DispatchHostMessage(record);
            });
      } catch (...) {
        const ExceptionText e = DescribeCurrentException();
        WriteLog("Host message dropped: " + e.message);
      }
      return;
    }
    case tkFreed: {
      // Declared before the lock, so the stream is destroyed after it is freed. A stream not in
      // the map, such as a foreign task's, is left untouched.
      std::unique_ptr<TStream> freed;  // destroyed outside the lock
      TMutexLock lock(streamMutex_);
      const auto it = streams_.find(task.Stream);
      if (it != streams_.end()) {
        freed = std::move(it->second);
        streams_.erase(it);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace tarnix
