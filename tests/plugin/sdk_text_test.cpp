// The SDK's text helpers, which plugins use on what peers send: the strict
// UTF-8 decoder at every boundary of the encoding, lower-case hex and the
// random ids built on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "sdk/THCText.h"

namespace tarnix {
namespace {

TEST(SdkText, Utf8CharLengthAcceptsShortestFormsOnly) {
  const struct {
    const char* what;
    std::string bytes;
    size_t length;  // 0: refused
    uint32_t code;
  } cases[] = {
      {"NUL", std::string(1, '\0'), 1, 0x00},
      {"last one-byte", "\x7F", 1, 0x7F},
      {"first two-byte", "\xC2\x80", 2, 0x80},
      {"last two-byte", "\xDF\xBF", 2, 0x7FF},
      {"first three-byte", "\xE0\xA0\x80", 3, 0x800},
      {"before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"after the surrogates", "\xEE\x80\x80", 3, 0xE000},
      {"last three-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"first four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
      {"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"overlong two-byte lead C0", "\xC0\xAF", 0, 0},
      {"overlong two-byte lead C1", "\xC1\xBF", 0, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
      {"first surrogate", "\xED\xA0\x80", 0, 0},
      {"last surrogate", "\xED\xBF\xBF", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"lead FF", "\xFF", 0, 0},
      {"stray continuation", "\x80", 0, 0},
      {"cut two-byte", "\xC3", 0, 0},
      {"cut four-byte", "\xF0\x9F\x98", 0, 0},
      {"continuation replaced by ASCII", "\xE3\x41\x81", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    // Preset to a sentinel so a valid case fails if the decoder does not write its code; refused
    // cases leave code unchecked.
    uint32_t code = 0xDEADBEEF;
    EXPECT_EQ(Utf8CharLength(c.bytes, 0, &code), c.length) << c.what;
    if (c.length != 0) {
      EXPECT_EQ(code, c.code) << c.what;
    }
    // A whole text is valid exactly when its one character covers all its bytes; the empty case is
    // refused as a character yet valid as a text, since 0 equals its size 0.
    EXPECT_EQ(IsValidUtf8(c.bytes), c.length == c.bytes.size()) << c.what;
  }
}

TEST(SdkText, IsValidUtf8ChecksEveryCharacterOfAText) {
  const std::string good = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x91\x8B z";  // aéあ👋 z
  EXPECT_TRUE(IsValidUtf8(good));
  // Offsets: a at 0, é at 1–2, あ at 3–5, so 3 starts a 3-byte character while 2 is the
  // continuation byte of é.
  EXPECT_EQ(Utf8CharLength(good, 3), 3u);
  EXPECT_EQ(Utf8CharLength(good, 2), 0u) << "inside a character";
  EXPECT_EQ(Utf8CharLength(good, good.size()), 0u) << "past the end";
  EXPECT_FALSE(IsValidUtf8(good + "\xED\xA0\x80"));
  // The text ends in a 4-byte emoji and the two bytes " z": dropping three bytes removes the z,
  // the space and the emoji's last byte, leaving an incomplete sequence.
  EXPECT_FALSE(IsValidUtf8(good.substr(0, good.size() - 3)));  // the emoji cut short
}

TEST(SdkText, HexIsLowerCaseAndCheckedToTheDigit) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  EXPECT_EQ(LowerHex(bytes), "000fa5ff10");
  EXPECT_EQ(LowerHex({}), "");

  const struct {
    std::string text;
    size_t length;
    bool valid;
  } cases[] = {
      {"0123456789abcdef", 16, true},  {"", 0, true},     {"0123456789ABCDEF", 16, false},
      {"0123456789abcdeg", 16, false}, {"abc", 4, false}, {"abcd ", 4, false},
  };
  // The second value is the length the text must have: "abc" fails against 4, while "" passes
  // against 0; upper-case digits are refused.
  for (const auto& c : cases) EXPECT_EQ(IsLowerHex(c.text, c.length), c.valid) << c.text;
}

TEST(SdkText, RandomIdsAreStrictAndDistinct) {
  std::set<std::string> ids;
  // All 100 ids must pass the same check and differ, so the set ends with 100 entries; the checks
  // after it refuse a length one off either way and upper-case letters.
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewRandomId();
    EXPECT_TRUE(IsRandomId(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_FALSE(IsRandomId(std::string(kRandomIdLength - 1, 'a')));
  EXPECT_FALSE(IsRandomId(std::string(kRandomIdLength, 'A')));
  EXPECT_FALSE(IsRandomId(std::string(kRandomIdLength + 1, 'a')));
}

}  // namespace
}  // namespace tarnix
