// The file plugin's windows, with the plugin loaded by the real loader into two
// hosts in one process connected over loopback. The main window's services
// are stood in for by services that keep the procedures the plugin gives, so
// the test opens the settings page and the transfers tab as the main window
// would; the prompt is the plugin's own message box, answered by clicking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/hcConfig.h"
#include "plugins/file/FileOffer.h"
#include "plugins/file/PartialFiles.h"
#include "plugins/file/TransferRow.h"
#include "sdk/THCText.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/support/SizeLimitedFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "transport/connection/TranserThread.h"
#include "transport/tasks/TranserStream.h"
#include "transport/wire/WireFormat.h"

#ifdef TARNIX_FILE_PLUGIN
// Stands in for the desktop's file manager: keeps the addresses it was asked to open.
class TOpenedUrls final : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};
#endif

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;
using plugintest::TPluginTestHost;

#ifdef TARNIX_FILE_PLUGIN
// A host with the plugin and stand-ins for the main window's services.
struct TUiHost {
  TPluginTestHost host;
  std::map<std::string, HCProc> procs;  // "settingpage", "container"
  std::mutex logMutex;
  std::vector<std::string> log;  // the plugin's debug lines; guarded by logMutex
  explicit TUiHost(const std::string& name) : host(name) {
    host.core.services.CreateService("debug", [this](intptr_t, intptr_t line) -> intptr_t {
      std::scoped_lock lock(logMutex);
      log.emplace_back(reinterpret_cast<const char*>(line));
      return 0;
    });
    for (const char* kind : {"settingpage", "container"}) {
      host.core.services.CreateService(std::string("ui/") + kind + "/add",
                                       [this, kind](intptr_t, intptr_t proc) -> intptr_t {
                                         procs[kind] = reinterpret_cast<HCProc>(proc);
                                         return 1;
                                       });
      host.core.services.CreateService(std::string("ui/") + kind + "/del",
                                       [](intptr_t, intptr_t) -> intptr_t { return 0; });
    }
    host.core.Start();
  }
  int Logged(const std::string& prefix) {
    std::scoped_lock lock(logMutex);
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    }));
  }
  std::string Log() {
    std::scoped_lock lock(logMutex);
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    return all;
  }
  // Loads the language provider (in English unless told) and the plugin,
  // and tells them every plugin is in, as the program does.
  bool Load(const std::string& language = "english") {
    const fs::path languages =
        fs::path(TARNIX_LANGUAGE_PLUGIN).parent_path().parent_path() / "language";
    fs::copy(languages, host.core.Folder() / "language", fs::copy_options::recursive);
    host.core.config.GetSyscon().SetLanguage(language);
    if (!host.LoadCopy(TARNIX_LANGUAGE_PLUGIN) || !host.LoadCopy(TARNIX_FILE_PLUGIN)) return false;
    host.core.events.NotifyEvent("system/loaded", 0, 0);
    return true;
  }
};

// Alice sends one file to bob through the plugin's send hook; bob is asked.
struct TFilePair {
  TUiHost alice{"alice"};
  TUiHost bob{"bob"};
  TTempFolder source{"file plugin source"};
  fs::path file;
  std::string data;

  explicit TFilePair(size_t size) {
    data.resize(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + i / 4093);
    file = source.Path() / "holiday photos.zip";
    WriteFile(file, data);
    QtTestApp();
    unsetenv("TARNIX_FILE_TEST_ANSWER");
    unsetenv("TARNIX_FILE_TEST_CORRUPT_AT");
    setenv("XDG_DOWNLOAD_DIR", (source.Path() / "default downloads").c_str(), 1);
    setenv("TARNIX_FILE_TEST_SEND", ("bob\t" + file.string()).c_str(), 1);
  }
  ~TFilePair() { unsetenv("TARNIX_FILE_TEST_SEND"); }

  bool Connect() {
    if (!alice.Load() || !bob.Load()) return false;
    alice.host.core.AddMemberFor(bob.host.core);
    bob.host.core.AddMember("alice");
    alice.host.core.members->ConnectAll();
    return true;
  }
  // Runs both hosts and the Qt event loop until condition holds.
  bool Pump(const std::function<bool()>& condition) {
    return PumpUntil({&alice.host.core, &bob.host.core}, [&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return condition();
    });
  }
};

QMessageBox* OpenPrompt() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

void Click(QMessageBox& box, QMessageBox::ButtonRole role) {
  for (QAbstractButton* button : box.buttons()) {
    if (box.buttonRole(button) == role) return button->click();
  }
  FAIL() << "no button of role " << role;
}

// The transfers tab as the main window shows it.
struct TTab {
  QWidget parent;
  QTableWidget* table = nullptr;
  explicit TTab(HCProc proc) {
    parent.resize(900, 300);
    proc(reinterpret_cast<intptr_t>(&parent), 0);
    table = parent.findChild<QTableWidget*>();
  }
  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
  }
  int Progress(int row) const {
    const auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(row, 3));
    return bar != nullptr ? bar->value() : -1;
  }
  void Press(int row, const char* key) {
    table->selectRow(row);
    for (QPushButton* button : parent.findChildren<QPushButton*>()) {
      if (button->text() == QLatin1String(key)) return button->click();
    }
    FAIL() << "no button " << key;
  }
  // Rows are refreshed by a timer while the tab is shown; this reads now.
  QString State(HCProc proc) {
    proc(reinterpret_cast<intptr_t>(&parent), 0);
    return table->rowCount() == 1 ? Cell(0, 6) : QString();
  }
};
#endif

TEST(FilePlugin, TheChosenDownloadFolderIsStoredAndAnAcceptedFileLandsThere) {
#ifndef TARNIX_FILE_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  TFilePair pair(3 << 20);
  ASSERT_TRUE(pair.bob.Load());
  ASSERT_TRUE(pair.bob.procs.count("settingpage"));
  const fs::path chosen = pair.source.Path() / "chosen";
  {
    // The settings dialog opens the page, the user types a folder, OK saves it.
    QWidget dialogPage;
    dialogPage.resize(500, 200);
    const HCProc page = pair.bob.procs["settingpage"];
    ASSERT_EQ(page(1, reinterpret_cast<intptr_t>(&dialogPage)), 0);
    auto* edit = dialogPage.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString()) << "nothing chosen yet";
    EXPECT_EQ(edit->placeholderText().toStdString(), pair.source.Path() / "default downloads");
    edit->setText(QString::fromStdString(chosen.string()));
    auto* resumeAsks = dialogPage.findChild<QCheckBox*>("cbResumeAsk");
    ASSERT_NE(resumeAsks, nullptr);
    EXPECT_FALSE(resumeAsks->isChecked()) << "an accepted offer resumes without a question";
    resumeAsks->setChecked(true);
    if (const char* shots = std::getenv("TARNIX_SCREENSHOT_DIR")) {
      dialogPage.show();
      dialogPage.grab().save(QString::fromUtf8(shots) + QStringLiteral("/file-settings.png"));
    }
    ASSERT_EQ(page(3, 1), 0);
    ASSERT_EQ(page(2, 0), 0);
  }
  const TXMLConfigType stored =
      LoadConfig(ConfigFile::ForProgramFolder(pair.bob.host.core.Folder()));
  const pugi::xml_node storedFile = stored.GetSetting().GetPlugin().Node().child("file");
  EXPECT_EQ(std::string(storedFile.attribute("download").value()), chosen.string());
  EXPECT_EQ(std::string(storedFile.attribute("resume").value()), "ask");

  ASSERT_TRUE(pair.alice.Load());
  pair.alice.host.core.AddMemberFor(pair.bob.host.core);
  pair.bob.host.core.AddMember("alice");
  pair.alice.host.core.members->ConnectAll();
  QMessageBox* prompt = nullptr;
  ASSERT_TRUE(pair.Pump([&] { return (prompt = OpenPrompt()) != nullptr; }));
  // The prompt names the sender, the file and its size.
  const QString text = prompt->text();
  EXPECT_TRUE(text.contains(QStringLiteral("alice"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("holiday photos.zip"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLocale().formattedDataSize(3 << 20))) << text.toStdString();
  Click(*prompt, QMessageBox::AcceptRole);

  ASSERT_TRUE(pair.Pump([&] { return fs::exists(chosen / "holiday photos.zip"); }))
      << pair.bob.Log();
  EXPECT_TRUE(ReadFile(chosen / "holiday photos.zip") == pair.data);
  EXPECT_FALSE(fs::exists(pair.source.Path() / "default downloads"));

  // Both tabs list it, complete.
  TTab bobs(pair.bob.procs["container"]);
  ASSERT_TRUE(pair.Pump([&] { return bobs.State(pair.bob.procs["container"]) == "complete"; }));
  EXPECT_EQ(bobs.Cell(0, 0), QStringLiteral("holiday photos.zip"));
  EXPECT_TRUE(bobs.Cell(0, 1).startsWith(QStringLiteral("alice"))) << bobs.Cell(0, 1).toStdString();
  EXPECT_EQ(bobs.Cell(0, 2), QLocale().formattedDataSize(3 << 20));
  EXPECT_EQ(bobs.Progress(0), 1000);
  TTab alices(pair.alice.procs["container"]);
  ASSERT_TRUE(pair.Pump([&] { return alices.State(pair.alice.procs["container"]) == "complete"; }));
  EXPECT_TRUE(alices.Cell(0, 1).startsWith(QStringLiteral("bob")))
      << alices.Cell(0, 1).toStdString();
  // Where it went is told in full, and "Open folder" shows that folder.
  const fs::path saved = chosen / "holiday photos.zip";
  EXPECT_EQ(bobs.table->item(0, 0)->toolTip().toStdString(), saved.string());
  EXPECT_TRUE(bobs.table->item(0, 6)->toolTip().contains(QString::fromStdString(saved.string())));
  TOpenedUrls opened;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "Open");
  bobs.Press(0, "Open folder");
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(opened.urls,
            std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(chosen.string()))});
  if (const char* shots = std::getenv("TARNIX_SCREENSHOT_DIR")) {
    bobs.parent.show();
    bobs.parent.grab().save(QString::fromUtf8(shots) + QStringLiteral("/file-transfers.png"));
    bobs.parent.resize(260, 300);  // as wide as the main window's tab
    bobs.parent.grab().save(QString::fromUtf8(shots) +
                            QStringLiteral("/file-transfers-narrow.png"));
  }
#endif
}

TEST(FilePlugin, DenyInThePromptTellsTheSenderAndKeepsNothing) {
#ifndef TARNIX_FILE_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  TFilePair pair(100000);
  ASSERT_TRUE(pair.Connect());
  QMessageBox* prompt = nullptr;
  ASSERT_TRUE(pair.Pump([&] { return (prompt = OpenPrompt()) != nullptr; }));
  Click(*prompt, QMessageBox::RejectRole);
  TTab alices(pair.alice.procs["container"]);
  ASSERT_TRUE(pair.Pump([&] { return alices.State(pair.alice.procs["container"]) == "denied"; }));
  EXPECT_FALSE(fs::exists(pair.source.Path() / "default downloads" / "holiday photos.zip"));
#endif
}

TEST(FilePlugin, SuspendResumeAndCancelInTheTabWorkTheTransfer) {
#ifndef TARNIX_FILE_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  TFilePair pair(256 << 20);
  ASSERT_TRUE(pair.Connect());
  QMessageBox* prompt = nullptr;
  ASSERT_TRUE(pair.Pump([&] { return (prompt = OpenPrompt()) != nullptr; }));
  const HCProc proc = pair.bob.procs["container"];
  TTab bobs(proc);
  Click(*prompt, QMessageBox::AcceptRole);
  // Suspended as soon as data flows, long before 256 MiB are through.
  const fs::path downloads = pair.source.Path() / "default downloads";
  ASSERT_TRUE(pair.Pump([&] {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(downloads, error)) {
      if (entry.is_regular_file(error) && fs::file_size(entry.path(), error) > 0) return true;
    }
    return false;
  }));
  ASSERT_EQ(bobs.State(proc), QStringLiteral("transferring"));
  bobs.Press(0, "Suspend");
  ASSERT_TRUE(pair.Pump([&] { return bobs.State(proc) == "suspended"; }))
      << bobs.State(proc).toStdString();
  bobs.Press(0, "Resume");
  ASSERT_TRUE(pair.Pump([&] { return bobs.State(proc) == "transferring"; }));
  bobs.Press(0, "Cancel");
  ASSERT_TRUE(pair.Pump([&] { return bobs.State(proc) == "cancelled"; }));
  EXPECT_LT(bobs.Progress(0), 1000);
  TTab alices(pair.alice.procs["container"]);
  EXPECT_TRUE(
      pair.Pump([&] { return alices.State(pair.alice.procs["container"]) == "cancelled"; }));
  // The partial file goes with the cancelled transfer.
  EXPECT_TRUE(pair.Pump([&] { return !fs::exists(downloads) || fs::is_empty(downloads); }));
#endif
}

#ifdef TARNIX_FILE_PLUGIN
// Zeros of any length, handed out a chunk at a time with a short pause, so a
// link can be cut while a large file is under way.
class TThrottledZeros final : public TStream {
 public:
  explicit TThrottledZeros(int64_t size) : size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk, not a wait
    const int64_t n = std::max<int64_t>(0, std::min(count, size_ - position_));
    std::memset(buffer, 0, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? position_
                                                          : size_;
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  const int64_t size_;
  int64_t position_ = 0;
};

// bob runs the plugin (offers answered "accept" by its hook); alice is a bare
// member core that announces "file" tasks of its own making on the link.
struct TForger {
  std::vector<std::unique_ptr<TStream>> streams;  // first: they outlive the links' tasks
  TUiHost bob{"bob"};
  test::TCoreTestHost alice{"alice"};
  THCMemberPtr toBob;

  std::string language = "english";  // bob's

  explicit TForger(const fs::path& downloads) {
    QtTestApp();
    setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
    setenv("TARNIX_FILE_TEST_ANSWER", "accept", 1);
    unsetenv("TARNIX_FILE_TEST_SEND");
    unsetenv("TARNIX_FILE_TEST_CORRUPT_AT");
    alice.Start();
  }
  ~TForger() { unsetenv("TARNIX_FILE_TEST_ANSWER"); }
  bool Connect() {
    if (toBob == nullptr) {
      if (!bob.Load(language)) return false;
      toBob = alice.AddMemberFor(bob.host.core);
      bob.host.core.AddMember("alice");
    }
    alice.members->ConnectAll();
    return Pump([&] {
      const THCMemberPtr atBob = bob.host.core.members->FindByName("alice");
      return toBob->Online() && atBob && atBob->Online();
    });
  }
  bool Pump(const std::function<bool()>& condition) {
    return PumpUntil({&alice, &bob.host.core}, [&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return condition();
    });
  }
  void Offer(const std::string& id, const std::string& name, int64_t size) {
    const std::string offer = file::EncodeOffer({id, name, static_cast<uint64_t>(size)});
    streams.push_back(std::make_unique<TThrottledZeros>(size));
    ASSERT_NE(toBob->Link()->NewTask(
                  "file", streams.back().get(), 0,
                  {reinterpret_cast<const uint8_t*>(offer.c_str()), offer.size() + 1}, 0, btStream),
              nullptr);
  }
  void Cut() {
    toBob->Disconnect();
    ASSERT_TRUE(Pump([&] { return toBob->Link() == nullptr; }));
  }
};
#endif

TEST(FilePlugin, AResumeContinuesOnlyTheOfferAcceptedAndAnotherIsAskedAnewWithItsRoomChecked) {
#ifndef TARNIX_FILE_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  TTempFolder downloads("file forged resume");
  TForger forger(downloads.Path());
  TUiHost& bob = forger.bob;
  ASSERT_TRUE(forger.Connect());
  const std::string id = NewRandomId();
  forger.Offer(id, "a.bin", int64_t{1} << 30);
  ASSERT_TRUE(forger.Pump([&] {
    return bob.Logged("File transfer accepted: a.bin (from 0)") == 1;
  })) << bob.Log();
  // The partial lives in the private staging folder, named by member and id.
  const fs::path partial = file::StagingFolder(downloads.Path()) / file::PartialName("alice", id);
  ASSERT_TRUE(forger.Pump([&] {
    std::error_code error;
    const auto size = fs::file_size(partial, error);
    return !error && size > 0;
  }));
  struct stat status {};
  ASSERT_EQ(stat(partial.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file::StagingFolder(downloads.Path()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  forger.Cut();
  ASSERT_TRUE(forger.Pump([&] { return bob.Logged("File transfer interrupted: a.bin") == 1; }));

  // The same offer again: continued from the partial, no new question.
  ASSERT_TRUE(forger.Connect());
  forger.Offer(id, "a.bin", int64_t{1} << 30);
  ASSERT_TRUE(forger.Pump([&] { return bob.Logged("File transfer accepted: a.bin (from ") == 2; }))
      << bob.Log();
  EXPECT_EQ(bob.Logged("File transfer accepted: a.bin (from 0)"), 1) << bob.Log();
  forger.Cut();
  ASSERT_TRUE(forger.Pump([&] { return bob.Logged("File transfer interrupted: a.bin") == 2; }));

  // The same id at 1 TiB: a new offer, asked anew and checked for room, never
  // continued from the old partial (which goes).
  ASSERT_TRUE(forger.Connect());
  forger.Offer(id, "a.bin", int64_t{1} << 40);
  ASSERT_TRUE(forger.Pump([&] {
    return bob.Logged("File transfer waiting for room: a.bin (0 written, 1099511627776 bytes") == 1;
  })) << bob.Log();
  EXPECT_EQ(bob.Logged("File offer changed under the same transfer, asked anew: a.bin"), 1);
  EXPECT_EQ(bob.Logged("File transfer accepted: a.bin"), 2) << bob.Log();
  EXPECT_FALSE(fs::exists(partial));
#endif
}

TEST(FilePlugin, RoomIsReservedForTransfersUnderWaySoTwoThatFitOnlyAloneDoNotBothStart) {
#ifndef TARNIX_FILE_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  test::TSizeLimitedFolder downloads("file reserve", 8 << 20);
  if (!downloads.Mounted()) GTEST_SKIP() << downloads.Why();
  TForger forger(downloads.Path());
  TUiHost& bob = forger.bob;
  ASSERT_TRUE(forger.Connect());
  // Each fits in the 8 MiB folder; together they do not.
  const int64_t size = 5 << 20;
  forger.Offer(NewRandomId(), "first.bin", size);
  forger.Offer(NewRandomId(), "second.bin", size);
  ASSERT_TRUE(forger.Pump([&] {
    return bob.Logged("File transfer accepted: ") == 1 &&
           bob.Logged("File transfer waiting for room: ") == 1;
  })) << bob.Log();
  // The one that waits never took a byte.
  EXPECT_EQ(bob.Logged("File transfer waiting for room: first.bin (0 written, 5242880 bytes") +
                bob.Logged("File transfer waiting for room: second.bin (0 written, 5242880 bytes"),
            1)
      << bob.Log();
#endif
}

// As narrow as the main window's tab at its smallest, in each language: every
// transfer shows its name, its progress and its whole state in its name row,
// and every button is whole.
TEST(FilePlugin, ANarrowListShowsNameProgressAndTheWholeStateInTheNameRow) {
#ifndef TARNIX_FILE_PLUGIN
  GTEST_SKIP() << "the plugin is built only with the user interface";
#else
  for (const char* language : {"english", "japanese"}) {
    SCOPED_TRACE(language);
    TTempFolder downloads("file narrow list");
    TForger forger(downloads.Path());
    forger.language = language;
    TUiHost& bob = forger.bob;
    ASSERT_TRUE(forger.Connect());
    forger.Offer(NewRandomId(), "the holidays at the lake, all of them.mkv", int64_t{1} << 30);
    ASSERT_TRUE(forger.Pump([&] { return bob.Logged("File transfer accepted: ") == 1; }))
        << bob.Log();
    forger.Cut();  // "interrupted, ...": the longest state a row usually has
    ASSERT_TRUE(forger.Pump([&] { return bob.Logged("File transfer interrupted: ") == 1; }));

    const HCProc proc = bob.procs["container"];
    TTab tab(proc);
    tab.parent.resize(200, 300);
    tab.parent.show();
    proc(reinterpret_cast<intptr_t>(&tab.parent), 0);
    QTableWidget& table = *tab.table;
    ASSERT_TRUE(forger.Pump([&] { return table.columnWidth(0) <= table.viewport()->width(); }))
        << table.columnWidth(0) << " in " << table.viewport()->width();
    ASSERT_EQ(table.rowCount(), 1);
    for (int column = 1; column < table.columnCount(); ++column) {
      EXPECT_TRUE(table.isColumnHidden(column)) << column;
    }
    const QTableWidgetItem& row = *table.item(0, 0);
    const QString state = row.data(file::kStateRole).toString();
    EXPECT_EQ(state, tab.Cell(0, 6));
    EXPECT_FALSE(state.isEmpty());
    EXPECT_TRUE(row.data(file::kProgressRole).isValid());
    // The row is tall enough for the name line and the state wrapped whole.
    const QFontMetrics metrics = table.fontMetrics();
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, table.columnWidth(0) - 6, 0), Qt::TextWordWrap, state);
    EXPECT_GE(table.rowHeight(0), metrics.height() * 2 + wrapped.height()) << state.toStdString();
    for (QPushButton* button : tab.parent.findChildren<QPushButton*>()) {
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      EXPECT_TRUE(tab.parent.rect().contains(button->geometry())) << button->text().toStdString();
    }
    if (const char* shots = std::getenv("TARNIX_SCREENSHOT_DIR")) {
      tab.parent.grab().save(QString::fromUtf8(shots) + QStringLiteral("/file-transfers-") +
                             QString::fromLatin1(language) + QStringLiteral(".png"));
    }
  }
#endif
}

}  // namespace
}  // namespace tarnix::test

#ifdef TARNIX_FILE_PLUGIN
#include "file_plugin_test.moc"
#endif
