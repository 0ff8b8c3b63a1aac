#pragma once
// Starts a real program for end-to-end tests: on the offscreen Qt platform,
// with its standard output and error appended to a file shown on failure.
// TChildProcess owns one such process, so that none outlives its test.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnix::test {

// Variables set for the child alone, over the test's own environment.
using TEnvironment = std::vector<std::pair<std::string, std::string>>;

// Returns the child's pid, or -1 with errno set when it could not be started.
pid_t SpawnOffscreen(const std::filesystem::path& program, std::vector<std::string> args,
                     const std::filesystem::path& outputFile, const TEnvironment& environment = {});

// One spawned process; killed (SIGKILL) and reaped if it still runs when the
// object goes.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess() { Kill(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // As SpawnOffscreen; a process still running from before is killed first.
  bool Spawn(const std::filesystem::path& program, std::vector<std::string> args,
             const std::filesystem::path& outputFile, const TEnvironment& environment = {});
  // SIGTERM, then the exit status (128 + signal when a signal ended it);
  // nullopt when none runs or it did not end in time.
  std::optional<int> Stop(std::chrono::seconds deadline = std::chrono::seconds(60));
  // Sends a signal to the running process; false when none runs.
  bool Signal(int signal) const;
  // The exit status as Stop gives it, once the process ended; nullopt when none
  // runs or it did not end in time.
  std::optional<int> Wait(std::chrono::seconds deadline = std::chrono::seconds(60));
  void Kill();
  // The running child's pid, 0 when none runs.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace tarnix::test
