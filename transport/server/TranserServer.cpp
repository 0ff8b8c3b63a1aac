/*
 * Owns the listening socket and the accept thread that serves it. Reserve binds and listens under
 * mutex_, and Open reuses that descriptor when it is already set. Open then builds a
 * TServerSocketThread around it with kMaxThreads slots and starts it. Close takes both out under
 * the lock, stops the accept thread outside it, and only then closes the descriptor. The two
 * handlers are called from other threads through DoGetTranserThread and DoClientConnected without
 * the lock, so they must be set before Open.
 */
#include "transport/server/TranserServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/server/ServerSocketThread.h"

namespace tarnix {

TTranserServer::TTranserServer() = default;

TTranserServer::~TTranserServer() {
  // Stops accepting and waits for every incoming connection before the handlers and members are
  // destroyed.
  Close();
}

void TTranserServer::SetOnGetTranserThread(TGetTranserThreadEvent handler) {
  onGetTranserThread_ = std::move(handler);
}

void TTranserServer::SetOnClientConnected(TClientConnectedEvent handler) {
  onClientConnected_ = std::move(handler);
}

void TTranserServer::SetLocalPort(std::string port) {
  TMutexLock lock(mutex_);
  localPort_ = std::move(port);
}

std::string TTranserServer::LocalPort() const {
  TMutexLock lock(mutex_);
  return localPort_;
}

int TTranserServer::Reserve() {
  TMutexLock lock(mutex_);
  return ReserveLocked();
}

int TTranserServer::ReserveLocked() {
  // A port already reserved is kept: a second call returns 0 without binding again, even if
  // localPort_ changed since.
  if (listenFd_ >= 0) return 0;
  int port = -1;
  // from_chars must take the whole text. "80a" stops at 'a' and fails the end check, an empty
  // string gives an error code, and "-1" is caught by port < 0. All of these end in EINVAL. "0"
  // passes and lets the system choose.
  const auto [end, ec] =
      std::from_chars(localPort_.data(), localPort_.data() + localPort_.size(), port);
  if (ec != std::errc() || end != localPort_.data() + localPort_.size() || port < 0 ||
      port > 65535) {
    WriteLog("Server cannot listen: port \"" + localPort_ + "\" is not a port number");
    return EINVAL;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int error = errno;
    WriteLog("Server cannot listen: socket failed - " + std::to_string(error));
    return error;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, kBacklog) != 0) {
    const int error = errno;
    // Closed on failure so listenFd_ stays -1 and a later Reserve or Open tries again.
    close(fd);
    WriteLog("Server cannot listen on port " + localPort_ + " - " + std::to_string(error));
    return error;
  }
  listenFd_ = fd;
  return 0;
}

bool TTranserServer::Open() {
  TMutexLock lock(mutex_);
  // Opening twice changes nothing and reports success.
  if (acceptThread_) return true;
  if (ReserveLocked() != 0) return false;
  // The accept thread gets the descriptor but not its ownership; Close closes it.
  acceptThread_ = std::make_shared<TServerSocketThread>(*this, listenFd_, kMaxThreads);
  acceptThread_->Start();
  return true;
}

void TTranserServer::Close() {
  std::shared_ptr<TServerSocketThread> acceptThread;
  int fd = -1;
  {
    TMutexLock lock(mutex_);
    // Moved out at once, so Active reports false while the stop is still running.
    acceptThread = std::move(acceptThread_);
    fd = listenFd_;
    listenFd_ = -1;
  }
  // Called without the lock held, because Stop returns only after every connection thread has left
  // its list.
  if (acceptThread) acceptThread->Stop();
  // Closed only after Stop, since the accept thread polls this descriptor until it has ended.
  if (fd >= 0) close(fd);
}

bool TTranserServer::Active() const {
  TMutexLock lock(mutex_);
  return acceptThread_ != nullptr;
}

int TTranserServer::BoundPort() const {
  TMutexLock lock(mutex_);
  if (listenFd_ < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // With port "0" this gives the port the system actually chose.
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::size_t TTranserServer::ThreadCount() const {
  std::shared_ptr<TServerSocketThread> acceptThread;
  {
    TMutexLock lock(mutex_);
    // The copy keeps the accept thread alive even if Close runs meanwhile, and the count is read
    // without the server's lock.
    acceptThread = acceptThread_;
  }
  return acceptThread ? acceptThread->ThreadCount() : 0;
}

std::shared_ptr<TTranserThread> TTranserServer::DoGetTranserThread(
    TServerSocketThread& serverSocketThread) {
  // A null result makes the accept thread close the accepted connection at once.
  if (!onGetTranserThread_) return nullptr;
  return onGetTranserThread_(*this, serverSocketThread);
}

void TTranserServer::DoClientConnected(TTranserSocket& client) {
  if (onClientConnected_) onClientConnected_(*this, client);
}

}  // namespace tarnix
