#pragma once
// TReachabilityCheck: asks the connection service whether the outside reaches
// this program's listening port, on a worker thread so the window stays live
// for the few seconds the service needs. The answer comes back to the main
// thread through the main loop and is kept, with the router mapping of that
// moment, as a plain report for the settings and the log. A check asked for
// while one runs is run once more when that one ends.
//
// Threads: Start and Last on the main thread; the query alone on the worker,
// which the destructor joins.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/startup/MainLoop.h"
#include "app/startup/RouterPortMap.h"
#include "netservices/connection/ServiceProtocol.h"

namespace tarnix {

struct TReachabilityReport {
  // What answered the service's probe (a service_protocol kReach* word);
  // empty when the service gave no answer.
  std::string reach;
  std::string address;  // as the service sees this program
  int port = 0;
  TPortMapState mapping;       // the router mapping when the check ran
  bool mappingWanted = false;  // the port mapping setting
  bool Reachable() const {
    return reach == service_protocol::kReachTls || reach == service_protocol::kReachBanner;
  }
};

// The sentence a person reads in the settings, from the language texts of
// section "frmSetting" (text gives "" for a missing one; English then).
std::string ReachabilitySentence(const std::optional<TReachabilityReport>& report,
                                 const std::function<std::string(const std::string& key)>& text);

// One log line for a report.
std::string ReachabilityLogLine(const TReachabilityReport& report);

class TReachabilityCheck {
 public:
  TReachabilityCheck() = default;
  ~TReachabilityCheck();
  TReachabilityCheck(const TReachabilityCheck&) = delete;
  TReachabilityCheck& operator=(const TReachabilityCheck&) = delete;

  // Runs query on the worker; an empty query does nothing. The loop must
  // outlive this object.
  void Start(IMainLoop& loop, std::function<service_protocol::TReachReply()> query,
             TPortMapState mapping, bool mappingWanted);
  // Called on the main thread with each report (set before Start).
  void SetOnReport(std::function<void(const TReachabilityReport&)> onReport) {
    onReport_ = std::move(onReport);
  }
  // The last report; nullopt before the first answer.
  std::optional<TReachabilityReport> Last() const { return *last_; }

 private:
  void Launch(IMainLoop& loop);
  void Join();

  // Main thread only; shared with the calls posted back, which may run after
  // this object is gone.
  std::shared_ptr<std::optional<TReachabilityReport>> last_ =
      std::make_shared<std::optional<TReachabilityReport>>();
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::function<service_protocol::TReachReply()> query_;
  std::function<void(const TReachabilityReport&)> onReport_;
  TReachabilityReport pending_;
  bool running_ = false;
  bool again_ = false;
  std::thread worker_;
};

}  // namespace tarnix
