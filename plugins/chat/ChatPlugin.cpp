// The chat plugin: text messages between members as tasks named "chat" (format
// in README.md), a history per member in config/chat.sqlite3, a conversation
// window per member, a container tab listing the conversations and an alert
// when a message arrives in a conversation nobody is looking at.
//
// Delivery: a message is "sending" until the peer's plugin has stored it and
// answered with an acknowledgement (internal message kAckCode carrying the
// id); "not delivered" when the task fails or the link drops first. Such
// messages are sent once more when the member is online again; the receiver
// keeps a message id only once, so a message whose answer was lost is shown
// once and answered again.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDomDocument>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugins/chat/ChatHistory.h"
#include "plugins/chat/ChatMessage.h"
#include "plugins/chat/ChatWindows.h"
#include "sdk/HCFolders.h"
#include "sdk/HCRecords.h"
#include "sdk/THCMemoryStream.h"
#include "sdk/THCPluginSkeleton.h"
#include "sdk/THCQtContainer.h"

namespace tarnix::chat {
namespace {

constexpr int32_t kAckCode = 1;
// The first try and one more when the member is back.
constexpr int kMaxAttempts = 2;
constexpr const char* kSection = "ChatWindow";
// A peer that refuses a message unread is asked again this often, this far apart.
constexpr int kMaxRefusedRetries = 5;
constexpr int kRetryDelayMs = 2000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

class TChatPlugin final : public THCPluginSkeleton {
 public:
  TChatPlugin() {
    SetInfo(HCPI_NAME, "chat");
    SetInfo(HCPI_CAPTION, "Chat");
    SetInfo(HCPI_DESCRIPTION, "Text messages between members, with a history.");
    SetInfo(HCPI_AUTHOR, "Tarnix");
    SetInfo(HCPI_VERSION, "1.0");
  }

  void OnInitialize() override {
    context_ = std::make_unique<QObject>();
    retryTimer_ = new QTimer(context_.get());
    retryTimer_->setSingleShot(true);
    QObject::connect(retryTimer_, &QTimer::timeout, context_.get(), [this] { Retry(); });
    memberMenu_ = CallHostService("ui/membermenu/add", reinterpret_cast<intptr_t>(&MenuProc), 0);
    StartTestMessages();
  }

  void OnTerminate() override {
    if (memberMenu_ > 0) CallHostService("ui/membermenu/del", memberMenu_, 0);
    if (container_ > 0) CallHostService("ui/container/del", container_, 0);
    if (settingPage_ > 0) CallHostService("ui/settingpage/del", settingPage_, 0);
    windows_.clear();
    delete list_.data();
    delete page_.data();
    retryTimer_ = nullptr;
    context_.reset();
    std::scoped_lock lock(historyMutex_);
    history_.reset();
  }

  // The tab asks for its caption once, when it is added: after every plugin,
  // the language provider included, has been initialised.
  void OnLoaded() override {
    if (container_ == 0) {
      container_ =
          CallHostService("ui/container/add", 0, reinterpret_cast<intptr_t>(&ContainerProc));
    }
    if (settingPage_ == 0) {
      const std::string caption = Text("SETTINGS").toStdString();
      settingPage_ =
          CallHostService("ui/settingpage/add", reinterpret_cast<intptr_t>(caption.c_str()),
                          reinterpret_cast<intptr_t>(&SettingPageProc));
    }
    // Members already linked before the plugin was told of anything.
    HCPtr<IHCPMemberList> list = HCPtr<IHCPMemberList>::Adopt(Handler()->MemberList());
    for (int32_t i = 0; list && i < list->Count(); ++i) {
      HCPtr<IHCPMember> member = HCPtr<IHCPMember>::Adopt(list->Members(i));
      if (member && member->Connected() != 0) MemberOnline(*member);
    }
  }

  // Off unless the person turned it on: an anonymous peer is anyone at all.
  bool AcceptsAnonymous() override {
    HCPtr<IHCPSetting> setting = HCPtr<IHCPSetting>::Adopt(Handler()->Setting());
    if (!setting) return false;
    QDomDocument document;
    if (!document.setContent(
            QString::fromStdString(TBstr::Adopt(setting->GetSetting("chat")).ToUtf8()))) {
      return false;
    }
    return document.documentElement().attribute(QStringLiteral("anonymous")) ==
           QStringLiteral("accept");
  }

  void OnMemberTranserNotify(IHCPMember* member, int32_t code) override {
    const bool refused = member->IsAnonymous() != 0 && !AcceptsAnonymous();
    if (code == HCMN_AUTHENTICATED) {
      if (!refused) MemberOnline(*member);  // the user-interface thread
      return;
    }
    if (code != HCMN_DISCONNECTING && code != HCMN_DISCONNECTED) return;
    if (member->IsAnonymous() != 0 && code == HCMN_DISCONNECTED) {
      // Anonymous members come and go by the link: nothing is kept by id.
      std::scoped_lock lock(mutex_);
      names_.erase(member->UserID());
    }
    // A connection thread: only the history and the maps are touched here.
    const std::string name = NameOf(*member);
    TChatHistory* history = OpenHistory();
    if (history != nullptr && !history->FailSending(name).empty()) {
      Post([this, name] { Refresh(name); });
    }
  }

  int32_t OnTask(IHCPMember* member, TTranserTaskInfo* info, int32_t type) override {
    if (info->Direction == HCTD_SEND) {
      if (type == HCTN_FINISHED && info->Result != HCTR_COMPLETED) {
        if (std::optional<TOutgoing> outgoing = TakeOutgoing(info->Tag)) {
          const std::optional<TStoredMessage> stored =
              History().Find(outgoing->member, outgoing->id);
          if (stored && stored->delivery == TDelivery::Sending) {
            if (info->Position == 0) {
              // Refused unread, e.g. by a peer still finishing its side of the
              // handshake: try again shortly, without spending the resend.
              History().UndoAttempt(outgoing->member, outgoing->id);
              Post([this, name = outgoing->member] { ScheduleRetry(name); });
            } else {
              History().SetDelivery(outgoing->member, outgoing->id, TDelivery::NotDelivered);
            }
            Post([this, name = outgoing->member] { Refresh(name); });
          }
        }
      } else if (type == HCTN_FREED) {
        TakeOutgoing(info->Tag);
      }
      return HCPE_ALLRIGHT;
    }
    switch (type) {
      case HCTN_ARRIVED:
        return Arrived(*member, *info);
      case HCTN_FINISHED:
        if (info->Result == HCTR_COMPLETED) Received(*member, *info);
        return HCPE_ALLRIGHT;
      case HCTN_FREED: {
        std::scoped_lock lock(mutex_);
        incoming_.erase(info->Tag);
        return HCPE_ALLRIGHT;
      }
      default:
        return HCPE_ALLRIGHT;
    }
  }

  void OnInternalMessage(IHCPMember* member, const THCInternalMessage& message) override {
    if (message.Code != kAckCode || message.Data == nullptr) return;
    const std::string id(static_cast<const char*>(message.Data), message.Size);
    if (!IsValidMessageId(id)) return;
    const std::string name = NameOf(*member);
    const std::optional<TStoredMessage> stored = History().Find(name, id);
    if (!stored || !stored->outgoing) return;
    History().SetDelivery(name, id, TDelivery::Delivered);
    Post([this, name] { Refresh(name); });
  }

 private:
  struct TOutgoing {
    std::string member;
    std::string id;
  };

  // The history, opened at its first use: a first run that ends before it
  // is set up leaves no configuration folder behind.
  TChatHistory& History() {
    std::scoped_lock lock(historyMutex_);
    if (!history_) {
      auto history = std::make_unique<TChatHistory>(ConfigFolder() / "chat.sqlite3");
      history->RecoverInterrupted();
      history_ = std::move(history);
    }
    return *history_;
  }

  // The history when it is open already (nothing was sent without it).
  TChatHistory* OpenHistory() {
    std::scoped_lock lock(historyMutex_);
    return history_.get();
  }

  static TChatPlugin* Self() { return dynamic_cast<TChatPlugin*>(CurrentSkeleton()); }

  std::filesystem::path ConfigFolder() {
    // The host names the own picture's place; the data folder follows from it
    // (<program folder>/config/, or the per-user data folder).
    HCPtr<IHCPConfig> config = HCPtr<IHCPConfig>::Adopt(Handler()->Config());
    if (!config) throw std::runtime_error("no configuration interface");
    const std::filesystem::path icon = TBstr::Adopt(config->BubbyIcon()).ToUtf8();
    std::filesystem::path folder = PluginDataFolder(icon);
    if (folder.empty()) throw std::runtime_error("no configuration folder");
    std::error_code error;
    if (!MakePrivateFolder(folder, error)) {
      throw std::filesystem::filesystem_error("cannot make the folder", folder, error);
    }
    return folder;
  }

  QString Text(const char* key) { return QString::fromStdString(TextOrKey(kSection, key)); }

  // Runs fn on the user-interface thread, unless the plugin has gone by then.
  void Post(std::function<void()> fn) {
    QObject* context = context_.get();
    if (context != nullptr) QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
  }

  // The account name: the member's key in the history. Connection threads use
  // the copy taken on the user-interface thread when the member came online.
  std::string NameOf(IHCPMember& member) {
    const int32_t id = member.UserID();
    {
      std::scoped_lock lock(mutex_);
      const auto it = names_.find(id);
      if (it != names_.end()) return it->second;
    }
    return TBstr::Adopt(member.name()).ToUtf8();
  }

  QString DisplayNameOf(const std::string& name) {
    HCPtr<IHCPMember> member = MemberNamed(name);
    const std::string display = member ? TBstr::Adopt(member->DisplayName()).ToUtf8() : "";
    return QString::fromStdString(display.empty() ? name : display);
  }

  void MemberOnline(IHCPMember& member) {
    const std::string name = TBstr::Adopt(member.name()).ToUtf8();
    retries_.erase(name);
    {
      std::scoped_lock lock(mutex_);
      names_[member.UserID()] = name;
    }
    for (const TStoredMessage& message : History().Undelivered(name, kMaxAttempts)) {
      History().MarkAttempt(name, message.id);
      Transmit(member, message);
    }
    Refresh(name);
  }

  // A test hook, for want of a person typing: TARNIX_CHAT_TEST_SEND =
  // "<member>\t<interval ms>\t<prefix>\t<first number>" sends "<prefix><n>"
  // to that member every interval, n counting up, as typed into the window.
  void StartTestMessages() {
    const char* hook = std::getenv("TARNIX_CHAT_TEST_SEND");
    if (hook == nullptr) return;
    std::vector<std::string> fields;
    const std::string line = hook;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 4) return;
    auto* timer = new QTimer(context_.get());
    testNumber_ = std::atoll(fields[3].c_str());
    QObject::connect(timer, &QTimer::timeout, context_.get(),
                     [this, member = fields[0], prefix = fields[2]] {
                       Send(member, prefix + std::to_string(testNumber_++));
                     });
    timer->start(std::max(1, std::atoi(fields[1].c_str())));
  }

  void ScheduleRetry(const std::string& name) {
    if (retries_[name] >= kMaxRefusedRetries) return;
    ++retries_[name];
    retryPending_.insert(name);
    if (!retryTimer_->isActive()) retryTimer_->start(kRetryDelayMs);
  }

  void Retry() {
    const std::set<std::string> names = std::exchange(retryPending_, {});
    for (const std::string& name : names) {
      HCPtr<IHCPMember> member = MemberNamed(name);
      if (!member || member->Connected() == 0) continue;
      for (const TStoredMessage& message : History().Undelivered(name, kMaxAttempts)) {
        History().MarkAttempt(name, message.id);
        Transmit(*member, message);
      }
      Refresh(name);
    }
  }

  void Send(const std::string& name, const std::string& text) {
    TStoredMessage message;
    message.member = name;
    message.id = NewMessageId();
    message.outgoing = true;
    message.sentMs = NowMs();
    message.text = text;
    message.delivery = TDelivery::Sending;
    message.attempts = 1;
    if (EncodeMessage({message.id, message.sentMs, text}).empty()) {
      QMessageBox::warning(nullptr, Text("TOO_LONG_TITLE"), Text("TOO_LONG"));
      return;
    }
    History().Add(message);
    HCPtr<IHCPMember> member = MemberNamed(name);
    if (member) {
      // Older messages waiting to be sent again go first: a new one that
      // overtook them would arrive before them.
      if (member->Connected() != 0) {
        for (const TStoredMessage& older : History().Undelivered(name, kMaxAttempts)) {
          History().MarkAttempt(name, older.id);
          Transmit(*member, older);
        }
      }
      Transmit(*member, message);
    } else {
      History().SetDelivery(name, message.id, TDelivery::NotDelivered);
    }
    Refresh(name);
  }

  void Transmit(IHCPMember& member, const TStoredMessage& message) {
    const std::string bytes = EncodeMessage({message.id, message.sentMs, message.text});
    HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(member.Transer());
    uint32_t tag = 0;
    {
      std::scoped_lock lock(mutex_);
      tag = ++lastTag_;
      outgoing_[tag] = {message.member, message.id};
    }
    int64_t uid = 0;
    HCRESULT result = HCPE_INTERNAL_ERROR;
    if (transer && !bytes.empty()) {
      HCPtr<IHCStream> stream = THCMemoryStream::CreateWith(
          {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      result =
          transer->NewTask(TBstr::FromUtf8("chat").Get(), stream.Get(), tag,
                           TBstr::FromUtf8("").Get(), HCPT_DEFAULT, HCBT_STREAM, nullptr, &uid);
    }
    if (result != HCPE_ALLRIGHT) {
      TakeOutgoing(tag);
      History().SetDelivery(message.member, message.id, TDelivery::NotDelivered);
    }
  }

  std::optional<TOutgoing> TakeOutgoing(uint32_t tag) {
    std::scoped_lock lock(mutex_);
    const auto it = outgoing_.find(tag);
    if (it == outgoing_.end()) return std::nullopt;
    TOutgoing outgoing = std::move(it->second);
    outgoing_.erase(it);
    return outgoing;
  }

  int32_t Arrived(IHCPMember& member, TTranserTaskInfo& info) {
    HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(member.Transer());
    if (!transer) return HCPE_ALLRIGHT;
    // Refused before a byte flows: the announced size is the sender's word.
    if (info.BufferType != HCBT_STREAM || info.Size <= 0 ||
        info.Size > static_cast<int64_t>(kMaxMessageBytes)) {
      transer->DenyTask(info.TaskUID);
      return HCPE_ALLRIGHT;
    }
    HCPtr<IHCStream> stream = THCMemoryStream::Create(kMaxMessageBytes);
    uint32_t tag = 0;
    {
      std::scoped_lock lock(mutex_);
      tag = ++lastTag_;
      incoming_[tag] = stream;
    }
    if (transer->AcceptTask(info.TaskUID, stream.Get(), tag) != HCPE_ALLRIGHT) {
      std::scoped_lock lock(mutex_);
      incoming_.erase(tag);
    }
    return HCPE_ALLRIGHT;
  }

  void Received(IHCPMember& member, const TTranserTaskInfo& info) {
    HCPtr<IHCStream> stream;
    {
      std::scoped_lock lock(mutex_);
      const auto it = incoming_.find(info.Tag);
      if (it == incoming_.end()) return;
      stream = it->second;
    }
    const int64_t size = stream->Seek(0, 2);
    if (size <= 0 || size > static_cast<int64_t>(kMaxMessageBytes)) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    stream->Seek(0, 0);
    if (!ReadFully(*stream, bytes.data(), static_cast<uint32_t>(size))) return;
    const std::optional<TChatMessage> message = DecodeMessage(bytes);
    if (!message) return;  // never answered: the sender shows it as not delivered
    const std::string name = NameOf(member);
    TStoredMessage stored;
    stored.member = name;
    stored.id = message->id;
    stored.sentMs = message->sentMs;
    stored.text = message->text;
    stored.delivery = TDelivery::Received;
    const bool fresh = History().Add(stored);
    Post([this, name, id = message->id, fresh, text = message->text] {
      if (HCPtr<IHCPMember> peer = MemberNamed(name)) {
        SendInternalMessage(*peer, kAckCode,
                            {reinterpret_cast<const uint8_t*>(id.data()), id.size()});
      }
      if (fresh) Arrival(name, text);
    });
  }

  void Arrival(const std::string& name, const std::string& text) {
    const auto it = windows_.find(name);
    const bool seen = it != windows_.end() && it->second->isVisible() && !it->second->isMinimized();
    if (!seen) {
      History().AddUnread(name);
      const std::string title = DisplayNameOf(name).toStdString();
      Alert(2, -1, 0, title.c_str(), FirstLine(text).c_str(), 0, 0, 0, -1, 0, 0, 0);
    }
    Refresh(name);
  }

  QString StateText(IHCPMember* member) {
    if (member == nullptr || member->Connected() == 0) return Text("STATE_0");
    const std::string key = "STATE_" + std::to_string(member->State());
    return Text(key.c_str());
  }

  void Refresh(const std::string& name) {
    if (list_) list_->Reload();
    const auto it = windows_.find(name);
    if (it == windows_.end()) return;
    HCPtr<IHCPMember> member = MemberNamed(name);
    HCPtr<IHCPConfig> config = HCPtr<IHCPConfig>::Adopt(Handler()->Config());
    const QString own =
        config ? QString::fromStdString(TBstr::Adopt(config->DisplayName()).ToUtf8()) : QString();
    it->second->SetPeer(DisplayNameOf(name), StateText(member.Get()), own);
    it->second->Reload();
  }

  void Open(const std::string& name) {
    auto it = windows_.find(name);
    if (it == windows_.end()) {
      auto window = std::make_unique<TConversationWindow>(
          History(), name, [this](const char* key) { return Text(key); },
          [this](const std::string& member, const std::string& text) { Send(member, text); });
      it = windows_.emplace(name, std::move(window)).first;
    }
    History().ClearUnread(name);
    Refresh(name);
    it->second->show();
    it->second->raise();
    it->second->activateWindow();
    it->second->Input()->setFocus();
  }

  static intptr_t HCCALL MenuProc(intptr_t code, intptr_t argument) {
    TChatPlugin* self = Self();
    if (self == nullptr) return -1;
    return AnswerMemberMenu(
        code, argument, [self] { return self->Text("MENU_CHAT").toStdString(); },
        [self](IHCPMember& member) { self->Open(TBstr::Adopt(member.name()).ToUtf8()); });
  }

  static intptr_t HCCALL SettingPageProc(intptr_t code, intptr_t argument) {
    try {
      TChatPlugin* self = Self();
      if (self == nullptr) return -1;
      if (code == 1) {
        auto* parent = reinterpret_cast<QWidget*>(argument);
        if (parent == nullptr) return -1;
        if (!self->page_) self->page_ = self->MakeSettingPage();
        if (self->page_->parentWidget() != parent) self->page_->setParent(parent);
        self->page_->setGeometry(parent->rect());
        self->anonymousBox_->setChecked(self->AcceptsAnonymous());
        self->page_->show();
      } else if (code == 2 && self->page_) {
        self->page_->hide();
      } else if (code == 3 && argument == 1 && self->page_) {
        self->SaveAcceptsAnonymous(self->anonymousBox_->isChecked());
      }
      return 0;
    } catch (...) {
      return -1;
    }
  }

  QWidget* MakeSettingPage() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    anonymousBox_ = new QCheckBox(Text("ANONYMOUS"), page);
    anonymousBox_->setObjectName(QStringLiteral("cbAnonymous"));
    layout->addWidget(anonymousBox_);
    layout->addStretch(1);
    return page;
  }

  void SaveAcceptsAnonymous(bool accept) {
    HCPtr<IHCPSetting> setting = HCPtr<IHCPSetting>::Adopt(Handler()->Setting());
    if (!setting) return;
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("chat"));
    if (accept) root.setAttribute(QStringLiteral("anonymous"), QStringLiteral("accept"));
    document.appendChild(root);
    const std::string xml = document.toString(-1).trimmed().toStdString();
    setting->SetSetting("chat", TBstr::FromUtf8(xml).Get());
  }

  static intptr_t HCCALL ContainerProc(intptr_t window, intptr_t code) {
    TChatPlugin* self = Self();
    if (self == nullptr) return -1;
    return AnswerQtContainer(
        window, code, self->list_, [self] { return self->Text("CONTAINER").toStdString(); },
        [self] {
          return new TConversationList(
              self->History(), [self](const char* key) { return self->Text(key); },
              [self](const std::string& member) { return self->DisplayNameOf(member); },
              [self](const std::string& member) { self->Open(member); });
        });
  }

  std::mutex historyMutex_;
  std::unique_ptr<TChatHistory> history_;  // guarded by historyMutex_ until it exists
  std::unique_ptr<QObject> context_;       // receiver of posted calls; gone with the plugin
  QTimer* retryTimer_ = nullptr;           // a child of context_
  std::set<std::string> retryPending_;     // members to ask again at the timer
  std::map<std::string, int> retries_;     // refused retries since the member came online
  int64_t testNumber_ = 0;                 // the test hook's next message
  intptr_t memberMenu_ = 0;
  intptr_t container_ = 0;
  intptr_t settingPage_ = 0;
  QPointer<QWidget> page_;             // the settings page, a child of the dialog's page
  QCheckBox* anonymousBox_ = nullptr;  // inside page_
  QPointer<TConversationList> list_;   // a child of the main window's container panel
  std::map<std::string, std::unique_ptr<TConversationWindow>> windows_;  // by account name

  std::mutex mutex_;
  uint32_t lastTag_ = 0;                           // guarded by mutex_
  std::map<uint32_t, TOutgoing> outgoing_;         // by task tag; guarded by mutex_
  std::map<uint32_t, HCPtr<IHCStream>> incoming_;  // by task tag; guarded by mutex_
  std::map<int32_t, std::string> names_;           // by UserID; guarded by mutex_
};

}  // namespace
}  // namespace tarnix::chat

TARNIX_PLUGIN(tarnix::chat::TChatPlugin)
