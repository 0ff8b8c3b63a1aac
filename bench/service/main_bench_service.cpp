// bench-service: requests per second and median latency of tarnix-service for
// the address look-up ("get"), with 1000 logged-in accounts and 8 clients on
// loopback, each on a kept-alive connection. The service is the real program,
// started on a port the system chooses with a scratch database.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"
#include "tests/netservices/ServiceProcess.h"

namespace {

namespace sp = tarnix::service_protocol;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 1000;
constexpr int kClients = 8;
constexpr auto kDuration = std::chrono::seconds(3);

std::string Name(int i) {
  return "member" + std::to_string(i);
}
std::string Pass(int i) {
  return "pw" + std::to_string(i);
}

}  // namespace

int main() {
  tarnix::test::TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  if (service.Port() == 0) {
    std::fprintf(stderr, "bench-service: the service did not start:\n%s\n",
                 service.Output().c_str());
    return 1;
  }
  const std::string prefix = "/tarnix/serv.php";

  // Every account logs in once (the first login creates it).
  {
    std::vector<std::thread> creators;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c) {
      creators.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", service.Port());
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

  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<long> errors{0};
  std::vector<std::thread> clients;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + kDuration;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", service.Port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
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
  if (all.empty()) return 1;
  std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 2), all.end());
  std::printf("service_get_rps: %.0f\n", static_cast<double>(all.size()) / seconds);
  std::printf("service_get_median_latency_us: %.0f\n", all[all.size() / 2]);
  std::printf("service_get_errors: %ld\n", errors.load());
  return errors > 0 ? 1 : 0;
}
