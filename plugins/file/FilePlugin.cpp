// The file plugin: "Send file..." for a member, a prompt on the receiving side
// (Accept saves to the download folder, Deny tells the sender), a container tab
// listing every transfer with its progress and Suspend, Resume and Cancel.
// Files travel as tasks named "file" (the offer in README.md); a transfer cut
// by a dropped link is announced again, with the same transfer id, when the
// member is back, and the receiver accepts it from its partial file's length.
// The receiver names the file only when the sender's SHA-256 matches.
// Outgoing transfers are kept in config/file-outgoing.txt until they end, so
// a restart of the sending program resumes them too.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDomDocument>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plugins/file/FileJournal.h"
#include "plugins/file/FileNames.h"
#include "plugins/file/FileOffer.h"
#include "plugins/file/FileStream.h"
#include "plugins/file/PartialFiles.h"
#include "plugins/file/TransferRow.h"
#include "sdk/HCFolders.h"
#include "sdk/HCRecords.h"
#include "sdk/THCPluginSkeleton.h"
#include "sdk/THCQtContainer.h"

namespace tarnix::file {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kResultCode = 3;  // receiver to sender: "<id> ok" or "<id> failed"
constexpr int32_t kCancelCode = 4;  // either side: "<id>", the user cancelled
constexpr int32_t kResumeCode = 5;  // receiver to sender: "<id>", room again: announce it anew
constexpr const char* kSection = "FileTransfer";
constexpr int kMaxRefusals = 5;
// Announcements to a member that has just come online wait this long, so the
// peer has finished its own side of the link.
constexpr int kAnnounceDelayMs = 1000;
constexpr const char* kJournalName = "file-outgoing.txt";
constexpr const char* kIncomingJournalName = "file-incoming.txt";
// Ended transfers the list keeps (and shows), the newest; older ones are let go.
constexpr size_t kMaxEndedKept = 100;

enum class TState {
  Offered,
  Waiting,
  Transferring,
  Suspended,
  Interrupted,
  Full,  // receiving: the download folder ran out of room; continues once there is
  Verifying,
  Complete,
  Failed,
  Denied,
  Cancelled
};

const char* StateKey(TState state) {
  switch (state) {
    case TState::Offered:
      return "STATE_OFFERED";
    case TState::Waiting:
      return "STATE_WAITING";
    case TState::Transferring:
      return "STATE_TRANSFERRING";
    case TState::Suspended:
      return "STATE_SUSPENDED";
    case TState::Interrupted:
      return "STATE_INTERRUPTED";
    case TState::Full:
      return "STATE_FULL";
    case TState::Verifying:
      return "STATE_VERIFYING";
    case TState::Complete:
      return "STATE_COMPLETE";
    case TState::Failed:
      return "STATE_FAILED";
    case TState::Denied:
      return "STATE_DENIED";
    case TState::Cancelled:
      return "STATE_CANCELLED";
  }
  return "";
}

bool Ended(TState state) {
  return state == TState::Complete || state == TState::Failed || state == TState::Denied ||
         state == TState::Cancelled;
}

struct TTransfer {
  std::string id;
  bool outgoing = false;
  std::string member;  // account name
  std::string name;    // the safe name on the receiving side
  fs::path path;       // sender: the file; receiver: the partial file
  uint64_t size = 0;
  int64_t position = 0;
  uint32_t speed = 0;
  TState state = TState::Waiting;
  int64_t taskUID = 0;
  HCPtr<TFileStream> stream;
  std::string peerDigest;
  bool dataDone = false;
  bool cancelled = false;
  bool accepted = false;  // the receiver took it once: a later refusal is the link's
  int refused = 0;        // refusals of an announcement made again
  fs::path final;
  uint64_t needed = 0;      // Full: the bytes still missing
  bool unanswered = false;  // Full: accepted by the person, the task not answered yet
  uint64_t endedSeq = 0;    // the order in which ended transfers were seen ended
  // Receiving: the offer as it came (name, digest of its bytes), and whether
  // the partial file on the disk is this offer's (accepted once, journaled).
  std::string offeredName;
  std::string offerDigest;
  bool resumable = false;
};

// Receiving states that hold on to room in the download folder.
bool Running(TState state) {
  return state == TState::Waiting || state == TState::Transferring || state == TState::Suspended ||
         state == TState::Verifying;
}

QString SizeText(uint64_t bytes) {
  return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

// A duration as a clock shows it (1:05:09, 4:02, 0:07), the same in every language.
QString DurationText(uint64_t seconds) {
  const uint64_t hours = seconds / 3600;
  const auto minutes = static_cast<int>(seconds / 60 % 60);
  const auto rest = static_cast<int>(seconds % 60);
  return hours > 0 ? QStringLiteral("%1:%2:%3")
                         .arg(hours)
                         .arg(minutes, 2, 10, QLatin1Char('0'))
                         .arg(rest, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class TFilePlugin;

// The container tab's page: one row per transfer.
class TTransferList final : public QWidget {
 public:
  TTransferList(TFilePlugin& plugin);
  void Reload();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string SelectedId() const;
  void FitWidth();
  TFilePlugin& plugin_;
  QTableWidget* table_ = nullptr;
  TTransferRowDelegate* names_ = nullptr;  // column 0's delegate, a child of table_
  QGridLayout* buttons_ = nullptr;
  int wide_ = 0;                          // the width the columns need side by side
  std::vector<QPushButton*> buttonList_;  // children of this
};

class TFilePlugin final : public THCPluginSkeleton {
 public:
  TFilePlugin() {
    SetInfo(HCPI_NAME, "file");
    SetInfo(HCPI_CAPTION, "File transfer");
    SetInfo(HCPI_DESCRIPTION, "Sends files between members, resumable and checked.");
    SetInfo(HCPI_AUTHOR, "Tarnix");
    SetInfo(HCPI_VERSION, "1.0");
  }

  void OnInitialize() override {
    if (const char* at = std::getenv("TARNIX_FILE_TEST_CORRUPT_AT")) corruptAt_ = std::atoll(at);
    context_ = std::make_unique<QObject>();
    refreshTimer_ = new QTimer(context_.get());
    QObject::connect(refreshTimer_, &QTimer::timeout, context_.get(), [this] {
      CheckRoom();
      PruneEnded();
      if (list_ && list_->isVisible()) list_->Reload();
    });
    refreshTimer_->start(500);
    announceTimer_ = new QTimer(context_.get());
    announceTimer_->setSingleShot(true);
    QObject::connect(announceTimer_, &QTimer::timeout, context_.get(),
                     [this] { AnnouncePending(); });
    memberMenu_ = CallHostService("ui/membermenu/add", reinterpret_cast<intptr_t>(&MenuProc), 0);
    RestoreOutgoing();
  }

  // The tab asks for its caption once, when it is added: after every plugin,
  // the language provider included, has been initialised.
  void OnLoaded() override {
    AnnounceToConnected();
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
  }

  void OnTerminate() override {
    if (memberMenu_ > 0) CallHostService("ui/membermenu/del", memberMenu_, 0);
    if (container_ > 0) CallHostService("ui/container/del", container_, 0);
    if (settingPage_ > 0) CallHostService("ui/settingpage/del", settingPage_, 0);
    delete list_.data();
    delete page_.data();
    refreshTimer_ = nullptr;
    announceTimer_ = nullptr;
    context_.reset();
    std::scoped_lock lock(mutex_);
    transfers_.clear();
  }

  void OnMemberTranserNotify(IHCPMember* member, int32_t code) override {
    if (code != HCMN_AUTHENTICATED) return;
    AnnounceLater(TBstr::Adopt(member->name()).ToUtf8());
  }

  void AnnounceLater(const std::string& name) {
    pendingAnnounce_.insert(name);
    if (!announceTimer_->isActive()) announceTimer_->start(kAnnounceDelayMs);
  }

  void AnnouncePending() {
    const std::set<std::string> names = std::exchange(pendingAnnounce_, {});
    for (const std::string& name : names) {
      if (HCPtr<IHCPMember> member = MemberNamed(name); member && member->Connected() != 0) {
        AnnounceWaiting(member.Get(), name);
      }
    }
  }

  void AnnounceWaiting(IHCPMember* member, const std::string& name) {
    std::vector<std::string> again;
    {
      std::scoped_lock lock(mutex_);
      for (auto& [id, transfer] : transfers_) {
        if (transfer.outgoing && transfer.member == name && transfer.state == TState::Interrupted) {
          again.push_back(id);
        }
      }
    }
    for (const std::string& id : again) Announce(*member, id);
    if (const char* send = std::getenv("TARNIX_FILE_TEST_SEND"); send != nullptr && !testLoaded_) {
      // A test hook, for want of a person to pick the files: lines
      // "<member>\t<path>[\t<name to announce>]", sent one after another
      // (each once the one before has ended) from when that member comes
      // online, once per run.
      std::string lines = send;
      for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(0, tab) != name) continue;
        const std::string rest = line.substr(tab + 1);
        const size_t second = rest.find('\t');
        testFiles_.push_back({rest.substr(0, second), second == std::string::npos
                                                          ? std::string()
                                                          : rest.substr(second + 1)});
      }
      if (!testFiles_.empty()) {
        testLoaded_ = true;
        testMember_ = name;
        SendNextTestFile();
      }
    }
  }

  // The test hook's next file, once the one before has ended (user-interface thread).
  void SendNextTestFile() {
    if (testFiles_.empty()) return;
    {
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(testCurrent_);
      if (it != transfers_.end() && !Ended(it->second.state)) return;
    }
    HCPtr<IHCPMember> member = MemberNamed(testMember_);
    if (!member || member->Connected() == 0) return;
    const auto [path, announceAs] = testFiles_.front();
    testFiles_.pop_front();
    testCurrent_ = Send(*member, path, announceAs);
  }

  // Receiving transfers whose writes ran out of room end their task and wait;
  // those waiting go on once their folder has room for what is missing.
  void CheckRoom() {
    std::vector<std::pair<std::string, int64_t>> full;        // member, task
    std::vector<std::pair<std::string, std::string>> roomy;   // member, transfer
    std::vector<std::pair<std::string, std::string>> answer;  // member, transfer
    {
      std::scoped_lock lock(mutex_);
      for (auto& [id, t] : transfers_) {
        if (t.outgoing) continue;
        if (t.stream && t.stream->OutOfSpace() &&
            (t.state == TState::Transferring || t.state == TState::Suspended)) {
          t.position = t.stream->Size();
          full.emplace_back(t.member, t.taskUID);
          WaitForRoomLocked(t);
        } else if (t.state == TState::Full) {
          if (!RoomLocked(t.final, id, t.needed)) continue;
          t.state = TState::Interrupted;
          Log(t.state, t.name + " (room again)");
          if (std::exchange(t.unanswered, false)) {
            answer.emplace_back(t.member, id);
          } else {
            roomy.emplace_back(t.member, id);
          }
        }
      }
    }
    for (const auto& [name, uid] : full) {
      HCPtr<IHCPMember> peer = MemberNamed(name);
      HCPtr<IHCPTranser> transer = peer ? HCPtr<IHCPTranser>::Adopt(peer->Transer()) : nullptr;
      if (transer) transer->AbortTask(uid);
    }
    for (const auto& [name, id] : roomy) {
      if (HCPtr<IHCPMember> peer = MemberNamed(name); peer && peer->Connected() != 0) {
        SendInternalMessage(*peer, kResumeCode, Bytes(id));
      }
    }
    // Offers accepted while there was no room: answered now, or, with the
    // task gone, taken up when the sender announces them again.
    for (const auto& [name, id] : answer) {
      HCPtr<IHCPMember> peer = MemberNamed(name);
      HCPtr<IHCPTranser> transer = peer ? HCPtr<IHCPTranser>::Adopt(peer->Transer()) : nullptr;
      if (transer) AcceptLocked(*transer, id);
    }
  }

  // Whether folder has room for needed more bytes besides what the running
  // receiving transfers into it (but except) still need (mutex_ held).
  bool RoomLocked(const fs::path& folder, const std::string& except, uint64_t needed) {
    uint64_t reserved = 0;
    for (const auto& [id, t] : transfers_) {
      if (t.outgoing || id == except || !Running(t.state) || t.final != folder) continue;
      const int64_t have = t.stream ? t.stream->Size() : t.position;
      reserved +=
          t.size - std::min<uint64_t>(t.size, static_cast<uint64_t>(std::max<int64_t>(0, have)));
    }
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    return !error && space.available >= reserved && space.available - reserved >= needed;
  }

  // Stops taking data for a receiving transfer (mutex_ held): the partial file
  // keeps what was written, the person is told what is needed.
  void WaitForRoomLocked(TTransfer& transfer) {
    transfer.stream.Reset();  // cut at the last byte written once the transport lets go
    transfer.state = TState::Full;
    transfer.speed = 0;
    transfer.needed = transfer.size - std::min<uint64_t>(transfer.size, transfer.position);
    Log(transfer.state, transfer.name + " (" + std::to_string(transfer.position) + " written, " +
                            std::to_string(transfer.needed) + " bytes needed)");
    Post([this, name = transfer.name, needed = transfer.needed] {
      const std::string text =
          Text("STATE_FULL").replace(QStringLiteral("%s"), SizeText(needed)).toStdString();
      Alert(2, -1, 0, name.c_str(), text.c_str(), 0, 0, 0, -1, 0, 0, 0);
    });
  }

  // Keeps the newest kMaxEndedKept ended transfers (user-interface thread).
  void PruneEnded() {
    std::scoped_lock lock(mutex_);
    std::vector<std::pair<uint64_t, std::string>> ended;
    for (auto& [id, t] : transfers_) {
      if (!Ended(t.state)) continue;
      if (t.endedSeq == 0) t.endedSeq = ++lastEndedSeq_;
      ended.emplace_back(t.endedSeq, id);
    }
    if (ended.size() <= kMaxEndedKept) return;
    std::sort(ended.begin(), ended.end());
    for (size_t i = 0; i + kMaxEndedKept < ended.size(); ++i) {
      if (ended[i].second == testCurrent_) continue;
      transfers_.erase(ended[i].second);
    }
  }

  int32_t OnTask(IHCPMember* member, TTranserTaskInfo* info, int32_t type) override {
    const bool outgoing = info->Direction == HCTD_SEND;
    if (!outgoing && type == HCTN_ARRIVED) return Arrived(*member, *info);
    std::unique_lock lock(mutex_);
    const auto tag = tags_.find(info->Tag);
    if (tag == tags_.end()) return HCPE_ALLRIGHT;
    const auto it = transfers_.find(tag->second);
    if (it == transfers_.end()) return HCPE_ALLRIGHT;
    TTransfer& transfer = it->second;
    switch (type) {
      case HCTN_PROGRESS:
        if (transfer.outgoing && !transfer.accepted) Post([this] { SaveJournal(); });
        transfer.accepted = true;
        transfer.position = info->Position;
        transfer.speed = info->Speed;
        if (transfer.state == TState::Waiting) transfer.state = TState::Transferring;
        break;
      case HCTN_SUSPENDED:
        transfer.state = TState::Suspended;
        break;
      case HCTN_RESUMED:
        transfer.state = TState::Transferring;
        break;
      case HCTN_FINISHED:
        transfer.position = info->Position;
        Finished(*member, transfer, info->Result, lock);
        break;
      case HCTN_FREED:
        tags_.erase(tag);
        break;
      default:
        break;
    }
    return HCPE_ALLRIGHT;
  }

  void OnInternalMessage(IHCPMember* member, const THCInternalMessage& message) override {
    if (message.Data == nullptr) return;
    const std::string text(static_cast<const char*>(message.Data), message.Size);
    const std::string name = TBstr::Adopt(member->name()).ToUtf8();
    if (message.Code == kDigestCode) {
      const auto digest = DecodeDigest(text);
      if (!digest) return;
      std::unique_lock lock(mutex_);
      const auto it = transfers_.find(digest->first);
      if (it == transfers_.end() || it->second.outgoing || it->second.member != name) return;
      it->second.peerDigest = digest->second;
      TryComplete(it->second, lock);
    } else if (message.Code == kResultCode && text.size() > 33) {
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(text.substr(0, 32));
      if (it == transfers_.end() || !it->second.outgoing || it->second.member != name) return;
      it->second.state = text.substr(33) == "ok" ? TState::Complete : TState::Failed;
      Log(it->second.state, it->second.name);
      Post([this] {
        SaveJournal();
        SendNextTestFile();
      });
    } else if (message.Code == kResumeCode && IsValidTransferId(text)) {
      // The receiver has room again: the data goes on from its partial length.
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(text);
      if (it == transfers_.end() || !it->second.outgoing || it->second.member != name) return;
      if (it->second.state != TState::Interrupted && it->second.state != TState::Verifying) return;
      it->second.refused = 0;
      Post([this, id = text, name] {
        HCPtr<IHCPMember> peer = MemberNamed(name);
        if (!peer || peer->Connected() == 0) return;
        {
          std::scoped_lock lock(mutex_);
          const auto again = transfers_.find(id);
          if (again == transfers_.end() || (again->second.state != TState::Interrupted &&
                                            again->second.state != TState::Verifying)) {
            return;
          }
        }
        Announce(*peer, id);
      });
    } else if (message.Code == kCancelCode && IsValidTransferId(text)) {
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(text);
      if (it == transfers_.end() || it->second.member != name) return;
      TTransfer& transfer = it->second;
      transfer.cancelled = true;
      // The task may have ended before this message came: a transfer waiting
      // to be resumed or answered ends here, not at the next link.
      if (transfer.state == TState::Interrupted || transfer.state == TState::Offered ||
          transfer.state == TState::Full) {
        transfer.state = TState::Cancelled;
        if (!transfer.outgoing && !transfer.path.empty()) {
          std::error_code error;
          fs::remove(transfer.path, error);
        }
        Log(transfer.state, transfer.name);
        if (transfer.outgoing) Post([this] { SaveJournal(); });
      }
    }
  }

  // --- Used by the transfer list. ---
  struct TRow {
    std::string id;
    QString name, member, state;
    QString where;  // the file's full path: sent from, or saved as once complete
    uint64_t size = 0;
    int64_t position = 0;
    uint32_t speed = 0;
    bool ended = false;
  };
  std::vector<TRow> Rows() {
    std::scoped_lock lock(mutex_);
    std::vector<TRow> rows;
    for (const auto& [id, t] : transfers_) {
      QString state = Text(StateKey(t.state));
      if (t.state == TState::Full) state.replace(QStringLiteral("%s"), SizeText(t.needed));
      const bool saved = !t.outgoing && t.state == TState::Complete;
      const QString where =
          t.outgoing || saved ? QString::fromStdString(t.path.string()) : QString();
      rows.push_back({id, QString::fromStdString(t.name), DisplayNameOf(t.member), state, where,
                      t.size, t.position, t.speed, Ended(t.state)});
    }
    return rows;
  }
  QString Text(const char* key) { return QString::fromStdString(TextOrKey(kSection, key)); }

  // Shows the folder of the transfer id in the desktop's file manager: where
  // a received file was saved or a sent one lies; the download folder for
  // any other transfer or none.
  void OpenFolder(const std::string& id) {
    fs::path folder;
    {
      std::scoped_lock lock(mutex_);
      if (const auto it = transfers_.find(id); it != transfers_.end()) {
        const TTransfer& t = it->second;
        if ((t.outgoing || t.state == TState::Complete) && !t.path.empty()) {
          folder = t.path.parent_path();
        } else if (!t.outgoing) {
          folder = t.final;
        }
      }
    }
    if (folder.empty()) folder = DownloadFolder();
    DebugLine("File folder opened: " + folder.string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  }

  enum class TAction { Suspend, Resume, Cancel };
  void Act(const std::string& id, TAction action) {
    std::string member;
    int64_t uid = 0;
    {
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(id);
      if (it == transfers_.end() || Ended(it->second.state)) return;
      member = it->second.member;
      uid = it->second.taskUID;
      if (action == TAction::Cancel) {
        it->second.cancelled = true;
        if (it->second.state == TState::Interrupted || it->second.state == TState::Offered ||
            it->second.state == TState::Full) {
          if (it->second.state == TState::Full) {
            std::error_code error;
            fs::remove(it->second.path, error);
          }
          it->second.state = TState::Cancelled;
        }
      }
    }
    HCPtr<IHCPMember> peer = MemberNamed(member);
    HCPtr<IHCPTranser> transer = peer ? HCPtr<IHCPTranser>::Adopt(peer->Transer()) : nullptr;
    if (!transer) return;
    switch (action) {
      case TAction::Suspend:
        transer->SuspendTask(uid);
        break;
      case TAction::Resume:
        transer->ResumeTask(uid);
        break;
      case TAction::Cancel:
        SendInternalMessage(*peer, kCancelCode, Bytes(id));
        transer->AbortTask(uid);
        break;
    }
    if (action == TAction::Cancel) SaveJournal();
  }

 private:
  static TFilePlugin* Self() { return dynamic_cast<TFilePlugin*>(CurrentSkeleton()); }

  // A line in the program's debug log ("File transfer <state>: <name>").
  void Log(TState state, const std::string& name) {
    static const std::map<TState, const char*> kWords = {
        {TState::Complete, "complete"},       {TState::Failed, "failed"},
        {TState::Denied, "denied"},           {TState::Cancelled, "cancelled"},
        {TState::Interrupted, "interrupted"}, {TState::Transferring, "accepted"},
        {TState::Full, "waiting for room"}};
    const auto word = kWords.find(state);
    if (word == kWords.end() || Handler() == nullptr || DebugService() == 0) return;
    const std::string line = std::string("File transfer ") + word->second + ": " + name;
    Handler()->CallService(DebugService(), 0, reinterpret_cast<intptr_t>(line.c_str()));
  }

  void Post(std::function<void()> fn) {
    if (QObject* context = context_.get()) {
      QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }
  }

  QString DisplayNameOf(const std::string& name) {
    std::scoped_lock lock(namesMutex_);
    const auto it = displayNames_.find(name);
    return QString::fromStdString(it != displayNames_.end() ? it->second : name);
  }

  void RememberDisplayName(IHCPMember& member) {
    const std::string name = TBstr::Adopt(member.name()).ToUtf8();
    const std::string display = TBstr::Adopt(member.DisplayName()).ToUtf8();
    std::scoped_lock lock(namesMutex_);
    displayNames_[name] = display.empty() ? name : display;
  }

  fs::path DownloadFolder() {
    const std::string chosen = ChosenFolder();
    return chosen.empty() ? DefaultFolder() : chosen;
  }

  // The folder the user chose on the settings page; empty for the default.
  std::string ChosenFolder() {
    HCPtr<IHCPSetting> setting = HCPtr<IHCPSetting>::Adopt(Handler()->Setting());
    if (!setting) return {};
    QDomDocument document;
    if (!document.setContent(
            QString::fromStdString(TBstr::Adopt(setting->GetSetting("file")).ToUtf8()))) {
      return {};
    }
    return document.documentElement().attribute(QStringLiteral("download")).toStdString();
  }

  // Whether the setting's attribute says "accept".
  bool SettingAccepts(const QString& attribute) {
    return SettingIs(attribute, QStringLiteral("accept"));
  }

  // Whether an offer accepted before a restart is asked about again
  // (<file resume="ask"/>); by default it continues without a question.
  bool ResumeAsks() { return SettingIs(QStringLiteral("resume"), QStringLiteral("ask")); }

  bool SettingIs(const QString& attribute, const QString& value) {
    HCPtr<IHCPSetting> setting = HCPtr<IHCPSetting>::Adopt(Handler()->Setting());
    if (!setting) return false;
    QDomDocument document;
    if (!document.setContent(
            QString::fromStdString(TBstr::Adopt(setting->GetSetting("file")).ToUtf8()))) {
      return false;
    }
    return document.documentElement().attribute(attribute) == value;
  }

  // Whether a headless run takes offers into the download folder.
  bool HeadlessAccepts() { return SettingAccepts(QStringLiteral("headless")); }

  // Off unless the person turned it on: an anonymous peer is anyone at all.
  bool AcceptsAnonymous() override { return SettingAccepts(QStringLiteral("anonymous")); }

  void SaveSettings(const QString& folder, bool anonymous, bool resumeAsks) {
    HCPtr<IHCPSetting> setting = HCPtr<IHCPSetting>::Adopt(Handler()->Setting());
    if (!setting) return;
    const bool headlessAccepts = HeadlessAccepts();
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("file"));
    if (headlessAccepts) root.setAttribute(QStringLiteral("headless"), QStringLiteral("accept"));
    if (anonymous) root.setAttribute(QStringLiteral("anonymous"), QStringLiteral("accept"));
    if (resumeAsks) root.setAttribute(QStringLiteral("resume"), QStringLiteral("ask"));
    if (!folder.trimmed().isEmpty())
      root.setAttribute(QStringLiteral("download"), folder.trimmed());
    document.appendChild(root);
    const std::string xml = document.toString(-1).trimmed().toStdString();
    setting->SetSetting("file", TBstr::FromUtf8(xml).Get());
  }

  static intptr_t HCCALL SettingPageProc(intptr_t code, intptr_t argument) {
    try {
      TFilePlugin* self = Self();
      if (self == nullptr) return -1;
      if (code == 1) {
        auto* parent = reinterpret_cast<QWidget*>(argument);
        if (parent == nullptr) return -1;
        if (!self->page_) self->page_ = self->MakeSettingPage();
        if (self->page_->parentWidget() != parent) self->page_->setParent(parent);
        self->page_->setGeometry(parent->rect());
        self->folderEdit_->setText(QString::fromStdString(self->ChosenFolder()));
        self->folderEdit_->setPlaceholderText(QString::fromStdString(self->DefaultFolder()));
        self->anonymousBox_->setChecked(self->AcceptsAnonymous());
        self->resumeBox_->setChecked(self->ResumeAsks());
        self->page_->show();
      } else if (code == 2 && self->page_) {
        self->page_->hide();
      } else if (code == 3 && argument == 1 && self->page_) {
        self->SaveSettings(self->folderEdit_->text(), self->anonymousBox_->isChecked(),
                           self->resumeBox_->isChecked());
      }
      return 0;
    } catch (...) {
      return -1;
    }
  }

  std::string DefaultFolder() {
    if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg != nullptr && *xdg != '\0') {
      return xdg;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? (fs::path(QDir::homePath().toStdString()) / "Downloads").string()
                            : folder.toStdString();
  }

  QWidget* MakeSettingPage() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(Text("DOWNLOAD_FOLDER"), page));
    auto* row = new QHBoxLayout();
    folderEdit_ = new QLineEdit(page);
    auto* browse = new QPushButton(Text("BROWSE"), page);
    QObject::connect(browse, &QPushButton::clicked, page, [this] {
      const QString chosen =
          QFileDialog::getExistingDirectory(page_, Text("DOWNLOAD_FOLDER"), folderEdit_->text());
      if (!chosen.isEmpty()) folderEdit_->setText(chosen);
    });
    row->addWidget(folderEdit_, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    anonymousBox_ = new QCheckBox(Text("ANONYMOUS"), page);
    anonymousBox_->setObjectName(QStringLiteral("cbAnonymous"));
    layout->addWidget(anonymousBox_);
    resumeBox_ = new QCheckBox(Text("RESUME_ASK"), page);
    resumeBox_->setObjectName(QStringLiteral("cbResumeAsk"));
    layout->addWidget(resumeBox_);
    layout->addStretch(1);
    return page;
  }

  // --- The list of outgoing transfers (user-interface thread). ---
  // The data folder, from where the host keeps the own picture:
  // <program folder>/config/, or the per-user data folder; empty when the
  // host does not tell.
  fs::path ConfigFolder() {
    HCPtr<IHCPConfig> config = HCPtr<IHCPConfig>::Adopt(Handler()->Config());
    if (!config) return {};
    return PluginDataFolder(fs::path(TBstr::Adopt(config->BubbyIcon()).ToUtf8()));
  }

  void RestoreOutgoing() {
    const fs::path folder = ConfigFolder();
    if (folder.empty()) return;
    journal_ = folder / kJournalName;
    incomingJournal_ = folder / kIncomingJournalName;
    std::scoped_lock lock(mutex_);
    for (TIncomingRecord& record : LoadIncoming(incomingJournal_)) {
      incoming_[record.transfer] = std::move(record);
    }
    for (const TOutgoingRecord& record : LoadOutgoing(journal_)) {
      TTransfer transfer;
      transfer.id = record.transfer;
      transfer.outgoing = true;
      transfer.member = record.member;
      transfer.name = record.name;
      transfer.path = record.path;
      transfer.size = record.size;
      transfer.accepted = record.accepted;
      transfer.state = TState::Interrupted;  // announced again when the member is online
      transfers_.emplace(transfer.id, std::move(transfer));
    }
  }

  // Writes every outgoing transfer that has not ended.
  void SaveJournal() {
    if (journal_.empty()) return;
    std::vector<TOutgoingRecord> records;
    {
      std::scoped_lock lock(mutex_);
      for (const auto& [id, t] : transfers_) {
        if (t.outgoing && !Ended(t.state)) {
          records.push_back({id, t.size, t.accepted, t.member, t.name, t.path});
        }
      }
    }
    try {
      if (records.empty() && !fs::exists(journal_)) return;
      std::error_code folderError;
      MakePrivateFolder(journal_.parent_path(), folderError);
      SaveOutgoing(journal_, records);
    } catch (const std::exception& error) {
      if (Handler() != nullptr && DebugService() != 0) {
        const std::string line = std::string("File transfer list not saved: ") + error.what();
        Handler()->CallService(DebugService(), 0, reinterpret_cast<intptr_t>(line.c_str()));
      }
    }
  }

  // Members already online when the plugin comes up get their transfers now.
  void AnnounceToConnected() {
    std::set<std::string> members;
    {
      std::scoped_lock lock(mutex_);
      for (const auto& [id, t] : transfers_) {
        if (t.outgoing && t.state == TState::Interrupted) members.insert(t.member);
      }
    }
    for (const std::string& name : members) {
      if (HCPtr<IHCPMember> member = MemberNamed(name); member && member->Connected() != 0) {
        AnnounceLater(name);
      }
    }
  }

  // --- Sending (user-interface thread). ---
  // The new transfer's id; empty when the file cannot be read.
  std::string Send(IHCPMember& member, const fs::path& path, const std::string& announceAs = {}) {
    std::error_code error;
    const uint64_t size = fs::file_size(path, error);
    if (error) {
      QMessageBox::warning(nullptr, Text("TITLE"),
                           Text("CANNOT_READ").replace("%s", QString::fromStdString(path)));
      return {};
    }
    RememberDisplayName(member);
    TTransfer transfer;
    transfer.id = NewTransferId();
    transfer.outgoing = true;
    transfer.member = TBstr::Adopt(member.name()).ToUtf8();
    transfer.name = announceAs.empty() ? path.filename().string() : announceAs;
    transfer.path = path;
    transfer.size = size;
    const std::string id = transfer.id;
    {
      std::scoped_lock lock(mutex_);
      transfers_.emplace(id, std::move(transfer));
    }
    SaveJournal();
    Announce(member, id);
    return id;
  }

  void Announce(IHCPMember& member, const std::string& id) {
    HCPtr<TFileStream> stream;
    std::string offer;
    uint32_t tag = 0;
    {
      std::scoped_lock lock(mutex_);
      TTransfer& transfer = transfers_.at(id);
      try {
        stream = TFileStream::OpenForReading(transfer.path);
      } catch (const std::exception&) {
        transfer.state = TState::Failed;  // gone or unreadable since it was chosen
        Log(transfer.state, transfer.name);
        Post([this] { SaveJournal(); });
        return;
      }
      offer = EncodeOffer({id, transfer.name, transfer.size});
      tag = ++lastTag_;
      tags_[tag] = id;
      transfer.stream = stream;
      transfer.state = TState::Waiting;
      transfer.position = 0;
    }
    HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(member.Transer());
    int64_t uid = 0;
    const HCRESULT result = transer ? transer->NewTask(TBstr::FromUtf8("file").Get(), stream.Get(),
                                                       tag, TBstr::FromUtf8(offer).Get(),
                                                       HCPT_DEFAULT, HCBT_STREAM, nullptr, &uid)
                                    : HCPE_INTERNAL_ERROR;
    std::scoped_lock lock(mutex_);
    TTransfer& transfer = transfers_.at(id);
    if (result == HCPE_ALLRIGHT) {
      transfer.taskUID = uid;
    } else {
      tags_.erase(tag);
      transfer.stream.Reset();
      transfer.state = TState::Interrupted;
    }
  }

  // --- Receiving. ---
  int32_t Arrived(IHCPMember& member, TTranserTaskInfo& info) {
    HCPtr<IHCPTranser> transer = HCPtr<IHCPTranser>::Adopt(member.Transer());
    if (!transer) return HCPE_ALLRIGHT;
    const std::string offerBytes = info.InitialInfo != nullptr ? info.InitialInfo : "";
    const std::optional<TFileOffer> offer = DecodeOffer(offerBytes);
    if (!offer || info.BufferType != HCBT_STREAM || info.Size < 0 ||
        static_cast<uint64_t>(info.Size) != offer->size) {
      transer->DenyTask(info.TaskUID);
      return HCPE_ALLRIGHT;
    }
    const std::string digest = OfferDigest(offerBytes);
    const std::string name = TBstr::Adopt(member.name()).ToUtf8();
    const auto sameOffer = [&](uint64_t size, const std::string& offeredName,
                               const std::string& offerDigest) {
      return size == offer->size && offeredName == offer->name && offerDigest == digest;
    };
    std::unique_lock lock(mutex_);
    bool resumable = false;
    auto it = transfers_.find(offer->transfer);
    if (it != transfers_.end()) {
      TTransfer& transfer = it->second;
      const bool same = sameOffer(transfer.size, transfer.offeredName, transfer.offerDigest);
      const bool waiting = transfer.state == TState::Offered ||
                           (transfer.state == TState::Full && transfer.unanswered);
      if (transfer.outgoing || transfer.member != name ||
          (!waiting && transfer.state != TState::Interrupted)) {
        lock.unlock();
        transer->DenyTask(info.TaskUID);
        return HCPE_ALLRIGHT;
      }
      if (same && waiting) {
        // Announced again (the sender restarted) while the prompt is open:
        // the answer goes to the new task.
        transfer.taskUID = info.TaskUID;
        return HCPE_ALLRIGHT;
      }
      if (same) {
        // The offer accepted before: it continues from the partial file's
        // length once there is room for the rest.
        transfer.taskUID = info.TaskUID;
        const uint64_t have = transfer.resumable ? PartialLength(transfer) : 0;
        transfer.position = static_cast<int64_t>(have);
        if (!RoomLocked(transfer.final, transfer.id,
                        transfer.size - std::min(transfer.size, have))) {
          transfer.unanswered = true;
          WaitForRoomLocked(transfer);
          return HCPE_ALLRIGHT;
        }
        lock.unlock();
        AcceptLocked(*transer, offer->transfer);
        return HCPE_ALLRIGHT;
      }
      // Another file under the id of one that is not running: never continued
      // from the old data; a new offer with its own prompt and room check.
      DebugLine("File offer changed under the same transfer, asked anew: " + transfer.name);
      DropPartialLocked(transfer);
      transfers_.erase(it);
    } else if (const auto kept = incoming_.find(offer->transfer); kept != incoming_.end()) {
      // Accepted before a restart: continued only when it is the same offer.
      if (kept->second.member == name &&
          sameOffer(kept->second.size, kept->second.name, kept->second.offerDigest)) {
        resumable = true;
      } else if (kept->second.member == name) {
        DebugLine("File offer changed under the same transfer, asked anew: " +
                  SafeFileName(offer->name));
        DropKeptPartialLocked(kept->second);
      }
    }
    TTransfer transfer;
    transfer.id = offer->transfer;
    transfer.member = name;
    transfer.name = SafeFileName(offer->name);
    transfer.offeredName = offer->name;
    transfer.offerDigest = digest;
    transfer.resumable = resumable;
    transfer.size = offer->size;
    transfer.state = TState::Offered;
    transfer.taskUID = info.TaskUID;
    transfers_.emplace(transfer.id, std::move(transfer));
    lock.unlock();
    Post([this, id = offer->transfer] {
      SaveIncomingJournal();
      Prompt(id);
    });
    return HCPE_ALLRIGHT;
  }

  // A line in the debug log.
  void DebugLine(const std::string& line) {
    if (Handler() != nullptr && DebugService() != 0) {
      Handler()->CallService(DebugService(), 0, reinterpret_cast<intptr_t>(line.c_str()));
    }
  }

  // The length of a receiving transfer's partial file; 0 when it has none.
  uint64_t PartialLength(const TTransfer& transfer) {
    try {
      const TFd staging = OpenStagingFolder(transfer.final);
      return PartialSize(staging.Get(), PartialName(transfer.member, transfer.id));
    } catch (const std::exception&) {
      return 0;
    }
  }

  // Removes a receiving transfer's partial file and its journal entry (mutex_ held).
  void DropPartialLocked(TTransfer& transfer) {
    if (transfer.resumable) {
      // Not answered yet since a restart: the partial is in today's folder.
      const fs::path folder = transfer.final.empty() ? DownloadFolder() : transfer.final;
      try {
        const TFd staging = OpenStagingFolder(folder);
        RemovePartial(staging.Get(), PartialName(transfer.member, transfer.id));
      } catch (const std::exception&) {
      }
      RemoveStagingWhenEmpty(folder);
    }
    transfer.resumable = false;
    incoming_.erase(transfer.id);
    Post([this] { SaveIncomingJournal(); });
  }

  // The same for an offer known only from the journal (mutex_ held); record
  // is a copy, as its entry leaves the map.
  void DropKeptPartialLocked(TIncomingRecord record) {
    const fs::path folder = DownloadFolder();
    try {
      const TFd staging = OpenStagingFolder(folder);
      RemovePartial(staging.Get(), PartialName(record.member, record.transfer));
    } catch (const std::exception&) {
    }
    RemoveStagingWhenEmpty(folder);
    incoming_.erase(record.transfer);
    Post([this] { SaveIncomingJournal(); });
  }

  // Opens the partial file (without following links, in the private staging
  // folder) and accepts the task; any thread. A transfer never accepted
  // before starts a new partial file: one left under its name is not its own.
  void AcceptLocked(IHCPTranser& transer, const std::string& id) {
    HCPtr<TFileStream> stream;
    int64_t uid = 0;
    uint32_t tag = 0;
    bool journal = false;
    {
      std::scoped_lock lock(mutex_);
      TTransfer& transfer = transfers_.at(id);
      try {
        const TFd staging = OpenStagingFolder(transfer.final);
        const std::string partial = PartialName(transfer.member, id);
        transfer.path = StagingFolder(transfer.final) / partial;
        TFd fd;
        if (transfer.resumable) {
          try {
            fd = OpenPartial(staging.Get(), partial, false);
          } catch (const std::system_error& error) {
            if (error.code() != std::errc::no_such_file_or_directory) throw;
          }
        }
        if (!fd) {
          RemovePartial(staging.Get(), partial);
          fd = OpenPartial(staging.Get(), partial, true);
        }
        stream = TFileStream::AdoptForAppending(fd.Release(), corruptAt_);
      } catch (const std::exception& error) {
        transfer.state = TState::Failed;
        DebugLine(std::string("File transfer failed: ") + transfer.name + " (" + error.what() +
                  ")");
        transer.DenyTask(transfer.taskUID);
        return;
      }
      tag = ++lastTag_;
      tags_[tag] = id;
      transfer.stream = stream;
      transfer.position = stream->Size();
      transfer.state = TState::Transferring;
      if (!transfer.resumable) {
        transfer.resumable = true;
        incoming_[id] = {id, transfer.size, transfer.offerDigest, transfer.member,
                         transfer.offeredName};
        journal = true;
      }
      uid = transfer.taskUID;
      Log(TState::Transferring,
          transfer.name + " (from " + std::to_string(transfer.position) + ")");
    }
    if (journal) Post([this] { SaveIncomingJournal(); });
    if (transer.AcceptTask(uid, stream.Get(), tag) != HCPE_ALLRIGHT) {
      std::scoped_lock lock(mutex_);
      tags_.erase(tag);
      transfers_.at(id).state = TState::Interrupted;
    }
  }

  void Prompt(const std::string& id) {
    std::string member;
    QString text;
    bool resumable = false;  // an offer accepted before a restart, journaled
    {
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(id);
      if (it == transfers_.end() || it->second.state != TState::Offered) return;
      member = it->second.member;
      resumable = it->second.resumable;
    }
    HCPtr<IHCPMember> peer = MemberNamed(member);
    if (!peer) return;
    RememberDisplayName(*peer);
    const bool asks = ResumeAsks();
    const fs::path folder = DownloadFolder();
    std::string name;
    {
      std::scoped_lock lock(mutex_);
      TTransfer& transfer = transfers_.at(id);
      name = transfer.name;
      // Accepted before a restart: its partial file is in today's folder.
      if (transfer.resumable && transfer.final.empty()) transfer.final = folder;
      const uint64_t have = transfer.resumable ? PartialLength(transfer) : 0;
      transfer.position = static_cast<int64_t>(have);  // the list shows where it resumes
      if (have > 0) {
        text = Text("OFFER_RESUME")
                   .replace("%1", DisplayNameOf(member))
                   .replace("%2", QString::fromStdString(transfer.name))
                   .replace("%3", SizeText(have))
                   .replace("%4", SizeText(transfer.size));
      } else {
        text = Text("OFFER")
                   .replace("%1", DisplayNameOf(member))
                   .replace("%2", QString::fromStdString(transfer.name))
                   .replace("%3", SizeText(transfer.size));
      }
    }
    if (resumable && !asks) {
      // The person said yes to this very offer before the restart.
      DebugLine("File offer accepted before, not asked again: " + name);
      Answer(id, true);
      return;
    }
    DebugLine("File offer asked: " + text.toStdString());
    if (const char* answer = std::getenv("TARNIX_FILE_TEST_ANSWER")) {
      Answer(id, std::string(answer) == "accept");  // a test hook: no person to ask
      return;
    }
    if (std::getenv("TARNIX_HEADLESS") != nullptr) {
      // No one to ask: the setting decides (<file headless="accept"/>).
      const bool accept = HeadlessAccepts();
      if (Handler() != nullptr && DebugService() != 0) {
        const std::string line = std::string("File offer ") + (accept ? "accepted" : "refused") +
                                 " (headless): " + text.toStdString();
        Handler()->CallService(DebugService(), 0, reinterpret_cast<intptr_t>(line.c_str()));
      }
      Answer(id, accept);
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, Text("TITLE"), text);
    box->setObjectName(QStringLiteral("fileOffer"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* accept = box->addButton(Text("ACCEPT"), QMessageBox::AcceptRole);
    box->addButton(Text("DENY"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, context_.get(),
                     [this, box, accept, id] { Answer(id, box->clickedButton() == accept); });
    box->setParent(nullptr);
    box->show();
  }

  void Answer(const std::string& id, bool accept) {
    std::string member;
    int64_t uid = 0;
    {
      std::scoped_lock lock(mutex_);
      const auto it = transfers_.find(id);
      if (it == transfers_.end() || it->second.state != TState::Offered) return;
      member = it->second.member;
      uid = it->second.taskUID;
    }
    HCPtr<IHCPMember> peer = MemberNamed(member);
    HCPtr<IHCPTranser> transer = peer ? HCPtr<IHCPTranser>::Adopt(peer->Transer()) : nullptr;
    if (!transer) return;
    const fs::path folder = DownloadFolder();
    std::error_code error;
    fs::create_directories(folder, error);  // its room is measured next
    {
      std::scoped_lock lock(mutex_);
      TTransfer& transfer = transfers_.at(id);
      transfer.final = folder;
      if (!accept) {
        transfer.state = TState::Denied;
        if (transfer.resumable) DropPartialLocked(transfer);
      } else {
        const uint64_t have = transfer.resumable ? PartialLength(transfer) : 0;
        transfer.position = static_cast<int64_t>(have);
        if (!RoomLocked(folder, id, transfer.size - std::min(transfer.size, have))) {
          // Taken once there is room: the task waits unanswered meanwhile.
          transfer.unanswered = true;
          WaitForRoomLocked(transfer);
          return;
        }
        transfer.state = TState::Waiting;
      }
    }
    if (accept) {
      AcceptLocked(*transer, id);
    } else {
      transer->DenyTask(uid);
    }
  }

  // Writes the offers accepted and not ended (user-interface thread).
  void SaveIncomingJournal() {
    if (incomingJournal_.empty()) return;
    std::vector<TIncomingRecord> records;
    {
      std::scoped_lock lock(mutex_);
      for (const auto& [id, record] : incoming_) records.push_back(record);
    }
    try {
      if (records.empty() && !fs::exists(incomingJournal_)) return;
      std::error_code folderError;
      MakePrivateFolder(incomingJournal_.parent_path(), folderError);
      SaveIncoming(incomingJournal_, records);
    } catch (const std::exception& error) {
      DebugLine(std::string("File transfer list not saved: ") + error.what());
    }
  }

  // Called with mutex_ held (lock); may release it around slow work.
  void Finished(IHCPMember& member, TTransfer& transfer, int32_t result,
                std::unique_lock<std::mutex>& lock) {
    const std::string id = transfer.id;
    if (!transfer.outgoing && transfer.state == TState::Full) {
      // Ended by this side for want of room (or its last data did not fit):
      // continued from the partial length once there is room.
      transfer.stream.Reset();
      return;
    }
    if (result == HCTR_COMPLETED) {
      transfer.state = TState::Verifying;
      if (transfer.outgoing) {
        // The file, its worker and its buffers go as soon as the digest is
        // taken: the transport lets go of its reference at tkFreed.
        HCPtr<TFileStream> stream = std::move(transfer.stream);
        lock.unlock();
        const std::string digest = stream ? stream->FinishDigest() : std::string();
        stream.Reset();
        Post([this, id, digest, name = transfer.member] {
          if (HCPtr<IHCPMember> peer = MemberNamed(name)) {
            SendInternalMessage(*peer, kDigestCode, Bytes(EncodeDigest(id, digest)));
          }
        });
        lock.lock();
      } else {
        transfer.dataDone = true;
        TryComplete(transfer, lock);
      }
      return;
    }
    transfer.stream.Reset();
    if (transfer.position > 0) transfer.accepted = true;
    if (result == HCTR_DENIED && transfer.outgoing && transfer.accepted && !transfer.cancelled) {
      // An announcement made again, refused unread: the peer was still
      // finishing its side of the link, or waits for room. Asked again
      // shortly a few times; then at the next link or when the peer asks.
      transfer.state = TState::Interrupted;
      if (transfer.refused < kMaxRefusals) {
        ++transfer.refused;
        Post([this, name = transfer.member] { AnnounceLater(name); });
      }
    } else if (result == HCTR_DENIED && transfer.outgoing) {
      transfer.state = TState::Denied;
    } else if (transfer.cancelled) {
      transfer.state = TState::Cancelled;
      if (!transfer.outgoing) DropPartialLocked(transfer);
    } else if (transfer.state != TState::Denied) {
      transfer.state = TState::Interrupted;  // resumed when the member is back
    }
    Log(transfer.state, transfer.name);
    if (transfer.outgoing && Ended(transfer.state)) {
      Post([this] {
        SaveJournal();
        SendNextTestFile();
      });
    }
    (void)member;
  }

  // Names the file when its data and the sender's digest are both there.
  void TryComplete(TTransfer& transfer, std::unique_lock<std::mutex>& lock) {
    if (!transfer.dataDone || transfer.peerDigest.empty() || !transfer.stream) return;
    HCPtr<TFileStream> stream = std::move(transfer.stream);
    const std::string id = transfer.id;
    const std::string expected = transfer.peerDigest;
    const fs::path partial = transfer.path;
    const fs::path folder = transfer.final;
    const std::string name = transfer.name;
    const std::string member = transfer.member;
    lock.unlock();
    const bool synced = stream->Sync();
    if (!synced && stream->OutOfSpace()) {
      // The last data did not fit: kept as far as it was written, and
      // fetched again from there once there is room.
      const int64_t written = stream->Size();
      stream.Reset();
      lock.lock();
      if (auto it = transfers_.find(id); it != transfers_.end()) {
        it->second.dataDone = false;
        it->second.position = written;
        WaitForRoomLocked(it->second);
      }
      return;
    }
    const std::string digest = stream->FinishDigest();
    stream.Reset();
    bool ok = synced && !digest.empty() && digest == expected;
    fs::path final;
    if (ok) {
      try {
        final = RenameWithoutReplacing(partial, folder, name);
      } catch (const std::exception&) {
        ok = false;
      }
    } else {
      std::error_code error;
      fs::remove(partial, error);  // the bad data never gets the file's name
    }
    RemoveStagingWhenEmpty(folder);
    lock.lock();
    if (auto it = transfers_.find(id); it != transfers_.end()) {
      it->second.state = ok ? TState::Complete : TState::Failed;
      it->second.path = final;
      it->second.resumable = false;
      Log(it->second.state, name);
    }
    incoming_.erase(id);
    Post([this] { SaveIncomingJournal(); });
    Post([this, id, ok, member] {
      if (HCPtr<IHCPMember> peer = MemberNamed(member)) {
        SendInternalMessage(*peer, kResultCode, Bytes(id + (ok ? " ok" : " failed")));
      }
    });
  }

  // The send dialog. Hidden files are listed, so a name starting with a dot,
  // picked or typed, is chosen like any other.
  QStringList ChooseFiles() {
    QFileDialog dialog(nullptr, Text("CHOOSE"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
  }

  // Sends the chosen files; names starting with a dot go too, and the person
  // is told that the receiver saves them without the dot.
  void SendChosen(IHCPMember& member, const QStringList& files) {
    QStringList dotted;
    for (const QString& file : files) {
      const fs::path path = file.toStdString();
      if (path.filename().string().starts_with('.')) {
        dotted << QString::fromStdString(path.filename().string());
      }
      Send(member, path);
    }
    if (!dotted.isEmpty() && std::getenv("TARNIX_HEADLESS") == nullptr) {
      auto* box =
          new QMessageBox(QMessageBox::Information, Text("TITLE"),
                          Text("DOT_NAME").replace("%s", dotted.join(QStringLiteral(", "))));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setTextFormat(Qt::PlainText);
      box->setObjectName(QStringLiteral("dotNameNotice"));
      box->show();
    }
  }

  static intptr_t HCCALL MenuProc(intptr_t code, intptr_t argument) {
    TFilePlugin* self = Self();
    if (self == nullptr) return -1;
    return AnswerMemberMenu(
        code, argument, [self] { return self->Text("MENU_SEND").toStdString(); },
        [self](IHCPMember& member) {
          HCPtr<IHCPMember> kept = HCPtr<IHCPMember>::Share(&member);
          self->SendChosen(*kept, self->ChooseFiles());
        });
  }

  static intptr_t HCCALL ContainerProc(intptr_t window, intptr_t code) {
    TFilePlugin* self = Self();
    if (self == nullptr) return -1;
    return AnswerQtContainer(
        window, code, self->list_, [self] { return self->Text("CONTAINER").toStdString(); },
        [self] { return new TTransferList(*self); });
  }

  std::unique_ptr<QObject> context_;       // receiver of posted calls; gone with the plugin
  QTimer* refreshTimer_ = nullptr;         // a child of context_
  QTimer* announceTimer_ = nullptr;        // a child of context_
  std::set<std::string> pendingAnnounce_;  // members to announce to at the timer
  QPointer<TTransferList> list_;
  QPointer<QWidget> page_;             // the settings page, a child of the dialog's page
  QLineEdit* folderEdit_ = nullptr;    // inside page_
  QCheckBox* anonymousBox_ = nullptr;  // inside page_
  QCheckBox* resumeBox_ = nullptr;     // inside page_
  intptr_t settingPage_ = 0;
  intptr_t memberMenu_ = 0;
  intptr_t container_ = 0;
  int64_t corruptAt_ = -1;
  // The test hook's files still to send, to whom, and the one under way.
  bool testLoaded_ = false;
  std::deque<std::pair<std::string, std::string>> testFiles_;
  std::string testMember_;
  std::string testCurrent_;
  fs::path journal_;          // the list of outgoing transfers; set once at start
  fs::path incomingJournal_;  // the offers accepted and not ended; set once at start

  std::mutex namesMutex_;
  std::map<std::string, std::string> displayNames_;  // guarded by namesMutex_

  std::mutex mutex_;
  uint32_t lastTag_ = 0;                             // guarded by mutex_
  std::map<uint32_t, std::string> tags_;             // task tag -> transfer id; guarded by mutex_
  std::map<std::string, TTransfer> transfers_;       // by transfer id; guarded by mutex_
  std::map<std::string, TIncomingRecord> incoming_;  // accepted offers by id; guarded by mutex_
  uint64_t lastEndedSeq_ = 0;                        // guarded by mutex_
};

TTransferList::TTransferList(TFilePlugin& plugin) : plugin_(plugin) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new QTableWidget(0, 7, this);
  table_->setHorizontalHeaderLabels({plugin_.Text("COL_NAME"), plugin_.Text("COL_MEMBER"),
                                     plugin_.Text("COL_SIZE"), plugin_.Text("COL_PROGRESS"),
                                     plugin_.Text("COL_SPEED"), plugin_.Text("COL_LEFT"),
                                     plugin_.Text("COL_STATE")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  // A long name is cut in its middle, keeping its extension; the state
  // column takes the room left over. Columns whose text changes every second
  // keep one width, so the rows do not jump.
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideMiddle);
  QHeaderView* header = table_->horizontalHeader();
  header->setStretchLastSection(true);
  header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  header->resizeSection(0, 200);
  const QFontMetrics metrics = table_->fontMetrics();
  const struct {
    int column;
    int width;
  } steady[] = {{3, 120},
                {4, metrics.horizontalAdvance(SizeText(999'900'000) + QStringLiteral("/s")) + 16},
                {5, metrics.horizontalAdvance(DurationText(99 * 3600 + 59 * 60 + 59)) + 16}};
  for (const auto& column : steady) {
    header->setSectionResizeMode(column.column, QHeaderView::Fixed);
    header->resizeSection(column.column,
                          std::max(column.width, header->sectionSizeHint(column.column)));
  }
  // Room for the name, the fixed columns and a short state.
  wide_ = 200 + 150;
  for (int column = 1; column < 6; ++column) {
    wide_ += std::max(header->sectionSize(column), header->sectionSizeHint(column));
  }
  names_ = new TTransferRowDelegate(table_);
  table_->setItemDelegateForColumn(0, names_);
  buttons_ = new QGridLayout();
  const struct {
    const char* key;
    TFilePlugin::TAction action;
  } actions[] = {{"SUSPEND", TFilePlugin::TAction::Suspend},
                 {"RESUME", TFilePlugin::TAction::Resume},
                 {"CANCEL", TFilePlugin::TAction::Cancel}};
  for (const auto& a : actions) {
    auto* button = new QPushButton(plugin_.Text(a.key), this);
    connect(button, &QPushButton::clicked, this, [this, action = a.action] {
      const std::string id = SelectedId();
      if (!id.empty()) plugin_.Act(id, action);
      Reload();
    });
    buttonList_.push_back(button);
  }
  auto* open = new QPushButton(plugin_.Text("OPEN_FOLDER"), this);
  open->setObjectName(QStringLiteral("btnOpenFolder"));
  connect(open, &QPushButton::clicked, this, [this] { plugin_.OpenFolder(SelectedId()); });
  buttonList_.push_back(open);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons_);
  FitWidth();
}

void TTransferList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitWidth();
}

// A list too narrow for its columns shows each transfer in its name cell
// (name, progress, state), with the buttons two to a line; a wide one shows
// the columns and the buttons in one line.
void TTransferList::FitWidth() {
  const bool compact = width() < wide_;
  if (compact == names_->Compact() && buttons_->count() > 0) return;
  names_->SetCompact(compact);
  for (int column = 1; column < table_->columnCount(); ++column) {
    table_->setColumnHidden(column, compact);
  }
  QHeaderView* header = table_->horizontalHeader();
  header->setStretchLastSection(!compact);
  header->setSectionResizeMode(0, compact ? QHeaderView::Stretch : QHeaderView::Interactive);
  if (!compact) header->resizeSection(0, 200);
  for (QPushButton* button : buttonList_) buttons_->removeWidget(button);
  const int perLine = compact ? 2 : static_cast<int>(buttonList_.size());
  for (size_t i = 0; i < buttonList_.size(); ++i) {
    const int at = static_cast<int>(i);
    buttons_->addWidget(buttonList_[i], at / perLine, at % perLine);
  }
  for (int column = 0; column <= static_cast<int>(buttonList_.size()); ++column) {
    buttons_->setColumnStretch(column, column == perLine ? 1 : 0);
  }
  Reload();
}

std::string TTransferList::SelectedId() const {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  return items.isEmpty()
             ? std::string()
             : table_->item(items.front()->row(), 0)->data(Qt::UserRole).toString().toStdString();
}

void TTransferList::Reload() {
  const std::string selected = SelectedId();
  const std::vector<TFilePlugin::TRow> rows = plugin_.Rows();
  table_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TFilePlugin::TRow& row = rows[static_cast<size_t>(r)];
    const int progress = row.size > 0 ? static_cast<int>(row.position * 1000 / row.size) : 1000;
    // A long name is cut short in its column; where the file lies is told in full.
    const QString tip = row.where.isEmpty() ? row.name : row.where;
    auto* name = new QTableWidgetItem(row.name);
    name->setData(Qt::UserRole, QString::fromStdString(row.id));
    name->setData(kProgressRole, progress);
    name->setData(kStateRole, row.state);
    name->setToolTip(tip);
    table_->setItem(r, 0, name);
    table_->setItem(r, 1, new QTableWidgetItem(row.member));
    table_->setItem(r, 2, new QTableWidgetItem(SizeText(row.size)));
    auto* bar = qobject_cast<QProgressBar*>(table_->cellWidget(r, 3));
    if (bar == nullptr) {
      bar = new QProgressBar(table_);
      bar->setRange(0, 1000);
      table_->setCellWidget(r, 3, bar);
    }
    bar->setValue(progress);
    const bool moving = !row.ended && row.speed > 0;
    table_->setItem(
        r, 4,
        new QTableWidgetItem(moving ? SizeText(row.speed) + QStringLiteral("/s") : QString()));
    const uint64_t left = row.size > static_cast<uint64_t>(row.position)
                              ? row.size - static_cast<uint64_t>(row.position)
                              : 0;
    table_->setItem(r, 5,
                    new QTableWidgetItem(moving ? DurationText(left / row.speed) : QString()));
    auto* state = new QTableWidgetItem(row.state);
    state->setToolTip(row.where.isEmpty() ? row.state : row.state + QStringLiteral("\n") + tip);
    table_->setItem(r, 6, state);
    if (row.id == selected) table_->selectRow(r);
  }
  if (names_->Compact()) {
    table_->resizeRowsToContents();
  } else {
    for (int r = 0; r < table_->rowCount(); ++r) {
      table_->setRowHeight(r, table_->verticalHeader()->defaultSectionSize());
    }
  }
}

}  // namespace
}  // namespace tarnix::file

TARNIX_PLUGIN(tarnix::file::TFilePlugin)
