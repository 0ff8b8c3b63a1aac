#pragma once
// A real tarnix-service process on 127.0.0.1 with a port the system chose and
// a database in a scratch folder; ended (SIGTERM, then waited for; killed
// when it does not end) when the object goes. Header only, for the tests and the bench.
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TServiceProcess {
 public:
  explicit TServiceProcess(const std::filesystem::path& program,
                           const std::string& base = "/tarnix/")
      : folder_("tarnix-service") {
    if (!process_.Spawn(program,
                        {"--port", "0", "--host", "127.0.0.1", "--db",
                         (folder_ / "service.db").string(), "--base", base},
                        folder_ / "output.txt")) {
      return;
    }
    WaitFor([this] {
      const std::string out = Output();
      const size_t at = out.find("listening: ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
      port_ = std::stoi(out.substr(at + 11));
      return true;
    });
  }
  ~TServiceProcess() { process_.Stop(); }
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  // 0 when the service did not come up.
  int Port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tarnix/"; }
  std::string Output() const { return ReadFile(folder_ / "output.txt"); }
  std::filesystem::path Database() const { return folder_ / "service.db"; }

 private:
  TTempFolder folder_;
  TChildProcess process_;  // ends before the folder goes
  int port_ = 0;
};

}  // namespace tarnix::test
