#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon started with
// "--session --print-address", ended when the object goes.
#include <sys/types.h>

#include <string>

namespace tarnix::test {

class TPrivateSessionBus {
 public:
  TPrivateSessionBus();
  ~TPrivateSessionBus();
  TPrivateSessionBus(const TPrivateSessionBus&) = delete;
  TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

  // The bus's address; empty when the daemon did not start (error() says why).
  const std::string& Address() const { return address_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string error_;
};

}  // namespace tarnix::test
