/*
 * Starts programs with posix_spawn on Qt's offscreen platform and tracks them. SpawnOffscreen puts
 * the program first in argv, lays the caller's variables over the inherited environment, and sends
 * stdout and stderr to one appended file. TChildProcess holds one child's pid: Spawn first kills
 * any earlier child, Stop sends SIGTERM and polls for the exit, and Kill forces the end and reaps.
 * pid_ becomes 0 once the child is reaped, so later calls do nothing.
 */
#include "tests/support/SpawnProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace tarnix::test {

namespace {

// Whether entry ("NAME=value") sets name.
bool Sets(const std::string& entry, const std::string& name) {
  // The "=" must follow the name directly, so "PATHX=1" does not count as setting PATH.
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

}  // namespace

pid_t SpawnOffscreen(const std::filesystem::path& program, std::vector<std::string> args,
                     const std::filesystem::path& outputFile, const TEnvironment& environment) {
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  TEnvironment own = environment;
  // Added to the caller's list, so an inherited QT_QPA_PLATFORM is dropped like any variable the
  // caller sets.
  own.emplace_back("QT_QPA_PLATFORM", "offscreen");
  std::vector<std::string> envStorage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // An inherited entry is dropped when any of the caller's names matches it; the caller's
    // entries are appended after the loop.
    for (const auto& [name, value] : own) replaced = replaced || Sets(entry, name);
    if (!replaced) envStorage.push_back(entry);
  }
  for (const auto& [name, value] : own) envStorage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = outputFile.string();
  // These actions run in the child: the output file is opened as descriptor 1, then descriptor 2
  // is made a copy of it.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program must be a path. It returns an error number
  // instead of setting errno, so that number is copied to errno for callers.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    errno = result;
    return -1;
  }
  return pid;
}

bool TChildProcess::Spawn(const std::filesystem::path& program, std::vector<std::string> args,
                          const std::filesystem::path& outputFile,
                          const TEnvironment& environment) {
  Kill();
  pid_ = SpawnOffscreen(program, std::move(args), outputFile, environment);
  return pid_ > 0;
}

std::optional<int> TChildProcess::Stop(std::chrono::seconds deadline) {
  // Returns nullopt when there is no child or the signal could not be sent.
  if (!Signal(SIGTERM)) return std::nullopt;
  return Wait(deadline);
}

bool TChildProcess::Signal(int signal) const {
  return pid_ > 0 && kill(pid_, signal) == 0;
}

std::optional<int> TChildProcess::Wait(std::chrono::seconds deadline) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // Polls without blocking until the deadline. On a timeout pid_ is kept, so Kill can still end
  // the child.
  if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) {
    return std::nullopt;
  }
  pid_ = 0;
  // A normal exit gives its status; a signal gives 128 plus its number, so SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void TChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace tarnix::test
