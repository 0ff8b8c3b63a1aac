#pragma once
// Form translation: a language section applied to a Qt form. Each entry of
// the section is a property path over the form's controls, found by their
// objectName (the design's control names: btnOK, lblMsg, cbLang, ...):
//
//   btnOK=OK                   a control's name alone sets its caption
//   leName.Hint=Your ID        the tool tip
//   leName.EditLabel=ID        the caption of the label that belongs to the field
//   cbLang.Items[1]=English    line 1 of a combo box or list
//   lvTasks.Columns[0]=Name    a header section
//   .Caption=Log in            a path that starts with "." is the form: its title
//
// The Qt side of each design property is one row of a small table in
// TranslateForm.cpp; a writable Qt property of the same name (first letter in
// lower case) serves where no row fits. A path that names nothing, or a
// property the control does not have, changes nothing; the next entry still
// applies. A name listed twice applies its first value both times. Values
// have "\n" turned into line breaks. Then the language's font (face name and
// size; Qt has no use for the character set) goes to the form and every
// control on it, keeping each control's style (bold stays bold).
//
// Threads: the user-interface thread.
#include <QString>
#include <string_view>

#include "sdk/THCPLanguage.h"

class QWidget;

namespace tarnix {

// Applies section (by default the form's objectName without a leading "T",
// so TfrmMain reads "frmMain") and the language's font to form.
void TranslateForm(QWidget& form, const THCPLanguage& language, std::string_view section = {});

// Applies one property path; false when it ends without setting anything.
bool ApplyPropertyPath(QWidget& form, std::string_view path, const QString& value);

// The font of a language on form and on every widget it holds.
void ApplyFormFont(QWidget& form, const THCFontInfo& font);

}  // namespace tarnix
