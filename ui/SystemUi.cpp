/*
 * Connects the system plugin's user-interface calls to the main window: tool buttons become
 * actions on the plugin tool bar, member-menu procedures feed the window's member actions, and
 * each container procedure gets a tab whose page is the shared container panel. Buttons and tabs
 * take handles from one counter starting at 1, so a handle is unique across both maps and 0 can
 * mean failure. Tab 0 is never a container. A tab change hides the old container before showing
 * the new one, and panel resizes go to the current container.
 */
#include "ui/SystemUi.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <algorithm>

#include "plugin/system/SystemUiCalls.h"
#include "ui/MainWindow.h"

namespace tarnix {
namespace {

// A picture file given by a plugin, or nothing.
QIcon IconFrom(const std::string& path) {
  return path.empty() ? QIcon() : QIcon(FromUtf8(path));
}

}  // namespace

TQtSystemUi::TQtSystemUi(TfrmMain& window) : window_(window) {
  connect(window_.TabStrip(), &QTabBar::currentChanged, this, &TQtSystemUi::OnTabChanged);
  window_.ContainerPanel()->installEventFilter(this);
  // Both callbacks reach members through memberViews_ when called, so until SetMemberViews runs
  // the action list is empty and a choice does nothing.
  window_.SetMemberActions(
      [this](int32_t userId) {
        const HCPtr<IHCPMember> member = memberViews_ ? memberViews_(userId) : nullptr;
        return member ? BuildActionList(member.Get()) : std::vector<TMemberAction>{};
      },
      [this](HCProc proc, int32_t userId) {
        const HCPtr<IHCPMember> member = memberViews_ ? memberViews_(userId) : nullptr;
        if (member) ChooseMemberMenu(proc, member.Get());
      });
}

void TQtSystemUi::SetMemberViews(std::function<HCPtr<IHCPMember>(int32_t userId)> views) {
  memberViews_ = std::move(views);
}

TQtSystemUi::~TQtSystemUi() {
  window_.ContainerPanel()->removeEventFilter(this);
}

intptr_t TQtSystemUi::AddToolButton(const std::string& caption, const std::string& iconPath,
                                    HCProc click) {
  if (click == nullptr) return 0;
  QIcon icon = IconFrom(iconPath);
  // Without a picture of its own a button shows the default one.
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  QAction* action = window_.PluginToolBar()->addAction(icon, FromUtf8(caption));
  // The first button or tab gets handle 1, so its action is named tbPlugin1.
  const intptr_t handle = ++nextHandle_;
  action->setObjectName(QString("tbPlugin%1").arg(handle));
  connect(action, &QAction::triggered, this, [click] { CallToolMenuClick(click); });
  buttons_[handle] = action;
  return handle;
}

bool TQtSystemUi::DeleteToolButton(intptr_t button) {
  const auto it = buttons_.find(button);
  if (it == buttons_.end()) return false;
  window_.PluginToolBar()->removeAction(it->second);
  delete it->second;
  buttons_.erase(it);
  return true;
}

bool TQtSystemUi::AddMemberMenu(HCProc proc) {
  if (proc == nullptr) return false;
  memberMenus_.push_back(proc);
  return true;
}

bool TQtSystemUi::DeleteMemberMenu(HCProc proc) {
  // Duplicates are kept on add, and only the first match is removed here, so a procedure added
  // twice must be deleted twice.
  const auto it = std::find(memberMenus_.begin(), memberMenus_.end(), proc);
  if (it == memberMenus_.end()) return false;
  memberMenus_.erase(it);
  return true;
}

intptr_t TQtSystemUi::AddContainer(const std::string& iconPath, HCProc proc) {
  if (proc == nullptr) return 0;
  QTabBar* strip = window_.TabStrip();
  const intptr_t handle = ++nextHandle_;
  const QString hint = FromUtf8(ContainerCaption(proc));
  const QSignalBlocker quiet(strip);  // adding is no selection
  const int index = strip->addTab(IconFrom(iconPath), QString());
  strip->setTabToolTip(index, hint);
  // With a picture the tab shows only the picture and the caption is just its tool tip; without
  // one the caption is also the tab's text.
  if (IconFrom(iconPath).isNull()) strip->setTabText(index, hint);
  // TabProc and DeleteContainer find the procedure through this handle, because tab indexes shift
  // as tabs are removed.
  strip->setTabData(index, QVariant::fromValue<qlonglong>(handle));
  tabs_[handle] = proc;
  return handle;
}

bool TQtSystemUi::DeleteContainer(intptr_t tab) {
  const auto it = tabs_.find(tab);
  if (it == tabs_.end()) return false;
  QTabBar* strip = window_.TabStrip();
  // Starts at 1 because tab 0 is no container. Selecting tab 0 with signals still on lets
  // OnTabChanged hide the container and its page before the tab goes.
  for (int i = 1; i < strip->count(); ++i) {
    if (strip->tabData(i).toLongLong() != tab) continue;
    if (i == strip->currentIndex()) strip->setCurrentIndex(0);  // deselects it first
    const QSignalBlocker quiet(strip);
    strip->removeTab(i);
    // Removing a tab before the current one lowers the current index, so currentTab_ is read back.
    currentTab_ = strip->currentIndex();
    break;
  }
  // The handle is dropped and true returned even when no tab carried it.
  tabs_.erase(it);
  strip->update();
  return true;
}

void TQtSystemUi::ProcessMessages() {
  QCoreApplication::processEvents();
}

std::vector<TMemberAction> TQtSystemUi::BuildActionList(IHCPMember* member) const {
  std::vector<TMemberAction> actions;
  // A procedure may change the list while it runs: walk a copy.
  const std::vector<HCProc> procs = memberMenus_;
  for (HCProc proc : procs) {
    // A procedure that answers no caption does not apply to this member and is left out.
    if (std::optional<std::string> caption = MemberMenuCaption(proc, member)) {
      actions.push_back({std::move(*caption), proc});
    }
  }
  return actions;
}

HCProc TQtSystemUi::TabProc(int index) const {
  if (index <= 0) return nullptr;
  const auto it =
      tabs_.find(static_cast<intptr_t>(window_.TabStrip()->tabData(index).toLongLong()));
  return it == tabs_.end() ? nullptr : it->second;
}

intptr_t TQtSystemUi::PanelHandle() const {
  return reinterpret_cast<intptr_t>(window_.ContainerPanel());
}

void TQtSystemUi::OnTabChanged(int index) {
  QWidget* panel = window_.ContainerPanel();
  // The container being left is told first, using the old currentTab_, before the new index is
  // recorded.
  if (HCProc previous = TabProc(currentTab_)) HideContainer(previous, PanelHandle());
  currentTab_ = index;
  HCProc proc = TabProc(index);
  if (proc == nullptr) {
    window_.ShowContainerPage(false);
    return;
  }
  window_.ShowContainerPage(true);
  ShowContainer(proc, PanelHandle());
  panel->setFocus();
}

bool TQtSystemUi::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.ContainerPanel() && event->type() == QEvent::Resize) {
    if (HCProc proc = TabProc(currentTab_)) ResizeContainer(proc, PanelHandle());
  }
  // The base answers false, so the panel still receives the resize itself.
  return QObject::eventFilter(watched, event);
}

}  // namespace tarnix
