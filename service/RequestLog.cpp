/*
 * Turns one request's log entry into a text or JSON line and supplies the UTC time stamp for it.
 * The text form passes client strings through EscapeControl. The JSON form uses JsonString, which
 * keeps valid UTF-8, writes one U+FFFD escape per bad byte, and escapes quotes, backslashes and
 * control bytes. Utf8Length decides which multi-byte sequences count as valid.
 */
#include "service/RequestLog.h"

#include <cstdio>
#include <ctime>

namespace tarnix::service {
namespace {

// Length of the valid UTF-8 sequence at text[at], 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned int min = 0;
  unsigned int code = 0;
  // Leads 0xC0 and 0xC1 are left out because they only start overlong forms; the min values catch
  // the rest, e.g. E0 80 80 decodes to 0, below 0x800, and gives 0, while C3 A9 decodes to 0xE9
  // and gives 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Surrogate halves and values above 0x10FFFF are refused too: F4 90 80 80 decodes to 0x110000
  // and gives 0.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x80) {
      const size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u < 0x20 || u == 0x7F) {
      char hex[7];
      std::snprintf(hex, sizeof hex, "\\u%04x", u);
      out += hex;
    } else {
      out += static_cast<char>(u);
    }
    ++i;
  }
  return out + "\"";
}

std::string FormatLogLine(ELogFormat format, const TLogEntry& entry) {
  if (format == ELogFormat::kText) {
    // The text form carries no status or duration, and the time goes in unescaped.
    return entry.time + " " + EscapeControl(entry.addr) + " " + EscapeControl(entry.path) + " " +
           (entry.job ? "job=" + EscapeControl(*entry.job) + " " : "") + EscapeControl(entry.code) +
           "\n";
  }
  char ms[32];
  // Three decimals: 0.42 becomes 0.420.
  std::snprintf(ms, sizeof ms, "%.3f", entry.ms);
  return "{\"time\":" + JsonString(entry.time) + ",\"addr\":" + JsonString(entry.addr) +
         ",\"path\":" + JsonString(entry.path) +
         (entry.job ? ",\"job\":" + JsonString(*entry.job) : "") +
         ",\"code\":" + JsonString(entry.code) + ",\"status\":" + std::to_string(entry.status) +
         ",\"ms\":" + ms + "}\n";
}

std::string LogTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r is the POSIX reentrant form, so concurrent calls share no static buffer.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace tarnix::service
