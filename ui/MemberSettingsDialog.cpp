#include "ui/MemberSettingsDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <charconv>
#include <optional>

#include "app/startup/MessageBox.h"
#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "ui/HostLanguage.h"

namespace tarnix {
namespace {

constexpr int kDefaultPort = 8007;

// A whole decimal number of 0 or more that fits an int; none otherwise.
std::optional<int> PortNumber(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < 0)
    return std::nullopt;
  return value;
}

}  // namespace

TfrmMember::TfrmMember(Mode mode, TUiTextSource text, QWidget* parent)
    : QDialog(parent), mode_(mode), text_(std::move(text)) {
  setObjectName("frmMember");
  setWindowTitle(QTextOr(text_, "frmMember", ".Caption", "Member settings"));
  lblMessage_ = new QLabel(this);
  lblMessage_->setObjectName("lblMessage");
  lblMessage_->setWordWrap(true);
  lblMessage_->setTextFormat(Qt::PlainText);
  leName_ = new QLineEdit(this);
  leName_->setObjectName("leName");
  gbMethod_ =
      new QGroupBox(QTextOr(text_, "frmMember", "gbMethod", "How to find the member"), this);
  gbMethod_->setObjectName("gbMethod");
  rbEasy_ = new QRadioButton(
      QTextOr(text_, "frmMember", "rbEasy", "Through the connection service"), gbMethod_);
  rbEasy_->setObjectName("rbEasy");
  rbDirect_ =
      new QRadioButton(QTextOr(text_, "frmMember", "rbDirect", "Direct address"), gbMethod_);
  rbDirect_->setObjectName("rbDirect");
  rbEasy_->setChecked(true);
  leAddr_ = new QLineEdit(gbMethod_);
  leAddr_->setObjectName("leAddr");
  lePort_ = new QLineEdit("8007", gbMethod_);
  lePort_->setObjectName("lePort");
  lePort_->setMaximumWidth(80);
  auto* method = new QFormLayout(gbMethod_);
  method->addRow(rbEasy_);
  method->addRow(rbDirect_);
  method->addRow(QTextOr(text_, "frmMember", "leAddr.EditLabel", "Address"), leAddr_);
  method->addRow(QTextOr(text_, "frmMember", "lePort.EditLabel", "Port"), lePort_);
  const auto enableAddress = [this] {
    leAddr_->setEnabled(rbDirect_->isChecked());
    lePort_->setEnabled(rbDirect_->isChecked());
  };
  connect(rbDirect_, &QRadioButton::toggled, this, enableAddress);
  enableAddress();

  btnClearAuth_ = new QPushButton(QTextOr(text_, "frmMember", "btnClearAuth", "Clear key"), this);
  btnClearAuth_->setObjectName("btnClearAuth");
  btnOK_ = new QPushButton(QTextOr(text_, "frmMember", "btnOK", "OK"), this);
  btnOK_->setObjectName("btnOK");
  btnOK_->setDefault(true);
  btnCancel_ = new QPushButton(QTextOr(text_, "frmMember", "btnCancel", "Cancel"), this);
  btnCancel_->setObjectName("btnCancel");
  connect(btnClearAuth_, &QPushButton::clicked, this, [this] { clearKey_ = true; });
  connect(btnOK_, &QPushButton::clicked, this, &TfrmMember::OnOk);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* nameRow = new QFormLayout;
  nameRow->addRow(QTextOr(text_, "frmMember", "leName.EditLabel", "User ID"), leName_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnClearAuth_);
  buttons->addStretch(1);
  buttons->addWidget(btnOK_);
  buttons->addWidget(btnCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblMessage_);
  layout->addLayout(nameRow);
  layout->addWidget(gbMethod_);
  layout->addLayout(buttons);
  // Before the mode's own message, which the section's lblMessage would replace.
  TranslateHostForm(*this, "frmMember");

  if (mode_ == Mode::New) {
    lblMessage_->setText(
        QTextOr(text_, "frmMember", "lblMessage", "Enter the ID of the member to add."));
    btnClearAuth_->hide();
  } else {
    lblMessage_->setText(
        QTextOr(text_, "frmMember", "lblMessage2", "Change the settings of the member."));
    btnClearAuth_->show();
  }
}

void TfrmMember::Load(const TXMLMemberType& entry) {
  leName_->setText(FromUtf8(entry.GetName()));
  lePort_->setText(QString::number(entry.GetPort()));
  const std::string addr = entry.GetAddr();
  leAddr_->setText(FromUtf8(addr));
  (addr.empty() ? rbEasy_ : rbDirect_)->setChecked(true);
}

void TfrmMember::showEvent(QShowEvent* event) {
  const std::optional<int> port = PortNumber(lePort_->text());
  if (!port || *port == 0) lePort_->setText("8007");
  clearKey_ = false;
  QDialog::showEvent(event);
}

bool TfrmMember::CheckEntries() {
  const std::string caption = TextOr(text_, "gen", "EXCL", "Attention");
  const auto refuse = [&](const char* key, const char* fallback) {
    ShowMessageBox(TextOr(text_, "frmMember", key, fallback), caption, kMbOk | kMbIconError);
  };
  bool ok = true;
  if (leName_->text().trimmed().isEmpty()) {
    refuse("MSG_SETID", "Enter the member's ID.");
    ok = false;
  }
  if (rbEasy_->isChecked()) {
    leAddr_->clear();
    lePort_->clear();
  } else {
    if (leAddr_->text().trimmed().isEmpty()) {
      refuse("MSG_SETADDR", "Enter the member's address.");
      ok = false;
    }
    if (!PortNumber(lePort_->text())) {
      refuse("MSG_INVALID", "The port is not a valid number.");
      ok = false;
    }
  }
  return ok;
}

void TfrmMember::OnOk() {
  if (CheckEntries()) accept();
}

void TfrmMember::Apply(const TXMLMemberType& entry) const {
  const std::string name = leName_->text().toStdString();
  const std::optional<int> port = PortNumber(lePort_->text());
  entry.SetName(name);
  if (mode_ == Mode::New) {
    entry.SetDispname(name);
    entry.SetPort(port.value_or(kDefaultPort));
    entry.SetAuth("");
    entry.SetAddr(rbEasy_->isChecked() ? std::string() : leAddr_->text().toStdString());
    return;
  }
  entry.SetPort(port.value_or(0));
  entry.SetAddr(leAddr_->text().toStdString());
  if (clearKey_) entry.SetAuth("");
}

int ShowNewMemberDialog(THCMemberList& list, const TUiTextSource& text, QWidget* parent) {
  TfrmMember dialog(TfrmMember::Mode::New, text, parent);
  if (dialog.exec() != QDialog::Accepted) return kIdCancel;
  const THCMemberPtr member = list.Add();
  dialog.Apply(member->Node());
  return kIdOk;
}

int ShowMemberSettingsDialog(THCMember& member, const TUiTextSource& text, QWidget* parent) {
  TfrmMember dialog(TfrmMember::Mode::Edit, text, parent);
  dialog.Load(member.Node());
  if (dialog.exec() != QDialog::Accepted) return kIdCancel;
  dialog.Apply(member.Node());
  return kIdOk;
}

}  // namespace tarnix
