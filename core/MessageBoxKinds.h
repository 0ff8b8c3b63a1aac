#pragma once
// The message box types and button codes that every layer passes to the
// program's message box port.
namespace tarnix {

// Message box type: one button set ORed with one icon. The values and the
// button codes below are the classic ones, so plugins and language files that
// carry them as numbers keep their meaning.
inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbOkCancel = 0x01;
inline constexpr unsigned kMbYesNo = 0x04;
inline constexpr unsigned kMbButtonMask = 0x0F;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbIconMask = 0xF0;

// Button codes returned by a message box and modal results of dialogs.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

}  // namespace tarnix
