#include "plugins/chat/ChatMessage.h"

#include <openssl/rand.h>

#include <charconv>
#include <random>
#include <stdexcept>

namespace tarnix::chat {

std::string NewMessageId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

bool IsValidMessageId(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string EncodeMessage(const TChatMessage& message) {
  std::string bytes;
  bytes += kFormatLine;
  bytes += "\nid: " + message.id;
  bytes += "\ntime: " + std::to_string(message.sentMs);
  bytes += "\n\n";
  bytes += message.text;
  if (bytes.size() > kMaxMessageBytes) return {};
  return bytes;
}

std::optional<TChatMessage> DecodeMessage(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes || !IsValidUtf8(bytes)) return std::nullopt;
  const size_t headerEnd = bytes.find("\n\n");
  if (headerEnd == std::string_view::npos) return std::nullopt;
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
      if (error != std::errc() || end2 != value.data() + value.size()) return std::nullopt;
      message.sentMs = ms;
      haveTime = true;
    }
  }
  if (message.id.empty() || !haveTime) return std::nullopt;
  message.text = bytes.substr(headerEnd + 2);
  return message;
}

}  // namespace tarnix::chat
