#pragma once
// TServerSocketThread: the accept thread of a TTranserServer and its list of the
// connection threads it started (at most TTranserServer::kMaxThreads at once).
// While the list is full it waits on a condition for a slot to free; pending
// connections meanwhile stay in the listening socket's backlog, and when one
// waits, the oldest peer unauthenticated (or anonymous) for more than a few
// seconds is ended to make room (members' links never are). When it ends it
// terminates every connection thread in its list and waits until all have left.
//
// An incoming TTranserThread keeps a reference to it, takes its accepted
// connection from it when built (TakePendingConnection), raises the server's
// OnClientConnected through it, and leaves its list when it has ended.
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "transport/sync/Mutex.h"

namespace tarnix {

class TTranserServer;
class TTranserSocket;
class TTranserThread;

class TServerSocketThread : public std::enable_shared_from_this<TServerSocketThread> {
 public:
  TServerSocketThread(TTranserServer& server, int listenFd, std::size_t maxThreads);
  ~TServerSocketThread();
  TServerSocketThread(const TServerSocketThread&) = delete;
  TServerSocketThread& operator=(const TServerSocketThread&) = delete;

  void Start();
  // Ends the accept loop, then every listed connection thread; returns when all
  // have left the list. Not to be called from one of those connection threads.
  void Stop();

  // The descriptor just accepted, for the connection thread being built (-1 when
  // none is waiting). The caller owns it.
  int TakePendingConnection();
  // Called by an incoming connection thread on its own thread.
  void ClientConnected(TTranserSocket& client);
  void ThreadEnded(const TTranserThread* thread);
  std::size_t ThreadCount() const;

 private:
  void Run();
  void AcceptOne();
  bool WaitForSlot();
  bool ConnectionWaiting() const;
  // Ends the oldest peer unauthenticated for too long; false when there is none.
  bool EvictForWaitingConnection() TARNIX_REQUIRES(mutex_);

  TTranserServer& server_;  // outlives this thread's connection threads (Stop waits)
  const int listenFd_;      // owned by the server
  const std::size_t maxThreads_;
  int stopFd_ = -1;  // eventfd that wakes the accept wait
  std::thread thread_;

  mutable TMutex mutex_;
  TCondVar slotFreed_;
  std::vector<std::shared_ptr<TTranserThread>> threads_ TARNIX_GUARDED_BY(mutex_);
  bool stopping_ TARNIX_GUARDED_BY(mutex_) = false;
  int pendingFd_ = -1;  // accept thread only, while OnGetTranserThread runs
};

}  // namespace tarnix
