// tarnix-service: the connection service a group of friends runs for itself.
// Usage: tarnix-service [--config FILE] [--port N] [--db FILE] [--base PATH] [--host ADDR] ...
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "service/RelayServer.h"
#include "service/RelayTickets.h"
#include "service/ServiceAdmin.h"
#include "service/ServiceOptions.h"
#include "service/ServiceServer.h"
#include "service/ServiceStore.h"

namespace {

// Printed for --help and after every argument error; its option names are the ones passed to
// ApplyOption with the leading "--" removed.
constexpr const char* kUsage =
    "Usage: tarnix-service [options]\n"
    "Serves the connection service of Tarnix: serv.php, node.php, verup.txt and\n"
    "the login-state pages, below one base path; /healthz answers 200 while the\n"
    "database answers.\n"
    "\n"
    "  --port N               port to listen on (default 8008; 0 lets the system choose)\n"
    "  --db FILE|URI          database file, created on first start, readable by its\n"
    "                         owner only (default: tarnix-service.db in the current folder),\n"
    "                         or a PostgreSQL database as postgresql://user@host/name,\n"
    "                         which several services may share to answer as one\n"
    "  --base PATH            path prefix of the service (default /tarnix/)\n"
    "  --host ADDR            address to listen on (default 0.0.0.0, every interface)\n"
    "  --cert FILE            serve HTTPS with this certificate chain (PEM)...\n"
    "  --key FILE             ...and its private key (PEM)\n"
    "  --metrics-address A:P  serve /metrics (Prometheus text) on this address only\n"
    "                         (default: none)\n"
    "  --log-format F         text (default) or json: one object per line\n"
    "  --rate-limit N         requests per second one address may send on average\n"
    "                         (default 20; 0: no limit)\n"
    "  --rate-burst N         requests one address may send at once (default 60)\n"
    "  --max-per-address N    connections one address may hold at once (default 16)\n"
    "  --max-connections N    connections at once; at this number the oldest idle or\n"
    "                         incomplete one makes room for a new one (default 1000)\n"
    "  --request-timeout S    seconds a request may take to arrive whole (default 5)\n"
    "  --idle-timeout S       seconds an idle connection stays open (default 5)\n"
    "  --drain-timeout S      seconds SIGTERM waits for the requests that came (default 5)\n"
    "  --registration R       open (default): a first login with the password makes the\n"
    "                         account; closed: accounts only from --add-user\n"
    "  --legacy-login on|off  off refuses the replayable logins and logouts of programs\n"
    "                         without the challenge login, and the session queries,\n"
    "                         which carry the password (default on)\n"
    "  --public-status        the web pages tell who has an account and who is logged in\n"
    "                         (in a configuration file: public-status = on)\n"
    "  --login-failures N     failed password checks per name and per address before\n"
    "                         both wait out the window (default 5; 0: no limit)\n"
    "  --login-window S       seconds of that window (default 60)\n"
    "  --relay-port N         run the relay on this port (default: off; 0 lets the\n"
    "                         system choose): members who cannot reach each other\n"
    "                         directly are joined here\n"
    "  --relay-host ADDR      address of the relay (default: that of --host)\n"
    "  --relay-session-rate B bytes per second through one relayed link, both ways\n"
    "                         (default 8388608; 0: no cap)\n"
    "  --relay-account-rate B bytes per second one account sends through the relay\n"
    "                         (default 16777216; 0: no cap)\n"
    "  --relay-sessions N     relayed links at once (default 64)\n"
    "  --relay-idle-timeout S seconds a relayed link, or a side waiting for its\n"
    "                         member, may stay silent (default 300)\n"
    "  --config FILE          read options from FILE: one \"name = value\" a line, the\n"
    "                         names above without \"--\"; \"#\" starts a comment;\n"
    "                         options after it on the command line win\n"
    "\n"
    "Actions on the database of --db instead of serving:\n"
    "  --add-user NAME        add an account; its password is the first line of\n"
    "                         standard input\n"
    "  --remove-user NAME     remove an account, its sessions and its nodes\n"
    "  --backup FILE          write a consistent copy of the database to FILE, also\n"
    "                         while the service runs (SQLite only; PostgreSQL: pg_dump)\n"
    "\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "The chosen port is printed as \"listening: <port>\" on standard output (the\n"
    "metrics port as \"metrics: <port>\", the relay's as \"relay: <port>\"). Each request is "
    "logged as one line on\n"
    "standard error. SIGTERM stops accepting, finishes the requests that came and\n"
    "exits 0; a second SIGTERM ends the service at once.\n";

// Points at the server only while Listen runs, so a signal at any other time only resets the
// handlers.
tarnix::service::TServiceServer* gServer = nullptr;

extern "C" void HandleStop(int) {
  // The next signal ends the process at once.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  // gServer is set back to null in main once Listen returns.
  if (gServer != nullptr) gServer->Stop();
}

// Every connection is a descriptor: take all the system allows this process,
// and keep the connections below it (with room for the database and the
// listeners), so that accepting never fails for want of one.
void FitDescriptorLimit(size_t& maxConnections) {
  rlimit limit{};
  // If the limit cannot be read, both the limit and maxConnections stay as they are.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Raises the soft limit to the hard one and reads it back, because setrlimit may fail and only
  // the limit actually in force counts.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // E.g. a limit of 1024 caps maxConnections at 960, so the default of 1000 drops to 960; an
  // unlimited limit, or one of 64 or less, leaves the setting untouched.
  constexpr rlim_t kReserved = 64;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > kReserved &&
      maxConnections > limit.rlim_cur - kReserved) {
    maxConnections = static_cast<size_t>(limit.rlim_cur - kReserved);
    std::cerr << "tarnix-service: at most " << maxConnections
              << " connections (the descriptor limit)\n";
  }
}

// While the arguments are parsed, kServe also means that no action was named.
enum class EAction { kServe, kAddUser, kRemoveUser, kBackup };

// Standard input with echo off while a person types at a terminal.
class TQuietTerminal {
 public:
  explicit TQuietTerminal(const std::string& prompt) {
    // Does nothing when standard input is not a terminal (e.g. a piped password) or its settings
    // cannot be read; then no prompt is shown and the destructor restores nothing.
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves on after the hidden password.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH discards input typed before the change.
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (active_) std::cerr << prompt << std::flush;
  }
  ~TQuietTerminal() {
    // Restores the saved settings only when quiet mode was actually set.
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  TQuietTerminal(const TQuietTerminal&) = delete;
  TQuietTerminal& operator=(const TQuietTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

int RunAction(EAction action, const std::string& argument,
              const tarnix::service::TServiceOptions& options) {
  namespace ts = tarnix::service;
  // IsPostgresLocation tells a PostgreSQL location from a SQLite file path in --db.
  const bool postgres = ts::IsPostgresLocation(options.db);
  if (action == EAction::kBackup && postgres) {
    std::cerr << "tarnix-service: --backup copies a SQLite database only; copy a PostgreSQL "
                 "database with pg_dump\n";
    return 2;
  }
  // Only --add-user may start from a missing SQLite file; the other actions need an existing one,
  // and PostgreSQL locations are not checked here.
  if (action != EAction::kAddUser && !postgres && !std::filesystem::exists(options.db)) {
    std::cerr << "tarnix-service: there is no database " << options.db << "\n";
    return 1;
  }
  try {
    // An action uses a single store connection.
    const std::unique_ptr<ts::TServiceStore> opened = ts::OpenServiceStore(options.db, 1);
    ts::TServiceStore& store = *opened;
    switch (action) {
      case EAction::kAddUser: {
        // quiet lives until AddUser returns, so echo stays off while the password line is read and
        // comes back afterwards.
        const TQuietTerminal quiet("Password for " + argument + ": ");
        return ts::AddUser(store, argument, std::cin, std::cout, std::cerr);
      }
      case EAction::kRemoveUser:
        return ts::RemoveUser(store, argument, std::cout, std::cerr);
      case EAction::kBackup:
        return ts::Backup(store, argument, std::cout, std::cerr);
      case EAction::kServe:
        break;
    }
  } catch (const std::exception& e) {
    std::cerr << "tarnix-service: " << e.what() << "\n";
  }
  // Reached after an exception, or for kServe, which main never passes here.
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::service::TServiceOptions options;
  EAction action = EAction::kServe;
  std::string actionArgument;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help and --version answer at once and ignore any arguments after them.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "tarnix-service " << TARNIX_SERVICE_VERSION << '\n';
      return 0;
    }
    std::optional<std::string> error;
    // named is the action this argument asks for, or kServe when it is an ordinary option.
    const EAction named = arg == "--add-user"      ? EAction::kAddUser
                          : arg == "--remove-user" ? EAction::kRemoveUser
                          : arg == "--backup"      ? EAction::kBackup
                                                   : EAction::kServe;
    // The one option that takes no value is mapped to the configuration-file form "public-status =
    // on".
    if (arg == "--public-status") {
      error = tarnix::service::ApplyOption(options, "public-status", "on");
    } else if (named != EAction::kServe && action != EAction::kServe) {
      error = "one action at a time, not also \"" + arg + "\"";
    } else if (named != EAction::kServe && i + 1 < argc && argv[i + 1][0] != '\0') {
      action = named;
      actionArgument = argv[++i];
    } else if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      error = "unknown or incomplete option \"" + arg + "\"";
    } else if (arg == "--config") {
      // The file is applied at its place among the arguments, so options after --config override
      // its values and options before it are overridden.
      error = tarnix::service::ApplyOptionsFile(options, argv[++i]);
    } else {
      // Every other option takes the next argument as its value; e.g. "--port 0" becomes
      // ApplyOption(options, "port", "0").
      error = tarnix::service::ApplyOption(options, arg.substr(2), argv[++i]);
    }
    if (error) {
      std::cerr << "tarnix-service: " << *error << "\n\n" << kUsage;
      return 2;
    }
  }
  // Certificate and key come both or neither; one alone is refused before any database is opened.
  if (options.server.certFile.empty() != options.server.keyFile.empty()) {
    std::cerr << "tarnix-service: --cert and --key go together\n";
    return 2;
  }
  // Actions return here, before the descriptor limit is touched and before serving.
  if (action != EAction::kServe) return RunAction(action, actionArgument, options);
  FitDescriptorLimit(options.server.front.maxConnections);
  try {
    // One connection for each worker and one for /healthz and /metrics.
    const std::unique_ptr<tarnix::service::TServiceStore> opened =
        tarnix::service::OpenServiceStore(options.db, options.server.front.workers + 1);
    tarnix::service::TServiceStore& store = *opened;
    tarnix::service::TServiceLogic logic(store, TARNIX_SERVICE_VERSION, options.logic);
    tarnix::service::TServiceServer server(store, logic, options.server);
    std::string error;
    // The port is bound before the relay and signal handlers are set up; with --port 0 the
    // returned number is the port the system chose.
    const int port = server.Bind(error);
    if (port < 0) {
      std::cerr << "tarnix-service: " << error << "\n";
      return 1;
    }
    // Declared before relay, so the relay, which is given these tickets, is destroyed first.
    const tarnix::service::TRelayTickets tickets;
    std::unique_ptr<tarnix::service::TRelayServer> relay;
    int relayPort = 0;
    // A negative relay port keeps the relay off; 0 still runs it, on a port the system picks.
    if (options.relay.port >= 0) {
      // Without --relay-host the relay listens on the service's own address.
      if (options.relay.host.empty()) options.relay.host = options.server.host;
      relay = std::make_unique<tarnix::service::TRelayServer>(
          options.relay, tickets,
          [&store](const std::string& name) {
            // The relay's check of a name passes only for an account that exists and is logged in;
            // a store error counts as not logged in instead of escaping into the relay.
            try {
              const auto account = store.Find(name);
              return account && account->logined;
            } catch (const std::exception&) {
              return false;
            }
          },
          [](const std::string& line) { std::cerr << line + "\n"
                                                  << std::flush; });
      // Bound before EnableRelay, so logic is given the real relay port, also when 0 was asked
      // for.
      relayPort = relay->Bind(error);
      if (relayPort < 0) {
        std::cerr << "tarnix-service: " << error << "\n";
        return 1;
      }
      logic.EnableRelay(tickets, relayPort);
      relay->Start();
    }
    // Handlers are installed only now, so a signal during startup still takes the default action.
    gServer = &server;
    // With SIGPIPE ignored, a write to a closed connection returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, HandleStop);
    std::signal(SIGTERM, HandleStop);
    // std::endl flushes, so a program reading standard output sees the port while the service is
    // still running.
    std::cout << "listening: " << port << std::endl;
    if (server.MetricsPort() > 0) std::cout << "metrics: " << server.MetricsPort() << std::endl;
    if (relay) std::cout << "relay: " << relayPort << std::endl;
    // Listen blocks until Stop or a failure; in either case the relay is stopped and gServer
    // cleared afterwards.
    const bool served = server.Listen(error);
    if (relay) relay->Stop();
    gServer = nullptr;
    if (!served) {
      std::cerr << "tarnix-service: " << error << "\n";
      return 1;
    }
    // Checkpoint runs only after a clean stop.
    store.Checkpoint();
    std::cerr << "tarnix-service: stopped\n";
  } catch (const std::exception& e) {
    std::cerr << "tarnix-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
