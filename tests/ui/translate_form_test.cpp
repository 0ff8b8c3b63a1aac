// Form translation on a real Qt form (offscreen) with the language of a
// provider of the test's own: captions, hints, a labelled field, combo lines,
// a header, the form's title, the font, and lines that name nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "sdk/THCPluginSkeleton.h"
#include "tests/plugin/FakeLanguageProvider.h"
#include "tests/plugin/PluginFakes.h"
#include "tests/ui/QtTestApp.h"
#include "ui/TranslateForm.h"

namespace tarnix::test {
namespace {

using plugintest::TFakeLanguage;

// A plugin skeleton named "system", initialised on the test bus by the fixture.
class THostSide : public THCPluginSkeleton {
 public:
  THostSide() { SetInfo(HCPI_NAME, "system"); }
};

// A login-like form with one control of each kind the language files address.
struct TForm {
  // Builds the dialog with Qt parents, so the dialog owns every control and frees them when it is
  // destroyed.
  TForm() {
    form.setObjectName("TfrmLogin");
    form.setWindowTitle("design title");
    auto* layout = new QVBoxLayout(&form);
    lblName = new QLabel("design ID", &form);
    leName = new QLineEdit(&form);
    leName->setObjectName("leName");
    // lblName becomes leName's label, so the line "leName.EditLabel" has to reach lblName.
    lblName->setBuddy(leName);
    auto* fields = new QFormLayout();
    lePass = new QLineEdit(&form);
    lePass->setObjectName("lePass");
    // addRow creates a label that only the form layout knows about. "lePass.EditLabel" must find
    // it through labelForField.
    fields->addRow("design password", lePass);
    btnOK = new QPushButton("design OK", &form);
    btnOK->setObjectName("btnOK");
    cbLang = new QComboBox(&form);
    cbLang->setObjectName("cbLang");
    // Three items, so that index 9 lies past the end.
    cbLang->addItems({"a", "b", "c"});
    lvTasks = new QTreeWidget(&form);
    lvTasks->setObjectName("lvTasks");
    lvTasks->setHeaderLabels({"design name", "design size"});
    gbMethod = new QGroupBox("design method", &form);
    gbMethod->setObjectName("gbMethod");
    cbUseService = new QCheckBox("design use", &form);
    cbUseService->setObjectName("cbUseService");
    lblTwice = new QLabel(&form);
    lblTwice->setObjectName("lblTwice");
    // The label is bold so the font test can check that a new family and size keep this style.
    QFont bold = lblTwice->font();
    bold.setBold(true);
    lblTwice->setFont(bold);
    // An action is not a widget and is not placed in the layout; it is only a child of the dialog.
    miExit = new QAction("design exit", &form);
    miExit->setObjectName("miExit");
    for (QWidget* w : std::initializer_list<QWidget*>{lblName, leName, btnOK, cbLang, lvTasks,
                                                      gbMethod, cbUseService, lblTwice}) {
      layout->addWidget(w);
    }
    // lePass is reached only through this nested form layout.
    layout->addLayout(fields);
  }
  // Destroyed last among the members, together with every child; the pointers below do not own
  // anything.
  QDialog form;
  QLabel* lblName;
  QLineEdit* leName;
  QLineEdit* lePass;
  QPushButton* btnOK;
  QComboBox* cbLang;
  QTreeWidget* lvTasks;
  QGroupBox* gbMethod;
  QCheckBox* cbUseService;
  QLabel* lblTwice;
  QAction* miExit;
};

class TranslateFormTest : public testing::Test {
 protected:
  // Creates the Qt application, initialises the host plugin on the test bus and registers the fake
  // provider, so a THCPLanguage made later finds a language.
  TranslateFormTest() {
    QtTestApp();
    host_.Initialize(plugintest::TTestHandler::Create(bus_, shared_).Get());
    plugintest::RegisterFakeLanguage(bus_.services, fake_);
  }
  ~TranslateFormTest() override {
    // The bus services and events are cleared before the host plugin is terminated.
    bus_.services.Clear();
    bus_.events.Clear();
    host_.Terminate();
  }

  plugintest::TTestBus bus_;
  std::shared_ptr<plugintest::TTestHandler::TShared> shared_ =
      std::make_shared<plugintest::TTestHandler::TShared>();
  THostSide host_;
  TFakeLanguage fake_;
};

TEST_F(TranslateFormTest, EveryKindOfControlTakesItsTextAndBadLinesChangeNothing) {
  // Mixes valid lines with lines that must be ignored: an unknown control, an unknown property, a
  // bad or out-of-range index, and a path that goes deeper than a text.
  fake_.sections["frmLogin"] = {
      {"ghost", "names no control"},
      {".Caption", "Log in"},
      {"btnOK", "OK!"},
      {"btnOK.Hint", "press\\nhere"},
      {"btnOK.NoSuchProperty", "nothing"},
      {"leName.EditLabel", "Your ID"},
      {"lePass.EditLabel", "Password"},
      {"cbLang.Items[9]", "past the end"},
      {"cbLang.Items[1]", "Japanese"},
      {"cbLang.Items[x]", "not an index"},
      {"lvTasks.Columns[1]", "Size"},
      {"gbMethod", "Method"},
      {"cbUseService", "Use the service"},
      {"lblTwice", "first"},
      {"lblTwice", "second"},
      {"miExit", "Exit"},
      {"miExit.Hint", "Leave"},
      {"leName.placeholderText", "a Qt property of the same name"},
      {"btnOK.Caption.Deeper", "a text has no parts"},
  };
  THCPLanguage language("tarnix");
  TForm f;
  TranslateForm(f.form, language);  // the section is the form's name without "T"

  EXPECT_EQ(f.form.windowTitle(), "Log in");
  EXPECT_EQ(f.btnOK->text(), "OK!");
  // The source holds a backslash followed by n, which the translation turns into a real line
  // break.
  EXPECT_EQ(f.btnOK->toolTip(), "press\nhere");
  EXPECT_EQ(f.lblName->text(), "Your ID");
  auto* fields = f.form.findChild<QFormLayout*>();
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(fields->labelForField(f.lePass))->text(), "Password");
  EXPECT_EQ(f.cbLang->itemText(0), "a");
  EXPECT_EQ(f.cbLang->itemText(1), "Japanese");
  // Only item 1 changes. The past-end line adds no items, and the "x" index is skipped.
  EXPECT_EQ(f.cbLang->count(), 3);
  // Column 0 has no line and keeps its design text.
  EXPECT_EQ(f.lvTasks->headerItem()->text(0), "design name");
  EXPECT_EQ(f.lvTasks->headerItem()->text(1), "Size");
  EXPECT_EQ(f.gbMethod->title(), "Method");
  EXPECT_EQ(f.cbUseService->text(), "Use the service");
  EXPECT_EQ(f.lblTwice->text(), "first");  // a name listed twice: its first value, twice
  EXPECT_EQ(f.miExit->text(), "Exit");
  EXPECT_EQ(f.miExit->toolTip(), "Leave");
  // A property name that is not one of the language-file names is set as the Qt property of that
  // name.
  EXPECT_EQ(f.leName->placeholderText(), "a Qt property of the same name");
}

TEST_F(TranslateFormTest, TheLanguagesFontGoesToEveryControlKeepingItsStyle) {
  // Only the font is given, so no section is needed for this test.
  fake_.font.Size = 15;
  std::strcpy(fake_.font.Name, "DejaVu Serif");
  THCPLanguage language("tarnix");
  TForm f;
  // Names the section explicitly, instead of deriving it from the object name.
  TranslateForm(f.form, language, "frmLogin");
  for (QWidget* w : std::initializer_list<QWidget*>{&f.form, f.btnOK, f.leName, f.lblTwice}) {
    EXPECT_EQ(w->font().family(), "DejaVu Serif") << w->objectName().toStdString();
    EXPECT_EQ(w->font().pointSize(), 15) << w->objectName().toStdString();
  }
  // The bold label stays bold and the plain button stays plain after the family and size change.
  EXPECT_TRUE(f.lblTwice->font().bold());
  EXPECT_FALSE(f.btnOK->font().bold());
}

TEST_F(TranslateFormTest, WithoutALanguageTheFormKeepsItsDesign) {
  // Removes the registered provider, so the language has nothing to give.
  bus_.services.Clear();
  THCPLanguage language("tarnix");
  TForm f;
  const QFont before = f.btnOK->font();
  TranslateForm(f.form, language);
  EXPECT_EQ(f.form.windowTitle(), "design title");
  EXPECT_EQ(f.btnOK->text(), "design OK");
  EXPECT_EQ(f.btnOK->font(), before);
}

}  // namespace
}  // namespace tarnix::test
