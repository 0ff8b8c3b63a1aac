#pragma once
// THCServer: the local server. It owns the listening server on
// setting/server/port (read once, when it is created: a port changed in the
// settings takes effect at the next start) and hands every incoming connection to the
// connection manager, which registers it before it runs. While the program is
// finalizing it gives no thread, so a peer that connects then is accepted and
// closed at once.
//
// Threads: created, started, stopped and freed on the main thread; GetThread
// runs on the listening server's accept thread.
#include <memory>

namespace tarnix {

struct THCCoreContext;
class THCMemberList;
class THCTranserManager;
class TTranserServer;
class TServerSocketThread;
class TTranserThread;

class THCServer {
 public:
  // Also tells members the port, against which a member that is this program
  // itself is recognised.
  THCServer(THCCoreContext& context, THCMemberList& members, THCTranserManager& manager);
  // StopListening, then frees the listening server.
  ~THCServer();
  THCServer(const THCServer&) = delete;
  THCServer& operator=(const THCServer&) = delete;

  // Takes the port without accepting yet, so that the port told to the
  // connection service is one this program holds. 0, or the errno of the
  // failure (EADDRINUSE, EACCES, ...).
  int ReservePort();
  // Before the port is taken: listen on another port from now on.
  void SetPort(int port);
  // The configured port (the one tried).
  int Port() const;
  // Opens the listening server and logs "Server started."; when the port
  // cannot be bound nothing is accepted (outgoing connections work
  // regardless) and "Server not started." is logged instead.
  void StartListening();
  // When listening: logs "Terminating server..." and closes the server, which
  // ends every incoming connection. Errors are logged as "Server Terminating
  // Error." and swallowed.
  void StopListening();

  // Accepting peers.
  bool Listening() const;
  // The last try to take the port failed: peers cannot reach this program.
  bool PortRefused() const { return portRefused_; }
  // The port held (the system's choice for a configured port 0); 0 when the
  // port is not taken.
  int ListeningPort() const;

  // The listening server's OnGetTranserThread (accept thread).
  std::shared_ptr<TTranserThread> GetThread(TServerSocketThread& serverThread);

 private:
  THCCoreContext& context_;
  THCMemberList& members_;
  THCTranserManager& manager_;
  const std::unique_ptr<TTranserServer> server_;
  int port_;                  // main thread only
  bool portRefused_ = false;  // main thread only
};

}  // namespace tarnix
