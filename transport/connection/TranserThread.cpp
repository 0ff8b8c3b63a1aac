#include "transport/connection/TranserThread.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "transport/log/Log.h"
#include "transport/secure/TlsPolicy.h"
#include "transport/server/ServerSocketThread.h"
#include "transport/wire/CommandPayloads.h"
#include "transport/wire/TranserErrors.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {
namespace {

// The longest idle wait. Whatever another thread hands a connection signals
// its wake-up, and the loop's own deadlines (ping, watchdog, authentication)
// are computed, so an idle link wakes only when one falls due.
constexpr uint32_t kIdleWaitMs = TTranserThread::kPingIntervalMs + 1;
// Before the first ping has gone out (it waits for room among unsent commands).
constexpr int kFirstPingWaitMs = 10;
// Slice of the banner wait, so that a test clock moving is seen soon.
constexpr uint32_t kBannerPollMs = 100;
// The relay's answers (the service's relay protocol; the transport knows only these lines).
constexpr std::string_view kRelayAnswerConnect = "ok connect";
constexpr std::string_view kRelayAnswerAccept = "ok accept";
constexpr std::size_t kMaxRelayAnswerLength = 64;

std::string Describe(TTranserSocket& socket) {
  const std::string host = socket.RemoteHost();
  return host.empty() ? std::string("(no peer)") : host + ":" + socket.RemotePort();
}

}  // namespace

std::shared_ptr<TTranserThread> TTranserThread::Create(std::string remoteHost, int remotePort,
                                                       std::shared_ptr<const TTickClock> clock) {
  return std::make_shared<TTranserThread>(TPrivate{}, std::move(remoteHost), remotePort, nullptr,
                                          std::move(clock));
}

std::shared_ptr<TTranserThread> TTranserThread::Create(TServerSocketThread& serverThread,
                                                       std::shared_ptr<const TTickClock> clock) {
  auto thread = std::make_shared<TTranserThread>(TPrivate{}, std::string(), 0,
                                                 serverThread.shared_from_this(), std::move(clock));
  thread->pendingFd_ = serverThread.TakePendingConnection();
  thread->bannerStart_.store(thread->Now(), std::memory_order_relaxed);
  return thread;
}

TTranserThread::TTranserThread(TPrivate, std::string remoteHost, int remotePort,
                               std::shared_ptr<TServerSocketThread> serverThread,
                               std::shared_ptr<const TTickClock> clock)
    : remoteHost_(std::move(remoteHost)),
      remotePort_(remotePort),
      incoming_(remoteHost_.empty()),
      serverThread_(std::move(serverThread)),
      clock_(clock ? std::move(clock) : SystemTickClock()),
      connectTick_(clock_->Now()),
      bannerStart_(clock_->Now()),
      lastPongTick_(clock_->Now()),
      commander_([this] { wakeup_.Signal(); }),
      engine_(*this, clock_) {}

TTranserThread::~TTranserThread() {
  if (thread_.joinable()) {
    // The last reference goes on the connection thread itself at the end of
    // Run; the thread is then past everything that touches this object.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (pendingFd_ >= 0) close(pendingFd_);
}

void TTranserThread::SetEvents(TTranserEvents events) {
  TRecursiveLock lock(lock_);
  events_ = std::move(events);
}

void TTranserThread::SetTls(TTlsContextPtr context, bool offerTls) {
  TRecursiveLock lock(lock_);
  tls_ = std::move(context);
  offerTls_ = offerTls;
}

void TTranserThread::SetRelayHello(std::string hello) {
  TRecursiveLock lock(lock_);
  relayHello_ = std::move(hello);
}

void TTranserThread::Start() {
  {
    TMutexLock lock(finishMutex_);
    if (started_) return;
    started_ = true;
  }
  thread_ = std::thread([self = shared_from_this()]() mutable {
    self->Run();
    self.reset();  // may free the object; nothing of it is used after this
  });
}

void TTranserThread::Disconnect() {
  socket_.Close();
  closing_.store(true, std::memory_order_release);
  Terminate();
}

void TTranserThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  wakeup_.Signal();
}

void TTranserThread::WaitFor() {
  TMutexLock lock(finishMutex_);
  while (!finished_) finishCondition_.Wait(lock);
}

bool TTranserThread::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TMutexLock lock(finishMutex_);
  while (!finished_) {
    if (!finishCondition_.WaitUntil(lock, deadline)) return finished_;
  }
  return true;
}

bool TTranserThread::Finished() const {
  TMutexLock lock(finishMutex_);
  return finished_;
}

int TTranserThread::BufferSize() const {
  TRecursiveLock lock(lock_);
  return bufferSize_;
}

void TTranserThread::SetBufferSize(int size) {
  // The size may come from a peer (imSettings); a chunk size of 0 or less, or
  // above what a peer accepts, would break the chunking.
  if (size < 1 || size > kMaxBufferSize) {
    WriteLog("Buffer size " + std::to_string(size) + " outside 1.." +
             std::to_string(kMaxBufferSize) + " clamped");
    size = size < 1 ? 1 : kMaxBufferSize;
  }
  TRecursiveLock lock(lock_);
  bufferSize_ = size;
}

uint8_t TTranserThread::PacketType() const {
  TRecursiveLock lock(lock_);
  return packetType_;
}

void TTranserThread::SetPacketType(uint8_t value) {
  TRecursiveLock lock(lock_);
  packetType_ = value == 0 ? static_cast<uint8_t>(ptNormal) : value;
}

void TTranserThread::MarkAuthenticated() {
  authenticated_.store(true, std::memory_order_release);
  authHold_.store(false, std::memory_order_release);
}

void TTranserThread::SetAuthenticationHold(bool held) {
  authHold_.store(held, std::memory_order_release);
  wakeup_.Signal();
}

void TTranserThread::ReleaseAuthenticationHold(uint32_t graceMs) {
  graceStart_.store(Now(), std::memory_order_relaxed);
  graceMs_.store(graceMs, std::memory_order_release);
  SetAuthenticationHold(false);
}

void TTranserThread::MarkAnonymous() {
  anonymous_.store(true, std::memory_order_release);
  MarkAuthenticated();
}

uint32_t TTranserThread::UnauthenticatedFor() const {
  if (!Incoming() || Authenticated()) return 0;
  return TicksSince(Now(), bannerStart_.load(std::memory_order_relaxed));
}

uint32_t TTranserThread::EvictableFor() const {
  if (!Incoming() || (Authenticated() && !Anonymous())) return 0;
  return TicksSince(Now(), bannerStart_.load(std::memory_order_relaxed));
}

bool TTranserThread::BoundsBroken() {
  if (commander_.KeptBeyondBounds()) {
    WriteLog("Peer acknowledges nothing: " + std::to_string(commander_.KeptCount()) +
             " commands of " + std::to_string(commander_.KeptBytes()) + " bytes kept - " +
             Describe(socket_));
    Terminate();
    return true;
  }
  if (AuthenticationExpired()) {
    WriteLog("Not authenticated within " + std::to_string(kAuthenticationTimeoutMs / 1000) +
             " s: " + Describe(socket_));
    Terminate();
    return true;
  }
  return false;
}

bool TTranserThread::AuthenticationExpired() const {
  if (AuthenticationHeld() || UnauthenticatedFor() <= kAuthenticationTimeoutMs) return false;
  const uint32_t grace = graceMs_.load(std::memory_order_acquire);
  return grace == 0 || TicksSince(Now(), graceStart_.load(std::memory_order_relaxed)) > grace;
}

uint32_t TTranserThread::ConnectingTime() const {
  return TicksSince(Now(), connectTick_.load(std::memory_order_relaxed));
}

// --- Task operations ----------------------------------------------------------

TTranserTask* TTranserThread::NewTask(std::string_view name, TStream* stream, uint32_t tag,
                                      std::span<const uint8_t> initialInfo, uint8_t packetType,
                                      uint8_t bufferType, TBufferProc bufferProc) {
  return engine_.NewTask(name, stream, tag, initialInfo, packetType, bufferType,
                         std::move(bufferProc));
}

bool TTranserThread::AcceptTask(int64_t uid, TStream* dest, uint32_t tag) {
  return engine_.AcceptTask(uid, dest, tag);
}

bool TTranserThread::DenyTask(int32_t code, int64_t uid) {
  return engine_.DenyTask(code, uid);
}
bool TTranserThread::AbortTask(int64_t uid) {
  return engine_.AbortTask(uid);
}
bool TTranserThread::SuspendTask(int64_t uid) {
  return engine_.SuspendTask(uid);
}
bool TTranserThread::ResumeTask(int64_t uid) {
  return engine_.ResumeTask(uid);
}

void TTranserThread::QueueTaskCommand(uint8_t commandType, std::vector<uint8_t> payload) {
  commander_.QueueCommand(commandType, std::move(payload));
}

void TTranserThread::NotifyTask(TTranserTask& task, int code) {
  if (events_.OnTaskNotify) events_.OnTaskNotify(*this, task, code);
}

void TTranserThread::Notify(int code) {
  if (!events_.OnTranserNotify) return;
  try {
    events_.OnTranserNotify(*this, code);
  } catch (const std::exception& e) {
    WriteLog("Connection notification " + std::to_string(code) + " failed: " + e.what());
  } catch (...) {
    WriteLog("Connection notification " + std::to_string(code) + " failed");
  }
}

void TTranserThread::RaiseError(const std::exception& error) {
  WriteLog("Connection ended by an error: " + std::string(error.what()) + " (" + Describe(socket_) +
           ")");
  if (!events_.OnTranserError) return;
  try {
    events_.OnTranserError(*this, error);
  } catch (...) {
    WriteLog("OnTranserError handler failed");
  }
}

// --- The thread -------------------------------------------------------------

void TTranserThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    // Failures outside the loop (socket options, a handler) end the
    // connection without OnTranserError.
    WriteLog("Connection failed: " + std::string(e.what()) + " (" + Describe(socket_) + ")");
  } catch (...) {
    WriteLog("Connection failed (" + Describe(socket_) + ")");
  }
  FinalSteps();
}

void TTranserThread::Execute() {
  state_.store(csStarting, std::memory_order_release);
  commander_.SetSocket(&socket_);
  // A frame begun and left unfinished holds the link no longer than its bounds.
  commander_.SetStopWaiting([this] { return Terminated() || AuthenticationExpired(); });
  if (!incoming_) {
    socket_.SetRemote(remoteHost_, std::to_string(remotePort_));
    if (!socket_.Connect()) {
      connectError_.store(socket_.LastError(), std::memory_order_release);
      Notify(tnConnectFailed);
      Terminate();
    } else if (const int error = Relayed() ? JoinAtRelay() : 0; error != 0) {
      connectError_.store(error, std::memory_order_release);
      Notify(tnConnectFailed);
      Terminate();
    }
    bannerStart_.store(Now(), std::memory_order_relaxed);
  } else {
    const int fd = pendingFd_;
    pendingFd_ = -1;
    if (!socket_.Adopt(fd)) {
      Notify(tnConnectFailed);
      Terminate();
    } else if (serverThread_) {
      serverThread_->ClientConnected(socket_);
    }
  }
  if (Terminated()) return;

  // The socket buffers are this side's own matter (no peer sees them): room
  // for a few chunks lets the kernel move data while this thread makes the
  // next chunk, which measured about 15 % less CPU per byte than a buffer
  // of one chunk.
  const int socketBuffer = std::max(BufferSize() * kSocketBufferChunks, kMinSocketBuffer);
  socket_.SetSendBufferSize(socketBuffer);
  socket_.SetReceiveBufferSize(socketBuffer);

  state_.store(csHandshake, std::memory_order_release);
  const bool handshaken = Handshake();
  if (handshaken) {
    Notify(tnConnected);
  } else {
    Notify(tnProtocolInvalid);
    Terminate();
  }
  connectTick_.store(Now(), std::memory_order_relaxed);
  // Once tnConnected was told, the loop's closing steps (tnDisconnecting, tasks
  // aborted) always follow, even when the peer is already gone.
  if (handshaken) MainLoop();
}

bool TTranserThread::Handshake() {
  // The wait is this connection's own, counted from its accept (or connect):
  // whatever time its thread took to start is part of it, and a banner that is
  // already there when the thread looks passes however late it looks.
  uint32_t start = bannerStart_.load(std::memory_order_relaxed);
  try {
    if (tls_ && (Incoming() || offerTls_)) {
      const TSecurity security = Incoming() ? AcceptSecurity(start) : SecureHandshake(start);
      if (security == TSecurity::Failed) return false;
      // The banner inside TLS gets the wait a plain banner gets.
      if (security == TSecurity::Secured) start = Now();
    }
    socket_.SendBuf(kBanner.data(), static_cast<int64_t>(kBanner.size()), false);
    uint8_t banner[kBannerSize] = {};
    std::size_t got = 0;
    for (;;) {
      const int64_t n = socket_.ReceiveSome(std::span(banner + got, kBannerSize - got));
      if (n == 0) return false;  // the peer hung up
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        // A wrong byte fails at once: no need to hold the slot for the rest.
        if (std::memcmp(banner, kBanner.data(), got) != 0) return false;
        if (got == kBannerSize) return true;
        continue;
      }
      if (!WaitForPeer(start, kBannerWaitMs)) return false;
    }
  } catch (const std::exception& e) {
    // A reset or another socket error.
    if (socket_.Tls() != nullptr) WriteLog(std::string(e.what()) + ": " + Describe(socket_));
    return false;
  } catch (...) {
    return false;
  }
}

int TTranserThread::JoinAtRelay() {
  int error = ECONNREFUSED;
  try {
    socket_.SendBuf(relayHello_.data(), static_cast<int64_t>(relayHello_.size()), true);
    const uint32_t start = Now();
    std::string line;
    // One byte at a time: what follows the answer is the member's, and
    // belongs to the handshake.
    while (line.size() < kMaxRelayAnswerLength) {
      uint8_t byte = 0;
      const int64_t n = socket_.ReceiveSome(std::span(&byte, 1));
      if (n == 0) break;  // the relay refused or went away
      if (n < 0) {
        if (!WaitForPeer(start, kRelayWaitMs)) {
          if (!Terminated()) error = ETIMEDOUT;
          break;
        }
        continue;
      }
      if (byte == '\n') {
        if (line == kRelayAnswerConnect || line == kRelayAnswerAccept) {
          incoming_.store(line == kRelayAnswerAccept, std::memory_order_release);
          WriteLog("Relay joined: " + Describe(socket_) + " (" + line + ")");
          return 0;
        }
        break;
      }
      line += static_cast<char>(byte);
    }
    WriteLog("Relay did not join: " + Describe(socket_) + (line.empty() ? "" : " (" + line + ")"));
  } catch (const std::exception& e) {
    WriteLog("Relay failed: " + std::string(e.what()) + " (" + Describe(socket_) + ")");
  }
  return error;
}

bool TTranserThread::WaitForPeer(uint32_t start, uint32_t limitMs, short events) {
  if (Terminated() || !socket_.Connected()) return false;
  const uint32_t elapsed = TicksSince(Now(), start);
  if (elapsed >= limitMs) return false;
  const int waitMs = static_cast<int>(std::min<uint32_t>(limitMs - elapsed, kBannerPollMs));
  (void)socket_.PollWithWakeup(events, wakeup_.Fd(), waitMs);
  wakeup_.Clear();
  return true;
}

TTranserThread::TSecurity TTranserThread::AcceptSecurity(uint32_t start) {
  // Nothing is sent before the peer's first byte: a TLS client must see its
  // ServerHello first, and a plain peer sends its banner at once anyway. A
  // peer that waits for our banner before sending its own still gets it, in
  // time for its banner wait.
  for (;;) {
    uint8_t first = 0;
    const int64_t n = socket_.PeekRaw(std::span(&first, 1));
    if (n == 0) return TSecurity::Failed;  // the peer hung up
    if (n > 0) {
      if (first != kTlsHandshakeRecord) return TSecurity::Plain;
      return SecureHandshake(start);
    }
    if (!WaitForPeer(start, kFirstByteWaitMs)) {
      const bool open = !Terminated() && socket_.Connected();
      return open ? TSecurity::Plain : TSecurity::Failed;
    }
  }
}

TTranserThread::TSecurity TTranserThread::SecureHandshake(uint32_t start) {
  socket_.StartTls(*tls_, Incoming() ? TTlsSession::TRole::Server : TTlsSession::TRole::Client);
  TTlsSession& session = *socket_.Tls();
  for (;;) {
    switch (session.Handshake()) {
      case TTlsSession::TStep::Done:
        socket_.SetSecure(session.PeerFingerprint());
        return TSecurity::Secured;
      case TTlsSession::TStep::Failed:
        // An offer answered with the plain banner: the peer speaks only the
        // plain protocol. Anything else is a failed handshake.
        if (session.AnswerWasNotTls()) {
          peerSpokePlain_.store(session.FirstAnswerByte() == static_cast<uint8_t>(kBanner[0]),
                                std::memory_order_release);
        } else {
          WriteLog(session.FailureText() + ": " + Describe(socket_));
        }
        return TSecurity::Failed;
      case TTlsSession::TStep::WantRead:
        if (!WaitForPeer(start, kBannerWaitMs, POLLIN)) return TSecurity::Failed;
        break;
      case TTlsSession::TStep::WantWrite:
        if (!WaitForPeer(start, kBannerWaitMs, POLLOUT)) return TSecurity::Failed;
        break;
    }
  }
}

void TTranserThread::MainLoop() {
  state_.store(csEstablished, std::memory_order_release);
  // The watchdog counts from the start of the loop, not from construction (a
  // slow connect must not look like a silent peer).
  lastPongTick_.store(Now(), std::memory_order_relaxed);
  // Whatever step fails (the exchange, a processing step, the wait or the
  // liveness check), the closing steps below still run: every task is told
  // it finished before it is freed.
  try {
    while (!Terminated() && (commander_.HasBufferedInput() || socket_.IsAlive())) {
      commander_.Exchange();
      if (BoundsBroken()) break;
      if (!Closing()) ProcessingStep();
      WaitForWork();
      if (TicksSince(Now(), lastPongTick_.load(std::memory_order_relaxed)) > kPongTimeoutMs) {
        WriteLog("No answer for " + std::to_string(kPongTimeoutMs) + " ms: " + Describe(socket_));
        Terminate();
      }
    }
  } catch (const std::exception& e) {
    RaiseError(e);
    Terminate();
  }
  state_.store(csClosed, std::memory_order_release);
  closing_.store(true, std::memory_order_release);
  Notify(tnDisconnecting);
  {
    TRecursiveLock lock(lock_);
    TRecursiveLock taskLock(engine_.Tasks().Mutex());
    engine_.AbortAll();
    engine_.PurgeFinished();
  }
  DeliverTaskNotifications();
}

// Each stage runs under Lock and the task list's lock; the task notifications
// it gives are told after both are let go, before the next stage.
void TTranserThread::ProcessingStep() {
  if (State() != csEstablished) return;
  {
    TRecursiveLock lock(lock_);
    TRecursiveLock taskLock(engine_.Tasks().Mutex());
    if (Closing()) return;
    if (commander_.UnsentCount() < kMaxUnsentForPump) {
      KeepAlive();
      engine_.Pump();
    }
  }
  engine_.Tasks().Deliver();
  for (;;) {
    {
      TRecursiveLock lock(lock_);
      TRecursiveLock taskLock(engine_.Tasks().Mutex());
      const TCommandPtr command = commander_.NextReceived();
      if (!command) break;
      Dispatch(*command);
    }
    engine_.Tasks().Deliver();
  }
  {
    TRecursiveLock lock(lock_);
    TRecursiveLock taskLock(engine_.Tasks().Mutex());
    engine_.PurgeFinished();
  }
  engine_.Tasks().Deliver();
}

void TTranserThread::DeliverTaskNotifications() {
  try {
    engine_.Tasks().Deliver();
  } catch (const std::exception& e) {
    WriteLog("Task notification failed: " + std::string(e.what()) + " (" + Describe(socket_) + ")");
  } catch (...) {
    WriteLog("Task notification failed (" + Describe(socket_) + ")");
  }
}

void TTranserThread::KeepAlive() {
  if (Closing()) return;
  const uint32_t now = Now();
  // The first ping goes in the first step, whatever the clock reads.
  if (pingSent_ && TicksSince(now, lastPingTick_) <= kPingIntervalMs) return;
  commander_.QueueCommand(tcPing, BuildPingPayload(now));
  lastPingTick_ = now;
  pingSent_ = true;
}

void TTranserThread::Dispatch(const TTranserCommandInfo& command) {
  switch (command.CommandType) {
    case tcPing: {
      (void)ParsePingPayload(tcPing, command.Data);  // at least the 4 tick bytes
      commander_.QueueCommand(tcPong,
                              std::span<const uint8_t>(command.Data.data(), kPingPayloadSize));
      break;
    }
    case tcClose:
      Disconnect();
      socket_.Close();
      break;
    case tcPong: {
      const uint32_t tick = ParsePingPayload(tcPong, command.Data);
      const uint32_t now = Now();
      pingTime_.store(TicksSince(now, tick), std::memory_order_relaxed);
      lastPongTick_.store(now, std::memory_order_relaxed);
      break;
    }
    case tcNewTask:
    case tcAcceptTask:
    case tcDenyTask:
    case tcTaskData:
    case tcAbortTask:
    case tcSuspendTask:
    case tcResumeTask:
      engine_.HandleCommand(command);
      break;
    default:
      throw ETranserPacketCrashError::ForType(command.CommandType);
  }
}

void TTranserThread::WaitForWork() {
  if (Terminated() || Closing()) return;
  const int unsent = commander_.UnsentCount();
  // Chunks to produce and room to queue them: go on at once.
  if (unsent < kMaxUnsentForPump && engine_.HasWorkToPump()) return;
  if (commander_.HasBufferedInput() || commander_.ReceiveList().Count() > 0 ||
      socket_.HasBufferedInput()) {
    return;
  }
  const short events = static_cast<short>(POLLIN | (unsent > 0 ? POLLOUT : 0));
  // A wait until the next deadline falls due that ends early on socket data,
  // room for unsent commands, or a wake-up from another thread.
  const uint32_t now = Now();
  const auto until = [now](uint32_t since, uint32_t limit) {
    // Each check fires once more than limit has passed.
    const uint32_t elapsed = TicksSince(now, since);
    return elapsed > limit ? 0u : limit + 1 - elapsed;
  };
  uint32_t waitMs = std::min(kIdleWaitMs, clock_->RereadWithinMs());
  if (State() == csEstablished) {
    if (!pingSent_) {
      waitMs = std::min<uint32_t>(waitMs, kFirstPingWaitMs);
    } else {
      waitMs = std::min(waitMs, std::max(1u, until(lastPingTick_, kPingIntervalMs)));
    }
    waitMs = std::min(waitMs, until(lastPongTick_.load(std::memory_order_relaxed), kPongTimeoutMs));
  }
  if (Incoming() && !Authenticated() && !AuthenticationHeld()) {
    uint32_t authWait =
        until(bannerStart_.load(std::memory_order_relaxed), kAuthenticationTimeoutMs);
    if (const uint32_t grace = graceMs_.load(std::memory_order_acquire); grace != 0) {
      authWait = std::max(authWait, until(graceStart_.load(std::memory_order_relaxed), grace));
    }
    waitMs = std::min(waitMs, authWait);
  }
  (void)socket_.PollWithWakeup(events, wakeup_.Fd(), static_cast<int>(waitMs));
  wakeup_.Clear();
}

void TTranserThread::FinalSteps() {
  state_.store(csClosed, std::memory_order_release);
  try {
    {
      TRecursiveLock lock(lock_);
      TRecursiveLock taskLock(engine_.Tasks().Mutex());
      engine_.Clear();
    }
    engine_.Tasks().Deliver();
  } catch (...) {
    WriteLog("Clearing the task list failed (" + Describe(socket_) + ")");
  }
  if (socket_.Secure() && socket_.Connected()) {
    // The close alert, if the socket takes it now; no wait for a peer that
    // reads nothing.
    try {
      socket_.Tls()->Close();
    } catch (...) {
    }
  }
  socket_.Close();
  Notify(tnDisconnected);
  if (events_.OnTranserEnd) {
    try {
      events_.OnTranserEnd(*this);
    } catch (...) {
      WriteLog("OnTranserEnd handler failed");
    }
  }
  socket_.Release();
  Terminate();
  if (serverThread_) serverThread_->ThreadEnded(this);
  {
    TMutexLock lock(finishMutex_);
    finished_ = true;
  }
  finishCondition_.NotifyAll();
}

}  // namespace tarnix
