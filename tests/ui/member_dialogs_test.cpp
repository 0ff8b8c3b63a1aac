// The member settings dialog in both modes and the login dialog, driven on
// the offscreen platform; message boxes go to a recording port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "app/startup/MessageBox.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/ui/QtTestApp.h"
#include "ui/LoginDialog.h"
#include "ui/MemberSettingsDialog.h"

namespace tarnix::test {
namespace {

std::string Keys(const std::string& section, const std::string& key) {
  return section + "/" + key;
}

template <typename T>
T* Child(QWidget& dialog, const char* name) {
  T* child = dialog.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

struct TMemberDialogTest : ::testing::Test {
  TMemberDialogTest() { QtTestApp(); }

  // Fills the dialog, presses OK; true when it closed with OK.
  bool Ok(TfrmMember& dialog, const char* name, bool direct, const char* addr, const char* port) {
    Child<QLineEdit>(dialog, "leName")->setText(name);
    Child<QRadioButton>(dialog, direct ? "rbDirect" : "rbEasy")->setChecked(true);
    Child<QLineEdit>(dialog, "leAddr")->setText(addr);
    Child<QLineEdit>(dialog, "lePort")->setText(port);
    Child<QPushButton>(dialog, "btnOK")->click();
    return dialog.result() == QDialog::Accepted && !dialog.isVisible();
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TShownMessageBox& box : boxes.shown) texts.push_back(box.text);
    return texts;
  }

  TCoreTestHost host{"alice"};
  TFakeMessageBox boxes;
  ScopedMessageBoxPort boxPort{&boxes};
};

TEST_F(TMemberDialogTest, ANewMemberByTheServiceGetsPort8007AndEditingItWithTheServiceStoresPort0) {
  TfrmMember added(TfrmMember::Mode::New, Keys);
  added.show();
  EXPECT_TRUE(Child<QPushButton>(added, "btnClearAuth")->isHidden());
  ASSERT_TRUE(Ok(added, "bob", false, "ignored.example", "99"));
  const THCMemberPtr member = host.members->Add();
  member->Node().SetAuth("old key");
  added.Apply(member->Node());
  EXPECT_EQ(member->Node().GetName(), "bob");
  EXPECT_EQ(member->Node().GetDispname(), "bob");
  EXPECT_EQ(member->Node().GetPort(), 8007);
  EXPECT_EQ(member->Node().GetAddr(), "");
  EXPECT_EQ(member->Node().GetAuth(), "");

  // Stored port 0 shows as 8007; the service method stores 0; dispname stays.
  member->Node().SetDispname("Bobby");
  member->Node().SetPort(0);
  TfrmMember edit(TfrmMember::Mode::Edit, Keys);
  edit.Load(member->Node());
  edit.show();
  EXPECT_EQ(Child<QLineEdit>(edit, "lePort")->text(), "8007");
  EXPECT_TRUE(Child<QRadioButton>(edit, "rbEasy")->isChecked());
  EXPECT_FALSE(Child<QPushButton>(edit, "btnClearAuth")->isHidden());
  ASSERT_TRUE(Ok(edit, "bob", false, "", "8007"));
  edit.Apply(member->Node());
  EXPECT_EQ(member->Node().GetPort(), 0);
  EXPECT_EQ(member->Node().GetDispname(), "Bobby");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(TMemberDialogTest, TheKeyIsClearedOnlyByOkAfterClearKey) {
  const THCMemberPtr member = host.AddMember("bob", "10.0.0.2", 8100, "the key");
  {
    TfrmMember edit(TfrmMember::Mode::Edit, Keys);
    edit.Load(member->Node());
    edit.show();
    EXPECT_TRUE(Child<QRadioButton>(edit, "rbDirect")->isChecked());
    Child<QPushButton>(edit, "btnClearAuth")->click();
    Child<QPushButton>(edit, "btnCancel")->click();
    EXPECT_EQ(edit.result(), QDialog::Rejected);
  }
  EXPECT_EQ(member->Node().GetAuth(), "the key");
  TfrmMember edit(TfrmMember::Mode::Edit, Keys);
  edit.Load(member->Node());
  edit.show();
  Child<QPushButton>(edit, "btnClearAuth")->click();
  ASSERT_TRUE(Ok(edit, "bob", true, "10.0.0.3", "8101"));
  edit.Apply(member->Node());
  EXPECT_EQ(member->Node().GetAuth(), "");
  EXPECT_EQ(member->Node().GetAddr(), "10.0.0.3");
  EXPECT_EQ(member->Node().GetPort(), 8101);
}

TEST_F(TMemberDialogTest, EachFailedCheckShowsItsMessageAndKeepsTheDialogOpen) {
  struct Case {
    const char* name;
    bool direct;
    const char* addr;
    const char* port;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"  ", false, "", "", {"frmMember/MSG_SETID"}},
      {"bob", true, "host", "abc", {"frmMember/MSG_INVALID"}},
      {"bob", true, "host", "-1", {"frmMember/MSG_INVALID"}},
      {"bob", true, "host", "99999999999", {"frmMember/MSG_INVALID"}},
      {"bob", true, " ", "x", {"frmMember/MSG_SETADDR", "frmMember/MSG_INVALID"}},
      {"", true, "", "8007", {"frmMember/MSG_SETID", "frmMember/MSG_SETADDR"}},
  };
  for (const Case& c : cases) {
    boxes.shown.clear();
    TfrmMember dialog(TfrmMember::Mode::New, Keys);
    dialog.show();
    EXPECT_FALSE(Ok(dialog, c.name, c.direct, c.addr, c.port)) << c.name << "/" << c.port;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Texts(), c.messages) << c.name << "/" << c.port;
    for (const TShownMessageBox& box : boxes.shown) {
      EXPECT_EQ(box.caption, "gen/EXCL");
      EXPECT_EQ(box.type, kMbOk | kMbIconError);
    }
  }
  boxes.shown.clear();
  TfrmMember dialog(TfrmMember::Mode::New, Keys);
  dialog.show();
  EXPECT_TRUE(Ok(dialog, "bob", true, "host", "0")) << "port 0 is a number";
  EXPECT_TRUE(boxes.shown.empty());
}

struct TLoginTest : ::testing::Test {
  TLoginTest() {
    QtTestApp();
    env.text = [](const std::string& section, const std::string& key) -> std::string {
      if (section == "frmLogin" && key == "403") return "Wrong ID or password.";
      if (section == "frmLogin" && key == "500") return "";
      return section + "/" + key;
    };
    env.login = [this](const std::string& name, const std::string& pass) {
      logins.push_back(name + ":" + pass);
      return reply;
    };
    env.storeEnabled = [this](bool enabled) { stored.push_back(enabled); };
  }

  TLoginDialogEnv env;
  TServiceLoginReply reply;
  std::vector<std::string> logins;
  std::vector<bool> stored;
  TFakeMessageBox boxes;
  ScopedMessageBoxPort boxPort{&boxes};
};

TEST_F(TLoginTest, ABlankIdIsRefusedAndWithoutTheServiceNothingIsSentButTheTickIsStored) {
  TfrmLogin dialog(env, "   ", "pw", nullptr);
  dialog.show();
  EXPECT_TRUE(Child<QCheckBox>(dialog, "cbUseService")->isChecked());
  EXPECT_FALSE(dialog.TryOk());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "frmLogin/SPECIFY_ID");
  EXPECT_EQ(boxes.shown[0].caption, "frmLogin/MSG_EXCLAMATION");
  EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconWarning);
  EXPECT_TRUE(stored.empty());

  Child<QLineEdit>(dialog, "leName")->setText("alice");
  Child<QCheckBox>(dialog, "cbUseService")->setChecked(false);
  EXPECT_TRUE(dialog.TryOk());
  EXPECT_TRUE(logins.empty());
  EXPECT_EQ(stored, (std::vector<bool>{false}));
  const TLoginResult result = dialog.Result();
  EXPECT_EQ(result.result, kIdOk);
  EXPECT_EQ(result.name, "alice");
  EXPECT_EQ(result.pass, "pw");
  EXPECT_FALSE(result.enabled);
}

TEST_F(TLoginTest, ARefusedLoginShowsTheTextOfItsStatusCodeAndKeepsTheDialog) {
  TfrmLogin dialog(env, "alice", "wrong", nullptr);
  dialog.show();
  reply = {false, 403};
  EXPECT_FALSE(dialog.TryOk());
  reply = {false, 500};
  EXPECT_FALSE(dialog.TryOk());
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, "Wrong ID or password.");
  EXPECT_EQ(boxes.shown[0].caption, "frmLogin/MSG_ERROR");
  EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconError);
  EXPECT_EQ(boxes.shown[1].text, "") << "a code without a text shows an empty message";
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Result().result, kIdCancel);

  reply = {true, 200};
  Child<QLineEdit>(dialog, "lePass")->setText("right");
  EXPECT_TRUE(dialog.TryOk());
  EXPECT_EQ(logins, (std::vector<std::string>{"alice:wrong", "alice:wrong", "alice:right"}));
  EXPECT_EQ(stored, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(dialog.Result().enabled);
  EXPECT_EQ(Child<QLineEdit>(dialog, "lePass")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Child<QLineEdit>(dialog, "leName")->maxLength(), 32);
}

}  // namespace
}  // namespace tarnix::test
