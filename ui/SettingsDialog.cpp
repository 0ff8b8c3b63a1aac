/*
 * Builds the settings dialog, fills it from the stored configuration, and writes the configuration
 * back when OK is pressed. Pages live in a QStackedWidget and are chosen from a tree on the left.
 * Top-level tree nodes carry a page's stack index, and plugin children carry a one-based plugin
 * page number. OnTreeChanged switches pages and tells plugin pages when they are shown or hidden.
 * Every time the dialog is shown, LoadControls reloads the stored values. OK runs TryOk, which
 * checks the entries, stores each group in a fixed order, finishes the plugin pages and saves.
 * TSettingsOpener keeps a single dialog open and reuses it.
 */
#include "ui/SettingsDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <optional>

#include "app/startup/MessageBox.h"
#include "app/startup/ServiceUrls.h"
#include "app/startup/StartupTexts.h"
#include "config/hcConfig.h"
#include "core/TextFormat.h"
#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/connection/TConnectionService.h"
#include "plugin/system/SystemUiCalls.h"
#include "tarnix/Version.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/secure/TlsPolicy.h"
#include "ui/Autostart.h"
#include "ui/HostLanguage.h"
#include "ui/LoginDialog.h"
#include "ui/QtPorts.h"
#include "ui/WindowImages.h"

namespace tarnix {
namespace {

// Set only on top-level tree nodes, and read back as an index into pcSetting_.
constexpr int kPageRole = Qt::UserRole;            // index of the page in pcSetting
// One-based, so that 0, which is what a missing value converts to, means "not a plugin node".
constexpr int kPluginPageRole = Qt::UserRole + 1;  // index of the plugin page + 1
// The fixed protocol line shown on the version page.
constexpr const char* kProtocolText = "StreamWeaver Protocol Version 1.23";

// A whole decimal number in 1..65535; none otherwise.
std::optional<int> PortNumber(const QString& text) {
  // The trimmed text must be digits only and must be consumed entirely. For example, " 8080 "
  // gives 8080, while "80x", "", "0" and "70000" give none. A number too large for int fails
  // inside from_chars and also gives none.
  const std::string s = text.trimmed().toStdString();
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

// Names of every entry in the folder, sorted. Any error ends the listing and keeps the names read
// so far, so a missing folder gives an empty list.
std::vector<std::string> LanguageFolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Used for plugin fields inserted into the plugin list's HTML, so their text cannot add markup.
QString Escaped(const std::string& text) {
  return FromUtf8(text).toHtmlEscaped();
}

// The version page's banner: a green band with the product's line.
QPixmap Banner(const QString& line) {
  // The banner is a fixed 320 by 56 pixels. The gradient runs from left to right, and the text
  // wraps inside a 12-pixel margin on each side.
  QPixmap banner(320, 56);
  QPainter painter(&banner);
  QLinearGradient band(0, 0, 320, 0);
  band.setColorAt(0, QColor(0x2E, 0x7D, 0x4F));
  band.setColorAt(1, QColor(0x8F, 0xC9, 0xA0));
  painter.fillRect(banner.rect(), band);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(10);
  painter.setFont(font);
  painter.drawText(banner.rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::TextWordWrap,
                   line);
  return banner;
}

}  // namespace

// Returns the first preset whose buffer is at least bufferSize, so a size between two presets maps
// to the larger one. A size above every preset maps to index 11, the last.
int EnvironmentPresetFor(int bufferSize) {
  for (int i = 0; i < 12; ++i) {
    if (kEnvironmentBufferSizes[i] >= bufferSize) return i;
  }
  return 11;
}

// Plugin pages come from the env callback when one is set. Otherwise they are copied from the
// system plugin, and without either the list stays empty.
TfrmSetting::TfrmSetting(TSettingsEnv env, QWidget* parent)
    : QDialog(parent), env_(std::move(env)) {
  setObjectName("frmSetting");
  setWindowTitle(QTextOr(env_.text, "frmSetting", ".Caption", "Settings"));
  if (env_.settingPages) {
    pluginPages_ = env_.settingPages();
  } else if (const THCPluginSystem* system = SystemPlugin()) {
    for (const THCSettingPage* page : system->SettingPages()) pluginPages_.push_back(*page);
  }

  // Created before any page, because AddPage parents each page on it and appends it to the stack.
  pcSetting_ = new QStackedWidget(this);
  pcSetting_->setObjectName("pcSetting");
  // The build order fixes each page's stack index. BuildTree and SelectPage depend on these
  // indexes, not on the order of the tree.
  BuildGeneralPage();
  BuildConnectionPage();
  BuildTransferPage();
  BuildMessengerPage();
  BuildLoginStatePage();
  BuildPluginListPage();
  // One shared page that hosts whichever plugin page is selected. Its handle is passed to the
  // plugins.
  tsPlugin_ = AddPage("tsPlugin", "tsPlugin", "Plugin");
  BuildVersionPage();
  // Last in the stack, so the pages before keep their indexes; the tree
  // shows it after the connection page.
  BuildSecurityPage();
  // Must come after every page is built, because each tree node reads its page's title and stack
  // index.
  BuildTree();

  btnOK_ = new QPushButton(QTextOr(env_.text, "frmSetting", "btnOK", "OK"), this);
  btnOK_->setObjectName("btnOK");
  btnOK_->setDefault(true);
  btnCancel_ = new QPushButton(QTextOr(env_.text, "frmSetting", "btnCancel", "Cancel"), this);
  btnCancel_->setObjectName("btnCancel");
  // OK goes through TryOk rather than accept, so failed checks or a missing configuration keep the
  // dialog open.
  connect(btnOK_, &QPushButton::clicked, this, [this] { TryOk(); });
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* body = new QHBoxLayout;
  body->addWidget(tvMenu_);
  body->addWidget(pcSetting_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK_);
  buttons->addWidget(btnCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  resize(560, 400);
  TranslateHostForm(*this, "frmSetting");
}

TfrmSetting::~TfrmSetting() = default;

std::string TfrmSetting::Text(const std::string& section, const std::string& key,
                              const std::string& fallback) const {
  return TextOr(env_.text, section, key, fallback);
}

// Adds an empty page at the end of the stack. The translated caption is stored as the window
// title, which BuildTree then uses as the tree text.
QWidget* TfrmSetting::AddPage(const char* name, const std::string& key, const char* caption) {
  auto* page = new QWidget(pcSetting_);
  page->setObjectName(name);
  page->setWindowTitle(QTextOr(env_.text, "frmSetting", key, caption));
  pcSetting_->addWidget(page);
  return page;
}

void TfrmSetting::BuildGeneralPage() {
  tsGeneral_ = AddPage("tsGeneral", "tsGeneral", "General");
  // Each check box's object name doubles as its text key.
  const auto check = [this](const char* name, const char* fallback) {
    auto* box = new QCheckBox(QTextOr(env_.text, "frmSetting", name, fallback), tsGeneral_);
    box->setObjectName(name);
    return box;
  };
  leDispName_ = new QLineEdit(tsGeneral_);
  leDispName_->setObjectName("leDispName");
  cbWinStart_ = check("cbWinStart", "Start Tarnix when I log in");
  cbVerup_ = check("cbVerup", "Check for a new version at start");
  cbShowOnStart_ = check("cbShowOnStart", "Show the window at start");
  cbAutoHide_ = check("cbAutoHide", "Hide the window when it loses the focus");
  cbTaskBar_ = check("cbTaskBar", "Show a taskbar button");
  cbLang_ = new QComboBox(tsGeneral_);
  cbLang_->setObjectName("cbLang");
  // One item per folder entry. LoadControls selects the stored language by exact text.
  for (const std::string& name : LanguageFolderEntries(env_.languageFolder)) {
    cbLang_->addItem(FromUtf8(name));
  }
  auto* form = new QFormLayout(tsGeneral_);
  form->addRow(QTextOr(env_.text, "frmSetting", "leDispName.EditLabel", "Display name"),
               leDispName_);
  form->addRow(cbWinStart_);
  form->addRow(cbVerup_);
  form->addRow(cbShowOnStart_);
  form->addRow(cbAutoHide_);
  form->addRow(cbTaskBar_);
  form->addRow(
      QTextOr(env_.text, "frmSetting", "cbLang.EditLabel", "Language (from the next start)"),
      cbLang_);
}

void TfrmSetting::BuildConnectionPage() {
  tsConnection_ = AddPage("tsConnection", "tsConnection", "Connection");
  leName_ = new QLineEdit(tsConnection_);
  leName_->setObjectName("leName");
  leName_->setMaxLength(32);
  cbServiceEnabled_ = new QCheckBox(
      QTextOr(env_.text, "frmSetting", "cbServiceEnabled", "Use the connection service"),
      tsConnection_);
  cbServiceEnabled_->setObjectName("cbServiceEnabled");
  btnUserReg_ =
      new QPushButton(QTextOr(env_.text, "frmSetting", "btnUserReg", "Account..."), tsConnection_);
  btnUserReg_->setObjectName("btnUserReg");
  lePort_ = new QLineEdit(tsConnection_);
  lePort_->setObjectName("lePort");
  lePort_->setMaxLength(32);
  lePort_->setMaximumWidth(100);
  cbUPnP_ = new QCheckBox(QTextOr(env_.text, "frmSetting", "cbUPnP",
                                  "Open the port on the router (UPnP, NAT-PMP, PCP)"),
                          tsConnection_);
  cbUPnP_->setObjectName("cbUPnP");
  // Toggling the service box switches the user ID between editable and editable only through
  // Account....
  connect(cbServiceEnabled_, &QCheckBox::toggled, this, [this](bool on) { ServiceTicked(on); });
  connect(btnUserReg_, &QPushButton::clicked, this, [this] { RegisterUser(); });
  auto* account = new QHBoxLayout;
  account->addWidget(leName_, 1);
  account->addWidget(btnUserReg_);
  leServiceUrl_ = new QLineEdit(tsConnection_);
  leServiceUrl_->setObjectName("leServiceUrl");
  leServiceUrl_->setPlaceholderText("https://service.example.net:8008/tarnix/");
  auto* form = new QFormLayout(tsConnection_);
  form->addRow(cbServiceEnabled_);
  form->addRow(QTextOr(env_.text, "frmSetting", "lblName", "User ID"), account);
  form->addRow(QTextOr(env_.text, "frmSetting", "leServiceUrl.EditLabel", "Service address"),
               leServiceUrl_);
  form->addRow(QTextOr(env_.text, "frmSetting", "lePort.EditLabel", "Listening port"), lePort_);
  auto* portNote = new QLabel(
      QTextOr(env_.text, "frmSetting", "lblPortDesc", "A new port is used from the next start."),
      tsConnection_);
  portNote->setWordWrap(true);
  form->addRow(portNote);
  form->addRow(cbUPnP_);
  AddReachabilityBlock(*form);
}

void TfrmSetting::AddReachabilityBlock(QFormLayout& form) {
  lblReachability_ = new QLabel(tsConnection_);
  lblReachability_->setObjectName("lblReachability");
  // Plain text, so a reachability sentence is never read as markup.
  lblReachability_->setTextFormat(Qt::PlainText);
  lblReachability_->setWordWrap(true);
  form.addRow(QTextOr(env_.text, "frmSetting", "lblReachability", "From the internet"),
              lblReachability_);
}

// When the callback is unset, the report is empty, and ReachabilitySentence gets a text lookup in
// the frmSetting section that returns "" without a text source.
void TfrmSetting::LoadReachability() {
  const std::optional<TReachabilityReport> report =
      env_.reachability ? env_.reachability() : std::nullopt;
  lblReachability_->setText(FromUtf8(ReachabilitySentence(report, [this](const std::string& key) {
    return env_.text ? env_.text("frmSetting", key) : std::string();
  })));
}

// Built last so the earlier pages keep their stack indexes. The tree still lists it after
// Connection.
void TfrmSetting::BuildSecurityPage() {
  tsSecurity_ = AddPage("tsSecurity", "tsSecurity", "Security");
  const auto printLabel = [this](const char* name) {
    auto* label = new QLabel(tsSecurity_);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return label;
  };
  // The button copies the label's "copyText" property, which LoadSecurityPage sets, rather than
  // the text the label displays.
  const auto copyButton = [this](const char* name, QLabel* source) {
    auto* button = new QPushButton(QTextOr(env_.text, "frmSetting", name, "Copy"), tsSecurity_);
    button->setObjectName(name);
    connect(button, &QPushButton::clicked, this, [source] {
      // The canonical text without the line breaks the label may show.
      QGuiApplication::clipboard()->setText(source->property("copyText").toString());
    });
    return button;
  };
  const auto note = [this](const char* name, const char* fallback) {
    auto* label = new QLabel(QTextOr(env_.text, "frmSetting", name, fallback), tsSecurity_);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
  };
  lblFingerprint_ = printLabel("lblFingerprint");
  lblInvitation_ = printLabel("lblInvitation");
  btnCopyFingerprint_ = copyButton("btnCopyFingerprint", lblFingerprint_);
  btnCopyInvitation_ = copyButton("btnCopyInvitation", lblInvitation_);
  lblNoIdentity_ = new QLabel(tsSecurity_);
  lblNoIdentity_->setObjectName("lblNoIdentity");
  lblNoIdentity_->setWordWrap(true);
  lblNoIdentity_->setTextFormat(Qt::PlainText);
  lblNoIdentity_->hide();
  const auto row = [](QLabel* value, QPushButton* copy) {
    auto* line = new QHBoxLayout;
    line->addWidget(value, 1);
    line->addWidget(copy, 0, Qt::AlignTop);
    return line;
  };
  auto* layout = new QVBoxLayout(tsSecurity_);
  layout->addWidget(note("lblSecurityDesc",
                         "Links between two Tarnix programs are encrypted. To be sure that "
                         "nobody sits in between, compare your fingerprint with the member's "
                         "over a channel you trust, in person or by phone."));
  layout->addWidget(lblNoIdentity_);
  auto* form = new QFormLayout;
  // Captions above the values: a fingerprint gets the page's whole width.
  form->setRowWrapPolicy(QFormLayout::WrapAllRows);
  form->addRow(QTextOr(env_.text, "frmSetting", "lblFingerprintCaption", "Your fingerprint"),
               row(lblFingerprint_, btnCopyFingerprint_));
  form->addRow(QTextOr(env_.text, "frmSetting", "lblInvitationCaption", "Your invitation"),
               row(lblInvitation_, btnCopyInvitation_));
  layout->addLayout(form);
  layout->addWidget(note("lblInvitationDesc",
                         "Give the invitation line to a member who adds you: their program "
                         "then knows your identity before the first link."));
  layout->addStretch(1);
}

// Fills the fingerprint and invitation rows. Without a fingerprint, it shows the reason instead;
// the reason is "-" when the identity reports no error.
void TfrmSetting::LoadSecurityPage(const TXMLConfigType& config) {
  const TOwnIdentity own = env_.ownIdentity ? env_.ownIdentity() : TOwnIdentity{};
  const auto show = [](QLabel* label, QPushButton* copy, const std::string& text,
                       const QString& shown) {
    label->setProperty("copyText", FromUtf8(text));
    label->setText(shown);
    // A copy button is enabled only when there is text behind it to copy.
    copy->setEnabled(!text.empty());
  };
  if (own.fingerprint.empty()) {
    const std::string why = own.error.empty() ? std::string("-") : own.error;
    lblNoIdentity_->setText(FromUtf8(
        FormatText(Text("frmSetting", "MSG_NOIDENTITY",
                        "Secure links are off: %s. Links to members are not encrypted, and members "
                        "who know your identity refuse them."),
                   why)));
    lblNoIdentity_->show();
    show(lblFingerprint_, btnCopyFingerprint_, "", QStringLiteral("-"));
    show(lblInvitation_, btnCopyInvitation_, "", QStringLiteral("-"));
    return;
  }
  lblNoIdentity_->hide();
  // The grouped fingerprint is both shown and copied.
  show(lblFingerprint_, btnCopyFingerprint_, GroupFingerprint(own.fingerprint),
       FromUtf8(GroupFingerprint(own.fingerprint)));
  // The invitation is built from the stored user ID. When it comes out empty, the row asks for a
  // user ID and its copy button is disabled.
  const std::string name =
      config.IsNull() ? std::string() : config.GetSetting().GetRegistation().GetName();
  const std::string invitation = OwnInvitation(own, name);
  show(lblInvitation_, btnCopyInvitation_, invitation,
       invitation.empty() ? QTextOr(env_.text, "frmSetting", "MSG_NONAME",
                                    "Set your user ID on the Connection page first.")
                          : FromUtf8(invitation));
}

void TfrmSetting::BuildTransferPage() {
  tsTransfer_ = AddPage("tsTransfer", "tsTransfer", "Transfer");
  cbPacketType_ = new QComboBox(tsTransfer_);
  cbPacketType_->setObjectName("cbPacketType");
  // Item indexes 0 to 2 are stored as the packet type as they are.
  cbPacketType_->addItem(QTextOr(env_.text, "frmSetting", "PacketType_Normat", "Plain"));
  cbPacketType_->addItem(QTextOr(env_.text, "frmSetting", "PacketType_Compress", "Compressed"));
  cbPacketType_->addItem(QTextOr(env_.text, "frmSetting", "PacketType_Encrypt", "Encrypted"));
  cbEnvironment_ = new QComboBox(tsTransfer_);
  cbEnvironment_->setObjectName("cbEnvironment");
  // One caption for each of the 12 presets that EnvironmentPresetFor and the activated handler
  // index.
  static const char* const kPresetNames[12] = {"28.8/33.6 Kbps modem",
                                               "56 Kbps modem/ISDN/mobile",
                                               "112 Kbps dual ISDN/DSL",
                                               "256 Kbps DSL/cable",
                                               "384 Kbps DSL/cable",
                                               "512 Kbps DSL/cable",
                                               "768 Kbps DSL/cable",
                                               "1 Mbps ADSL/cable",
                                               "1.5 Mbps ADSL/T1/LAN",
                                               "8 Mbps ADSL/T1/LAN",
                                               "50 Mbps or more: fibre/intranet/LAN",
                                               "Largest buffer"};
  for (int i = 0; i < 12; ++i) {
    cbEnvironment_->addItem(
        QTextOr(env_.text, "frmSetting", "Env_" + std::to_string(i + 1), kPresetNames[i]));
  }
  spinBufferSize_ = new QSpinBox(tsTransfer_);
  spinBufferSize_->setObjectName("spinBufferSize");
  spinBufferSize_->setRange(kMinSettingBufferSize, kMaxSettingBufferSize);
  spinBufferSize_->setSingleStep(16);
  // A starting value that LoadControls replaces whenever a configuration is present.
  spinBufferSize_->setValue(65535);
  // activated fires only on a user's choice. LoadControls' setCurrentIndex therefore does not
  // overwrite the stored buffer size with the preset's value.
  connect(cbEnvironment_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < 12) spinBufferSize_->setValue(kEnvironmentBufferSizes[index]);
  });
  auto* lblMaxTaskDesc =
      new QLabel(QTextOr(env_.text, "frmSetting", "lblMaxTaskDesc",
                         "The buffer size applies to connections made from now on."),
                 tsTransfer_);
  lblMaxTaskDesc->setObjectName("lblMaxTaskDesc");
  lblMaxTaskDesc->setWordWrap(true);
  auto* form = new QFormLayout(tsTransfer_);
  form->addRow(QTextOr(env_.text, "frmSetting", "cbPacketType.EditLabel", "Packet type"),
               cbPacketType_);
  form->addRow(QTextOr(env_.text, "frmSetting", "cbEnvironment.EditLabel", "Your line"),
               cbEnvironment_);
  form->addRow(QTextOr(env_.text, "frmSetting", "spinBufferSize.EditLabel", "Buffer size (bytes)"),
               spinBufferSize_);
  form->addRow(lblMaxTaskDesc);
}

void TfrmSetting::BuildMessengerPage() {
  tsMessenger_ = AddPage("tsMessenger", "tsMessenger", "Messenger");
  lblExepath_ = new QLabel(FromUtf8(env_.programFile.string()), tsMessenger_);
  lblExepath_->setObjectName("lblExepath");
  lblExepath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblExepath_->setWordWrap(true);
  plRegister_ =
      new QPushButton(QTextOr(env_.text, "frmSetting", "plRegister", "Register"), tsMessenger_);
  plRegister_->setObjectName("plRegister");
  plCancel_ =
      new QPushButton(QTextOr(env_.text, "frmSetting", "plCancel", "Unregister"), tsMessenger_);
  plCancel_->setObjectName("plCancel");
  auto* layout = new QVBoxLayout(tsMessenger_);
  layout->addWidget(new QLabel(
      QTextOr(env_.text, "frmSetting", "lblExepathCaption", "Program file"), tsMessenger_));
  layout->addWidget(lblExepath_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(plRegister_);
  buttons->addWidget(plCancel_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  // Both callbacks are needed. With either one missing, both buttons are disabled and a note
  // explains why.
  if (env_.messengerRegister && env_.messengerCancel) {
    connect(plRegister_, &QPushButton::clicked, this, [this] { env_.messengerRegister(); });
    connect(plCancel_, &QPushButton::clicked, this, [this] { env_.messengerCancel(); });
  } else {
    plRegister_->setEnabled(false);
    plCancel_->setEnabled(false);
    auto* why = new QLabel(QTextOr(env_.text, "frmSetting", "lblNoMessenger",
                                   "No messenger is installed on this system, so Tarnix "
                                   "cannot register with one."),
                           tsMessenger_);
    why->setObjectName("lblNoMessenger");
    why->setWordWrap(true);
    layout->addWidget(why);
  }
  layout->addStretch(1);
}

// An HTML tag with two %s placeholders for the user name, which ShowLoginStatePage fills. The
// addresses are HTML-escaped and the query separators are written as &amp;.
QString TfrmSetting::LinkTemplate() const {
  const TServicePages pages = Pages();
  return "<a href=\"" + FromUtf8(pages.pages).toHtmlEscaped() +
         "makelink.php?job=info&amp;user=%s\" target=\"_blank\">"
         "<img src=\"" +
         FromUtf8(pages.base).toHtmlEscaped() +
         "linker.php?job=status&amp;user=%s\" width=\"100\" "
         "height=\"30\" alt=\"tarnix\" border=\"0\"></a>";
}

// Built from an empty base when no service base callback is set.
TServicePages TfrmSetting::Pages() const {
  return ServicePagesOf(env_.serviceBase ? env_.serviceBase() : std::string());
}

void TfrmSetting::BuildLoginStatePage() {
  tsLoginConfirming_ = AddPage("tsLoginConfirming", "tsLoginConfirming", "Login state");
  mmLink_ = new QPlainTextEdit(LinkTemplate(), tsLoginConfirming_);
  mmLink_->setObjectName("mmLink");
  mmLink_->setReadOnly(true);
  mmLink_->setMaximumHeight(90);
  // Clicking the tag selects all of it, ready to copy.
  mmLink_->viewport()->installEventFilter(this);
  auto* samples = new QHBoxLayout;
  // The online sample comes first, then the offline one.
  for (int state : {1, 0}) {
    auto* sample = new QLabel(tsLoginConfirming_);
    sample->setObjectName(state == 1 ? "imgOnline" : "imgOffline");
    sample->setPixmap(StateImage(state));
    samples->addWidget(sample);
    samples->addWidget(new QLabel(state == 1
                                      ? QTextOr(env_.text, "frmSetting", "lblOnline", "online")
                                      : QTextOr(env_.text, "frmSetting", "lblOffline", "offline"),
                                  tsLoginConfirming_));
  }
  samples->addStretch(1);
  auto* layout = new QVBoxLayout(tsLoginConfirming_);
  auto* note = new QLabel(QTextOr(env_.text, "frmSetting", "lblLinkDesc",
                                  "Put this tag on a web page to show whether you are online."),
                          tsLoginConfirming_);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addWidget(mmLink_);
  layout->addLayout(samples);
  layout->addStretch(1);
}

void TfrmSetting::BuildPluginListPage() {
  tsPluginList_ = AddPage("tsPluginList", "tsPluginList", "Plugins");
  rePlugins_ = new QTextBrowser(tsPluginList_);
  rePlugins_->setObjectName("rePlugins");
  rePlugins_->setReadOnly(true);
  auto* layout = new QVBoxLayout(tsPluginList_);
  layout->addWidget(rePlugins_);
}

void TfrmSetting::BuildVersionPage() {
  tsVersion_ = AddPage("tsVersion", "tsVersion", "Version");
  imgBanner_ = new QLabel(tsVersion_);
  imgBanner_->setObjectName("imgBanner");
  imgBanner_->setPixmap(Banner(QTextOr(env_.text, "frmSetting", "MSG_BANNER",
                                       "Peer-to-peer messaging with a fixed circle of friends")));
  imgBanner_->setCursor(Qt::PointingHandCursor);
  // A click on the banner is handled in eventFilter.
  imgBanner_->installEventFilter(this);
  image2_ = new QLabel(tsVersion_);
  image2_->setObjectName("Image2");
  if (env_.ownPicture) image2_->setPixmap(env_.ownPicture());
  lblAppName_ = new QLabel(kApplicationTitle, tsVersion_);
  lblAppName_->setObjectName("lblAppName");
  QFont appFont("Tahoma", 20);
  lblAppName_->setFont(appFont);
  lblVer_ = new QLabel(
      FromUtf8(FormatText(Text("frmSetting", "MSG_VERSION", "Version %s"), kProgramVersion)),
      tsVersion_);
  lblVer_->setObjectName("lblVer");
  lblProtocol_ = new QLabel(kProtocolText, tsVersion_);
  lblProtocol_->setObjectName("lblProtocol");
  // The label stays empty when there is no home page address.
  const QString home = FromUtf8(Pages().home);
  lblHomepage_ = new QLabel(
      home.isEmpty() ? QString()
                     : "<a href=\"" + home.toHtmlEscaped() + "\">" + home.toHtmlEscaped() + "</a>",
      tsVersion_);
  lblHomepage_->setObjectName("lblHomepage");
  lblHomepage_->setTextFormat(Qt::RichText);
  // The env's openUrl callback is preferred. Only without it does the desktop open the link.
  connect(lblHomepage_, &QLabel::linkActivated, this, [this](const QString& link) {
    const QUrl url(link);
    if (env_.openUrl) {
      env_.openUrl(url);
    } else {
      QDesktopServices::openUrl(url);
    }
  });
  auto* head = new QHBoxLayout;
  head->addWidget(image2_);
  head->addWidget(lblAppName_, 1);
  auto* layout = new QVBoxLayout(tsVersion_);
  layout->addWidget(imgBanner_);
  layout->addLayout(head);
  layout->addWidget(lblVer_);
  layout->addWidget(lblProtocol_);
  layout->addWidget(lblHomepage_);
  layout->addStretch(1);
}

// The tree order differs from the stack order, because Security is listed second while it is last
// in the stack. kPageRole keeps each node pointing at its real stack index.
void TfrmSetting::BuildTree() {
  tvMenu_ = new QTreeWidget(this);
  tvMenu_->setObjectName("tvMenu");
  tvMenu_->setHeaderHidden(true);
  tvMenu_->setMaximumWidth(170);
  const auto node = [this](QWidget* page) {
    auto* item = new QTreeWidgetItem(tvMenu_, {page->windowTitle()});
    item->setData(0, kPageRole, pcSetting_->indexOf(page));
    return item;
  };
  QTreeWidgetItem* general = node(tsGeneral_);
  node(tsConnection_);
  node(tsSecurity_);
  node(tsTransfer_);
  node(tsMessenger_);
  node(tsLoginConfirming_);
  pluginsNode_ = node(tsPluginList_);
  // Plugin children carry only kPluginPageRole, which is how OnTreeChanged tells them apart from
  // top-level pages.
  for (size_t i = 0; i < pluginPages_.size(); ++i) {
    auto* child = new QTreeWidgetItem(pluginsNode_, {FromUtf8(pluginPages_[i].Caption)});
    child->setData(0, kPluginPageRole, static_cast<qulonglong>(i + 1));
  }
  node(tsVersion_);
  tvMenu_->expandAll();
  // The initial selection is made before the signal is connected, so construction triggers no
  // OnTreeChanged.
  tvMenu_->setCurrentItem(general);
  pcSetting_->setCurrentWidget(tsGeneral_);
  connect(tvMenu_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnTreeChanged(current); });
}

// Searches only top-level nodes, so a plugin page cannot be chosen by index, and an unknown index
// changes nothing. The page is switched through currentItemChanged and OnTreeChanged; when the
// node is already current, no signal fires and the shown page stays.
void TfrmSetting::SelectPage(int index) {
  QWidget* page = pcSetting_->widget(index);
  if (page == nullptr) return;
  for (int i = 0; i < tvMenu_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tvMenu_->topLevelItem(i);
    if (item->data(0, kPageRole).toInt() == index) {
      tvMenu_->setCurrentItem(item);
      return;
    }
  }
}

void TfrmSetting::OnTreeChanged(QTreeWidgetItem* current) {
  if (current == nullptr) return;
  // For example, a second plugin child carries 2 and selects pluginPages_[1]. A number beyond the
  // list falls through to the page role.
  const qulonglong plugin = current->data(0, kPluginPageRole).toULongLong();
  if (plugin != 0 && plugin <= pluginPages_.size()) {
    // The page shown before hears that it is hidden, also when the next one
    // is a plugin page too.
    HidePluginPage();
    // Remembered before the page is shown, so the next switch, OK or cancel can tell it that it is
    // hidden.
    shownPluginPage_ = pluginPages_[plugin - 1].Proc;
    pcSetting_->setCurrentWidget(tsPlugin_);
    // The shared host page is passed to the plugin as an integer handle.
    ShowSettingPage(shownPluginPage_, reinterpret_cast<intptr_t>(tsPlugin_));
    return;
  }
  const QVariant page = current->data(0, kPageRole);
  if (!page.isValid()) return;
  HidePluginPage();
  QWidget* widget = pcSetting_->widget(page.toInt());
  pcSetting_->setCurrentWidget(widget);
  // The login state tag and the plugin list are filled only when their page is selected.
  if (widget == tsLoginConfirming_) ShowLoginStatePage();
  if (widget == tsPluginList_) ShowPluginList();
}

// The stored page is cleared before the plugin is told. A call made while the plugin hears the
// message then finds nothing to hide, and each shown page hears it exactly once.
void TfrmSetting::HidePluginPage() {
  if (shownPluginPage_ == nullptr) return;
  const HCProc proc = shownPluginPage_;
  shownPluginPage_ = nullptr;
  HideSettingPage(proc, reinterpret_cast<intptr_t>(tsPlugin_));
}

// A release on the link box selects all of its text and returns false, so the editor still gets
// the event. A banner click opens the home page and is consumed, but only when a home address
// exists.
bool TfrmSetting::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mmLink_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    mmLink_->selectAll();
    return false;
  }
  if (watched == imgBanner_ && event->type() == QEvent::MouseButtonRelease &&
      !Pages().home.empty()) {
    const QUrl url(FromUtf8(Pages().home));
    if (env_.openUrl) {
      env_.openUrl(url);
    } else {
      QDesktopServices::openUrl(url);
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Reloads the stored values every time the dialog becomes visible.
void TfrmSetting::showEvent(QShowEvent* event) {
  LoadControls();
  QDialog::showEvent(event);
}

// The security and reachability rows load even without a configuration. All other controls keep
// their current values when the configuration is null.
void TfrmSetting::LoadControls() {
  const TXMLConfigType config = env_.config ? env_.config() : TXMLConfigType();
  LoadSecurityPage(config);
  LoadReachability();
  if (config.IsNull()) return;
  const TXMLSettingType setting = config.GetSetting();
  const TXMLRegistationType registation = setting.GetRegistation();
  const TXMLSysconType syscon = config.GetSyscon();
  leName_->setText(FromUtf8(registation.GetName()));
  // The password is never shown. It is kept in password_ for the account check and for storing.
  password_ = registation.GetPass();
  cbServiceEnabled_->setChecked(registation.GetEnabled());
  // Called explicitly because setChecked emits toggled only when the state actually changes.
  ServiceTicked(registation.GetEnabled());
  // Without one stored, the address in use (the built-in one).
  const std::string serviceUrl = registation.GetServiceurl();
  leServiceUrl_->setText(
      FromUtf8(!serviceUrl.empty() || !env_.serviceBase ? serviceUrl : env_.serviceBase()));
  lePort_->setText(QString::number(setting.GetServer().GetPort()));
  cbUPnP_->setChecked(setting.GetServer().GetUpnp());
  const int packetType = setting.GetSender().GetPackettype();
  // A stored type outside 0 to 2 leaves no item selected, and StoreTransfer then stores 0.
  cbPacketType_->setCurrentIndex(packetType >= 0 && packetType <= 2 ? packetType : -1);
  const int bufferSize = setting.GetSender().GetBuffersize();
  cbEnvironment_->setCurrentIndex(EnvironmentPresetFor(bufferSize));
  spinBufferSize_->setValue(bufferSize);
  leDispName_->setText(FromUtf8(setting.GetProfile().GetDispname()));
  cbWinStart_->setChecked(syscon.GetWinstart());
  cbAutoHide_->setChecked(syscon.GetAutohide());
  cbTaskBar_->setChecked(syscon.GetTaskbutton());
  cbVerup_->setChecked(syscon.GetVercheck());
  cbShowOnStart_->setChecked(syscon.GetShowonstart());
  // findText returns -1 when the stored language is not in the folder. That leaves nothing chosen,
  // and StoreStartup then keeps the stored language.
  cbLang_->setCurrentIndex(cbLang_->findText(FromUtf8(syscon.GetLanguage()), Qt::MatchExactly));
}

// While the service is ticked, the user ID can change only through Account.... The read-only field
// takes the button colour as its background to show this.
void TfrmSetting::ServiceTicked(bool ticked) {
  leName_->setReadOnly(ticked);
  QPalette palette = leName_->palette();
  palette.setColor(QPalette::Base, ticked ? this->palette().color(QPalette::Button)
                                          : this->palette().color(QPalette::Base));
  leName_->setPalette(palette);
  btnUserReg_->setEnabled(ticked);
}

// Only an OK from the login dialog changes anything. An enabled result is remembered as the
// checked name and password pair, which CheckEntries needs before it accepts a changed account.
void TfrmSetting::RegisterUser() {
  if (!env_.loginDialog) return;
  const TLoginResult login = env_.loginDialog(leName_->text().toStdString(), password_);
  if (login.result != kIdOk) return;
  leName_->setText(FromUtf8(login.name));
  password_ = login.pass;
  cbServiceEnabled_->setChecked(login.enabled);
  if (login.enabled) checkedAccount_.emplace(login.name, login.pass);
}

// Fills the tag only once per dialog. The first two %s are replaced by the percent-encoded user
// ID, so a name such as "a b" becomes "a%20b" in both addresses.
void TfrmSetting::ShowLoginStatePage() {
  if (linkFilled_) return;
  linkFilled_ = true;
  const TXMLConfigType config = env_.config ? env_.config() : TXMLConfigType();
  const std::string name =
      config.IsNull() ? std::string() : config.GetSetting().GetRegistation().GetName();
  // The name goes into addresses: encoded, so no name can break the tag.
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(FromUtf8(name)));
  QString text = mmLink_->toPlainText();
  for (int i = 0; i < 2; ++i) {
    const qsizetype at = text.indexOf("%s");
    if (at < 0) break;
    text.replace(at, 2, encoded);
  }
  mmLink_->setPlainText(text.trimmed());
}

// Rebuilt from the plugins callback each time the page is selected. An unset callback gives an
// empty list.
void TfrmSetting::ShowPluginList() {
  rePlugins_->clear();
  QString html;
  for (const TPluginInfoLines& plugin :
       env_.plugins ? env_.plugins() : std::vector<TPluginInfoLines>{}) {
    html += "<p><b>" + Escaped(plugin.name) + " ver." + Escaped(plugin.version) + "</b><br>" +
            "&nbsp;" + Escaped(plugin.description) + "<br>" + "&nbsp;" +
            Escaped(FormatText(Text("frmSetting", "MSG_AUTHOR", "Author: %s"), plugin.author)) +
            "<br>" + "&nbsp;" +
            Escaped(FormatText(Text("frmSetting", "MSG_COPYRIGHT", "Copyright: %s"),
                               plugin.copyright)) +
            "<br></p>";
  }
  rePlugins_->setHtml(html);
}

// The checks run in this order, and the first failure selects its page, focuses the control, shows
// the message and returns false. The entries after it are not checked.
bool TfrmSetting::CheckEntries() {
  const std::string caption = Text("gen", "EXCL", "Attention");
  const auto refuse = [&](QWidget* page, QWidget* control, const char* key, const char* fallback) {
    SelectPage(pcSetting_->indexOf(page));
    control->setFocus();
    ShowMessageBox(Text("frmSetting", key, fallback), caption, kMbOk | kMbIconError);
    return false;
  };
  if (!PortNumber(lePort_->text())) {
    return refuse(tsConnection_, lePort_, "MSG_BADPORT",
                  "The port must be a number from 1 to 65535.");
  }
  const std::string serviceUrl = leServiceUrl_->text().trimmed().toStdString();
  if (!serviceUrl.empty() && !IsServiceBaseUrl(serviceUrl)) {
    return refuse(tsConnection_, leServiceUrl_, "MSG_BADURL",
                  "The service address must begin with http:// or https:// and end with \"/\".");
  }
  const int bufferSize = spinBufferSize_->value();
  if (bufferSize < kMinSettingBufferSize || bufferSize > kMaxSettingBufferSize) {
    return refuse(tsTransfer_, spinBufferSize_, "MSG_BADBUFFERSIZE",
                  "The buffer size must be from 1024 to 131072 bytes.");
  }
  // A new account is used only after the service confirmed it (Account...).
  if (cbServiceEnabled_->isChecked() && env_.config) {
    // The account counts as changed when the name or password differs from the stored one. For
    // example, a typed new name passes only when Account... confirmed exactly that name with the
    // current password.
    const TXMLRegistationType registation = env_.config().GetSetting().GetRegistation();
    const std::string name = leName_->text().toStdString();
    const bool changed = name != registation.GetName() || password_ != registation.GetPass();
    const bool checked =
        checkedAccount_ && checkedAccount_->first == name && checkedAccount_->second == password_;
    if (changed && !checked) {
      return refuse(tsConnection_, btnUserReg_, "MSG_CHECKACCOUNT",
                    "Check the new ID and password with Account... first.");
    }
  }
  const QString dispName = leDispName_->text();
  // An empty display name passes, because StoreDisplayName replaces it with the user ID. Only a
  // name made entirely of blanks is refused.
  if (!dispName.isEmpty() && dispName.trimmed().isEmpty()) {
    return refuse(tsGeneral_, leDispName_, "MSG_BADDISPNAME",
                  "The display name cannot be only blanks.");
  }
  return true;
}

// Returns false and leaves the dialog open when there is no configuration or a check fails. A
// failed save is logged and shown, but the dialog is still accepted.
bool TfrmSetting::TryOk() {
  const TXMLConfigType config = env_.config ? env_.config() : TXMLConfigType();
  if (config.IsNull() || !CheckEntries()) return false;
  // 1: no page active, so a shown plugin page hears that it is hidden.
  HidePluginPage();
  // The order matters. StoreAccount may reset the user ID, which StoreDisplayName later falls back
  // to. StoreAccount also reads the stored port before StorePort writes the new one.
  StoreAccount(config);
  StoreServiceUrl(config);
  StorePort(config);
  StoreTransfer(config);
  StoreDisplayName(config);
  StoreStartup(config);
  // Finishing here marks the pages as done, so the done(Accepted) that follows does not tell them
  // false.
  FinishPluginPages(true);
  try {
    SaveConfig(config);
  } catch (const std::exception& e) {
    WriteLog(std::string("Configs not saved: ") + e.what());
    ShowMessageBox(e.what(), Text("gen", "ERR", "Error"), kMbOk | kMbIconError);
  }
  accept();
  return true;
}

// With the service off, the typed name is kept, the password is cleared, and a running login is
// ended. With the service on and the account changed, it logs in with the new account. A failure
// shows the reason, restores the old login and fields, and leaves the stored name and password
// unchanged.
void TfrmSetting::StoreAccount(const TXMLConfigType& config) {
  const TXMLRegistationType registation = config.GetSetting().GetRegistation();
  const std::string name = leName_->text().toStdString();
  const std::string oldName = registation.GetName();
  const std::string oldPass = registation.GetPass();
  const bool wasEnabled = registation.GetEnabled();
  const bool enabled = cbServiceEnabled_->isChecked();
  const bool changed = name != oldName || password_ != oldPass;
  IConnectionService* service = env_.connectionService ? env_.connectionService() : nullptr;
  // This is the stored port, so a new port typed in this dialog is not used for this login.
  const int port = config.GetSetting().GetServer().GetPort();
  if (!enabled) {
    // The service is no longer used: nobody should be sent to this login.
    if (wasEnabled && service != nullptr && service->Logined()) service->Logout();
    registation.SetName(name);
    registation.SetPass("");
    registation.SetEnabled(false);
    return;
  }
  if (changed) {
    // Checked by CheckEntries: the login dialog confirmed this account.
    if (service == nullptr) {
      // Without a service, the typed account is dropped and the fields return to the stored
      // values.
      leName_->setText(FromUtf8(oldName));
      password_ = oldPass;
    } else {
      if (wasEnabled && service->Logined()) service->Logout();
      bool loggedIn = service->Login(name, password_, true, port);
      // A new account is made by its first login, with the plain password.
      if (!loggedIn && service->Client() != nullptr &&
          service->Client()->LastCode() == service_protocol::kCodeUnknownUser)
        loggedIn = service->Login(name, password_, false, port);
      if (loggedIn) {
        registation.SetName(name);
        registation.SetPass(password_);
        if (env_.loggedIn) env_.loggedIn();
      } else {
        const std::string why =
            service->Client() != nullptr
                ? LoginRefusalText(env_.text, LastLoginReply(*service, false))
                : Text("frmLogin", "403",
                       "The connection service refused the user ID or password.");
        ShowMessageBox(why, kApplicationTitle, kMbOk | kMbIconError);
        // The running login comes back as it was.
        if (wasEnabled) service->Login(oldName, oldPass, true, port);
        leName_->setText(FromUtf8(oldName));
        password_ = oldPass;
      }
    }
  }
  // The registration stays enabled either way. Only the stored name and password depend on whether
  // the login succeeded.
  registation.SetEnabled(true);
}

void TfrmSetting::StoreServiceUrl(const TXMLConfigType& config) {
  const TXMLRegistationType registation = config.GetSetting().GetRegistation();
  const std::string url = leServiceUrl_->text().trimmed().toStdString();
  const std::string stored = registation.GetServiceurl();
  // The same in-use address that LoadControls showed, so an untouched field stores nothing and
  // raises no alert.
  const std::string inUse = !stored.empty() || !env_.serviceBase ? stored : env_.serviceBase();
  if (url == inUse) return;
  // The running login stays at the service it was made with.
  ShowMessageBox(Text("frmSetting", "ALERT_CHANGEURL",
                      "The new service address is used after Tarnix has been restarted."),
                 windowTitle().toStdString(), kMbOk | kMbIconWarning);
  registation.SetServiceurl(url);
}

void TfrmSetting::StorePort(const TXMLConfigType& config) {
  const TXMLServerType server = config.GetSetting().GetServer();
  // Falls back to the stored port when the text is not a valid port, which CheckEntries has
  // already refused.
  const int port = PortNumber(lePort_->text()).value_or(server.GetPort());
  if (port != server.GetPort()) {
    ShowMessageBox(Text("frmSetting", "ALERT_CHANGEPORT",
                        "The new port is used from the next start of Tarnix."),
                   windowTitle().toStdString(), kMbOk | kMbIconWarning);
  }
  server.SetPort(port);
  server.SetUpnp(cbUPnP_->isChecked());
}

void TfrmSetting::StoreTransfer(const TXMLConfigType& config) {
  const TXMLSenderType sender = config.GetSetting().GetSender();
  // No selection (-1) is stored as 0.
  const int packetType = std::max(0, cbPacketType_->currentIndex());
  sender.SetPackettype(packetType);
  sender.SetBuffersize(spinBufferSize_->value());
  THCMemberList* members = env_.members ? env_.members() : nullptr;
  if (members == nullptr) return;
  for (const THCMemberPtr& member : members->Snapshot()) {
    const TTranserThreadPtr link = member->Link();
    if (!link) continue;
    // Each live link is changed under its own lock, using the item index plus one; for example,
    // Compressed (index 1) sets 2.
    TTranserThread::TLock lock(*link);
    link->SetPacketType(static_cast<uint8_t>(packetType + 1));
  }
}

void TfrmSetting::StoreDisplayName(const TXMLConfigType& config) {
  const TXMLSettingType setting = config.GetSetting();
  // A blank display name becomes the user ID in the registration, which StoreAccount may have just
  // written.
  if (leDispName_->text().trimmed().isEmpty()) {
    leDispName_->setText(FromUtf8(setting.GetRegistation().GetName()));
  }
  const std::string dispName = leDispName_->text().toStdString();
  const TXMLProfileType profile = setting.GetProfile();
  const bool changed = dispName != profile.GetDispname();
  profile.SetDispname(dispName);
  // Members are told only when the name really changed. The own state is refreshed every time.
  if (changed) {
    if (THCMemberList* members = env_.members ? env_.members() : nullptr) {
      members->BroadcastDisplayName();
    }
  }
  if (env_.refreshOwnState) env_.refreshOwnState();
}

void TfrmSetting::StoreStartup(const TXMLConfigType& config) {
  const TXMLSysconType syscon = config.GetSyscon();
  syscon.SetWinstart(cbWinStart_->isChecked());
  syscon.SetShowonstart(cbShowOnStart_->isChecked());
  std::string error;
  // A failed autostart entry is only logged. The setting is still stored.
  if (!SetAutostart(syscon.GetWinstart(), env_.programFile, error)) {
    WriteLog("Autostart entry: " + error);
  }
  syscon.SetAutohide(cbAutoHide_->isChecked());
  syscon.SetTaskbutton(cbTaskBar_->isChecked());
  if (env_.setTaskButton) env_.setTaskButton(syscon.GetTaskbutton());
  syscon.SetVercheck(cbVerup_->isChecked());
  // Without a choice the stored language stays as it is.
  if (cbLang_->currentIndex() >= 0) syscon.SetLanguage(cbLang_->currentText().toStdString());
}

// Runs once per dialog. It hides any shown plugin page, then tells every plugin page whether the
// settings were confirmed.
void TfrmSetting::FinishPluginPages(bool confirmed) {
  if (finished_) return;
  finished_ = true;
  HidePluginPage();
  for (const THCSettingPage& page : pluginPages_) ApplySettingPage(page.Proc, confirmed);
}

// Any result other than Accepted finishes the plugin pages with false. After TryOk, finished_
// makes this a no-op.
void TfrmSetting::done(int result) {
  // Cancel, Escape and the close button: nothing stored, the pages hear 0.
  if (result != QDialog::Accepted) FinishPluginPages(false);
  QDialog::done(result);
}

// An existing dialog is brought to the front at the requested page and kIdOk is returned at once,
// even when a modal dialog was asked for. A new modeless dialog deletes itself on close. A modal
// dialog is deleted here, and its result maps to kIdOk or kIdCancel.
int TSettingsOpener::OpenSettings(bool modal, int pageIndex) {
  // While the program is being shut down from outside, nothing waits for the user.
  if (modal && DialogsRefused()) return kIdCancel;
  if (current_ != nullptr) {
    current_->SelectPage(pageIndex);
    current_->show();
    current_->raise();
    current_->activateWindow();
    return kIdOk;
  }
  auto* dialog = new TfrmSetting(env_);
  current_ = dialog;
  dialog->SelectPage(pageIndex);
  if (!modal) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return kIdOk;
  }
  const int result = dialog->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
  delete dialog;
  return result;
}

}  // namespace tarnix
