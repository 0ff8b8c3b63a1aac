/*
 * Makes and checks random identifiers and hex text, and checks UTF-8 strictly. NewRandomId draws
 * bytes from OpenSSL's RAND_bytes, falls back to std::random_device, and spells them with
 * LowerHex, so IsRandomId accepts exactly that shape. IsValidUtf8 walks a text one character at a
 * time with Utf8CharLength and fails at the first length of 0.
 */
#include "sdk/THCText.h"

#include <openssl/rand.h>

#include <random>

namespace tarnix {

std::string NewRandomId() {
  // Each byte gives two hex digits, so 32 digits need 16 bytes.
  uint8_t bytes[kRandomIdLength / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    // Each draw of the device yields an unsigned int, and only its low 8 bits are kept.
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(device());
  }
  return LowerHex(bytes);
}

bool IsRandomId(std::string_view id) {
  return IsLowerHex(id, kRandomIdLength);
}

bool IsLowerHex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string LowerHex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

size_t Utf8CharLength(std::string_view text, size_t at, uint32_t* code) {
  if (at >= text.size()) return 0;
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    length = 1, value = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;  // a continuation byte, or a lead that only starts overlong or too large forms
  }
  // This compares against the bytes left rather than at + length, so the sum cannot overflow; at <
  // size was checked above.
  if (length > text.size() - at) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below 0x800, and is refused; ED A0 80 decodes to 0xD800, a
  // surrogate.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;  // overlong, above U+10FFFF or a surrogate
  }
  if (code != nullptr) *code = value;
  return length;
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8CharLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tarnix
