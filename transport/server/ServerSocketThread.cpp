#include "transport/server/ServerSocketThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/server/TranserServer.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {
namespace {

constexpr int kAcceptRetryMs = 100;
// While every slot is held: how often to look for a connection that waits.
constexpr int kFullRecheckMs = 200;

}  // namespace

TServerSocketThread::TServerSocketThread(TTranserServer& server, int listenFd,
                                         std::size_t maxThreads)
    : server_(server),
      listenFd_(listenFd),
      maxThreads_(maxThreads),
      stopFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (stopFd_ < 0) throw std::runtime_error("eventfd failed - " + std::to_string(errno));
}

TServerSocketThread::~TServerSocketThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (pendingFd_ >= 0) close(pendingFd_);
  close(stopFd_);
}

void TServerSocketThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TServerSocketThread::Stop() {
  {
    TMutexLock lock(mutex_);
    stopping_ = true;
  }
  slotFreed_.NotifyAll();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t rc = write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

int TServerSocketThread::TakePendingConnection() {
  const int fd = pendingFd_;
  pendingFd_ = -1;
  return fd;
}

void TServerSocketThread::ClientConnected(TTranserSocket& client) {
  try {
    server_.DoClientConnected(client);
  } catch (const std::exception& e) {
    WriteLog(std::string("OnClientConnected handler failed: ") + e.what());
  }
}

void TServerSocketThread::ThreadEnded(const TTranserThread* thread) {
  std::shared_ptr<TTranserThread> leaving;  // released outside the lock
  {
    TMutexLock lock(mutex_);
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [thread](const auto& t) { return t.get() == thread; });
    if (it != threads_.end()) {
      leaving = std::move(*it);
      threads_.erase(it);
    }
  }
  slotFreed_.NotifyAll();
}

std::size_t TServerSocketThread::ThreadCount() const {
  TMutexLock lock(mutex_);
  return threads_.size();
}

bool TServerSocketThread::ConnectionWaiting() const {
  pollfd pending{listenFd_, POLLIN, 0};
  return poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN);
}

bool TServerSocketThread::EvictForWaitingConnection() {
  // Members must always get in: the oldest peer that has stayed
  // unauthenticated past the bound gives up its slot; an anonymous peer counts
  // as unauthenticated here. Members' links, and a peer whose request waits
  // on the user, are never ended for this.
  TTranserThread* oldest = nullptr;
  uint32_t oldestAge = 0;
  for (const auto& thread : threads_) {
    if (thread->Terminated()) return false;  // a slot is freeing already
    if (thread->AuthenticationHeld()) continue;
    const uint32_t age = thread->EvictableFor();
    if (age > kEvictUnauthenticatedAfterMs && age > oldestAge) {
      oldest = thread.get();
      oldestAge = age;
    }
  }
  if (oldest == nullptr) return false;
  WriteLog("Slot freed for a waiting connection: " + oldest->Socket().RemoteHost() + ":" +
           oldest->Socket().RemotePort() +
           (oldest->Anonymous() ? " anonymous" : " unauthenticated") + " for " +
           std::to_string(oldestAge) + " ms");
  oldest->Disconnect();
  return true;
}

bool TServerSocketThread::WaitForSlot() {
  TMutexLock lock(mutex_);
  while (!stopping_ && threads_.size() >= maxThreads_) {
    // Full. Looked at again whenever a slot frees, and every so often for a
    // connection waiting in the backlog while only unauthenticated peers hold
    // the slots.
    if (ConnectionWaiting()) EvictForWaitingConnection();
    slotFreed_.WaitUntil(
        lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullRecheckMs));
  }
  return !stopping_;
}

void TServerSocketThread::Run() {
  while (WaitForSlot()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int rc = poll(fds, 2, -1);
    if (rc < 0 && errno != EINTR) {
      WriteLog("Accept wait failed - " + std::to_string(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) AcceptOne();
  }
  // Every connection of this server ends through its own final steps.
  TMutexLock lock(mutex_);
  for (const auto& thread : threads_) thread->Terminate();
  while (!threads_.empty()) slotFreed_.Wait(lock);
}

void TServerSocketThread::AcceptOne() {
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) return;
    WriteLog("Accept failed - " + std::to_string(error));
    // Out of descriptors and the like: wait a little instead of spinning.
    pollfd stop{stopFd_, POLLIN, 0};
    poll(&stop, 1, kAcceptRetryMs);
    return;
  }
  pendingFd_ = fd;
  std::shared_ptr<TTranserThread> thread;
  try {
    thread = server_.DoGetTranserThread(*this);
  } catch (const std::exception& e) {
    WriteLog(std::string("OnGetTranserThread handler failed: ") + e.what());
  }
  // Not taken by a thread: accepted and closed at once.
  if (pendingFd_ >= 0) {
    close(pendingFd_);
    pendingFd_ = -1;
  }
  if (!thread) return;
  {
    TMutexLock lock(mutex_);
    threads_.push_back(thread);
  }
  thread->Start();
}

}  // namespace tarnix
