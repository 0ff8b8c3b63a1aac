#pragma once
// TfrmSelLang, the language choice of the first start: the entries of the
// language folder in a read-only drop-down list (cbLang) and an OK button
// (btnOK). It runs before any language is chosen, so its texts are its own
// unless a preview translates it (the language being chosen, applied as the
// selection changes).
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace tarnix {

class TfrmSelLang final : public QDialog {
 public:
  // Shows the dialog in a language: called with the entry selected at first
  // and at every change of the selection.
  using TPreview = std::function<void(TfrmSelLang& dialog, const std::string& language)>;

  TfrmSelLang(const std::vector<std::string>& languages, const std::string& preselected,
              TPreview preview = {}, QWidget* parent = nullptr);

  // The selected entry; empty when the list is empty.
  std::string Selected() const;

 private:
  QComboBox* cbLang_;  // owned by Qt
  TPreview preview_;
};

// Runs the dialog modally and answers the entry selected when it closed.
std::string ShowLanguageDialog(const std::vector<std::string>& languages,
                               const std::string& preselected, TfrmSelLang::TPreview preview = {});

}  // namespace tarnix
