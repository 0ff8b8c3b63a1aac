/*
 * Runs the member dialog in two modes: New, where an ID or an invitation line is entered, and
 * Edit, where a member's address, key and secure-link identity are changed. The constructor builds
 * the widgets and sets the mode's message. Load, SetOwnIdentity and ShowOfferedIdentity fill the
 * edit mode, and each one redraws the identity box through ShowIdentity. OK runs CheckEntries,
 * which also clears the address fields when the service is chosen; only after that do Apply and
 * ApplyIdentity write to the member. ShowNewMemberDialog and ShowMemberSettingsDialog run this
 * sequence and save the configuration after an accepted dialog.
 */
#include "ui/MemberSettingsDialog.h"

#include <QCheckBox>
#include <QFontDatabase>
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
#include "core/CoreContext.h"
#include "core/TextFormat.h"
#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "core/members/PostAuthentication.h"
#include "netservices/connection/UserName.h"
#include "transport/secure/TlsPolicy.h"
#include "ui/HostLanguage.h"

namespace tarnix {
namespace {

// Used when a new member has no port; the port field also starts with it and gets it back whenever
// the dialog is shown.
constexpr int kDefaultPort = 8007;

// A whole decimal number of 0 or more that fits an int; none otherwise.
std::optional<int> PortNumber(const QString& text) {
  // For example " 8007 " gives 8007, while "", "80a", "-1" and a number too big for int give none.
  // 0 passes here; showEvent replaces it.
  const std::string s = text.trimmed().toStdString();
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < 0)
    return std::nullopt;
  return value;
}

QLabel* FingerprintLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // Plain text with mouse selection, so a fingerprint can be copied and is never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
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
  // Both radio buttons have gbMethod as parent and so exclude each other, which means watching
  // rbDirect covers both choices. The call below sets the start state: the fields are disabled
  // while rbEasy is checked.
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
  // The key is cleared only when OK applies an edit; showEvent resets the flag each time the
  // dialog opens.
  connect(btnClearAuth_, &QPushButton::clicked, this, [this] { clearKey_ = true; });
  connect(btnOK_, &QPushButton::clicked, this, &TfrmMember::OnOk);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  lblInvitation_ = new QLabel(this);
  lblInvitation_->setObjectName("lblInvitation");
  lblInvitation_->setWordWrap(true);
  lblInvitation_->setTextFormat(Qt::PlainText);
  lblInvitation_->hide();
  BuildIdentityBox();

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
  layout->addWidget(lblInvitation_);
  layout->addWidget(gbMethod_);
  layout->addWidget(gbIdentity_);
  layout->addLayout(buttons);
  // Before the mode's own message, which the section's lblMessage would replace.
  TranslateHostForm(*this, "frmMember");
  // Fingerprints are read aloud group by group: one width for every character.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  lblPinned_->setFont(fixed);
  lblOwnPrint_->setFont(fixed);

  // Only a new member can be entered by invitation, so only then is the name field watched for
  // one; the key button and the identity box belong to the edit mode.
  if (mode_ == Mode::New) {
    lblMessage_->setText(QTextOr(text_, "frmMember", "lblMessage",
                                 "Enter the ID of the member to add, or paste the invitation "
                                 "line the member gave you."));
    btnClearAuth_->hide();
    gbIdentity_->hide();
    connect(leName_, &QLineEdit::textChanged, this, [this] { InvitationEdited(); });
  } else {
    lblMessage_->setText(
        QTextOr(text_, "frmMember", "lblMessage2", "Change the settings of the member."));
    btnClearAuth_->show();
  }
}

void TfrmMember::BuildIdentityBox() {
  gbIdentity_ =
      new QGroupBox(QTextOr(text_, "frmMember", "gbIdentity", "Identity on secure links"), this);
  gbIdentity_->setObjectName("gbIdentity");
  lblPinned_ = FingerprintLabel(gbIdentity_, "lblPinned");
  lblOwnPrint_ = FingerprintLabel(gbIdentity_, "lblOwnPrint");
  cbVerified_ = new QCheckBox(QTextOr(text_, "frmMember", "cbVerified",
                                      "I have compared both fingerprints with the member"),
                              gbIdentity_);
  cbVerified_->setObjectName("cbVerified");
  lblOffered_ = new QLabel(gbIdentity_);
  lblOffered_->setObjectName("lblOffered");
  lblOffered_->setWordWrap(true);
  lblOffered_->setTextFormat(Qt::PlainText);
  lblOffered_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btnAcceptIdentity_ = new QPushButton(
      QTextOr(text_, "frmMember", "btnAcceptIdentity", "Accept new identity"), gbIdentity_);
  btnAcceptIdentity_->setObjectName("btnAcceptIdentity");
  connect(btnAcceptIdentity_, &QPushButton::clicked, this, [this] { AcceptIdentity(); });
  auto* form = new QFormLayout(gbIdentity_);
  form->addRow(QTextOr(text_, "frmMember", "lblPinned.EditLabel", "The member's fingerprint"),
               lblPinned_);
  form->addRow(QTextOr(text_, "frmMember", "lblOwnPrint.EditLabel", "Your fingerprint"),
               lblOwnPrint_);
  form->addRow(cbVerified_);
  auto* offer = new QHBoxLayout;
  offer->addWidget(lblOffered_, 1);
  offer->addWidget(btnAcceptIdentity_, 0, Qt::AlignTop);
  form->addRow(offer);
  ShowIdentity();
}

void TfrmMember::Load(const TXMLMemberType& entry) {
  leName_->setText(FromUtf8(entry.GetName()));
  lePort_->setText(QString::number(entry.GetPort()));
  const std::string addr = entry.GetAddr();
  // An entry without an address is found through the service, so the matching radio button is
  // checked.
  leAddr_->setText(FromUtf8(addr));
  (addr.empty() ? rbEasy_ : rbDirect_)->setChecked(true);
  pinned_ = entry.GetFingerprint();
  // A verified mark without a pinned fingerprint is not shown as set.
  cbVerified_->setChecked(entry.GetVerified() && !pinned_.empty());
  ShowIdentity();
}

void TfrmMember::SetOwnIdentity(const TOwnIdentity& own) {
  own_ = own;
  ShowIdentity();
}

void TfrmMember::ShowOfferedIdentity(const std::string& offered) {
  offered_ = offered;
  acceptIdentity_ = false;
  ShowIdentity();
}

void TfrmMember::ShowIdentity() {
  // After Accept the dialog shows what OK will store.
  const std::string pinned =
      acceptIdentity_ ? (offered_ == kPlainIdentity ? std::string() : offered_) : pinned_;
  lblPinned_->setText(pinned.empty() ? QTextOr(text_, "frmMember", "MSG_NOTKNOWN",
                                               "Not yet known: it is learnt at the first "
                                               "secure link.")
                                     : FromUtf8(GroupFingerprint(pinned)));
  // With no pinned fingerprint the label shows a wrapped hint; a grouped fingerprint stays on one
  // line.
  lblPinned_->setWordWrap(pinned.empty());
  if (!own_.fingerprint.empty()) {
    lblOwnPrint_->setText(FromUtf8(GroupFingerprint(own_.fingerprint)));
  } else {
    lblOwnPrint_->setText(QTextOr(text_, "frmMember", "MSG_NOIDENTITY",
                                  "None: secure links are off. The Security page of the "
                                  "settings says why."));
  }
  lblOwnPrint_->setWordWrap(own_.fingerprint.empty());
  // Nothing to compare without both fingerprints.
  cbVerified_->setEnabled(!pinned.empty() && !own_.fingerprint.empty());

  // lblOffered stays visible after Accept to show the accepted note, while the button shows only
  // for an offer not yet accepted. With no offer both are hidden, and the label's text is left as
  // it was.
  const bool offered = !offered_.empty() && !acceptIdentity_;
  lblOffered_->setVisible(!offered_.empty());
  btnAcceptIdentity_->setVisible(offered);
  if (acceptIdentity_) {
    lblOffered_->setText(QTextOr(text_, "frmMember", "MSG_ACCEPTED",
                                 "The new identity is stored when you press OK."));
  } else if (offered_ == kPlainIdentity) {
    lblOffered_->setText(QTextOr(text_, "frmMember", "MSG_OFFEREDPLAIN",
                                 "This member now connects without encryption."));
  } else if (offered) {
    lblOffered_->setText(FromUtf8(FormatText(
        TextOr(text_, "frmMember", "MSG_OFFERED", "This member now presents another identity: %s"),
        GroupFingerprint(offered_))));
  }
}

void TfrmMember::AcceptIdentity() {
  if (offered_.empty()) return;
  acceptIdentity_ = true;
  // A new identity has not been compared yet.
  cbVerified_->setChecked(false);
  ShowIdentity();
}

std::string TfrmMember::EnteredName() const {
  return leName_->text().trimmed().toStdString();
}

bool TfrmMember::LooksLikeInvitation() const {
  const QString text = leName_->text().trimmed();
  // Only the prefix is checked, so a line that starts like an invitation but does not parse still
  // counts as one, and CheckEntries then refuses it.
  return text.startsWith(FromUtf8(std::string(kInvitationScheme)));
}

std::optional<TInvitation> TfrmMember::Invitation() const {
  // None in edit mode or for a plain ID; otherwise ParseInvitation decides, so a line that fails
  // to parse also gives none.
  if (mode_ != Mode::New || !LooksLikeInvitation()) return std::nullopt;
  return ParseInvitation(leName_->text().toStdString());
}

void TfrmMember::InvitationEdited() {
  // Three outcomes: no invitation prefix hides the note, a parsed line shows the fingerprint it
  // pins, and a broken line shows the fault.
  if (!LooksLikeInvitation()) {
    lblInvitation_->hide();
    return;
  }
  const std::optional<TInvitation> invitation = Invitation();
  if (invitation) {
    lblInvitation_->setText(
        FromUtf8(FormatText(TextOr(text_, "frmMember", "MSG_INVITATION",
                                   "An invitation: the member's identity is pinned to %s."),
                            GroupFingerprint(invitation->fingerprint))));
  } else {
    lblInvitation_->setText(QTextOr(text_, "frmMember", "MSG_BADINVITATION",
                                    "This is not a whole invitation line. Ask the member to "
                                    "copy it again."));
  }
  lblInvitation_->show();
}

void TfrmMember::showEvent(QShowEvent* event) {
  const std::optional<int> port = PortNumber(lePort_->text());
  // An empty, invalid or zero port becomes the default each time the dialog is shown.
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
  // The name checks stop at the first fault, but the address checks still run, so one OK can show
  // up to three message boxes; the result is false if any check failed.
  if (leName_->text().trimmed().isEmpty()) {
    refuse("MSG_SETID", "Enter the member's ID.");
    ok = false;
  } else if (mode_ == Mode::New && LooksLikeInvitation() && !Invitation()) {
    refuse("MSG_BADINVITATION",
           "This is not a whole invitation line. Ask the member to copy it again.");
    ok = false;
  } else if (mode_ == Mode::New) {
    // Edit mode checks only that the name is not empty. A new member's name, or the invitation's
    // name, must also pass CheckUserName.
    const std::optional<TInvitation> invitation = Invitation();
    const std::string name = invitation ? invitation->name : EnteredName();
    const TUserNameCheck check = CheckUserName(name);
    if (check.fault == TUserNameFault::kBadCharacter) {
      ShowMessageBox(FormatText(TextOr(text_, "frmMember", "MSG_BADID",
                                       "An ID cannot contain \"%s\". Use letters, digits, "
                                       "\"_\", \"-\" and \".\" only."),
                                check.character),
                     caption, kMbOk | kMbIconError);
      ok = false;
    } else if (check.fault == TUserNameFault::kTooLong) {
      std::string text = TextOr(text_, "frmMember", "MSG_LONGID",
                                "This ID has %d characters; an ID has at most 32.");
      if (const size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(check.length));
      ShowMessageBox(text, caption, kMbOk | kMbIconError);
      ok = false;
    }
  }
  // Choosing the service clears the address and port even when other checks fail. Apply relies on
  // this, since in edit mode it stores the fields as they are.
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
  // On a failed check the dialog stays open with the entries as they are.
  if (CheckEntries()) accept();
}

void TfrmMember::Apply(const TXMLMemberType& entry) const {
  // Meant to run after an accepted dialog, since it relies on CheckEntries' checks and on the
  // fields it cleared.
  const std::optional<TInvitation> invitation = Invitation();
  const std::string name = invitation ? invitation->name : EnteredName();
  const std::optional<int> port = PortNumber(lePort_->text());
  entry.SetName(name);
  if (mode_ == Mode::New) {
    entry.SetDispname(name);
    // A new member starts with an empty key and the name as its display name. An empty port field
    // gets the default port, and the field is always empty when the service was chosen.
    entry.SetPort(port.value_or(kDefaultPort));
    entry.SetAuth("");
    entry.SetAddr(rbEasy_->isChecked() ? std::string() : leAddr_->text().toStdString());
    if (invitation) entry.SetFingerprint(invitation->fingerprint);
    return;
  }
  // An edit stores the entered name, 0 for an empty port and the cleared address for the service.
  // It leaves the display name and the fingerprint alone.
  entry.SetPort(port.value_or(0));
  entry.SetAddr(leAddr_->text().toStdString());
  if (clearKey_) entry.SetAuth("");
}

bool TfrmMember::ApplyIdentity(THCMember& member) const {
  // True only when an offered identity is accepted here. Returning early also leaves the verified
  // mark unchanged.
  bool accepted = false;
  if (acceptIdentity_) {
    // A newer refusal meanwhile is an identity the person has not seen.
    if (member.OfferedIdentity() != offered_) return false;
    accepted = member.AcceptOfferedIdentity();
    if (!accepted) return false;
  }
  // A mark the person could not set (nothing to compare) stays as it was.
  if (cbVerified_->isEnabled()) member.Node().SetVerified(cbVerified_->isChecked());
  return accepted;
}

int ShowNewMemberDialog(THCMemberList& list, const TUiTextSource& text, QWidget* parent) {
  TfrmMember dialog(TfrmMember::Mode::New, text, parent);
  if (dialog.exec() != QDialog::Accepted) return kIdCancel;
  // The member is added only after OK; a cancelled dialog leaves the list unchanged.
  const THCMemberPtr member = list.Add();
  dialog.Apply(member->Node());
  // An identity known from an invitation must outlive a crash before the first link.
  SaveConfigLogged(list.Context().config);
  return kIdOk;
}

int ShowMemberSettingsDialog(THCMember& member, const TUiTextSource& text, const TOwnIdentity& own,
                             QWidget* parent) {
  TfrmMember dialog(TfrmMember::Mode::Edit, text, parent);
  // Load, SetOwnIdentity and ShowOfferedIdentity each redraw the identity box. It ends up showing
  // the pinned fingerprint, this program's fingerprint and any offer not yet accepted.
  dialog.Load(member.Node());
  dialog.SetOwnIdentity(own);
  dialog.ShowOfferedIdentity(member.OfferedIdentity());
  if (dialog.exec() != QDialog::Accepted) return kIdCancel;
  // Apply runs before ApplyIdentity, and the one save below covers both.
  dialog.Apply(member.Node());
  dialog.ApplyIdentity(member);
  SaveConfigLogged(member.List().Context().config);
  return kIdOk;
}

}  // namespace tarnix
