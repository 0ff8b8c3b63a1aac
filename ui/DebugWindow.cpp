/*
 * Builds the debug tool window and the port that owns it. TfrmDebug shows a read-only log memo
 * capped at kMaxLogLines blocks and a seven-column connection table whose captions, widths and
 * alignments come from kColumns. A one-second timer calls RefreshConnections, which retries
 * Translate and then rebuilds the whole table from DebugConnectionRows. TQtDebugWindow holds at
 * most one window through a QPointer, so its calls do nothing once the window has closed and
 * deleted itself.
 */
#include "ui/DebugWindow.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "transport/connection/TranserThread.h"
#include "ui/HostLanguage.h"
#include "ui/UiText.h"

namespace tarnix {
namespace {

// A connection-table column: the header caption, the width in pixels before scaling, and the
// alignment shared by the header and its cells.
struct TColumn {
  const char* caption;
  int width;  // 0: the default width
  Qt::Alignment alignment;
};

// Indexed in step with TDebugConnectionRow, so these seven entries and the loops over 7 must stay
// the same length.
constexpr TColumn kColumns[7] = {{"User", 80, Qt::AlignLeft},   {"Connect", 25, Qt::AlignLeft},
                                 {"Port", 40, Qt::AlignRight},  {"BufSize", 0, Qt::AlignRight},
                                 {"Tasks", 40, Qt::AlignRight}, {"Send", 0, Qt::AlignRight},
                                 {"Recv", 0, Qt::AlignRight}};

}  // namespace

std::vector<TDebugConnectionRow> DebugConnectionRows(const THCMemberList& members) {
  std::vector<TDebugConnectionRow> rows;
  for (const THCMemberPtr& member : members.Snapshot()) {
    TDebugConnectionRow row;
    row[0] = member->Name();
    row[1] = std::string(1, member->Connected() ? 'O' : 'X');
    row[2] = std::to_string(member->Node().GetPort());
    if (const TTranserThreadPtr link = member->Link()) {
      // The lock lives only inside this block, so it is released before the row is stored and
      // before the next member's link is taken.
      TTranserThread::TLock lock(*link);
      row[3] = std::to_string(link->BufferSize());
      row[4] = std::to_string(link->Tasks().Count());
      if (link->Socket().Connected()) {
        row[5] = std::to_string(link->Socket().BytesSent());
        row[6] = std::to_string(link->Socket().BytesReceived());
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// members is called again on every refresh rather than read once, so the list it returns may
// change or be null between ticks.
TfrmDebug::TfrmDebug(std::function<THCMemberList*()> members, QWidget* parent)
    : QWidget(parent, Qt::Tool), members_(std::move(members)) {
  setObjectName("frmDebug");
  setWindowTitle("Debug");
  pcDebug_ = new QTabWidget(this);
  pcDebug_->setObjectName("pcDebug");

  tsLog_ = new QWidget(pcDebug_);
  tsLog_->setObjectName("tsLog");
  mmLog_ = new QPlainTextEdit(tsLog_);
  mmLog_->setObjectName("mmLog");
  mmLog_->setReadOnly(true);
  // A run of days logs millions of lines: the window would hold them all.
  mmLog_->setMaximumBlockCount(kMaxLogLines);
  mmLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmLog_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* logLayout = new QVBoxLayout(tsLog_);
  logLayout->setContentsMargins(0, 0, 0, 0);
  logLayout->addWidget(mmLog_);
  pcDebug_->addTab(tsLog_, "&Log");

  tsConnection_ = new QWidget(pcDebug_);
  tsConnection_->setObjectName("tsConnection");
  lvConnections_ = new QTableWidget(0, 7, tsConnection_);
  lvConnections_->setObjectName("lvConnections");
  lvConnections_->setShowGrid(true);
  lvConnections_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvConnections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvConnections_->verticalHeader()->hide();
  lvConnections_->horizontalHeader()->setMinimumSectionSize(20);
  lvConnections_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  // The widths are for a small 8-point face; a wider face widens them alike.
  const double scale = std::max(1.0, fontMetrics().averageCharWidth() / 5.0);
  for (int i = 0; i < 7; ++i) {
    auto* header = new QTableWidgetItem(kColumns[i].caption);
    header->setTextAlignment(kColumns[i].alignment | Qt::AlignVCenter);
    lvConnections_->setHorizontalHeaderItem(i, header);
    if (kColumns[i].width > 0) {
      lvConnections_->setColumnWidth(i, static_cast<int>(kColumns[i].width * scale + 0.5));
    }
  }
  auto* connectionLayout = new QVBoxLayout(tsConnection_);
  connectionLayout->setContentsMargins(0, 0, 0, 0);
  connectionLayout->addWidget(lvConnections_);
  pcDebug_->addTab(tsConnection_, "&Connection");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(pcDebug_);

  tmConnection_ = new QTimer(this);
  tmConnection_->setObjectName("tmConnection");
  tmConnection_->setInterval(1000);
  connect(tmConnection_, &QTimer::timeout, this, &TfrmDebug::RefreshConnections);
  tmConnection_->start();
  resize(620, 320);
  // Fits the English captions now; Translate refits only if a reader already exists.
  FitColumns();
  Translate();
}

void TfrmDebug::Translate() {
  // Again whenever the host reads another language (the first run's choice).
  const THCPLanguage* language = HostLanguage();
  // Comparing against the last reader keeps the per-second call from RefreshConnections cheap:
  // nothing is redone until the host hands out a different reader.
  if (language == nullptr || language == translatedWith_) return;
  TranslateHostForm(*this, "frmDebug");
  translatedWith_ = language;
  // Translated captions can be longer, so the columns are widened again.
  FitColumns();
}

void TfrmDebug::FitColumns() {
  // Every caption whole, in whatever language ("Connect" in a 25-pixel column read "Conr").
  QHeaderView* header = lvConnections_->horizontalHeader();
  const QFontMetrics metrics(header->font());
  for (int i = 0; i < lvConnections_->columnCount(); ++i) {
    const QTableWidgetItem* item = lvConnections_->horizontalHeaderItem(i);
    if (item == nullptr) continue;
    // The caption and the header's own margins on either side.
    const int needed = metrics.horizontalAdvance(item->text()) +
                       2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                       4;
    // A 40-pixel caption with a header margin of 4 needs 40 + 8 + 4 = 52; a section only grows
    // here, never shrinks.
    if (header->sectionSize(i) < needed) header->resizeSection(i, needed);
  }
}

void TfrmDebug::AppendLine(const std::string& line) {
  QScrollBar* bar = mmLog_->verticalScrollBar();
  // This is read before appending, since the append raises the maximum.
  const bool atEnd = bar->value() == bar->maximum();
  mmLog_->appendPlainText(FromUtf8(line));
  // Follow the end unless the reader has scrolled back.
  if (atEnd) bar->setValue(bar->maximum());
}

void TfrmDebug::RefreshConnections() {
  // Opened with the program, the window is older than the language reader.
  Translate();
  // Translate above runs even while the window is hidden; the table is rebuilt only when it can be
  // seen.
  if (!isVisible() || pcDebug_->currentWidget() != tsConnection_) return;
  // An empty function or a null list leaves the last table as it was.
  THCMemberList* members = members_ ? members_() : nullptr;
  if (members == nullptr) return;
  const std::vector<TDebugConnectionRow> rows = DebugConnectionRows(*members);
  lvConnections_->setUpdatesEnabled(false);
  // Dropping to zero rows deletes every old item first, so no stale cell survives.
  lvConnections_->setRowCount(0);
  lvConnections_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < 7; ++c) {
      auto* item = new QTableWidgetItem(FromUtf8(rows[r][c]));
      item->setTextAlignment(kColumns[c].alignment | Qt::AlignVCenter);
      lvConnections_->setItem(r, c, item);
    }
  }
  lvConnections_->setUpdatesEnabled(true);
}

void TQtDebugWindow::OpenDebugWindow() {
  // While the window exists a second open does nothing; once the user closes it, the QPointer is
  // null and a fresh window is made.
  if (window_ != nullptr) return;
  window_ = new TfrmDebug(members_);
  window_->setAttribute(Qt::WA_DeleteOnClose);
  window_->show();
}

void TQtDebugWindow::AppendDebugLine(const std::string& line) {
  if (window_ != nullptr) window_->AppendLine(line);
}

void TQtDebugWindow::ReleaseDebugWindow() {
  if (window_ == nullptr) return;
  // Deleting the window nulls window_ through the QPointer, so a later call returns early.
  delete window_.data();
}

}  // namespace tarnix
