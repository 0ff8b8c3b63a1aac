// End to end through the relay: two tarnix programs, each at a home behind a
// router namespace that masquerades and forwards nothing inbound (no mapping
// protocol runs), and tarnix-service with its relay on the public side. Each
// program finds the other's address through the service, fails to reach it
// directly, meets it at the relay, and a file moves from one to the other
// intact over the relayed link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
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

namespace fs = std::filesystem;

TEST(RelayBehindRouters, TwoProgramsBehindRoutersComeOnlineThroughTheRelayAndMoveAFile) {
#if !defined(TARNIX_PROGRAM) || !defined(TARNIX_SERVICE_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const std::string why = TRoutedHome::Unavailable(false);
  if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  TRoutedHome aliceNet;
  ASSERT_TRUE(aliceNet.Ok()) << aliceNet.Error();
  TRoutedHome bobNet(&aliceNet);
  ASSERT_TRUE(bobNet.Ok()) << bobNet.Error();
  // A direct try into the other router is dropped there; the homes give it up
  // after a few seconds rather than the system's two minutes.
  for (TRoutedHome* net : {&aliceNet, &bobNet}) {
    ASSERT_TRUE(net->Sysctl(TRoutedHome::TPlace::kHome, "net.ipv4.tcp_syn_retries=1"))
        << net->Error();
  }

  std::unique_ptr<TServiceProcess> service;
  aliceNet.RunIn(TRoutedHome::TPlace::kPublic, [&] {
    service = std::make_unique<TServiceProcess>(
        TARNIX_SERVICE_PROGRAM, "/tarnix/",
        std::vector<std::string>{"--host", "0.0.0.0", "--relay-port", "0"});
  });
  ASSERT_GT(service->Port(), 0) << service->Output();
  ASSERT_TRUE(WaitFor([&] { return service->Output().find("relay: ") != std::string::npos; }))
      << service->Output();
  aliceNet.RunIn(TRoutedHome::TPlace::kPublic, [&] {
    const std::string local = "http://127.0.0.1:" + std::to_string(service->Port()) + "/tarnix/";
    for (const std::string name : {"alice", "bob"}) {
      EXPECT_EQ(HttpGet(local + "serv.php?job=login&name=" + name + "&pass=" + name +
                            "-secret&port=0&ver=13",
                        "test"),
                "200\r\n");
    }
  });

  // Each home reaches the service at the public address on its own subnet.
  const auto configure = [&](TProgramCopy& program, const std::string& name,
                             const std::string& member, const TRoutedHome& net) {
    const TXMLConfigType config = TProgramCopy::Configured(name, FreePort());
    const TXMLRegistationType registation = config.GetSetting().GetRegistation();
    registation.SetPass(name + "-secret");
    registation.SetEnabled(true);
    registation.SetServiceurl("http://" + net.PublicAddress() + ":" +
                              std::to_string(service->Port()) + "/tarnix/");
    config.GetSetting().GetServer().SetUpnp(false);
    TProgramCopy::AddMember(config, member, 0, "");  // its address comes from the service
    program.Save(config);
  };
  TProgramCopy alice(TARNIX_PROGRAM, "relay alice");
  TProgramCopy bob(TARNIX_PROGRAM, "relay bob");
  configure(alice, "alice", "bob", aliceNet);
  configure(bob, "bob", "alice", bobNet);
  const fs::path downloads = bob.Folder() / "downloads";
  fs::create_directories(downloads);
  TTempFolder source("relay source");
  std::string data(5 << 20, '\0');
  std::mt19937_64 random(29);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t value = random();
    std::memcpy(data.data() + i, &value, 8);
  }
  const fs::path file = source.Path() / "holiday.mov";
  WriteFile(file, data);

  bool started = false;
  bobNet.RunIn(TRoutedHome::TPlace::kHome, [&] {
    started =
        bob.Start({{"XDG_DOWNLOAD_DIR", downloads.string()}, {"TARNIX_FILE_TEST_ANSWER", "accept"}},
                  {"/debug"});
  });
  ASSERT_TRUE(started);
  aliceNet.RunIn(TRoutedHome::TPlace::kHome, [&] {
    started = alice.Start({{"TARNIX_FILE_TEST_SEND", "bob\t" + file.string()}}, {"/debug"});
  });
  ASSERT_TRUE(started);
  const auto logs = [&] {
    return alice.DebugLog() + "\n---- bob:\n" + bob.DebugLog() + "\n---- service:\n" +
           service->Output();
  };
  ASSERT_TRUE(WaitFor([&] { return bob.LogHas("File transfer complete: holiday.mov"); },
                      std::chrono::seconds(240)))
      << logs();
  EXPECT_TRUE(ReadFile(downloads / "holiday.mov") == data);
  EXPECT_TRUE(alice.LogHas("Authentication OK: bob") || bob.LogHas("Authentication OK: alice"))
      << logs();
  // The link went through the relay, not around it.
  EXPECT_NE(service->Output().find("relay: joined alice and bob"), std::string::npos) << logs();
  EXPECT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  EXPECT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();
#endif
}

}  // namespace
}  // namespace tarnix::test
