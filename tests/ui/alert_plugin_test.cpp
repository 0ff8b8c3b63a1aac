// The shipped alert provider, loaded by the real loader: on a session bus of
// the test's own with a small notification server registered by the test,
// one alert is one Notify call carrying the title, the text (kept plain) and
// the display time; without a bus the provider's own popup appears
// (offscreen) and closes after its display time.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/loader/THCPluginList.h"
#include "sdk/HCRecords.h"
#include "tests/plugin/PluginFakes.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

const fs::path kShippedAlertPlugins = TARNIX_SHIPPED_PLUGIN_DIR;
constexpr const char* kPopupName = "TarnixAlertPopup";

// Runs the event loop until done() holds or 10 s have passed.
bool PumpEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A notification server: answers its capabilities and records each Notify.
class TNotificationServer final : public QDBusVirtualObject {
 public:
  struct TNotify {
    QString appName, summary, body;
    int timeout = 0;
    int urgency = -1;
  };
  explicit TNotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.member() == "GetCapabilities") {
      return connection.send(message.createReply(QVariant(capabilities_)));
    }
    if (message.member() == "Notify" && args.size() == 8) {
      TNotify notify{args[0].toString(), args[3].toString(), args[4].toString(), args[7].toInt()};
      const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
      if (hints.contains("urgency")) notify.urgency = hints.value("urgency").toInt();
      calls.push_back(notify);
      return connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }

  std::vector<TNotify> calls;

 private:
  const QStringList capabilities_;
};

class AlertPluginTest : public testing::Test {
 protected:
  void Load() {
    QtTestApp();
    fs::create_directories(folder_ / "plugins");
    fs::copy_file(kShippedAlertPlugins / "alert.so", folder_ / "plugins" / "alert.so");
    plugins_ = std::make_unique<THCPluginList>(
        [this](const THCPlugin&) { return plugintest::TTestHandler::Create(bus_, shared_); });
    plugins_->LoadFolder((folder_ / "plugins" / "*.so").string());
    ASSERT_EQ(plugins_->Count(), 1);
  }
  void TearDown() override {
    bus_.services.Clear();
    bus_.events.Clear();
    plugins_.reset();
  }
  intptr_t Alert(int kind, int displayTime, const char* title, const char* text) {
    AlertRecord record{};
    record.Kind = kind;
    record.Reserved = -1;
    record.DisplayTime = displayTime;
    record.Title = title;
    record.Text = text;
    record.Option3 = -1;
    return bus_.services.CallService(bus_.services.GetService("ui/alert"),
                                     reinterpret_cast<intptr_t>(&record), 0);
  }
  static std::vector<QWidget*> Popups() {
    std::vector<QWidget*> popups;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == kPopupName) popups.push_back(w);
    }
    return popups;
  }

  TTempFolder folder_{"tarnix-alert"};
  plugintest::TTestBus bus_;
  std::shared_ptr<plugintest::TTestHandler::TShared> shared_ =
      std::make_shared<plugintest::TTestHandler::TShared>();
  std::unique_ptr<THCPluginList> plugins_;
};

TEST_F(AlertPluginTest, OneAlertIsOneNotifyCallWithItsTextsAndTime) {
  TPrivateSessionBus bus;
  ASSERT_FALSE(bus.Address().empty()) << bus.Error();
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.Address()));
  QDBusConnection server = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()),
                                                         "test-notification-server");
  ASSERT_TRUE(server.isConnected());
  TNotificationServer plain({"body"});
  ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/Notifications", &plain));
  ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
  Load();

  ASSERT_EQ(Alert(2, 4000, "Alice", "<b>Alice</b> & co are online"), HCPE_ALLRIGHT);
  ASSERT_TRUE(PumpEventsUntil([&] { return !plain.calls.empty(); }));
  ASSERT_EQ(Alert(0, 0, nullptr, nullptr), HCPE_ALLRIGHT);
  ASSERT_TRUE(PumpEventsUntil([&] { return plain.calls.size() == 2; }));
  EXPECT_EQ(plain.calls[0].appName, "Tarnix");
  EXPECT_EQ(plain.calls[0].summary, "Alice");
  EXPECT_EQ(plain.calls[0].body, "<b>Alice</b> & co are online");  // a server without markup
  EXPECT_EQ(plain.calls[0].timeout, 4000);
  EXPECT_EQ(plain.calls[0].urgency, 1);
  // An error is critical; display time 0 is the desktop's default; null texts are empty.
  EXPECT_EQ(plain.calls[1].urgency, 2);
  EXPECT_EQ(plain.calls[1].timeout, -1);
  EXPECT_EQ(plain.calls[1].summary, "");
  EXPECT_EQ(plain.calls[1].body, "");
  EXPECT_TRUE(Popups().empty());

  // A server that reads markup gets the text escaped, so a display name
  // from a peer never turns into markup.
  server.unregisterObject("/org/freedesktop/Notifications");
  TNotificationServer markup({"body", "body-markup"});
  ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/Notifications", &markup));
  ASSERT_EQ(Alert(2, 0, "<i>Bob</i>", "<b>Bob</b> & co"), HCPE_ALLRIGHT);
  ASSERT_TRUE(PumpEventsUntil([&] { return !markup.calls.empty(); }));
  EXPECT_EQ(markup.calls[0].summary, "<i>Bob</i>");
  EXPECT_EQ(markup.calls[0].body, "&lt;b&gt;Bob&lt;/b&gt; &amp; co");
  EXPECT_EQ(plain.calls.size(), 2u);
  server.unregisterObject("/org/freedesktop/Notifications");
  QDBusConnection::disconnectFromBus("test-notification-server");
}

TEST_F(AlertPluginTest, WithoutABusItsOwnPopupShowsPlainTextAndClosesAfterItsTime) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnix-test-bus");
  Load();
  ASSERT_EQ(Alert(0, 300, "Protocol", "<b>Carol</b> uses another version"), HCPE_ALLRIGHT);
  ASSERT_EQ(Alert(2, 60000, nullptr, nullptr), HCPE_ALLRIGHT);
  std::vector<QWidget*> popups = Popups();
  ASSERT_EQ(popups.size(), 2u);
  QWidget* error = popups[0]->property("alertKind").toInt() == 0 ? popups[0] : popups[1];
  QWidget* info = error == popups[0] ? popups[1] : popups[0];
  EXPECT_TRUE(error->isVisible());
  auto* title = error->findChild<QLabel*>("title");
  auto* text = error->findChild<QLabel*>("text");
  ASSERT_TRUE(title && text);
  EXPECT_EQ(title->text(), "Protocol");
  EXPECT_EQ(text->text(), "<b>Carol</b> uses another version");
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(info->findChild<QLabel*>("title")->text(), "");
  // Errors look different from information.
  EXPECT_NE(error->findChild<QWidget*>("stripe")->styleSheet(),
            info->findChild<QWidget*>("stripe")->styleSheet());
  // Stacked, not on top of each other.
  EXPECT_FALSE(error->geometry().intersects(info->geometry()));

  // The error closes after its 300 ms; the information stays.
  ASSERT_TRUE(PumpEventsUntil([&] { return Popups().size() == 1; }));
  EXPECT_EQ(Popups()[0]->property("alertKind").toInt(), 2);
  // Termination takes the rest with it.
  bus_.services.Clear();
  plugins_.reset();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Popups().empty());
}

}  // namespace
}  // namespace tarnix::test
