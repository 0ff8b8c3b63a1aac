#pragma once
// A real tarnix-service process on 127.0.0.1 with a port the system chose, a
// database in a scratch folder and no rate limit unless one is asked for;
// ended (SIGTERM, then waited for; killed when it does not end) when the
// object goes. Header only, for the tests and the bench.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TServiceProcess {
 public:
  // extraArgs: further options, e.g. {"--metrics-address", "127.0.0.1:0"}.
  explicit TServiceProcess(const std::filesystem::path& program,
                           const std::string& base = "/tarnix/",
                           const std::vector<std::string>& extraArgs = {})
      : folder_("tarnix-service") {
    Start(program, base, extraArgs);
  }
  ~TServiceProcess() { process_.Stop(); }
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  // Starts the service again on the same database (after Stop or a kill);
  // false when it did not come up.
  bool Start(const std::filesystem::path& program, const std::string& base = "/tarnix/",
             const std::vector<std::string>& extraArgs = {}) {
    port_ = 0;
    metricsPort_ = 0;
    const size_t outputBefore = Output().size();
    std::vector<std::string> args = {"--port",    "0",    "--host",
                                     "127.0.0.1", "--db", (folder_ / "service.db").string(),
                                     "--base",    base};
    // Tests poll the service from 127.0.0.1, as do the programs they watch:
    // no per-address rate limit unless the test sets one.
    if (!Contains(extraArgs, "--rate-limit")) args.insert(args.end(), {"--rate-limit", "0"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!process_.Spawn(program, args, folder_ / "output.txt")) return false;
    const bool wantsMetrics = Contains(extraArgs, "--metrics-address");
    WaitFor([&] {
      const std::string out = Output().substr(outputBefore);
      port_ = NumberAfter(out, "listening: ");
      if (wantsMetrics) metricsPort_ = NumberAfter(out, "metrics: ");
      return port_ > 0 && (!wantsMetrics || metricsPort_ > 0);
    });
    return port_ > 0;
  }

  // 0 when the service did not come up.
  int Port() const { return port_; }
  int MetricsPort() const { return metricsPort_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tarnix/"; }
  std::string Output() const { return ReadFile(folder_ / "output.txt"); }
  std::filesystem::path Database() const { return folder_ / "service.db"; }
  std::filesystem::path Folder() const { return folder_.Path(); }
  TChildProcess& Process() { return process_; }

 private:
  static bool Contains(const std::vector<std::string>& args, const std::string& arg) {
    for (const std::string& a : args) {
      if (a == arg) return true;
    }
    return false;
  }
  // The number after the last "<label>" that ends its line; 0 when none does yet.
  static int NumberAfter(const std::string& out, const std::string& label) {
    const size_t at = out.rfind(label);
    if (at == std::string::npos || out.find('\n', at) == std::string::npos) return 0;
    return std::stoi(out.substr(at + label.size()));
  }

  TTempFolder folder_;
  TChildProcess process_;  // ends before the folder goes
  int port_ = 0;
  int metricsPort_ = 0;
};

}  // namespace tarnix::test
