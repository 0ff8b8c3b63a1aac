// The service's per-address token bucket (on a clock the test moves) and the
// escaping of its log lines.
#include <gtest/gtest.h>

#include <string>

#include "service/RateLimiter.h"
#include "service/RequestLog.h"

namespace tarnix::service {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, ABurstPassesThenTokensComeBackAtTheRateAndRetryAfterSaysWhen) {
  // The third argument bounds how many addresses are kept, as the next test shows with a bound of
  // 2.
  TRateLimiter limiter(2, 3, 100);  // 2 a second, 3 at once
  const TRateLimiter::Clock::time_point t0{};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.Take("a", t0), 0) << i;
  // Take returns 0 when a token was taken, otherwise the seconds to wait, rounded up: at 2 a
  // second the next token is 0.5 s away, reported as 1.
  EXPECT_EQ(limiter.Take("a", t0), 1);
  EXPECT_EQ(limiter.Take("b", t0), 0);  // another address, another bucket
  // After 400 ms only 0.8 of a token has come back, so still refused; at 500 ms a whole token is
  // there.
  EXPECT_EQ(limiter.Take("a", t0 + 400ms), 1);
  EXPECT_EQ(limiter.Take("a", t0 + 500ms), 0);
  EXPECT_EQ(limiter.Take("a", t0 + 1h), 0);  // never more than the burst after a long pause
  EXPECT_EQ(limiter.Take("a", t0 + 1h), 0);
  EXPECT_EQ(limiter.Take("a", t0 + 1h), 0);
  EXPECT_EQ(limiter.Take("a", t0 + 1h), 1);

  TRateLimiter slow(0.1, 1, 100);  // one in ten seconds
  EXPECT_EQ(slow.Take("a", t0), 0);
  // At 0.1 a second an empty bucket needs 10 s for its next token.
  EXPECT_EQ(slow.Take("a", t0), 10);

  // A rate of 0 turns limiting off: every Take passes and no address is stored.
  TRateLimiter off(0, 1, 1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.Take("a", t0), 0);
  EXPECT_EQ(off.Tracked(), 0u);
}

TEST(RateLimiter, TheTableKeepsItsBoundByForgettingTheAddressSeenLongestAgo) {
  // Rate 1, burst 1, at most 2 addresses, so each address's second Take at t0 is refused.
  TRateLimiter limiter(1, 1, 2);
  const TRateLimiter::Clock::time_point t0{};
  EXPECT_EQ(limiter.Take("a", t0), 0);
  EXPECT_EQ(limiter.Take("b", t0), 0);
  EXPECT_EQ(limiter.Take("a", t0), 1);  // a is now the most recent
  EXPECT_EQ(limiter.Take("c", t0), 0);  // b goes
  EXPECT_EQ(limiter.Tracked(), 2u);
  EXPECT_EQ(limiter.Take("a", t0), 1);  // a was kept, still empty
  // Ten thousand new addresses still leave the table at its bound of 2.
  for (int i = 0; i < 10000; ++i) limiter.Take("x" + std::to_string(i), t0);
  EXPECT_EQ(limiter.Tracked(), 2u);
}

TEST(RequestLog, ClientTextCanNeitherBreakALineNorTheJson) {
  const struct {
    std::string in;
    std::string text;
    std::string json;
  } cases[] = {
      {"/plain", "/plain", "\"/plain\""},
      {"a\nb\r\tc", "a\\x0Ab\\x0D\\x09c", "\"a\\u000ab\\u000d\\u0009c\""},
      {"\x1b[31m\x7f", "\\x1B[31m\\x7F", "\"\\u001b[31m\\u007f\""},
      {"q\"b\\s", "q\"b\\\\s", "\"q\\\"b\\\\s\""},
      {"J\xC3\xBCrg \xE2\x82\xAC", "J\xC3\xBCrg \xE2\x82\xAC", "\"J\xC3\xBCrg \xE2\x82\xAC\""},
      {"bad\xC3 \xFF\xED\xA0\x80", "bad\xC3 \xFF\xED\xA0\x80",
       "\"bad\\ufffd \\ufffd\\ufffd\\ufffd\\ufffd\""},
      {std::string("nul\0x", 5), "nul\\x00x", "\"nul\\u0000x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControl(c.in), c.text) << c.in;
    EXPECT_EQ(JsonString(c.in), c.json) << c.in;
  }
  // The fields are time, address, path, job, code, HTTP status and milliseconds; the job's newline
  // shows escaping in each format.
  TLogEntry entry{"2026-01-02 03:04:05", "127.0.0.1", "/tarnix/serv.php", "get\n", "200", 200, 1.5};
  EXPECT_EQ(FormatLogLine(ELogFormat::kText, entry),
            "2026-01-02 03:04:05 127.0.0.1 /tarnix/serv.php job=get\\x0A 200\n");
  EXPECT_EQ(
      FormatLogLine(ELogFormat::kJson, entry),
      "{\"time\":\"2026-01-02 03:04:05\",\"addr\":\"127.0.0.1\",\"path\":\"/tarnix/serv.php\","
      "\"job\":\"get\\u000a\",\"code\":\"200\",\"status\":200,\"ms\":1.500}\n");
  entry.job.reset();
  // With no job, the text line leaves out the whole "job=" field.
  EXPECT_EQ(FormatLogLine(ELogFormat::kText, entry),
            "2026-01-02 03:04:05 127.0.0.1 /tarnix/serv.php 200\n");
}

}  // namespace
}  // namespace tarnix::service
