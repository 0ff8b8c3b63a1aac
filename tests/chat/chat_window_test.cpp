// The conversation window over a real history: text from a peer is shown as
// it is (markup and control characters literally), Enter sends, Shift+Enter
// starts a new line, older messages come on scrolling up.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <cstdlib>

#include "plugins/chat/ChatMessage.h"
#include "plugins/chat/ChatWindows.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"

namespace tarnix::chat {
namespace {

// Each call gets a new id from NewMessageId, so several messages can be added to one history. All
// of them share one sent time unless the caller passes another.
TStoredMessage Incoming(const std::string& text, int64_t ms = 1765555555000) {
  TStoredMessage message;
  message.member = "bob";
  message.id = NewMessageId();
  message.sentMs = ms;
  message.text = text;
  return message;
}

// Gives back the key itself, so the window's labels read as their keys, and the delivery mark can
// be checked as NOT_DELIVERED.
QString TextOf(const char* key) {
  return QString::fromLatin1(key);
}

TEST(ChatWindow, ShowsMarkupAndControlCharactersLiterally) {
  // Traced: the angle brackets and the ampersand become entities, the control byte 0x01 becomes
  // its visible symbol U+2401, and the newline becomes <br>.
  EXPECT_EQ(PlainTextAsHtml(QStringLiteral("<b>x</b> & \x01\ny")),
            QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; \u2401<br>y"));

  test::QtTestApp();
  test::TTempFolder folder("chat window");
  TChatHistory history(folder.Path() / "chat.sqlite3");
  history.Add(Incoming("<b>not bold</b> <script>alert(1)</script> \x07 こんにちは"));
  TStoredMessage mine = Incoming("<i>mine</i>");
  mine.outgoing = true;
  mine.delivery = TDelivery::NotDelivered;
  history.Add(mine);
  // The window reads the history for "bob" when it is built, so both stored messages are already
  // in the view without any sending. The send callback is never reached here.
  TConversationWindow window(history, "bob", &TextOf, [](auto&, auto&) {});
  // The peer name carries angle brackets too, to show that the header is escaped like the message
  // bodies.
  window.SetPeer(QStringLiteral("<Bob>"), QStringLiteral("Online"), QStringLiteral("Alice"));
  // toPlainText returns the rendered text. If "<b>" turns up in it literally, the markup was
  // escaped and not interpreted.
  const QString shown = window.View()->toPlainText();
  EXPECT_TRUE(
      shown.contains(QStringLiteral("<b>not bold</b> <script>alert(1)</script> \u2407 こんにちは")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("<Bob>")));
  EXPECT_TRUE(shown.contains(QStringLiteral("<i>mine</i>")));
  EXPECT_TRUE(shown.contains(QStringLiteral("NOT_DELIVERED")));

  // Screenshots are taken only when the variable names a folder to save them in.
  if (const char* shots = std::getenv("TARNIX_SCREENSHOT_DIR")) {
    window.show();
    window.grab().save(QString::fromUtf8(shots) + QStringLiteral("/chat-window.png"));
  }
}

TEST(ChatWindow, EnterSendsAndShiftEnterStartsANewLine) {
  test::QtTestApp();
  test::TTempFolder folder("chat window keys");
  TChatHistory history(folder.Path() / "chat.sqlite3");
  std::vector<std::string> sent;
  TConversationWindow window(history, "bob", &TextOf,
                             [&](const std::string& member, const std::string& text) {
                               EXPECT_EQ(member, "bob");
                               sent.push_back(text);
                             });
  QTest::keyClicks(window.Input(), QStringLiteral("first"));
  // Shift+Return only adds a line break, which is why nothing has been sent yet.
  QTest::keyClick(window.Input(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(window.Input(), QStringLiteral("zweite"));
  EXPECT_TRUE(sent.empty());
  // A plain Return hands the whole text, line break included, to the callback and then empties the
  // input.
  QTest::keyClick(window.Input(), Qt::Key_Return);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "first\nzweite");
  EXPECT_TRUE(window.Input()->toPlainText().isEmpty());
  QTest::keyClick(window.Input(), Qt::Key_Enter);  // nothing to send
  EXPECT_EQ(sent.size(), 1u);
}

TEST(ChatWindow, LoadsTheNewestPageAndOlderOnesOnScrollingUp) {
  test::QtTestApp();
  test::TTempFolder folder("chat window pages");
  TChatHistory history(folder.Path() / "chat.sqlite3");
  for (int i = 0; i < 250; ++i) history.Add(Incoming("line " + std::to_string(i) + " end"));
  TConversationWindow window(history, "bob", &TextOf, [](auto&, auto&) {});
  window.resize(400, 300);
  window.show();
  // Processing the events lets the shown window lay out, so the scroll bar gets its range before
  // the checks.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.View()->toPlainText().contains(QStringLiteral("line 49 end")));
  EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("line 50 end")));
  QScrollBar* bar = window.View()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  ASSERT_EQ(bar->value(), bar->maximum());
  bar->setValue(bar->minimum());
  EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("line 0 end")));
  EXPECT_GT(bar->value(), bar->minimum());  // the view stays where the reader was
}

TEST(ChatWindow, ListsConversationsMostRecentFirstWithUnreadCounts) {
  test::QtTestApp();
  test::TTempFolder folder("chat list");
  TChatHistory history(folder.Path() / "chat.sqlite3");
  TStoredMessage fromBob = Incoming("hi");
  history.Add(fromBob);
  TStoredMessage fromCarol = Incoming("hello");
  fromCarol.member = "carol";
  history.Add(fromCarol);
  // Carol's conversation gets two unread messages and bob's gets none. Both messages have the same
  // sent time.
  history.AddUnread("carol");
  history.AddUnread("carol");
  std::vector<std::string> opened;
  TConversationList list(
      history,
      [](const char* key) {
        // Only the UNREAD key gets a format. The list fills %d with the count, so carol's entry
        // reads "2 new".
        return QString::fromLatin1(key == std::string("UNREAD") ? "%d new" : key);
      },
      [](const std::string& member) { return QString::fromStdString(member + " <display>"); },
      [&](const std::string& member) { opened.push_back(member); });
  ASSERT_EQ(list.List()->count(), 2);
  EXPECT_TRUE(list.List()->item(0)->text().startsWith(QStringLiteral("carol <display>  2 new")))
      << list.List()->item(0)->text().toStdString();
  EXPECT_TRUE(list.List()->item(0)->font().bold());
  EXPECT_TRUE(list.List()->item(1)->text().startsWith(QStringLiteral("bob <display>\n")));
  EXPECT_FALSE(list.List()->item(1)->font().bold());
  // Activating an entry passes that entry's member, and not its display text, to the open
  // callback.
  emit list.List()->itemActivated(list.List()->item(1));
  EXPECT_EQ(opened, std::vector<std::string>{"bob"});

  if (const char* shots = std::getenv("TARNIX_SCREENSHOT_DIR")) {
    list.resize(260, 200);
    list.show();
    list.grab().save(QString::fromUtf8(shots) + QStringLiteral("/chat-list.png"));
  }
}

}  // namespace
}  // namespace tarnix::chat
