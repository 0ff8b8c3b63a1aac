#pragma once
// TfrmLogin: the user's ID and password for the connection service. OK stores
// the service tick at once; with the service ticked it logs in (plain
// password, port 0) and closes only when the service took the login,
// otherwise it says why it did not.
#include <QDialog>
#include <functional>
#include <string>

#include "app/startup/UiPorts.h"
#include "netservices/NetServicePorts.h"
#include "ui/UiText.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnix {

// The answer of the connection service to a login.
struct TServiceLoginReply {
  bool loggedIn = false;
  int statusCode = 0;   // of the service's last reply
  int httpStatus = 0;   // of that reply; 0 when none came
  std::string error;    // why no reply came
  std::string address;  // the service's base URL asked; "" when not known
};

// The reply of the login service just answered with loggedIn.
TServiceLoginReply LastLoginReply(IConnectionService& service, bool loggedIn);
// What a refused login's message says: the service could not be reached, a
// server answered with an HTTP status other than 200 (no reply of the
// service), the service's own text for its code, or its code.
std::string LoginRefusalText(const TUiTextSource& text, const TServiceLoginReply& reply);

struct TLoginDialogEnv {
  TUiTextSource text;
  // Logs in with the plain password and port 0.
  std::function<TServiceLoginReply(const std::string& name, const std::string& pass)> login;
  // Stores setting/registation/enabled.
  std::function<void(bool enabled)> storeEnabled;
  // Opens a page of the service's web pages; nothing when there is none.
  std::function<void(const std::string& path)> openWebPage;
  // The field for the service's address (setting/registation/serviceurl),
  // shown only with both: its value at start, and what stores a checked
  // address before the login is tried with it.
  std::function<std::string()> serviceUrl;
  std::function<void(const std::string& url)> storeServiceUrl;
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
  QLineEdit* leServiceUrl_ = nullptr;  // null without the address field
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
