#pragma once
// A pause that keeps the program alive: the event loop runs meanwhile, so the
// window still paints and moves and requests still arrive. Main thread only.
#include <functional>

namespace tarnix {

// Waits ms; checks stop every 50 ms and gives up when it holds. Returns false
// when it gave up.
bool WaitWithEventLoop(int ms, const std::function<bool()>& stop);

}  // namespace tarnix
