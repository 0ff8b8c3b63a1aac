/*
 * Builds and runs the program's frameless main window. A coloured frame resizes it and a title
 * strip moves it. Below these sit a start-up panel, and a member panel with the own-state line,
 * four stacked pages (members, actions, connection state, container) and a tab strip. A bottom
 * toolbar and a tray icon complete it. Program state reaches the window only through env_
 * callbacks set by SetEnv. InitializeForm then translates the form and builds the status menu, and
 * ShowMemberPanel swaps the start-up panel for the member list. Member events, timers and clicks
 * refresh the views from THCMemberList. Most calls out of the window run under Guard or a try
 * block.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>

#include "app/startup/MessageBox.h"
#include "app/startup/ServiceUrls.h"
#include "app/startup/StartupTexts.h"
#include "core/TextFormat.h"
#include "core/bus/ExceptionText.h"
#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "core/members/PresenceStates.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "ui/BuddyIcon.h"
#include "ui/HostLanguage.h"
#include "ui/KeyHook.h"
#include "ui/MemberRows.h"
#include "ui/MemberSettingsDialog.h"
#include "ui/MemberTreeDelegate.h"
#include "ui/WindowImages.h"

namespace tarnix {
namespace {

// Timer periods in milliseconds. The first automatic connect of all members comes 10 minutes after
// enabling, and each later one 5 minutes after the last. The connection-state page refreshes every
// second.
constexpr int kFirstConnectInterval = 600000;
constexpr int kConnectInterval = 300000;
constexpr int kConnectionStateInterval = 1000;
// Members who come online within 5000 ms of the start raise no alert.
constexpr std::uint32_t kAlertQuietMs = 5000;
// The notify code that raises the version-mismatch alert in OnMemberNotify.
constexpr int kProtocolInvalid = 20;
// The coloured border is kFrame pixels wide. Mouse positions within kFrameGrip pixels of an edge
// count for resizing.
constexpr int kFrame = 3;
constexpr int kFrameGrip = 5;
constexpr int kMinimumSize = 240;
// Number of presence states offered in the status menu, numbered 0 to 6.
constexpr int kStatusCount = 7;
const QColor kFrameColour(104, 150, 116);
// A link still closing gets this long to end before it is let go.
constexpr auto kLinkEndWait = std::chrono::seconds(10);

// A label that reports clicks, for the own line and the action page header.
class TClickLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // When set, a left click goes here instead of to QLabel; other buttons, and clicks with no
  // callback set, reach QLabel as usual.
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onClick) {
      onClick();
      return;
    }
    QLabel::mousePressEvent(event);
  }
};

// The title strip's picture: the program icon.
class TPaintBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The icon is 2 px smaller than the shorter side, centred vertically with 1 px to its left: a
    // 20×20 box draws an 18 px icon at (1, 1).
    const int side = std::min(width(), height()) - 2;
    p.drawPixmap(QRect(1, (height() - side) / 2, side, side), ProgramIcon().pixmap(side, side));
  }
};

// A flat back arrow from the current style, used on the action page and the connection-state page.
QToolButton* BackButton(QWidget* parent, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
  button->setAutoRaise(true);
  return button;
}

// The flat one-column list shared by the three trees. Mouse tracking lets eventFilter change the
// cursor over rows of the viewports it watches.
QTreeWidget* PlainTree(QWidget* parent, const char* name) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(name);
  tree->setHeaderHidden(true);
  tree->setRootIsDecorated(false);
  tree->setIndentation(0);
  tree->setFrameShape(QFrame::NoFrame);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setUniformRowHeights(true);
  tree->setMouseTracking(true);
  tree->setTextElideMode(Qt::ElideRight);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return tree;
}

}  // namespace

// The window is frameless, so moving and resizing are done through eventFilter from the title
// strip and the border. The tray check is read once here, and decides how HideToTray hides the
// window.
TfrmMain::TfrmMain() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("TfrmMain");
  setWindowTitle(kApplicationTitle);
  setWindowIcon(ProgramIcon());
  setMinimumSize(kMinimumSize, kMinimumSize);
  resize(260, 420);
  trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pnlBorder_ = new QWidget(this);
  pnlBorder_->setObjectName("pnlBorder");
  pnlBorder_->setAutoFillBackground(true);
  QPalette framePalette = pnlBorder_->palette();
  framePalette.setColor(QPalette::Window, kFrameColour);
  pnlBorder_->setPalette(framePalette);
  pnlBorder_->setMouseTracking(true);
  // pnlBorder_ is painted in the frame colour and the inner widget in the normal window colour,
  // kFrame pixels in, so only a 3 px coloured border shows; the border's mouse events go to
  // FrameMouse.
  pnlBorder_->installEventFilter(this);
  outer->addWidget(pnlBorder_);

  auto* inner = new QWidget(pnlBorder_);
  inner->setAutoFillBackground(true);
  QPalette innerPalette = inner->palette();
  innerPalette.setColor(QPalette::Window, palette().color(QPalette::Window));
  inner->setPalette(innerPalette);
  auto* frame = new QVBoxLayout(pnlBorder_);
  frame->setContentsMargins(kFrame, kFrame, kFrame, kFrame);
  frame->addWidget(inner);
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  BuildTitleStrip(inner);
  layout->addWidget(panel1_);

  pnlStarting_ = new QWidget(inner);
  pnlStarting_->setObjectName("pnlStarting");
  auto* startingLayout = new QVBoxLayout(pnlStarting_);
  imgIcon_ = new QLabel(pnlStarting_);
  imgIcon_->setObjectName("imgIcon");
  imgIcon_->setPixmap(ProgramIcon().pixmap(48, 48));
  imgIcon_->setAlignment(Qt::AlignCenter);
  lblState_ = new QLabel(pnlStarting_);
  lblState_->setObjectName("lblState");
  lblState_->setAlignment(Qt::AlignCenter);
  lblState_->setTextFormat(Qt::PlainText);
  lblEcho_ = new QLabel(pnlStarting_);
  lblEcho_->setObjectName("lblEcho");
  lblEcho_->setAlignment(Qt::AlignCenter);
  lblEcho_->setWordWrap(true);
  lblEcho_->setTextFormat(Qt::PlainText);
  QPalette echoPalette = lblEcho_->palette();
  echoPalette.setColor(QPalette::WindowText, QColor(128, 128, 128));
  lblEcho_->setPalette(echoPalette);
  startingLayout->addStretch();
  startingLayout->addWidget(imgIcon_);
  startingLayout->addWidget(lblState_);
  startingLayout->addWidget(lblEcho_);
  startingLayout->addStretch();
  layout->addWidget(pnlStarting_, 1);

  BuildMemberPanel(inner);
  layout->addWidget(pnlMember_, 1);
  pnlMember_->hide();

  BuildBottomBar(inner);
  layout->addWidget(toolBar1_);

  // Created stopped; EnableConnectTimer starts it.
  tmConnect_ = new QTimer(this);
  tmConnect_->setObjectName("tmConnect");
  tmConnect_->setInterval(kFirstConnectInterval);
  connect(tmConnect_, &QTimer::timeout, this, &TfrmMain::ConnectTimerFired);
  tmCState_ = new QTimer(this);
  tmCState_->setObjectName("tmCState");
  tmCState_->setInterval(kConnectionStateInterval);
  connect(tmCState_, &QTimer::timeout, this, &TfrmMain::RefreshConnectionState);

  BuildMemberMenu();
  BuildTray();
  // Auto-hide: when the program loses activation while visible and the configuration asks for it,
  // the window goes to the tray. This is skipped while a modal dialog or popup menu of the program
  // is open.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationInactive || !isVisible() || !env_.config) return;
            if (QApplication::activeModalWidget() != nullptr ||
                QApplication::activePopupWidget() != nullptr)
              return;
            bool autoHide = false;
            Guard([&] { autoHide = env_.config().GetSyscon().GetAutohide(); });
            if (autoHide) HideToTray();
          });
}

TfrmMain::~TfrmMain() {
  // The application-wide key filter is removed before anything else is torn down.
  if (keyHookInstalled_) qApp->removeEventFilter(this);
  // Tearing the widgets down moves the focus (an edit ends, a selection
  // changes); nothing of that may reach this window, whose members are gone
  // by the time the base class deletes the children.
  qApp->disconnect(this);
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void TfrmMain::BuildTitleStrip(QWidget* parent) {
  panel1_ = new QWidget(parent);
  panel1_->setObjectName("Panel1");
  panel1_->setFixedHeight(24);
  panel1_->setAutoFillBackground(true);
  QPalette stripPalette = panel1_->palette();
  QLinearGradient strip(0, 0, 0, 24);
  strip.setColorAt(0, QColor(150, 196, 160));
  strip.setColorAt(1, kFrameColour);
  stripPalette.setBrush(QPalette::Window, strip);
  stripPalette.setColor(QPalette::WindowText, Qt::white);
  panel1_->setPalette(stripPalette);
  auto* layout = new QHBoxLayout(panel1_);
  layout->setContentsMargins(3, 1, 1, 1);
  layout->setSpacing(4);
  paintBox1_ = new TPaintBox(panel1_);
  paintBox1_->setObjectName("PaintBox1");
  paintBox1_->setFixedSize(20, 20);
  // A left press on the picture or the caption starts a system move, the window having no title
  // bar of its own.
  paintBox1_->installEventFilter(this);
  lblCaption_ = new QLabel(kApplicationTitle, panel1_);
  lblCaption_->setObjectName("lblCaption");
  lblCaption_->installEventFilter(this);
  speedButton1_ = new QToolButton(panel1_);
  speedButton1_->setObjectName("SpeedButton1");
  speedButton1_->setText(QString::fromUtf8("\xE2\x80\x93"));
  speedButton1_->setToolTip(QString::fromUtf8("\xE9\x9A\xA0\xE3\x81\x99"));
  speedButton1_->setAutoRaise(true);
  speedButton1_->setStyleSheet("QToolButton { color: white; font-weight: bold; }");
  connect(speedButton1_, &QToolButton::clicked, this, &TfrmMain::HideToTray);
  layout->addWidget(paintBox1_);
  layout->addWidget(lblCaption_, 1);
  layout->addWidget(speedButton1_);
}

void TfrmMain::BuildMemberPanel(QWidget* parent) {
  pnlMember_ = new QWidget(parent);
  pnlMember_->setObjectName("pnlMember");
  auto* memberLayout = new QVBoxLayout(pnlMember_);
  memberLayout->setContentsMargins(0, 0, 0, 0);
  memberLayout->setSpacing(0);

  // The own line.
  panel3_ = new QWidget(pnlMember_);
  panel3_->setObjectName("Panel3");
  auto* own = new QHBoxLayout(panel3_);
  own->setContentsMargins(2, 2, 2, 2);
  auto* state = new TClickLabel(panel3_);
  state->setObjectName("imgState");
  state->setFixedSize(kStateImageSize, kStateImageSize);
  state->setCursor(Qt::PointingHandCursor);
  // The status menu opens just below the state picture; pmStatuses_ is created by BuildStatusMenu,
  // which InitializeForm calls.
  state->onClick = [this] {
    pmStatuses_->popup(imgState_->mapToGlobal(QPoint(0, imgState_->height())));
  };
  imgState_ = state;
  auto* name = new TClickLabel(panel3_);
  name->setObjectName("lblLoginName");
  name->setTextFormat(Qt::PlainText);
  name->setCursor(Qt::IBeamCursor);
  name->setMinimumWidth(1);
  // Clicking the own name swaps the label for an edit field holding the stored display name.
  name->onClick = [this] { StartDisplayNameEditing(); };
  lblLoginName_ = name;
  mmDispname_ = new QLineEdit(panel3_);
  mmDispname_->setObjectName("mmDispname");
  mmDispname_->hide();
  connect(mmDispname_, &QLineEdit::returnPressed, this, &TfrmMain::EndDisplayNameEditing);
  // Enter raises both returnPressed and editingFinished; EndDisplayNameEditing acts only on the
  // first.
  connect(mmDispname_, &QLineEdit::editingFinished, this, &TfrmMain::EndDisplayNameEditing);
  own->addWidget(imgState_);
  own->addWidget(lblLoginName_, 1);
  own->addWidget(mmDispname_, 1);
  memberLayout->addWidget(panel3_);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  auto* pages = new QGridLayout;
  pages->setContentsMargins(0, 0, 0, 0);

  // The member page.
  pnlMembers_ = new QWidget(pnlMember_);
  pnlMembers_->setObjectName("pnlMembers");
  auto* membersLayout = new QGridLayout(pnlMembers_);
  membersLayout->setContentsMargins(0, 0, 0, 0);
  membersLayout->setSpacing(0);
  tvMembers_ = PlainTree(pnlMembers_, "tvMembers");
  tvMembers_->setContextMenuPolicy(Qt::CustomContextMenu);
  tvMembers_->viewport()->installEventFilter(this);
  memberDelegate_ = new TMemberTreeDelegate(TMemberTreeDelegate::Kind::Members, {}, tvMembers_);
  tvMembers_->setItemDelegate(memberDelegate_);
  // contextMember_ follows the selection and is 0 when nothing is selected; the member menu
  // commands act on it.
  connect(tvMembers_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> selected = tvMembers_->selectedItems();
    contextMember_ = selected.isEmpty() ? 0 : selected.front()->data(0, kRoleUserId).toInt();
  });
  connect(tvMembers_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // Only a click that leaves its row selected opens that member's actions.
    if (item != nullptr && item->isSelected()) OpenActionPanel(item->data(0, kRoleUserId).toInt());
  });
  connect(tvMembers_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    pmMemberList_->popup(tvMembers_->viewport()->mapToGlobal(at));
  });
  // Shares the tree's grid cell and takes its place when the list is empty; clicking it adds a
  // member.
  auto* noUser = new TClickLabel(pnlMembers_);
  noUser->setObjectName("pnlNoUser");
  noUser->setAlignment(Qt::AlignCenter);
  noUser->setWordWrap(true);
  noUser->setCursor(Qt::PointingHandCursor);
  noUser->setAutoFillBackground(true);
  noUser->onClick = [this] { AddMember(); };
  pnlNoUser_ = noUser;
  pnlNoUser_->hide();
  tvSubMenu_ = PlainTree(pnlMembers_, "tvSubMenu");
  tvSubMenu_->setItemDelegate(
      new TMemberTreeDelegate(TMemberTreeDelegate::Kind::Actions, {}, tvSubMenu_));
  tvSubMenu_->setFixedHeight(kActionImageSize + 4);
  tvSubMenu_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tvSubMenu_->addTopLevelItem(new QTreeWidgetItem(QStringList{"Add a member"}));
  // The single row only starts AddMember; its selection is cleared so it never stays highlighted.
  connect(tvSubMenu_, &QTreeWidget::itemClicked, this, [this] {
    tvSubMenu_->clearSelection();
    AddMember();
  });
  membersLayout->addWidget(tvMembers_, 0, 0);
  membersLayout->addWidget(pnlNoUser_, 0, 0);
  membersLayout->addWidget(tvSubMenu_, 1, 0);
  // All four pages share one grid cell; ShowPage keeps exactly one of them shown.
  pages->addWidget(pnlMembers_, 0, 0);

  // The action page.
  pnlAction_ = new QWidget(pnlMember_);
  pnlAction_->setObjectName("pnlAction");
  auto* actionLayout = new QVBoxLayout(pnlAction_);
  actionLayout->setContentsMargins(0, 0, 0, 0);
  auto* actionHead = new QHBoxLayout;
  sbBack_ = BackButton(pnlAction_, "sbBack");
  auto* memIcon = new TClickLabel(pnlAction_);
  memIcon->setObjectName("imgMemIcon");
  memIcon->setFixedSize(kStateImageSize, kStateImageSize);
  memIcon->onClick = [this] { CloseActionPanel(); };
  imgMemIcon_ = memIcon;
  auto* memName = new TClickLabel(pnlAction_);
  memName->setObjectName("lblMemName");
  memName->setTextFormat(Qt::PlainText);
  memName->setMinimumWidth(1);
  memName->onClick = [this] { CloseActionPanel(); };
  lblMemName_ = memName;
  connect(sbBack_, &QToolButton::clicked, this, &TfrmMain::CloseActionPanel);
  actionHead->addWidget(sbBack_);
  actionHead->addWidget(imgMemIcon_);
  actionHead->addWidget(lblMemName_, 1);
  tvAction_ = PlainTree(pnlAction_, "tvAction");
  actionDelegate_ = new TMemberTreeDelegate(TMemberTreeDelegate::Kind::Actions, {}, tvAction_);
  tvAction_->setItemDelegate(actionDelegate_);
  tvAction_->viewport()->installEventFilter(this);
  connect(tvAction_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr) ChooseAction(tvAction_->indexOfTopLevelItem(item));
  });
  actionLayout->addLayout(actionHead);
  actionLayout->addWidget(tvAction_, 1);
  pages->addWidget(pnlAction_, 0, 0);
  pnlAction_->hide();

  // The connection-state page.
  pnlCState_ = new QWidget(pnlMember_);
  pnlCState_->setObjectName("pnlCState");
  auto* stateLayout = new QVBoxLayout(pnlCState_);
  stateLayout->setContentsMargins(0, 0, 0, 0);
  auto* stateHead = new QHBoxLayout;
  sbBack2_ = BackButton(pnlCState_, "sbBack2");
  connect(sbBack2_, &QToolButton::clicked, this, &TfrmMain::CloseConnectionStatePanel);
  lblCSMemName_ = new QLabel(pnlCState_);
  lblCSMemName_->setObjectName("lblCSMemName");
  lblCSMemName_->setTextFormat(Qt::PlainText);
  lblCSMemName_->setMinimumWidth(1);
  stateHead->addWidget(sbBack2_);
  stateHead->addWidget(lblCSMemName_, 1);
  mmCState_ = new QPlainTextEdit(pnlCState_);
  mmCState_->setObjectName("mmCState");
  mmCState_->setReadOnly(true);
  mmCState_->setLineWrapMode(QPlainTextEdit::NoWrap);
  stateLayout->addLayout(stateHead);
  stateLayout->addWidget(mmCState_, 1);
  pages->addWidget(pnlCState_, 0, 0);
  pnlCState_->hide();

  pnlContainer_ = new QWidget(pnlMember_);
  pnlContainer_->setObjectName("pnlContainer");
  pages->addWidget(pnlContainer_, 0, 0);
  pnlContainer_->hide();

  vtTab_ = new QTabBar(pnlMember_);
  vtTab_->setObjectName("vtTab");
  vtTab_->setShape(QTabBar::RoundedEast);
  vtTab_->setIconSize(QSize(22, 22));
  vtTab_->setExpanding(false);
  // The member-list item: tag 0.
  vtTab_->addTab(QIcon(StateImage(1)), QString());
  vtTab_->setTabData(0, QVariant::fromValue<qlonglong>(0));

  body->addLayout(pages, 1);
  body->addWidget(vtTab_, 0, Qt::AlignTop);
  memberLayout->addLayout(body, 1);

  pnlTool_ = new QWidget(pnlMember_);
  pnlTool_->setObjectName("pnlTool");
  auto* toolLayout = new QHBoxLayout(pnlTool_);
  toolLayout->setContentsMargins(0, 0, 0, 0);
  tbTools_ = new QToolBar(pnlTool_);
  tbTools_->setObjectName("tbTools");
  tbTools_->setIconSize(QSize(20, 20));
  tbTools_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolLayout->addWidget(tbTools_);
  memberLayout->addWidget(pnlTool_);
}

void TfrmMain::BuildBottomBar(QWidget* parent) {
  toolBar1_ = new QToolBar(parent);
  toolBar1_->setObjectName("ToolBar1");
  toolBar1_->setIconSize(QSize(16, 16));
  toolBar1_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QStyle* style = QApplication::style();
  QAction* tbSetting =
      toolBar1_->addAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "Settings");
  tbSetting->setObjectName("tbSetting");
  // A question mark: some styles draw their help-button icon as an arrow
  // that reads as a resize cursor.
  QAction* tbHelp = toolBar1_->addAction(
      QIcon::fromTheme("help-browser", style->standardIcon(QStyle::SP_MessageBoxQuestion)), "Help");
  tbHelp->setObjectName("tbHelp");
  auto* spacer = new QWidget(toolBar1_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolBar1_->addWidget(spacer);
  QAction* tbExit = toolBar1_->addAction(style->standardIcon(QStyle::SP_DialogCloseButton), "Exit");
  tbExit->setObjectName("tbExit");
  connect(tbSetting, &QAction::triggered, this, [this] {
    if (env_.settings) Guard(env_.settings);
  });
  connect(tbHelp, &QAction::triggered, this, [this] { OpenWebPage("description.php"); });
  connect(tbExit, &QAction::triggered, this, [this] {
    if (env_.exit) Guard([this] { env_.exit(false); });
  });
}

void TfrmMain::BuildTray() {
  pmTaskMenu_ = std::make_unique<QMenu>();
  pmTaskMenu_->setObjectName("pmTaskMenu");
  QAction* miShowMain = pmTaskMenu_->addAction("Show");
  miShowMain->setObjectName("miShowMain");
  QAction* miShowSetting = pmTaskMenu_->addAction("Settings");
  miShowSetting->setObjectName("miShowSetting");
  pmTaskMenu_->addSeparator();
  QAction* miExit = pmTaskMenu_->addAction("Exit");
  miExit->setObjectName("miExit");
  pmTaskMenu_->setDefaultAction(miShowMain);
  connect(miShowMain, &QAction::triggered, this, &TfrmMain::ShowWindow);
  connect(miShowSetting, &QAction::triggered, this, [this] {
    if (env_.settings) Guard(env_.settings);
  });
  connect(miExit, &QAction::triggered, this, [this] {
    if (env_.exit) Guard([this] { env_.exit(false); });
  });

  tiTray_ = new QSystemTrayIcon(ProgramIcon(), this);
  tiTray_->setObjectName("tiTray");
  tiTray_->setToolTip(kApplicationTitle);
  tiTray_->setContextMenu(pmTaskMenu_.get());
  connect(tiTray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
  // The icon is shown only when a tray exists; HideToTray relies on the same flag to choose
  // between hiding and minimising.
  if (trayAvailable_) tiTray_->show();
}

void TfrmMain::BuildMemberMenu() {
  pmMemberList_ = std::make_unique<QMenu>();
  pmMemberList_->setObjectName("pmMemberList");
  // Adds a menu item whose object name doubles as its text key in SetEnv and InitializeForm.
  const auto item = [this](const char* name, const char* caption, void (TfrmMain::*slot)()) {
    QAction* action = pmMemberList_->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  QAction* miSetting = item("miSetting", "Settings", &TfrmMain::MemberSettings);
  QAction* miDelMember = item("miDelMember", "Delete", &TfrmMain::DeleteMember);
  QAction* miShowState = pmMemberList_->addAction("Connection state");
  miShowState->setObjectName("miShowState");
  connect(miShowState, &QAction::triggered, this, [this] {
    const QList<QTreeWidgetItem*> selected = tvMembers_->selectedItems();
    if (!selected.isEmpty())
      OpenConnectionStatePanel(selected.front()->data(0, kRoleUserId).toInt());
  });
  QAction* miReconnect = item("miReconnect", "Reconnect", &TfrmMain::ReconnectMember);
  pmMemberList_->addSeparator();
  item("miLoginState", "Login state", &TfrmMain::ShowLoginState);
  // Each time the menu opens, the member items are hidden when no member is in context. "Login
  // state" always stays visible.
  connect(pmMemberList_.get(), &QMenu::aboutToShow, this, [=, this] {
    const bool any = contextMember_ != 0;
    for (QAction* action : {miSetting, miReconnect, miDelMember, miShowState})
      action->setVisible(any);
  });
}

void TfrmMain::SetEnv(TMainWindowEnv env) {
  env_ = std::move(env);
  const std::filesystem::path folder = env_.programFolder;
  // The constructor's delegate had no program folder. It is replaced by one that has the folder
  // and the busy check. A view does not own a delegate set with setItemDelegate, so the old one is
  // deleted here.
  delete memberDelegate_;
  memberDelegate_ = new TMemberTreeDelegate(TMemberTreeDelegate::Kind::Members, folder, tvMembers_);
  memberDelegate_->SetBusy(env_.busy);
  tvMembers_->setItemDelegate(memberDelegate_);
  // A default opener, so OpenWebPage works when the env brings none.
  if (!env_.openUrl) env_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // Texts the constructor could not know yet.
  pnlNoUser_->setText(
      FromUtf8(Text("frmMain", "pnlNoUser", "No member yet.\nClick here to add one.")));
  tvSubMenu_->topLevelItem(0)->setText(0, FromUtf8(Text("frmMain", "ADD_MEMBER", "Add a member")));
  // Menu and toolbar captions are looked up under their object names in the frmMain section, with
  // the current caption as fallback. Actions with no object name, such as separators and the
  // toolbar spacer, keep their text.
  for (QAction* action : pmTaskMenu_->actions()) {
    if (!action->objectName().isEmpty()) {
      action->setText(FromUtf8(
          Text("frmMain", action->objectName().toStdString(), action->text().toStdString())));
    }
  }
  for (QAction* action : pmMemberList_->actions()) {
    if (!action->objectName().isEmpty()) {
      action->setText(FromUtf8(
          Text("frmMain", action->objectName().toStdString(), action->text().toStdString())));
    }
  }
  for (QAction* action : toolBar1_->actions()) {
    if (!action->objectName().isEmpty()) {
      action->setText(FromUtf8(
          Text("frmMain", action->objectName().toStdString(), action->text().toStdString())));
    }
  }
}

void TfrmMain::SetMemberActions(std::function<std::vector<TMemberAction>(std::int32_t)> build,
                                std::function<void(HCProc, std::int32_t)> choose) {
  // build supplies a member's actions when its action page opens; choose runs one of them with
  // that member's ID.
  buildActions_ = std::move(build);
  chooseAction_ = std::move(choose);
}

// Any exception of any type from action is caught and passed to env_.applicationException, or
// logged when that is unset; the call then just returns.
void TfrmMain::Guard(const std::function<void()>& action) const {
  // Nothing may leave a Qt slot by exception; it goes where any other goes.
  try {
    action();
  } catch (...) {
    const ExceptionText e = DescribeCurrentException();
    if (env_.applicationException) {
      env_.applicationException(e.className, e.message);
    } else {
      WriteLog("Encounted exception: " + e.className + " - " + e.message);
    }
  }
}

std::string TfrmMain::Text(const std::string& section, const std::string& key,
                           const std::string& fallback) const {
  return TextOr(env_.text, section, key, fallback);
}

THCMemberList* TfrmMain::Members() const {
  // Before SetEnv, or with no member list in the env, this is null and the member views show as
  // empty.
  return env_.members ? env_.members() : nullptr;
}

std::shared_ptr<THCMember> TfrmMain::FindMember(std::int32_t userId) const {
  THCMemberList* list = Members();
  // ID 0 means no member and is never looked up.
  return list && userId != 0 ? list->FindByUserID(userId) : nullptr;
}

// ---- Start-up panel and window -------------------------------------------------

void TfrmMain::SetStatusText(const std::string& text) {
  lblState_->setText(FromUtf8(text));
  // repaint draws the text at once instead of waiting for the event loop.
  lblState_->repaint();
}

void TfrmMain::SetEchoText(const std::string& text) {
  // The echo text is cut to 512 characters.
  lblEcho_->setText(FromUtf8(text).left(512));
  lblEcho_->repaint();
}

bool TfrmMain::IsStartingPanelVisible() const {
  return !pnlStarting_->isHidden();
}

void TfrmMain::ShowStartingPanel() {
  pnlMember_->hide();
  pnlStarting_->show();
  pnlStarting_->raise();
  repaint();
}

void TfrmMain::HideStartingPanel() {
  pnlStarting_->hide();
  pnlMember_->show();
}

void TfrmMain::ShowWindow() {
  // While the program is busy the window is only activated: it is not shown, restored or raised.
  if (env_.busy && env_.busy()) {
    activateWindow();
    return;
  }
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  setFocus();
}

void TfrmMain::HideWindow() {
  hide();
}

void TfrmMain::HideToTray() {
  if (trayAvailable_) {
    hide();
  } else {
    // Without a tray a hidden window could never be shown again.
    showMinimized();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing never ends the program; only the exit procedure does.
  event->ignore();
  HideToTray();
}

void TfrmMain::SetGeometry(const TWindowGeometry& g) {
  // Sizes below kMinimumSize are raised to it, so a saved 100×500 becomes 240×500; the position is
  // used as given.
  setGeometry(g.left, g.top, std::max(g.width, kMinimumSize), std::max(g.height, kMinimumSize));
}

TWindowGeometry TfrmMain::Geometry() const {
  const QRect r = geometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

TScreenLayout TfrmMain::ScreenLayout() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the default layout is returned. Otherwise the taskbar starts as a
  // strip just below the screen, meaning none is found. Only the first side with a gap counts,
  // checked top, bottom, left, right. A 40 px panel at the bottom of a 1920×1080 screen gives {0,
  // 1040, 1920, 1080}.
  if (screen == nullptr) return {};
  const QRect all = screen->geometry();
  const QRect free = screen->availableGeometry();
  TScreenLayout layout{all.width(), all.height(), {0, all.height(), all.width(), all.height()}};
  // The panel is the strip the available area leaves out.
  if (free.top() > all.top()) {
    layout.taskbar = {0, 0, all.width(), free.top() - all.top()};
  } else if (free.bottom() < all.bottom()) {
    layout.taskbar = {0, free.bottom() + 1 - all.top(), all.width(), all.height()};
  } else if (free.left() > all.left()) {
    layout.taskbar = {0, 0, free.left() - all.left(), all.height()};
  } else if (free.right() < all.right()) {
    layout.taskbar = {free.right() + 1 - all.left(), 0, all.width(), all.height()};
  }
  return layout;
}

void TfrmMain::SetTaskButton(bool visible) {
  const bool wasVisible = isVisible();
  // In Qt, changing window flags hides a shown widget, so a window that was visible is shown
  // again.
  setWindowFlag(Qt::Tool, !visible);  // a tool window has no taskbar entry
  if (wasVisible) show();
}

void TfrmMain::InitializeForm() {
  // To be called after SetEnv, since the texts, the status menu and the own line all read env_.
  TranslateHostForm(*this, "frmMain");
  // The member and tray menus are not children of the form, so the form's
  // section does not reach them: their items are read here.
  for (QMenu* menu : {pmMemberList_.get(), pmTaskMenu_.get()}) {
    for (QAction* action : menu->actions()) {
      const std::string name = action->objectName().toStdString();
      if (!name.empty())
        action->setText(FromUtf8(Text("frmMain", name, action->text().toStdString())));
    }
  }
  // Tab 0 carries tag 0, the member list; RefreshMemberList rebuilds an open action page only
  // while this tab is current.
  vtTab_->setTabIcon(0, QIcon(StateImage(1)));
  vtTab_->setTabToolTip(0, FromUtf8(Text("frmMain", "membertab", "Members")));
  vtTab_->setTabData(0, QVariant::fromValue<qlonglong>(0));
  vtTab_->setCurrentIndex(0);
  BuildStatusMenu();
  RefreshOwnState();
  QFont caption("Arial");
  caption.setPointSize(11);
  lblCaption_->setFont(caption);
}

void TfrmMain::ShowMemberPanel() {
  // The rows and the own line are refreshed before the panel appears, so it never shows stale
  // rows.
  RefreshMemberList();
  RefreshOwnState();
  pnlMember_->show();
  pnlMember_->raise();
  pnlStarting_->hide();
  ShowPage(pnlMembers_);
  if (isVisible()) tvMembers_->setFocus();
}

void TfrmMain::ClearMemberSelection() {
  tvMembers_->clearSelection();
}

void TfrmMain::FitToolBar() {
  tbTools_->setMinimumWidth(0);
}

void TfrmMain::EnableConnectTimer(bool enabled) {
  if (enabled) {
    // Each enabling restarts from the long first interval; ConnectTimerFired switches to the
    // shorter one.
    tmConnect_->setInterval(kFirstConnectInterval);
    tmConnect_->start();
  } else {
    tmConnect_->stop();
  }
}

void TfrmMain::ConnectTimerFired() {
  // The interval is changed before the connect, so even a failing ConnectAll keeps the shorter
  // period.
  tmConnect_->setInterval(kConnectInterval);
  Guard([this] {
    if (THCMemberList* list = Members()) list->ConnectAll();
  });
}

void TfrmMain::HideTrayIcon() {
  tiTray_->hide();
}

void TfrmMain::TerminateApplication() {
  // Queued, so it also ends a loop that has not started yet.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TfrmMain::OnTrayActivated(int reason) {
  // A single click does nothing, so the first click of a double click is
  // never taken for one; the menu comes with the right button.
  if (reason == QSystemTrayIcon::DoubleClick) ShowWindow();
}

// ---- Member events --------------------------------------------------------------

TMemberListEvents TfrmMain::MemberEventHandlers() {
  TMemberListEvents events;
  events.onAuthenticated = [this](std::int32_t userId) { OnMemberAuthenticated(userId); };
  // A disconnect only refreshes the rows, with no alert.
  events.onDisconnected = [this](std::int32_t) { RefreshMemberList(); };
  events.onNotify = [this](std::int32_t userId, int code) { OnMemberNotify(userId, code); };
  return events;
}

void TfrmMain::OnMemberAuthenticated(std::int32_t userId) {
  const std::shared_ptr<THCMember> member = FindMember(userId);
  if (!member) return;
  RefreshMemberList();
  if (member->Anonymous()) return;  // shown marked in the tree, never alerted
  const std::uint32_t now = env_.now ? env_.now() : 0;
  const std::uint32_t start = env_.startTick ? env_.startTick() : 0;
  // The unsigned subtraction stays right when the tick counter wraps. With now 12000 and start
  // 10000 the difference is 2000, too early for an alert. Without now or startTick both are 0, and
  // no alert ever comes.
  if (env_.alert && static_cast<std::uint32_t>(now - start) > kAlertQuietMs) {
    TAlert alert;
    alert.kind = 2;
    alert.displayTime = 0;
    alert.title = Text("mainform", "CONNECTION", "Connection");
    alert.text = FormatText(Text("mainform", "MEMBER_ONLINE", "%s is online."),
                            member->Node().GetDispname());
    alert.owner = this;
    env_.alert(alert);
  }
}

void TfrmMain::OnMemberNotify(std::int32_t userId, int code) {
  const std::shared_ptr<THCMember> member = FindMember(userId);
  if (!member || member->Anonymous()) return;
  RefreshMemberList();
  // Only the version mismatch raises an alert, shown for 30000 ms; other codes just refresh the
  // rows. Anonymous peers get neither.
  if (code == kProtocolInvalid && env_.alert) {
    TAlert alert;
    alert.kind = 0;
    alert.displayTime = 30000;
    alert.title = Text("mainform", "CONNECTION_ERROR", "Connection error");
    alert.text = FormatText(
        Text("mainform", "MEMBER_INVALID_VERSION", "%s uses a version that does not fit."),
        member->Name());
    alert.owner = this;
    env_.alert(alert);
  }
}

// ---- Member tree ----------------------------------------------------------------

void TfrmMain::RefreshMemberList() {
  // Nothing is rebuilt while the program is finalizing.
  if (env_.finalizing && env_.finalizing()) return;
  THCMemberList* list = Members();
  const std::vector<TMemberRow> rows = list ? OrderedMemberRows(*list) : std::vector<TMemberRow>{};
  if (rows.empty()) {
    tvMembers_->clear();
    tvMembers_->hide();
    pnlNoUser_->show();
    pnlNoUser_->raise();
    // Cleared so the member menu and commands find no member to act on.
    contextMember_ = 0;
    return;
  }
  pnlNoUser_->hide();
  tvMembers_->show();
  QString remembered;
  // The selection is remembered by user name because every item is rebuilt; the first row with
  // that name is selected again.
  if (const QList<QTreeWidgetItem*> selected = tvMembers_->selectedItems(); !selected.isEmpty()) {
    remembered = selected.front()->data(0, kRoleUserName).toString();
  }
  {
    // Signals are blocked so that clearing and reselecting do not fire itemSelectionChanged. That
    // signal would reset contextMember_, which is set by hand below instead.
    const QSignalBlocker quiet(tvMembers_);
    tvMembers_->setUpdatesEnabled(false);
    tvMembers_->clear();
    QTreeWidgetItem* chosen = nullptr;
    for (const TMemberRow& row : rows) {
      auto* item = new QTreeWidgetItem;
      item->setText(0, FromUtf8(row.dispname));
      if (row.anonymous) {
        // Set apart from the members at a glance: a mark, italics, a tip.
        item->setText(0, QStringLiteral("\u26A0 ") + FromUtf8(row.dispname));
        QFont font = item->font(0);
        font.setItalic(true);
        item->setFont(0, font);
        item->setToolTip(0, FromUtf8(Text("mainform", "ANONYMOUS_PEER",
                                          "An anonymous peer, not a member of your circle")));
      }
      item->setData(0, kRoleUserId, row.userId);
      item->setData(0, kRoleUserName, FromUtf8(row.name));
      item->setData(0, kRoleState, row.state);
      item->setData(0, kRoleConnecting, row.connecting);
      item->setData(0, kRoleStateText, FromUtf8(RowStateText(row, env_.text)));
      item->setData(0, kRoleImage, RowImage(row));
      tvMembers_->addTopLevelItem(item);
      if (chosen == nullptr && !remembered.isEmpty() && FromUtf8(row.name) == remembered)
        chosen = item;
    }
    if (chosen != nullptr) chosen->setSelected(true);
    contextMember_ = chosen ? chosen->data(0, kRoleUserId).toInt() : 0;
    tvMembers_->setUpdatesEnabled(true);
  }
  // An open action page is rebuilt for its member, picking up changed actions, but only while the
  // member tab is current.
  if (!pnlAction_->isHidden() && actionMember_ != 0 && vtTab_->currentIndex() == 0) {
    OpenActionPanel(actionMember_);
  }
}

void TfrmMain::RepaintMemberTree() {
  tvMembers_->viewport()->update();
}

void TfrmMain::SelectRowOf(std::int32_t userId) {
  // Selects the first row with userId, and does nothing when no row matches.
  for (int i = 0; i < tvMembers_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tvMembers_->topLevelItem(i);
    if (item->data(0, kRoleUserId).toInt() == userId) {
      tvMembers_->setCurrentItem(item);
      item->setSelected(true);
      return;
    }
  }
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Under InstallKeyHook's application-wide filter, a key is raised only where it reaches a window
  // object, not again at each widget it passes through. A key that a hook handled is swallowed;
  // any other goes on.
  if (watched->isWindowType() &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    if (env_.notifyEvent && RaiseKeyEvent(*static_cast<QKeyEvent*>(event), env_.notifyEvent))
      return true;
    return false;
  }
  // The border only sets the cursor and may start a resize; the event is never consumed.
  if (watched == pnlBorder_) {
    FrameMouse(event);
    return false;
  }
  if ((watched == paintBox1_ || watched == lblCaption_) &&
      event->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle() != nullptr) {
      windowHandle()->startSystemMove();
      return true;
    }
    return false;
  }
  const bool memberView = watched == tvMembers_->viewport();
  const bool actionView = watched == tvAction_->viewport();
  if (memberView || actionView) {
    QTreeWidget* tree = memberView ? tvMembers_ : tvAction_;
    if (event->type() == QEvent::Paint) {
      // Each paint of a watched viewport starts a new pass of that view's delegate.
      if (memberView) memberDelegate_->BeginPass();
      if (actionView) actionDelegate_->BeginPass();
    } else if (event->type() == QEvent::MouseMove) {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      tree->viewport()->setCursor(tree->itemAt(at) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (event->type() == QEvent::MouseButtonPress) {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      // A press on empty space clears the selection; in the member view this also sets
      // contextMember_ to 0.
      if (tree->itemAt(at) == nullptr) tree->clearSelection();
    }
  }
  return QWidget::eventFilter(watched, event);
}

Qt::Edges TfrmMain::FrameZone(int x, int y, int w, int h) {
  // Example for a 260×420 window: (2, 200) gives LeftEdge, (100, 1) gives TopEdge, and (258, 418)
  // gives RightEdge with BottomEdge. A point near neither side nor the top, such as (100, 200),
  // counts as the bottom edge.
  Qt::Edges edges;
  const bool left = x <= kFrameGrip;
  const bool right = !left && x >= w - kFrameGrip;
  if (left) edges |= Qt::LeftEdge;
  if (right) edges |= Qt::RightEdge;
  if (y <= kFrameGrip) {
    edges |= Qt::TopEdge;
  } else if (y >= h - kFrameGrip || (!left && !right)) {
    edges |= Qt::BottomEdge;
  }
  return edges;
}

void TfrmMain::FrameMouse(QEvent* event) {
  if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress) return;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint at = mouse->position().toPoint();
  const Qt::Edges edges = FrameZone(at.x(), at.y(), width(), height());
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  Qt::CursorShape shape = Qt::SizeVerCursor;
  if (horizontal && vertical) {
    // The top-left and bottom-right corners get the falling diagonal, the other two the rising
    // one. Left or right alone is horizontal; anything else gets the vertical cursor.
    const bool falling =
        edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  } else if (horizontal) {
    shape = Qt::SizeHorCursor;
  }
  pnlBorder_->setCursor(shape);
  if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton &&
      windowHandle()) {
    windowHandle()->startSystemResize(edges);
  }
}

// ---- Own line -------------------------------------------------------------------

void TfrmMain::BuildStatusMenu() {
  // Each call builds a new status menu and drops the old one. Entry i passes state i (0 to 6) to
  // ChooseStatus.
  pmStatuses_ = std::make_unique<QMenu>();
  pmStatuses_->setObjectName("pmStatuses");
  for (int state = 0; state < kStatusCount; ++state) {
    QAction* action = pmStatuses_->addAction(QIcon(StatusMenuImage(state)),
                                             FromUtf8(PresenceText(env_.text, state)));
    connect(action, &QAction::triggered, this, [this, state] { ChooseStatus(state); });
  }
  pmStatuses_->addSeparator();
  QAction* options = pmStatuses_->addAction(FromUtf8(Text("frmMain", "miOption", "Buddy icon...")));
  options->setObjectName("miOption");
  connect(options, &QAction::triggered, this, [this] {
    if (env_.buddyIconOptions) Guard(env_.buddyIconOptions);
  });
  tvSubMenu_->topLevelItem(0)->setText(0, FromUtf8(Text("frmMain", "ADD_MEMBER", "Add a member")));
}

void TfrmMain::ChooseStatus(int state) {
  Guard([&] {
    if (THCMemberList* list = Members()) list->SetOwnState(state);
  });
  // The own line is refreshed even when setting the state failed.
  RefreshOwnState();
}

void TfrmMain::RefreshOwnState() {
  THCMemberList* list = Members();
  // State 1 is shown when there is no member list.
  const int state = list ? list->OwnState() : 1;
  std::string dispname;
  if (env_.config) Guard([&] { dispname = env_.config().GetSetting().GetProfile().GetDispname(); });
  // Not "Online" while peers cannot come in: that would be a failure shown as success.
  const std::string note = env_.ownStateNote ? env_.ownStateNote() : std::string();
  const std::string shown = note.empty() ? PresenceText(env_.text, state) : note;
  lblLoginName_->setText(FromUtf8(dispname + " (" + shown + ")"));
  QPixmap own(kStateImageSize, kStateImageSize);
  own.fill(Qt::transparent);
  {
    QPainter p(&own);
    // Drawn from the state alone, with no name and not connecting, on a transparent background.
    DrawBuddyIcon(p, env_.programFolder, TBuddyIconSubject{std::nullopt, state, false}, 0, 0);
  }
  imgState_->setPixmap(own);
}

void TfrmMain::StartDisplayNameEditing() {
  if (!env_.config) return;
  std::string dispname;
  Guard([&] { dispname = env_.config().GetSetting().GetProfile().GetDispname(); });
  mmDispname_->setText(FromUtf8(dispname));
  lblLoginName_->hide();
  mmDispname_->show();
  mmDispname_->setFocus();
  mmDispname_->selectAll();
}

void TfrmMain::EndDisplayNameEditing() {
  if (mmDispname_->isHidden()) return;  // Enter and leaving the field both end it
  mmDispname_->hide();
  lblLoginName_->show();
  Guard([this] {
    if (!env_.config) return;
    const TXMLSettingType setting = env_.config().GetSetting();
    std::string text = mmDispname_->text().trimmed().toStdString();
    // An emptied field falls back to the registration name. A name that did not change is neither
    // stored nor broadcast.
    if (text.empty()) text = setting.GetRegistation().GetName();
    if (text != setting.GetProfile().GetDispname()) {
      setting.GetProfile().SetDispname(text);
      if (THCMemberList* list = Members()) list->BroadcastDisplayName();
    }
  });
  RefreshOwnState();
}

// ---- Pages ----------------------------------------------------------------------

void TfrmMain::ShowPage(QWidget* page) {
  for (QWidget* each : {pnlMembers_, pnlAction_, pnlCState_, pnlContainer_}) {
    if (each != page) each->hide();
  }
  page->show();
  page->raise();
  // Leaving the connection-state page stops its refresh timer.
  if (page != pnlCState_) tmCState_->stop();
}

void TfrmMain::ShowContainerPage(bool container) {
  ShowPage(container ? pnlContainer_ : pnlMembers_);
}

void TfrmMain::OpenActionPanel(std::int32_t userId) {
  const std::shared_ptr<THCMember> member = FindMember(userId);
  if (!member) return;
  {
    const QSignalBlocker quiet(tvAction_);
    tvAction_->setUpdatesEnabled(false);
    tvAction_->clear();
    // actionProcs_ is filled in row order, so row i of tvAction_ runs actionProcs_[i].
    actionProcs_.clear();
    const std::vector<TMemberAction> actions =
        buildActions_ ? buildActions_(userId) : std::vector<TMemberAction>{};
    for (const TMemberAction& action : actions) {
      auto* item = new QTreeWidgetItem(QStringList{FromUtf8(action.caption)});
      tvAction_->addTopLevelItem(item);
      actionProcs_.push_back(action.proc);
    }
    tvAction_->setUpdatesEnabled(true);
  }
  lblMemName_->setText(FromUtf8(member->Node().GetDispname()));
  QPixmap icon(kStateImageSize, kStateImageSize);
  // A white background, unlike the own line's transparent picture.
  icon.fill(Qt::white);
  {
    QPainter p(&icon);
    DrawBuddyIcon(p, env_.programFolder,
                  TBuddyIconSubject{member->Name(), member->State(), member->Connecting()}, 0, 0);
  }
  imgMemIcon_->setPixmap(icon);
  // actionMember_ remembers whose actions are shown, for ChooseAction and for the rebuild in
  // RefreshMemberList.
  actionMember_ = userId;
  contextMember_ = userId;
  ShowPage(pnlAction_);
}

void TfrmMain::ChooseAction(int row) {
  // A row out of range, or no choose callback, runs nothing; the page closes either way.
  if (row >= 0 && row < static_cast<int>(actionProcs_.size()) && chooseAction_) {
    const HCProc proc = actionProcs_[static_cast<size_t>(row)];
    Guard([&] { chooseAction_(proc, actionMember_); });
  }
  CloseActionPanel();
}

void TfrmMain::CloseActionPanel() {
  tvMembers_->clearSelection();
  ShowPage(pnlMembers_);
}

void TfrmMain::OpenConnectionStatePanel(std::int32_t userId) {
  const std::shared_ptr<THCMember> member = FindMember(userId);
  if (!member) return;
  stateMember_ = userId;
  lblCSMemName_->setText(FromUtf8(member->Node().GetDispname()));
  ShowPage(pnlCState_);
  // Refreshed at once after starting the timer, so the text shows without waiting a full second.
  tmCState_->start();
  RefreshConnectionState();
}

void TfrmMain::RefreshConnectionState() {
  const std::shared_ptr<THCMember> member = FindMember(stateMember_);
  // A member deleted meanwhile leaves the last text in place.
  if (!member) return;
  Guard([&] {
    const std::vector<std::string> lines = ConnectionStateLines(*member, env_.text);
    QStringList text;
    for (const std::string& line : lines) text << FromUtf8(line);
    mmCState_->setUpdatesEnabled(false);
    mmCState_->setPlainText(text.join('\n'));
    mmCState_->setUpdatesEnabled(true);
  });
}

void TfrmMain::CloseConnectionStatePanel() {
  tmCState_->stop();
  tvMembers_->clearSelection();
  ShowPage(pnlMembers_);
}

// ---- Member commands --------------------------------------------------------------

void TfrmMain::AddMember() {
  THCMemberList* list = Members();
  if (list == nullptr) return;
  try {
    if (ShowNewMemberDialog(*list, env_.text, this) != kIdOk) return;
    RefreshMemberList();
    // The new member is taken to be the last in the list. Selecting it and setting contextMember_
    // lets ReconnectMember connect it at once.
    if (const std::shared_ptr<THCMember> added = list->Get(list->Count() - 1)) {
      SelectRowOf(added->UserID());
      contextMember_ = added->UserID();
    }
    ReconnectMember();
  } catch (...) {
    const ExceptionText e = DescribeCurrentException();
    WriteLog("Encounted exception: " + e.className + " - " + e.message);
  }
}

void TfrmMain::MemberSettings() {
  try {
    const std::shared_ptr<THCMember> member = FindMember(contextMember_);
    if (!member) return;
    ShowMemberSettingsDialog(*member, env_.text,
                             env_.ownIdentity ? env_.ownIdentity() : TOwnIdentity{}, this);
    RefreshMemberList();
  } catch (...) {
  }
}

void TfrmMain::DeleteMember() {
  try {
    const std::shared_ptr<THCMember> member = FindMember(contextMember_);
    THCMemberList* list = Members();
    if (!member || list == nullptr) return;
    const std::string question =
        FormatText(Text("mainform", "DELETE_COMFIRM", "Delete %s?"), member->Name());
    // Only an OK answer deletes.
    if (ShowMessageBox(question, Text("gen", "CNFM", "Confirmation"),
                       kMbOkCancel | kMbIconWarning) != kIdOk) {
      return;
    }
    // The selection is cleared first so no row stays selected for the member being removed.
    tvMembers_->clearSelection();
    list->Delete(list->IndexOfUserID(member->UserID()), true);
    RefreshMemberList();
    ShowPage(pnlMembers_);
    contextMember_ = 0;
  } catch (...) {
  }
}

void TfrmMain::ReconnectMember() {
  // The member is read and contextMember_ cleared before anything can fail.
  const std::int32_t userId = contextMember_;
  contextMember_ = 0;
  try {
    const std::shared_ptr<THCMember> member = FindMember(userId);
    if (!member) return;
    if (member->Connected()) {
      if (const QList<QTreeWidgetItem*> selected = tvMembers_->selectedItems();
          !selected.isEmpty()) {
        // The row of a connected member is marked connecting at once, before the disconnect and
        // the wait below.
        selected.front()->setData(0, kRoleConnecting, true);
        selected.front()->setData(0, kRoleImage, kStateImageConnecting);
      }
      member->Disconnect();
    }
    if (const TTranserThreadPtr link = member->Link()) {
      // Waits up to kLinkEndWait for the link. The member is reset only if its link is still that
      // one, and not one set in the meantime.
      link->WaitFor(kLinkEndWait);
      if (member->Link() == link) {
        member->SetLink(nullptr);
        member->SetConnecting(false);
        member->SetOnline(false);
      }
    }
    const TXMLMemberType node = member->Node();
    // Address and port are reloaded from the stored node; an empty stored address first starts an
    // address lookup.
    member->SetAddress(node.GetAddr());
    member->SetPort(node.GetPort());
    if (node.GetAddr().empty() && env_.lookupAddresses) env_.lookupAddresses();
    member->Connect();
    RefreshMemberList();
  } catch (...) {
    // On failure the rows are still refreshed.
    RefreshMemberList();
  }
}

void TfrmMain::ShowLoginState() {
  const std::shared_ptr<THCMember> member = FindMember(contextMember_);
  if (!member) return;
  // The name is percent-encoded for the query: "a b" becomes "a%20b".
  const QByteArray user = QUrl::toPercentEncoding(FromUtf8(member->Name()));
  OpenWebPage("makelink.php?job=info&user=" + user.toStdString());
}

void TfrmMain::OpenWebPage(const std::string& path) const {
  // The pages are those of the configured connection service.
  const std::string pages = ServicePagesOf(env_.webBase ? env_.webBase() : std::string()).pages;
  // Nothing opens when the service has no pages or there is no opener; an invalid URL is dropped.
  if (pages.empty() || !env_.openUrl) return;
  const QUrl url(FromUtf8(pages + path));
  if (url.isValid()) env_.openUrl(url);
}

void TfrmMain::InstallKeyHook() {
  // The flag also tells the destructor to remove the filter.
  if (keyHookInstalled_) return;
  qApp->installEventFilter(this);
  keyHookInstalled_ = true;
}

}  // namespace tarnix
