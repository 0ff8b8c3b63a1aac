#pragma once
// TfrmSetting: the settings dialog. A page tree (tvMenu) on the left chooses
// one page of pcSetting: general, connection, security, transfer, messenger,
// login state, plugins (with one child node per plugin settings page, shown
// inside the shared host page tsPlugin) and version. The security page shows
// the program's own fingerprint and invitation line, each with a copy button,
// or why there is no identity; it stores nothing. Every show reads the controls
// from the configuration; OK checks the entries (a bad one keeps the dialog
// open and writes nothing), then stores them, applies what applies at once
// (packet type of live links, display name, autostart entry, taskbar style,
// a new connection-service login) and saves the configuration. Cancel stores
// nothing. Plugin pages hear (1, tsPlugin) shown, (2, tsPlugin) hidden and at
// the end (3, 1) after OK or (3, 0) after Cancel.
//
// TSettingsOpener keeps at most one dialog alive (OpenSettings) and is the
// settings port of the start-up sequence. Everything runs on the UI thread.
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/startup/ReachabilityCheck.h"
#include "app/startup/ServiceUrls.h"
#include "app/startup/Subsystems.h"
#include "app/startup/UiPorts.h"
#include "config/ConfigTypes.h"
#include "plugin/system/THCPluginSystem.h"
#include "ui/OwnIdentity.h"
#include "ui/UiText.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

namespace tarnix {

class THCMemberList;

// What the plugin list page shows of one plugin.
struct TPluginInfoLines {
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::string copyright;
};

struct TSettingsEnv {
  TUiTextSource text;
  std::function<TXMLConfigType()> config;
  std::filesystem::path programFile;                       // the program's full file name
  std::filesystem::path languageFolder;                    // its entries fill cbLang
  std::function<IConnectionService*()> connectionService;  // null: none
  // The last reachability check; none: the page says it has not run.
  std::function<std::optional<TReachabilityReport>()> reachability;
  // After a new login from this dialog: the reachability check runs again.
  std::function<void()> loggedIn;
  // The login dialog, filled with name and pass; it closes with OK only for
  // an account the service confirmed by a check of its own (the running login
  // stays as it is).
  std::function<TLoginResult(const std::string& name, const std::string& pass)> loginDialog;
  std::function<THCMemberList*()> members;  // null while there is none
  std::function<void()> refreshOwnState;
  std::function<void(bool visible)> setTaskButton;
  std::function<QPixmap()> ownPicture;  // the main window's picture (Image2)
  std::function<std::vector<TPluginInfoLines>()> plugins;
  // The registered plugin settings pages; the system plugin's when empty.
  std::function<std::vector<THCSettingPage>()> settingPages;
  // The connection service's base URL ("http://host:8008/tarnix/"); the home
  // page and the login-state tag are built from it.
  std::function<std::string()> serviceBase;
  std::function<void(const QUrl&)> openUrl;  // the system's browser by default
  // The messenger registration; empty: no messenger on this system.
  std::function<void()> messengerRegister;
  std::function<void()> messengerCancel;
  // This program's identity on secure links; none: the page says they are off.
  std::function<TOwnIdentity()> ownIdentity;
};

// The environment presets: (language key number 1..12, buffer size).
inline constexpr int kEnvironmentBufferSizes[12] = {1024,  2048,  4096,  6144,  8192,  10240,
                                                    12288, 14336, 16384, 32767, 65536, 131072};
// The first preset whose size is at least bufferSize; the last when none is.
int EnvironmentPresetFor(int bufferSize);

// The buffer sizes the transfer page accepts.
inline constexpr int kMinSettingBufferSize = 1024;
inline constexpr int kMaxSettingBufferSize = 131072;

class TfrmSetting final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmSetting(TSettingsEnv env, QWidget* parent = nullptr);
  ~TfrmSetting() override;

  // Page by index of pcSetting (0: general).
  void SelectPage(int index);
  // What btnOK does; true when the settings were stored and the dialog closed.
  bool TryOk();
  // The login-state tag template with two %s for the user name.
  QString LinkTemplate() const;
  // The service's pages, from its configured address.
  TServicePages Pages() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void BuildGeneralPage();
  void BuildConnectionPage();
  void AddReachabilityBlock(QFormLayout& form);
  void LoadReachability();
  void BuildSecurityPage();
  void LoadSecurityPage(const TXMLConfigType& config);
  void BuildTransferPage();
  void BuildMessengerPage();
  void BuildLoginStatePage();
  void BuildPluginListPage();
  void BuildVersionPage();
  void BuildTree();
  QWidget* AddPage(const char* name, const std::string& key, const char* caption);
  void LoadControls();
  void OnTreeChanged(QTreeWidgetItem* current);
  void HidePluginPage();
  void ShowLoginStatePage();
  void ShowPluginList();
  void ServiceTicked(bool ticked);
  void RegisterUser();
  // Refuses a bad entry with a message; true when every entry is usable.
  bool CheckEntries();
  void StoreAccount(const TXMLConfigType& config);
  void StoreServiceUrl(const TXMLConfigType& config);
  void StorePort(const TXMLConfigType& config);
  void StoreTransfer(const TXMLConfigType& config);
  void StoreDisplayName(const TXMLConfigType& config);
  void StoreStartup(const TXMLConfigType& config);
  void FinishPluginPages(bool confirmed);
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& fallback) const;

  TSettingsEnv env_;
  std::vector<THCSettingPage> pluginPages_;  // copied: a page may unregister meanwhile
  HCProc shownPluginPage_ = nullptr;
  std::string password_;  // the account password as last read or entered
  // The account the login dialog checked at the service: only it may
  // replace the running login on OK.
  std::optional<std::pair<std::string, std::string>> checkedAccount_;
  bool linkFilled_ = false;  // mmLink's template has been filled
  bool finished_ = false;    // the plugin pages heard the outcome

  // Owned by Qt's parent chain.
  QTreeWidget* tvMenu_ = nullptr;
  QTreeWidgetItem* pluginsNode_ = nullptr;
  QStackedWidget* pcSetting_ = nullptr;
  QWidget* tsGeneral_ = nullptr;
  QWidget* tsConnection_ = nullptr;
  QWidget* tsSecurity_ = nullptr;
  QWidget* tsTransfer_ = nullptr;
  QWidget* tsMessenger_ = nullptr;
  QWidget* tsLoginConfirming_ = nullptr;
  QWidget* tsPluginList_ = nullptr;
  QWidget* tsPlugin_ = nullptr;
  QWidget* tsVersion_ = nullptr;
  QLineEdit* leDispName_ = nullptr;
  QCheckBox* cbWinStart_ = nullptr;
  QCheckBox* cbVerup_ = nullptr;
  QCheckBox* cbShowOnStart_ = nullptr;
  QCheckBox* cbAutoHide_ = nullptr;
  QCheckBox* cbTaskBar_ = nullptr;
  QComboBox* cbLang_ = nullptr;
  QLineEdit* leName_ = nullptr;
  QCheckBox* cbServiceEnabled_ = nullptr;
  QPushButton* btnUserReg_ = nullptr;
  QLineEdit* lePort_ = nullptr;
  QLineEdit* leServiceUrl_ = nullptr;
  QCheckBox* cbUPnP_ = nullptr;
  QLabel* lblReachability_ = nullptr;  // what the last reachability check found
  QLabel* lblFingerprint_ = nullptr;
  QPushButton* btnCopyFingerprint_ = nullptr;
  QLabel* lblInvitation_ = nullptr;
  QPushButton* btnCopyInvitation_ = nullptr;
  QLabel* lblNoIdentity_ = nullptr;
  QComboBox* cbPacketType_ = nullptr;
  QComboBox* cbEnvironment_ = nullptr;
  QSpinBox* spinBufferSize_ = nullptr;
  QLabel* lblExepath_ = nullptr;
  QPushButton* plRegister_ = nullptr;
  QPushButton* plCancel_ = nullptr;
  QPlainTextEdit* mmLink_ = nullptr;
  QTextBrowser* rePlugins_ = nullptr;
  QLabel* lblAppName_ = nullptr;
  QLabel* lblVer_ = nullptr;
  QLabel* lblProtocol_ = nullptr;
  QLabel* lblHomepage_ = nullptr;
  QLabel* imgBanner_ = nullptr;
  QLabel* image2_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

// OpenSettings: at most one settings dialog at a time. Not modal: shows it and
// answers kIdOk; modal: runs it and answers kIdOk or kIdCancel. A call while
// the dialog is open selects the page and brings the dialog back.
class TSettingsOpener final : public ISettingsDialogPort {
 public:
  explicit TSettingsOpener(TSettingsEnv env = {}) : env_(std::move(env)) {}
  void SetEnv(TSettingsEnv env) { env_ = std::move(env); }
  int OpenSettings(bool modal, int pageIndex);
  int ShowSettings() override { return OpenSettings(true, 0); }
  TfrmSetting* Current() const { return current_; }

 private:
  TSettingsEnv env_;
  QPointer<TfrmSetting> current_;
};

}  // namespace tarnix
