#pragma once
// The Qt implementations of the dialog ports: message boxes, the first-run
// language choice and login dialog, notices (the settings dialog:
// SettingsDialog.h).
#include "app/startup/UiPorts.h"
#include "ui/LanguageDialog.h"
#include "ui/LoginDialog.h"

class QWidget;

namespace tarnix {

class TQtMessageBoxPort final : public IMessageBoxPort {
 public:
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type) override;
};

// Notices as message boxes that do not block: each is shown and left to the
// person. They belong to owner, so they go with it at the latest.
class TQtNoticePort final : public INoticePort {
 public:
  explicit TQtNoticePort(QWidget* owner) : owner_(owner) {}
  void ShowNotice(const std::string& text, const std::string& caption, unsigned type) override;

 private:
  QWidget* owner_;
};

class TQtFirstRunDialogs final : public IFirstRunDialogs {
 public:
  // What the login dialog needs of the run.
  void SetLoginEnv(TLoginDialogEnv env) { loginEnv_ = std::move(env); }
  std::string SelectLanguage(const std::vector<std::string>& languages,
                             const std::string& current) override;
  TLoginResult Login(const std::string& name, const std::string& pass) override;

  // Shows the language choice in the language being chosen.
  void SetLanguagePreview(TfrmSelLang::TPreview preview) { preview_ = std::move(preview); }

 private:
  TLoginDialogEnv loginEnv_;
  TfrmSelLang::TPreview preview_;
};

// Once the program is being shut down from outside (a shutdown signal), no
// dialog may wait for the user: this rejects every open modal dialog and
// message box, innermost first, so that their loops end, and makes every
// later dialog of these ports answer Cancel (or No) at once.
void RefuseDialogs();
bool DialogsRefused();

}  // namespace tarnix
