/*
 * Turns Qt key events into the bus's key messages. VirtualKeyOf maps a Qt key to the classic code.
 * RaiseKeyEvent fills a THCKeyMessage and a handled byte on its own stack and passes their
 * addresses to the raise callback. It then reports whether a hook set that byte. Both objects live
 * only for the duration of the raise call.
 */
#include "ui/KeyHook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tarnix {

std::uint32_t VirtualKeyOf(int qtKey) {
  // Qt's codes for A–Z and 0–9 equal their upper-case character codes, so they pass through
  // unchanged: Qt::Key_A gives 0x41.
  if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
    return static_cast<std::uint32_t>(qtKey);
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
    return 0x70 + static_cast<std::uint32_t>(qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Alt:
      return 0x12;
    case Qt::Key_Pause:
      return 0x13;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    // Any key not listed gets 0; hooks can still tell it apart by nativeKey.
    default:
      return 0;
  }
}

bool RaiseKeyEvent(const QKeyEvent& event, const TRaiseEvent& raise) {
  if (!raise) return false;
  // Anything that is not a press is sent as a key-up message.
  const bool down = event.type() == QEvent::KeyPress;
  THCKeyMessage message{};
  // The focus widget's address stands for the window; it is 0 when no widget has the focus.
  message.window = reinterpret_cast<std::intptr_t>(QApplication::focusWidget());
  message.message = down ? kKeyDownMessage : kKeyUpMessage;
  message.key = VirtualKeyOf(event.key());
  message.nativeKey = event.nativeVirtualKey();
  const Qt::KeyboardModifiers mods = event.modifiers();
  // Only three modifiers are passed on, as the bits THCKeyMessage names: Shift with Control gives
  // 3. Meta and keypad modifiers are dropped.
  message.modifiers = (mods & Qt::ShiftModifier ? 1u : 0u) |
                      (mods & Qt::ControlModifier ? 2u : 0u) | (mods & Qt::AltModifier ? 4u : 0u);
  message.repeat = event.isAutoRepeat() ? 1 : 0;
  // Starts at 0, so a raise in which no hook sets it counts as not handled.
  std::uint8_t handled = 0;
  raise(down ? "system/OnKeyDown" : "system/OnKeyUp", reinterpret_cast<std::intptr_t>(&message),
        reinterpret_cast<std::intptr_t>(&handled));
  return handled != 0;
}

}  // namespace tarnix
