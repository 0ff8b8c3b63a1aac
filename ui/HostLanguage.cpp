/*
 * Keeps the language source in a function-local static created on first use, so HostLanguage calls
 * it afresh each time and yields null while the source is empty.
 */
#include "ui/HostLanguage.h"

#include <utility>

#include "ui/TranslateForm.h"

namespace tarnix {
namespace {

THostLanguageSource& Source() {
  static THostLanguageSource source;
  return source;
}

}  // namespace

void SetHostLanguage(THostLanguageSource source) {
  Source() = std::move(source);
}

const THCPLanguage* HostLanguage() {
  return Source() ? Source()() : nullptr;
}

void TranslateHostForm(QWidget& form, std::string_view section) {
  if (const THCPLanguage* language = HostLanguage()) TranslateForm(form, *language, section);
}

}  // namespace tarnix
