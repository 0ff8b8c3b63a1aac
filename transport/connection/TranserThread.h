#pragma once
// TTranserThread: one peer connection on a thread of its own. It connects (or
// takes a connection the listening server accepted), exchanges the protocol
// banner, then loops: exchange frames, run the processing step (keep-alive ping,
// task pump, received commands), watch for a silent peer, until the connection
// closes. It tells its owner what happens through TTranserEvents.
//
// Ownership: always held by std::shared_ptr (Create). While it runs, the thread
// keeps its own object alive, so an owner may drop its reference at any time -
// typically in OnTranserEnd, which is the last call the thread makes to its
// owner. The object is freed when the last reference goes; nothing touches it
// after that. WaitFor blocks until the final steps have run.
//
// Threads and locks: the events run on the connection thread (tkSuspended and
// tkResumed also on the thread calling SuspendTask/ResumeTask, and a task
// notification on whichever thread is telling the task list's queue). Disconnect,
// Terminate, the task operations, QueueCommand and the Lock-guarded accessors
// may be called from any thread. Lock order: Lock (TLock), then the task
// list's lock, then a command list's lock; both of the first two are re-entrant.
// Task notifications are told with neither held, so a task handler may call the
// task operations of its own connection and of any other.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "transport/connection/TranserCodes.h"
#include "transport/net/TranserCommander.h"
#include "transport/net/TranserSocket.h"
#include "transport/net/Wakeup.h"
#include "transport/secure/TlsContext.h"
#include "transport/sync/Mutex.h"
#include "transport/tasks/TaskEngine.h"
#include "transport/time/TickClock.h"

namespace tarnix {

class TTranserThread;
class TServerSocketThread;

// The owner's handlers; each is called only when set. Set them before Start.
struct TTranserEvents {
  // Connection notifications (tnConnected ... tnProtocolInvalid).
  std::function<void(TTranserThread& sender, int code)> OnTranserNotify;
  // Task notifications (tkAnnounced ... tkFreed), with no lock of the
  // connection held, one at a time and in order. Fields a task operation may
  // change (State, Result, Position, Stream, Tag...) are read and written
  // under Tasks()' TLock: another thread may be at work on the record.
  std::function<void(TTranserThread& sender, TTranserTask& task, int code)> OnTaskNotify;
  // The final steps have run (after tnDisconnected). The owner may release its
  // reference here; the thread touches nothing of the owner afterwards.
  std::function<void(TTranserThread& sender)> OnTranserEnd;
  // An exception ended the connection loop (socket error, "PacketCrashed - ...",
  // a chunk that does not decode). Already logged by the thread.
  std::function<void(TTranserThread& sender, const std::exception& error)> OnTranserError;
};

class TTranserThread final : public std::enable_shared_from_this<TTranserThread>,
                             private TTaskConnection {
 public:
  static constexpr int kDefaultBufferSize = 32747;  // the owner sets the configured size
  static constexpr int kMaxUnsentForPump = 8;
  // The socket's send and receive buffers: this many chunks, at least
  // kMinSocketBuffer bytes.
  static constexpr int kSocketBufferChunks = 4;
  static constexpr int kMinSocketBuffer = 512 << 10;
  static constexpr uint32_t kBannerWaitMs = 1000;
  // How long an incoming connection with TLS waits for the peer's first byte
  // before it answers with the plain banner anyway (half the peer's wait).
  static constexpr uint32_t kFirstByteWaitMs = 500;
  static constexpr uint32_t kPingIntervalMs = 10000;
  static constexpr uint32_t kPongTimeoutMs = 60000;
  // How long a relayed link waits at the relay for its member to come.
  static constexpr uint32_t kRelayWaitMs = 120000;

  // An outgoing connection to host:port, built without running.
  static std::shared_ptr<TTranserThread> Create(
      std::string remoteHost, int remotePort,
      std::shared_ptr<const TTickClock> clock = SystemTickClock());
  // An incoming connection: takes the connection the server's accept thread has
  // just accepted. Built without running; the accept thread starts it.
  static std::shared_ptr<TTranserThread> Create(
      TServerSocketThread& serverThread,
      std::shared_ptr<const TTickClock> clock = SystemTickClock());

  ~TTranserThread();
  TTranserThread(const TTranserThread&) = delete;
  TTranserThread& operator=(const TTranserThread&) = delete;

  void SetEvents(TTranserEvents events);
  // Secure links (before Start). With a context, an incoming connection is
  // secured when the peer's first byte opens a TLS handshake and stays plain
  // when it opens the plain banner; an outgoing one offers TLS when offerTls
  // is true. Without one, the connection speaks the plain protocol only.
  void SetTls(TTlsContextPtr context, bool offerTls);
  // A link through the relay (outgoing, before Start): the connection to
  // host:port (the relay) sends hello first and waits up to kRelayWaitMs for
  // the relay's answer, which says whether this side opens the link or
  // answers it as a listening program does; then the link is a direct one's.
  // A refusal (ConnectError ECONNREFUSED), or no member in time (ETIMEDOUT),
  // ends it with tnConnectFailed.
  void SetRelayHello(std::string hello);
  void Start();
  // Any thread: closes the socket, marks the connection Closing and terminates.
  void Disconnect();
  // Any thread: the loop ends at its next check.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Until the final steps have run (OnTranserEnd has returned). Never call it
  // from the connection thread itself.
  void WaitFor();
  bool WaitFor(std::chrono::milliseconds timeout);
  bool Finished() const;

  // Lock: guards BufferSize, PacketType and the processing step. Taken for a
  // scope only, through TLock (re-entrant): several settings read or written
  // together, or a view of the link with its tasks (TLock, then the task
  // list's TLock).
  class TARNIX_SCOPED_CAPABILITY TLock {
   public:
    explicit TLock(const TTranserThread& thread) TARNIX_ACQUIRE(thread.lock_)
        : mutex_(thread.lock_) {
      mutex_.Lock();
    }
    ~TLock() TARNIX_RELEASE() { mutex_.Unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TRecursiveMutex& mutex_;
  };
  int BufferSize() const;
  // Kept within 1..kMaxBufferSize (a value outside is logged and clamped).
  void SetBufferSize(int size);
  uint8_t PacketType() const;
  // 0 becomes ptNormal.
  void SetPacketType(uint8_t value);

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  bool Closing() const { return closing_.load(std::memory_order_acquire); }
  // An incoming link answers as a listening program does: an accepted one, or
  // a relayed one whose relay said so.
  bool Incoming() const { return incoming_.load(std::memory_order_acquire); }
  // Reached through the connection service's relay (SetRelayHello).
  bool Relayed() const { return !relayHello_.empty(); }
  const std::string& RemoteHost() const { return remoteHost_; }
  int RemotePort() const { return remotePort_; }
  // Exists for the thread object's whole life; connected while the link is up.
  TTranserSocket& Socket() { return socket_; }
  // The link runs inside TLS (from tnConnected on), with this peer identity.
  bool Secure() const { return socket_.Secure(); }
  std::string PeerFingerprint() const { return socket_.PeerFingerprint(); }
  // An outgoing TLS offer was answered with the plain banner: the peer speaks
  // the plain protocol only. Told with tnProtocolInvalid.
  bool PeerSpokePlain() const { return peerSpokePlain_.load(std::memory_order_acquire); }
  // The errno of a failed outgoing connect (set before tnConnectFailed), else 0.
  int ConnectError() const { return connectError_.load(std::memory_order_acquire); }
  // Milliseconds since the banner exchange ended (since construction before).
  uint32_t ConnectingTime() const;
  // Time from the last tcPing to its tcPong, ms.
  uint32_t PingTime() const { return pingTime_.load(std::memory_order_relaxed); }
  uint32_t LastPongTick() const { return lastPongTick_.load(std::memory_order_relaxed); }

  // Authentication of an incoming peer, decided by the owner. Until it is
  // marked, the peer may open one small host message at a time, and the link
  // ends kAuthenticationTimeoutMs after its accept unless held: the owner holds
  // a link while its peer's request waits on the user, and lets go when the
  // request is answered or replaced. Outgoing links are not bound by this.
  void MarkAuthenticated();
  bool Authenticated() const { return authenticated_.load(std::memory_order_acquire); }
  // An anonymous peer: let in like an authenticated one (its tasks flow, no
  // authentication deadline), but its slot counts as unauthenticated when a
  // waiting connection needs one (EvictableFor).
  void MarkAnonymous();
  bool Anonymous() const { return anonymous_.load(std::memory_order_acquire); }
  void SetAuthenticationHold(bool held);
  // Lets go of the hold but leaves the link graceMs more past its deadline, to
  // carry the owner's answer to the peer.
  void ReleaseAuthenticationHold(uint32_t graceMs);
  bool AuthenticationHeld() const { return authHold_.load(std::memory_order_acquire); }
  // Milliseconds since the accept of an incoming link not yet authenticated;
  // 0 for an authenticated or outgoing one.
  uint32_t UnauthenticatedFor() const;
  // Milliseconds since the accept of an incoming link that may give up its
  // slot to a waiting connection: one not authenticated, or an anonymous one;
  // 0 for any other.
  uint32_t EvictableFor() const;

  TTranserTaskList& Tasks() { return engine_.Tasks(); }
  TTaskEngine& Engine() { return engine_; }
  TTranserCommander& Commander() { return commander_; }

  // Task operations (any thread); see TTaskEngine.
  TTranserTask* NewTask(std::string_view name, TStream* stream, uint32_t tag,
                        std::span<const uint8_t> initialInfo, uint8_t packetType,
                        uint8_t bufferType, TBufferProc bufferProc = {});
  bool AcceptTask(int64_t uid, TStream* dest, uint32_t tag);
  bool DenyTask(int32_t code, int64_t uid);
  bool AbortTask(int64_t uid);
  bool SuspendTask(int64_t uid);
  bool ResumeTask(int64_t uid);

 private:
  struct TPrivate {};

 public:
  TTranserThread(TPrivate, std::string remoteHost, int remotePort,
                 std::shared_ptr<TServerSocketThread> serverThread,
                 std::shared_ptr<const TTickClock> clock);

 private:
  void Run();
  void Execute();
  bool Handshake();
  // Sends the relay hello and reads the answer: 0 when joined, ETIMEDOUT when
  // the member did not come in time, ECONNREFUSED on a refusal.
  int JoinAtRelay();
  enum class TSecurity { Plain, Secured, Failed };
  // Incoming: the peer's first byte decides between TLS and the plain banner.
  TSecurity AcceptSecurity(uint32_t start);
  // Drives the TLS handshake to its end within the banner wait from start.
  TSecurity SecureHandshake(uint32_t start);
  // Waits for the socket to be ready for events (or a wake-up) until limitMs
  // from start have passed; false when they have.
  bool WaitForPeer(uint32_t start, uint32_t limitMs, short events = POLLIN);
  void MainLoop();
  void ProcessingStep();
  // At the end of the loop: what is queued, with a failing handler logged.
  void DeliverTaskNotifications();
  void KeepAlive();
  void Dispatch(const TTranserCommandInfo& command);
  void WaitForWork();
  void FinalSteps();
  void Notify(int code);
  void RaiseError(const std::exception& error);
  uint32_t Now() const { return clock_->Now(); }

  // TTaskConnection
  uint8_t ConnectionState() const override { return State(); }
  int ChunkBufferSize() const override { return BufferSize(); }
  uint8_t DefaultPacketType() const override { return PacketType(); }
  void QueueTaskCommand(uint8_t commandType, std::vector<uint8_t> payload) override;
  void NotifyTask(TTranserTask& task, int code) override;
  void WakeConnection() override { wakeup_.Signal(); }
  bool PeerTrusted() const override { return !Incoming() || Authenticated(); }
  bool LinkEncrypted() const override { return Secure(); }
  // Ends the loop when a bound is broken; true when it did.
  bool BoundsBroken();
  // An incoming peer, not held, unauthenticated past kAuthenticationTimeoutMs.
  bool AuthenticationExpired() const;

  // Constant after construction.
  const std::string remoteHost_;
  const int remotePort_;
  // Constant after construction, but for a relayed link, whose connection
  // thread sets it once from the relay's answer, before tnConnected.
  std::atomic<bool> incoming_;
  const std::shared_ptr<TServerSocketThread> serverThread_;
  const std::shared_ptr<const TTickClock> clock_;
  int pendingFd_ = -1;  // incoming: the accepted descriptor until Execute adopts it

  TTranserEvents events_;   // set before Start, read by the connection thread
  TTlsContextPtr tls_;      // set before Start
  bool offerTls_ = false;   // set before Start
  std::string relayHello_;  // set before Start; empty: a direct link
  std::atomic<bool> peerSpokePlain_{false};
  std::atomic<int> connectError_{0};

  mutable TRecursiveMutex lock_;
  int bufferSize_ TARNIX_GUARDED_BY(lock_) = kDefaultBufferSize;
  uint8_t packetType_ TARNIX_GUARDED_BY(lock_) = ptNormal;

  std::atomic<uint8_t> state_{csStarting};
  std::atomic<bool> closing_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> authenticated_{false};
  std::atomic<bool> authHold_{false};
  std::atomic<bool> anonymous_{false};
  // A grace past the authentication deadline (0: none), counted from graceStart_.
  std::atomic<uint32_t> graceStart_{0};
  std::atomic<uint32_t> graceMs_{0};
  std::atomic<uint32_t> connectTick_;
  // Start of the banner wait: the accept (incoming, taken when built on the
  // accept thread) or the end of the connect (outgoing).
  std::atomic<uint32_t> bannerStart_;
  std::atomic<uint32_t> pingTime_{0};
  std::atomic<uint32_t> lastPongTick_;
  // Connection thread only:
  uint32_t lastPingTick_ = 0;
  bool pingSent_ = false;

  TWakeup wakeup_;
  TTranserSocket socket_;
  TTranserCommander commander_;
  TTaskEngine engine_;

  std::thread thread_;
  mutable TMutex finishMutex_;
  TCondVar finishCondition_;
  bool started_ TARNIX_GUARDED_BY(finishMutex_) = false;
  bool finished_ TARNIX_GUARDED_BY(finishMutex_) = false;
};

}  // namespace tarnix
