// HttpGet against a real HTTP server on loopback: what it sends, what it
// returns for any status, and the system's error texts for each way a request
// fails, with the body and time bounded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "netservices/http/HttpGet.h"
#include "tests/netservices/HttpTestServer.h"
#include "tests/support/FreePort.h"

namespace tarnix::test {
namespace {

// Returns the text of the EHttpError the request raises, or "(no error)" when it returns normally.
std::string ErrorOf(const std::string& url, const THttpGetOptions& options = {}) {
  try {
    HttpGet(url, "agent", options);
  } catch (const EHttpError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(HttpGet, SendsTheAgentAsksForAFreshCopyAndReturnsTheBodyOfAnyStatus) {
  THttpTestServer server;
  std::string agent, cacheControl, pragma;
  server.Http().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    cacheControl = req.get_header_value("Cache-Control");
    pragma = req.get_header_value("Pragma");
    res.set_content("line1\r\nline2", "text/plain");
  });
  server.Http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("404 gone", "text/plain");
  });
  server.Http().Get(
      "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
  server.Start();
  EXPECT_EQ(HttpGet(server.Url("/page"), "tarnix/0.5.1.1"), "line1\r\nline2");
  EXPECT_EQ(agent, "tarnix/0.5.1.1");
  EXPECT_EQ(cacheControl, "no-cache");
  EXPECT_EQ(pragma, "no-cache");
  EXPECT_EQ(HttpGet(server.Url("/missing"), "a"), "404 gone");
  EXPECT_EQ(HttpGet(server.Url("/moved"), "a"), "line1\r\nline2");
  // The status of the reply that came, the redirect followed.
  const THttpReply missing = HttpGetReply(server.Url("/missing"), "a");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 gone");
  // The status is the one from the end of the redirect, not the 302.
  EXPECT_EQ(HttpGetReply(server.Url("/moved"), "a").status, 200);
}

TEST(HttpGet, FailuresRaiseTheSystemTexts) {
  THttpTestServer server;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;  // guarded by mutex
  server.Http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10 * 1024 * 1024, 'x'), "text/xml");
  });
  // The handler blocks until released, so the client's 300 ms read limit fires first.
  server.Http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    res.set_content("late", "text/plain");
  });
  server.Start();
  // A free port with nothing listening on it, so opening the connection fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";

  THttpGetOptions small;
  small.maxBodyBytes = 64 * 1024;
  THttpGetOptions quick;
  quick.readLimit = std::chrono::milliseconds(300);
  THttpGetOptions upnp;
  upnp.openErrorNamesUrl = true;

  EXPECT_EQ(ErrorOf(server.Url("/big"), small), kHttpReadError);
  EXPECT_EQ(ErrorOf(server.Url("/stall"), quick), kHttpReadTimeout);
  EXPECT_EQ(ErrorOf(closed), kHttpOpenUrlError);
  EXPECT_EQ(ErrorOf(closed, upnp), std::string(kHttpOpenUrlError) + ": " + closed);
  // Any scheme other than HTTP, and any text that is not a URL, fail the same way as a closed
  // port.
  EXPECT_EQ(ErrorOf("file:///etc/passwd"), kHttpOpenUrlError);
  EXPECT_EQ(ErrorOf("not a url"), kHttpOpenUrlError);
  // The default bound takes a 4 MiB body and refuses 10 MB.
  EXPECT_EQ(ErrorOf(server.Url("/big")), kHttpReadError);

  TCurlHttpFetch fetch;
  // TCurlHttpFetch returns no value on failure instead of throwing.
  EXPECT_EQ(fetch.HttpGet(closed, "a"), std::nullopt);
  {
    // The stalled handler is released last, so its thread can finish before the server stops.
    std::scoped_lock lock(mutex);
    release = true;
  }
  released.notify_all();
}

}  // namespace
}  // namespace tarnix::test
