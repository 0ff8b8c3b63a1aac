/*
 * Holds the connection-service login dialog and the text for a refused login. TfrmLogin builds its
 * fields and buttons, and TranslateHostForm then translates them by object name. OK runs TryOk,
 * which checks the ID and the optional service address, stores settings through the env callbacks,
 * and logs in through env_.login; it accepts only on success. Result and ShowLoginDialog read the
 * fields after the modal run. LastLoginReply gathers the service client's last answer, and
 * LoginRefusalText picks the message for it.
 */
#include "ui/LoginDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/startup/MessageBox.h"
#include "app/startup/ServiceUrls.h"
#include "core/TextFormat.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/connection/TConnectionService.h"
#include "ui/HostLanguage.h"

namespace tarnix {
namespace {

// The longest ID or password the fields accept; longer saved values are cut to this many
// characters when shown.
constexpr int kMaxEntryLength = 32;

// text with its "%d" replaced by number.
std::string WithNumber(std::string text, int number) {
  // Only the first "%d" is replaced: "code %d of %d" with 7 becomes "code 7 of %d".
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return text;
}

}  // namespace

TServiceLoginReply LastLoginReply(IConnectionService& service, bool loggedIn) {
  TServiceLoginReply reply;
  reply.loggedIn = loggedIn;
  // Without a client the reply carries only loggedIn, with codes 0 and no error. The address is
  // never filled here, so the refusal text uses its wording without an address.
  if (const TConnectionService* client = service.Client()) {
    reply.statusCode = client->LastCode();
    reply.httpStatus = client->LastRequest().httpStatus;
    reply.error = client->LastRequest().error;
  }
  return reply;
}

std::string LoginRefusalText(const TUiTextSource& text, const TServiceLoginReply& reply) {
  const std::string section = "frmLogin";
  // A failed request, meaning a non-empty error, outranks every code. The message says the service
  // was not reached, and names its address when known.
  if (!reply.error.empty()) {
    if (!reply.address.empty()) {
      return FormatText(TextOr(text, section, "NOT_REACHED",
                               "The connection service at %s could not be reached."),
                        reply.address);
    }
    // Keyed by the number of kCodeFailed written as text, so a translation can supply its own
    // wording.
    return TextOr(text, section, std::to_string(service_protocol::kCodeFailed),
                  "The connection service could not be reached.");
  }
  // The service's own refusal after failed logins comes with HTTP status 429.
  if (reply.statusCode == service_protocol::kCodeTooManyFailures) {
    return TextOr(text, section, std::to_string(reply.statusCode),
                  "Too many failed logins for this ID or from this address. Please wait a "
                  "minute and try again.");
  }
  // Any HTTP status other than 200 is shown with its number: 503 gives "...answered with HTTP
  // status 503.". A status of 0 means no reply came, and falls through.
  if (reply.httpStatus != 0 && reply.httpStatus != 200) {
    return WithNumber(TextOr(text, section, "HTTP_STATUS",
                             "The connection service answered with HTTP status %d."),
                      reply.httpStatus);
  }
  // 300 without a failed request is the service's own refusal, not "unreachable".
  if (reply.statusCode != service_protocol::kCodeFailed) {
    // The service's own code is looked up as a key under its number. A missing or empty text falls
    // through to the generic refusal, which shows the code.
    const std::string own = text ? text(section, std::to_string(reply.statusCode)) : std::string();
    if (!own.empty()) return own;
  }
  return WithNumber(
      TextOr(text, section, "REFUSED", "The connection service refused the login (code %d)."),
      reply.statusCode);
}

TfrmLogin::TfrmLogin(TLoginDialogEnv env, const std::string& name, const std::string& pass,
                     QWidget* parent)
    : QDialog(parent), env_(std::move(env)) {
  const TUiTextSource& text = env_.text;
  setObjectName("frmLogin");
  setWindowTitle(QTextOr(text, "frmLogin", ".Caption", "Login"));
  // The saved name is cut here because the length limit is set only on the next lines.
  leName_ = new QLineEdit(FromUtf8(name).left(kMaxEntryLength), this);
  leName_->setObjectName("leName");
  leName_->setMaxLength(kMaxEntryLength);
  lePass_ = new QLineEdit(FromUtf8(pass).left(kMaxEntryLength), this);
  lePass_->setObjectName("lePass");
  lePass_->setMaxLength(kMaxEntryLength);
  lePass_->setEchoMode(QLineEdit::Password);
  cbUseService_ =
      new QCheckBox(QTextOr(text, "frmLogin", "cbUseService", "Use the connection service"), this);
  cbUseService_->setObjectName("cbUseService");
  // The box starts ticked whatever the stored setting is, since the dialog is not given that
  // setting.
  cbUseService_->setChecked(true);
  lblEisuji_ =
      new QLabel(QTextOr(text, "frmLogin", "lblEisuji", "Use letters and digits only."), this);
  lblEisuji_->setObjectName("lblEisuji");
  lblWhatta_ = new QLabel(this);
  lblWhatta_->setObjectName("lblWhatta");
  // The link's target "#" is ignored; the click opens the service's description page through
  // env_.openWebPage, and does nothing without it.
  connect(lblWhatta_, &QLabel::linkActivated, this, [this] {
    if (env_.openWebPage) env_.openWebPage("description.php#easyconnect");
  });
  button1_ = new QPushButton(QTextOr(text, "frmLogin", "Button1", "OK"), this);
  button1_->setObjectName("Button1");
  button1_->setDefault(true);
  button2_ = new QPushButton(QTextOr(text, "frmLogin", "Button2", "Cancel"), this);
  button2_->setObjectName("Button2");
  connect(button1_, &QPushButton::clicked, this, [this] { TryOk(); });
  connect(button2_, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(QTextOr(text, "frmLogin", "leName.EditLabel", "ID"), leName_);
  form->addRow(QTextOr(text, "frmLogin", "lePass.EditLabel", "Password"), lePass_);
  // The address field exists only when both callbacks are set. Otherwise leServiceUrl_ stays null
  // and TryOk skips the address check.
  if (env_.serviceUrl && env_.storeServiceUrl) {
    leServiceUrl_ = new QLineEdit(FromUtf8(env_.serviceUrl()), this);
    leServiceUrl_->setObjectName("leServiceUrl");
    // Wide enough for a long sample address plus 16 px.
    leServiceUrl_->setMinimumWidth(
        leServiceUrl_->fontMetrics().horizontalAdvance("https://service.example.net:8008/tarnix/") +
        16);
    form->addRow(QTextOr(text, "frmLogin", "leServiceUrl.EditLabel", "Service address"),
                 leServiceUrl_);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblWhatta_);
  buttons->addStretch(1);
  buttons->addWidget(button1_);
  buttons->addWidget(button2_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(lblEisuji_);
  layout->addWidget(cbUseService_);
  layout->addLayout(buttons);
  // Runs after every widget exists, so each named child is found and translated.
  TranslateHostForm(*this, "frmLogin");
  // A link, which the section's plain caption would have replaced.
  lblWhatta_->setText(
      "<a href=\"#\">" +
      QTextOr(text, "frmLogin", "lblWhatta", "What is the connection service?").toHtmlEscaped() +
      "</a>");
}

bool TfrmLogin::TryOk() {
  const TUiTextSource& text = env_.text;
  // An ID of only spaces counts as empty; the password may be empty.
  if (leName_->text().trimmed().isEmpty()) {
    ShowMessageBox(TextOr(text, "frmLogin", "SPECIFY_ID", "Enter your ID."),
                   TextOr(text, "frmLogin", "MSG_EXCLAMATION", "Attention"),
                   kMbOk | kMbIconWarning);
    return false;
  }
  const bool useService = cbUseService_->isChecked();
  // The address is checked and stored before the login, so the login uses the new address. An
  // unticked box leaves the stored address as it was.
  if (useService && leServiceUrl_ != nullptr) {
    const std::string url = leServiceUrl_->text().trimmed().toStdString();
    if (!IsServiceBaseUrl(url)) {
      ShowMessageBox(TextOr(text, "frmLogin", "MSG_BADURL",
                            "The service address must begin with http:// or https:// and end "
                            "with \"/\"."),
                     TextOr(text, "frmLogin", "MSG_EXCLAMATION", "Attention"),
                     kMbOk | kMbIconWarning);
      leServiceUrl_->setFocus();
      return false;
    }
    env_.storeServiceUrl(url);
  }
  // The tick is stored even when the login then fails and the dialog stays open.
  if (env_.storeEnabled) env_.storeEnabled(useService);
  if (useService) {
    // Without a login callback the reply is the default one, which is not logged in, so a ticked
    // box can never pass. Name and password are sent untrimmed.
    const TServiceLoginReply reply =
        env_.login ? env_.login(leName_->text().toStdString(), lePass_->text().toStdString())
                   : TServiceLoginReply{};
    if (!reply.loggedIn) {
      ShowMessageBox(LoginRefusalText(text, reply), TextOr(text, "frmLogin", "MSG_ERROR", "Error"),
                     kMbOk | kMbIconError);
      return false;
    }
  }
  // With the box unticked, OK accepts without contacting the service.
  accept();
  return true;
}

TLoginResult TfrmLogin::Result() const {
  TLoginResult result;
  // Every close except accept() gives a default TLoginResult whose values mean nothing; this
  // includes Cancel, Escape and the frame's close.
  if (this->result() != QDialog::Accepted) return result;
  result.result = kIdOk;
  result.name = leName_->text().toStdString();
  result.pass = lePass_->text().toStdString();
  result.enabled = cbUseService_->isChecked();
  return result;
}

TLoginResult ShowLoginDialog(const TLoginDialogEnv& env, const std::string& name,
                             const std::string& pass, QWidget* parent) {
  TfrmLogin dialog(env, name, pass, parent);
  dialog.exec();
  return dialog.Result();
}

}  // namespace tarnix
