// End to end: one tarnix-service and two tarnix programs on loopback. The
// members know each other only by user name (no address, no port); both log
// in at start, the second one's start-up refresh finds the first, and they
// come online to each other. Shut-down logs both out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#if defined(TARNIX_PROGRAM) && defined(TARNIX_SERVICE_PROGRAM)

// One copy of the program in a scratch program folder, logging in to serviceUrl.
class TProgram : public TProgramCopy {
 public:
  TProgram(const std::string& name, const std::string& serviceUrl, const std::string& member,
           int port = FreePort())
      : TProgramCopy(TARNIX_PROGRAM, "service e2e " + name) {
    const TXMLConfigType config = Configured(name, port);
    const TXMLRegistationType registation = config.GetSetting().GetRegistation();
    registation.SetPass(name + "-secret");
    registation.SetEnabled(true);
    registation.SetServiceurl(serviceUrl);
    AddMember(config, member, 0, "");
    Save(config);
  }
  // Online: it logs in to the service at start.
  void Start(std::vector<std::string> args = {"/debug"}) {
    ASSERT_TRUE(TProgramCopy::Start({}, std::move(args)))
        << "cannot start " << (Folder() / "tarnix");
  }
};

// How often the service saw a request of this job.
int JobCount(const std::string& output, const std::string& job) {
  const std::string needle = "serv.php job=" + job + " ";
  int count = 0;
  for (size_t at = output.find(needle); at != std::string::npos; at = output.find(needle, at + 1))
    ++count;
  return count;
}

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
  ASSERT_TRUE(alice.WaitServerStarted()) << alice.DebugLog() << "\n-- service:\n"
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

TEST(TwoProgramsAndService, SecondProgramOnTheSamePortSaysSoAndIsNotAnnouncedAtTheService) {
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
  }
  const int port = FreePort();
  TProgram alice("alice", service.BaseUrl(), "bob", port);
  TProgram bob("bob", service.BaseUrl(), "alice", port);
  alice.Start();
  ASSERT_TRUE(alice.WaitServerStarted()) << alice.DebugLog() << "\n-- service:\n"
                                         << service.Output();
  ASSERT_TRUE(alice.LogHas("Logging in: succeeded.")) << alice.DebugLog();
  const int logins = JobCount(service.Output(), "login");
  // Headless, the question is logged and answered No: keep the port.
  bob.Start({"--headless", "/debug"});
  ASSERT_TRUE(
      WaitFor([&] { return bob.LogHas("Connecting to all members.."); }, std::chrono::seconds(60)))
      << bob.DebugLog();
  const std::string log = bob.DebugLog();
  // The question, in the configured language, names the port (the offer is refused).
  const size_t asked = log.find("Dialog not shown (headless): Tarnix: ");
  ASSERT_NE(asked, std::string::npos) << log;
  const std::string question = log.substr(asked, log.find(" - refused", asked) - asked);
  EXPECT_NE(question.find(" " + std::to_string(port) + " "), std::string::npos) << question;
  EXPECT_TRUE(bob.LogHas("Port " + std::to_string(port) + " cannot be taken - 98")) << log;
  EXPECT_FALSE(bob.LogHas("Server started.")) << log;
  EXPECT_TRUE(bob.LogHas("Not logging in: no port to be reached at.")) << log;
  // The service still sends alice's members to alice alone.
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();
  EXPECT_EQ(JobCount(service.Output(), "login"), logins) << service.Output();
  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
#endif
}

}  // namespace
}  // namespace tarnix::test
