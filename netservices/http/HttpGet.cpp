/*
 * Fetches one URL with the curl library returned by Curl(), gathering the body into a string with
 * a size limit and turning each curl failure into an EHttpError carrying one of the header's
 * texts. HttpGet keeps only the body of HttpGetReply's answer. TCurlHttpFetch wraps the free
 * function. Under its mutex it picks a pinned key for URLs below a registered prefix, and it turns
 * an EHttpError into nullopt.
 */
#include "netservices/http/HttpGet.h"

#include <memory>

#include "netservices/http/CurlLibrary.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// Shared by HttpGetReply and Append through CURLOPT_WRITEDATA. The overflow flag lets the caller
// tell its own stop apart from other write errors, which curl reports with the same code.
struct TBody {
  std::string text;
  size_t limit = 0;
  bool overflow = false;
};

// Called by curl for each received chunk of size * count bytes. For example, with a limit of
// 4,194,304 and 4,194,000 bytes held, a 400-byte chunk sets overflow. A body of exactly the limit
// is accepted.
size_t Append(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<TBody*>(user);
  const size_t bytes = size * count;
  if (body->text.size() + bytes > body->limit) {
    body->overflow = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  body->text.append(data, bytes);
  return bytes;
}

// Both only ever hold what the opened library made.
struct TCurlDeleter {
  // Runs curl_easy_cleanup whenever HttpGetReply leaves, including by a throw.
  void operator()(CURL* curl) const { Curl()->curl_easy_cleanup(curl); }
};
struct TSlistDeleter {
  // Frees the whole header chain from its head.
  void operator()(curl_slist* list) const { Curl()->curl_slist_free_all(list); }
};

// Errors that mean the URL was never opened (WinInet's InternetOpenUrl).
bool IsOpenFailure(CURLcode code) {
  // Time-outs are absent from this list because HttpGetReply sorts CURLE_OPERATION_TIMEDOUT by
  // whether a connection was made.
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string HttpGet(const std::string& url, const std::string& agent,
                    const THttpGetOptions& options) {
  // The status is discarded, so a 404 or 500 reply still yields its body.
  return HttpGetReply(url, agent, options).body;
}

THttpReply HttpGetReply(const std::string& url, const std::string& agent,
                        const THttpGetOptions& options) {
  const TCurlLibrary* lib = Curl();
  // A library that could not be opened and a handle that could not be made raise the same text.
  if (lib == nullptr) throw EHttpError(kHttpOpenError);
  std::unique_ptr<CURL, TCurlDeleter> curl(lib->curl_easy_init());
  if (!curl) throw EHttpError(kHttpOpenError);
  // With openErrorNamesUrl set, the URL follows the open-error text after ": ". This string is
  // built once and used by both open-failure paths below.
  const std::string openError =
      options.openErrorNamesUrl ? std::string(kHttpOpenUrlError) + ": " + url : kHttpOpenUrlError;

  // A fresh download: neither the proxy nor the server may answer from a cache.
  std::unique_ptr<curl_slist, TSlistDeleter> headers(
      lib->curl_slist_append(nullptr, "Cache-Control: no-cache"));
  // release() hands the head to append, which returns the new head. A null result from either
  // append leaves headers empty, which the check after setup turns into kHttpOpenError.
  if (headers) headers.reset(lib->curl_slist_append(headers.release(), "Pragma: no-cache"));
  TBody body;
  body.limit = options.maxBodyBytes;
  // Zero-filled so that an empty first byte after a failure means curl wrote no message, and
  // curl_easy_strerror is used instead.
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  // Each step runs only while setUp is still true, so the first rejected option skips the rest and
  // ends in kHttpOpenError before any network traffic.
  bool setUp = lib->curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  // Limits the first request and every redirect to http and https. A redirect to another scheme
  // fails with a code that IsOpenFailure counts.
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  // The eleventh redirect ends with CURLE_TOO_MANY_REDIRECTS, reported as an open error.
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  // Stops curl from using signals for its time-outs, which matters because this runs on any
  // thread.
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  setUp =
      setUp && lib->curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                                     static_cast<long>(options.connectTimeout.count())) == CURLE_OK;
  // CURLOPT_TIMEOUT_MS bounds the whole transfer from its start, not the idle time between chunks.
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                                         static_cast<long>(options.readLimit.count())) == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Append) == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
  if (!options.pinnedPublicKey.empty()) {
    // The pin takes the place of the authorities: a self-signed certificate
    // names no authority, and the key is what the group compared.
    setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY,
                                           options.pinnedPublicKey.c_str()) == CURLE_OK;
    // Peer and host checks are switched off only together with a pin, and curl still compares the
    // server's key with that pin.
    setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK;
    setUp = setUp && lib->curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  }
  if (!setUp || !headers) throw EHttpError(kHttpOpenError);

  const CURLcode result = lib->curl_easy_perform(c);
  if (result == CURLE_OK) {
    long status = 0;
    // This is the status of the last reply after redirects. The return value of getinfo is not
    // checked, so status stays 0 if getinfo fails.
    lib->curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return THttpReply(std::move(body.text), static_cast<int>(status));
  }

  const std::string cause = errorText[0] != '\0' ? errorText : lib->curl_easy_strerror(result);
  // Checked before the other causes because curl reports the callback's stop as CURLE_WRITE_ERROR.
  // This branch logs the size limit instead of curl's text.
  if (body.overflow) {
    WriteLog("HTTP GET " + url + ": the body exceeds " + std::to_string(options.maxBodyBytes) +
             " bytes");
    throw EHttpError(kHttpReadError);
  }
  WriteLog("HTTP GET " + url + ": " + cause);
  if (IsOpenFailure(result)) throw EHttpError(openError);
  if (result == CURLE_OPERATION_TIMEDOUT) {
    // Before the connection stood, the time-out is the connect time-out.
    curl_off_t connected = 0;
    // The connect time is 0 when no connection was made. In that case a time-out counts as an open
    // error rather than a read time-out.
    lib->curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0) throw EHttpError(openError);
    throw EHttpError(kHttpReadTimeout);
  }
  // Any other failure, such as a broken transfer, becomes a read error.
  throw EHttpError(kHttpReadError);
}

void TCurlHttpFetch::PinServerKey(const std::string& urlPrefix, const std::string& pin) {
  std::scoped_lock lock(mutex_);
  // An empty pin clears the prefix, so no URL matches any longer.
  pinnedPrefix_ = pin.empty() ? std::string() : urlPrefix;
  pin_ = pin;
}

std::optional<std::string> TCurlHttpFetch::HttpGet(const std::string& url,
                                                   const std::string& agent) {
  // The options are copied without the lock because options_ is const. The lock guards only the
  // pin fields.
  THttpGetOptions options = options_;
  {
    std::scoped_lock lock(mutex_);
    if (!pinnedPrefix_.empty() && url.compare(0, pinnedPrefix_.size(), pinnedPrefix_) == 0)
      options.pinnedPublicKey = pin_;
  }
  try {
    // Qualified so that the call reaches the free function and not this member of the same name.
    return tarnix::HttpGet(url, agent, options);
  } catch (const EHttpError&) {
    // Only EHttpError becomes nullopt. Other exceptions pass through to the caller.
    return std::nullopt;
  }
}

}  // namespace tarnix
