/*
 * Computes reconnect delays: a doubling base per step, spread randomly around it.
 */
#include "core/members/ReconnectBackoff.h"

#include <algorithm>
#include <cmath>

namespace tarnix {

uint32_t TReconnectBackoff::BaseDelay(int step) {
  uint64_t delay = kReconnectFirstDelayMs;
  // The loop stops once the cap is reached, so a huge step cannot overflow. Step 3 gives 2000,
  // 4000, 8000, 16000 ms.
  for (int i = 0; i < step && delay < kReconnectMaxDelayMs; ++i) delay *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(delay, kReconnectMaxDelayMs));
}

uint32_t TReconnectBackoff::NextDelay(const TUnitRandom& random) {
  const double base = BaseDelay(tries_);
  ++tries_;
  // Spread by -25 % .. +25 %; a random source out of range is clamped.
  const double unit = random ? std::clamp(random(), 0.0, 1.0) : 0.5;
  // A unit of 0 gives 0.75×base and 1 gives 1.25×base. A null source uses 0.5, giving the base
  // exactly.
  const double spread = 0.75 + 0.5 * unit;
  return static_cast<uint32_t>(std::lround(base * spread));
}

}  // namespace tarnix
