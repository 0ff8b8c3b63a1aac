#pragma once
// TfrmMember: the member settings dialog, in its two modes: a new member and
// the settings of an existing one. The checks of OK keep the dialog open with
// one message per failed check; the entry is written only by Apply after OK,
// and the member's key is cleared only then, when btnClearAuth was pressed.
//
// Identities on secure links: a new member's ID may be an invitation line,
// whose fingerprint is then pinned on the new member. An existing member's
// dialog shows the pinned fingerprint next to the person's own, the
// "verified" mark the person sets after comparing them, and a refused new
// identity with the button that accepts it (at OK, like the key's clearing).
#include <QDialog>
#include <optional>
#include <string>

#include "config/ConfigTypes.h"
#include "core/members/MemberIdentity.h"
#include "ui/OwnIdentity.h"
#include "ui/UiText.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarnix {

class THCMemberList;
class THCMember;

class TfrmMember final : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { New, Edit };

  TfrmMember(Mode mode, TUiTextSource text, QWidget* parent = nullptr);

  // Fills the controls from a member's entry (edit mode), its pinned
  // fingerprint and verified mark among them.
  void Load(const TXMLMemberType& entry);
  // The person's own identity, shown next to the member's.
  void SetOwnIdentity(const TOwnIdentity& own);
  // A refused identity of the member (a fingerprint, or kPlainIdentity for a
  // plain link); empty: none.
  void ShowOfferedIdentity(const std::string& offered);
  // Writes the controls into entry as the mode says; call after OK. A new
  // member added by an invitation gets its fingerprint pinned.
  void Apply(const TXMLMemberType& entry) const;
  // Edit mode, after OK: accepts the offered identity when the person asked
  // for it and it is still the one shown, then stores the verified mark.
  // True when the identity was accepted.
  bool ApplyIdentity(THCMember& member) const;
  bool ClearKeyRequested() const { return clearKey_; }
  bool AcceptIdentityRequested() const { return acceptIdentity_; }

  // The checks of OK; true when the dialog may close.
  bool CheckEntries();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnOk();
  void BuildIdentityBox();
  void ShowIdentity();
  void AcceptIdentity();
  void InvitationEdited();
  // The invitation in leName, when it holds one (new mode).
  std::optional<TInvitation> Invitation() const;
  bool LooksLikeInvitation() const;
  // The ID as typed, without the blanks around it.
  std::string EnteredName() const;

  const Mode mode_;
  const TUiTextSource text_;
  bool clearKey_ = false;
  bool acceptIdentity_ = false;
  std::string pinned_;   // as loaded
  std::string offered_;  // as shown
  TOwnIdentity own_;
  // Owned by Qt's parent chain.
  QLabel* lblMessage_ = nullptr;
  QLineEdit* leName_ = nullptr;
  QGroupBox* gbMethod_ = nullptr;
  QRadioButton* rbEasy_ = nullptr;
  QRadioButton* rbDirect_ = nullptr;
  QLineEdit* leAddr_ = nullptr;
  QLineEdit* lePort_ = nullptr;
  QLabel* lblInvitation_ = nullptr;
  QGroupBox* gbIdentity_ = nullptr;
  QLabel* lblPinned_ = nullptr;
  QLabel* lblOwnPrint_ = nullptr;
  QCheckBox* cbVerified_ = nullptr;
  QLabel* lblOffered_ = nullptr;
  QPushButton* btnAcceptIdentity_ = nullptr;
  QPushButton* btnClearAuth_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

// ShowNewMemberDialog: on OK a member has been added to list and the
// configuration saved; the modal result.
int ShowNewMemberDialog(THCMemberList& list, const TUiTextSource& text, QWidget* parent);
// ShowMemberSettingsDialog: on OK the member's entry has been changed and the
// configuration saved.
int ShowMemberSettingsDialog(THCMember& member, const TUiTextSource& text, const TOwnIdentity& own,
                             QWidget* parent);

}  // namespace tarnix
