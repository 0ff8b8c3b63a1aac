/*
 * Runs a throwaway PostgreSQL server for tests. The constructor finds the newest installed server
 * binaries, initializes a data folder inside the scratch folder and starts the server on a free
 * loopback port, with its Unix socket in that same folder. Every server tool goes through RunTool,
 * which forks, appends the tool's output to tool.log, switches to the postgres user when running
 * as root, and waits for the exit status. Stop, StartAgain, NewDatabase and the destructor all
 * check running_ before acting, and problem_ keeps the reason for the last failure.
 */
#include "tests/support/PostgresCluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/FreePort.h"

namespace tarnix::test {
namespace {

// When the test runs as root, the server tools take this account's uid and gid.
constexpr const char* kServerUser = "postgres";

// The bin folder of the newest installed server, "" when none is.
std::string ServerBin() {
  std::vector<std::filesystem::path> found;
  std::error_code ignored;
  // The error_code overload keeps a missing /usr/lib/postgresql from throwing; the loop then
  // simply finds nothing.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    // Only version folders that hold an initdb count.
    if (std::filesystem::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path());
  }
  if (found.empty()) return "";
  // Version folders are compared as numbers, not strings: "16" ranks above "9", so the newest one
  // ends up last.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.filename().string()) < std::stoi(b.filename().string());
  });
  return (found.back() / "bin").string();
}

std::string Tail(const std::string& text) {
  // Keeps only the last 2000 characters of a log, where the latest errors are; a 5000-character
  // log yields characters 3000 to 4999.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

TPostgresCluster::TPostgresCluster() {
  // The constructor does not report failure itself; Running() is false and Problem() says why.
  running_ = Start();
}

TPostgresCluster::~TPostgresCluster() {
  // "-w" waits until the server has really stopped, so the data folder is idle before the scratch
  // folder member is destroyed.
  if (running_) RunTool("pg_ctl", {"stop", "-D", (folder_ / "data").string(), "-m", "fast", "-w"});
}

TPostgresCluster& TPostgresCluster::Shared() {
  // This function-local static is built on the first call and destroyed at program exit, which
  // stops the server then.
  static TPostgresCluster cluster;
  return cluster;
}

bool TPostgresCluster::Start() {
  bin_ = ServerBin();
  if (bin_.empty()) {
    problem_ = "no PostgreSQL server in /usr/lib/postgresql/*/bin (scripts/setup.sh installs it)";
    return false;
  }
  if (geteuid() == 0) {
    const passwd* user = getpwnam(kServerUser);
    if (user == nullptr) {
      problem_ = "running as root and there is no user \"postgres\" to run the server as";
      return false;
    }
    // initdb and the server run as postgres, so they need to own the folder to create the data
    // folder, the logs and the socket in it.
    if (::chown(folder_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      problem_ = "cannot give " + folder_.Path().string() + " to the user postgres";
      return false;
    }
  }
  // Trust authentication, no fsync, no locale and UTF8 give a fast cluster that does not depend on
  // the machine's locale.
  if (!RunTool("initdb", {"-D", (folder_ / "data").string(), "-A", "trust", "-U", "postgres",
                          "--no-sync", "--no-locale", "-E", "UTF8"})) {
    problem_ = "initdb failed: " + Tail(ReadFile(folder_ / "tool.log"));
    return false;
  }
  // A port taken between the choice and the start: try another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt takes a fresh port. After three failures, problem_ holds the tail of server.log
    // followed by the tail of tool.log.
    port_ = FreePort();
    if (StartServer()) return true;
  }
  problem_ = "pg_ctl start failed: " + Tail(ReadFile(folder_ / "server.log")) +
             Tail(ReadFile(folder_ / "tool.log"));
  return false;
}

bool TPostgresCluster::StartServer() {
  // All server settings travel as one "-o" string. "-k" puts the socket in the scratch folder,
  // which is the host NewDatabase names in its socket URI.
  const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " +
                              folder_.Path().string() + " -c fsync=off -c max_connections=100";
  // With "-w -t 120", pg_ctl waits up to 120 seconds for the server to accept connections, so true
  // means it is ready.
  return RunTool("pg_ctl", {"start", "-D", (folder_ / "data").string(), "-w", "-t", "120", "-l",
                            (folder_ / "server.log").string(), "-o", options});
}

bool TPostgresCluster::Stop() {
  if (!running_) return false;
  // If pg_ctl stop fails, running_ stays true, so the destructor tries again.
  running_ = !RunTool("pg_ctl", {"stop", "-D", (folder_ / "data").string(), "-m", "fast", "-w"});
  return !running_;
}

bool TPostgresCluster::StartAgain() {
  // The same port_ is reused, so URIs handed out before the stop still work. When the server is
  // already running, this just returns true.
  if (!running_) running_ = StartServer();
  return running_;
}

bool TPostgresCluster::RunTool(const std::string& tool, const std::vector<std::string>& args) {
  const std::string program = bin_ + "/" + tool;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // execv takes a null-terminated array of char pointers. These pointers point into the strings of
  // argv.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const std::string log = (folder_ / "tool.log").string();
  // The user is looked up in the parent, so the child only opens, duplicates, switches ids and
  // execs.
  const passwd* user = geteuid() == 0 ? getpwnam(kServerUser) : nullptr;
  const uid_t uid = user != nullptr ? user->pw_uid : 0;
  const gid_t gid = user != nullptr ? user->pw_gid : 0;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child appends stdout and stderr to tool.log. If the open fails, output goes to the
    // test's own streams.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // Supplementary groups are dropped first and the group is set before the user, because after
    // setuid the process can no longer change its groups. Exit 126 (id switch failed) and 127
    // (exec failed) both count as failure.
    if (user != nullptr && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Only a normal exit with status 0 counts as success; death by a signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string TPostgresCluster::NewDatabase(bool overSocket) {
  if (!running_) return "";
  const std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(port_);
  // Connects over TCP to the maintenance database "postgres". The unique_ptr calls PQfinish on
  // every return path.
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb((base + "/postgres").c_str()),
                                                          &PQfinish);
  // The counter grows even when creation fails, so names never repeat. The second call asks for
  // tarnix_2.
  const std::string name = "tarnix_" + std::to_string(++databases_);
  const std::unique_ptr<PGresult, decltype(&PQclear)> created(
      PQexec(conn.get(), ("CREATE DATABASE " + name).c_str()), &PQclear);
  if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
    // A failed connection also ends up here, because PQexec then fails; the connection's error
    // message explains it.
    problem_ = "cannot create the database " + name + ": " + PQerrorMessage(conn.get());
    return "";
  }
  if (overSocket) {
    // libpq treats a host that starts with "/" as the folder holding the socket, and the port
    // picks the socket file inside it.
    return "postgresql://postgres@/" + name + "?host=" + folder_.Path().string() +
           "&port=" + std::to_string(port_);
  }
  return base + "/" + name;
}

}  // namespace tarnix::test
