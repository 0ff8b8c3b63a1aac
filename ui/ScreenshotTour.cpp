/*
 * Walks through the program's windows without user input, saves a PNG picture of each into a
 * folder named by the environment, and then asks the program to exit. StartScreenshotTourIfAsked
 * creates a TScreenshotTour parented to the main window. Its constructor arms a 20-second deadline
 * and a first timer. Wait then polls until there is something worth picturing, or until the
 * deadline passes. Run then shows menus, panels, dialogs and message boxes one after another and
 * grabs each one. Before every grab it calls processEvents, so that layouts, page switches and
 * repaints have settled.
 */
#include "ui/ScreenshotTour.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/ServerPort.h"
#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "netservices/http/HttpGet.h"
#include "ui/DebugWindow.h"
#include "ui/IconOptions.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/MemberSettingsDialog.h"
#include "ui/MemberTreeDelegate.h"
#include "ui/NewMemberPrompt.h"
#include "ui/OwnIdentity.h"
#include "ui/SettingsDialog.h"

namespace tarnix {
namespace {

// Lives as a child QObject of the main window and is destroyed with it. It has no public methods:
// after construction it runs entirely from its own single-shot timers.
class TScreenshotTour final : public QObject {
 public:
  TScreenshotTour(TfrmMain& window, TfrmNewMember& prompt, TSettingsOpener& settings,
                  TQtDebugWindow& debugWindow, QString folder)
      : QObject(&window),
        window_(window),
        prompt_(prompt),
        settings_(settings),
        debugWindow_(debugWindow),
        folder_(std::move(folder)) {
    // The deadline counts from construction. Once it has expired, Wait stops waiting for members
    // and runs the tour with whatever state the program has reached.
    deadline_ = QDeadlineTimer(20000);
    // The first check is delayed until the event loop has been running for half a second. The
    // timer's context object is the tour, so the lambda is dropped if the tour is gone first.
    QTimer::singleShot(500, this, [this] { Wait(); });
  }

 private:
  // The first row of a member that is online; 0 when none.
  std::int32_t OnlineMember() const {
    // Scans the top-level rows in tree order. A row counts as online when its kRoleImage data is
    // 1. The value stored under kRoleUserId is returned, and callers read 0 as no online member.
    QTreeWidget* tree = window_.MemberTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = tree->topLevelItem(i);
      if (item->data(0, kRoleImage).toInt() == 1) return item->data(0, kRoleUserId).toInt();
    }
    return 0;
  }

  // A member whose pinned identity was not met yet: its refusal (an offered
  // identity) may still be on its way.
  bool IdentityPending() const {
    // Without a member list callback, nothing can be pending, so the tour does not wait on
    // identities.
    THCMemberList* list = window_.Env().members ? window_.Env().members() : nullptr;
    if (list == nullptr) return false;
    for (const THCMemberPtr& member : list->Snapshot()) {
      // A member with a pinned fingerprint that is offline and has no offered identity recorded
      // yet keeps the tour waiting. MemberDialogs can then picture its refused identity once the
      // offer has arrived.
      if (!member->Node().GetFingerprint().empty() && !member->Online() &&
          member->OfferedIdentity().empty())
        return true;
    }
    return false;
  }

  // The file plugin's prompt, when one is open.
  static QWidget* FileOffer() {
    // Searches all top-level widgets by object name. A hidden prompt with that name does not
    // count.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("fileOffer") && widget->isVisible()) return widget;
    }
    return nullptr;
  }

  // Called first from the constructor's timer and then every 200 ms. Each call shows the main
  // window again before checking.
  void Wait() {
    window_.ShowWindow();
    // The file offer is awaited only when TARNIX_SCREENSHOT_OFFER is set to a non-empty value and
    // no offer prompt is visible yet.
    const bool offerDue =
        !qEnvironmentVariableIsEmpty("TARNIX_SCREENSHOT_OFFER") && FileOffer() == nullptr;
    // Any one condition keeps the tour waiting, but the deadline overrides all of them. For
    // example, with no member online after 20 seconds, the tour still runs and just skips the
    // action and connection-state pictures.
    if ((OnlineMember() == 0 || IdentityPending() || offerDue) && !deadline_.hasExpired()) {
      QTimer::singleShot(200, this, [this] { Wait(); });
      return;
    }
    Run();
  }

  // adjustSize lets the widget take the size its contents need, and processEvents applies that
  // size before the grab. A failed write is only reported on stderr, and the tour continues with
  // the next picture.
  void Save(QWidget& widget, const char* name) {
    widget.adjustSize();
    QCoreApplication::processEvents();
    const QString file = QDir(folder_).filePath(QString(name) + ".png");
    if (!widget.grab().save(file)) std::cerr << "cannot write " << file.toStdString() << '\n';
  }

  // Takes pictures in a fixed order and ends by calling the exit callback. Each dialog lives in
  // its own block or helper, so it is destroyed before the next one is shown.
  void Run() {
    // Read before the tree selection below changes anything.
    const std::int32_t online = OnlineMember();
    QCoreApplication::processEvents();
    window_.repaint();
    window_.grab().save(QDir(folder_).filePath("main.png"));

    QTreeWidget* tree = window_.MemberTree();
    if (tree->topLevelItemCount() > 0) {
      // The selected-row picture exists only when the tree has at least one row.
      tree->topLevelItem(0)->setSelected(true);
      window_.grab().save(QDir(folder_).filePath("main-selected.png"));
    }
    // Each menu pops up at a fixed point relative to the window, is saved, and is hidden before
    // the next one, so the two menus never appear in one picture.
    window_.MemberMenu()->popup(window_.mapToGlobal(QPoint(40, 120)));
    Save(*window_.MemberMenu(), "member-menu");
    window_.MemberMenu()->hide();
    window_.StatusMenu()->popup(window_.mapToGlobal(QPoint(4, 60)));
    Save(*window_.StatusMenu(), "status-menu");
    window_.StatusMenu()->hide();
    if (QWidget* offer = FileOffer()) {
      // Left unanswered: hidden, not closed, so the offer stays as it is.
      Save(*offer, "file-offer");
      offer->hide();
    }
    SmallestTabs();

    // Both panels need a member id. Without an online member, these two pictures are skipped.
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

    // When the identity callback is unset, own stays empty and the invitation picture below is
    // skipped.
    const TUiTextSource text = window_.Env().text;
    const TOwnIdentity own =
        window_.Env().ownIdentity ? window_.Env().ownIdentity() : TOwnIdentity{};
    {
      TfrmMember dialog(TfrmMember::Mode::New, text, &window_);
      dialog.show();
      Save(dialog, "member-new");
      if (!own.fingerprint.empty()) {
        // Puts an invitation built for a sample name into the name field, so the dialog is
        // pictured the way a pasted invitation would show it.
        dialog.findChild<QLineEdit*>("leName")->setText(FromUtf8(OwnInvitation(own, "erin")));
        Save(dialog, "member-new-invitation");
      }
    }
    MemberDialogs(text, own);
    Notices();
    // The answer callback ignores the choice. The prompt is only hidden afterwards, never
    // answered.
    prompt_.ShowNewPeerPrompt("erin", [](bool) {});
    Save(prompt_, "new-peer");
    prompt_.hide();
    {
      // As the first run shows it: with the field for the service's address.
      TLoginDialogEnv env;
      env.text = text;
      env.serviceUrl = [] { return std::string("https://service.example.net:8008/tarnix/"); };
      // A no-op store, so showing the login dialog here does not write a service address.
      env.storeServiceUrl = [](const std::string&) {};
      TfrmLogin dialog(env, "alice", "secret", &window_);
      dialog.show();
      Save(dialog, "login");
    }
    LoginRefusals(text);
    StartMessages(text);
    SettingsPages();
    DebugPages();
    {
      TIconOptionsEnv env;
      env.text = text;
      env.programFolder = window_.Env().programFolder;
      TfrmIconOption icons(env, &window_);
      icons.show();
      Save(icons, "icon-options");
    }
    // Exits only when the environment provides the exit callback. Otherwise the program keeps
    // running after the last picture.
    if (window_.Env().exit) window_.Env().exit(true);
  }

  // Each tab of the window at its smallest size, then the size it had.
  void SmallestTabs() {
    // The window size and current tab are stored first and restored after the loop, so the tour
    // leaves the window as it found it.
    const QSize size = window_.size();
    QTabBar* tabs = window_.TabStrip();
    const int current = tabs->currentIndex();
    window_.resize(window_.minimumSize());
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
      // Files are numbered by tab index, for example main-smallest-tab0.png for the first tab.
      window_.grab().save(QDir(folder_).filePath(QStringLiteral("main-smallest-tab%1.png").arg(i)));
    }
    tabs->setCurrentIndex(current);
    window_.resize(size);
    QCoreApplication::processEvents();
  }

  // The first member as it is (pinned at its first secure link), every member
  // with a refused identity, and the first member as it would look after a
  // plain link was refused.
  void MemberDialogs(const TUiTextSource& text, const TOwnIdentity& own) {
    // Nothing is pictured when there is no member list.
    THCMemberList* list = window_.Env().members ? window_.Env().members() : nullptr;
    if (list == nullptr) return;
    // Each call builds, loads, shows and saves its own edit dialog, which is destroyed when the
    // lambda returns.
    const auto picture = [&](THCMember& member, const std::string& offered, const QString& name) {
      TfrmMember dialog(TfrmMember::Mode::Edit, text, &window_);
      dialog.Load(member.Node());
      dialog.SetOwnIdentity(own);
      dialog.ShowOfferedIdentity(offered);
      dialog.show();
      Save(dialog, name.toUtf8().constData());
    };
    if (const THCMemberPtr first = list->Get(0)) {
      picture(*first, first->OfferedIdentity(), "member-edit");
      // Reuses the first member with kPlainIdentity as the offered identity, whatever that member
      // actually offered.
      picture(*first, std::string(kPlainIdentity), "member-offered-plain");
    }
    for (const THCMemberPtr& member : list->Snapshot()) {
      const std::string offered = member->OfferedIdentity();
      if (offered.empty()) continue;
      // Only members that have an offered identity get these two pictures, and their names go into
      // the file names.
      picture(*member, offered, FromUtf8("member-offered-" + member->Name()));
      // After Accept: what OK would store.
      TfrmMember dialog(TfrmMember::Mode::Edit, text, &window_);
      dialog.Load(member->Node());
      dialog.SetOwnIdentity(own);
      dialog.ShowOfferedIdentity(offered);
      dialog.show();
      // The accept button is clicked and the result saved. The dialog then goes out of scope
      // without being accepted.
      dialog.findChild<QPushButton*>("btnAcceptIdentity")->click();
      Save(dialog, FromUtf8("member-accepted-" + member->Name()).toUtf8().constData());
    }
  }

  // The notices the run has shown (a refused identity), then closed.
  void Notices() {
    // Only visible QMessageBox children named "notice" are pictured. The first one is saved as
    // identity-notice, and later ones as identity-notice-1, identity-notice-2, and so on.
    int n = 0;
    for (QMessageBox* box : window_.findChildren<QMessageBox*>("notice")) {
      if (!box->isVisible()) continue;
      // The temporary std::string lives until the end of the full expression, so the c_str pointer
      // stays valid for the whole Save call.
      Save(*box, n == 0 ? "identity-notice" : ("identity-notice-" + std::to_string(n)).c_str());
      box->close();
      ++n;
    }
  }

  // The message of each kind of refused login, as the login dialog shows it.
  void LoginRefusals(const TUiTextSource& text) {
    // Each entry pairs a file name with a reply handed to LoginRefusalText, so every picture shows
    // the text the login dialog would produce for that reply.
    const struct {
      const char* name;
      TServiceLoginReply reply;
    } refusals[] = {
        {"login-refused-password", {false, 403, 200, "", ""}},
        {"login-refused-unreachable",
         {false, 300, 0, kHttpOpenUrlError, "https://service.example.net:8008/tarnix/"}},
        {"login-refused-http-status", {false, 404, 404, "", ""}},
        {"login-refused-too-many-failures", {false, 429, 429, "", ""}},
    };
    for (const auto& refusal : refusals) {
      // Each box is parented to the window, shown without exec, and destroyed at the end of its
      // loop iteration.
      QMessageBox box(QMessageBox::Critical, QTextOr(text, "frmLogin", "MSG_ERROR", "Error"),
                      FromUtf8(LoginRefusalText(text, refusal.reply)), QMessageBox::Ok, &window_);
      box.show();
      Save(box, refusal.name);
    }
  }

  // The messages of a start whose port is taken, of an account check the
  // service refused in Settings > Connection > Account..., and of an account
  // typed but never checked.
  void StartMessages(const TUiTextSource& text) {
    // Yields an empty string for every key when no text source is set.
    const auto mainform = [&text](const std::string& key) {
      return text ? text("mainform", key) : std::string();
    };
    const struct {
      const char* name;
      QMessageBox::Icon icon;
      QString caption;
      std::string message;
      QMessageBox::StandardButtons buttons;
    } boxes[] = {
        {"port-in-use", QMessageBox::Warning, "Tarnix",
         PortConflictText(mainform, 8007, EADDRINUSE, 8008), QMessageBox::Yes | QMessageBox::No},
        {"port-no-permission", QMessageBox::Warning, "Tarnix",
         PortConflictText(mainform, 80, EACCES, 8008), QMessageBox::Yes | QMessageBox::No},
        {"account-check-refused", QMessageBox::Critical,
         QTextOr(text, "frmLogin", "MSG_ERROR", "Error"),
         LoginRefusalText(text, {false, 403, 200, "", ""}), QMessageBox::Ok},
        {"account-not-checked", QMessageBox::Critical, QTextOr(text, "gen", "EXCL", "Attention"),
         TextOr(text, "frmSetting", "MSG_CHECKACCOUNT", "Check the new ID first."),
         QMessageBox::Ok},
        {"service-address-bad", QMessageBox::Critical, QTextOr(text, "gen", "EXCL", "Attention"),
         TextOr(text, "frmSetting", "MSG_BADURL", "The service address is not valid."),
         QMessageBox::Ok},
    };
    for (const auto& b : boxes) {
      QMessageBox box(b.icon, b.caption, FromUtf8(b.message), b.buttons, &window_);
      box.show();
      Save(box, b.name);
    }
  }

  void SettingsPages() {
    // Opens the dialog without a modal loop at page index 0. Current then returns that dialog, or
    // null when none could be opened.
    settings_.OpenSettings(false, 0);
    TfrmSetting* dialog = settings_.Current();
    if (dialog == nullptr) return;
    // A fixed size keeps every settings picture the same size.
    dialog->resize(600, 420);
    auto* tree = dialog->findChild<QTreeWidget*>("tvMenu");
    auto* pages = dialog->findChild<QStackedWidget*>("pcSetting");
    for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = tree->topLevelItem(i);
      tree->setCurrentItem(item);
      QCoreApplication::processEvents();
      // The file name comes from the page's object name minus its first two characters,
      // lowercased. For example, "tsGeneral" gives settings-general.png.
      const QString page = pages->currentWidget()->objectName().mid(2).toLower();
      dialog->grab().save(QDir(folder_).filePath("settings-" + page + ".png"));
      // The plugins' own pages below it.
      for (int child = 0; child < item->childCount(); ++child) {
        // Child pages are named by their parent's page and their own index, for example
        // settings-pluginlist-0.png for the first plugin page.
        tree->setCurrentItem(item->child(child));
        QCoreApplication::processEvents();
        dialog->grab().save(
            QDir(folder_).filePath(QStringLiteral("settings-%1-%2.png").arg(page).arg(child)));
      }
    }
    // Rejecting closes the dialog through done, so plugin pages are finished as not confirmed.
    dialog->reject();
  }

  void DebugPages() {
    // The run's own window under "/debug"; otherwise one made for the picture.
    std::unique_ptr<TfrmDebug> own;
    TfrmDebug* debug = debugWindow_.Window();
    if (debug == nullptr) {
      // A stand-alone debug window made only for the pictures. The unique_ptr destroys it when
      // DebugPages returns.
      own = std::make_unique<TfrmDebug>(window_.Env().members);
      own->AppendLine("[1000@000A2C] (no /debug: this window only shows the picture)");
      debug = own.get();
    }
    debug->show();
    // Page 0 is the log and page 1 the connections. The window is left on page 0 afterwards.
    debug->Pages()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    debug->grab().save(QDir(folder_).filePath("debug-log.png"));
    debug->Pages()->setCurrentIndex(1);
    // The connection list is refreshed before its page is grabbed.
    debug->RefreshConnections();
    QCoreApplication::processEvents();
    debug->grab().save(QDir(folder_).filePath("debug-connection.png"));
    debug->Pages()->setCurrentIndex(0);
  }

  // All the referenced objects are used from timer callbacks, after construction has returned.
  TfrmMain& window_;
  TfrmNewMember& prompt_;
  TSettingsOpener& settings_;
  TQtDebugWindow& debugWindow_;
  const QString folder_;
  // Set once in the constructor and checked on every Wait.
  QDeadlineTimer deadline_;
};

}  // namespace

// Returns false when TARNIX_SCREENSHOT_DIR is unset or empty, and starts nothing in that case.
// Otherwise it creates the folder, including missing parent folders, and returns true at once: the
// tour itself runs later from the event loop.
bool StartScreenshotTourIfAsked(TfrmMain& window, TfrmNewMember& prompt, TSettingsOpener& settings,
                                TQtDebugWindow& debugWindow) {
  const QString folder = qEnvironmentVariable("TARNIX_SCREENSHOT_DIR");
  if (folder.isEmpty()) return false;
  QDir().mkpath(folder);
  new TScreenshotTour(window, prompt, settings, debugWindow, folder);  // owned by the window
  return true;
}

}  // namespace tarnix
