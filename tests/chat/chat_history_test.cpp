// The chat history in a real SQLite file: de-duplication, delivery states,
// the resend rule, paging, unread counts and what survives a reopen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/chat/ChatHistory.h"
#include "plugins/chat/ChatMessage.h"
#include "tests/support/TempFolder.h"

namespace tarnix::chat {
namespace {

// Builds an outgoing message to member with a fresh id, sent at 1000 ms, with one attempt already
// counted; each test changes the fields it needs.
TStoredMessage Outgoing(const std::string& member, const std::string& text,
                        TDelivery delivery = TDelivery::Sending) {
  TStoredMessage message;
  message.member = member;
  message.id = NewMessageId();
  message.outgoing = true;
  message.sentMs = 1000;
  message.text = text;
  message.delivery = delivery;
  message.attempts = 1;
  return message;
}

class ChatHistoryTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, so file_ starts out absent unless a test creates it.
  test::TTempFolder folder_{"chat history"};
  std::filesystem::path file_ = folder_.Path() / "chat.sqlite3";
};

TEST_F(ChatHistoryTest, KeepsAMessageIdOncePerMember) {
  TChatHistory history(file_);
  TStoredMessage message = Outgoing("bob", "hi");
  message.outgoing = false;
  message.delivery = TDelivery::Received;
  // The first Add stores the message and returns true; the second, with the same member and id,
  // returns false and stores nothing.
  EXPECT_TRUE(history.Add(message));
  EXPECT_FALSE(history.Add(message));
  message.member = "carol";  // the same id from someone else is another message
  EXPECT_TRUE(history.Add(message));
  // Only one row shows up for bob despite three Add calls: carol's copy is in her own
  // conversation.
  EXPECT_EQ(history.Page("bob", 0, 10).size(), 1u);
}

TEST_F(ChatHistoryTest, ResendsAFailedMessageOnceAndNeverADeliveredOne) {
  TChatHistory history(file_);
  const TStoredMessage failed = Outgoing("bob", "one");
  const TStoredMessage delivered = Outgoing("bob", "two");
  const TStoredMessage other = Outgoing("carol", "three");
  for (const auto& m : {failed, delivered, other}) ASSERT_TRUE(history.Add(m));
  // Once marked Delivered, a message is no longer affected by FailSending.
  history.SetDelivery("bob", delivered.id, TDelivery::Delivered);

  // The link to bob drops: what was still on its way has failed.
  EXPECT_EQ(history.FailSending("bob"), std::vector<std::string>{failed.id});
  // carol's message stays Sending, because FailSending touches only the named member.
  EXPECT_EQ(history.Find("carol", other.id)->delivery, TDelivery::Sending);
  // With a limit of 2, a message already tried twice is left out, as the end of this test shows.
  std::vector<TStoredMessage> again = history.Undelivered("bob", 2);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, failed.id);

  // Refused unread (the peer was not ready for it): the try does not count.
  history.MarkAttempt("bob", failed.id);
  history.UndoAttempt("bob", failed.id);
  // UndoAttempt puts both the count and the state back to what they were before MarkAttempt: 1
  // try, NotDelivered.
  EXPECT_EQ(history.Find("bob", failed.id)->attempts, 1);
  EXPECT_EQ(history.Find("bob", failed.id)->delivery, TDelivery::NotDelivered);

  // Sent again and failed again: no third try.
  history.MarkAttempt("bob", failed.id);
  // MarkAttempt moves the message back to Sending and counts the try, so 1 becomes 2.
  EXPECT_EQ(history.Find("bob", failed.id)->delivery, TDelivery::Sending);
  EXPECT_EQ(history.Find("bob", failed.id)->attempts, 2);
  history.FailSending("bob");
  // At 2 attempts the message is no longer offered for a resend, yet FailSending still marks it
  // NotDelivered.
  EXPECT_TRUE(history.Undelivered("bob", 2).empty());
  EXPECT_EQ(history.Find("bob", failed.id)->delivery, TDelivery::NotDelivered);
}

TEST_F(ChatHistoryTest, SurvivesAReopenAndTurnsInterruptedSendsIntoFailures) {
  // The emoji checks that the text survives storage byte for byte.
  const TStoredMessage pending = Outgoing("bob", "written before the end 🙂");
  {
    TChatHistory history(file_);
    ASSERT_TRUE(history.Add(pending));
    history.AddUnread("bob");
  }
  // The first history was closed at the end of its scope, so this opens the file afresh.
  TChatHistory history(file_);
  // After the reopen the row still reads Sending; only RecoverInterrupted turns it into a failure.
  EXPECT_EQ(history.Find("bob", pending.id)->delivery, TDelivery::Sending);
  history.RecoverInterrupted();
  const auto found = history.Find("bob", pending.id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->delivery, TDelivery::NotDelivered);
  EXPECT_EQ(found->text, pending.text);
  EXPECT_EQ(history.Undelivered("bob", 2).size(), 1u);
  // The unread count was stored in the file as well, not only kept in memory.
  EXPECT_EQ(history.Conversations().at(0).unread, 1);
}

TEST_F(ChatHistoryTest, PagesFromTheNewestBackwards) {
  TChatHistory history(file_);
  // 450 messages with texts 0 to 449, so pages of 200 come out as 200, 200 and 50.
  for (int i = 0; i < 450; ++i) ASSERT_TRUE(history.Add(Outgoing("bob", std::to_string(i))));
  // A cursor of 0 starts at the newest message, and each page is returned oldest first.
  const auto newest = history.Page("bob", 0, 200);
  ASSERT_EQ(newest.size(), 200u);
  EXPECT_EQ(newest.front().text, "250");
  EXPECT_EQ(newest.back().text, "449");
  // The row of the oldest message on a page is the cursor for the next page: only older rows come
  // back, here texts 50 to 249.
  const auto older = history.Page("bob", newest.front().row, 200);
  ASSERT_EQ(older.size(), 200u);
  EXPECT_EQ(older.front().text, "50");
  EXPECT_EQ(older.back().text, "249");
  const auto oldest = history.Page("bob", older.front().row, 200);
  ASSERT_EQ(oldest.size(), 50u);
  EXPECT_EQ(oldest.front().text, "0");
}

// A message resent after a reconnect arrives after newer ones: the
// conversation shows it where its sender wrote it, the own messages stay put.
TEST(ChatSenderOrder, ReceivedMessagesTakeTheirSendersOrderInTheirOwnPlaces) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> stored;  // text ("me:" when sent), time
    std::vector<std::string> shown;
  };
  // Received messages are sorted by time into the slots received messages hold, while own messages
  // keep their own slots: in "around own", me:x and me:y stay second and fourth, and a(1), b(2),
  // c(3) fill the rest; equal times keep the order of arrival.
  const TCase cases[] = {
      {"in order", {{"a", 1}, {"me:x", 5}, {"b", 2}}, {"a", "me:x", "b"}},
      {"resend late", {{"a", 1}, {"c", 3}, {"b", 2}}, {"a", "b", "c"}},
      {"around own",
       {{"c", 3}, {"me:x", 1}, {"a", 1}, {"me:y", 9}, {"b", 2}},
       {"a", "me:x", "b", "me:y", "c"}},
      {"same time keeps arrival", {{"b", 4}, {"a", 4}}, {"b", "a"}},
  };
  for (const TCase& c : cases) {
    std::vector<TStoredMessage> messages;
    for (const auto& [text, time] : c.stored) {
      TStoredMessage message = Outgoing("bob", text);
      // Texts starting with "me:" are marked as own; all others count as received.
      message.outgoing = text.rfind("me:", 0) == 0;
      message.sentMs = time;
      messages.push_back(message);
    }
    std::vector<std::string> shown;
    for (const TStoredMessage& message : InSenderOrder(messages)) shown.push_back(message.text);
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST_F(ChatHistoryTest, ListsConversationsMostRecentFirstWithUnreadCounts) {
  TChatHistory history(file_);
  history.Add(Outgoing("bob", "a"));
  history.Add(Outgoing("carol", "b"));
  // Each AddUnread raises bob's count by one, apart from any messages added.
  history.AddUnread("bob");
  history.AddUnread("bob");
  auto list = history.Conversations();
  ASSERT_EQ(list.size(), 2u);
  // carol's message was added last, so her conversation comes first.
  EXPECT_EQ(list[0].member, "carol");
  EXPECT_EQ(list[1].member, "bob");
  EXPECT_EQ(list[1].unread, 2);
  history.Add(Outgoing("bob", "c"));
  history.ClearUnread("bob");
  list = history.Conversations();
  // Adding to bob makes his conversation the most recent again, and ClearUnread sets his count
  // back to 0.
  EXPECT_EQ(list[0].member, "bob");
  EXPECT_EQ(list[0].unread, 0);
}

TEST_F(ChatHistoryTest, NamesTheFileItCannotOpen) {
  try {
    // The folder does not exist, so opening must throw, with the path named in the message.
    TChatHistory history(folder_.Path() / "missing" / "chat.sqlite3");
    FAIL() << "opened a file in a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

TEST_F(ChatHistoryTest, TheHistoryAndItsLogFilesAreReadableByTheirOwnerOnly) {
  // An older run left the database open to all; the umask would allow it too.
  test::WriteFile(file_, "");
  // perms::all gives the empty file mode 0777 before the history opens it.
  std::filesystem::permissions(file_, std::filesystem::perms::all);
  // With umask(0) nothing is masked, so only the history's own mode setting can yield 0600.
  const mode_t oldMask = umask(0);
  {
    TChatHistory history(file_);
    history.Add(Outgoing("bob", "private"));
    // The empty suffix is the database itself; -wal and -shm are SQLite's write-ahead log files,
    // which exist after the Add.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat status {};
      const std::string path = file_.string() + suffix;
      ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
      EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
  }
  // The old mask is restored only after the scope has closed the history.
  umask(oldMask);
}

}  // namespace
}  // namespace tarnix::chat
