#include "ui/ScreenshotTour.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <iostream>
#include <memory>
#include <vector>

#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/MemberSettingsDialog.h"
#include "ui/MemberTreeDelegate.h"
#include "ui/NewMemberPrompt.h"

namespace tarnix {
namespace {

class TScreenshotTour final : public QObject {
 public:
  TScreenshotTour(TfrmMain& window, TfrmNewMember& prompt, QString folder)
      : QObject(&window), window_(window), prompt_(prompt), folder_(std::move(folder)) {
    deadline_ = QDeadlineTimer(20000);
    QTimer::singleShot(500, this, [this] { Wait(); });
  }

 private:
  // The first row of a member that is online; 0 when none.
  std::int32_t OnlineMember() const {
    QTreeWidget* tree = window_.MemberTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = tree->topLevelItem(i);
      if (item->data(0, kRoleImage).toInt() == 1) return item->data(0, kRoleUserId).toInt();
    }
    return 0;
  }

  void Wait() {
    window_.ShowWindow();
    if (OnlineMember() == 0 && !deadline_.hasExpired()) {
      QTimer::singleShot(200, this, [this] { Wait(); });
      return;
    }
    Run();
  }

  void Save(QWidget& widget, const char* name) {
    widget.adjustSize();
    QCoreApplication::processEvents();
    const QString file = QDir(folder_).filePath(QString(name) + ".png");
    if (!widget.grab().save(file)) std::cerr << "cannot write " << file.toStdString() << '\n';
  }

  void Run() {
    const std::int32_t online = OnlineMember();
    QCoreApplication::processEvents();
    window_.repaint();
    window_.grab().save(QDir(folder_).filePath("main.png"));

    QTreeWidget* tree = window_.MemberTree();
    if (tree->topLevelItemCount() > 0) {
      tree->topLevelItem(0)->setSelected(true);
      window_.grab().save(QDir(folder_).filePath("main-selected.png"));
    }
    window_.MemberMenu()->popup(window_.mapToGlobal(QPoint(40, 120)));
    Save(*window_.MemberMenu(), "member-menu");
    window_.MemberMenu()->hide();
    window_.StatusMenu()->popup(window_.mapToGlobal(QPoint(4, 60)));
    Save(*window_.StatusMenu(), "status-menu");
    window_.StatusMenu()->hide();

    if (online != 0) {
      window_.OpenActionPanel(online);
      QCoreApplication::processEvents();
      window_.grab().save(QDir(folder_).filePath("action.png"));
      window_.CloseActionPanel();
      window_.OpenConnectionStatePanel(online);
      QCoreApplication::processEvents();
      window_.grab().save(QDir(folder_).filePath("connection-state.png"));
      window_.CloseConnectionStatePanel();
    }

    const TUiTextSource text = window_.Env().text;
    {
      TfrmMember dialog(TfrmMember::Mode::New, text, &window_);
      dialog.show();
      Save(dialog, "member-new");
    }
    if (THCMemberList* list = window_.Env().members ? window_.Env().members() : nullptr) {
      if (const THCMemberPtr member = list->Get(0)) {
        TfrmMember dialog(TfrmMember::Mode::Edit, text, &window_);
        dialog.Load(member->Node());
        dialog.show();
        Save(dialog, "member-edit");
      }
    }
    prompt_.ShowNewPeerPrompt("erin", [](bool) {});
    Save(prompt_, "new-peer");
    prompt_.hide();
    {
      TfrmLogin dialog(TLoginDialogEnv{text, {}, {}, {}}, "alice", "secret", &window_);
      dialog.show();
      Save(dialog, "login");
    }
    if (window_.Env().exit) window_.Env().exit(true);
  }

  TfrmMain& window_;
  TfrmNewMember& prompt_;
  const QString folder_;
  QDeadlineTimer deadline_;
};

}  // namespace

bool StartScreenshotTourIfAsked(TfrmMain& window, TfrmNewMember& prompt) {
  const QString folder = qEnvironmentVariable("TARNIX_SCREENSHOT_DIR");
  if (folder.isEmpty()) return false;
  QDir().mkpath(folder);
  new TScreenshotTour(window, prompt, folder);  // owned by the window
  return true;
}

}  // namespace tarnix
