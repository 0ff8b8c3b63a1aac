/*
 * Maps a presence state number to its text key, and through the supplied lookup to displayed text.
 */
#include "core/members/PresenceStates.h"

namespace tarnix {

const char* PresenceKey(int32_t state) {
  static constexpr const char* kKeys[] = {"OFFLINE",  "ONLINE",      "BUSY",     "TEMPORARILY",
                                          "RETIRING", "TELEPHONING", "LUNCHTIME"};
  // An out-of-range state gives an empty key, which PresenceText turns into an empty result.
  if (state < 0 || state > kStateLunchtime) return "";
  return kKeys[state];
}

std::string PresenceText(const TTextLookup& text, int32_t state) {
  const std::string key = PresenceKey(state);
  if (key.empty() || !text) return {};
  return text("Utils", key);
}

}  // namespace tarnix
