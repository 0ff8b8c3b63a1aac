/*
 * Implements the dialog ports on Qt. Every port first checks the dialogsRefused flag that
 * RefuseDialogs sets, then returns a cautious default instead of showing anything. ShowMessageBox
 * maps the button bits of type to Qt buttons and maps the pressed button back.
 */
#include "ui/QtPorts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/startup/StartupTexts.h"
#include "ui/HostLanguage.h"

namespace tarnix {
namespace {

// Nothing here resets it; once set, every port below returns at once.
bool dialogsRefused = false;  // main thread only

// The answer of a box closed without a button.
int CautiousAnswer(unsigned type) {
  switch (type & kMbButtonMask) {
    case kMbYesNo:
      return kIdNo;
    case kMbOkCancel:
      return kIdCancel;
    default:
      return kIdOk;
  }
}

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & kMbIconMask) {
    case kMbIconError:
      return QMessageBox::Critical;
    case kMbIconQuestion:
      return QMessageBox::Question;
    case kMbIconWarning:
      return QMessageBox::Warning;
    case kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int TQtMessageBoxPort::ShowMessageBox(const std::string& text, const std::string& caption,
                                      unsigned type) {
  if (dialogsRefused) return CautiousAnswer(type);
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  // The escape button matches CautiousAnswer, so pressing Escape gives the same answer as a
  // refused box.
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (type & kMbButtonMask) {
    case kMbOkCancel:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    case kMbYesNo:
      buttons = QMessageBox::Yes | QMessageBox::No;
      escape = QMessageBox::No;
      break;
    default:
      break;
  }
  // Owned by the active window, like every box of the program.
  QMessageBox box(IconOf(type), FromUtf8(caption), FromUtf8(text), buttons,
                  QApplication::activeWindow());
  box.setEscapeButton(escape);
  // A box ended by RefuseDialogs, or any other result outside the four buttons, falls to the
  // default below.
  const int answer = box.exec();
  switch (answer) {
    case QMessageBox::Ok:
      return kIdOk;
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    case QMessageBox::Cancel:
      return kIdCancel;
    default:
      return CautiousAnswer(type);
  }
}

void TQtNoticePort::ShowNotice(const std::string& text, const std::string& caption, unsigned type) {
  if (dialogsRefused) return;
  // The box is not waited on: WA_DeleteOnClose frees it when closed, and owner_ deletes any still
  // open.
  auto* box =
      new QMessageBox(IconOf(type), FromUtf8(caption), FromUtf8(text), QMessageBox::Ok, owner_);
  box->setObjectName("notice");
  box->setTextFormat(Qt::PlainText);  // a member's name is no markup
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

std::string TQtFirstRunDialogs::SelectLanguage(const std::vector<std::string>& languages,
                                               const std::string& current) {
  // A refused choice keeps the current language.
  if (dialogsRefused) return current;
  return ShowLanguageDialog(languages, current, preview_);
}

TLoginResult TQtFirstRunDialogs::Login(const std::string& name, const std::string& pass) {
  // A refused login returns a default-constructed TLoginResult.
  if (dialogsRefused) return {};
  return ShowLoginDialog(loginEnv_, name, pass);
}

bool DialogsRefused() {
  return dialogsRefused;
}

void RefuseDialogs() {
  dialogsRefused = true;
  // Each rejection takes its dialog off the modal stack; the bound guards
  // against a modal widget that refuses to go.
  for (int i = 0; i < 32; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

}  // namespace tarnix
