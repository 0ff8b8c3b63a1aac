#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace tarnix::test {

namespace {

int PortOnce() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

int FreePort() {
  // A port handed out stays free until its program binds it, so two calls in
  // a row may see the same one: this process never gets a port twice.
  static std::mutex mutex;
  static std::set<int> given;  // guarded by mutex
  std::scoped_lock lock(mutex);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = PortOnce();
    if (port == 0) return 0;
    if (given.insert(port).second) return port;
  }
  return 0;
}

}  // namespace tarnix::test
