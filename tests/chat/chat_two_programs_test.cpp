// Two real tarnix programs chat over loopback through their chat plugins.
// Each program's history already holds a message written while the other was
// offline (as the plugin leaves one it could not hand to a link); when the two
// meet, each message travels once, is stored once by the receiver and comes
// back delivered; all of it is still there, once, after both programs restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "plugins/chat/ChatHistory.h"
#include "plugins/chat/ChatMessage.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;
using chat::TChatHistory;
using chat::TDelivery;
using chat::TStoredMessage;

#ifdef TARNIX_PROGRAM
// A program copy with its chat history.
class TProgram : public TProgramCopy {
 public:
  explicit TProgram(const std::string& name) : TProgramCopy(TARNIX_PROGRAM, "chat " + name) {}
  fs::path History() const { return Folder() / "config" / "chat.sqlite3"; }
  void Start() { ASSERT_TRUE(TProgramCopy::Start()) << "cannot start " << (Folder() / "tarnix"); }
  void ClearLog() { fs::remove(Folder() / "debug.log"); }
};

// A message the plugin could not hand to a link: tried once, not delivered.
TStoredMessage Undelivered(const std::string& to, const std::string& text) {
  TStoredMessage message;
  message.member = to;
  message.id = chat::NewMessageId();
  message.outgoing = true;
  message.sentMs = 1765555555000;
  message.text = text;
  message.delivery = TDelivery::NotDelivered;
  message.attempts = 1;
  return message;
}

std::optional<TStoredMessage> Read(const fs::path& file, const std::string& member,
                                   const std::string& id) {
  if (!fs::exists(file)) return std::nullopt;
  TChatHistory history(file);
  return history.Find(member, id);
}

size_t Count(const fs::path& file, const std::string& member) {
  TChatHistory history(file);
  return history.Page(member, 0, 1000).size();
}
#endif

TEST(ChatTwoPrograms, MessagesWrittenOfflineArriveOnceDeliveredAndStayAfterARestart) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TProgram alice("alice");
  TProgram bob("bob");
  const int alicePort = FreePort();
  const int bobPort = FreePort();
  alice.Configure("alice", alicePort, "bob", bobPort);
  bob.Configure("bob", bobPort, "alice", 0);

  const TStoredMessage unicode = Undelivered("bob", "こんにちは、ボブ 👋\nzweite Zeile");
  const TStoredMessage markup = Undelivered("bob", "<b>not bold</b> & <script>x</script>");
  const TStoredMessage reply = Undelivered("alice", "Grüße zurück ✓");
  {
    TChatHistory aliceHistory(alice.History());
    ASSERT_TRUE(aliceHistory.Add(unicode));
    ASSERT_TRUE(aliceHistory.Add(markup));
    TChatHistory bobHistory(bob.History());
    ASSERT_TRUE(bobHistory.Add(reply));
  }

  const auto allDelivered = [&] {
    const auto a = Read(alice.History(), "bob", unicode.id);
    const auto b = Read(alice.History(), "bob", markup.id);
    const auto c = Read(bob.History(), "alice", reply.id);
    return a && b && c && a->delivery == TDelivery::Delivered &&
           b->delivery == TDelivery::Delivered && c->delivery == TDelivery::Delivered;
  };
  bob.Start();
  ASSERT_TRUE(bob.WaitServerStarted()) << bob.DebugLog();
  alice.Start();
  ASSERT_TRUE(WaitFor(allDelivered, std::chrono::seconds(90)))
      << alice.DebugLog() << "\n---- bob:\n"
      << bob.DebugLog();

  const auto check = [&] {
    const auto atBob = Read(bob.History(), "alice", unicode.id);
    ASSERT_TRUE(atBob);
    EXPECT_FALSE(atBob->outgoing);
    EXPECT_EQ(atBob->text, unicode.text);
    EXPECT_EQ(atBob->sentMs, unicode.sentMs);
    const auto markupAtBob = Read(bob.History(), "alice", markup.id);
    ASSERT_TRUE(markupAtBob);
    EXPECT_EQ(markupAtBob->text, markup.text);
    const auto atAlice = Read(alice.History(), "bob", reply.id);
    ASSERT_TRUE(atAlice);
    EXPECT_EQ(atAlice->text, reply.text);
    EXPECT_EQ(Count(bob.History(), "alice"), 3u);  // two received, one sent
    EXPECT_EQ(Count(alice.History(), "bob"), 3u);  // two sent, one received
    EXPECT_EQ(Read(alice.History(), "bob", unicode.id)->attempts, 2);
  };
  check();

  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();

  // Both again: the delivered messages are not sent a second time, and a new
  // one written while they were apart travels as the first ones did.
  const TStoredMessage later = Undelivered("bob", "after the restart");
  {
    TChatHistory aliceHistory(alice.History());
    ASSERT_TRUE(aliceHistory.Add(later));
  }
  alice.ClearLog();
  bob.ClearLog();
  bob.Start();
  ASSERT_TRUE(bob.WaitServerStarted()) << bob.DebugLog();
  alice.Start();
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto m = Read(alice.History(), "bob", later.id);
        return m && m->delivery == TDelivery::Delivered;
      },
      std::chrono::seconds(90)))
      << alice.DebugLog() << "\n---- bob:\n"
      << bob.DebugLog();
  ASSERT_TRUE(Read(bob.History(), "alice", later.id));
  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();
  EXPECT_EQ(Count(bob.History(), "alice"), 4u);
  EXPECT_EQ(Count(alice.History(), "bob"), 4u);
  EXPECT_EQ(Read(alice.History(), "bob", markup.id)->attempts, 2);
#endif
}

// Ten messages waiting for bob go out in one burst when he comes online; they
// end in one processing step at his side and were once stored newest first.
TEST(ChatTwoPrograms, ABurstOfMessagesIsStoredAndShownInTheSendersOrder) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TProgram alice("alice");
  TProgram bob("bob");
  const int alicePort = FreePort();
  const int bobPort = FreePort();
  alice.Configure("alice", alicePort, "bob", bobPort);
  bob.Configure("bob", bobPort, "alice", 0);

  std::vector<TStoredMessage> burst;
  {
    TChatHistory aliceHistory(alice.History());
    for (int i = 0; i < 10; ++i) {
      TStoredMessage message = Undelivered("bob", "burst 0" + std::to_string(i));
      message.sentMs += i;
      ASSERT_TRUE(aliceHistory.Add(message));
      burst.push_back(message);
    }
  }
  bob.Start();
  ASSERT_TRUE(bob.WaitServerStarted()) << bob.DebugLog();
  alice.Start();
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(bob.History()) && Count(bob.History(), "alice") == 10; },
              std::chrono::seconds(90)))
      << alice.DebugLog() << "\n---- bob:\n"
      << bob.DebugLog();
  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();

  TChatHistory history(bob.History());
  std::vector<std::string> stored;
  for (const TStoredMessage& message : history.Page("alice", 0, 100))
    stored.push_back(message.text);
  std::vector<std::string> sent;
  for (const TStoredMessage& message : burst) sent.push_back(message.text);
  EXPECT_EQ(stored, sent);
#endif
}

}  // namespace
}  // namespace tarnix::test
