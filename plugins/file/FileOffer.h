#pragma once
// What the sender tells about a file in the announcement of a task named
// "file" (its initial information, see README.md), and the digest message that
// follows the data. Text lines "key: value"; unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/THCText.h"

namespace tarnix::file {

inline constexpr size_t kMaxOfferBytes = 4096;

struct TFileOffer {
  std::string transfer;  // 32 hex digits, the same for every attempt of one file
  std::string name;      // as the sender calls it; the receiver makes it safe
  uint64_t size = 0;
};

std::string EncodeOffer(const TFileOffer& offer);
std::optional<TFileOffer> DecodeOffer(std::string_view text);

// A fresh transfer id (128 random bits as hex).
inline std::string NewTransferId() {
  return NewRandomId();
}
inline bool IsValidTransferId(std::string_view id) {
  return IsRandomId(id);
}

// Internal message kDigestCode: transfer id, a space, the SHA-256 as 64 hex digits.
inline constexpr int32_t kDigestCode = 2;
std::string EncodeDigest(std::string_view transfer, std::string_view sha256Hex);
std::optional<std::pair<std::string, std::string>> DecodeDigest(std::string_view bytes);

}  // namespace tarnix::file
