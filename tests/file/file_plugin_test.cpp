// The file plugin's windows, with the plugin loaded by the real loader into two
// hosts in one process connected over loopback. The main window's services
// are stood in for by services that keep the procedures the plugin gives, so
// the test opens the settings page and the transfers tab as the main window
// would; the prompt is the plugin's own message box, answered by clicking.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "config/hcConfig.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;
using plugintest::TPluginTestHost;

#ifdef TARNIX_FILE_PLUGIN
// A host with the plugin and stand-ins for the main window's services.
struct TUiHost {
  TPluginTestHost host;
  std::map<std::string, HCProc> procs;  // "settingpage", "container"
  explicit TUiHost(const std::string& name) : host(name) {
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
  // Loads the language provider (in English) and the plugin, and
  // tells them every plugin is in, as the program does.
  bool Load() {
    const fs::path languages =
        fs::path(TARNIX_LANGUAGE_PLUGIN).parent_path().parent_path() / "language";
    fs::copy(languages, host.core.Folder() / "language", fs::copy_options::recursive);
    host.core.config.GetSyscon().SetLanguage("english");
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
    if (const char* shots = std::getenv("TARNIX_SCREENSHOT_DIR")) {
      dialogPage.show();
      dialogPage.grab().save(QString::fromUtf8(shots) + QStringLiteral("/file-settings.png"));
    }
    ASSERT_EQ(page(3, 1), 0);
    ASSERT_EQ(page(2, 0), 0);
  }
  const TXMLConfigType stored =
      LoadConfig(ConfigFile::ForProgramFolder(pair.bob.host.core.Folder()));
  EXPECT_EQ(std::string(
                stored.GetSetting().GetPlugin().Node().child("file").attribute("download").value()),
            chosen.string());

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

  ASSERT_TRUE(pair.Pump([&] { return fs::exists(chosen / "holiday photos.zip"); }));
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
    for (const auto& entry : fs::directory_iterator(downloads, error)) {
      if (fs::file_size(entry.path(), error) > 0) return true;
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

}  // namespace
}  // namespace tarnix::test
