#pragma once
// One copy of the built tarnix program in a scratch program folder (with its
// plugins and language files), configured by the test, started on the
// offscreen platform with "/offline /debug" and stopped with SIGTERM. Its
// debug.log tells what it did.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "config/hcConfig.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TProgramCopy {
 public:
  TProgramCopy(const std::filesystem::path& built, const std::string& name);
  ~TProgramCopy();  // kills a program still running
  TProgramCopy(const TProgramCopy&) = delete;
  TProgramCopy& operator=(const TProgramCopy&) = delete;

  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // A configured installation of userName listening on port, no members yet.
  static TXMLConfigType Configured(const std::string& userName, int port);
  // Adds a member reached at 127.0.0.1:port with key.
  static void AddMember(const TXMLConfigType& config, const std::string& name, int port,
                        const std::string& key);
  void Save(const TXMLConfigType& config) const;

  // false when the program could not be started.
  bool Start();
  // SIGTERM, then the exit status; nullopt when it did not end in time.
  std::optional<int> Stop(std::chrono::seconds deadline = std::chrono::seconds(60));

  // How many debug.log lines are exactly message.
  int LogCount(const std::string& message) const;
  std::string DebugLog() const;

 private:
  TTempFolder folder_;
  pid_t pid_ = 0;
};

}  // namespace tarnix::test
