#pragma once
// A private PostgreSQL cluster for tests and benches: initdb and pg_ctl from
// /usr/lib/postgresql/<version>/bin into a scratch folder, listening on
// 127.0.0.1 at a free port with its socket in that folder, no password
// (trust). As root the server runs as the user "postgres", since it refuses
// to run as root. Stopped (pg_ctl stop) when the object goes.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TPostgresCluster {
 public:
  TPostgresCluster();
  ~TPostgresCluster();
  TPostgresCluster(const TPostgresCluster&) = delete;
  TPostgresCluster& operator=(const TPostgresCluster&) = delete;

  bool Running() const { return running_; }
  // Why the cluster did not start (for a skip message).
  const std::string& Problem() const { return problem_; }
  int Port() const { return port_; }
  // A new empty database; its "postgresql://..." URI ("" when it failed, with
  // Problem set), over TCP or, with overSocket, over the server's Unix socket.
  std::string NewDatabase(bool overSocket = false);

  // One cluster for the whole test program, started on first use and stopped
  // when the program ends.
  static TPostgresCluster& Shared();

  // Stops the server (fast: open connections are cut) and starts it again on
  // the same port; false when that failed.
  bool Stop();
  bool StartAgain();

 private:
  bool Start();
  bool StartServer();
  // Runs a program of the server's bin folder as the server's user, to its end.
  bool RunTool(const std::string& tool, const std::vector<std::string>& args);

  TTempFolder folder_{"tarnix-pg"};
  std::string bin_;
  int port_ = 0;
  int databases_ = 0;
  bool running_ = false;
  std::string problem_;
};

}  // namespace tarnix::test
