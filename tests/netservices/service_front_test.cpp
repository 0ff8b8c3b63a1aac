// tarnix-service on the open internet: slow and idle clients, connection caps,
// floods, health and metrics, the graceful stop and the request log, each
// against the real service process on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/netservices/RawHttpClient.h"
#include "tests/netservices/ServiceProcess.h"

namespace tarnix::test {
namespace {

// Runs tarnix-service as a child process on loopback and checks its network front from outside:
// caps on slow and idle clients, per-address and total connection limits, rate limiting, health
// and metrics, graceful and forced stops, and request-log escaping. Each test starts its own
// TServiceProcess with command-line options and talks to it through httplib clients or
// TRawConnection sockets. Metrics are read by scraping a second port and parsing the Prometheus
// text with ParseScrape. The stop tests run TAccountWriters against the service, then open its
// SQLite file directly to compare acknowledged logins with stored rows.
constexpr const char* kMetrics = "127.0.0.1:0";
// A request head with no terminating blank line, so the service keeps waiting for the rest;
// sending "\r\n" later completes it as a valid GET.
constexpr const char* kPartialHead = "GET /tarnix/verup.txt HTTP/1.1\r\nHost: slow\r\n";

// "127.0.1.1", "127.0.1.2", ... "127.0.2.245": an address per client.
std::string Source(int i) {
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// A scrape in the Prometheus text format: "name{labels}" -> value, with the
// rules a scraper enforces checked on the way (a TYPE before a family's
// samples, one per family, numeric values).
struct TScrape {
  // Keyed by the full sample name including its label block, exactly as written in the scrape.
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  // Empty when every line passed; a later problem overwrites an earlier one, so it holds only the
  // last error found.
  std::string error;

  // Returns -1 for a missing sample, so checks like >= 1 or == 0 also fail when the series is
  // absent rather than just zero.
  double Value(const std::string& key) const {
    const auto it = samples.find(key);
    return it == samples.end() ? -1 : it->second;
  }
};

TScrape ParseScrape(const std::string& text) {
  TScrape scrape;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // "# TYPE " is seven characters, so the substring starts at the metric name.
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name;
      std::string type;
      words >> name >> type;
      // A duplicate TYPE records an error but still overwrites the type and keeps parsing.
      if (scrape.types.count(name)) scrape.error = "second TYPE for " + name;
      scrape.types[name] = type;
      continue;
    }
    // HELP and other comment lines carry no sample and are skipped.
    if (line[0] == '#') continue;
    // The value is whatever follows the last space, so a quoted label value that contains spaces
    // stays in the key.
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) {
      scrape.error = "no value: " + line;
      continue;
    }
    const std::string key = line.substr(0, space);
    std::string family = key.substr(0, key.find('{'));
    // A key that opens a label block must end with its closing brace; a stray trailing character
    // is reported.
    if (key.find('{') != std::string::npos && key.back() != '}') scrape.error = "labels: " + line;
    // Histogram samples carry no TYPE of their own: "d_bucket{le=\"1\"}" has family "d_bucket",
    // which is untyped, so "_bucket" is cut to leave "d" and the histogram's TYPE is found. A
    // family with its own TYPE is never cut.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      if (!scrape.types.count(family) && family.size() > s.size() &&
          family.compare(family.size() - s.size(), s.size(), s) == 0)
        family = family.substr(0, family.size() - s.size());
    }
    if (!scrape.types.count(family)) scrape.error = "no TYPE before " + line;
    // If stod cannot parse the value the sample is not stored and Value later returns -1 for it.
    try {
      size_t used = 0;
      scrape.samples[key] = std::stod(line.substr(space + 1), &used);
    } catch (const std::exception&) {
      scrape.error = "value: " + line;
    }
  }
  return scrape;
}

TScrape Scrape(const TServiceProcess& service) {
  httplib::Client client("127.0.0.1", service.MetricsPort());
  const auto res = client.Get("/metrics");
  // Any transport failure or non-200 answer yields an empty scrape with an error, so every Value
  // is -1 and the parse-error check fails.
  if (!res || res->status != 200) return TScrape{{}, {}, "no scrape"};
  return ParseScrape(res->body);
}

std::string Login(httplib::Client& client, const std::string& name,
                  const std::string& base = "/tarnix/") {
  // The service answers a successful login with a body starting "200", which the tests match
  // either exactly or by prefix.
  const auto res = client.Get(base + "serv.php?job=login&name=" + name + "&pass=pw&port=8007");
  return res ? res->body : "";
}

// Accounts stored in the database file, read by a connection of its own.
std::set<std::string> StoredAccounts(const std::filesystem::path& db, std::string& integrity) {
  std::set<std::string> names;
  sqlite3* raw = nullptr;
  // Opened without the create flag, so a missing database file is not silently replaced by an
  // empty one.
  sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
  // The first row of the integrity check is written to the caller's string; "ok" means the file is
  // consistent.
  sqlite3_exec(
      raw, "PRAGMA integrity_check;",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
        return 0;
      },
      &integrity, nullptr);
  sqlite3_exec(
      raw, "SELECT name FROM accounts;",
      [](void* out, int, char** values, char**) {
        static_cast<std::set<std::string>*>(out)->insert(values[0]);
        return 0;
      },
      &names, nullptr);
  return names;
}

// Clients that log in new accounts until stopped; the names the service acknowledged.
class TAccountWriters {
 public:
  // Thread w names its accounts "w<w>n<i>", so names never collide across threads and the set size
  // counts distinct acknowledged logins.
  TAccountWriters(int port, int writers) {
    for (int w = 0; w < writers; ++w) {
      threads_.emplace_back([this, port, w] {
        httplib::Client client("127.0.0.1", port);
        // Keep-alive reuses one connection per writer, so requests keep arriving without a new
        // handshake each time.
        client.set_keep_alive(true);
        for (int i = 0; !stop_; ++i) {
          const std::string name = "w" + std::to_string(w) + "n" + std::to_string(i);
          // The counter advances even on failure, so a name that was not acknowledged is never
          // retried and never enters the set; once the service is gone every login fails and the
          // loop spins until stop_ is set.
          if (Login(client, name).rfind("200", 0) != 0) continue;
          std::scoped_lock lock(mutex_);
          acknowledged_.insert(name);
        }
      });
    }
  }
  ~TAccountWriters() { Join(); }
  // Safe to call more than once: the joinable check lets the destructor run after an explicit
  // Join.
  void Join() {
    stop_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  size_t Count() {
    std::scoped_lock lock(mutex_);
    return acknowledged_.size();
  }
  std::set<std::string> Acknowledged() {
    std::scoped_lock lock(mutex_);
    return acknowledged_;
  }

 private:
  // Atomic because every writer thread reads it on each loop while the test thread sets it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> acknowledged_;  // guarded by mutex_
  std::vector<std::thread> threads_;
};

TEST(ServiceFront, ANormalClientIsAnsweredWhile500SlowClientsHoldConnections) {
  // Metrics are enabled so the test can see how many connections the service holds open.
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/", {"--metrics-address", kMetrics});
  ASSERT_GT(service.Port(), 0) << service.Output();
  std::vector<TRawConnection> slow;
  // Each slow client comes from its own address, so a per-address cap does not turn them away.
  for (int i = 0; i < 500; ++i) {
    slow.emplace_back(Source(i), service.Port());
    ASSERT_TRUE(slow.back().Send(kPartialHead)) << Source(i);
  }
  // Every slow client is in: the service holds them all open.
  ASSERT_TRUE(WaitFor([&] {
    // Scrapes repeatedly until the gauge reaches 500, confirming all partial requests are held
    // before the normal client is tried.
    return Scrape(service).Value("tarnix_service_open_connections") >= 500;
  })) << Scrape(service).Value("tarnix_service_open_connections");

  httplib::Client client("127.0.0.1", service.Port());
  // A long read timeout gives the normal request every chance to be served while the slow clients
  // still occupy the service.
  client.set_read_timeout(30, 0);
  const auto res = client.Get("/tarnix/verup.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.substr(0, 3), "1\r\n");

  // A slow request is dropped once its time is up, without a reply.
  EXPECT_EQ(slow.front().ReadUntilClosed(), "");
  // The oldest slow client must be closed by the service, with no reply bytes, and the refusal
  // counted under request_timeout.
  EXPECT_TRUE(slow.front().ClosedByPeer());
  EXPECT_GE(Scrape(service).Value("tarnix_service_refused_total{reason=\"request_timeout\"}"), 1);
}

TEST(ServiceFront, EachAddressHasItsCapAndAFullServiceDropsItsOldestIdleConnection) {
  // Hour-long timeouts mean only the connection caps can close anything during this test.
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/",
                          {"--max-per-address", "3", "--max-connections", "6", "--idle-timeout",
                           "3600", "--request-timeout", "3600"});
  ASSERT_GT(service.Port(), 0) << service.Output();
  // The fourth connection of one address is closed at once; the other three stay.
  std::vector<TRawConnection> one;
  for (int i = 0; i < 4; ++i) one.emplace_back("127.0.3.1", service.Port());
  EXPECT_EQ(one[3].ReadUntilClosed(), "");
  EXPECT_TRUE(one[3].ClosedByPeer());
  // Incomplete requests, the first one the oldest.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(one[static_cast<size_t>(i)].Send(kPartialHead));
  // Three more from other addresses fill the service (3 + 3 = 6).
  std::vector<TRawConnection> others;
  // After this the service holds 6 connections, its total cap, so the next client needs an
  // existing one to be evicted.
  for (int i = 0; i < 3; ++i) others.emplace_back(Source(10 + i), service.Port());
  // A new client still gets in: the oldest idle or incomplete connection made room.
  EXPECT_EQ(StatusOf(RawGet("127.0.0.1", service.Port(), "/tarnix/verup.txt")), 200);
  EXPECT_TRUE(one[0].ReadUntilClosed().empty());
  EXPECT_TRUE(one[0].ClosedByPeer());
}

TEST(ServiceFront, AFloodFromOneAddressIsLimitedWhileAnotherIsAnswered) {
  // A rate of 1 with a burst of 3 means a quick run of requests from one address reaches a 429
  // within a few tries; the loop allows up to 30.
  TServiceProcess service(
      TARNIX_SERVICE_PROGRAM, "/tarnix/",
      {"--rate-limit", "1", "--rate-burst", "3", "--metrics-address", kMetrics});
  ASSERT_GT(service.Port(), 0) << service.Output();
  std::string limited;
  for (int i = 0; i < 30 && limited.empty(); ++i) {
    const std::string reply = RawGet("127.0.4.1", service.Port(), "/tarnix/verup.txt");
    if (StatusOf(reply) == 429) limited = reply;
  }
  ASSERT_FALSE(limited.empty());
  // The 429 must tell the client when to retry.
  EXPECT_NE(limited.find("\r\nRetry-After: 1\r\n"), std::string::npos) << limited;
  // Another address has its own bucket.
  EXPECT_EQ(StatusOf(RawGet("127.0.4.2", service.Port(), "/tarnix/verup.txt")), 200);
  EXPECT_GE(Scrape(service).Value("tarnix_service_refused_total{reason=\"rate_limited\"}"), 1);
}

TEST(ServiceFront, HealthAndMetricsAnswerAndMetricsStayOffTheServiceAddress) {
  // The base path is "/", so pages share the root with /healthz and /metrics.
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/", {"--metrics-address", kMetrics});
  ASSERT_GT(service.Port(), 0) << service.Output();
  ASSERT_GT(service.MetricsPort(), 0) << service.Output();
  httplib::Client client("127.0.0.1", service.Port());
  EXPECT_EQ(Login(client, "ann", "/"), "200\r\n");
  EXPECT_EQ(Login(client, "bob", "/"), "200\r\n");
  // "nothex" is rejected with 403, so bob stays logged in and two members remain.
  ASSERT_TRUE(client.Get("/serv.php?job=logout&name=bob&pass=nothex"));
  ASSERT_TRUE(client.Get("/verup.txt"));
  // Six requests reach the service port before the scrape: two logins, the logout, verup.txt,
  // /healthz and /metrics; the +Inf bucket is expected to count at least that many.
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // With the base "/", "/metrics" would be a page: it is not served there.
  const auto metricsHere = client.Get("/metrics");
  // The request must still get an HTTP answer: a 404 with no metric names in its body.
  ASSERT_TRUE(metricsHere);
  EXPECT_EQ(metricsHere->status, 404);
  EXPECT_EQ(metricsHere->body.find("tarnix_service"), std::string::npos);

  // A single scrape is parsed so all following checks see one consistent snapshot.
  const TScrape scrape = Scrape(service);
  ASSERT_EQ(scrape.error, "");
  EXPECT_EQ(scrape.types.at("tarnix_service_requests_total"), "counter");
  EXPECT_EQ(scrape.types.at("tarnix_service_request_duration_seconds"), "histogram");
  EXPECT_EQ(
      scrape.Value("tarnix_service_requests_total{page=\"serv.php\",job=\"login\",code=\"200\"}"),
      2);
  EXPECT_EQ(
      scrape.Value("tarnix_service_requests_total{page=\"serv.php\",job=\"logout\",code=\"403\"}"),
      1);
  EXPECT_EQ(scrape.Value("tarnix_service_requests_total{page=\"verup.txt\",job=\"\",code=\"200\"}"),
            1);
  EXPECT_EQ(scrape.Value("tarnix_service_accounts"), 2);
  EXPECT_EQ(scrape.Value("tarnix_service_members_logged_in"), 2);
  EXPECT_GE(scrape.Value("tarnix_service_open_connections"), 1);
  EXPECT_EQ(scrape.Value("tarnix_service_refused_total{reason=\"per_address\"}"), 0);
  // The histogram: buckets never fall, +Inf holds every request, as does _count.
  double last = 0;
  // Collects the largest finite bucket count; each finite bucket must be non-negative and none may
  // exceed the +Inf bucket.
  for (const auto& [key, value] : scrape.samples) {
    if (key.rfind("tarnix_service_request_duration_seconds_bucket{", 0) != 0) continue;
    if (key.find("+Inf") == std::string::npos) {
      EXPECT_GE(value, 0) << key;
      last = std::max(last, value);
    }
  }
  const double all = scrape.Value("tarnix_service_request_duration_seconds_bucket{le=\"+Inf\"}");
  EXPECT_GE(all, last);
  EXPECT_GE(all, 6);
  // The histogram's _count must equal its +Inf bucket.
  EXPECT_EQ(all, scrape.Value("tarnix_service_request_duration_seconds_count"));

  // A store that no longer answers: 503.
  {
    // A separate SQLite connection drops the accounts table under the running service.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(service.Database().c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE accounts;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // With the table gone, health turns to 503.
  const auto sick = client.Get("/healthz");
  ASSERT_TRUE(sick);
  EXPECT_EQ(sick->status, 503);
}

TEST(ServiceFront, SigtermUnderWritesEndsWithZeroAndLosesNoAcknowledgedAccount) {
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  // Four writers log in new accounts concurrently until at least 200 have been acknowledged, so
  // the stop lands in the middle of writes.
  TAccountWriters writers(service.Port(), 4);
  ASSERT_TRUE(WaitFor([&] { return writers.Count() >= 200; }));
  // The process is stopped while the writers are still running; they are joined only afterwards so
  // their in-flight logins race the shutdown.
  EXPECT_EQ(service.Process().Stop(), 0) << service.Output();
  writers.Join();
  std::string integrity;
  const std::set<std::string> stored = StoredAccounts(service.Database(), integrity);
  EXPECT_EQ(integrity, "ok");
  for (const std::string& name : writers.Acknowledged()) EXPECT_TRUE(stored.count(name)) << name;
  // Checkpointed on the way out: nothing left in the write-ahead log.
  const std::filesystem::path wal = service.Database().string() + "-wal";
  // An absent or empty write-ahead log shows the service checkpointed before exiting.
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  EXPECT_NE(service.Output().find("tarnix-service: stopped"), std::string::npos);
}

TEST(ServiceFront, KillUnderWritesLosesNoAcknowledgedAccount) {
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  TAccountWriters writers(service.Port(), 4);
  ASSERT_TRUE(WaitFor([&] { return writers.Count() >= 200; }));
  // Killed without a graceful stop: no checkpoint or exit message is expected, only that every
  // acknowledged account was durably stored.
  service.Process().Kill();
  writers.Join();
  std::string integrity;
  const std::set<std::string> stored = StoredAccounts(service.Database(), integrity);
  EXPECT_EQ(integrity, "ok");
  // Counts missing names instead of failing per name, so the failure message shows how many were
  // lost out of how many.
  size_t lost = 0;
  for (const std::string& name : writers.Acknowledged()) lost += stored.count(name) ? 0 : 1;
  EXPECT_EQ(lost, 0u) << "of " << writers.Acknowledged().size();
}

TEST(ServiceFront, SigtermWaitsForARequestThatCameAndASecondEndsAtOnce) {
  // Long request and drain timeouts mean only the signals can end the partial request.
  TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/",
                          {"--request-timeout", "3600", "--drain-timeout", "3600"});
  ASSERT_GT(service.Port(), 0) << service.Output();
  TRawConnection started("127.0.0.1", service.Port());
  ASSERT_TRUE(started.Send(kPartialHead));
  // A second address gets a full answer, which shows the service has accepted and started reading
  // the partial request.
  ASSERT_TRUE(WaitFor([&] {
    // Any request answered after the partial one was sent shows it was read.
    return StatusOf(RawGet("127.0.0.2", service.Port(), "/tarnix/verup.txt")) == 200;
  }));
  // The first SIGTERM closes the listener; the wait below polls until a fresh connection from
  // another address is refused.
  ASSERT_TRUE(service.Process().Signal(SIGTERM));
  // The listener goes first; the request that started may still finish.
  ASSERT_TRUE(WaitFor([&] { return !TRawConnection("127.0.0.3", service.Port()).Connected(); }));
  // Completing the head lets the pending request finish during the drain.
  ASSERT_TRUE(started.Send("\r\n"));
  const std::string reply = started.ReadUntilClosed();
  EXPECT_EQ(StatusOf(reply), 200) << reply;
  // A reply during the drain tells the client the connection will not be reused.
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_EQ(service.Process().Wait(), 0) << service.Output();

  // A second SIGTERM while one request is still outstanding ends it at once.
  ASSERT_TRUE(service.Start(TARNIX_SERVICE_PROGRAM, "/tarnix/",
                            {"--request-timeout", "3600", "--drain-timeout", "3600"}));
  // The same TServiceProcess object is restarted for the second phase.
  TRawConnection stuck("127.0.0.1", service.Port());
  ASSERT_TRUE(stuck.Send(kPartialHead));
  ASSERT_TRUE(WaitFor(
      [&] { return StatusOf(RawGet("127.0.0.2", service.Port(), "/tarnix/verup.txt")) == 200; }));
  ASSERT_TRUE(service.Process().Signal(SIGTERM));
  ASSERT_TRUE(WaitFor([&] { return !TRawConnection("127.0.0.3", service.Port()).Connected(); }));
  // A second SIGTERM during the drain does not wait for the outstanding request.
  ASSERT_TRUE(service.Process().Signal(SIGTERM));
  // Wait is expected to report 128 + SIGTERM instead of 0 when the drain is cut short.
  EXPECT_EQ(service.Process().Wait(), 128 + SIGTERM);
}

TEST(ServiceFront, RequestLogEscapesControlCharactersInTextAndJson) {
  // Each case pairs a log format with the fragment its log line must contain.
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"text", " 127.0.0.1 /tarnix/a\\x0A2026 forged\\x1B[31m job=x\\x0Dy 404\n"},
      {"json",
       "\"addr\":\"127.0.0.1\",\"path\":\"/tarnix/a\\u000a2026 forged\\u001b[31m\","
       "\"job\":\"x\\u000dy\",\"code\":\"404\",\"status\":404,"},
  };
  for (const auto& c : cases) {
    // A fresh service per format, so each run's output holds only its own log lines.
    TServiceProcess service(TARNIX_SERVICE_PROGRAM, "/tarnix/", {"--log-format", c.format});
    ASSERT_GT(service.Port(), 0) << service.Output();
    // The percent-escapes decode to a newline, an ESC and a carriage return in the path and the
    // job value; no page matches, hence 404.
    EXPECT_EQ(
        StatusOf(RawGet("127.0.0.1", service.Port(), "/tarnix/a%0A2026%20forged%1B[31m?job=x%0Dy")),
        404);
    ASSERT_TRUE(WaitFor([&] { return service.Output().find(c.expected) != std::string::npos; }))
        << c.format << ":\n"
        << service.Output();
    if (std::string(c.format) == "json") {
      const std::string out = service.Output();
      const size_t at = out.find(c.expected);
      // If the match is on the first line, rfind returns npos and the +1 wraps to 0, the start of
      // the output.
      const size_t start = out.rfind('\n', at) + 1;
      EXPECT_EQ(out.compare(start, 9, "{\"time\":\""), 0) << out;
    }
  }
}

}  // namespace
}  // namespace tarnix::test
