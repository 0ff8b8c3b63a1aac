/*
 * Converts SHA-256 digests to the canonical base32 fingerprint text, groups that text for people,
 * and turns pasted text back into canonical form. Parsing also checks that the text could have
 * come from a 32-byte digest.
 */
#include "transport/secure/TlsPolicy.h"

#include <cctype>

namespace tarnix {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

}  // namespace

// Bits are taken most significant first. Only the low bits+5 bits of buffer are ever read, so the
// high bits that shift out do not matter.
std::string FingerprintFromDigest(std::span<const uint8_t, 32> digest) {
  std::string text;
  text.reserve(kFingerprintLength);
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t byte : digest) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text.push_back(kBase32[(buffer >> bits) & 0x1F]);
    }
  }
  // 256 bits = 51 × 5 + 1, so one bit is left over; shifting it left by 4 pads it with zeros into
  // the 52nd character.
  if (bits > 0) text.push_back(kBase32[(buffer << (5 - bits)) & 0x1F]);
  return text;
}

// Example: 52 characters make 13 groups joined by 12 spaces, 64 characters in all.
std::string GroupFingerprint(std::string_view fingerprint) {
  std::string text;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0 && i % kFingerprintGroup == 0) text.push_back(' ');
    text.push_back(fingerprint[i]);
  }
  return text;
}

std::optional<std::string> ParseFingerprint(std::string_view text) {
  std::string canonical;
  for (const char c : text) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Lower case is folded to upper case. Any character outside the alphabet, such as 0, 1, 8 or
    // 9, rejects the whole text; separators are skipped anywhere, not only between groups.
    if (kBase32.find(upper) == std::string_view::npos) return std::nullopt;
    canonical.push_back(upper);
    if (canonical.size() > kFingerprintLength) return std::nullopt;
  }
  if (canonical.size() != kFingerprintLength) return std::nullopt;
  // The last character carries the digest's last bit; its other four are zero.
  if ((kBase32.find(canonical.back()) & 0x0F) != 0) return std::nullopt;
  return canonical;
}

}  // namespace tarnix
