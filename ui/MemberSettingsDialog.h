#pragma once
// TfrmMember: the member settings dialog, in its two modes: a new member and
// the settings of an existing one. The checks of OK keep the dialog open with
// one message per failed check; the entry is written only by Apply after OK,
// and the member's key is cleared only then, when btnClearAuth was pressed.
#include <QDialog>

#include "config/ConfigTypes.h"
#include "ui/UiText.h"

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

  // Fills the controls from a member's entry (edit mode).
  void Load(const TXMLMemberType& entry);
  // Writes the controls into entry as the mode says; call after OK.
  void Apply(const TXMLMemberType& entry) const;
  bool ClearKeyRequested() const { return clearKey_; }

  // The checks of OK; true when the dialog may close.
  bool CheckEntries();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnOk();

  const Mode mode_;
  const TUiTextSource text_;
  bool clearKey_ = false;
  // Owned by Qt's parent chain.
  QLabel* lblMessage_ = nullptr;
  QLineEdit* leName_ = nullptr;
  QGroupBox* gbMethod_ = nullptr;
  QRadioButton* rbEasy_ = nullptr;
  QRadioButton* rbDirect_ = nullptr;
  QLineEdit* leAddr_ = nullptr;
  QLineEdit* lePort_ = nullptr;
  QPushButton* btnClearAuth_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

// ShowNewMemberDialog: on OK a member has been added to list; the modal result.
int ShowNewMemberDialog(THCMemberList& list, const TUiTextSource& text, QWidget* parent);
// ShowMemberSettingsDialog: on OK the member's entry has been changed.
int ShowMemberSettingsDialog(THCMember& member, const TUiTextSource& text, QWidget* parent);

}  // namespace tarnix
