#pragma once
// Answers for the procedures a plugin hands to the main window's services: a
// member action ("ui/membermenu/add") and a tab of the container panel
// ("ui/container/add"). The host calls them with fixed codes and records;
// these functions turn a call into a caption to give or a choice to act on,
// and keep every exception on the plugin's side of the binary contract (a
// fault answers -1). sdk/THCQtContainer.h adds the tab's page for Qt plugins.
//
// The procedure itself stays a static function of the plugin (an HCProc has no
// context of its own):
//
//   static intptr_t HCCALL MenuProc(intptr_t code, intptr_t argument) {
//     auto* self = dynamic_cast<TChatPlugin*>(tarnix::CurrentSkeleton());
//     if (self == nullptr) return -1;
//     return tarnix::AnswerMemberMenu(
//         code, argument, [self] { return self->MenuCaption(); },
//         [self](IHCPMember& member) { self->Open(member); });
//   }
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/HCInterfaces.h"
#include "sdk/HCRecords.h"

namespace tarnix {

// The longest tab caption a container procedure writes, in bytes, before its NUL.
inline constexpr size_t kContainerCaptionLimit = 200;

// How many bytes of text fit in limit without cutting a UTF-8 character in two.
inline size_t Utf8Prefix(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t length = limit;
  // Back off over continuation bytes to the start of the character that does not fit.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

// A member-menu procedure's answer to the host's call (code, argument):
//   0  argument is a THCMenuCaptionRecord*: writes caption() (a std::string of
//      UTF-8) into its Buffer, cut to Size - 1 bytes (never inside a character), with a NUL;
//   1  argument is the member or null: 0 (the action applies) for a member, 1
//      without one;
//   2  argument is the chosen IHCPMember*: clicked(member), then 0.
// -1 for any other code, a null record, buffer or member, a Size below 1, and
// anything caption or clicked throws.
template <class Caption, class Clicked>
intptr_t AnswerMemberMenu(intptr_t code, intptr_t argument, Caption&& caption,
                          Clicked&& clicked) noexcept {
  try {
    if (code == 1) return argument != 0 ? 0 : 1;
    if (code == 0) {
      auto* record = reinterpret_cast<THCMenuCaptionRecord*>(argument);
      if (record == nullptr || record->Buffer == nullptr || record->Size <= 0) return -1;
      const std::string text = caption();
      const size_t length = Utf8Prefix(text, static_cast<size_t>(record->Size - 1));
      text.copy(record->Buffer, length);
      record->Buffer[length] = '\0';
      return 0;
    }
    if (code == 2) {
      auto* member = reinterpret_cast<IHCPMember*>(argument);
      if (member == nullptr) return -1;
      clicked(*member);
      return 0;
    }
    return -1;
  } catch (...) {
    return -1;
  }
}

// A container procedure's answer to the host's call (window, code):
//   2       window is the host's caption buffer: writes caption() (a
//           std::string of UTF-8), cut to kContainerCaptionLimit bytes (never inside a
//           character), with a NUL;
//   others  window is the container panel (0 selected, 1 deselected, 3
//           resized): page(window, code)'s answer.
// -1 for a null window and anything caption or page throws.
template <class Caption, class Page>
intptr_t AnswerContainer(intptr_t window, intptr_t code, Caption&& caption, Page&& page) noexcept {
  try {
    if (window == 0) return -1;
    if (code == 2) {
      auto* buffer = reinterpret_cast<char*>(window);
      const std::string text = caption();
      const size_t length = Utf8Prefix(text, kContainerCaptionLimit);
      text.copy(buffer, length);
      buffer[length] = '\0';
      return 0;
    }
    return page(window, code);
  } catch (...) {
    return -1;
  }
}

}  // namespace tarnix
