/*
 * Turns option names and values, from the command line or a configuration file, into fields of
 * TServiceOptions, checking each value and returning an error text instead of applying a bad one.
 * ApplyOption handles one name and value; ApplyOptionsText splits text into lines, trims them,
 * skips blanks and "#" comments, and applies each to a copy, so a file with an error leaves the
 * caller's options unchanged. ApplyOptionsFile reads a file, stopping at the size limit, and hands
 * its text to ApplyOptionsText.
 */
#include "service/ServiceOptions.h"

#include <chrono>
#include <fstream>

namespace tarnix::service {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line endings parses
// like one with LF.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts plain decimal digits only, with no sign or blanks; the nine-digit cap keeps value below
// 10^9, so it fits a long before the range check, and it matches the largest max used, 999999999.
bool ParseNumber(std::string_view text, long min, long max, long& out) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return false;
  out = value;
  return true;
}

// "host:port", "[v6]:port" or ":port" (every interface).
bool ParseHostPort(std::string_view text, std::string& host, int& port) {
  // The last colon splits off the port, so "[::1]:9100" splits before 9100 and the brackets are
  // then stripped to leave "::1".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = text.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  long value = 0;
  if (!ParseNumber(text.substr(colon + 1), 0, 65535, value)) return false;
  host = name.empty() ? std::string("0.0.0.0") : std::string(name);
  port = static_cast<int>(value);
  return true;
}

// "on" or "off" into flag; false when it is neither.
bool ParseSwitch(std::string_view text, bool& flag) {
  if (text != "on" && text != "off") return false;
  flag = text == "on";
  return true;
}

std::string NeedsSwitch(std::string_view name, std::string_view value) {
  return std::string(name) + " is on or off, not \"" + std::string(value) + "\"";
}

std::string NeedsNumber(std::string_view name, long min, long max, std::string_view value) {
  return std::string(name) + " needs a number from " + std::to_string(min) + " to " +
         std::to_string(max) + ", not \"" + std::string(value) + "\"";
}

}  // namespace

// Each branch writes its field only after the value passes its check, so an error leaves that
// option as it was; "cert", "key" and "base" take any value, an empty one included.
std::optional<std::string> ApplyOption(TServiceOptions& options, std::string_view name,
                                       std::string_view value) {
  TServerOptions& server = options.server;
  long number = 0;
  // A number option within [min, max]; the error when it is not one.
  const auto take = [&](long min, long max) -> std::optional<std::string> {
    if (ParseNumber(value, min, max, number)) return std::nullopt;
    return NeedsNumber(name, min, max, value);
  };
  if (name == "port") {
    if (auto error = take(0, 65535)) return error;
    server.port = static_cast<int>(number);
  } else if (name == "cert") {
    server.certFile = value;
  } else if (name == "key") {
    server.keyFile = value;
  } else if (name == "metrics-address") {
    if (!ParseHostPort(value, server.metricsHost, server.metricsPort)) {
      return "metrics-address needs host:port, not \"" + std::string(value) + "\"";
    }
  } else if (name == "log-format") {
    if (value != "text" && value != "json") {
      return "log-format is text or json, not \"" + std::string(value) + "\"";
    }
    server.logFormat = value == "json" ? ELogFormat::kJson : ELogFormat::kText;
  } else if (name == "rate-limit") {
    if (auto error = take(0, 1000000)) return error;
    server.ratePerSecond = static_cast<double>(number);
  } else if (name == "rate-burst") {
    if (auto error = take(1, 1000000)) return error;
    server.rateBurst = static_cast<double>(number);
  } else if (name == "max-per-address") {
    if (auto error = take(1, 100000)) return error;
    server.front.maxPerAddress = static_cast<std::size_t>(number);
  } else if (name == "max-connections") {
    if (auto error = take(1, 1000000)) return error;
    server.front.maxConnections = static_cast<std::size_t>(number);
  } else if (name == "request-timeout") {
    if (auto error = take(1, 3600)) return error;
    server.front.requestTimeout = std::chrono::seconds(number);
  } else if (name == "idle-timeout") {
    if (auto error = take(1, 3600)) return error;
    server.front.idleTimeout = std::chrono::seconds(number);
  } else if (name == "drain-timeout") {
    if (auto error = take(0, 3600)) return error;
    server.front.drainTimeout = std::chrono::seconds(number);
  } else if (name == "registration") {
    if (value != "open" && value != "closed") {
      return "registration is open or closed, not \"" + std::string(value) + "\"";
    }
    options.logic.openRegistration = value == "open";
  } else if (name == "legacy-login") {
    if (!ParseSwitch(value, options.logic.legacyLogin)) return NeedsSwitch(name, value);
  } else if (name == "public-status") {
    if (!ParseSwitch(value, options.logic.publicStatus)) return NeedsSwitch(name, value);
  } else if (name == "login-failures") {
    // 0 is allowed here and, per TLogicOptions, means no failure limit.
    if (auto error = take(0, 1000000)) return error;
    options.logic.loginFailures = static_cast<int>(number);
  } else if (name == "login-window") {
    if (auto error = take(1, 86400)) return error;
    options.logic.loginWindowSeconds = number;
  } else if (name == "relay-port") {
    // "off" is tested before the number parse and stores -1, which lies outside the 0 to 65535
    // range a number may set.
    if (value == "off") {
      options.relay.port = -1;
      return std::nullopt;
    }
    if (auto error = take(0, 65535)) return error;
    options.relay.port = static_cast<int>(number);
  } else if (name == "relay-host") {
    if (value.empty()) return "relay-host needs an address";
    options.relay.host = value;
  } else if (name == "relay-session-rate") {
    if (auto error = take(0, 999999999)) return error;
    options.relay.sessionRate = number;
  } else if (name == "relay-account-rate") {
    if (auto error = take(0, 999999999)) return error;
    options.relay.accountRate = number;
  } else if (name == "relay-sessions") {
    if (auto error = take(1, 100000)) return error;
    options.relay.maxSessions = static_cast<std::size_t>(number);
  } else if (name == "relay-idle-timeout") {
    if (auto error = take(1, 86400)) return error;
    options.relay.idleTimeout = std::chrono::seconds(number);
  } else if (name == "db") {
    if (value.empty()) return "db needs a file name";
    options.db = value;
  } else if (name == "base") {
    // Stored as given; TServiceServer adds the leading and trailing slashes with NormalisedBase.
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
    // With no newline left, end is npos: substr took the rest and remove_prefix empties text,
    // which ends the loop after the last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blanks and comments are skipped, so the number in an error matches the line
    // in the file.
    ++number;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits, so a value may itself hold '=', e.g. "base = /a=b/" sets base to
    // "/a=b/".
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
  // A short final read sets fail but gcount still reports its bytes, so the condition keeps that
  // tail; the loop ends when a read yields nothing.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each 4096-byte chunk, so an oversized file is refused without being read to
    // its end.
    if (text.size() > kMaxOptionsFileSize) {
      return fileName + ": too large (more than " + std::to_string(kMaxOptionsFileSize) + " bytes)";
    }
  }
  // bad tells a read error apart from the fail and eof bits a normal end of file leaves.
  if (in.bad()) return fileName + ": cannot read";
  return ApplyOptionsText(options, text, fileName);
}

}  // namespace tarnix::service
