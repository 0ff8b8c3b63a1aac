#pragma once
// The host's own text reader as the host's forms reach it: the program sets
// where it comes from once (the reader lives in the start-up sequence and
// exists from the language step until exit), and a form translates itself
// with TranslateHostForm when it is created, e.g.
//
//   TranslateHostForm(*this, "frmLogin");
//
// Threads: the user-interface thread.
#include <functional>
#include <string_view>

#include "sdk/THCPLanguage.h"

class QWidget;

namespace tarnix {

using THostLanguageSource = std::function<const THCPLanguage*()>;

// Replaces the source; an empty one means there is no reader.
void SetHostLanguage(THostLanguageSource source);

// The host's reader now; null before the language step, after exit, or when
// the program set no source (tests).
const THCPLanguage* HostLanguage();

// TranslateForm with the host's reader; without one the form keeps its design.
void TranslateHostForm(QWidget& form, std::string_view section = {});

}  // namespace tarnix
