// End to end behind a router: a tarnix program at home, behind a router
// namespace that masquerades and forwards nothing inbound, runs miniupnpd
// with NAT-PMP/PCP only; tarnix-service runs on the public side. The program
// finds no UPnP gateway, maps its port with PCP, and the service's check
// reaches it through the mapping with a TLS handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "config/hcConfig.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/RoutedHome.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

TEST(ReachabilityBehindRouter, TheProgramMapsItsPortWithPcpAndTheServiceReachesIt) {
#if !defined(TARNIX_PROGRAM) || !defined(TARNIX_SERVICE_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const std::string why = TRoutedHome::Unavailable(true);
  if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  TRoutedHome net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_TRUE(net.StartMiniupnpd()) << net.Error();

  // Processes started from a thread inside a namespace live in it.
  std::unique_ptr<TServiceProcess> service;
  net.RunIn(TRoutedHome::TPlace::kPublic, [&] {
    service = std::make_unique<TServiceProcess>(TARNIX_SERVICE_PROGRAM, "/tarnix/",
                                                std::vector<std::string>{"--host", "0.0.0.0"});
  });
  ASSERT_GT(service->Port(), 0) << service->Output();
  // The account exists, as after the first-run login dialog.
  net.RunIn(TRoutedHome::TPlace::kPublic, [&] {
    const std::string local = "http://127.0.0.1:" + std::to_string(service->Port()) + "/tarnix/";
    EXPECT_EQ(
        HttpGet(local + "serv.php?job=login&name=carol&pass=carol-secret&port=0&ver=13", "test"),
        "200\r\n");
  });
  const std::string serviceUrl =
      "http://" + net.PublicAddress() + ":" + std::to_string(service->Port()) + "/tarnix/";

  TProgramCopy carol(TARNIX_PROGRAM, "behind router carol");
  const int port = FreePort();
  const TXMLConfigType config = TProgramCopy::Configured("carol", port);
  const TXMLRegistationType registation = config.GetSetting().GetRegistation();
  registation.SetPass("carol-secret");
  registation.SetEnabled(true);
  registation.SetServiceurl(serviceUrl);
  config.GetSetting().GetServer().SetUpnp(true);
  carol.Save(config);
  bool started = false;
  net.RunIn(TRoutedHome::TPlace::kHome, [&] { started = carol.Start({}, {"/debug"}); });
  ASSERT_TRUE(started);

  const std::string expected = "Reachability check: " + net.RouterOutside() + ":" +
                               std::to_string(port) + " reachable (tls, port mapped by PCP).";
  EXPECT_TRUE(WaitFor([&] { return carol.LogHas(expected); }, std::chrono::seconds(90)))
      << carol.DebugLog() << "\n-- service:\n"
      << service->Output() << "\n-- miniupnpd:\n"
      << net.MiniupnpdLog();
  EXPECT_TRUE(carol.LogHas("Portmapping succeeded."));
  ASSERT_EQ(carol.Stop(), std::optional<int>(0)) << carol.DebugLog();
  // Removed at exit.
  EXPECT_TRUE(carol.LogHas("NAT-PMP/PCP: PCP mapping removed.")) << carol.DebugLog();
  EXPECT_EQ(net.RouterRules().find("dport " + std::to_string(port)), std::string::npos);
#endif
}

}  // namespace
}  // namespace tarnix::test
