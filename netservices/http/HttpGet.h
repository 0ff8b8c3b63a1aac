#pragma once
// HttpGet: the one HTTP GET of the system, over libcurl. A fresh download
// (no cache), the usual proxy variables (http_proxy, https_proxy, no_proxy)
// honoured, redirects followed, and three bounds: the connect time-out, the
// read limit (10 minutes from the start of the request) and the body size.
// Any HTTP status gives its body; only a failed request raises, with the
// system's own texts:
//   "InternetOpen エラー"            the client could not be set up
//   "InternetOpenUrl エラー"         no connection, no answer or a bad URL
//                                    (with openErrorNamesUrl: + ": " + URL)
//   "InternetReadFile エラー"        the transfer broke off or the body grew
//                                    past maxBodyBytes
//   "InternetReadFile タイムアウト"  the read limit passed
// The cause (curl's own text) is logged. Blocks the calling thread; safe from
// any thread.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "netservices/http/HttpFetch.h"

namespace tarnix {

inline constexpr const char* kHttpOpenError = "InternetOpen エラー";
inline constexpr const char* kHttpOpenUrlError = "InternetOpenUrl エラー";
inline constexpr const char* kHttpReadError = "InternetReadFile エラー";
inline constexpr const char* kHttpReadTimeout = "InternetReadFile タイムアウト";

class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct THttpGetOptions {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds readLimit{600000};
  size_t maxBodyBytes = 4 * 1024 * 1024;
  bool openErrorNamesUrl = false;  // the UPnP form of the open error
  // Empty: an https server's certificate must chain to the system's
  // authorities and name the host. Else "sha256//<base64>" (curl's form):
  // the server's public key must be this one, whoever signed its certificate
  // (a group's own service with a self-signed one).
  std::string pinnedPublicKey;
};

// A reply that came: its HTTP status and body. A body alone stands for a 200
// reply, so that a test double may answer with just the text.
struct THttpReply {
  THttpReply(std::string replyBody = {}, int replyStatus = 200)  // NOLINT: implicit on purpose
      : status(replyStatus), body(std::move(replyBody)) {}
  int status;
  std::string body;
};

// The body of url fetched with agent as user agent; raises EHttpError.
std::string HttpGet(const std::string& url, const std::string& agent,
                    const THttpGetOptions& options = {});
// As HttpGet, with the reply's HTTP status (after redirects).
THttpReply HttpGetReply(const std::string& url, const std::string& agent,
                        const THttpGetOptions& options = {});

// IHttpFetch over HttpGet: nullopt where HttpGet raises. URLs below a pinned
// prefix are fetched with that prefix's pinned key.
class TCurlHttpFetch final : public IHttpFetch {
 public:
  explicit TCurlHttpFetch(THttpGetOptions options = {}) : options_(std::move(options)) {}
  std::optional<std::string> HttpGet(const std::string& url, const std::string& agent) override;
  void PinServerKey(const std::string& urlPrefix, const std::string& pin) override;

 private:
  const THttpGetOptions options_;
  std::mutex mutex_;
  std::string pinnedPrefix_;  // guarded by mutex_
  std::string pin_;           // guarded by mutex_
};

}  // namespace tarnix
