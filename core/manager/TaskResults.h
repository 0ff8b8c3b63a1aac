#pragma once
// The results the host gives a peer's task that no plugin handles or that a
// plugin fails (task results on the wire).
#include <cstdint>

namespace tarnix {

inline constexpr int32_t kTaskResultNoService = 400;
inline constexpr int32_t kTaskResultPluginFailed = 301;
inline constexpr int32_t kTaskResultRouteError = 312;

}  // namespace tarnix
