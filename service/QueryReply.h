#pragma once
// What the service's queries share: a bounded parameter, and a reply of a
// code and the lines after it.
#include <cstddef>
#include <optional>
#include <string>

#include "service/ServiceLogic.h"

namespace tarnix::service {

// The value of key, when present and at most max bytes long.
inline std::optional<std::string> Param(const TRequest& request, const char* key, std::size_t max) {
  const auto it = request.params.find(key);
  if (it == request.params.end() || it->second.size() > max) return std::nullopt;
  return it->second;
}

inline TResponse Reply(int code, const std::string& lines = {}) {
  TResponse response;
  response.code = std::to_string(code);
  response.body = response.code + "\r\n" + lines;
  return response;
}

}  // namespace tarnix::service
