/*
 * Builds the first-start language dialog in code: a label, a read-only drop-down filled from the
 * given names, and an OK button. The preview callback is wired to the drop-down, so the dialog can
 * be shown in each language as the selection changes. ShowLanguageDialog runs it modally and reads
 * the selection afterwards, however it was closed.
 */
#include "ui/LanguageDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/startup/StartupTexts.h"

namespace tarnix {

TfrmSelLang::TfrmSelLang(const std::vector<std::string>& languages, const std::string& preselected,
                         TPreview preview, QWidget* parent)
    : QDialog(parent), preview_(std::move(preview)) {
  setObjectName("TfrmSelLang");
  setWindowTitle(kApplicationTitle);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->setSpacing(10);
  auto* lblSelect = new QLabel("Select the language.", this);
  lblSelect->setObjectName("lblSelect");
  layout->addWidget(lblSelect);
  cbLang_ = new QComboBox(this);
  cbLang_->setObjectName("cbLang");
  cbLang_->setEditable(false);
  cbLang_->setMinimumWidth(220);
  for (const std::string& language : languages) cbLang_->addItem(QString::fromStdString(language));
  // findText gives -1 when preselected is not in the list; that leaves no entry selected, so
  // Selected() answers empty until the user picks one.
  cbLang_->setCurrentIndex(cbLang_->findText(QString::fromStdString(preselected)));
  lblSelect->setBuddy(cbLang_);
  layout->addWidget(cbLang_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  // With no languages, OK cannot be pressed, and Selected() answers empty.
  btnOK->setEnabled(cbLang_->count() > 0);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);
  if (preview_) {
    // Connected only after the initial setCurrentIndex, so that call raises no preview; the first
    // preview is made by hand just below, and only when an entry is selected.
    connect(cbLang_, &QComboBox::currentTextChanged, this,
            [this](const QString& language) { preview_(*this, language.toStdString()); });
    if (cbLang_->currentIndex() >= 0) preview_(*this, Selected());
  }
}

std::string TfrmSelLang::Selected() const {
  return cbLang_->currentIndex() < 0 ? std::string() : cbLang_->currentText().toStdString();
}

std::string ShowLanguageDialog(const std::vector<std::string>& languages,
                               const std::string& preselected, TfrmSelLang::TPreview preview) {
  TfrmSelLang dialog(languages, preselected, std::move(preview));
  dialog.exec();
  return dialog.Selected();
}

}  // namespace tarnix
