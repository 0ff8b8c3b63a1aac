// The main window over a real member core (members in a scratch program
// folder), on the offscreen platform: the member tree's order, images and
// texts, the own line, the action and connection-state pages, the member
// events' alerts, and closing without ending the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/startup/MessageBox.h"
#include "core/members/PresenceStates.h"
#include "plugin/system/SystemUiCalls.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/support/LogCapture.h"
#include "tests/ui/QtTestApp.h"
#include "ui/KeyHook.h"
#include "ui/MainWindow.h"
#include "ui/MemberRows.h"
#include "ui/MemberTreeDelegate.h"
#include "ui/WindowImages.h"

namespace tarnix::test {
namespace {

// Fixed text source for the window: the five connection-state keys under "Utils" and three format
// keys in any section get readable text, and every other pair comes back as "section/key", so an
// assertion such as "mainform/CONNECTION_ERROR" or "Utils/BUSY" shows which key the window asked
// for.
std::string Texts(const std::string& section, const std::string& key) {
  if (section == "Utils") {
    if (key == "DISCONNECTED") return "Disconnected";
    if (key == "CONNECTING") return "Connecting";
    if (key == "ONLINE") return "Online";
    if (key == "TEMPORARILY") return "Be right back";
    if (key == "OFFLINE") return "Offline";
  }
  if (key == "MEMBER_ONLINE") return "%s is online";
  if (key == "MEMBER_INVALID_VERSION") return "%s has another version";
  if (key == "CS_TIME") return "Time %s";
  return section + "/" + key;
}

// Sends a left press and release at one widget-local point, with the global point mapped from it;
// sendEvent delivers both at once without an event loop, and the release carries no held buttons
// since the left one was just let go.
void Click(QWidget* widget, const QPoint& at) {
  const QPointF local(at);
  const QPointF global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(widget, &release);
}

// Only a press is sent; the display-name test shows that the press alone ends the editing.
void PressReturn(QWidget* widget) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, {});
  QApplication::sendEvent(widget, &press);
}

// A window over host's member list, with a tick clock the test moves.
struct TWindowFixture {
  // Members and config are read from host on every call, so changes a test makes after building
  // the fixture are seen; the start tick is fixed at 1000 and now returns the now field, so a test
  // moves time by assigning it. Alerts and exit requests are recorded instead of acted on. The
  // callbacks keep a pointer to this fixture, so it has to stay where it was built.
  explicit TWindowFixture(TCoreTestHost& host) {
    TMainWindowEnv env;
    env.programFolder = host.Folder();
    env.text = Texts;
    env.members = [&host] { return host.members.get(); };
    env.config = [&host] { return host.config; };
    env.busy = [] { return false; };
    env.finalizing = [] { return false; };
    env.startTick = [] { return 1000u; };
    env.now = [this] { return now; };
    env.alert = [this](const TAlert& alert) { alerts.push_back(alert); };
    env.exit = [this](bool force) { exits.push_back(force); };
    window.SetEnv(std::move(env));
    window.SetTrayAvailable(true);
    window.InitializeForm();
    window.ShowMemberPanel();
  }

  // Column-0 text of every top-level row, top to bottom.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    QTreeWidget* tree = window.MemberTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      captions.push_back(tree->topLevelItem(i)->text(0).toStdString());
    }
    return captions;
  }
  QTreeWidgetItem* Row(int i) const { return window.MemberTree()->topLevelItem(i); }

  // Members are built in declaration order, so this line has to stay above window for the
  // application to exist when TfrmMain is constructed.
  QApplication& app = QtTestApp();  // before any widget
  TfrmMain window;
  // Equal to the start tick, so no time has passed until a test moves it.
  std::uint32_t now = 1000;
  std::vector<TAlert> alerts;
  // Each entry is the force flag of one exit request.
  std::vector<bool> exits;
};

// Of four members, otto and anna are online and come first in the order they were added, then olga
// and carl; the unlinked anonymous "ghost" is left out of the tree.
TEST(MainWindowTree, OnlineMembersFirstInListOrderWithTheirImagesAndStateTexts) {
  TCoreTestHost host("alice");
  const THCMemberPtr offline = host.AddMember("olga");
  const THCMemberPtr connecting = host.AddMember("carl");
  const THCMemberPtr online = host.AddMember("otto");
  const THCMemberPtr away = host.AddMember("anna");
  host.members->AddAnonymous()->Node().SetDispname("ghost");
  connecting->SetConnecting(true);
  online->SetOnline(true);
  online->SetState(kStateOnline);
  away->SetOnline(true);
  away->SetState(kStateTemporarily);
  TWindowFixture f(host);

  f.window.RefreshMemberList();
  EXPECT_EQ(f.Captions(), (std::vector<std::string>{"otto", "anna", "olga", "carl"}));
  // Online without a live link shows the offline image; connecting wins over all.
  EXPECT_EQ(f.Row(0)->data(0, kRoleImage).toInt(), 0);
  EXPECT_EQ(f.Row(0)->data(0, kRoleStateText).toString(), "Online");
  EXPECT_EQ(f.Row(1)->data(0, kRoleStateText).toString(), "Be right back");
  EXPECT_EQ(f.Row(2)->data(0, kRoleStateText).toString(), "Disconnected");
  EXPECT_EQ(f.Row(3)->data(0, kRoleImage).toInt(), kStateImageConnecting);
  EXPECT_EQ(f.Row(3)->data(0, kRoleStateText).toString(), "Connecting");
  // The register link stays hidden while there is at least one member row.
  EXPECT_TRUE(f.window.findChild<QWidget*>("pnlNoUser")->isHidden());

  // The selection follows its member across a rebuild that moves it.
  f.Row(3)->setSelected(true);
  // Once carl is online the online rows become carl, otto, anna in the order they were added, with
  // olga last, so the selected row moves from the bottom to the top and has to be found again
  // after the rebuild.
  EXPECT_EQ(f.window.ContextMember(), connecting->UserID());
  connecting->SetConnecting(false);
  connecting->SetOnline(true);
  f.window.RefreshMemberList();
  EXPECT_EQ(f.Captions(), (std::vector<std::string>{"carl", "otto", "anna", "olga"}));
  ASSERT_EQ(f.window.MemberTree()->selectedItems().size(), 1);
  EXPECT_EQ(f.window.MemberTree()->selectedItems().front()->text(0), "carl");
  EXPECT_EQ(f.window.ContextMember(), connecting->UserID());

  // The rows draw without fault, long and hostile names included.
  offline->Node().SetDispname(std::string(5000, 'W') + "\u202E<b>x</b>\x01");
  f.window.RefreshMemberList();
  f.window.resize(300, 400);
  f.window.show();
  // grab() paints the shown window offscreen, so every row goes through the drawing with the
  // 5000-character name, the direction override, the markup and the control byte.
  EXPECT_FALSE(f.window.grab().isNull());
}

// An anonymous peer whose display name copies a member's is left out while unlinked; once online
// it is listed first under its fixed name with a warning sign, italic and with a tooltip, while
// the real carol stays plain.
TEST(MainWindowTree, ALinkedAnonymousPeerIsShownByTheFixedKeyAndMarkedWhateverItCallsItself) {
  TCoreTestHost host("alice");
  host.AddMember("carol");
  const THCMemberPtr anonymous = host.members->AddAnonymous();
  anonymous->Node().SetName("@@fahpahgwn");
  anonymous->Node().SetDispname("carol");  // passing for a member
  TWindowFixture f(host);
  f.window.RefreshMemberList();
  EXPECT_EQ(f.Captions(), (std::vector<std::string>{"carol"})) << "not shown while unlinked";
  anonymous->SetOnline(true);
  f.window.RefreshMemberList();
  ASSERT_EQ(f.window.MemberTree()->topLevelItemCount(), 2);
  const QTreeWidgetItem* row = f.Row(0);
  EXPECT_EQ(row->text(0).toStdString(), "\u26A0 @@fahpahgwn");
  EXPECT_TRUE(row->font(0).italic());
  EXPECT_FALSE(row->toolTip(0).isEmpty());
  EXPECT_EQ(f.Row(1)->text(0).toStdString(), "carol");
  EXPECT_FALSE(f.Row(1)->font(0).italic());
}

// The register link shows whenever there is no named member.
TEST(MainWindowTree, NoMemberOrOnlyAnonymousOnesShowsTheRegisterLink) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  f.window.RefreshMemberList();
  EXPECT_FALSE(f.window.findChild<QWidget*>("pnlNoUser")->isHidden());
  // An anonymous entry alone does not count as a member: the link stays shown and the tree stays
  // empty.
  host.members->AddAnonymous();
  f.window.RefreshMemberList();
  EXPECT_FALSE(f.window.findChild<QWidget*>("pnlNoUser")->isHidden());
  EXPECT_EQ(f.window.MemberTree()->topLevelItemCount(), 0);
  host.AddMember("bob");
  f.window.RefreshMemberList();
  EXPECT_TRUE(f.window.findChild<QWidget*>("pnlNoUser")->isHidden());
  EXPECT_EQ(f.Captions(), (std::vector<std::string>{"bob"}));
}

// Two real cores talk over loopback, bob accepting new peers; the authentication handler sends the
// post-authentication exchange and then tells the window through its event handlers, the path
// whose alert timing this test checks.
TEST(MainWindowTree, LinkedMembersShowTheirStateAndTheOnlineAlertWaitsFiveSeconds) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  bob.SetNewPeerAnswer(true);
  TWindowFixture f(alice);
  // MemberEventHandlers gives the callbacks the window expects from the member core; here
  // onAuthenticated is wired to the core by hand.
  const TMemberListEvents events = f.window.MemberEventHandlers();
  alice.members->OnMemberAuthenticated = [&](THCMemberList&, THCMember& member) {
    SendPostAuthenticationExchange(member);
    events.onAuthenticated(member.UserID());
  };
  f.now = 1000 + 5000;  // exactly 5000 ms after the start: still quiet
  const THCMemberPtr member = alice.AddMemberFor(bob);
  member->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return member->Online() && member->Connected(); }));
  // The authentication came at tick 6000, exactly 5000 ms after the start tick 1000, so no alert
  // was raised.
  EXPECT_TRUE(f.alerts.empty());
  ASSERT_EQ(f.window.MemberTree()->topLevelItemCount(), 1);
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return member->State() == kStateOnline; }));
  f.window.RefreshMemberList();
  // Image 1 once the member is linked and its state is online, against image 0 in the first tree
  // test for online without a link.
  EXPECT_EQ(f.Row(0)->data(0, kRoleImage).toInt(), 1);

  // One tick past the 5000 ms the same event raises an alert of kind 2 with no display time, its
  // text from "%s is online" filled with the name bob reported.
  f.now = 1000 + 5001;
  events.onAuthenticated(member->UserID());
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_EQ(f.alerts[0].kind, 2);
  EXPECT_EQ(f.alerts[0].displayTime, 0);
  EXPECT_EQ(f.alerts[0].text, "bob display is online") << "the name the peer reported";
  EXPECT_EQ(f.alerts[0].option3, -1);

  // The connection-state page reads the live link.
  f.window.OpenConnectionStatePanel(member->UserID());
  // Opening the page starts its refresh timer; the text holds ten line breaks and uses the
  // language's address line.
  EXPECT_TRUE(f.window.ConnectionStateTimer()->isActive());
  const QString lines = f.window.findChild<QPlainTextEdit*>("mmCState")->toPlainText();
  EXPECT_EQ(lines.count('\n'), 10) << lines.toStdString();
  EXPECT_TRUE(lines.contains("mainform/CS_ADDRESS")) << "the language's own line, not the fallback";
  // Both ends show where the live link goes, the accepting end too.
  const THCMemberPtr incoming = bob.members->FindByName("alice");
  ASSERT_NE(incoming, nullptr);
  const TTextSource own = [](const std::string&, const std::string&) { return std::string(); };
  // Both the connecting end and bob's accepting end must report the loopback address and a
  // non-zero port; only the connecting end's port is checked against bob's listening port.
  for (const THCMemberPtr& end : {member, incoming}) {
    const std::vector<std::string> state = ConnectionStateLines(*end, own);
    ASSERT_GE(state.size(), 3u);
    EXPECT_EQ(state[1], "Address: 127.0.0.1") << end->Name();
    EXPECT_NE(state[2], "Port: 0") << end->Name();
    EXPECT_EQ(state[2].rfind("Port: ", 0), 0u) << state[2];
  }
  EXPECT_EQ(ConnectionStateLines(*member, own)[2], "Port: " + std::to_string(bob.Port()));
  // The back button stops the refresh timer and hides the page.
  f.window.findChild<QToolButton*>("sbBack2")->click();
  EXPECT_FALSE(f.window.ConnectionStateTimer()->isActive());
  EXPECT_TRUE(f.window.findChild<QWidget*>("pnlCState")->isHidden());
}

// Code 5 raises nothing, nor does code 20 for an anonymous member; code 20 for bob raises one
// error alert of kind 0 shown for 30000 ms, titled by the fallback key and naming him by his user
// name "bob" rather than his display name "Bobby".
TEST(MainWindowEvents, ProtocolMismatchAlertsWithTheUserNameAndAnonymousMembersStaySilent) {
  TCoreTestHost host("alice");
  const THCMemberPtr member = host.AddMember("bob");
  member->Node().SetDispname("Bobby");
  const THCMemberPtr anonymous = host.members->AddAnonymous();
  TWindowFixture f(host);
  const TMemberListEvents events = f.window.MemberEventHandlers();
  events.onNotify(member->UserID(), 5);
  EXPECT_TRUE(f.alerts.empty());
  events.onNotify(anonymous->UserID(), 20);
  EXPECT_TRUE(f.alerts.empty());
  events.onNotify(member->UserID(), 20);
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_EQ(f.alerts[0].kind, 0);
  EXPECT_EQ(f.alerts[0].displayTime, 30000);
  EXPECT_EQ(f.alerts[0].title, "mainform/CONNECTION_ERROR");
  EXPECT_EQ(f.alerts[0].text, "bob has another version");
}

// Member-menu procedures of a fake plugin.
std::vector<intptr_t> gChosen;

// Plain procedures with no captures, so what they see goes to the global gChosen. As the test uses
// them, code 0 asks for the caption through a size-limited record, code 1 asks whether the entry
// applies and code 2 means it was chosen; this one writes "Send file" within Size - 1 bytes and
// records code 2.
intptr_t HCCALL SendFile(intptr_t code, intptr_t lParam) {
  if (code == 0) {
    auto* record = reinterpret_cast<THCMenuCaptionRecord*>(lParam);
    std::strncpy(record->Buffer, "Send file", static_cast<size_t>(record->Size) - 1);
  }
  if (code == 2) gChosen.push_back(code);
  return 0;
}

// Fills the whole buffer without a terminator; the test expects the caption to come back cut to
// 127 characters.
intptr_t HCCALL LongCaption(intptr_t code, intptr_t lParam) {
  if (code == 0) {
    auto* record = reinterpret_cast<THCMenuCaptionRecord*>(lParam);
    std::memset(record->Buffer, 'x', static_cast<size_t>(record->Size));  // no NUL at all
  }
  return 0;
}

// Answers 1 to code 1, and the test expects such a procedure left out of the page.
intptr_t HCCALL NotForThisMember(intptr_t code, intptr_t) {
  return code == 1 ? 1 : 0;
}

// Throws on code 1; the test expects it left out and one "MemberMenuException: " log line, so the
// exception does not get past the caption step.
intptr_t HCCALL Throws(intptr_t code, intptr_t) {
  if (code == 1) throw std::runtime_error("menu broke");
  return 0;
}

// The action source asks each procedure for its caption and keeps those that give one, in order;
// of the four only SendFile and LongCaption remain. Choosing passes the procedure on to
// ChooseMemberMenu.
TEST(MainWindowActions, ThePageListsTheActionsThatApplyAndAChosenOneRunsThenThePageCloses) {
  TCoreTestHost host("alice");
  const THCMemberPtr bob = host.AddMember("bob");
  bob->Node().SetDispname("Bob <i>");
  TWindowFixture f(host);
  const std::vector<HCProc> procs = {&NotForThisMember, &Throws, &SendFile, &LongCaption};
  f.window.SetMemberActions(
      [&](std::int32_t) {
        std::vector<TMemberAction> actions;
        for (HCProc proc : procs) {
          if (auto caption = MemberMenuCaption(proc, nullptr)) actions.push_back({*caption, proc});
        }
        return actions;
      },
      [](HCProc proc, std::int32_t) { ChooseMemberMenu(proc, nullptr); });
  TLogCapture log;
  gChosen.clear();

  f.window.RefreshMemberList();
  f.window.show();
  f.Row(0)->setSelected(true);
  QTreeWidget* tree = f.window.MemberTree();
  // The row is selected first: a click on an already selected member is what opens its action
  // page.
  Click(tree->viewport(), tree->visualItemRect(f.Row(0)).center());
  QWidget* page = f.window.findChild<QWidget*>("pnlAction");
  ASSERT_FALSE(page->isHidden()) << "a click on a selected member opens its page";
  EXPECT_EQ(f.window.ActionMember(), bob->UserID());
  // The display name "Bob <i>" must show as plain text, not as markup.
  EXPECT_EQ(f.window.findChild<QLabel*>("lblMemName")->text(), "Bob <i>");
  EXPECT_EQ(f.window.findChild<QLabel*>("lblMemName")->textFormat(), Qt::PlainText);
  QTreeWidget* actions = f.window.ActionTree();
  ASSERT_EQ(actions->topLevelItemCount(), 2);
  EXPECT_EQ(actions->topLevelItem(0)->text(0), "Send file");
  EXPECT_EQ(actions->topLevelItem(1)->text(0), QString(127, 'x'));
  EXPECT_EQ(log.CountStartingWith("MemberMenuException: "), 1);

  // A rebuild of the tree rebuilds the open page.
  f.window.RefreshMemberList();
  EXPECT_FALSE(page->isHidden());
  EXPECT_EQ(actions->topLevelItemCount(), 2);

  // Choosing entry 0 runs SendFile with code 2, then the page closes and the member panel is back.
  f.window.ChooseAction(0);
  EXPECT_EQ(gChosen, (std::vector<intptr_t>{2}));
  EXPECT_TRUE(page->isHidden());
  EXPECT_FALSE(f.window.findChild<QWidget*>("pnlMembers")->isHidden());
}

// The status menu holds seven states, a separator and the options entry; the own line reads
// "display name (state text)". A blank name is stored as the user name, and any other name is
// stored trimmed.
TEST(MainWindowOwnLine, StatusMenuSetsTheStateAndEditingAnEmptyNameStoresTheUserName) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  QMenu* menu = f.window.StatusMenu();
  ASSERT_EQ(menu->actions().size(), 9);  // seven states, a separator, the options
  EXPECT_EQ(menu->actions()[3]->text(), "Be right back");
  EXPECT_TRUE(menu->actions()[7]->isSeparator());
  EXPECT_EQ(menu->actions()[8]->objectName(), "miOption");
  auto* name = f.window.findChild<QLabel*>("lblLoginName");
  EXPECT_EQ(name->text(), "alice display (Online)");

  // Entry 3 sets the own state to kStateTemporarily and the own line follows at once.
  menu->actions()[3]->trigger();
  EXPECT_EQ(host.members->OwnState(), kStateTemporarily);
  EXPECT_EQ(name->text(), "alice display (Be right back)");

  auto* edit = f.window.findChild<QLineEdit*>("mmDispname");
  f.window.StartDisplayNameEditing();
  EXPECT_FALSE(edit->isHidden());
  EXPECT_EQ(edit->text(), "alice display");
  EXPECT_EQ(edit->selectedText(), "alice display");
  // Only spaces: after Return the field hides and the profile's display name becomes the user name
  // "alice".
  edit->setText("   ");
  PressReturn(edit);
  EXPECT_TRUE(edit->isHidden());
  EXPECT_EQ(host.config.GetSetting().GetProfile().GetDispname(), "alice");
  EXPECT_EQ(name->text(), "alice (Be right back)");

  f.window.StartDisplayNameEditing();
  // Surrounding spaces are trimmed before storing, so "  Al  " becomes "Al".
  edit->setText("  Al  ");
  f.window.EndDisplayNameEditing();
  f.window.EndDisplayNameEditing();  // leaving the field after Enter changes nothing more
  EXPECT_EQ(host.config.GetSetting().GetProfile().GetDispname(), "Al");
}

// A non-empty own-state note replaces the state text in the own line while the chosen state is
// still kept; when the note is cleared the state shows again.
TEST(MainWindowOwnLine, WhileMembersCannotReachOrFindTheProgramItIsNotShownOnline) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  std::string note = "not reachable";
  TMainWindowEnv env = f.window.Env();
  env.ownStateNote = [&note] { return note; };
  f.window.SetEnv(env);
  f.window.show();
  const int height = f.window.height();
  auto* name = f.window.findChild<QLabel*>("lblLoginName");
  f.window.RefreshOwnState();
  EXPECT_EQ(name->text(), "alice display (not reachable)");
  // Choosing a state keeps the note, and the window its size.
  QMenu* menu = f.window.StatusMenu();
  // The menu is popped up as a user would open it, so choosing from it while shown must not change
  // the window's height.
  menu->popup(f.window.mapToGlobal(QPoint(4, 40)));
  menu->actions()[2]->trigger();
  menu->hide();
  EXPECT_EQ(name->text(), "alice display (not reachable)");
  EXPECT_EQ(f.window.height(), height);
  note.clear();
  f.window.RefreshOwnState();
  // Entry 2 set the busy state; the text source has no BUSY key, so its fallback "Utils/BUSY"
  // shows.
  EXPECT_EQ(name->text(), "alice display (Utils/BUSY)");
}

// A refused close hides the window rather than ending anything, as does SpeedButton1; no exit is
// requested either way.
TEST(MainWindowVisibility, ClosingByAnyMeansKeepsTheWindowAndWithoutATrayMinimises) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  f.window.ShowWindow();
  ASSERT_TRUE(f.window.isVisible());
  EXPECT_FALSE(f.window.close()) << "the close is refused";
  EXPECT_FALSE(f.window.isVisible());
  f.window.ShowWindow();
  f.window.findChild<QToolButton*>("SpeedButton1")->click();
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_TRUE(f.exits.empty()) << "only the exit procedure ends the program";

  // Without a tray a close minimises instead, leaving the window visible.
  f.window.SetTrayAvailable(false);
  f.window.ShowWindow();
  f.window.close();
  EXPECT_TRUE(f.window.isVisible()) << "without a tray nothing could show it again";
  EXPECT_TRUE(f.window.isMinimized());

  // While starting or closing the window refuses to be shown.
  TMainWindowEnv env = f.window.Env();
  env.busy = [] { return true; };
  f.window.SetEnv(env);
  f.window.SetTrayAvailable(true);
  f.window.HideToTray();
  f.window.ShowWindow();
  EXPECT_FALSE(f.window.isVisible());

  // The exit commands ask (not forced).
  for (QAction* action : f.window.TaskMenu()->actions()) {
    if (action->objectName() == "miExit") action->trigger();
  }
  EXPECT_EQ(f.exits, (std::vector<bool>{false}));
  EXPECT_EQ(f.window.TaskMenu()->defaultAction()->objectName(), "miShowMain");
}

// carol and bob are both offline, so carol, added first, is row 0. Opening the login page needs a
// context member and a web address; deleting asks first and removes the member from both the live
// list and the configuration.
TEST(MainWindowMemberMenu, DeleteAsksReconnectConnectsAndTheLoginPageNeedsAnAddress) {
  TCoreTestHost host("alice");
  TCoreTestHost bob("bob");
  bob.Start();
  bob.SetNewPeerAnswer(true);
  const THCMemberPtr carol = host.AddMember("carol w");
  const THCMemberPtr member = host.AddMember("bob");
  TWindowFixture f(host);
  std::vector<QUrl> opened;
  TMainWindowEnv env = f.window.Env();
  std::string base;
  env.webBase = [&] { return base; };
  env.openUrl = [&](const QUrl& url) { opened.push_back(url); };
  f.window.SetEnv(env);
  TFakeMessageBox boxes;
  ScopedMessageBoxPort boxPort(&boxes);
  f.window.RefreshMemberList();

  QMenu* menu = f.window.MemberMenu();
  const auto visible = [menu](const char* name) {
    for (QAction* action : menu->actions()) {
      if (action->objectName() == name) return action->isVisible();
    }
    return false;
  };
  const auto trigger = [menu](const char* name) {
    for (QAction* action : menu->actions()) {
      if (action->objectName() == name) action->trigger();
    }
  };
  // aboutToShow is emitted by hand so the menu sets its entries' visibility without being shown;
  // with no member selected, settings and delete are hidden.
  emit menu->aboutToShow();
  EXPECT_FALSE(visible("miSetting"));
  EXPECT_FALSE(visible("miDelMember"));
  EXPECT_TRUE(visible("miLoginState"));
  trigger("miLoginState");  // nothing without a context member
  EXPECT_TRUE(opened.empty());

  f.Row(0)->setSelected(true);
  emit menu->aboutToShow();
  EXPECT_TRUE(visible("miReconnect"));
  trigger("miLoginState");
  EXPECT_TRUE(opened.empty()) << "no web site address: nothing opens";
  base = "http://127.0.0.1:1/tarnix/";
  trigger("miLoginState");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded).toStdString(),
            "http://127.0.0.1:1/app/tarnix/makelink.php?job=info&user=carol%20w");

  // The fake message box answers Cancel first, so the first delete shows the warning but removes
  // nothing; with OK the member leaves both lists and the context member goes back to 0.
  boxes.answers = {kIdCancel};
  trigger("miDelMember");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "mainform/DELETE_COMFIRM");
  EXPECT_EQ(boxes.shown[0].caption, "gen/CNFM");
  EXPECT_EQ(boxes.shown[0].type, kMbOkCancel | kMbIconWarning);
  EXPECT_EQ(host.members->Count(), 2);
  boxes.answers = {kIdOk};
  trigger("miDelMember");
  EXPECT_EQ(host.members->Count(), 1);
  EXPECT_EQ(host.config.GetMemberList().Count(), 1);
  EXPECT_EQ(f.window.ContextMember(), 0);
  EXPECT_EQ(f.Captions(), (std::vector<std::string>{"bob"}));

  // Reconnect takes the address from the member's entry.
  member->Node().SetAddr("127.0.0.1");
  member->Node().SetPort(bob.Port());
  // Reconnect acts on the selected row, which is now bob.
  f.Row(0)->setSelected(true);
  trigger("miReconnect");
  // Right after the trigger the member is connecting or, if the attempt has already ended, online;
  // the pump then waits for online.
  EXPECT_TRUE(member->Connecting() || member->Online());
  ASSERT_TRUE(PumpUntil({&host, &bob}, [&] { return member->Online(); }));
}

// The hook raises system/OnKeyDown and system/OnKeyUp for each key; wParam points to the key
// message and lParam to a byte the handler sets to 1 to mark the key handled. Q is marked, so only
// w reaches the edit, yet both keys raise both events.
TEST(MainWindowKeys, KeysOfTheWholeProgramReachTheBusAndAHandledKeyGoesNoFurther) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  std::vector<std::string> raised;
  TMainWindowEnv env = f.window.Env();
  env.notifyEvent = [&](const std::string& name, std::intptr_t wParam, std::intptr_t lParam) {
    raised.push_back(name);
    const auto* message = reinterpret_cast<const THCKeyMessage*>(wParam);
    if (message->key == 'Q') *reinterpret_cast<std::uint8_t*>(lParam) = 1;
  };
  f.window.SetEnv(env);
  f.window.InstallKeyHook();
  f.window.show();
  auto* edit = f.window.findChild<QLineEdit*>("mmDispname");
  f.window.StartDisplayNameEditing();
  edit->clear();
  // The window is made active and the edit focused so that unhandled keys sent to the window
  // handle land in the edit.
  QApplication::setActiveWindow(&f.window);
  edit->setFocus();
  const auto type = [&](Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, {}, text);
    QApplication::sendEvent(f.window.windowHandle(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, {}, text);
    QApplication::sendEvent(f.window.windowHandle(), &release);
  };
  type(Qt::Key_Q, "q");
  type(Qt::Key_W, "w");
  EXPECT_EQ(edit->text(), "w") << "a hook took the Q";
  EXPECT_EQ(raised, (std::vector<std::string>{"system/OnKeyDown", "system/OnKeyUp",
                                              "system/OnKeyDown", "system/OnKeyUp"}));
}

// Autohide is read from the configuration when the application state changes: going inactive hides
// the window only while it is set, becoming active never hides it, and hiding never asks to exit.
TEST(MainWindowVisibility, LosingActivationHidesTheWindowOnlyWithAutoHide) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  f.window.ShowWindow();
  host.config.GetSyscon().SetAutohide(false);
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(f.window.isVisible());
  host.config.GetSyscon().SetAutohide(true);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(f.window.isVisible());
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_TRUE(f.exits.empty());
}

// FrameZone maps a point in a 300 by 400 window to the frame edges it resizes; points near two
// edges at once, as (5, 5) or (295, 396), give the corner.
TEST(MainWindowFrame, TheFrameZonesSizeFromTheEdgeUnderTheMouse) {
  struct Case {
    int x, y;
    Qt::Edges edges;
  };
  const int w = 300, h = 400;
  const Case cases[] = {
      {0, 0, Qt::LeftEdge | Qt::TopEdge},
      {5, 5, Qt::LeftEdge | Qt::TopEdge},
      {2, 399, Qt::LeftEdge | Qt::BottomEdge},
      {2, 200, Qt::LeftEdge},
      {298, 1, Qt::RightEdge | Qt::TopEdge},
      {295, 396, Qt::RightEdge | Qt::BottomEdge},
      {299, 200, Qt::RightEdge},
      {150, 2, Qt::TopEdge},
      {150, 398, Qt::BottomEdge},
      {6, 200, Qt::BottomEdge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TfrmMain::FrameZone(c.x, c.y, w, h), c.edges) << c.x << "," << c.y;
  }
}

// Enabling starts the timer at 600000 ms, ten minutes; a firing sets the interval to 300000 ms,
// five minutes; disabling stops it.
TEST(MainWindowTimers, TheReconnectTimerStartsAtTenMinutesThenRunsEveryFive) {
  TCoreTestHost host("alice");
  TWindowFixture f(host);
  QTimer* timer = f.window.ConnectTimer();
  EXPECT_FALSE(timer->isActive());
  f.window.EnableConnectTimer(true);
  EXPECT_EQ(timer->interval(), 600000);
  f.window.ConnectTimerFired();
  EXPECT_EQ(timer->interval(), 300000);
  f.window.EnableConnectTimer(false);
  EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace tarnix::test
