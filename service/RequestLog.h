#pragma once
// The request log: one line per request on standard error, for a person or a
// service manager. Every text from the client is escaped, so that a request
// can neither break a line nor forge one.
//   text: "<time> <addr> <path> [job=<job> ]<code>"
//   json: {"time":"…","addr":"…","path":"…","job":"…","code":"…","status":200,"ms":0.42}
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::service {

enum class ELogFormat { kText, kJson };

struct TLogEntry {
  std::string time;  // UTC, "YYYY-MM-DD HH:MM:SS"
  std::string addr;
  std::string path;
  std::optional<std::string> job;
  std::string code;
  int status = 0;
  double ms = 0;
};

// The line with its "\n".
std::string FormatLogLine(ELogFormat format, const TLogEntry& entry);

// Control characters and "\" as \xNN and "\\"; everything else as it is.
std::string EscapeControl(std::string_view text);
// A JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// Now, in the log's time format.
std::string LogTimeNow();

}  // namespace tarnix::service
