#pragma once
// The reachability check: tarnix-service connects back to a logged-in caller's
// address and listening port and says what answered there, so a member learns
// whether others can reach it from outside. Only the caller's own address and
// the port it logged in with are ever probed, so the service cannot be aimed
// at a third party; a cap on checks at once keeps its workers free.
//
// The probe: a TCP connection within the wait; then a TLS handshake (any
// certificate: only the answer matters); when that fails, a fresh connection
// that sends the peer banner and reads one back.
//
// Threads: runs on the HTTP worker that serves the query, blocking it for at
// most four waits.
#include <chrono>
#include <string>

#include "service/ServiceLogic.h"
#include "service/ServiceStore.h"

namespace tarnix::service {

struct TProbeOptions {
  std::chrono::milliseconds wait{3000};
  int maxConcurrent = 16;
};

// One of the service_protocol kReach* words for address:port.
std::string ProbePeer(const std::string& address, int port, std::chrono::milliseconds wait);

// Serves "job=reach".
TResponse ServeReachabilityCheck(TServiceStore& store, const TRequest& request,
                                 const TProbeOptions& options = {});

}  // namespace tarnix::service
