// The debug log's window: lines from many threads reach the file whole and
// the window through the sync timer only; the window's two pages; the
// connection table over a real member core with and without links.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/Debugger.h"
#include "core/bus/ServiceManager.h"
#include "core/members/PostAuthentication.h"
#include "core/sync/SyncTimer.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "ui/DebugWindow.h"

namespace tarnix::test {
namespace {

// Stands in for the debug window without Qt: it counts open and release calls and keeps every line
// passed to AppendDebugLine, so the test can see when, and from which path, the debugger reaches
// the window.
class TRecordingWindow final : public IDebugWindowPort {
 public:
  void OpenDebugWindow() override { ++opened; }
  void AppendDebugLine(const std::string& line) override { lines.push_back(line); }
  void ReleaseDebugWindow() override { ++released; }
  int opened = 0;
  int released = 0;
  std::vector<std::string> lines;
};

TEST(DebugLogThreads, LinesFromManyThreadsAreAllWholeInTheFileAndTheWindow) {
  TTempFolder folder;
  // The old content, with its CRLF end, lets the test prove that building the debugger empties the
  // file instead of appending to it.
  WriteFile(folder / "debug.log", "an old run\r\n");
  THCServiceManager services;
  THCSyncTimer sync;
  TRecordingWindow window;
  // 8 threads of 150 lines give 1200 lines, each carrying 100 'x' so that a torn or interleaved
  // write fails the pattern check below.
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  {
    // The debugger lives only in this block, so its destructor runs, and the release is counted,
    // before the file is read.
    THCDebugger debugger(folder.Path(), services, &sync, &window);
    EXPECT_EQ(window.opened, 1);
    // Emptied: only the line of the service's creation is there.
    EXPECT_EQ(ReadFile(folder / "debug.log").find("old run"), std::string::npos);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int n = 0; n < kLines; ++n) {
          // While the debugger exists WriteLog is expected to return 0; once it is gone the same
          // call is expected to return 100, as checked at the end.
          EXPECT_EQ(WriteLog("thread " + std::to_string(t) + " line " + std::to_string(n) +
                             std::string(100, 'x')),
                    0);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Nothing reached the window from the logging threads themselves.
    EXPECT_TRUE(window.lines.empty());
    // Drain runs the sync timer's pending work on this thread, which is the one path by which
    // lines reach the window.
    sync.Drain();
    // The extra one is the debugger's own creation line: 8 × 150 + 1 = 1201 window lines.
    EXPECT_EQ(window.lines.size(), static_cast<size_t>(kThreads * kLines + 1));
    // Logged while the debugger still exists, so its window copy is queued on the sync timer but
    // not yet delivered when the destructor runs.
    WriteLog("queued while the debugger goes");
  }
  EXPECT_EQ(window.released, 1);
  const size_t before = window.lines.size();
  sync.Drain();  // the queued copy finds no window
  EXPECT_EQ(window.lines.size(), before);

  // Group 2 is the bracketed id of six or more uppercase hex digits, group 3 the thread number and
  // group 4 the line number; exactly 100 'x' must end the line.
  static const std::regex kLine(R"(\[(\d+)@([0-9A-F]{6,})\] thread (\d+) line (\d+)x{100})");
  const std::string text = ReadFile(folder / "debug.log");
  // A thread's first lookup yields 0 through the map's default, so each thread's lines must appear
  // as 0, 1, 2 and so on, in the order that thread wrote them.
  std::map<int, int> next;  // per thread, the line expected next
  std::map<std::string, int> threadOfId;
  size_t start = 0;
  int count = 0;
  // The text is split on CRLF; a trailing fragment with no CRLF fails the ASSERT, so every line
  // must be written with its end.
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.find("] thread ") == std::string::npos) continue;  // the debugger's own lines
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    const int thread = std::stoi(match[3]);
    EXPECT_EQ(std::stoi(match[4]), next[thread]++) << "thread " << thread;
    // One id per thread.
    const auto [it, added] = threadOfId.emplace(match[2], thread);
    EXPECT_EQ(it->second, thread);
    ++count;
  }
  // All 1200 lines arrived, and exactly eight distinct ids were seen, one per thread.
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(threadOfId.size(), static_cast<size_t>(kThreads));
  // The window's copy is the file's line without its end.
  EXPECT_NE(text.find(window.lines.front() + "\r\n"), std::string::npos);
  // With the debugger gone, nothing is logged to the file.
  EXPECT_EQ(WriteLog("after"), 100);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST(DebugLogThreads, LinesGoOnIntoTheFileAfterTheWindowIsClosed) {
  QtTestApp();
  TTempFolder folder;
  THCServiceManager services;
  THCSyncTimer sync;
  TQtDebugWindow port;
  // Building the debugger opens the Qt window through the port, which the next two checks confirm.
  THCDebugger debugger(folder.Path(), services, &sync, &port);
  ASSERT_NE(port.Window(), nullptr);
  EXPECT_TRUE(port.Window()->isVisible());
  WriteLog("first");
  sync.Drain();
  auto* memo = port.Window()->findChild<QPlainTextEdit*>("mmLog");
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->isReadOnly());
  // Any one of three signs of a fixed-width face is accepted, since the font actually chosen
  // varies by platform.
  EXPECT_TRUE(memo->font().fixedPitch() || memo->font().styleHint() == QFont::Monospace ||
              memo->font().family().contains("Mono", Qt::CaseInsensitive));
  // The window shows the line without its CRLF, so the text ends right after the message.
  EXPECT_TRUE(memo->toPlainText().endsWith("] first"));
  port.Window()->close();
  // A deletion scheduled with deleteLater waits as a posted DeferredDelete event; flushing those
  // events here lets the test see the port's pointer become null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(port.Window(), nullptr);
  EXPECT_EQ(WriteLog("second"), 0);
  // The drain must find no window to write to, while the file still gets the line.
  sync.Drain();
  EXPECT_NE(ReadFile(folder / "debug.log").find("] second\r\n"), std::string::npos);
}

// A run of days logged every line into the window as well as the file: the
// window keeps the newest lines only.
TEST(DebugLogThreads, TheWindowKeepsTheNewestLinesAndTheFileAllOfThem) {
  QtTestApp();
  TTempFolder folder;
  THCServiceManager services;
  THCSyncTimer sync;
  TQtDebugWindow port;
  THCDebugger debugger(folder.Path(), services, &sync, &port);
  ASSERT_NE(port.Window(), nullptr);
  constexpr int kLines = TfrmDebug::kMaxLogLines + 500;
  for (int n = 0; n < kLines; ++n) WriteLog("line " + std::to_string(n));
  sync.Drain();
  auto* memo = port.Window()->findChild<QPlainTextEdit*>("mmLog");
  ASSERT_NE(memo, nullptr);
  // One document block per log line, so the block count is the number of lines kept.
  EXPECT_EQ(memo->document()->blockCount(), TfrmDebug::kMaxLogLines);
  EXPECT_TRUE(memo->toPlainText().endsWith("] line " + QString::number(kLines - 1)));
  EXPECT_FALSE(memo->toPlainText().contains("] line 499\n"));
  EXPECT_NE(ReadFile(folder / "debug.log").find("] line 0\r\n"), std::string::npos);
}

TEST(DebugWindowTable, PagesColumnsAndRowsForMembersWithAndWithoutLinks) {
  QtTestApp();
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  // Bob accepts the unknown peer, and Alice sends the post-authentication exchange, so the link
  // reaches Online and Connected.
  bob.SetNewPeerAnswer(true);
  alice.members->OnMemberAuthenticated = [](THCMemberList&, THCMember& member) {
    SendPostAuthenticationExchange(member);
  };
  const THCMemberPtr linked = alice.AddMemberFor(bob);
  // Carol is never connected: she supplies the row of a member without a link.
  alice.AddMember("carol", "", 8123);
  linked->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return linked->Online() && linked->Connected(); }));

  // Rows follow member order: bob, who was added first, then carol.
  const std::vector<TDebugConnectionRow> rows = DebugConnectionRows(*alice.members);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "bob");
  EXPECT_EQ(rows[0][1], "O");
  EXPECT_EQ(rows[0][2], std::to_string(bob.Port()));
  // The BufSize column shows the link's own BufferSize; the Tasks column must be a non-empty
  // decimal count.
  EXPECT_EQ(rows[0][3], std::to_string(linked->Link()->BufferSize()));
  EXPECT_FALSE(rows[0][4].empty());
  EXPECT_EQ(rows[0][4].find_first_not_of("0123456789"), std::string::npos);
  // The Send and Recv counters are positive after the authentication exchange.
  EXPECT_GT(std::stoull(rows[0][5]), 0u);
  EXPECT_GT(std::stoull(rows[0][6]), 0u);
  // A member without a link shows "X" and leaves every link column empty.
  EXPECT_EQ(rows[1], (TDebugConnectionRow{"carol", "X", "8123", "", "", "", ""}));

  // The window receives a function that returns the member list rather than the list itself, and
  // reads it at each refresh.
  TfrmDebug window([&] { return alice.members.get(); });
  window.show();
  QTabWidget* pages = window.Pages();
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->tabText(0), "&Log");
  EXPECT_EQ(pages->tabText(1), "&Connection");
  EXPECT_EQ(window.ConnectionTimer()->interval(), 1000);
  EXPECT_TRUE(window.ConnectionTimer()->isActive());
  QTableWidget* table = window.Connections();
  const char* captions[] = {"User", "Connect", "Port", "BufSize", "Tasks", "Send", "Recv"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(table->horizontalHeaderItem(c)->text(), captions[c]);
  // 80, 25, 40 and 40 in the same proportions (wider with a wider face), and
  // never narrower than a caption: "Connect" in 25 pixels read "Conr".
  EXPECT_GE(table->columnWidth(0), 80);
  // Column 0 is meant as 80 and column 2 as 40, so twice as wide, within a pixel of rounding.
  EXPECT_NEAR(table->columnWidth(0), 2 * table->columnWidth(2), 1);
  // Column 1 may be at most one pixel per 40 short of 25/40 of column 2: with column 2 at 40,
  // column 1 must be at least 24.
  EXPECT_GE(table->columnWidth(1) * 40, table->columnWidth(2) * 25 - 40);
  EXPECT_EQ(table->columnWidth(4), table->columnWidth(2));
  const QFontMetrics metrics(table->horizontalHeader()->font());
  for (int c = 0; c < 7; ++c)
    EXPECT_GT(table->columnWidth(c), metrics.horizontalAdvance(captions[c])) << captions[c];
  EXPECT_TRUE(table->showGrid());
  EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);

  // Not refreshed while the log page is shown or the window is hidden.
  window.RefreshConnections();
  // Page 0, the log page, is current, so the refresh leaves the table empty.
  EXPECT_EQ(table->rowCount(), 0);
  pages->setCurrentIndex(1);
  window.hide();
  window.RefreshConnections();
  EXPECT_EQ(table->rowCount(), 0);
  window.show();
  window.RefreshConnections();
  // Only with the connection page current and the window visible does the refresh fill one row per
  // member.
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 0)->text(), "bob");
  EXPECT_EQ(table->item(1, 1)->text(), "X");
  // Numeric cells are right-aligned and names left-aligned.
  EXPECT_TRUE(table->item(0, 2)->textAlignment() & Qt::AlignRight);
  EXPECT_TRUE(table->item(0, 0)->textAlignment() & Qt::AlignLeft);
  EXPECT_EQ(table->item(1, 3)->text(), "");
}

}  // namespace
}  // namespace tarnix::test
