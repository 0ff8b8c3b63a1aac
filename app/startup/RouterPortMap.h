#pragma once
// TRouterPortMap: the listening port's mapping on the router. UPnP is tried
// first, as it always was; when it finds no gateway or cannot map, PCP and
// then NAT-PMP are. A NAT-PMP/PCP mapping is renewed from a main-loop timer at
// half the lifetime the gateway granted, and removed by Unmap, which also
// removes a UPnP mapping through a fresh controller.
//
// Which protocol mapped the port, and the outside address and port when the
// gateway told them, are kept for the log and the settings.
//
// Threads: main thread only; every call blocks it for the router's answers.
#include <chrono>
#include <memory>
#include <string>

#include "app/startup/MainLoop.h"
#include "netservices/NetServicePorts.h"

namespace tarnix {

struct THostWorld;

struct TPortMapState {
  std::string protocol;         // "UPnP", "PCP", "NAT-PMP"; empty: not mapped
  std::string externalAddress;  // empty when the router did not say
  int externalPort = 0;
};

class TRouterPortMap {
 public:
  TRouterPortMap() = default;
  ~TRouterPortMap();
  TRouterPortMap(const TRouterPortMap&) = delete;
  TRouterPortMap& operator=(const TRouterPortMap&) = delete;

  // Maps port (again); true when a protocol mapped it. The loop must outlive
  // this object or the next Unmap.
  bool Map(int port, const THostWorld& world, IMainLoop& loop);
  // Removes the mapping there is; true when the router confirmed it.
  bool Unmap(const THostWorld& world);

  const TPortMapState& State() const { return state_; }

 private:
  bool MapWithNat(int port, const THostWorld& world, IMainLoop& loop);
  void StopRenewal();

  IMainLoop* loop_ = nullptr;
  int renewTimerId_ = 0;
  std::chrono::steady_clock::time_point renewAt_;
  std::unique_ptr<INatPortMapper> nat_;
  TPortMapState state_;
  int port_ = 0;
};

}  // namespace tarnix
