// End to end: one tarnix-service and two tarnix programs on loopback. The
// members know each other only by user name (no address, no port); both log
// in at start, the second one's start-up refresh finds the first, and they
// come online to each other. Shut-down logs both out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "config/hcConfig.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#if defined(TARNIX_PROGRAM) && defined(TARNIX_SERVICE_PROGRAM)

// One copy of the program in a scratch program folder, logging in to serviceUrl.
class TProgram {
 public:
  TProgram(const std::string& name, const std::string& serviceUrl, const std::string& member)
      : folder_("tarnix service e2e " + name) {
    const fs::path built = TARNIX_PROGRAM;
    fs::copy_file(built, folder_ / "tarnix");
    for (const char* sub : {"plugins", "language"}) {
      if (fs::is_directory(built.parent_path() / sub)) {
        fs::copy(built.parent_path() / sub, folder_ / sub, fs::copy_options::recursive);
      }
    }
    fs::create_directories(folder_ / "config" / "bubbyicon");
    port_ = FreePort();
    TXMLConfigType config = ParseConfigText(DefaultConfigText());
    const TXMLSettingType setting = config.GetSetting();
    setting.GetProfile().SetConfigured(true);
    setting.GetProfile().SetDispname(name + " at home");
    setting.GetRegistation().SetName(name);
    setting.GetRegistation().SetPass(name + "-secret");
    setting.GetRegistation().SetEnabled(true);
    setting.GetRegistation().SetServiceurl(serviceUrl);
    setting.GetServer().SetPort(port_);
    config.GetSyscon().SetVercheck(false);
    config.GetSyscon().SetShowonstart(false);
    TXMLMemberType entry = config.GetMemberList().Add();
    entry.SetName(member);
    entry.SetDispname(member);
    entry.SetAuth("");
    entry.SetPort(0);
    entry.SetAddr("");
    entry.SetAnonymous(false);
    SaveConfig(config, ConfigFile::ForProgramFolder(folder_.Path()));
  }
  ~TProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start() {
    pid_ = SpawnOffscreen(folder_ / "tarnix", {"/debug"}, folder_ / "output.txt");
    ASSERT_GT(pid_, 0) << "cannot start " << (folder_ / "tarnix");
  }
  int Port() const { return port_; }
  bool LogHas(const std::string& message) const {
    return ReadFile(folder_ / "debug.log").find("] " + message + "\r\n") != std::string::npos;
  }
  std::string DebugLog() const {
    return ReadFile(folder_ / "debug.log") + "\n-- output:\n" + ReadFile(folder_ / "output.txt");
  }
  // SIGTERM, then the exit status; nullopt when the program did not end in time.
  std::optional<int> Stop() {
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                 std::chrono::seconds(60))) {
      return std::nullopt;
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  TTempFolder folder_;
  int port_ = 0;
  pid_t pid_ = 0;
};

#endif

TEST(TwoProgramsAndService, MembersWithoutAddressesFindEachOtherThroughTheServiceAndComeOnline) {
#if !defined(TARNIX_PROGRAM) || !defined(TARNIX_SERVICE_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  // The accounts exist, as after each member's first-run login dialog.
  for (const std::string name : {"alice", "bob"}) {
    ASSERT_EQ(HttpGet(service.BaseUrl() + "serv.php?job=login&name=" + name + "&pass=" + name +
                          "-secret&port=0&ver=13",
                      "test"),
              "200\r\n");
    ASSERT_EQ(HttpGet(service.BaseUrl() + "serv.php?job=logout&name=" + name +
                          "&pass=" + service_protocol::Md5Hex(name + name + "-secret"),
                      "test"),
              "200\r\n");
  }

  TProgram alice("alice", service.BaseUrl(), "bob");
  TProgram bob("bob", service.BaseUrl(), "alice");
  alice.Start();
  ASSERT_TRUE(WaitFor([&] { return alice.LogHas("Server started."); }, std::chrono::seconds(60)))
      << alice.DebugLog() << "\n-- service:\n"
      << service.Output();
  EXPECT_TRUE(alice.LogHas("Logging in: succeeded."));
  bob.Start();
  ASSERT_TRUE(WaitFor(
      [&] {
        return alice.LogHas("Authentication OK: bob") && bob.LogHas("Authentication OK: alice");
      },
      std::chrono::seconds(60)))
      << alice.DebugLog() << "\n---- bob:\n"
      << bob.DebugLog() << "\n---- service:\n"
      << service.Output();
  EXPECT_TRUE(bob.LogHas("Referring to all user addresses.."));
  EXPECT_NE(service.Output().find("/tarnix/serv.php job=get2 200"), std::string::npos);

  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();
  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  EXPECT_TRUE(alice.LogHas("Logging out: succeeded."));
  EXPECT_TRUE(bob.LogHas("Logging out: succeeded."));
#endif
}

}  // namespace
}  // namespace tarnix::test
