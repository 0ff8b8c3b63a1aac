#pragma once
// One alert as the provider shows it: the record's kind, display time and
// texts, copied out of the caller's record (whose texts live only for the call).
#include <QString>

namespace tarnix::alert {

enum TAlertKind : int { kError = 0, kQuestion = 1, kInformation = 2, kBanner = 4 };

struct TAlert {
  int kind = kInformation;
  int displayTime = 0;  // ms; 0 or less: the desktop's default
  QString title;        // plain text, never markup
  QString text;         // plain text, never markup
};

}  // namespace tarnix::alert
