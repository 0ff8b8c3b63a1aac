// bench-service: requests per second and latency of tarnix-service for the
// address look-up ("get"), with 1000 logged-in accounts and 8 clients on
// loopback, each on a kept-alive connection. The service is the real program,
// started on a port the system chooses with a scratch database, and without
// its per-address rate limit (the clients all come from 127.0.0.1).
//
//   --slow-clients N   then measures again while N slow clients, each from an
//                      address of its own in 127.0.0.0/8, hold a connection
//                      with an unfinished request that grows by one byte a
//                      second (closed ones are opened again at once)
//   --service PATH     another tarnix-service program to measure
//   --store S          sqlite (default: a scratch file) or postgresql (a
//                      database of a private cluster the bench starts, reached
//                      over its Unix socket as a service beside it would;
//                      --tcp: over 127.0.0.1)
//   --processes N      N service processes on the one database (default 1);
//                      the clients take them in turn
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/PostgresCluster.h"

namespace {

namespace sp = tarnix::service_protocol;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 1000;
constexpr int kClients = 8;
constexpr auto kDuration = std::chrono::seconds(3);
constexpr time_t kRequestTimeoutSeconds = 5;

std::string Name(int i) {
  return "member" + std::to_string(i);
}
std::string Pass(int i) {
  return "pw" + std::to_string(i);
}

struct TFigures {
  double rps = 0;
  double medianUs = 0;
  double p99Ms = 0;
  long errors = 0;
};

TFigures MeasureGets(const std::vector<int>& ports) {
  const std::string prefix = "/tarnix/serv.php";
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<long> errors{0};
  std::vector<std::thread> clients;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + kDuration;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_connection_timeout(kRequestTimeoutSeconds, 0);
      client.set_read_timeout(kRequestTimeoutSeconds, 0);
      std::mt19937 random(static_cast<unsigned>(c + 1));
      std::uniform_int_distribution<int> pick(0, kAccounts - 1);
      while (Clock::now() < end) {
        const int self = pick(random);
        const int other = pick(random);
        const std::string query = prefix + "?job=get&name=" + Name(self) +
                                  "&pass=" + sp::Md5Hex(Name(self) + Name(other) + Pass(self)) +
                                  "&user=" + Name(other);
        const Clock::time_point sent = Clock::now();
        const auto res = client.Get(query);
        const Clock::time_point answered = Clock::now();
        if (!res || res->body.rfind("200", 0) != 0) ++errors;
        latencies[c].push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
      }
    });
  }
  for (std::thread& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  TFigures figures;
  figures.errors = errors.load();
  if (all.empty()) return figures;
  std::sort(all.begin(), all.end());
  figures.rps = static_cast<double>(all.size()) / seconds;
  figures.medianUs = all[all.size() / 2];
  figures.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
  return figures;
}

// N connections from addresses of their own, each with a request that never ends.
class TSlowClients {
 public:
  TSlowClients(int port, int count) : port_(port), fds_(static_cast<size_t>(count), -1) {
    for (size_t i = 0; i < fds_.size(); ++i) Open(i);
    keeper_ = std::thread([this] { Keep(); });
  }
  ~TSlowClients() {
    stop_ = true;
    keeper_.join();
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  long Reopened() const { return reopened_.load(); }
  int Open() const {
    int open = 0;
    for (const int fd : fds_) open += fd >= 0 ? 1 : 0;
    return open;
  }

 private:
  void Open(size_t i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // 127.0.1.1, 127.0.1.2, ...: one address per slow client.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000100u + 1u + static_cast<uint32_t>(i));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port_));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char head[] = "GET /tarnix/verup.txt HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
        ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL) < 0) {
      ::close(fd);
      return;
    }
    fds_[i] = fd;
  }

  void Keep() {
    Clock::time_point nextByte = Clock::now() + std::chrono::seconds(1);
    while (!stop_) {
      std::vector<pollfd> polls;
      for (const int fd : fds_) polls.push_back({fd, POLLIN, 0});
      ::poll(polls.data(), polls.size(), 100);
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0 || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          Open(i);
          ++reopened_;
        }
      }
      if (Clock::now() >= nextByte) {
        for (size_t i = 0; i < fds_.size(); ++i) {
          if (fds_[i] >= 0 && ::send(fds_[i], "a", 1, MSG_NOSIGNAL) < 0) Open(i);
        }
        nextByte += std::chrono::seconds(1);
      }
    }
  }

  const int port_;
  std::vector<int> fds_;  // keeper thread only, after construction
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::thread keeper_;
};

}  // namespace

int main(int argc, char** argv) {
  int slowClients = 0;
  int processes = 1;
  bool overTcp = false;
  std::string store = "sqlite";
  std::string program = TARNIX_SERVICE_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--slow-clients" && i + 1 < argc) {
      slowClients = std::atoi(argv[++i]);
    } else if (arg == "--service" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--store" && i + 1 < argc) {
      store = argv[++i];
    } else if (arg == "--tcp") {
      overTcp = true;
    } else if (arg == "--processes" && i + 1 < argc) {
      processes = std::atoi(argv[++i]);
    } else {
      store.clear();
      break;
    }
  }
  if ((store != "sqlite" && store != "postgresql") || processes < 1) {
    std::fprintf(stderr,
                 "usage: bench-service [--slow-clients N] [--service PATH] "
                 "[--store sqlite|postgresql [--tcp]] [--processes N]\n");
    return 2;
  }
  std::unique_ptr<tarnix::test::TPostgresCluster> cluster;
  std::string db;
  if (store == "postgresql") {
    cluster = std::make_unique<tarnix::test::TPostgresCluster>();
    db = cluster->NewDatabase(!overTcp);
    if (db.empty()) {
      std::fprintf(stderr, "bench-service: no PostgreSQL cluster: %s\n",
                   cluster->Problem().c_str());
      return 1;
    }
  }
  // The processes end before the cluster.
  std::vector<std::unique_ptr<tarnix::test::TServiceProcess>> services;
  std::vector<int> ports;
  for (int i = 0; i < processes; ++i) {
    // The first one's scratch file is the SQLite database of them all.
    if (db.empty() && !services.empty()) db = services.front()->Database().string();
    std::vector<std::string> args;
    if (!db.empty()) args = {"--db", db};
    services.push_back(std::make_unique<tarnix::test::TServiceProcess>(program, "/tarnix/", args));
    if (services.back()->Port() == 0) {
      std::fprintf(stderr, "bench-service: the service did not start:\n%s\n",
                   services.back()->Output().c_str());
      return 1;
    }
    ports.push_back(services.back()->Port());
  }
  const tarnix::test::TServiceProcess& service = *services.front();
  const std::string prefix = "/tarnix/serv.php";

  // Every account logs in once (the first login creates it).
  {
    std::vector<std::thread> creators;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c) {
      creators.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        for (int i = c; i < kAccounts; i += kClients) {
          const auto res = client.Get(prefix + "?job=login&name=" + Name(i) + "&pass=" + Pass(i) +
                                      "&port=" + std::to_string(10000 + i) + "&ver=13");
          if (!res || res->body.rfind("200", 0) != 0) ++failures;
        }
      });
    }
    for (std::thread& t : creators) t.join();
    if (failures > 0) {
      std::fprintf(stderr, "bench-service: %d logins failed\n", failures.load());
      return 1;
    }
  }

  const TFigures normal = MeasureGets(ports);
  std::printf("service_store: %s\n", store.c_str());
  std::printf("service_processes: %d\n", processes);
  std::printf("service_get_rps: %.0f\n", normal.rps);
  std::printf("service_get_median_latency_us: %.0f\n", normal.medianUs);
  std::printf("service_get_p99_ms: %.2f\n", normal.p99Ms);
  std::printf("service_get_errors: %ld\n", normal.errors);
  long errors = normal.errors;
  if (slowClients > 0) {
    TSlowClients slow(service.Port(), slowClients);
    // Let the slow clients take hold before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const TFigures underSlow = MeasureGets(ports);
    std::printf("service_slow_clients_open_at_end: %d\n", slow.Open());
    std::printf("service_slow_clients_reopened: %ld\n", slow.Reopened());
    std::printf("service_get_rps_under_slow_clients: %.0f\n", underSlow.rps);
    std::printf("service_get_median_latency_us_under_slow_clients: %.0f\n", underSlow.medianUs);
    std::printf("service_get_p99_ms_under_slow_clients: %.2f\n", underSlow.p99Ms);
    std::printf("service_get_errors_under_slow_clients: %ld\n", underSlow.errors);
    errors += underSlow.errors;
  }
  return errors > 0 ? 1 : 0;
}
