#pragma once
// ParseRequestHead: one HTTP/1.x request from the bytes a client sent so far.
// The service takes GET (and HEAD) queries only, so a body is accepted only
// when small and announced with Content-Length, and skipped; a chunked body
// is refused. Path and query values are percent-decoded ("+" is a space in
// the query), every key's values kept in order of arrival.
//
// Bounds: the head may hold at most maxHeadBytes and kMaxHeaderLines lines;
// a longer one is kTooLarge, so the caller can stop reading at once.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnix::service {

struct THttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent, e.g. "/tarnix/serv.php?job=get"
  std::string path;    // decoded, without the query
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
  bool keepAlive = true;  // HTTP/1.1 unless "Connection: close"; 1.0 only with "keep-alive"
};

enum class EHeadState {
  kIncomplete,  // more bytes needed
  kDone,        // request and consumed are set
  kBad,         // not a request this service takes: answer 400 and close
  kTooLarge,    // head or body past the bounds: answer 431 and close
};

struct THeadResult {
  EHeadState state = EHeadState::kIncomplete;
  THttpRequest request;
  size_t consumed = 0;  // bytes of head and body, when kDone
};

inline constexpr size_t kMaxHeaderLines = 100;

THeadResult ParseRequestHead(std::string_view bytes, size_t maxHeadBytes, size_t maxBodyBytes);

// "%41+b" -> "A b" with plusIsSpace; a "%" without two hex digits stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

}  // namespace tarnix::service
