// The chat plugin loaded by the real loader into two hosts in one process,
// connected over loopback. The main window's member menu and the alert
// provider are stood in for by services that keep what the plugin gives them:
// a message typed into alice's conversation window raises one alert at bob,
// kind 2 with alice's display name and the first line, and marks the
// conversation unread, while bob's conversation with alice is closed or
// hidden; not while it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/api/THCPMember.h"
#include "plugins/chat/ChatHistory.h"
#include "sdk/HCRecords.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/ui/QtTestApp.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;
using chat::TChatHistory;
using chat::TConversation;
using plugintest::TPluginTestHost;

#ifdef TARNIX_CHAT_PLUGIN
// A conversation window, found by its parts: the plugin's own classes are
// private to its library.
struct TWindow {
  QWidget* window = nullptr;
  QPlainTextEdit* input = nullptr;
  QTextBrowser* view = nullptr;
};

struct TAlert {
  int32_t kind = 0;
  std::string title, text;
};

// A host with the plugin and stand-ins for the member menu and the alerts.
struct TChatHost {
  TPluginTestHost host;
  HCProc menu = nullptr;
  std::vector<TAlert> alerts;  // main thread only
  explicit TChatHost(const std::string& name) : host(name) {
    host.core.services.CreateService("ui/membermenu/add", [this](intptr_t proc, intptr_t) {
      menu = reinterpret_cast<HCProc>(proc);
      return intptr_t{1};
    });
    host.core.services.CreateService("ui/alert", [this](intptr_t record, intptr_t) {
      const auto* alert = reinterpret_cast<const AlertRecord*>(record);
      alerts.push_back({alert->Kind, alert->Title != nullptr ? alert->Title : "",
                        alert->Text != nullptr ? alert->Text : ""});
      return intptr_t{0};
    });
    host.core.Start();
  }
  bool Load() {
    if (!host.LoadCopy(TARNIX_CHAT_PLUGIN)) return false;
    host.core.events.NotifyEvent("system/loaded", 0, 0);
    return true;
  }
  // "Chat" in the member's menu: opens (or shows) the conversation window.
  TWindow Open(const THCMemberPtr& member) {
    // Both hosts' windows are top-level windows of this process: the new one
    // is this host's.
    const QWidgetList before = QApplication::topLevelWidgets();
    HCPtr<IHCPMember> view = THCPMember::Create(host.context, member);
    menu(2, reinterpret_cast<intptr_t>(view.Get()));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && !before.contains(widget) &&
          widget->findChild<QPlainTextEdit*>() != nullptr) {
        return {widget, widget->findChild<QPlainTextEdit*>(), widget->findChild<QTextBrowser*>()};
      }
    }
    return {};
  }
  int Unread(const std::string& member) {
    TChatHistory history(host.core.Folder() / "config" / "chat.sqlite3");
    for (const TConversation& conversation : history.Conversations()) {
      if (conversation.member == member) return conversation.unread;
    }
    return 0;
  }
};
#endif

TEST(ChatPlugin, AnArrivalInAClosedOrHiddenConversationAlertsAndCountsUnread) {
#ifndef TARNIX_CHAT_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  QtTestApp();
  TChatHost alice("alice");
  TChatHost bob("bob");
  ASSERT_TRUE(alice.Load());
  ASSERT_TRUE(bob.Load());
  ASSERT_NE(alice.menu, nullptr);
  const THCMemberPtr bobAtAlice = alice.host.core.AddMemberFor(bob.host.core);
  const THCMemberPtr aliceAtBob = bob.host.core.AddMember("alice");
  alice.host.core.members->ConnectAll();
  const auto pump = [&](const std::function<bool()>& condition) {
    return PumpUntil({&alice.host.core, &bob.host.core}, [&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return condition();
    });
  };
  ASSERT_TRUE(pump([&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));

  const TWindow toBob = alice.Open(bobAtAlice);
  ASSERT_NE(toBob.input, nullptr);
  const auto say = [&](const QString& text) {
    QTest::keyClicks(toBob.input, text);
    QTest::keyClick(toBob.input, Qt::Key_Return);
  };

  // Closed (never opened): an alert with the display name and the first line.
  QTest::keyClicks(toBob.input, QStringLiteral("Hi <b>Bob</b>"));
  QTest::keyClick(toBob.input, Qt::Key_Return, Qt::ShiftModifier);
  say(QStringLiteral("second line"));
  ASSERT_TRUE(pump([&] { return bob.alerts.size() == 1 && bob.Unread("alice") == 1; }))
      << bob.alerts.size();
  EXPECT_EQ(bob.alerts[0].kind, 2);
  EXPECT_EQ(bob.alerts[0].title, aliceAtBob->Node().GetDispname());  // as alice calls herself
  EXPECT_EQ(bob.alerts[0].text, "Hi <b>Bob</b>");

  // Open: read there, no alert, and the count is cleared.
  const TWindow toAlice = bob.Open(aliceAtBob);
  ASSERT_NE(toAlice.view, nullptr);
  EXPECT_EQ(bob.Unread("alice"), 0);
  say(QStringLiteral("while you look"));
  ASSERT_TRUE(
      pump([&] { return toAlice.view->toPlainText().contains(QStringLiteral("while you look")); }));
  EXPECT_EQ(bob.alerts.size(), 1u);
  EXPECT_EQ(bob.Unread("alice"), 0);

  // Hidden again (minimised or closed): alerts again.
  toAlice.window->hide();
  say(QStringLiteral("are you there?"));
  ASSERT_TRUE(pump([&] { return bob.alerts.size() == 2 && bob.Unread("alice") == 1; }));
  EXPECT_EQ(bob.alerts[1].text, "are you there?");
#endif
}

}  // namespace
}  // namespace tarnix::test
