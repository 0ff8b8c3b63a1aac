/*
 * Gives a test its own D-Bus session bus. The constructor forks with a pipe; the child execs
 * dbus-daemon and tells it to print its address to the pipe's write end. The parent reads until a
 * newline arrives or the pipe stays silent for 10 seconds. On any failure address_ stays empty and
 * error_ is set; the destructor ends the daemon with SIGTERM and reaps it.
 */
#include "tests/support/PrivateSessionBus.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnix::test {

TPrivateSessionBus::TPrivateSessionBus() {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const std::string printTo = "--print-address=" + std::to_string(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", printTo.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the daemon's end closes, instead of
  // blocking.
  close(fds[1]);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    return;
  }
  // The address is one line; the daemon writes it once it listens.
  std::string line;
  pollfd wait{fds[0], POLLIN, 0};
  // Each poll waits at most 10000 ms; a timeout or an error ends the loop without a newline.
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
    char chunk[256];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    line.append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  const size_t end = line.find('\n');
  if (end == std::string::npos) {
    error_ = "dbus-daemon printed no address (is the package dbus installed?)";
    return;
  }
  address_ = line.substr(0, end);
}

TPrivateSessionBus::~TPrivateSessionBus() {
  // pid_ stays -1 when pipe or fork failed, so there is no daemon to end.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace tarnix::test
