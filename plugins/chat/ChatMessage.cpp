/*
 * Turns a chat message into the bytes sent in a task and parses such bytes back. The size limit
 * covers the whole encoding, header included. Decoding splits at the first blank line, reads the
 * header one line at a time, requires the format line first and both an id and a time, and keeps
 * the rest as the text.
 */
#include "plugins/chat/ChatMessage.h"

#include <charconv>
#include <stdexcept>

namespace tarnix::chat {

std::string EncodeMessage(const TChatMessage& message) {
  std::string bytes;
  bytes += kFormatLine;
  bytes += "\nid: " + message.id;
  bytes += "\ntime: " + std::to_string(message.sentMs);
  bytes += "\n\n";
  bytes += message.text;
  // The check comes after assembly, so a text just under the limit still fails once the header is
  // added; callers treat the empty result as too long.
  if (bytes.size() > kMaxMessageBytes) return {};
  return bytes;
}

std::optional<TChatMessage> DecodeMessage(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes || !IsValidUtf8(bytes)) return std::nullopt;
  const size_t headerEnd = bytes.find("\n\n");
  if (headerEnd == std::string_view::npos) return std::nullopt;
  // Keeping the first '\n' of the blank line means every header line ends in '\n', so the find
  // below never returns npos. For example, "tarnix-chat 1\nid: x\n\nhi" gives the header
  // "tarnix-chat 1\nid: x\n".
  std::string_view header = bytes.substr(0, headerEnd + 1);
  TChatMessage message;
  bool first = true;
  bool haveTime = false;
  while (!header.empty()) {
    const size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      // Same major format; a later "tarnix-chat 1.x" stays readable.
      if (line != kFormatLine && !line.starts_with(std::string(kFormatLine) + ".")) {
        return std::nullopt;
      }
      first = false;
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;  // tolerated like an unknown header
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (key == "id") {
      if (!IsValidMessageId(value)) return std::nullopt;
      message.id = value;
    } else if (key == "time") {
      int64_t ms = 0;
      const auto [end2, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      // The whole value must be a number: "12x" or an out-of-range value is refused.
      if (error != std::errc() || end2 != value.data() + value.size()) return std::nullopt;
      message.sentMs = ms;
      haveTime = true;
    }
  }
  if (message.id.empty() || !haveTime) return std::nullopt;
  // The text is taken as it stands after the blank line, and it may be empty.
  message.text = bytes.substr(headerEnd + 2);
  return message;
}

}  // namespace tarnix::chat
