// The chat plugin loaded by the real loader into two hosts in one process,
// connected over loopback. The main window's member menu and the alert
// provider are stood in for by services that keep what the plugin gives them:
// a message typed into alice's conversation window raises one alert at bob,
// kind 2 with alice's display name and the first line, and marks the
// conversation unread, while bob's conversation with alice is closed or
// hidden; not while it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBrowser>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/api/THCPMember.h"
#include "plugins/chat/ChatHistory.h"
#include "plugins/chat/ChatMessage.h"
#include "sdk/HCRecords.h"
#include "sdk/THCText.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/support/LogCapture.h"
#include "tests/ui/QtTestApp.h"
#include "transport/connection/TranserThread.h"
#include "transport/tasks/TranserStream.h"
#include "transport/wire/WireFormat.h"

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
  HCProc settingPage = nullptr;
  std::vector<TAlert> alerts;  // main thread only
  std::mutex logMutex;
  std::vector<std::string> log;  // the "debug" service's lines; guarded by logMutex
  explicit TChatHost(const std::string& name) : host(name) {
    host.core.services.CreateService("ui/settingpage/add", [this](intptr_t, intptr_t proc) {
      settingPage = reinterpret_cast<HCProc>(proc);
      return intptr_t{1};
    });
    host.core.services.CreateService("ui/settingpage/del",
                                     [](intptr_t, intptr_t) { return intptr_t{0}; });
    host.core.services.CreateService("debug", [this](intptr_t, intptr_t line) {
      std::scoped_lock lock(logMutex);
      log.emplace_back(reinterpret_cast<const char*>(line));
      return intptr_t{0};
    });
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
  std::string LogText() {
    std::scoped_lock lock(logMutex);
    std::string text;
    for (const std::string& line : log) text += line + "\n";
    return text;
  }
  int LogCount(const std::string& line) {
    std::scoped_lock lock(logMutex);
    return static_cast<int>(std::count(log.begin(), log.end(), line));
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

TEST(ChatPlugin, AnonymousPeersAreRefusedUntilTheSettingsPageLetsThemIn) {
#ifndef TARNIX_CHAT_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  QtTestApp();
  TLogCapture log;
  TChatHost bob("bob");
  ASSERT_TRUE(bob.Load());
  ASSERT_NE(bob.settingPage, nullptr);
  std::vector<std::unique_ptr<TMemoryStream> > streams;  // outlive the link's tasks
  // A test peer without a name that asks with the anonymous key, and sends
  // chat tasks straight on its link.
  TCoreTestHost anonymous("");
  anonymous.Start();
  const THCMemberPtr toBob = anonymous.AddMemberFor(bob.host.core, std::string(kAnonymousKey));
  anonymous.members->ConnectAll();
  const auto pump = [&](const std::function<bool()>& condition) {
    return PumpUntil({&anonymous, &bob.host.core}, [&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return condition();
    });
  };
  ASSERT_TRUE(pump([&] {
    const THCMemberPtr seen = bob.host.core.members->FindByName(kAnonymousKey);
    return seen && seen->Online();
  }));
  // An anonymous peer gets no answer, so its own side never takes bob for
  // online; the test peer does, or its core would end its own tasks.
  toBob->SetOnline(true);
  const auto say = [&](const std::string& text) {
    const std::string bytes = chat::EncodeMessage({NewRandomId(), 1700000000000, text});
    streams.push_back(
        std::make_unique<TMemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    ASSERT_NE(toBob->Link()->NewTask("chat", streams.back().get(), 0, {}, 0, btStream), nullptr);
  };
  const std::string refused =
      "Task of an anonymous peer refused by the chat plugin (anonymous peers are off in its "
      "settings)";

  say("pretending to be carol");
  ASSERT_TRUE(pump([&] { return bob.LogCount(refused) == 1; }));
  EXPECT_TRUE(bob.alerts.empty());

  // Turned on in the plugin's page of the settings dialog.
  QWidget parent;
  ASSERT_EQ(bob.settingPage(1, reinterpret_cast<intptr_t>(&parent)), 0);
  auto* box = parent.findChild<QCheckBox*>(QStringLiteral("cbAnonymous"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked()) << "off by default";
  box->setChecked(true);
  ASSERT_EQ(bob.settingPage(3, 1), 0);
  say("hello from nowhere");
  ASSERT_TRUE(pump([&] { return bob.alerts.size() == 1; }))
      << "unread " << bob.Unread(std::string(kAnonymousKey)) << "\n"
      << bob.LogText() << [&] {
           std::string all;
           for (const std::string& line : log.Lines()) all += line + "\n";
           return all;
         }();
  EXPECT_EQ(bob.alerts[0].title, std::string(kAnonymousKey));
  EXPECT_EQ(bob.alerts[0].text, "hello from nowhere");
  EXPECT_EQ(bob.LogCount(refused), 1);
#endif
}

}  // namespace
}  // namespace tarnix::test
