// The language choice on the offscreen platform: its list, its preselection,
// the preview of the language being chosen, and an empty language folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "tests/ui/QtTestApp.h"
#include "ui/LanguageDialog.h"

namespace tarnix::test {
namespace {

// The preview callback records each language it gets and writes it into lblSelect; previews ending
// as {"japanese", "english"} shows it runs once for the preselection while the dialog is built and
// once more when index 0 is chosen.
TEST(LanguageDialogTest, ListsTheEntriesPreselectsAndPreviewsEachSelection) {
  QtTestApp();
  std::vector<std::string> previews;
  TfrmSelLang dialog({"english", "japanese"}, "japanese",
                     [&](TfrmSelLang& d, const std::string& language) {
                       previews.push_back(language);
                       d.findChild<QLabel*>("lblSelect")->setText(QString::fromStdString(language));
                     });
  auto* cbLang = dialog.findChild<QComboBox*>("cbLang");
  ASSERT_NE(cbLang, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Tarnix");
  EXPECT_EQ(cbLang->count(), 2);
  EXPECT_FALSE(cbLang->isEditable());
  EXPECT_EQ(dialog.Selected(), "japanese");
  cbLang->setCurrentIndex(0);
  EXPECT_EQ(dialog.Selected(), "english");
  EXPECT_EQ(previews, (std::vector<std::string>{"japanese", "english"}));
  EXPECT_EQ(dialog.findChild<QLabel*>("lblSelect")->text(), "english");
}

TEST(LanguageDialogTest, AnEmptyFolderLeavesNothingToChoose) {
  QtTestApp();
  // No preview callback here, and with an empty list the asked-for "japanese" cannot be
  // preselected, so Selected() is empty, OK stays disabled and the label keeps its prompt.
  TfrmSelLang dialog({}, "japanese");
  EXPECT_EQ(dialog.Selected(), "");
  EXPECT_FALSE(dialog.findChild<QPushButton*>("btnOK")->isEnabled());
  EXPECT_EQ(dialog.findChild<QLabel*>("lblSelect")->text(), "Select the language.");
}

}  // namespace
}  // namespace tarnix::test
