// Every menu and window of the program in every shipped language, read
// through the real language provider from the shipped files: a caption,
// label, button, tab, column or menu item whose text is in none of that
// language's files is a text left in the program's own English (or in
// another language).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTabBar>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "core/bus/EventManager.h"
#include "core/bus/ServiceManager.h"
#include "plugin/api/THCHandler.h"
#include "plugin/loader/THCPluginList.h"
#include "sdk/THCPLanguage.h"
#include "sdk/THCPluginSkeleton.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/QtTestApp.h"
#include "ui/DebugWindow.h"
#include "ui/HostLanguage.h"
#include "ui/IconOptions.h"
#include "ui/LanguageDialog.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/MemberSettingsDialog.h"
#include "ui/NewMemberPrompt.h"
#include "ui/SettingsDialog.h"
#include "ui/TranslateForm.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#if defined(TARNIX_LANGUAGE_SOURCE_DIR) && defined(TARNIX_SHIPPED_PLUGIN_DIR)

// Set by the build; the whole suite compiles only when both folders are defined.
const fs::path kLanguageSources = TARNIX_LANGUAGE_SOURCE_DIR;
const fs::path kShippedPlugins = TARNIX_SHIPPED_PLUGIN_DIR;

// The host's side in this process: the readers go through its skeleton.
class THostSide : public THCPluginSkeleton {
 public:
  // Names the host's skeleton "system" before the fixture initializes it with a handler.
  THostSide() { SetInfo(HCPI_NAME, "system"); }
};

// What a language's files allow on screen: each value, its "%s" and "%d"
// (and the "%1".."%3" of the plugins) standing for anything.
class TAllowedTexts {
 public:
  // Reads every file in the language folder as key=value lines: it strips CR, skips blank lines,
  // ';' comments and '[' section headers, and allows the text after the first '='. For example,
  // "CAPTION=&Settings" allows "Settings".
  explicit TAllowedTexts(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        Add(QString::fromStdString(line.substr(eq + 1)));
      }
    }
  }

  // Text with no Latin letter and no character in U+3040 to U+9FFF, the kana and CJK range, passes
  // as not being words; otherwise it must equal a plain value or match one of the hole patterns.
  bool Allows(QString text) const {
    text = Normal(text);
    if (text.isEmpty() || !text.contains(QRegularExpression("[A-Za-z\\x{3040}-\\x{9fff}]")))
      return true;
    if (plain_.count(text) != 0) return true;
    for (const QRegularExpression& pattern : patterns_) {
      if (pattern.match(text).hasMatch()) return true;
    }
    return false;
  }

 private:
  // Line breaks as form translation makes them, no mnemonics, no edge blanks.
  static QString Normal(QString text) {
    // Literal backslash-n becomes a line break, CRLF becomes LF and every '&' mnemonic is removed;
    // the result is then trimmed, so value and screen text compare alike.
    text.replace("\\n", "\n").replace("\r\n", "\n").remove('&');
    return text.trimmed();
  }
  void Add(const QString& value) {
    const QString text = Normal(value);
    // A hole is %s, %d, %1, %2 or %3; values without one are compared exactly.
    static const QRegularExpression kHole("%[sd123]");
    if (!text.contains(kHole)) {
      plain_.insert(text);
      return;
    }
    QString pattern;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = kHole.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch hole = it.next();
      pattern += QRegularExpression::escape(text.mid(at, hole.capturedStart() - at)) + ".*";
      at = hole.capturedEnd();
    }
    pattern += QRegularExpression::escape(text.mid(at));
    // Anchored, so the whole shown text must match; DotMatchesEverything lets a hole span line
    // breaks.
    patterns_.emplace_back(QRegularExpression::anchoredPattern(pattern),
                           QRegularExpression::DotMatchesEverythingOption);
  }

  std::set<QString> plain_;
  std::vector<QRegularExpression> patterns_;
};

// Texts that are the program's data, not words: its name, the protocol
// banner, addresses, the test's member and language folder names.
bool IsData(const QString& text) {
  static const std::set<QString> kData = {"Tarnix",
                                          "tarnix",
                                          "alice",
                                          "bob",
                                          "english",
                                          "japanese",
                                          "StreamWeaver Protocol Version 1.23"};
  // Twenty or more characters from A–Z, 2–7 and space, compared after trimming, are taken as a
  // fingerprint.
  static const QRegularExpression kFingerprint("^[A-Z2-7 ]{20,}$");
  return kData.count(text.trimmed()) != 0 || text.startsWith("http://") ||
         text.startsWith("https://") || text.startsWith("tarnix:") ||
         kFingerprint.match(text.trimmed()).hasMatch();
}

// Every text a person reads on form and in menus: titles, labels, buttons,
// group boxes, tabs, column headers, list entries and menu items.
std::vector<std::pair<QString, QString>> ShownTexts(QWidget& form,
                                                    const std::vector<QMenu*>& menus = {}) {
  // Where is the object name, or the class name when the object has none, so a failure points at
  // the widget.
  std::vector<std::pair<QString, QString>> texts;  // (where, text)
  const auto add = [&](const QObject& where, const QString& text) {
    texts.emplace_back(
        where.objectName().isEmpty() ? where.metaObject()->className() : where.objectName(), text);
  };
  add(form, form.windowTitle());
  // findChildren is recursive, and each widget counts under the first type it matches in this
  // chain; a widget of none of these types adds nothing.
  for (QWidget* child : form.findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(child)) {
      QString text = label->text();
      // The own line: the display name (data), then the state in brackets.
      if (label->objectName() == "lblLoginName" && text.endsWith(')'))
        text = text.mid(text.lastIndexOf('(') + 1).chopped(1);
      // A label containing '<' is read as rich text and checked as its plain text, so markup tags
      // are not taken for words.
      add(*label, text.contains('<') ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
      add(*button, button->text());
      // Tooltips are checked too; an empty one passes, since Allows accepts empty text.
      add(*button, button->toolTip());
    } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
      add(*group, group->title());
    } else if (auto* tabs = qobject_cast<QTabBar*>(child)) {
      for (int i = 0; i < tabs->count(); ++i) {
        add(*tabs, tabs->tabText(i));
        add(*tabs, tabs->tabToolTip(i));
      }
    } else if (auto* table = qobject_cast<QTableWidget*>(child)) {
      for (int i = 0; i < table->columnCount(); ++i) {
        if (QTableWidgetItem* item = table->horizontalHeaderItem(i)) add(*table, item->text());
      }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(child)) {
      // Only the first column of top-level items is read.
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        add(*tree, tree->topLevelItem(i)->text(0));
    } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
      for (int i = 0; i < combo->count(); ++i) add(*combo, combo->itemText(i));
    }
  }
  // Menus passed in come first, then the form's own child menus, so menus not parented to the form
  // are checked too.
  std::vector<QMenu*> all = menus;
  for (QMenu* menu : form.findChildren<QMenu*>()) all.push_back(menu);
  for (QMenu* menu : all) {
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) add(*menu, action->text());
    }
  }
  return texts;
}

// Copies the shipped language plugin and the language source files into a temporary program
// folder, so the real provider reads the shipped files.
class EveryTextTranslatedTest : public ::testing::Test {
 protected:
  EveryTextTranslatedTest() {
    QtTestApp();
    fs::create_directories(folder_ / "plugins");
    fs::copy_file(kShippedPlugins / "language.so", folder_ / "plugins" / "language.so");
    fs::copy(kLanguageSources, folder_ / "language", fs::copy_options::recursive);
    // The context is filled before any handler is created from it: services, events, default
    // config and program folder.
    context_->services = &services_;
    context_->events = &events_;
    context_->config = ParseConfigText(DefaultConfigText());
    context_->programFolder = folder_.Path();
    host_.Initialize(THCHandler::Create(context_).Get());
    plugins_ = std::make_unique<THCPluginList>(
        [this](const THCPlugin&) { return THCHandler::Create(context_); });
    // Loads every .so in the copied plugins folder, each with its own handler on the shared
    // context.
    plugins_->LoadFolder((folder_ / "plugins" / "*.so").string());
  }
  // The host's language function is cleared before reader_ is reset, because that function returns
  // reader_'s raw pointer; the rest is torn down in reverse order of setup.
  ~EveryTextTranslatedTest() override {
    SetHostLanguage({});
    reader_.reset();
    services_.Clear();
    events_.Clear();
    plugins_.reset();
    host_.Terminate();
  }

  // The host reads language from now on, as after the first run's choice.
  void Choose(const std::string& language) {
    // The language is set in the config before the reader is built, which the ASSERT checks only
    // for a successful load.
    context_->config.GetSyscon().SetLanguage(language);
    reader_ = std::make_unique<THCPLanguage>("tarnix");
    ASSERT_TRUE(reader_->Loaded()) << language;
    const THCPLanguage* reader = reader_.get();
    // The function hands out a raw pointer owned by reader_, valid until the next Choose or the
    // destructor.
    SetHostLanguage([reader] { return reader; });
  }

  // The returned source is valid only as long as the reader current at this call.
  TUiTextSource Text() const {
    const THCPLanguage* reader = reader_.get();
    return [reader](const std::string& section, const std::string& key) {
      return reader->ReadValue(section, key);
    };
  }

  // Fails with every text of form (and menus) that language does not have.
  void ExpectTranslated(const char* formName, QWidget& form, const TAllowedTexts& allowed,
                        const std::vector<QMenu*>& menus = {}) {
    // Collects every offending text with its widget, so one failure lists them all.
    std::string strays;
    for (const auto& [where, text] : ShownTexts(form, menus)) {
      if (!IsData(text) && !allowed.Allows(text))
        strays += "\n  " + where.toStdString() + ": \"" + text.toStdString() + "\"";
    }
    EXPECT_TRUE(strays.empty()) << formName << ":" << strays;
  }

  TTempFolder folder_{"tarnix-every-text"};
  THCServiceManager services_;
  THCEventManager events_;
  std::shared_ptr<THCHandlerContext> context_ = std::make_shared<THCHandlerContext>();
  THostSide host_;
  std::unique_ptr<THCPluginList> plugins_;
  std::unique_ptr<THCPLanguage> reader_;
};

TEST_F(EveryTextTranslatedTest, EveryMenuAndWindowShowsOnlyTextsOfTheChosenLanguage) {
  // Each language builds every form afresh and checks it against that language's files only.
  for (const std::string language : {"english", "japanese"}) {
    SCOPED_TRACE(language);
    Choose(language);
    const TAllowedTexts allowed(kLanguageSources / language);
    const TUiTextSource text = Text();

    // Alice with member bob gives the main window a member panel to show; both names are listed as
    // data.
    TCoreTestHost host("alice");
    host.AddMember("bob");
    TfrmMain window;
    TMainWindowEnv env;
    env.programFolder = host.Folder();
    env.text = text;
    env.members = [&host] { return host.members.get(); };
    env.config = [&host] { return host.config; };
    // Fixed answers for busy, finalizing and time let the forms be built without a running
    // program.
    env.busy = [] { return false; };
    env.finalizing = [] { return false; };
    env.startTick = [] { return 0u; };
    env.now = [] { return 0u; };
    window.SetEnv(env);
    window.InitializeForm();
    window.ShowMemberPanel();
    ExpectTranslated("frmMain", window, allowed,
                     {window.MemberMenu(), window.TaskMenu(), window.StatusMenu()});

    TSettingsEnv settingsEnv;
    settingsEnv.text = text;
    settingsEnv.config = [&host] { return host.config; };
    settingsEnv.serviceBase = [] { return std::string("http://127.0.0.1:1/tarnix/"); };
    TfrmSetting settings(settingsEnv);
    settings.show();
    ExpectTranslated("frmSetting", settings, allowed);

    TfrmMember added(TfrmMember::Mode::New, text);
    ExpectTranslated("frmMember (new)", added, allowed);
    TfrmMember edited(TfrmMember::Mode::Edit, text);
    ExpectTranslated("frmMember (edit)", edited, allowed);

    TLoginDialogEnv loginEnv;
    loginEnv.text = text;
    loginEnv.serviceUrl = [] { return std::string("http://127.0.0.1:1/tarnix/"); };
    loginEnv.storeServiceUrl = [](const std::string&) {};
    TfrmLogin login(loginEnv, "alice", "", nullptr);
    ExpectTranslated("frmLogin", login, allowed);

    TfrmNewMember prompt;
    ExpectTranslated("frmNewMember", prompt, allowed);
    TIconOptionsEnv iconsEnv;
    iconsEnv.text = text;
    iconsEnv.programFolder = host.Folder();
    TfrmIconOption icons(iconsEnv);
    ExpectTranslated("frmIconOption", icons, allowed);
    // The debug window is given no member list.
    TfrmDebug debug([] { return static_cast<THCMemberList*>(nullptr); });
    ExpectTranslated("frmDebug", debug, allowed);
    // Shown in the language being chosen, as the first run previews it.
    TfrmSelLang choice({"english", "japanese"}, language,
                       [this](TfrmSelLang& dialog, const std::string& chosen) {
                         // The dialog sets the chosen language, builds a temporary reader and
                         // retranslates its own "frmSelLang" section with it.
                         context_->config.GetSyscon().SetLanguage(chosen);
                         const THCPLanguage reader("tarnix");
                         TranslateForm(dialog, reader, "frmSelLang");
                       });
    ExpectTranslated("frmSelLang", choice, allowed);
  }
}

// The title is read in Japanese, then English is chosen; processing events on each poll lets the
// window's refresh timer fire, for up to 30 seconds.
TEST_F(EveryTextTranslatedTest, TheDebugWindowFollowsTheLanguageChosenAfterItOpened) {
  Choose("japanese");
  TfrmDebug debug([] { return static_cast<THCMemberList*>(nullptr); });
  const QString japanese = debug.windowTitle();
  Choose("english");
  // Its refresh timer notices the new reader.
  EXPECT_TRUE(WaitFor(
      [&] {
        QCoreApplication::processEvents();
        return debug.windowTitle() != japanese;
      },
      std::chrono::seconds(30)));
  // After the switch, every text must come from the English files.
  ExpectTranslated("frmDebug", debug, TAllowedTexts(kLanguageSources / "english"));
}

#endif

}  // namespace
}  // namespace tarnix::test
