// End to end over loopback, two member cores in one process, each with its
// real main window: Alice adds Bob through the member settings dialog (from
// pnlNoUser), Bob accepts her through the new-peer prompt, and both windows
// show each other online, Alice with the picture Bob sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include "tests/support/CoreTestHost.h"
#include "tests/ui/QtTestApp.h"
#include "ui/BuddyIcon.h"
#include "ui/MainWindow.h"
#include "ui/MemberSettingsDialog.h"
#include "ui/MemberTreeDelegate.h"
#include "ui/NewMemberPrompt.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// Every text is "section/key", except the prompt message, which holds %s so the test can see the
// asking name put in.
std::string Texts(const std::string& section, const std::string& key) {
  if (key == "lblMsg" && section == "frmNewMember") return "%s asks to join";
  return section + "/" + key;
}

// Host and window of one side; member events reach the window as in the program.
struct TSide {
  // The host starts before the window takes its environment. The lambdas capture this, so a TSide
  // must stay where it was built.
  explicit TSide(const std::string& name) : host(name) {
    host.Start();
    TMainWindowEnv env;
    env.programFolder = host.Folder();
    env.text = Texts;
    env.members = [this] { return host.members.get(); };
    env.config = [this] { return host.config; };
    window.SetEnv(std::move(env));
    window.InitializeForm();
    window.ShowMemberPanel();
    const TMemberListEvents events = window.MemberEventHandlers();
    // The post-authentication exchange runs first, and the configuration is saved only when it
    // reports true. The window hears of the member after that.
    host.members->OnMemberAuthenticated = [this, events](THCMemberList&, THCMember& member) {
      if (SendPostAuthenticationExchange(member)) SaveConfigLogged(host.config);
      events.onAuthenticated(member.UserID());
    };
    host.members->OnMemberDisconnected = [events](THCMemberList&, THCMember& member) {
      events.onDisconnected(member.UserID());
    };
    // The core's ports redraw this side's window, as they do in the program.
    host.context.ports.refreshMemberList = [this] { window.RefreshMemberList(); };
    host.context.ports.repaintMemberTree = [this] { window.RepaintMemberTree(); };
  }

  // Finds the row whose user-name role matches and returns its image role. It returns -1 when no
  // row has that name.
  int RowImageOf(const std::string& userName) const {
    QTreeWidget* tree = window.MemberTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = tree->topLevelItem(i);
      if (item->data(0, kRoleUserName).toString().toStdString() == userName) {
        return item->data(0, kRoleImage).toInt();
      }
    }
    return -1;
  }

  // Declared first so the QApplication exists before the window member is constructed.
  QApplication& app = QtTestApp();
  TCoreTestHost host;
  TfrmMain window;
};

TEST(TwoWindows, AMemberAddedInTheDialogIsAcceptedInThePromptAndBothSeeEachOtherOnline) {
  TSide alice("alice");
  TSide bob("bob");
  // Bob's picture, sent to Alice once they are linked.
  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(QColor(10, 120, 200));
  // The corner pixel gets the colour that window_parts_test names as see-through.
  picture.setPixelColor(0, 31, QColor(254, 0, 254));
  ASSERT_TRUE(picture.save(
      QString::fromStdString((bob.host.Folder() / "config" / "bubbyicon" / "myself.bmp").string()),
      "BMP"));

  // Bob's prompt answers through the connection manager, as in the program.
  TfrmNewMember prompt;
  prompt.SetTextSource(Texts);
  // The prompt is posted to Bob's sync queue, so it appears during a later pump. The request is
  // captured by value because the posted work runs after this call returns.
  bob.host.context.ports.newPeer = [&](const TNewPeerRequest& request) {
    bob.host.sync.Post([&, request] {
      prompt.ShowNewPeerPrompt(request.name, [&, request](bool accept) {
        bob.host.manager->AcceptNewPeer(accept, request);
      });
    });
  };

  alice.window.show();
  alice.window.RefreshMemberList();
  auto* noUser = alice.window.findChild<QLabel*>("pnlNoUser");
  ASSERT_FALSE(noUser->isHidden());
  // The dialog runs modally: fill it from inside its loop.
  bool filled = false;
  // Runs once the modal dialog's own event loop is turning. The mouse press below does not return
  // until the dialog closes.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TfrmMember*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("leName")->setText("bob");
    dialog->findChild<QRadioButton*>("rbDirect")->setChecked(true);
    dialog->findChild<QLineEdit*>("leAddr")->setText("127.0.0.1");
    dialog->findChild<QLineEdit*>("lePort")->setText(QString::number(bob.host.Port()));
    dialog->findChild<QPushButton*>("btnOK")->click();
    filled = true;
  });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), noUser->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(noUser, &press);
  // sendEvent delivers synchronously, so the timer has run by now if the dialog opened.
  ASSERT_TRUE(filled);
  ASSERT_EQ(alice.host.members->Count(), 1);
  const THCMemberPtr bobAtAlice = alice.host.members->Get(0);
  EXPECT_EQ(bobAtAlice->Node().GetPort(), bob.host.Port());
  EXPECT_EQ(alice.window.MemberTree()->topLevelItemCount(), 1);

  // Both hosts are pumped until Bob's prompt has a pending name.
  ASSERT_TRUE(PumpUntil({&alice.host, &bob.host}, [&] { return !prompt.PendingName().empty(); }));
  EXPECT_EQ(prompt.findChild<QLabel*>("lblMsg")->text(), "alice asks to join");
  prompt.findChild<QPushButton*>("btnAccept")->click();

  const fs::path received = alice.host.Folder() / "config" / "bubbyicon" / "bob.bmp";
  ASSERT_TRUE(PumpUntil({&alice.host, &bob.host},
                        [&] {
                          QCoreApplication::processEvents();
                          // Image 1 on both rows, together with Bob's picture file at Alice, is
                          // the state the test waits for.
                          return alice.RowImageOf("bob") == 1 && bob.RowImageOf("alice") == 1 &&
                                 fs::exists(received);
                        }))
      << "alice sees bob as " << alice.RowImageOf("bob") << ", bob sees alice as "
      << bob.RowImageOf("alice");
  // The centre pixel is away from the see-through corner and carries Bob's fill colour.
  EXPECT_EQ(LoadBuddyIcon(alice.host.Folder(), std::string("bob")).toImage().pixelColor(16, 16),
            QColor(10, 120, 200));
  EXPECT_EQ(bob.host.members->Get(0)->Node().GetName(), "alice");
  // Accepting the prompt leaves Bob holding an auth value for Alice.
  EXPECT_FALSE(bob.host.members->Get(0)->Node().GetAuth().empty());
}

}  // namespace
}  // namespace tarnix::test
