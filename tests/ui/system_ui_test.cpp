// The main window's side of the system plugin's user-interface services, with
// Qt on the offscreen platform: tool bar buttons, the member-menu list and its
// actions, and the plugin tabs of the vertical tab strip with their container
// procedure calls.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <cstring>
#include <utility>
#include <vector>

#include "config/hcConfig.h"
#include "core/bus/EventManager.h"
#include "core/bus/ServiceManager.h"
#include "plugin/api/THCHandler.h"
#include "plugin/system/THCPluginSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/SystemUi.h"

namespace tarnix::test {
namespace {

// Each test calls this first, so a QApplication exists before any widget is made.
QApplication& UiApp() {
  return QtTestApp();
}

// Every call a procedure got, as (wParam, lParam).
std::vector<std::pair<intptr_t, intptr_t>> gCalls;

// Appends each call to gCalls and answers 0, so a test can compare the whole call sequence; tests
// clear gCalls first because it is shared.
intptr_t HCCALL Record(intptr_t wParam, intptr_t lParam) {
  gCalls.emplace_back(wParam, lParam);
  return 0;
}

// Stands in for a container tab's procedure: with lParam 2 it writes the caption "Chat" into the
// buffer passed as wParam. Every other call is recorded; the tab test below expects (panel, 0) on
// selecting, (panel, 1) on deselecting and (panel, 3) after a resize.
intptr_t HCCALL Container(intptr_t wParam, intptr_t lParam) {
  if (lParam == 2) {
    std::strcpy(reinterpret_cast<char*>(wParam), "Chat");
    return 0;
  }
  return Record(wParam, lParam);
}

// An action that applies to every member, captioned "Send file".
intptr_t HCCALL SendFile(intptr_t code, intptr_t lParam) {
  // Code 1 asks whether the action applies to the member; answering 0 keeps it in the list.
  if (code == 1) return 0;
  // Code 0 asks for the caption, written into the record's buffer of Size bytes.
  if (code == 0) {
    auto* record = reinterpret_cast<THCMenuCaptionRecord*>(lParam);
    std::strncpy(record->Buffer, "Send file", static_cast<size_t>(record->Size) - 1);
  }
  return 0;
}

// Answers 1 to code 1, which keeps it out of the action list, so only SendFile survives below.
intptr_t HCCALL NotForThisMember(intptr_t code, intptr_t) {
  return code == 1 ? 1 : 0;
}

TEST(QtSystemUi, ToolButtonsAreActionsOfTheToolBarThatCallTheirProcedure) {
  UiApp();
  gCalls.clear();
  TfrmMain window;
  TQtSystemUi ui(window);
  const intptr_t button = ui.AddToolButton("Chat", "", &Record);
  ASSERT_NE(button, 0);
  // A button without a procedure is refused with handle 0.
  EXPECT_EQ(ui.AddToolButton("Nothing", "", nullptr), 0);
  QAction* action = nullptr;
  for (QAction* a : window.PluginToolBar()->actions()) {
    if (a->text() == "Chat") action = a;
  }
  ASSERT_NE(action, nullptr);
  EXPECT_FALSE(action->icon().isNull()) << "the default picture";
  // Triggering the action calls Record once with (0, 0).
  action->trigger();
  EXPECT_EQ(gCalls, (std::vector<std::pair<intptr_t, intptr_t>>{{0, 0}}));
  EXPECT_TRUE(ui.DeleteToolButton(button));
  // The handle is already gone, so a second delete reports false.
  EXPECT_FALSE(ui.DeleteToolButton(button));
  for (QAction* a : window.PluginToolBar()->actions()) EXPECT_NE(a->text(), "Chat");
}

TEST(QtSystemUi, MemberMenuProceduresMakeTheActionList) {
  UiApp();
  TfrmMain window;
  TQtSystemUi ui(window);
  EXPECT_TRUE(ui.AddMemberMenu(&NotForThisMember));
  EXPECT_TRUE(ui.AddMemberMenu(&SendFile));
  // A procedure that was never added cannot be deleted.
  EXPECT_FALSE(ui.DeleteMemberMenu(&Record));
  // Every added procedure is asked; NotForThisMember drops out, leaving one action.
  const std::vector<TMemberAction> actions = ui.BuildActionList(nullptr);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].caption, "Send file");
  EXPECT_EQ(actions[0].proc, &SendFile);
  EXPECT_TRUE(ui.DeleteMemberMenu(&SendFile));
  EXPECT_TRUE(ui.BuildActionList(nullptr).empty());
}

TEST(QtSystemUi, PluginTabsShowHideAndResizeTheirPagesInTheContainerPanel) {
  UiApp();
  gCalls.clear();
  TfrmMain window;
  // The window is shown with its member panel, so the visibility checks below have meaning.
  window.ShowMemberPanel();
  window.ShowWindow();
  TQtSystemUi ui(window);
  QTabBar* strip = window.TabStrip();
  const intptr_t tab = ui.AddContainer("", &Container);
  ASSERT_NE(tab, 0);
  // Index 0 is the member tab; the new plugin tab is index 1, captioned through Container's code-2
  // answer.
  ASSERT_EQ(strip->count(), 2);
  EXPECT_EQ(strip->tabToolTip(1), "Chat");
  EXPECT_TRUE(gCalls.empty()) << "adding selects nothing";
  const intptr_t panel = reinterpret_cast<intptr_t>(window.ContainerPanel());

  strip->setCurrentIndex(1);
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls.back(), std::make_pair(panel, intptr_t{0}));
  EXPECT_FALSE(window.ContainerPanel()->isHidden());
  EXPECT_FALSE(window.MemberTree()->isVisibleTo(&window));
  gCalls.clear();
  // Widening by 10 makes sure the size really changes; the resize is posted, and sendPostedEvents
  // delivers it before the check.
  window.ContainerPanel()->resize(window.ContainerPanel()->width() + 10, 50);
  QCoreApplication::sendPostedEvents();
  EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), std::make_pair(panel, intptr_t{3})),
            gCalls.end());

  gCalls.clear();
  strip->setCurrentIndex(0);
  // Going back to the member tab sends the single deselect call and hides the container panel.
  EXPECT_EQ(gCalls, (std::vector<std::pair<intptr_t, intptr_t>>{{panel, 1}}));
  EXPECT_TRUE(window.ContainerPanel()->isHidden());
  EXPECT_FALSE(window.findChild<QWidget*>("pnlMembers")->isHidden()) << "the member page is back";

  strip->setCurrentIndex(1);
  gCalls.clear();
  // Deleting the selected tab deselects it first, hence one (panel, 1) call.
  EXPECT_TRUE(ui.DeleteContainer(tab));
  EXPECT_EQ(gCalls, (std::vector<std::pair<intptr_t, intptr_t>>{{panel, 1}})) << "deselected first";
  EXPECT_EQ(strip->count(), 1);
  EXPECT_FALSE(ui.DeleteContainer(tab));
  EXPECT_EQ(ui.AddContainer("", nullptr), 0);
  ui.ProcessMessages();
}

}  // namespace
}  // namespace tarnix::test

namespace tarnix::test {
namespace {

// Kept apart from gCalls so the settings-page test sees only its own page's calls.
std::vector<std::pair<intptr_t, intptr_t>> gSystemPageCalls;

intptr_t HCCALL Page(intptr_t code, intptr_t lParam) {
  gSystemPageCalls.emplace_back(code, lParam);
  return 0;
}

TEST(QtSettingsDialogPages, ThePluginPagesAreShownBelowTheirNodeAndHearTheOutcome) {
  UiApp();
  gSystemPageCalls.clear();
  THCServiceManager services;
  THCEventManager events;
  THCHandlerContext context;
  context.services = &services;
  context.events = &events;
  // The system plugin is started over its own service and event managers; it must be the current
  // skeleton for its services to reach this dialog.
  THCPluginSystem system({});
  ASSERT_EQ(CurrentSkeleton(), &system);
  ASSERT_EQ(system.Initialize(THCHandler::Create(context).Get()), HCPE_ALLRIGHT);
  const intptr_t caption = reinterpret_cast<intptr_t>("Chat");
  ASSERT_NE(services.CallService(services.GetService("ui/settingpage/add"), caption,
                                 reinterpret_cast<intptr_t>(&Page)),
            0);

  // Both outcomes are checked: confirming reports 1 and cancelling reports 0 in the final code-3
  // call.
  for (const bool confirm : {true, false}) {
    gSystemPageCalls.clear();
    TTempFolder folder;
    // Each round points XDG_CONFIG_HOME into a fresh temp folder.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "xdg").string()));
    const TXMLConfigType config = LoadConfig({folder / "config.dat"});
    TSettingsEnv env;
    env.config = [config] { return config; };
    TfrmSetting dialog(env);
    dialog.show();
    auto* tree = dialog.findChild<QTreeWidget*>("tvMenu");
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* node = tree->topLevelItem(6);
    ASSERT_EQ(node->text(0), "Plugins");
    ASSERT_EQ(node->childCount(), 1);
    EXPECT_EQ(node->child(0)->text(0), "Chat");
    EXPECT_TRUE(gSystemPageCalls.empty());
    // Selecting the page, its Plugins node, then the page again gives show (1), hide (2), show
    // (1); closing the dialog adds hide (2) and then the outcome (3).
    tree->setCurrentItem(node->child(0));
    tree->setCurrentItem(node);  // the plugin list page: the plugin page is hidden
    tree->setCurrentItem(node->child(0));
    if (confirm) {
      ASSERT_TRUE(dialog.TryOk());
    } else {
      dialog.reject();
    }
    const intptr_t window = reinterpret_cast<intptr_t>(dialog.findChild<QWidget*>("tsPlugin"));
    ASSERT_NE(window, 0);
    EXPECT_EQ(gSystemPageCalls,
              (std::vector<std::pair<intptr_t, intptr_t>>{
                  {1, window}, {2, window}, {1, window}, {2, window}, {3, confirm ? 1 : 0}}));
  }
  // Terminating after both rounds must also succeed.
  EXPECT_EQ(system.Terminate(), HCPE_ALLRIGHT);
}

}  // namespace
}  // namespace tarnix::test
