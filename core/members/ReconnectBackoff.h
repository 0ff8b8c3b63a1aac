#pragma once
// The delays between the tries to reach a member again after its link
// dropped: 2 s, 4 s, 8 s ... doubling up to 5 minutes, each spread at random
// by up to a quarter either way, so two programs that lost the same link do
// not keep trying at the same instant. A plain value; the caller owns the
// random source, so tests can fix it.
#include <cstdint>
#include <functional>

namespace tarnix {

inline constexpr uint32_t kReconnectFirstDelayMs = 2000;
inline constexpr uint32_t kReconnectMaxDelayMs = 300000;

// A number in [0, 1).
using TUnitRandom = std::function<double()>;

class TReconnectBackoff {
 public:
  // The delay before the next try, then one step further; failed tries so far
  // are counted by Tries().
  uint32_t NextDelay(const TUnitRandom& random);
  // Back to the first step (the member is online again, or the network changed).
  void Reset() { tries_ = 0; }
  int Tries() const { return tries_; }
  // The delay of step n (0 = first) before the spread.
  static uint32_t BaseDelay(int step);

 private:
  int tries_ = 0;
};

}  // namespace tarnix
