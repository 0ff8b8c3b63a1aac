// The chat message format: what a peer may send, what is refused.
#include <gtest/gtest.h>

#include <string>

#include "plugins/chat/ChatMessage.h"

namespace tarnix::chat {
namespace {

// A valid id is 32 lower-case hex digits, as the refused short and upper-case ids show.
const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(ChatMessage, RoundTripsUnicodeMarkupAndLineBreaks) {
  const TChatMessage message{kId, 1765555555123,
                             "こんにちは 👋\n<b>bold</b> &amp; \x01 tab\there\n\nend"};
  const std::string bytes = EncodeMessage(message);
  // An encoded message begins with the 14-byte line "tarnix-chat 1\n".
  EXPECT_EQ(bytes.substr(0, 14), "tarnix-chat 1\n");
  const auto decoded = DecodeMessage(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, kId);
  EXPECT_EQ(decoded->sentMs, 1765555555123);
  EXPECT_EQ(decoded->text, message.text);
}

TEST(ChatMessage, IgnoresUnknownHeadersAndMinorVersions) {
  // Header lines may end in CRLF or LF, unknown headers and lines without a colon are skipped, and
  // minor version 1.3 still counts as format 1.
  const auto decoded = DecodeMessage("tarnix-chat 1.3\r\nmood: fine\r\nid: " + kId +
                                     "\r\nnot a header\ntime: 42\n\nhi");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, kId);
  EXPECT_EQ(decoded->sentMs, 42);
  EXPECT_EQ(decoded->text, "hi");
}

TEST(ChatMessage, RefusesMalformedInput) {
  const std::string good = EncodeMessage({kId, 7, "text"});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated header", good.substr(0, 30)},
      {"no blank line", "tarnix-chat 1\nid: " + kId + "\ntime: 1\n"},
      {"other format", "tarnix-chat 2\nid: " + kId + "\ntime: 1\n\nx"},
      {"other program", "hello\nid: " + kId + "\ntime: 1\n\nx"},
      {"missing id", "tarnix-chat 1\ntime: 1\n\nx"},
      {"short id", "tarnix-chat 1\nid: 0123\ntime: 1\n\nx"},
      {"upper-case id", "tarnix-chat 1\nid: 0123456789ABCDEF0123456789ABCDEF\ntime: 1\n\nx"},
      {"missing time", "tarnix-chat 1\nid: " + kId + "\n\nx"},
      {"bad time", "tarnix-chat 1\nid: " + kId + "\ntime: 12x\n\nx"},
      {"huge time", "tarnix-chat 1\nid: " + kId + "\ntime: 99999999999999999999\n\nx"},
      {"invalid UTF-8", "tarnix-chat 1\nid: " + kId + "\ntime: 1\n\n\xC3\x28"},
      {"overlong UTF-8", "tarnix-chat 1\nid: " + kId + "\ntime: 1\n\n\xC0\xAF"},
      {"surrogate", "tarnix-chat 1\nid: " + kId + "\ntime: 1\n\n\xED\xA0\x80"},
      {"cut character", "tarnix-chat 1\nid: " + kId + "\ntime: 1\n\n\xE3\x81"},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeMessage(c.bytes)) << c.what;
}

TEST(ChatMessage, RefusesMessagesAbove64KiB) {
  const std::string header = EncodeMessage({kId, 1, ""});
  // fits fills exactly what is left of kMaxMessageBytes after the header of an empty message; one
  // more byte makes EncodeMessage return an empty string and DecodeMessage refuse the message.
  const std::string fits(kMaxMessageBytes - header.size(), 'a');
  EXPECT_EQ(EncodeMessage({kId, 1, fits}).size(), kMaxMessageBytes);
  EXPECT_TRUE(DecodeMessage(EncodeMessage({kId, 1, fits})));
  EXPECT_TRUE(EncodeMessage({kId, 1, fits + "a"}).empty());
  EXPECT_FALSE(DecodeMessage(header + fits + "a"));
}

TEST(ChatMessage, FreshIdsAreStrictAndDistinct) {
  const std::string a = NewMessageId();
  const std::string b = NewMessageId();
  EXPECT_TRUE(IsValidMessageId(a)) << a;
  // Two calls in a row must give different ids.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarnix::chat
