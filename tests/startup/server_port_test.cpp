// The listening port is taken before anything is told about it: a port held
// by another program (a real listening socket here) is reported with its
// number and reason, and the person may move to a free port, which is stored.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/startup/ServerPort.h"
#include "tests/startup/StartupFixture.h"

namespace tarnix::test {
namespace {

// Holds a TCP port on every address, as another program would.
class TPortHolder {
 public:
  TPortHolder() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~TPortHolder() {
    if (fd_ >= 0) close(fd_);
  }
  TPortHolder(const TPortHolder&) = delete;
  TPortHolder& operator=(const TPortHolder&) = delete;
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class ServerPortTest : public StartupFixture {
 protected:
  // A configured start logging in as carol on port.
  THost& StartOn(int port) {
    WriteConfig([&](const TXMLConfigType& c) {
      c.GetSetting().GetRegistation().SetEnabled(true);
      c.GetSetting().GetRegistation().SetName("carol");
      c.GetSetting().GetRegistation().SetPass("pw");
      c.GetSetting().GetServer().SetPort(port);
      c.GetSetting().GetServer().SetUpnp(true);
    });
    world_.connectionService = [this](THost&) {
      return std::make_unique<TRecordingConnectionService>(journal_, true);
    };
    world_.upnp = [this]() { return std::make_unique<TRecordingUpnp>(journal_, true); };
    THost& ctx = MakeContext();
    EXPECT_TRUE(Start(ctx));
    return ctx;
  }

  bool JournalHasPrefix(const std::string& prefix) const {
    for (const std::string& entry : journal_)
      if (entry.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

TEST_F(ServerPortTest, PortInUseIsToldAndNothingIsAnnouncedWhenThePersonKeepsIt) {
  TPortHolder other;
  ASSERT_GT(other.Port(), 0);
  ui_.messageBox.answers = {kIdNo};
  THost& ctx = StartOn(other.Port());

  ASSERT_EQ(ui_.messageBox.shown.size(), 1u);
  const TShownMessageBox& box = ui_.messageBox.shown[0];
  EXPECT_NE(box.text.find("port " + std::to_string(other.Port()) + ". It is in use."),
            std::string::npos)
      << box.text;
  EXPECT_NE(box.text.find("Listen on port "), std::string::npos) << box.text;
  EXPECT_EQ(box.type & kMbButtonMask, kMbYesNo);
  // Not listening, and neither the service nor the router heard of the port.
  EXPECT_FALSE(ctx.server->Listening());
  EXPECT_TRUE(ctx.server->PortRefused());
  EXPECT_EQ(log_.IndexOf("Server started."), -1);
  EXPECT_FALSE(JournalHasPrefix("Login:")) << ::testing::PrintToString(journal_);
  EXPECT_FALSE(JournalHasPrefix("AddPortMapping:")) << ::testing::PrintToString(journal_);
  EXPECT_GE(JournalIndex(journal_, "event:system/loaded"), 0);
  EXPECT_EQ(SavedConfig().GetSetting().GetServer().GetPort(), other.Port());
}

TEST_F(ServerPortTest, ChosenFreePortIsStoredListenedOnAndToldToTheService) {
  TPortHolder other;
  ASSERT_GT(other.Port(), 0);
  ui_.messageBox.answers = {kIdYes};
  THost& ctx = StartOn(other.Port());

  ASSERT_EQ(ui_.messageBox.shown.size(), 1u);
  const int chosen = ctx.config.GetSetting().GetServer().GetPort();
  EXPECT_NE(chosen, other.Port());
  EXPECT_NE(ui_.messageBox.shown[0].text.find("Listen on port " + std::to_string(chosen)),
            std::string::npos)
      << ui_.messageBox.shown[0].text;
  EXPECT_TRUE(ctx.server->Listening());
  EXPECT_FALSE(ctx.server->PortRefused());
  EXPECT_EQ(ctx.server->ListeningPort(), chosen);
  EXPECT_GE(log_.IndexOf("Server started."), 0);
  EXPECT_GE(JournalIndex(journal_, "Login:carol:pw:hash:" + std::to_string(chosen)), 0)
      << ::testing::PrintToString(journal_);
  EXPECT_GE(JournalIndex(journal_,
                         "AddPortMapping:" + std::to_string(chosen) + ":" + std::to_string(chosen)),
            0);
  // Stored at once, so the next start listens there too.
  EXPECT_EQ(SavedConfig().GetSetting().GetServer().GetPort(), chosen);
}

TEST(ServerPortReason, EachFailureHasItsOwnExplanation) {
  EXPECT_EQ(PortErrorKey(EADDRINUSE), "PORT_IN_USE");
  EXPECT_EQ(PortErrorKey(EACCES), "PORT_NO_PERMISSION");
  EXPECT_EQ(PortErrorKey(EINVAL), "PORT_ERROR");
  TPortHolder other;
  ASSERT_GT(other.Port(), 0);
  const int free = FindFreePort(other.Port());
  EXPECT_GT(free, other.Port());
}

}  // namespace
}  // namespace tarnix::test
