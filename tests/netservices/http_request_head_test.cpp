// The service's reading of a request head: what arrives whole, what is still
// short, what is refused, and how the query is decoded.
#include <gtest/gtest.h>

#include <string>

#include "service/HttpRequestHead.h"

namespace tarnix::service {
namespace {

// The head limit and the body limit given to every parse in this file.
constexpr size_t kHead = 1024;
constexpr size_t kBody = 64;

TEST(HttpRequestHead, EachInputGivesItsStateAndConsumesOnlyItsRequest) {
  const std::string get = "GET /tarnix/verup.txt HTTP/1.1\r\nHost: a\r\n\r\n";
  const struct {
    std::string bytes;
    EHeadState state;
    size_t consumed;
  } cases[] = {
      {get, EHeadState::kDone, get.size()},
      {get + "GET / HTTP/1.1\r\n", EHeadState::kDone, get.size()},  // pipelined: the first only
      {get.substr(0, get.size() - 1), EHeadState::kIncomplete, 0},
      {"", EHeadState::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", EHeadState::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET", EHeadState::kDone, 40},
      {"GET / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", EHeadState::kTooLarge, 0},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", EHeadState::kBad, 0},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", EHeadState::kBad, 0},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", EHeadState::kBad, 0},
      {"GET / HTTP/2.0\r\n\r\n", EHeadState::kBad, 0},
      {"GET http://x/ HTTP/1.1\r\n\r\n", EHeadState::kBad, 0},
      {"GET  / HTTP/1.1\r\n\r\n", EHeadState::kBad, 0},
      {"G(T / HTTP/1.1\r\n\r\n", EHeadState::kBad, 0},
      {"GET /\r\n\r\n", EHeadState::kBad, 0},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", EHeadState::kBad, 0},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", EHeadState::kBad, 0},
      {"\r\n\r\n", EHeadState::kBad, 0},
      {"GET /" + std::string(kHead, 'a'), EHeadState::kTooLarge, 0},
      {"GET /" + std::string(kHead, 'a') + " HTTP/1.1\r\n\r\n", EHeadState::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    const THeadResult result = ParseRequestHead(c.bytes, kHead, kBody);
    EXPECT_EQ(result.state, c.state) << c.bytes;
    EXPECT_EQ(result.consumed, c.consumed) << c.bytes;
  }
  std::string manyHeaders = "GET / HTTP/1.1\r\n";
  // kMaxHeaderLines + 1 headers; the head limit is raised to 1 MiB so that only the line count can
  // refuse it.
  for (size_t i = 0; i <= kMaxHeaderLines; ++i) manyHeaders += "X: y\r\n";
  EXPECT_EQ(ParseRequestHead(manyHeaders + "\r\n", 1 << 20, kBody).state, EHeadState::kTooLarge);
}

TEST(HttpRequestHead, PathAndQueryAreDecodedAsTheServiceReadsThem) {
  // "%6E" decodes to "n" in the path; in the query, "+" becomes a space, "&&" gives no pair,
  // "flag" without "=" gets an empty value, bad escapes are kept as they are and a repeated key
  // keeps both values in order.
  const THeadResult result = ParseRequestHead(
      "HEAD /tar%6Eix/a+b.php?job=get&name=J%C3%BCrg+K&&flag&pass=%zz%4&job=second HTTP/1.1\r\n"
      "Host: x\r\n\r\n",
      kHead, kBody);
  ASSERT_EQ(result.state, EHeadState::kDone);
  EXPECT_EQ(result.request.method, "HEAD");
  EXPECT_EQ(result.request.path, "/tarnix/a+b.php");  // "+" is a space only in the query
  const std::vector<std::pair<std::string, std::string>> expected = {{"job", "get"},
                                                                     {"name", "J\xC3\xBCrg K"},
                                                                     {"flag", ""},
                                                                     {"pass", "%zz%4"},
                                                                     {"job", "second"}};
  EXPECT_EQ(result.request.params, expected);
}

TEST(HttpRequestHead, KeepAliveFollowsTheVersionAndTheConnectionHeader) {
  const struct {
    const char* head;
    bool keepAlive;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    const THeadResult result = ParseRequestHead(c.head, kHead, kBody);
    ASSERT_EQ(result.state, EHeadState::kDone) << c.head;
    EXPECT_EQ(result.request.keepAlive, c.keepAlive) << c.head;
  }
}

}  // namespace
}  // namespace tarnix::service
