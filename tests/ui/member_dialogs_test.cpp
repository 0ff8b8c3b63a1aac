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
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/support/FreePort.h"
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
      if (section == "frmLogin" && key == "HTTP_STATUS") return "HTTP %d";
      if (section == "frmLogin" && key == "REFUSED") return "Refused, code %d.";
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

TEST_F(TLoginTest, ARefusedLoginSaysWhyAndKeepsTheDialog) {
  TfrmLogin dialog(env, "alice", "wrong", nullptr);
  dialog.show();
  const struct {
    TServiceLoginReply reply;
    std::string message;
  } cases[] = {
      {{false, 403, 200, ""}, "Wrong ID or password."},
      // No reply came: the service could not be reached, whatever the code.
      {{false, 300, 0, "InternetOpenUrl error"}, "frmLogin/300"},
      // Another server's page: its HTTP status, not the number its body starts with.
      {{false, 403, 404, ""}, "HTTP 404"},
      // A code without a text of its own, and the service's own 300.
      {{false, 500, 200, ""}, "Refused, code 500."},
      {{false, 300, 200, ""}, "Refused, code 300."},
  };
  for (const auto& c : cases) {
    boxes.shown.clear();
    reply = c.reply;
    EXPECT_FALSE(dialog.TryOk()) << c.message;
    ASSERT_EQ(boxes.shown.size(), 1u) << c.message;
    EXPECT_EQ(boxes.shown[0].text, c.message);
    EXPECT_EQ(boxes.shown[0].caption, "frmLogin/MSG_ERROR");
    EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconError);
  }
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Result().result, kIdCancel);

  reply = {true, 200, 200, ""};
  Child<QLineEdit>(dialog, "lePass")->setText("right");
  EXPECT_TRUE(dialog.TryOk());
  std::vector<std::string> expected(std::size(cases), "alice:wrong");
  expected.push_back("alice:right");
  EXPECT_EQ(logins, expected);
  EXPECT_EQ(stored, std::vector<bool>(expected.size(), true));
  EXPECT_TRUE(dialog.Result().enabled);
  EXPECT_EQ(Child<QLineEdit>(dialog, "lePass")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Child<QLineEdit>(dialog, "leName")->maxLength(), 32);
}

#ifdef TARNIX_SERVICE_PROGRAM
// The real client as the program holds it.
class TClientPort final : public IConnectionService {
 public:
  explicit TClientPort(TConnectionService& client) : client_(client) {}
  bool Login(const std::string& name, const std::string& pass, bool hashPassword,
             int port) override {
    return client_.Login(name, pass, hashPassword, port);
  }
  void MarkLoggedIn() override {}
  void GetMemberAddresses() override {}
  void Logout() override {}
  TConnectionService* Client() override { return &client_; }

 private:
  TConnectionService& client_;
};

// Through the real client and a real tarnix-service: a wrong password, a URL
// the service has no page at (it answers HTTP 404 with "404", which is not
// "unknown ID") and no server at all each get a message of their own.
TEST_F(TLoginTest, ARefusalFromTheRealServiceSaysWhatHappened) {
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  ASSERT_EQ(
      HttpGet(service.BaseUrl() + "serv.php?job=login&name=alice&pass=right&port=0&ver=13", "test"),
      "200\r\n");
  env.text = [](const std::string& section, const std::string& key) -> std::string {
    if (key == "HTTP_STATUS" || key == "REFUSED") return section + "/" + key + " %d";
    return section + "/" + key;
  };
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {service.BaseUrl() + "serv.php", "frmLogin/403"},
      {service.BaseUrl() + "elsewhere.php", "frmLogin/HTTP_STATUS 404"},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/tarnix/serv.php", "frmLogin/300"},
  };
  for (const auto& c : cases) {
    TCoreTestHost host("alice");
    TConnectionServiceSettings settings;
    settings.serviceUrl = c.url;
    TConnectionService client(*host.members, settings);
    TClientPort port(client);
    env.login = [&port](const std::string& name, const std::string& pass) {
      return LastLoginReply(port, port.Login(name, pass, false, 0));
    };
    boxes.shown.clear();
    TfrmLogin dialog(env, "alice", "wrong", nullptr);
    EXPECT_FALSE(dialog.TryOk()) << c.url;
    ASSERT_EQ(boxes.shown.size(), 1u) << c.url;
    EXPECT_EQ(boxes.shown[0].text, c.message) << c.url;
  }
}
#endif

}  // namespace
}  // namespace tarnix::test
