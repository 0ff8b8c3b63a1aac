#pragma once
// TTranserServer listens on a TCP port (all IPv4 addresses) and turns
// every incoming connection into a TTranserThread. It does not build connection
// threads itself: its accept thread asks the owner through OnGetTranserThread,
// so the owner can register the thread and set its events before it runs. With
// no handler, or a handler that gives no thread (e.g. while the program shuts
// down), the connection is accepted and closed at once. At most kMaxThreads
// incoming connections run at once; the next one is served when a slot frees.
//
// Closing the server ends every incoming connection through its normal final
// steps and returns when all have ended; outgoing connections are not affected.
// Close (and the destructor) must not be called from one of its connection
// threads.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "transport/sync/Mutex.h"

namespace tarnix {

class TServerSocketThread;
class TTranserSocket;
class TTranserThread;

class TTranserServer {
 public:
  static constexpr std::size_t kMaxThreads = 10;
  // Ten peers may arrive in the same moment: a queue shorter than that
  // overflows, and the kernel then finishes the extra connections late, their
  // first bytes held back for over a second after the accept, so peers that
  // sent their banner in time failed the banner check.
  static constexpr int kBacklog = 64;

  // Runs on the accept thread. Build the thread with
  // TTranserThread::Create(serverSocketThread), register it, and return it (it is
  // started by the accept thread), or return null to refuse the connection.
  using TGetTranserThreadEvent = std::function<std::shared_ptr<TTranserThread>(
      TTranserServer& sender, TServerSocketThread& serverSocketThread)>;
  // Runs on the new connection's thread, after the accept, before the banner.
  using TClientConnectedEvent = std::function<void(TTranserServer& sender, TTranserSocket& client)>;

  TTranserServer();
  ~TTranserServer();
  TTranserServer(const TTranserServer&) = delete;
  TTranserServer& operator=(const TTranserServer&) = delete;

  // Set these before Open.
  void SetOnGetTranserThread(TGetTranserThreadEvent handler);
  void SetOnClientConnected(TClientConnectedEvent handler);
  // Decimal text; "0" lets the system choose (see BoundPort).
  void SetLocalPort(std::string port);
  std::string LocalPort() const;

  // Takes the port (bind and listen) without accepting yet: peers that come
  // now wait in the backlog until Open. 0, or the errno of the failure
  // (EINVAL for a port that is not a number); a log line says why.
  int Reserve();
  // Reserves the port when that is not done yet and starts accepting. Raises
  // nothing: when the port cannot be bound the server simply does not listen
  // and false is returned.
  bool Open();
  void Close();
  // Accepting (Open succeeded and Close has not run).
  bool Active() const;
  // The port actually listened on (0 when not listening).
  int BoundPort() const;
  // Incoming connection threads running now.
  std::size_t ThreadCount() const;

  // Used by the accept thread and the connection threads.
  std::shared_ptr<TTranserThread> DoGetTranserThread(TServerSocketThread& serverSocketThread);
  void DoClientConnected(TTranserSocket& client);

 private:
  int ReserveLocked() TARNIX_REQUIRES(mutex_);

  mutable TMutex mutex_;
  std::string localPort_ TARNIX_GUARDED_BY(mutex_) = "8007";
  int listenFd_ TARNIX_GUARDED_BY(mutex_) = -1;  // reserved or accepting
  std::shared_ptr<TServerSocketThread> acceptThread_ TARNIX_GUARDED_BY(mutex_);
  TGetTranserThreadEvent onGetTranserThread_;  // set before Open
  TClientConnectedEvent onClientConnected_;    // set before Open
};

}  // namespace tarnix
