/*
 * Runs a nested QEventLoop that ends when a single-shot timer fires after ms, or earlier when the
 * 50 ms check finds stop true; an empty stop just waits the full time.
 */
#include "ui/EventLoopWait.h"

#include <QEventLoop>
#include <QTimer>

namespace tarnix {

bool WaitWithEventLoop(int ms, const std::function<bool()>& stop) {
  QEventLoop loop;
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer check;
  bool stopped = false;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (stop && stop()) {
      stopped = true;
      loop.quit();
    }
  });
  end.start(ms);
  check.start(50);
  loop.exec();
  return !stopped;
}

}  // namespace tarnix
