#pragma once
// The chat message as it travels in a task named "chat" (the format is written
// down in README.md): a first line naming the format, header lines
// "key: value", an empty line, then the UTF-8 text. Unknown headers are
// ignored so later versions can add their own; anything malformed, not UTF-8
// or above kMaxMessageBytes is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/THCText.h"

namespace tarnix::chat {

inline constexpr size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::string_view kFormatLine = "tarnix-chat 1";

struct TChatMessage {
  std::string id;      // 32 lower-case hex digits, chosen by the sender
  int64_t sentMs = 0;  // the sender's clock, ms since 1970-01-01 UTC
  std::string text;    // UTF-8
};

// A fresh message id (128 random bits as hex).
inline std::string NewMessageId() {
  return NewRandomId();
}

// The encoded message; empty when it would exceed kMaxMessageBytes.
std::string EncodeMessage(const TChatMessage& message);

// The message, or nothing for bytes that are not a valid message.
std::optional<TChatMessage> DecodeMessage(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates).
using ::tarnix::IsValidUtf8;

// The id is what the receiver keys its history on, so it is checked strictly.
inline bool IsValidMessageId(std::string_view id) {
  return IsRandomId(id);
}

}  // namespace tarnix::chat
