#pragma once
// Text helpers for plugins that put their own records on the wire: random ids
// as lower-case hex, hex encoding of bytes (digests) and strict UTF-8 checks
// for text a peer sent. Built as tarnix_plugin_sdk_text, which needs OpenSSL's
// libcrypto for the random bytes; the skeleton library does not.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnix {

inline constexpr size_t kRandomIdLength = 32;

// 128 random bits as kRandomIdLength lower-case hex digits, from OpenSSL's
// generator (std::random_device should it fail): fit to name a record both
// sides keep, such as a message or a transfer.
std::string NewRandomId();

// Whether id is exactly what NewRandomId makes: kRandomIdLength digits 0-9, a-f.
bool IsRandomId(std::string_view id);

// Whether text is exactly length lower-case hex digits (upper case is refused).
bool IsLowerHex(std::string_view text, size_t length);

// Two lower-case hex digits per byte, in order.
std::string LowerHex(std::span<const uint8_t> bytes);

// The length (1 to 4) of the well-formed UTF-8 character at text[at], with its
// code point in *code when code is not null; 0 when at is past the end or the
// bytes there are not one: a stray continuation byte, a cut character, an
// overlong form, a surrogate or a code point above U+10FFFF.
size_t Utf8CharLength(std::string_view text, size_t at, uint32_t* code = nullptr);

// Whether bytes are well-formed UTF-8 throughout (see Utf8CharLength).
bool IsValidUtf8(std::string_view bytes);

}  // namespace tarnix
