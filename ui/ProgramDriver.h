#pragma once
// Ties the plain start-up code to Qt's event loop: a 10 ms timer runs the
// main loop's passes, a post wakes the event loop to run the posted calls at
// once (a queued call), and the shutdown-signal pipe is watched by a socket
// notifier. A shutdown query closes the open dialogs and becomes an exit
// without the question, run from the top level of the event loop.
#include <QObject>

class QSocketNotifier;
class QTimer;

namespace tarnix {

struct THost;
class TMainLoop;
class TShutdownSignals;

class TProgramDriver final : public QObject {
  Q_OBJECT

 public:
  TProgramDriver(THost& ctx, TMainLoop& loop, TShutdownSignals& shutdownSignals);
  ~TProgramDriver() override;
  TProgramDriver(const TProgramDriver&) = delete;
  TProgramDriver& operator=(const TProgramDriver&) = delete;

 private:
  void OnTick();
  void OnPosted();
  void OnSignal();

  THost& ctx_;
  TMainLoop& loop_;
  TShutdownSignals& signals_;
  QTimer* timer_ = nullptr;              // owned by this
  QSocketNotifier* notifier_ = nullptr;  // owned by this
};

}  // namespace tarnix
