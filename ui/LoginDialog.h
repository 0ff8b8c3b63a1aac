#pragma once
// TfrmLogin: the user's ID and password for the connection service. OK stores
// the service tick at once; with the service ticked it logs in (plain
// password, port 0) and closes only when the service took the login,
// otherwise it shows the message for the service's status code.
#include <QDialog>
#include <functional>
#include <string>

#include "app/startup/UiPorts.h"
#include "ui/UiText.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnix {

// The answer of the connection service to a login.
struct TServiceLoginReply {
  bool loggedIn = false;
  int statusCode = 0;  // of the service's last reply
};

struct TLoginDialogEnv {
  TUiTextSource text;
  // Logs in with the plain password and port 0.
  std::function<TServiceLoginReply(const std::string& name, const std::string& pass)> login;
  // Stores setting/registation/enabled.
  std::function<void(bool enabled)> storeEnabled;
  // Opens a page of the product's web site; nothing when there is none.
  std::function<void(const std::string& path)> openWebPage;
};

class TfrmLogin final : public QDialog {
  Q_OBJECT

 public:
  TfrmLogin(TLoginDialogEnv env, const std::string& name, const std::string& pass,
            QWidget* parent = nullptr);
  TLoginResult Result() const;

  // What Button1 does; true when the dialog closed with OK.
  bool TryOk();

 private:
  TLoginDialogEnv env_;
  // Owned by Qt's parent chain.
  QLineEdit* leName_ = nullptr;
  QLineEdit* lePass_ = nullptr;
  QCheckBox* cbUseService_ = nullptr;
  QPushButton* button1_ = nullptr;
  QPushButton* button2_ = nullptr;
  QLabel* lblWhatta_ = nullptr;
  QLabel* lblEisuji_ = nullptr;
};

// ShowLoginDialog: runs the dialog modally; the values mean something only
// when the result is kIdOk.
TLoginResult ShowLoginDialog(const TLoginDialogEnv& env, const std::string& name,
                             const std::string& pass, QWidget* parent = nullptr);

}  // namespace tarnix
