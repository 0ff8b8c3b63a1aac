#pragma once
// Key presses and releases of the whole program, raised on the bus as
// "system/OnKeyDown" and "system/OnKeyUp" so that plugins may act on them.
// wParam is the address of a THCKeyMessage, lParam the address of a one-byte
// "handled" flag that a hook sets to stop further processing of the key.
#include <cstdint>
#include <functional>
#include <string>

class QKeyEvent;

namespace tarnix {

inline constexpr std::uint32_t kKeyDownMessage = 0x0100;
inline constexpr std::uint32_t kKeyUpMessage = 0x0101;

// The queued key message as hooks see it. key is the classic virtual key
// code (letters and digits as their upper-case character, 0 when the key has
// no such code); repeat is 1 for an auto-repeated press.
struct THCKeyMessage {
  std::intptr_t window;   // the window that has the key focus
  std::uint32_t message;  // kKeyDownMessage or kKeyUpMessage
  std::uint32_t key;
  std::uint32_t nativeKey;  // the platform's own key code
  std::uint32_t modifiers;  // 1 shift, 2 control, 4 alt
  std::uint32_t repeat;
};

// The classic virtual key code of a Qt key, 0 when none.
std::uint32_t VirtualKeyOf(int qtKey);

using TRaiseEvent =
    std::function<void(const std::string& name, std::intptr_t wParam, std::intptr_t lParam)>;

// Raises the event for a key press or release; true when a hook handled it.
bool RaiseKeyEvent(const QKeyEvent& event, const TRaiseEvent& raise);

}  // namespace tarnix
