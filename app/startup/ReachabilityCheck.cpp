/*
 * Turns reachability answers into log lines and settings sentences, and runs the connection
 * service's query on one worker thread at a time. Start records what to ask, then either launches
 * a worker or, while one runs, marks a rerun. The worker posts its result back through the main
 * loop, where the report is stored in the shared last_ slot, logged and handed to onReport_. The
 * shared alive_ flag lets a posted call that runs after destruction return without touching the
 * object.
 */
#include "app/startup/ReachabilityCheck.h"

#include <utility>

#include "transport/log/Log.h"

namespace tarnix {

std::string ReachabilityLogLine(const TReachabilityReport& report) {
  const std::string mapped =
      report.mapping.protocol.empty() ? "not mapped" : "mapped by " + report.mapping.protocol;
  // An empty reach is what Launch leaves in the report when the reply's code was not kCodeOk.
  if (report.reach.empty()) {
    return "Reachability check: the service did not answer (port " + mapped + ").";
  }
  return "Reachability check: " + report.address + ":" + std::to_string(report.port) + " " +
         (report.Reachable() ? "reachable" : "not reachable") + " (" + report.reach + ", port " +
         mapped + ").";
}

std::string ReachabilitySentence(const std::optional<TReachabilityReport>& report,
                                 const std::function<std::string(const std::string& key)>& text) {
  // Takes the language text for key and falls back to english when text is unset or gives "". It
  // puts value in place of the first "%s" only, so a format without "%s" drops value.
  const auto say = [&text](const char* key, const char* english, const std::string& value = {}) {
    std::string format = text ? text(key) : std::string();
    if (format.empty()) format = english;
    const size_t at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, value);
    return format;
  };
  if (!report) {
    return say("REACH_NOT_CHECKED",
               "Not checked yet: the check runs after logging in to the connection service.");
  }
  if (report->reach.empty()) {
    return say("REACH_NO_SERVICE",
               "The connection service could not check whether the internet reaches you.");
  }
  const std::string where = report->address + ":" + std::to_string(report->port);
  if (report->Reachable()) {
    std::string sentence = say("REACH_YES", "Reachable from the internet at %s", where);
    if (!report->mapping.protocol.empty()) {
      sentence += " " + say("REACH_MAPPED_BY", "(port mapped by %s)", report->mapping.protocol);
    }
    return sentence + say("REACH_END", ".");
  }
  if (report->reach == service_protocol::kReachOther) {
    return say("REACH_OTHER", "Not reachable: another program answers at %s, not Tarnix.", where);
  }
  if (!report->mappingWanted) {
    return say("REACH_OFF",
               "Not reachable at %s: port mapping is off. Members behind a router cannot "
               "connect to you; turn port mapping on or forward the port on the router.",
               where);
  }
  if (report->mapping.protocol.empty()) {
    return say("REACH_NOT_MAPPED",
               "Not reachable at %s: the router did not map the port. Members behind a router "
               "cannot connect to you; you can still connect to them.",
               where);
  }
  return say("REACH_BLOCKED",
             "Not reachable at %s although the router mapped the port: a firewall or a second "
             "router may block it.",
             where);
}

TReachabilityCheck::~TReachabilityCheck() {
  alive_->store(false);
  Join();
}

void TReachabilityCheck::Join() {
  if (worker_.joinable()) worker_.join();
}

void TReachabilityCheck::Start(IMainLoop& loop,
                               std::function<service_protocol::TReachReply()> query,
                               TPortMapState mapping, bool mappingWanted) {
  if (!query) return;
  query_ = std::move(query);
  // pending_ is replaced, not merged: several Starts during one run lead to a single rerun with
  // the last query and mapping.
  pending_ = {};
  pending_.mapping = std::move(mapping);
  pending_.mappingWanted = mappingWanted;
  if (running_) {
    again_ = true;
    return;
  }
  Launch(loop);
}

void TReachabilityCheck::Launch(IMainLoop& loop) {
  // This returns at once or nearly so, because Launch is reached only when no worker runs or from
  // the call the last worker posted.
  Join();  // the last worker has posted its answer and ends
  running_ = true;
  again_ = false;
  TReachabilityReport report = pending_;
  worker_ =
      std::thread([this, &loop, query = query_, report, last = last_, alive = alive_]() mutable {
        const service_protocol::TReachReply reply = query();
        if (reply.code == service_protocol::kCodeOk) {
          report.reach = reply.reach;
          report.address = reply.addr;
          report.port = reply.port;
        }
        loop.Post([this, &loop, report, last, alive] {
          // Once the destructor has cleared alive_, the call returns before reading any member.
          if (!alive->load()) return;
          *last = report;
          WriteLog(ReachabilityLogLine(report));
          // running_ is cleared before onReport_, so a Start made from inside onReport_ launches
          // at once instead of only marking a rerun.
          running_ = false;
          if (onReport_) onReport_(report);
          if (again_) Launch(loop);
        });
      });
}

}  // namespace tarnix
