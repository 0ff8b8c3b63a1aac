#pragma once
// TfrmDebug: the debug window of a run with the debug log on. The "&Log"
// page (tsLog) holds a live copy of the log in a fixed-pitch, read-only memo
// (mmLog); the "&Connection" page (tsConnection) holds a table of every
// member and its link (lvConnections), rebuilt each second (tmConnection)
// only while that page is shown and the window is visible. A resizable tool
// window; closing it destroys it and the log goes on into the file.
//
// TQtDebugWindow is the debug log's window port: it opens the window, hands
// it the lines (on the UI thread) and forgets it once the user closed it.
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/startup/UiPorts.h"
#include "sdk/THCPLanguage.h"

class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace tarnix {

class THCMemberList;

// One row of the connection table: User, Connect, Port, BufSize, Tasks,
// Send, Recv. The last four are empty without a link, Send and Recv also
// while the link has no connected socket.
using TDebugConnectionRow = std::array<std::string, 7>;

// The rows for every member in list order (anonymous ones included); a
// link's lock is held while its figures are read.
std::vector<TDebugConnectionRow> DebugConnectionRows(const THCMemberList& members);

class TfrmDebug final : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmDebug(std::function<THCMemberList*()> members, QWidget* parent = nullptr);

  // The newest kMaxLogLines lines stay in the window; the file keeps them all.
  static constexpr int kMaxLogLines = 5000;
  void AppendLine(const std::string& line);
  // What tmConnection does.
  void RefreshConnections();

  QTabWidget* Pages() const { return pcDebug_; }
  QTableWidget* Connections() const { return lvConnections_; }
  QTimer* ConnectionTimer() const { return tmConnection_; }

 private:
  // Once the host's language exists, and again when it changes.
  void Translate();
  // Widens the columns whose caption does not fit.
  void FitColumns();

  std::function<THCMemberList*()> members_;
  const THCPLanguage* translatedWith_ = nullptr;  // the reader the texts came from
  // Owned by Qt's parent chain.
  QTabWidget* pcDebug_ = nullptr;
  QWidget* tsLog_ = nullptr;
  QPlainTextEdit* mmLog_ = nullptr;
  QWidget* tsConnection_ = nullptr;
  QTableWidget* lvConnections_ = nullptr;
  QTimer* tmConnection_ = nullptr;
};

class TQtDebugWindow final : public IDebugWindowPort {
 public:
  explicit TQtDebugWindow(std::function<THCMemberList*()> members = {})
      : members_(std::move(members)) {}
  ~TQtDebugWindow() override { ReleaseDebugWindow(); }
  TQtDebugWindow(const TQtDebugWindow&) = delete;
  TQtDebugWindow& operator=(const TQtDebugWindow&) = delete;
  // The member list the connection table shows; set before the window opens.
  void SetMembers(std::function<THCMemberList*()> members) { members_ = std::move(members); }

  void OpenDebugWindow() override;
  void AppendDebugLine(const std::string& line) override;
  void ReleaseDebugWindow() override;
  TfrmDebug* Window() const { return window_; }

 private:
  std::function<THCMemberList*()> members_;
  QPointer<TfrmDebug> window_;  // null once the user closed it
};

}  // namespace tarnix
