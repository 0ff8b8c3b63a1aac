#include "service/ServiceOptions.h"

#include <fstream>

namespace tarnix::service {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

std::optional<std::string> ApplyOption(TServiceOptions& options, std::string_view name,
                                       std::string_view value) {
  if (name == "port") {
    if (!ParsePort(value, options.server.port)) {
      return "port needs a number from 0 to 65535, not \"" + std::string(value) + "\"";
    }
  } else if (name == "db") {
    if (value.empty()) return "db needs a file name";
    options.db = value;
  } else if (name == "base") {
    options.server.base = value;
  } else if (name == "host") {
    if (value.empty()) return "host needs an address";
    options.server.host = value;
  } else {
    return "unknown option \"" + std::string(name) + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> ApplyOptionsText(TServiceOptions& options, std::string_view text,
                                            const std::string& fileName) {
  TServiceOptions result = options;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    if (equals == std::string_view::npos) return where + "not \"name = value\"";
    if (const std::optional<std::string> error =
            ApplyOption(result, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)))) {
      return where + *error;
    }
  }
  options = result;
  return std::nullopt;
}

std::optional<std::string> ApplyOptionsFile(TServiceOptions& options, const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return fileName + ": cannot open";
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxOptionsFileSize) {
      return fileName + ": too large (more than " + std::to_string(kMaxOptionsFileSize) + " bytes)";
    }
  }
  if (in.bad()) return fileName + ": cannot read";
  return ApplyOptionsText(options, text, fileName);
}

}  // namespace tarnix::service
