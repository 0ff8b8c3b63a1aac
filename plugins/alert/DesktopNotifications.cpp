/*
 * Talks to the desktop's notification server over a named session-bus connection. Show first
 * checks through ServerPresent that the bus is reachable and that the server runs or can be
 * started. It then asks the server's capabilities without blocking, and when that answer or its
 * error arrives, a lambda sends Notify with the body escaped if the server reads markup. The
 * capability calls wait as children of pending_, which the destructor frees before it drops the
 * bus connection.
 */
#include "plugins/alert/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tarnix::alert {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// How long the bus daemon may take to answer whether a server is there.
constexpr int kBusQueryTimeoutMs = 2000;

// Sends Notify without waiting for its reply. The arguments are the application name, replaced id
// 0 (a new notification), icon name, summary, body, no actions, hints and expiry; an expiry of -1
// leaves the time to the server.
void SendNotify(const QDBusConnection& connection, const TAlert& alert, bool bodyIsMarkup) {
  QDBusMessage notify =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  // Urgency: 0 low, 1 normal, 2 critical.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(alert.kind == kError ? 2 : 1));
  const char* icon = alert.kind == kError      ? "dialog-error"
                     : alert.kind == kQuestion ? "dialog-question"
                                               : "dialog-information";
  const QString body = bodyIsMarkup ? alert.text.toHtmlEscaped() : alert.text;
  notify << QStringLiteral("Tarnix") << uint(0) << QString::fromLatin1(icon) << alert.title << body
         << QStringList() << hints << (alert.displayTime > 0 ? alert.displayTime : -1);
  connection.call(notify, QDBus::NoBlock);
}

}  // namespace

TDesktopNotifications::TDesktopNotifications(QString connectionName)
    : connectionName_(std::move(connectionName)) {}

TDesktopNotifications::~TDesktopNotifications() {
  // Deleting the waiting watchers drops their lambdas, so no capability answer is handled once
  // this object is gone.
  pending_.reset();
  QDBusConnection::disconnectFromBus(connectionName_);
}

bool TDesktopNotifications::ServerPresent() {
  QDBusConnection connection(connectionName_);
  if (!connection.isConnected()) {
    // A bus that went away, or none yet: try again from scratch each time.
    QDBusConnection::disconnectFromBus(connectionName_);
    connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection.isConnected()) {
      QDBusConnection::disconnectFromBus(connectionName_);
      return false;
    }
  }
  QDBusConnectionInterface* bus = connection.interface();
  if (bus == nullptr) return false;
  // A server that already runs counts at once; an invalid reply falls through to the list of
  // activatable names.
  const QDBusReply<bool> registered = bus->isServiceRegistered(kService);
  if (registered.isValid() && registered.value()) return true;
  // A server the bus starts on demand counts as present.
  QDBusMessage list = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  // Blocks for at most kBusQueryTimeoutMs; a timeout or an error gives an invalid reply, and so
  // false.
  const QDBusReply<QStringList> activatable =
      connection.call(list, QDBus::Block, kBusQueryTimeoutMs);
  return activatable.isValid() && activatable.value().contains(kService);
}

bool TDesktopNotifications::Show(const TAlert& alert) {
  if (!ServerPresent()) return false;
  const QDBusConnection connection(connectionName_);
  const QDBusMessage capabilities = QDBusMessage::createMethodCall(
      kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  // The watcher is a child of pending_, so it is deleted with this object if its answer never
  // comes.
  auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(capabilities), pending_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [alert, name = connectionName_](QDBusPendingCallWatcher* finished) {
                     // Deleted later rather than at once, since the watcher is still emitting this
                     // signal.
                     finished->deleteLater();
                     const QDBusPendingReply<QStringList> reply = *finished;
                     // Without an answer the body is escaped: shown literally
                     // at worst, never interpreted.
                     const bool markup =
                         reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
                     // The connection is looked up again by name because it may have been dropped
                     // while the answer was pending.
                     const QDBusConnection connection(name);
                     if (connection.isConnected()) SendNotify(connection, alert, markup);
                   });
  // True means only that the capability request went out; if the notification fails later, the
  // popup is not shown instead.
  return true;
}

}  // namespace tarnix::alert
