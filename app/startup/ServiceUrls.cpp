/*
 * Builds and moves the service addresses, and checks and splits a configured base URL. Rebasing
 * leaves the connection service address alone, while a configured base moves it as well.
 */
#include "app/startup/ServiceUrls.h"

namespace tarnix {

TServiceUrls DefaultServiceUrls() {
  TServiceUrls urls;
  urls.base = std::string("http://") + kServiceHost + "/tarnix/";
  urls.versionFile = urls.base + "verup.txt";
  urls.connectionService = urls.base + "serv.php";
  urls.node = urls.base + "node.php";
  urls.agent = "tarnix/";
  return urls;
}

void RebaseServiceUrls(TServiceUrls& urls, const std::string& newBase) {
  urls.base = newBase;
  urls.versionFile = newBase + "verup.txt";
  urls.node = newBase + "node.php";
}

void ApplyConfiguredServiceUrl(TServiceUrls& urls, std::string base) {
  if (base.empty()) return;
  if (base.back() != '/') base += '/';
  RebaseServiceUrls(urls, base);
  urls.connectionService = base + "serv.php";
}

namespace {

// The length of "http://" or "https://" at the start of url; 0 for neither.
size_t SchemeLength(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix(scheme);
    if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0)
      return prefix.size();
  }
  return 0;
}

}  // namespace

bool IsServiceBaseUrl(const std::string& url) {
  const size_t scheme = SchemeLength(url);
  if (scheme == 0 || url.back() != '/') return false;
  // This is never npos, because the URL ends in '/' somewhere after the scheme.
  const size_t slash = url.find('/', scheme);
  if (slash == scheme) return false;  // no host
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '"' || c == '<' || c == '>' ||
        c == '\\' || c == '?' || c == '#')
      return false;
  }
  return true;
}

TServicePages ServicePagesOf(const std::string& base) {
  if (!IsServiceBaseUrl(base)) return {};
  const size_t slash = base.find('/', SchemeLength(base));
  TServicePages pages;
  // slash is the first '/' after the host, so host and port stay in home and the path after them
  // is placed under "app".
  pages.home = base.substr(0, slash + 1);
  pages.pages = pages.home + "app" + base.substr(slash);
  pages.base = base;
  return pages;
}

}  // namespace tarnix
