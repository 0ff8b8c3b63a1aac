/*
 * Parses one HTTP/1.x request out of the bytes received so far. ParseRequestHead finds the blank
 * line that ends the head and checks the size bounds. It then validates the request line and each
 * header, and only after that decodes the path and query through PercentDecode and ParseQuery.
 * Until the head and any announced body have both arrived it reports kIncomplete, so the caller
 * can call it again on a longer buffer. consumed gives the bytes one request used, which leaves
 * any pipelined bytes after it untouched.
 */
#include "service/HttpRequestHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tarnix::service {
namespace {

// Gives the value of one hex digit in either case, or -1, which PercentDecode takes to mean that
// no escape is present.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits a comma list such as "keep-alive, Upgrade" and compares each item, trimmed of spaces and
// tabs, without regard to case. The loop also runs when start equals the size, so a trailing empty
// item is compared too, and an empty list yields one empty item.
bool ContainsTokenNoCase(std::string_view list, std::string_view token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsNoCase(item, token)) return true;
    start = end + 1;
  }
  return false;
}

// Accepts the characters allowed in a method or header name: visible ASCII except the listed
// separators, so a space, a control byte or any byte above 0x7E fails.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Splits the query on '&' and skips empty items, as in "a=1&&b=2". An item without '=' gives its
// key with an empty value, and duplicate keys are all kept in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      params.emplace_back(
          PercentDecode(item.substr(0, eq), true),
          eq == std::string_view::npos ? std::string() : PercentDecode(item.substr(eq + 1), true));
    }
    start = end + 1;
  }
  return params;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // i + 2 < size ensures that two characters follow the '%'. A "%4" at the end, or "%zz", falls
    // through and is copied as it is.
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

THeadResult ParseRequestHead(std::string_view bytes, size_t maxHeadBytes, size_t maxBodyBytes) {
  THeadResult result;
  // With no blank line yet, more bytes may still come, unless the buffer already exceeds the head
  // limit; in that case the caller can stop reading.
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() > maxHeadBytes) result.state = EHeadState::kTooLarge;
    return result;
  }
  const size_t headSize = end + 4;
  if (headSize > maxHeadBytes) {
    result.state = EHeadState::kTooLarge;
    return result;
  }
  // From here on, every early return means a malformed request.
  result.state = EHeadState::kBad;
  const std::string_view head = bytes.substr(0, end);

  // The request line: METHOD SP TARGET SP HTTP/1.x
  size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  // Both spaces must exist and the method and target must be non-empty, so "GET  HTTP/1.1" fails.
  // This also guarantees the target is non-empty when front() is read below.
  if (sp1 == std::string_view::npos || sp1 == 0) return result;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return result;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!std::all_of(method.begin(), method.end(), IsTokenChar)) return result;
  if (target.front() != '/' || target.find_first_of(" \t") != std::string_view::npos) return result;
  bool http10 = false;
  if (version == "HTTP/1.0") {
    http10 = true;
  } else if (version != "HTTP/1.1") {
    return result;
  }

  // Header lines: only the ones about the connection and a body matter here.
  bool close = false;
  bool keepAlive = false;
  bool hasLength = false;
  size_t contentLength = 0;
  size_t lines = 0;
  // Each pass takes the text after the previous CRLF. The last header has no CRLF, because head
  // stops before the blank line. When only the request line is present, the loop never runs.
  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view header = head.substr(
        start, lineEnd == std::string_view::npos ? head.size() - start : lineEnd - start);
    // Only header lines are counted, so the 101st header makes the head kTooLarge.
    if (++lines > kMaxHeaderLines) {
      result.state = EHeadState::kTooLarge;
      return result;
    }
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return result;
    const std::string_view name = header.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return result;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (EqualsNoCase(name, "Connection")) {
      close = close || ContainsTokenNoCase(value, "close");
      keepAlive = keepAlive || ContainsTokenNoCase(value, "keep-alive");
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      // Any Transfer-Encoding, chunked or not, is refused, because only Content-Length bodies are
      // accepted.
      return result;
    } else if (EqualsNoCase(name, "Content-Length")) {
      size_t length = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // Rejects signs, non-digits and values that overflow size_t, which from_chars reports as out
      // of range. A repeated Content-Length must carry the same value.
      if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) return result;
      if (hasLength && length != contentLength) return result;
      hasLength = true;
      contentLength = length;
    }
  }
  if (contentLength > maxBodyBytes) {
    result.state = EHeadState::kTooLarge;
    return result;
  }
  // headSize is at most bytes.size() here, so the subtraction cannot wrap. Example: with an
  // 80-byte head, Content-Length 10 and 85 bytes received, 5 < 10 gives kIncomplete.
  if (bytes.size() - headSize < contentLength) {
    result.state = EHeadState::kIncomplete;
    return result;
  }

  const size_t question = target.find('?');
  result.request.method = std::string(method);
  result.request.target = std::string(target);
  result.request.path = PercentDecode(target.substr(0, question), false);
  if (question != std::string_view::npos)
    result.request.params = ParseQuery(target.substr(question + 1));
  // HTTP/1.0 keeps the connection only with keep-alive and no close, while HTTP/1.1 keeps it
  // unless close appears. When both tokens are present, close wins in either version.
  result.request.keepAlive = http10 ? (keepAlive && !close) : !close;
  // The body is counted but not stored, so the caller drops it together with the head.
  result.consumed = headSize + contentLength;
  result.state = EHeadState::kDone;
  return result;
}

}  // namespace tarnix::service
