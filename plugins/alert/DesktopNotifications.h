#pragma once
// The freedesktop notification service (org.freedesktop.Notifications) on
// the session bus. Show answers false when there is no session bus or no
// notification server on it (the caller then shows its own popup); otherwise
// it asks the server's capabilities and sends the notification without
// waiting on the server, so a slow desktop never blocks the program.
//
// Texts stay plain: a server that reads markup in the body gets it escaped.
//
// Threads: the user-interface thread only.
#include <QObject>
#include <QString>
#include <memory>

#include "plugins/alert/AlertText.h"

namespace tarnix::alert {

class TDesktopNotifications {
 public:
  explicit TDesktopNotifications(QString connectionName);
  ~TDesktopNotifications();
  TDesktopNotifications(const TDesktopNotifications&) = delete;
  TDesktopNotifications& operator=(const TDesktopNotifications&) = delete;

  bool Show(const TAlert& alert);

 private:
  bool ServerPresent();

  const QString connectionName_;
  // Parent of the calls still waiting for an answer: they go with this
  // object, so no answer reaches code of an unloaded library.
  std::unique_ptr<QObject> pending_ = std::make_unique<QObject>();
};

}  // namespace tarnix::alert
