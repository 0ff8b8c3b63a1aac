// The router mapping of the listening port: UPnP first, PCP/NAT-PMP when UPnP
// does not map, renewal at half the granted lifetime from the main loop, and
// removal through the protocol that mapped; and the sentence the settings
// show for each outcome of the reachability check.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/startup/Host.h"
#include "app/startup/MainLoop.h"
#include "app/startup/ReachabilityCheck.h"
#include "app/startup/RouterPortMap.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

// Counters shared by every fake that one World call builds; the tests read them to tell which
// protocol was asked, and how often, renewals included.
struct TCounts {
  int upnpAdds = 0;
  int upnpDeletes = 0;
  int natMakes = 0;
  int natMaps = 0;
  int natUnmaps = 0;
};

// Fake UPnP controller whose every answer is the works_ flag, so one flag decides whether UPnP
// maps; adds and deletes are counted whether or not they succeed.
class TFakeUpnp final : public IUpnpController {
 public:
  TFakeUpnp(TCounts& counts, bool works) : counts_(counts), works_(works) {}
  bool DiscoverGateway() override { return works_; }
  // The comma operator counts the call first and then returns works_.
  bool AddPortMapping(int, int) override { return ++counts_.upnpAdds, works_; }
  bool DeletePortMapping(int) override { return ++counts_.upnpDeletes, works_; }

 private:
  TCounts& counts_;
  bool works_;
};

// Fake PCP/NAT-PMP mapper; Map is counted on each call, so the first mapping and every renewal
// both raise natMaps.
class TFakeNat final : public INatPortMapper {
 public:
  TFakeNat(TCounts& counts, std::chrono::seconds lifetime) : counts_(counts), lifetime_(lifetime) {}
  std::optional<TNatPmpMapping> Map(int port) override {
    ++counts_.natMaps;
    // A zero lifetime stands for a router that refuses: Map yields no mapping at all.
    if (lifetime_.count() == 0) return std::nullopt;
    // The external address differs from the gateway and the external port equals the asked one,
    // which the first test reads back through State().
    return TNatPmpMapping{"NAT-PMP", "192.168.1.1", "198.51.100.7", port, port, lifetime_};
  }
  bool Unmap() override { return ++counts_.natUnmaps, true; }

 private:
  TCounts& counts_;
  std::chrono::seconds lifetime_;
};

// Builds the host's factories around one TCounts: UPnP is always offered, while NAT-PMP is offered
// only when natLifetime has a value, so nullopt means no NAT-PMP at all and seconds(0) means one
// that refuses. The lambdas hold counts by reference, so the counts must outlive the world.
THostWorld World(TCounts& counts, bool upnpWorks, std::optional<std::chrono::seconds> natLifetime) {
  THostWorld world;
  world.upnp = [&counts, upnpWorks] { return std::make_unique<TFakeUpnp>(counts, upnpWorks); };
  if (natLifetime) {
    world.natPmp = [&counts, lifetime = *natLifetime] {
      // Counts factory calls, separate from Map calls, to show whether renewal builds a new
      // mapper.
      ++counts.natMakes;
      return std::make_unique<TFakeNat>(counts, lifetime);
    };
  }
  return world;
}

// Three rounds on one TRouterPortMap: UPnP working, UPnP failing with NAT-PMP granting, and
// neither able to map.
TEST(RouterPortMap, UpnpFirstAndNatPmpOnlyWhenUpnpCannot) {
  TMainLoop loop;
  TCounts counts;
  const THostWorld upnpWorld = World(counts, true, std::chrono::seconds(7200));
  TRouterPortMap map;
  ASSERT_TRUE(map.Map(8007, upnpWorld, loop));
  EXPECT_EQ(map.State().protocol, "UPnP");
  EXPECT_EQ(counts.natMakes, 0);
  EXPECT_TRUE(map.Unmap(upnpWorld));
  EXPECT_EQ(counts.upnpDeletes, 1);
  // Unmap clears the state, which lets the same object map again below.
  EXPECT_EQ(map.State().protocol, "");

  TCounts natCounts;
  const THostWorld natWorld = World(natCounts, false, std::chrono::seconds(7200));
  ASSERT_TRUE(map.Map(8007, natWorld, loop));
  EXPECT_EQ(map.State().protocol, "NAT-PMP");
  EXPECT_EQ(map.State().externalAddress, "198.51.100.7");
  EXPECT_EQ(map.State().externalPort, 8007);
  EXPECT_TRUE(map.Unmap(natWorld));
  EXPECT_EQ(natCounts.natUnmaps, 1);
  EXPECT_EQ(natCounts.upnpDeletes, 0);  // removed where it was made

  TCounts noneCounts;
  // First no NAT-PMP factory, then one whose Map refuses; UPnP fails in both, so Map returns false
  // each time.
  EXPECT_FALSE(map.Map(8007, World(noneCounts, false, std::nullopt), loop));
  EXPECT_FALSE(map.Map(8007, World(noneCounts, false, std::chrono::seconds(0)), loop));
  EXPECT_EQ(map.State().protocol, "");
}

TEST(RouterPortMap, NatMappingIsRenewedAtHalfItsLifetimeUntilRemoved) {
  TMainLoop loop;
  TCounts counts;
  // Granted for 2 s: renewed after 1 s.
  const THostWorld world = World(counts, false, std::chrono::seconds(2));
  TRouterPortMap map;
  ASSERT_TRUE(map.Map(8007, world, loop));
  // A pass made right after Map finds the 1 s renewal point not yet reached.
  loop.RunOnce();
  EXPECT_EQ(counts.natMaps, 1);  // not before half the lifetime
  // Three Map calls are the first mapping plus two renewals, each granted 2 s again and so due
  // about 1 s apart.
  ASSERT_TRUE(WaitFor([&] {
    loop.RunOnce();
    return counts.natMaps >= 3;
  }));
  EXPECT_EQ(counts.natMakes, 1);  // the same mapper renews
  ASSERT_TRUE(map.Unmap(world));
  // After Unmap no renewal may remain queued: further loop passes must not add Map calls.
  const int maps = counts.natMaps;
  for (int i = 0; i < 10; ++i) loop.RunOnce();
  EXPECT_EQ(counts.natMaps, maps);
}

// Each reach outcome, with or without a mapping and with mapping wanted or not, gives its own
// sentence; address and port stay the same throughout.
TEST(ReachabilitySentence, SaysWhatAPersonNeedsToKnow) {
  const auto report = [](const char* reach, const char* protocol, bool wanted) {
    TReachabilityReport r;
    r.reach = reach;
    r.address = "203.0.113.5";
    r.port = 8007;
    r.mapping.protocol = protocol;
    r.mappingWanted = wanted;
    return std::optional<TReachabilityReport>(r);
  };
  struct TCase {
    std::optional<TReachabilityReport> report;
    std::string sentence;
  };
  const std::vector<TCase> cases = {
      {report("tls", "NAT-PMP", true),
       "Reachable from the internet at 203.0.113.5:8007 (port mapped by NAT-PMP)."},
      {report("banner", "", false), "Reachable from the internet at 203.0.113.5:8007."},
      {report("noanswer", "", true),
       "Not reachable at 203.0.113.5:8007: the router did not map the port. Members behind a "
       "router cannot connect to you; you can still connect to them."},
      {report("refused", "PCP", true),
       "Not reachable at 203.0.113.5:8007 although the router mapped the port: a firewall or a "
       "second router may block it."},
      {report("noanswer", "", false),
       "Not reachable at 203.0.113.5:8007: port mapping is off. Members behind a router cannot "
       "connect to you; turn port mapping on or forward the port on the router."},
      {report("other", "UPnP", true),
       "Not reachable: another program answers at 203.0.113.5:8007, not Tarnix."},
      {report("", "", true),
       "The connection service could not check whether the internet reaches you."},
      {std::nullopt, "Not checked yet: the check runs after logging in to the connection service."},
  };
  // An empty text lookup yields the English sentences of the table.
  for (const TCase& c : cases) EXPECT_EQ(ReachabilitySentence(c.report, {}), c.sentence);
  // The language's texts take the place of the English ones.
  const auto japanese = [](const std::string& key) -> std::string {
    // Only three keys are given; the expected result shows REACH_YES taking address:port in its
    // %s, REACH_MAPPED_BY taking the protocol after a space, and REACH_END closing with no space
    // before it.
    if (key == "REACH_YES") return "インターネットから %s で届きます";
    if (key == "REACH_MAPPED_BY") return "(%s でポートを開きました)";
    if (key == "REACH_END") return "。";
    return {};
  };
  EXPECT_EQ(ReachabilitySentence(report("tls", "PCP", true), japanese),
            "インターネットから 203.0.113.5:8007 で届きます (PCP でポートを開きました)。");
}

}  // namespace
}  // namespace tarnix::test
