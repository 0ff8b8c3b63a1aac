// The settings dialog on the offscreen platform over a real configuration
// file in a scratch folder: every element read on show and written on OK,
// Cancel, the bad entries, the presets, the account and port rules, the
// autostart entry, the plugin pages and the live links of a real member core.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/MessageBox.h"
#include "config/hcConfig.h"
#include "core/members/MemberIdentity.h"
#include "core/members/MemberList.h"
#include "core/members/PostAuthentication.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "transport/connection/TranserThread.h"
#include "transport/secure/TlsContext.h"
#include "transport/secure/TlsIdentity.h"
#include "transport/secure/TlsPolicy.h"
#include "ui/Autostart.h"
#include "ui/LoginDialog.h"
#include "ui/SettingsDialog.h"

namespace tarnix::test {
namespace {

// Looks a control up by its object name anywhere in the dialog. A missing control is recorded as a
// failure that names it, and the pointer is returned even then.
template <typename T>
T* Child(QWidget& dialog, const char* name) {
  T* child = dialog.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Stands in for the connection service. Each call is appended to calls as text, so a test can
// compare the exact order of log-outs and log-ins. accept is what Login answers, and loggedIn is
// what Logined answers.
class TRecordingService final : public IConnectionService {
 public:
  bool Login(const std::string& name, const std::string& pass, bool hash, int port) override {
    // The call is recorded as name, password, "hashed" or "plain", then the port, for example
    // "Login alice new hashed 8007", which is the form the account cases expect.
    calls.push_back("Login " + name + " " + pass + " " + (hash ? "hashed" : "plain") + " " +
                    std::to_string(port));
    return accept;
  }
  void MarkLoggedIn() override { calls.push_back("MarkLoggedIn"); }
  void GetMemberAddresses() override { calls.push_back("GetMemberAddresses"); }
  void Logout() override { calls.push_back("Logout"); }
  bool Logined() const override { return loggedIn; }
  std::vector<std::string> calls;
  bool accept = true;
  bool loggedIn = true;
};

struct TSettingsFixture : ::testing::Test {
  // boxPort is built from boxes, which is declared before it, so the fake box already exists when
  // the port is installed. While the fixture lives, message boxes are recorded in boxes.shown
  // instead of being shown.
  TSettingsFixture() : boxPort(&boxes) {
    QtTestApp();
    // Points the XDG configuration home into the scratch folder. An autostart entry written on OK
    // then lands under folder/xdg and never in the real user's configuration.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "xdg").string()));
    // Two empty language folders give the language list two entries. Index 0 is english, which the
    // first test relies on when it stores "english".
    std::filesystem::create_directories(folder / "language" / "english");
    std::filesystem::create_directories(folder / "language" / "japanese");
    // The file does not exist yet, so Saved() returns an empty string until a test or OK writes
    // it.
    config = LoadConfig(file);
    // Only these five keys have texts and every other lookup gives an empty string, so the texts
    // the fake box records can be compared exactly.
    env.text = [](const std::string& section, const std::string& key) {
      if (section == "frmSetting" && key == "ALERT_CHANGEPORT") return std::string("port changed");
      if (section == "frmSetting" && key == "MSG_BADPORT") return std::string("bad port");
      if (section == "frmSetting" && key == "MSG_BADDISPNAME") return std::string("bad name");
      if (section == "frmLogin" && key == "403") return std::string("refused");
      return std::string();
    };
    // The lambda reads the member at each call. A test that assigns another document to config
    // before building the dialog is therefore seen by the dialog.
    env.config = [this] { return config; };
    // The space in the folder name means the program path needs quoting in the autostart Exec line
    // checked later.
    env.programFile = folder / "bin dir" / "tarnix";
    env.languageFolder = folder / "language";
    env.connectionService = [this] { return &service; };
    env.refreshOwnState = [this] { ++refreshes; };
    env.setTaskButton = [this](bool visible) { taskButtons.push_back(visible); };
    // This is only the service's base address; the tag test finds the status image under it.
    env.serviceBase = [] { return std::string("http://tarnix.example.org/tarnix/"); };
  }

  // The stored document as the file holds it now ("" before the first save).
  std::string Saved() const { return ReadFile(file.path); }

  // Declared first because file and the environment's paths are built from it, and members are
  // constructed in declaration order.
  TTempFolder folder;
  ConfigFile file{folder / "config.dat"};
  TXMLConfigType config;
  TFakeMessageBox boxes;
  ScopedMessageBoxPort boxPort;
  TRecordingService service;
  TSettingsEnv env;
  int refreshes = 0;
  std::vector<bool> taskButtons;
};

TEST_F(TSettingsFixture, EveryElementIsShownAndStoredOnOk) {
  // Each stored element is set here, then read from its control, then changed in the dialog and
  // read back from the file.
  const TXMLSettingType setting = config.GetSetting();
  const TXMLSysconType syscon = config.GetSyscon();
  setting.GetRegistation().SetName("alice");
  setting.GetRegistation().SetPass("old");
  setting.GetRegistation().SetEnabled(false);
  setting.GetServer().SetPort(8007);
  setting.GetServer().SetUpnp(false);
  setting.GetSender().SetPackettype(1);
  setting.GetSender().SetBuffersize(4096);
  setting.GetProfile().SetDispname("Alice");
  syscon.SetWinstart(false);
  syscon.SetAutohide(true);
  syscon.SetTaskbutton(false);
  syscon.SetVercheck(true);
  syscon.SetShowonstart(false);
  syscon.SetLanguage("japanese");

  TfrmSetting dialog(env);
  dialog.show();
  EXPECT_EQ(Child<QLineEdit>(dialog, "leName")->text(), "alice");
  EXPECT_FALSE(Child<QCheckBox>(dialog, "cbServiceEnabled")->isChecked());
  // While the service is disabled, the name can be edited and the account button is off.
  EXPECT_FALSE(Child<QLineEdit>(dialog, "leName")->isReadOnly());
  EXPECT_FALSE(Child<QPushButton>(dialog, "btnUserReg")->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(dialog, "lePort")->text(), "8007");
  EXPECT_FALSE(Child<QCheckBox>(dialog, "cbUPnP")->isChecked());
  EXPECT_EQ(Child<QComboBox>(dialog, "cbPacketType")->currentIndex(), 1);
  // No preset is stored; index 2 is derived from the stored 4096-byte buffer through
  // EnvironmentPresetFor.
  EXPECT_EQ(Child<QComboBox>(dialog, "cbEnvironment")->currentIndex(), 2);
  EXPECT_EQ(Child<QSpinBox>(dialog, "spinBufferSize")->value(), 4096);
  EXPECT_EQ(Child<QLineEdit>(dialog, "leDispName")->text(), "Alice");
  EXPECT_FALSE(Child<QCheckBox>(dialog, "cbWinStart")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(dialog, "cbAutoHide")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(dialog, "cbTaskBar")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(dialog, "cbVerup")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(dialog, "cbShowOnStart")->isChecked());
  EXPECT_EQ(Child<QComboBox>(dialog, "cbLang")->currentText(), "japanese");
  EXPECT_EQ(Child<QLabel>(dialog, "lblExepath")->text(),
            QString::fromStdString(env.programFile.string()));

  Child<QLineEdit>(dialog, "leName")->setText("alice2");
  Child<QLineEdit>(dialog, "lePort")->setText("9001");
  Child<QCheckBox>(dialog, "cbUPnP")->setChecked(true);
  Child<QComboBox>(dialog, "cbPacketType")->setCurrentIndex(2);
  Child<QSpinBox>(dialog, "spinBufferSize")->setValue(20000);
  // Surrounding blanks are kept as typed; only a name made wholly of blanks is refused, as the
  // bad-entry cases show.
  Child<QLineEdit>(dialog, "leDispName")->setText(" Alice A. ");
  Child<QCheckBox>(dialog, "cbWinStart")->setChecked(true);
  Child<QCheckBox>(dialog, "cbAutoHide")->setChecked(false);
  Child<QCheckBox>(dialog, "cbTaskBar")->setChecked(true);
  Child<QCheckBox>(dialog, "cbVerup")->setChecked(false);
  Child<QCheckBox>(dialog, "cbShowOnStart")->setChecked(true);
  Child<QComboBox>(dialog, "cbLang")->setCurrentIndex(0);
  // TryOk runs the checks and the save that OK performs, and returns false when an entry is
  // refused, so the tests need no click.
  ASSERT_TRUE(dialog.TryOk());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // What the file holds now, read back as a new document.
  const TXMLConfigType stored = LoadConfig(file);
  const TXMLSettingType s = stored.GetSetting();
  const TXMLSysconType c = stored.GetSyscon();
  EXPECT_EQ(s.GetRegistation().GetName(), "alice2");
  // The registration stays disabled, so the password is stored empty.
  EXPECT_EQ(s.GetRegistation().GetPass(), "");  // the service is not used
  EXPECT_FALSE(s.GetRegistation().GetEnabled());
  EXPECT_EQ(s.GetServer().GetPort(), 9001);
  EXPECT_TRUE(s.GetServer().GetUpnp());
  EXPECT_EQ(s.GetSender().GetPackettype(), 2);
  EXPECT_EQ(s.GetSender().GetBuffersize(), 20000);
  EXPECT_EQ(s.GetProfile().GetDispname(), " Alice A. ");  // as typed
  EXPECT_TRUE(c.GetWinstart());
  EXPECT_FALSE(c.GetAutohide());
  EXPECT_TRUE(c.GetTaskbutton());
  EXPECT_FALSE(c.GetVercheck());
  EXPECT_TRUE(c.GetShowonstart());
  EXPECT_EQ(c.GetLanguage(), "english");
  // The task-button hook ran once with the new value, and the own-state refresh ran once.
  EXPECT_EQ(taskButtons, std::vector<bool>{true});
  EXPECT_EQ(refreshes, 1);
  // The service was off before and after: no log-out, no log-in.
  EXPECT_TRUE(service.calls.empty());
  // Only the port warning was shown.
  ASSERT_EQ(boxes.shown.size(), 1u);
  // The port moved from 8007 to 9001, and that alone draws a warning.
  EXPECT_EQ(boxes.shown[0].text, "port changed");
}

TEST_F(TSettingsFixture, CancelAndTheCloseButtonStoreNothing) {
  // Saving first gives the file a content to compare against after each close.
  SaveConfig(config);
  const std::string before = Saved();
  const std::string document = ConfigText(config);
  // The false pass clicks Cancel and the true pass closes the window; both must leave the dialog
  // rejected.
  for (const bool closeButton : {false, true}) {
    TfrmSetting dialog(env);
    dialog.show();
    Child<QLineEdit>(dialog, "leDispName")->setText("changed");
    Child<QLineEdit>(dialog, "lePort")->setText("1234");
    Child<QCheckBox>(dialog, "cbWinStart")->setChecked(true);
    if (closeButton) {
      dialog.close();
    } else {
      Child<QPushButton>(dialog, "btnCancel")->click();
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Neither the document in memory nor the file changed, and the ticked cbWinStart wrote no
    // autostart entry.
    EXPECT_EQ(ConfigText(config), document);
    EXPECT_EQ(Saved(), before);
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(TSettingsFixture, BadEntriesKeepTheDialogOpenAndWriteNothing) {
  struct Case {
    const char* port;
    const char* dispName;
    const char* message;
  };
  // Ports that are not a number, zero, above 65535, empty, negative or with an inner space each
  // give "bad port". Display names made only of blanks give "bad name", with the valid port 8007.
  for (const Case& c :
       {Case{"abc", "A", "bad port"}, Case{"0", "A", "bad port"}, Case{"65536", "A", "bad port"},
        Case{"", "A", "bad port"}, Case{"-5", "A", "bad port"}, Case{"80 80", "A", "bad port"},
        Case{"8007", "   ", "bad name"}, Case{"8007", "\t", "bad name"}}) {
    boxes.shown.clear();
    const std::string document = ConfigText(config);
    TfrmSetting dialog(env);
    dialog.show();
    Child<QLineEdit>(dialog, "lePort")->setText(c.port);
    Child<QLineEdit>(dialog, "leDispName")->setText(c.dispName);
    // Refused: the dialog stays visible and shows exactly one error box.
    EXPECT_FALSE(dialog.TryOk()) << c.port << "/" << c.dispName;
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, c.message);
    EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconError);
    EXPECT_EQ(ConfigText(config), document);
    // This test never saved the configuration, so the file is still empty.
    EXPECT_EQ(Saved(), "");
  }
  // The buffer size cannot leave its range.
  TfrmSetting dialog(env);
  auto* spin = Child<QSpinBox>(dialog, "spinBufferSize");
  // The spin box clamps its value: 100 becomes the minimum 1024, and 1 << 20 (1048576) becomes the
  // maximum 131072.
  spin->setValue(100);
  EXPECT_EQ(spin->value(), 1024);
  spin->setValue(1 << 20);
  EXPECT_EQ(spin->value(), 131072);
}

TEST_F(TSettingsFixture, EmptyDisplayNameTakesTheUserName) {
  config.GetSetting().GetRegistation().SetName("alice");
  TfrmSetting dialog(env);
  dialog.show();
  // A cleared display name is not refused; OK stores the user name in its place.
  Child<QLineEdit>(dialog, "leDispName")->clear();
  ASSERT_TRUE(dialog.TryOk());
  EXPECT_EQ(config.GetSetting().GetProfile().GetDispname(), "alice");
}

TEST_F(TSettingsFixture, PresetsFollowTheStoredSizeAndSetTheBufferSize) {
  struct Case {
    int stored, preset;
  };
  // The boundaries: up to 1024 bytes is preset 0, 1025 is already preset 1, 32767 is preset 9,
  // 32768 through 65536 are preset 10, and 131073 is preset 11.
  for (const Case& c : {Case{65535, 10}, Case{65536, 10}, Case{131073, 11}, Case{1000, 0},
                        Case{1024, 0}, Case{1025, 1}, Case{32767, 9}, Case{32768, 10}}) {
    EXPECT_EQ(EnvironmentPresetFor(c.stored), c.preset) << c.stored;
  }
  config.GetSetting().GetSender().SetBuffersize(65535);
  TfrmSetting dialog(env);
  dialog.show();
  auto* presets = Child<QComboBox>(dialog, "cbEnvironment");
  auto* spin = Child<QSpinBox>(dialog, "spinBufferSize");
  // Twelve presets, indices 0 to 11; 65535 selects index 10.
  EXPECT_EQ(presets->count(), 12);
  EXPECT_EQ(presets->currentIndex(), 10);
  EXPECT_EQ(spin->value(), 65535);  // showing a preset does not change the size
  presets->setCurrentIndex(9);
  // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the test
  // emits it by hand. Preset 9 then sets the size to 32767, and OK stores that value.
  emit presets->activated(9);
  EXPECT_EQ(spin->value(), 32767);
  ASSERT_TRUE(dialog.TryOk());
  EXPECT_EQ(config.GetSetting().GetSender().GetBuffersize(), 32767);
}

TEST_F(TSettingsFixture, AccountChangesOnlyOnOkAfterTheCheckAndAFailureKeepsTheRunningLogin) {
  const TXMLRegistationType registation = config.GetSetting().GetRegistation();
  // Every log-in in the cases uses this port, which is why each expected Login ends in 8007.
  config.GetSetting().GetServer().SetPort(8007);
  struct Case {
    bool enabled;      // stored
    bool ticked;       // in the dialog
    const char* name;  // typed
    const char* pass;  // entered through the login dialog (checked there); null: none
    bool accept;       // the service's answer to the login on OK
    std::vector<std::string> calls;
    const char* storedName;
    const char* storedPass;
    bool refused;
  };
  const Case cases[] = {
      // Only the password changed: out and in again, with the old port.
      {true,
       true,
       "alice",
       "new",
       true,
       {"Logout", "Login alice new hashed 8007"},
       "alice",
       "new",
       false},
      // The service refuses on OK: the message, and the old login is made again.
      {true,
       true,
       "alice",
       "bad",
       false,
       {"Logout", "Login alice bad hashed 8007", "Login alice old hashed 8007"},
       "alice",
       "old",
       true},
      // Nothing changed: nothing happens.
      {true, true, "alice", nullptr, true, {}, "alice", "old", false},
      // Unticked: the name is stored, the password emptied, after a log-out.
      {true, false, "bob", nullptr, true, {"Logout"}, "bob", "", false},
  };
  for (const Case& c : cases) {
    registation.SetName("alice");
    registation.SetPass("old");
    registation.SetEnabled(c.enabled);
    service.calls.clear();
    service.accept = c.accept;
    boxes.shown.clear();
    // Stands in for the login dialog. It must be opened with the stored name and password, and it
    // answers OK with the case's name, the case's password or the old one, and the case's tick.
    env.loginDialog = [&](const std::string& name, const std::string& pass) {
      EXPECT_EQ(name, "alice");
      EXPECT_EQ(pass, "old");
      return TLoginResult{kIdOk, c.name, c.pass ? c.pass : "old", c.ticked};
    };
    TfrmSetting dialog(env);
    dialog.show();
    auto* ticked = Child<QCheckBox>(dialog, "cbServiceEnabled");
    auto* name = Child<QLineEdit>(dialog, "leName");
    // With a password the account button drives the change. The ticked box keeps the name
    // read-only meanwhile, and the check alone never reaches the running service.
    if (c.pass != nullptr) {
      ASSERT_TRUE(ticked->isChecked());
      EXPECT_TRUE(name->isReadOnly());
      Child<QPushButton>(dialog, "btnUserReg")->click();
      // The dialog's check is all that ran: the running login is untouched until OK.
      EXPECT_TRUE(service.calls.empty()) << ::testing::PrintToString(service.calls);
    } else {
      // The box starts ticked from the stored account. Unticking it is what makes the name
      // editable; then the case's tick is restored.
      ticked->setChecked(c.ticked);
      ticked->setChecked(false);  // the name can be typed only while unticked
      name->setText(c.name);
      ticked->setChecked(c.ticked);
    }
    EXPECT_EQ(name->isReadOnly(), c.ticked);
    // Only OK reaches the service, in the order given in calls. In the refused case OK still
    // succeeds, after logging in again with the old password.
    ASSERT_TRUE(dialog.TryOk());
    EXPECT_EQ(service.calls, c.calls) << c.name;
    EXPECT_EQ(registation.GetName(), c.storedName);
    EXPECT_EQ(registation.GetPass(), c.storedPass);
    EXPECT_EQ(registation.GetEnabled(), c.ticked);
    // The refusal shows the frmLogin 403 text, and only the refused case shows it.
    EXPECT_EQ(!boxes.shown.empty() && boxes.shown[0].text == "refused", c.refused);
  }
}

TEST_F(TSettingsFixture, AnAccountNotCheckedIsRefusedAndCancelLeavesTheLoginAlone) {
  const TXMLRegistationType registation = config.GetSetting().GetRegistation();
  registation.SetName("alice");
  registation.SetPass("old");
  registation.SetEnabled(true);
  // Typed while unticked, then ticked again: never checked at the service.
  {
    TfrmSetting dialog(env);
    dialog.show();
    auto* ticked = Child<QCheckBox>(dialog, "cbServiceEnabled");
    // Unticking and ticking again turns the typed name into a new account that was never checked,
    // so TryOk refuses it with one box and without a service call.
    ticked->setChecked(false);
    Child<QLineEdit>(dialog, "leName")->setText("carol");
    ticked->setChecked(true);
    EXPECT_FALSE(dialog.TryOk());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(service.calls.empty()) << ::testing::PrintToString(service.calls);
  }
  // Checked through the login dialog, then Cancel: nothing reaches the service.
  {
    // The login dialog accepts a new account, but reject discards it, so the stored account and
    // the service stay as they were.
    env.loginDialog = [](const std::string&, const std::string&) {
      return TLoginResult{kIdOk, "carol", "secret", true};
    };
    TfrmSetting dialog(env);
    dialog.show();
    Child<QPushButton>(dialog, "btnUserReg")->click();
    dialog.reject();
  }
  EXPECT_TRUE(service.calls.empty()) << ::testing::PrintToString(service.calls);
  EXPECT_EQ(registation.GetName(), "alice");
  EXPECT_EQ(registation.GetPass(), "old");
}

#ifdef TARNIX_SERVICE_PROGRAM
// The running client and, for the checks, a client of its own, as the
// program holds them.
class TCheckingClientPort final : public IConnectionService {
 public:
  TCheckingClientPort(TConnectionService& running, TConnectionService& checker)
      : running_(running), checker_(checker) {}
  // Log-in, log-out and the logged-in state all go to the running client.
  bool Login(const std::string& name, const std::string& pass, bool hash, int port) override {
    return running_.Login(name, pass, hash, port);
  }
  // Both of these do nothing for this port.
  void MarkLoggedIn() override {}
  void GetMemberAddresses() override {}
  void Logout() override { running_.Logout(); }
  bool Logined() const override { return running_.Logined(); }
  // The check runs on the second client, so checking an account never touches the running client's
  // session. ok means code 200; the HTTP status and the error come from the checker's last
  // request.
  TAccountCheckReply CheckAccount(const std::string& name, const std::string& pass) override {
    const int code = checker_.CheckAccount(name, pass);
    return {code == 200, code, checker_.LastRequest().httpStatus, checker_.LastRequest().error};
  }
  TConnectionService* Client() override { return &running_; }

 private:
  TConnectionService& running_;
  TConnectionService& checker_;
};

// Against a real tarnix-service: a wrong password typed in Account... is
// found out by the check alone; the running login, Cancel or not, stays as
// the service has it. A checked new account replaces it only on OK.
TEST_F(TSettingsFixture, AWrongPasswordNeverLogsTheRunningProgramOut) {
  // Starts the service program. A port of 0 means it did not come up, and its output is printed.
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  const std::string serv = service.BaseUrl() + "serv.php";
  // A second account logs in over plain HTTP so that it can look up the running account later;
  // "200\r\n" is the success answer.
  ASSERT_EQ(HttpGet(serv + "?job=login&name=bob&pass=bobpw&port=0&ver=13", "t"), "200\r\n");
  TCoreTestHost host("alice");
  TConnectionServiceSettings clientSettings;
  clientSettings.serviceUrl = serv;
  // Both clients share the host's member list and the service address.
  TConnectionService running(*host.members, clientSettings);
  TConnectionService checker(*host.members, clientSettings);
  TCheckingClientPort port(running, checker);
  config.GetSetting().GetServer().SetPort(9000);
  const TXMLRegistationType registation = config.GetSetting().GetRegistation();
  registation.SetName("alice");
  registation.SetPass("pw");
  registation.SetEnabled(true);
  // The running account is logged in on port 9000 before any dialog opens, as in the running
  // program.
  ASSERT_TRUE(running.Login("alice", "pw", false, 9000));
  env.connectionService = [&port] { return &port; };
  // Where bob's look-up finds alice: her port while she is logged in.
  const auto aliceSeen = [&] {
    // The look-up carries the hash the service protocol requires. Its answer contains port=9000
    // while the running account is logged in.
    return HttpGet(serv + "?job=get&name=bob&pass=" + service_protocol::Md5Hex("bobalicebobpw") +
                       "&user=alice",
                   "t");
  };
  ASSERT_NE(aliceSeen().find("port=9000"), std::string::npos) << aliceSeen();

  // The account dialog as the program runs it: OK only after the check.
  std::string typedName = "alice";
  std::string typedPass = "wrong";
  // Runs the real login dialog with the account check as its log-in and fills in typedName and
  // typedPass. Both are captured by reference, so each phase sets its own values.
  env.loginDialog = [&](const std::string& name, const std::string& pass) {
    TLoginDialogEnv check;
    check.login = [&port](const std::string& n, const std::string& p) {
      const TAccountCheckReply c = port.CheckAccount(n, p);
      // A 404 from the check is accepted as well as a 200; any other code is a refusal.
      return TServiceLoginReply{c.ok || c.statusCode == 404, c.statusCode, c.httpStatus, c.error,
                                ""};
    };
    TfrmLogin dialog(check, name, pass, nullptr);
    dialog.findChild<QLineEdit*>("leName")->setText(QString::fromStdString(typedName));
    dialog.findChild<QLineEdit*>("lePass")->setText(QString::fromStdString(typedPass));
    dialog.TryOk();
    return dialog.Result();
  };
  {
    TfrmSetting dialog(env);
    dialog.show();
    Child<QPushButton>(dialog, "btnUserReg")->click();
    ASSERT_EQ(boxes.shown.size(), 1u) << "the check's refusal";
    dialog.reject();
  }
  // After the refusal and the reject, the running client is still logged in, still seen on port
  // 9000, and the stored password is unchanged.
  EXPECT_TRUE(running.Logined());
  EXPECT_NE(aliceSeen().find("port=9000"), std::string::npos) << aliceSeen();
  EXPECT_EQ(registation.GetPass(), "pw");

  // A right password for a new account: nothing changes until OK.
  typedName = "carol";
  typedPass = "carolpw";
  boxes.shown.clear();
  TfrmSetting dialog(env);
  dialog.show();
  Child<QPushButton>(dialog, "btnUserReg")->click();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_NE(aliceSeen().find("port=9000"), std::string::npos) << aliceSeen();
  // Only now does the running client log out and back in under the new name; the look-up then
  // reports the old account as logged out.
  ASSERT_TRUE(dialog.TryOk());
  EXPECT_TRUE(running.Logined());
  EXPECT_EQ(running.Name(), "carol");
  EXPECT_EQ(aliceSeen(), "200\r\nstate=logout\r\n");
  EXPECT_EQ(registation.GetName(), "carol");
  EXPECT_EQ(registation.GetPass(), "carolpw");
  // Logs out so the service holds no session when the test ends.
  running.Logout();
}
#endif

TEST_F(TSettingsFixture, PortChangeWarnsOnceAndTheServerKeepsItsPort) {
  TCoreTestHost host("alice");
  host.Start();
  // The host's server is already listening, on the port that was stored.
  const int listening = host.Port();
  config = host.config;
  TfrmSetting dialog(env);
  dialog.show();
  // Any valid port other than the listening one; at 65535 the next port would be out of range, so
  // it steps down instead.
  const int next = listening == 65535 ? 65534 : listening + 1;
  Child<QLineEdit>(dialog, "lePort")->setText(QString::number(next));
  ASSERT_TRUE(dialog.TryOk());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "port changed");
  EXPECT_EQ(boxes.shown[0].caption, dialog.windowTitle().toStdString());
  EXPECT_EQ(boxes.shown[0].type, kMbOk | kMbIconWarning);
  EXPECT_EQ(config.GetSetting().GetServer().GetPort(), next);
  // The new port is stored, but the running server keeps its listening port; the warning is the
  // only effect for now.
  EXPECT_EQ(host.Port(), listening);

  // The same port again: no warning.
  boxes.shown.clear();
  // The stored port now equals the dialog's, so OK changes nothing and gives no warning.
  TfrmSetting again(env);
  again.show();
  ASSERT_TRUE(again.TryOk());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(TSettingsFixture, AutostartEntryIsWrittenAndRemoved) {
  const std::filesystem::path entry = folder / "xdg" / "autostart" / "tarnix.desktop";
  EXPECT_EQ(AutostartEntryPath(), entry);
  // On, off and on again: each OK writes or removes the entry, and the last pass leaves the entry
  // in place for the text checks.
  for (const bool on : {true, false, true}) {
    TfrmSetting dialog(env);
    dialog.show();
    Child<QCheckBox>(dialog, "cbWinStart")->setChecked(on);
    ASSERT_TRUE(dialog.TryOk());
    EXPECT_EQ(config.GetSyscon().GetWinstart(), on);
    EXPECT_EQ(std::filesystem::exists(entry), on);
  }
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  // The program path, which contains a space, is quoted in Exec.
  EXPECT_NE(text.find("Exec=\"" + env.programFile.string() + "\"\n"), std::string::npos);

  // Without the variable the entry lives below ~/.config.
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString((folder / "home").string()));
  // HOME decides the location when XDG_CONFIG_HOME is unset.
  EXPECT_EQ(AutostartEntryPath(), folder / "home" / ".config" / "autostart" / "tarnix.desktop");
  // Quoting keeps the special characters of a path.
  EXPECT_NE(AutostartEntryText("/opt/a \"b\"/$x%").find("Exec=\"/opt/a \\\\\"b\\\\\"/\\\\$x%%\""),
            std::string::npos);
}

// An installed program starts at log-in through its command in bin/, not
// through the program folder; a build tree or a copied folder by the file itself.
TEST(Autostart, AnInstalledProgramIsStartedThroughItsLinkInBin) {
  // The space in the folder name checks that paths with blanks resolve.
  TTempFolder folder("tarnix launch command");
  const std::filesystem::path program = folder / "usr/lib/tarnix/tarnix";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::create_directories(folder / "usr/bin");
  WriteFile(program, "program");
  // LaunchCommand returns the bin path only when the entry in bin resolves to this very program
  // file.
  EXPECT_EQ(LaunchCommand(program), program);  // no link yet
  WriteFile(folder / "usr/bin/tarnix", "another program");
  EXPECT_EQ(LaunchCommand(program), program);  // not the same file
  std::filesystem::remove(folder / "usr/bin/tarnix");
  // A relative link from usr/bin resolves to the program, so the bin path is returned.
  std::filesystem::create_symlink("../lib/tarnix/tarnix", folder / "usr/bin/tarnix");
  EXPECT_EQ(LaunchCommand(program), folder / "usr/bin/tarnix");
}

// The entry is new, private and never written through a link; a path is
// escaped as desktop entries require, and one that cannot be is refused.
TEST(Autostart, TheEntryIsPrivateEscapedAndNeverWrittenThroughALink) {
  TTempFolder folder("tarnix autostart");
  // This is not a fixture test, so the variable is saved here and restored at the end.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "xdg").string()));
  const std::filesystem::path entry = AutostartEntryPath();
  std::filesystem::create_directories(entry.parent_path());
  const std::filesystem::path victim = folder / "victim";
  WriteFile(victim, "untouched");
  // A symbolic link sits at the entry's name with ".new" appended and points at another file; the
  // write must not go through it.
  std::filesystem::create_symlink(victim, entry.string() + ".new");
  // With umask 0, the 0600 mode checked below comes from SetAutostart itself and not from the
  // process mask.
  const mode_t oldMask = umask(0);
  std::string error;
  const bool written = SetAutostart(true, "/opt/back\\slash/tarnix", error);
  umask(oldMask);
  ASSERT_TRUE(written) << error;
  // The linked file keeps its text, and the entry is a regular file of mode 0600.
  EXPECT_EQ(ReadFile(victim), "untouched");
  struct stat status {};
  ASSERT_EQ(lstat(entry.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // A literal backslash is four in the file (string escape over Exec quoting).
  EXPECT_NE(ReadFile(entry).find("Exec=\"/opt/back\\\\\\\\slash/tarnix\"\n"), std::string::npos);

  // A line break would start a new key: refused, and the entry stays as it was.
  const std::string before = ReadFile(entry);
  // A newline in the path is refused with an error naming a control character, and the entry stays
  // as before. A tab makes AutostartEntryText throw invalid_argument.
  EXPECT_FALSE(SetAutostart(true, "/opt/x\nExec=/tmp/evil", error));
  EXPECT_NE(error.find("control character"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(entry), before);
  EXPECT_THROW(AutostartEntryText("/opt/tab\there"), std::invalid_argument);
  // Puts the variable back as it was, or removes it if it was unset.
  if (saved.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", saved);
  }
}

// A plugin settings page that records its calls.
std::vector<std::string> gPageCalls;
// Records each call as "N:code,param". The parameter is written for code 3 and "page" for any
// other code; the function always returns 0.
template <int N>
intptr_t HCCALL RecordingPage(intptr_t code, intptr_t param) {
  gPageCalls.push_back(std::to_string(N) + ":" + std::to_string(code) + "," +
                       (code == 3 ? std::to_string(param) : std::string("page")));
  return 0;
}

TEST_F(TSettingsFixture, PluginPagesAreToldShownHiddenAndTheOutcome) {
  env.settingPages = [] {
    return std::vector<THCSettingPage>{{"Chat", &RecordingPage<1>}, {"Files", &RecordingPage<2>}};
  };
  for (const bool ok : {true, false}) {
    gPageCalls.clear();
    TfrmSetting dialog(env);
    dialog.show();
    auto* tree = Child<QTreeWidget>(dialog, "tvMenu");
    auto* pages = Child<QStackedWidget>(dialog, "pcSetting");
    // Item 6 of the tree is the plugin list, and its children are the plugin pages in the order
    // settingPages gives them.
    QTreeWidgetItem* plugins = tree->topLevelItem(6);
    ASSERT_EQ(plugins->childCount(), 2);
    EXPECT_EQ(plugins->child(1)->text(0), "Files");
    EXPECT_TRUE(plugins->isExpanded());
    tree->setCurrentItem(plugins->child(0));
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsPlugin");
    // Leaving the first page for the second tells the first page code 2 before the second page
    // gets code 1.
    tree->setCurrentItem(plugins->child(1));  // straight to the next plugin page
    if (ok) {
      ASSERT_TRUE(dialog.TryOk());
    } else {
      Child<QPushButton>(dialog, "btnCancel")->click();
    }
    const std::string outcome = ok ? "1" : "0";
    // Each page gets code 1 when selected and code 2 when left. The second page gets its 2 as the
    // dialog closes. Then each page gets code 3, with 1 after OK and 0 after Cancel.
    EXPECT_EQ(gPageCalls, (std::vector<std::string>{"1:1,page", "1:2,page", "2:1,page", "2:2,page",
                                                    "1:3," + outcome, "2:3," + outcome}));
  }
}

// What the copy buttons of the security page put on the clipboard.
std::string CopiedBy(QWidget& dialog, const char* button) {
  // Clearing first means a button that copies nothing yields an empty string rather than an
  // earlier copy.
  QGuiApplication::clipboard()->clear();
  Child<QPushButton>(dialog, button)->click();
  return QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(TSettingsFixture, TheSecurityPageShowsTheOwnFingerprintAndInvitationForCopying) {
  // A freshly generated identity supplies a real fingerprint.
  const std::string fingerprint = TTlsContext(TTlsIdentity::Generate()).OwnFingerprint();
  config.GetSetting().GetRegistation().SetName("alice");
  env.ownIdentity = [&] { return TOwnIdentity{fingerprint, ""}; };
  {
    TfrmSetting dialog(env);
    dialog.show();
    Child<QTreeWidget>(dialog, "tvMenu")
        ->setCurrentItem(Child<QTreeWidget>(dialog, "tvMenu")->topLevelItem(2));
    EXPECT_EQ(Child<QStackedWidget>(dialog, "pcSetting")->currentWidget()->objectName(),
              "tsSecurity");
    const QString grouped = Child<QLabel>(dialog, "lblFingerprint")->text();
    EXPECT_EQ(grouped.toStdString(), GroupFingerprint(fingerprint));
    // Thirteen groups of four make 52 characters; with 12 separators between them that is 64 in
    // all.
    EXPECT_EQ(grouped.size(), 52 + 12) << "13 groups of four";
    EXPECT_TRUE(Child<QLabel>(dialog, "lblNoIdentity")->isHidden());
    const std::string copied = CopiedBy(dialog, "btnCopyFingerprint");
    EXPECT_EQ(copied, grouped.toStdString());
    // The grouped form parses back to the raw fingerprint.
    EXPECT_EQ(ParseFingerprint(copied), fingerprint);
    // The invitation another member pastes names this account and identity.
    const std::optional<TInvitation> invitation =
        ParseInvitation(CopiedBy(dialog, "btnCopyInvitation"));
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->name, "alice");
    EXPECT_EQ(invitation->fingerprint, fingerprint);
  }
  // Without a user name there is nothing to invite to yet.
  config.GetSetting().GetRegistation().SetName("");
  {
    TfrmSetting dialog(env);
    dialog.show();
    EXPECT_EQ(Child<QLabel>(dialog, "lblInvitation")->text(),
              "Set your user ID on the Connection page first.");
    // Without a name the invitation button is off, while the fingerprint can still be copied.
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnCopyInvitation")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnCopyFingerprint")->isEnabled());
  }
  // Without an identity the page says why and offers nothing to copy.
  env.ownIdentity = [] {
    return TOwnIdentity{"", "identity.key cannot be written: Permission denied"};
  };
  TfrmSetting dialog(env);
  dialog.show();
  auto* why = Child<QLabel>(dialog, "lblNoIdentity");
  EXPECT_FALSE(why->isHidden());
  EXPECT_TRUE(why->text().contains("identity.key cannot be written: Permission denied"))
      << why->text().toStdString();
  EXPECT_FALSE(Child<QPushButton>(dialog, "btnCopyFingerprint")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(dialog, "btnCopyInvitation")->isEnabled());
}

TEST_F(TSettingsFixture, TreeOrderPagesLoginTagAndPluginList) {
  // The space and the ampersand test URL encoding: "alice & co" becomes alice%20%26%20co in the
  // tag.
  config.GetSetting().GetRegistation().SetName("alice & co");
  env.plugins = [] {
    return std::vector<TPluginInfoLines>{
        {"system", "1.0", "The host's own services", "Tarnix", "(c) us"},
        {"chat <b>", "2.1", "Chat", "Someone", "(c) them"}};
  };
  TfrmSetting dialog(env);
  dialog.show();
  auto* tree = Child<QTreeWidget>(dialog, "tvMenu");
  auto* pages = Child<QStackedWidget>(dialog, "pcSetting");
  const char* order[] = {"tsGeneral",   "tsConnection",      "tsSecurity",   "tsTransfer",
                         "tsMessenger", "tsLoginConfirming", "tsPluginList", "tsVersion"};
  // Eight tree entries, each selecting its page in the listed order; the general page is selected
  // first.
  ASSERT_EQ(tree->topLevelItemCount(), 8);
  EXPECT_EQ(pages->currentWidget()->objectName(), "tsGeneral");
  for (int i = 0; i < 8; ++i) {
    tree->setCurrentItem(tree->topLevelItem(i));
    EXPECT_EQ(pages->currentWidget()->objectName(), order[i]);
  }
  // The tag: filled once with the encoded user name, then left alone.
  const QString tag = Child<QPlainTextEdit>(dialog, "mmLink")->toPlainText();
  EXPECT_EQ(tag.count("user=alice%20%26%20co"), 2);
  EXPECT_TRUE(
      tag.startsWith("<a href=\"http://tarnix.example.org/app/tarnix/makelink.php?job=info"));
  EXPECT_TRUE(tag.contains("width=\"100\" height=\"30\" alt=\"tarnix\" border=\"0\""));
  // The status image comes from the service's own address.
  EXPECT_TRUE(tag.contains("src=\"http://tarnix.example.org/tarnix/linker.php?job=status"));
  config.GetSetting().GetRegistation().SetName("bob");
  tree->setCurrentItem(tree->topLevelItem(5));
  // Renaming the account and returning to the page leaves the tag as it was first filled.
  EXPECT_EQ(Child<QPlainTextEdit>(dialog, "mmLink")->toPlainText(), tag);
  // Five lines per plugin, the first in bold; texts are never markup.
  tree->setCurrentItem(tree->topLevelItem(6));
  // The list is plain text, so markup in a plugin name is shown as typed.
  const QString list = Child<QTextBrowser>(dialog, "rePlugins")->toPlainText();
  EXPECT_TRUE(list.contains(
      "system ver.1.0\n The host's own services\n Author: Tarnix\n Copyright: (c) us"))
      << list.toStdString();
  EXPECT_TRUE(list.contains("chat <b> ver.2.1"));
  // No messenger here: the buttons are off and say why.
  EXPECT_FALSE(Child<QPushButton>(dialog, "plRegister")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(dialog, "plCancel")->isEnabled());
  EXPECT_NE(dialog.findChild<QLabel*>("lblNoMessenger"), nullptr);
  EXPECT_EQ(Child<QLabel>(dialog, "lblProtocol")->text(), "StreamWeaver Protocol Version 1.23");
  EXPECT_TRUE(Child<QLabel>(dialog, "lblVer")->text().startsWith("Version "));
}

TEST_F(TSettingsFixture, OnlyOneDialogAndASecondOpenBringsItBackOnTheGeneralPage) {
  TSettingsOpener opener(env);
  // OpenSettings returns kIdOk at once and leaves the dialog open, reachable through Current.
  EXPECT_EQ(opener.OpenSettings(false, 0), kIdOk);
  QPointer<TfrmSetting> first = opener.Current();
  ASSERT_NE(first, nullptr);
  auto* tree = Child<QTreeWidget>(*first, "tvMenu");
  tree->setCurrentItem(tree->topLevelItem(6));
  // A second open returns the same dialog, switched back to the general page.
  EXPECT_EQ(opener.OpenSettings(false, 0), kIdOk);
  EXPECT_EQ(opener.Current(), first);
  EXPECT_EQ(Child<QStackedWidget>(*first, "pcSetting")->currentWidget()->objectName(), "tsGeneral");
  first->close();
  // Closing only schedules the deletion. Flushing the DeferredDelete events carries it out, so the
  // QPointer and Current become null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(first, nullptr);  // closing destroys it
  EXPECT_EQ(opener.Current(), nullptr);
}

TEST_F(TSettingsFixture, OkSetsThePacketTypeOfLiveLinksAndSendsTheDisplayName) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  // The second host accepts the unknown peer. The first host sends the post-authentication
  // exchange on each authentication, which carries the display name across.
  bob.SetNewPeerAnswer(true);
  alice.members->OnMemberAuthenticated = [](THCMemberList&, THCMember& member) {
    SendPostAuthenticationExchange(member);
  };
  const THCMemberPtr member = alice.AddMemberFor(bob);
  member->Connect();
  // PumpUntil drives both hosts until the link is online and connected.
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return member->Online() && member->Connected(); }));
  const THCMemberPtr seen = bob.members->FindByName("alice");
  ASSERT_NE(seen, nullptr);

  config = alice.config;
  // Giving the dialog the live member list lets OK reach the open links.
  env.members = [&] { return alice.members.get(); };
  TfrmSetting dialog(env);
  dialog.show();
  Child<QComboBox>(dialog, "cbPacketType")->setCurrentIndex(2);
  Child<QLineEdit>(dialog, "leDispName")->setText("Alice in settings");
  ASSERT_TRUE(dialog.TryOk());
  // Combo index 2 reaches the live link as packet type 3, while the configuration stores 2.
  EXPECT_EQ(member->Link()->PacketType(), 3);
  // The new display name reaches the other side once both hosts are pumped.
  EXPECT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return seen->Node().GetDispname() == "Alice in settings"; }));
}

}  // namespace
}  // namespace tarnix::test
