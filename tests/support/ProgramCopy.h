#pragma once
// One copy of the built tarnix program in a scratch program folder (with its
// plugins and language files), configured by the test, started on the
// offscreen platform with "/offline /debug" (or the arguments given) and
// stopped with SIGTERM. Its debug.log tells what it did.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TProgramCopy {
 public:
  // The folder is named "tarnix " + name (blanks kept).
  TProgramCopy(const std::filesystem::path& built, const std::string& name);
  TProgramCopy(const TProgramCopy&) = delete;
  TProgramCopy& operator=(const TProgramCopy&) = delete;

  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // A configured installation of userName listening on port, no members yet.
  static TXMLConfigType Configured(const std::string& userName, int port);
  // Adds a member reached at 127.0.0.1:port with key; without an address when
  // port is 0 (it is learned when the member connects).
  static void AddMember(const TXMLConfigType& config, const std::string& name, int port,
                        const std::string& key);
  // Saves Configured(userName, port) with the one member peer, as AddMember.
  void Configure(const std::string& userName, int port, const std::string& peer, int peerPort,
                 const std::string& key = "") const;
  void Save(const TXMLConfigType& config) const;
  TXMLConfigType Saved() const;

  // false when the program could not be started; environment is its own.
  bool Start(const TEnvironment& environment = {},
             std::vector<std::string> args = {"/offline", "/debug"});
  // Waits until its server listens ("Server started." in debug.log).
  bool WaitServerStarted(std::chrono::seconds deadline = std::chrono::seconds(60)) const;
  // SIGTERM, then the exit status; nullopt when it did not end in time.
  std::optional<int> Stop(std::chrono::seconds deadline = std::chrono::seconds(60)) {
    return process_.Stop(deadline);
  }
  void Kill() { process_.Kill(); }
  pid_t Pid() const { return process_.Pid(); }

  // How many debug.log lines are exactly message.
  int LogCount(const std::string& message) const;
  bool LogHas(const std::string& message) const { return LogCount(message) > 0; }
  // debug.log and the program's own output, for a failure message.
  std::string DebugLog() const;

 private:
  TTempFolder folder_;
  TChildProcess process_;  // ends before the folder goes
};

}  // namespace tarnix::test
