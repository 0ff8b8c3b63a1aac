#pragma once
// A home network behind a router, made of network namespaces for one test:
// "public" (11.29.N.1, an address that is routable in form, so that miniupnpd
// accepts it as the router's outside, but reachable only inside these
// namespaces), "router" (outside 11.29.N.5, inside 192.168.N.1; it
// masquerades outgoing traffic and forwards nothing inbound unless a mapping
// asks), and "home" (192.168.N.2, default route via the router).
// Two homes may share one public namespace (the second one names the first).
// StartMiniupnpd runs a real miniupnpd on the router with NAT-PMP and PCP on
// and UPnP off. Everything is removed when the object goes.
//
// Needs root, `ip`, `nft` and miniupnpd; Available() says why not when one is
// missing, for a GTEST_SKIP.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TRoutedHome {
 public:
  // Empty when the machine can make the networks; else why not.
  static std::string Unavailable(bool needMiniupnpd);

  // With sharedPublic, a second home whose router's outside joins that
  // home's public namespace (on a subnet of its own) instead of a new one.
  explicit TRoutedHome(const TRoutedHome* sharedPublic = nullptr);
  ~TRoutedHome();
  TRoutedHome(const TRoutedHome&) = delete;
  TRoutedHome& operator=(const TRoutedHome&) = delete;

  // false when a step failed; Error() says which.
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // Starts miniupnpd on the router and waits until it listens.
  bool StartMiniupnpd();
  std::string MiniupnpdLog() const;

  std::string PublicAddress() const;  // the public host
  std::string RouterOutside() const;  // the router's outside address
  std::string RouterInside() const;   // the home's gateway
  std::string HomeAddress() const;
  // The router's NAT rules as text (nft list ruleset).
  std::string RouterRules() const;

  enum class TPlace { kPublic, kRouter, kHome };
  // Sets a sysctl ("name=value") in the namespace of place.
  bool Sysctl(TPlace place, const std::string& assignment);
  // Runs work on a thread that lives in the namespace of place, and waits.
  void RunIn(TPlace place, const std::function<void()>& work) const;

 private:
  std::string Namespace(TPlace place) const;
  bool Run(const std::string& command);

  TTempFolder folder_{"tarnix-routed-home"};
  std::string prefix_;  // unique to this object: names of namespaces and links
  std::string publicNamespace_;
  bool ownsPublic_ = true;
  int subnet_ = 0;
  TChildProcess miniupnpd_;
  std::string error_;
};

}  // namespace tarnix::test
