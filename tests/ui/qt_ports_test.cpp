// The Qt implementations of the UI ports on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "tests/support/BitmapBytes.h"
#include "tests/ui/QtTestApp.h"
#include "ui/MainWindow.h"
#include "ui/NewMemberPrompt.h"
#include "ui/PictureCheck.h"
#include "ui/QtPorts.h"
#include "ui/SettingsDialog.h"

namespace tarnix::test {
namespace {

// Widgets can only be built once a QApplication exists, so every test calls this before
// constructing anything.
QApplication& App() {
  return QtTestApp();
}

TEST(QtMainWindowTest, StartingPanelCarriesStatusAndEcho) {
  App();
  // The window's object name and title are fixed by its constructor, before any panel is shown.
  TfrmMain window;
  EXPECT_EQ(window.objectName(), "TfrmMain");
  EXPECT_EQ(window.windowTitle(), "Tarnix");
  window.ShowStartingPanel();
  EXPECT_TRUE(window.IsStartingPanelVisible());
  window.SetStatusText("Logging in...");
  window.SetEchoText("Initializing\xE2\x80\xA6");  // UTF-8 survives
  // The status and echo texts are found through the labels' object names lblState and lblEcho.
  EXPECT_EQ(window.findChild<QLabel*>("lblState")->text(), "Logging in...");
  // The comparison is made against the bytes decoded with fromUtf8, so SetEchoText has to read its
  // std::string input as UTF-8.
  EXPECT_EQ(window.findChild<QLabel*>("lblEcho")->text(),
            QString::fromUtf8("Initializing\xE2\x80\xA6"));
  // Showing the member panel hides the starting panel.
  window.ShowMemberPanel();
  EXPECT_FALSE(window.IsStartingPanelVisible());
}

TEST(QtMainWindowTest, GeometryRoundTripsAndScreenHasATaskbarEdge) {
  App();
  TfrmMain window;
  window.SetGeometry({70, 100, 245, 300});
  window.ShowWindow();
  // After the round trip only the size is compared; the position is left unchecked.
  const TWindowGeometry g = window.Geometry();
  EXPECT_EQ(g.width, 245);
  EXPECT_EQ(g.height, 300);
  const TScreenLayout screen = window.ScreenLayout();
  EXPECT_GT(screen.width, 0);
  EXPECT_GT(screen.height, 0);
  // Without a panel the taskbar is the empty strip below the screen.
  EXPECT_EQ(screen.taskbar.bottom, screen.height);
  window.HideWindow();
  EXPECT_FALSE(window.isVisible());
}

// Before the shutdown test, which refuses every later dialog of this process.
TEST(QtPortsTest, ANoticeReturnsAtOnceStaysOpenAndGoesWhenClosedOrWithItsOwner) {
  App();
  auto owner = std::make_unique<QWidget>();
  // Each notice is made a child of owner. That is why findChildren on owner finds the boxes, and
  // why deleting owner also deletes them.
  TQtNoticePort notices(owner.get());
  notices.ShowNotice("<b>bob</b> presents another identity", "Identity changed",
                     kMbOk | kMbIconWarning);
  notices.ShowNotice("second", "Identity changed", kMbOk | kMbIconWarning);
  // The boxes are found by the object name "notice", one box per ShowNotice call.
  const QList<QMessageBox*> boxes = owner->findChildren<QMessageBox*>("notice");
  ASSERT_EQ(boxes.size(), 2);
  QPointer<QMessageBox> first = boxes[0];
  QPointer<QMessageBox> second = boxes[1];
  EXPECT_TRUE(first->isVisible());
  // The box is not modal and no modal widget is active, so ShowNotice returned without waiting for
  // an answer.
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(first->text(), "<b>bob</b> presents another identity");
  // The text format is plain, so the markup in the message is shown literally and not rendered.
  EXPECT_EQ(first->textFormat(), Qt::PlainText);
  EXPECT_EQ(first->windowTitle(), "Identity changed");
  EXPECT_EQ(first->icon(), QMessageBox::Warning);
  first->close();
  // Closing the box only schedules its deletion. Flushing the DeferredDelete events carries it
  // out, and only then does the QPointer read null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Destroying the owner takes the second box, still open, with it.
  owner.reset();
  EXPECT_EQ(second, nullptr);
}

TEST(QtPortsTest, ShutdownRejectsTheOpenBoxAndRefusesLaterDialogs) {
  App();
  TQtMessageBoxPort boxes;
  // The box is open when the shutdown query comes.
  QTimer::singleShot(0, [] { RefuseDialogs(); });
  EXPECT_EQ(
      boxes.ShowMessageBox("Do you want to exit Tarnix?", "Tarnix", kMbOkCancel | kMbIconQuestion),
      kIdCancel);
  EXPECT_TRUE(DialogsRefused());
  // From now on nothing waits for the user.
  EXPECT_EQ(boxes.ShowMessageBox("q", "c", kMbYesNo | kMbIconQuestion), kIdNo);
  EXPECT_EQ(boxes.ShowMessageBox("e", "c", kMbOk | kMbIconError), kIdOk);
  TQtFirstRunDialogs firstRun;
  // A refused language choice keeps the current language rather than taking the first one listed.
  EXPECT_EQ(firstRun.SelectLanguage({"english"}, "japanese"), "japanese");
  EXPECT_EQ(firstRun.Login("a", "b").result, kIdCancel);
  TSettingsOpener settings;
  EXPECT_EQ(settings.ShowSettings(), kIdCancel);
}

TEST(QtMemberPortsTest, PictureCheckReadsBitmapsOnly) {
  App();
  TQtPictureCheck check;
  const std::vector<uint8_t> bitmap = MakeBitmap(4, 3);
  EXPECT_TRUE(check.IsReadableBitmap(bitmap.data(), bitmap.size()));
  // The first 20 bytes of the same bitmap are not enough to read it.
  const std::vector<uint8_t> truncated(bitmap.begin(), bitmap.begin() + 20);
  EXPECT_FALSE(check.IsReadableBitmap(truncated.data(), truncated.size()));
  // A GIF signature is rejected, so the check is about the bitmap format and not about any
  // decodable image.
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  EXPECT_FALSE(check.IsReadableBitmap(gif.data(), gif.size()));
  EXPECT_FALSE(check.IsReadableBitmap(nullptr, 0));
}

TEST(QtMemberPortsTest, NewMemberPromptShowsTheNameAndAnswersOnce) {
  App();
  TfrmNewMember prompt;
  // Only the lblMsg key of frmNewMember has a text; its %s is replaced by the member's name.
  prompt.SetTextSource([](const std::string& section, const std::string& key) -> std::string {
    if (section == "frmNewMember" && key == "lblMsg") return "Accept %s?";
    return "";
  });
  std::vector<bool> answers;
  const TNewPeerPromptShown first =
      prompt.ShowNewPeerPrompt("carol", [&](bool a) { answers.push_back(a); });
  // A second request replaces the first, which is never answered.
  const TNewPeerPromptShown shown =
      prompt.ShowNewPeerPrompt("dave", [&](bool a) { answers.push_back(!a); });
  EXPECT_EQ(first.message, "Accept carol?");
  EXPECT_EQ(shown.message, "Accept dave?");
  EXPECT_EQ(prompt.findChild<QLabel*>("lblMsg")->text(), "Accept dave?");
  EXPECT_TRUE(prompt.isVisible());
  // The prompt is shown at a fixed position.
  EXPECT_EQ(prompt.pos(), QPoint(74, 74));
  prompt.Answer(false);
  // The pending callback was used by the first Answer, so this second Answer does nothing.
  prompt.Answer(true);  // nothing pending any more
  EXPECT_EQ(answers, (std::vector<bool>{true}));
  EXPECT_FALSE(prompt.isVisible());
}

}  // namespace
}  // namespace tarnix::test
