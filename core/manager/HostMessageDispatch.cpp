// THCTranserManager: what each host message does, on the main thread.
#include "core/CoreContext.h"
#include "core/bus/ExceptionText.h"
#include "core/bus/ServiceManager.h"
#include "core/manager/BuddyIcon.h"
#include "core/manager/LinkParameters.h"
#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/wire/HostMessages.h"

namespace tarnix {

// Runs on the main thread for each record the sync timer delivers. The record holds only a weak
// reference, so a connection that has ended or left the registration list since the message was
// queued is dropped before any handler sees it. Unknown kinds are ignored. Any exception from
// parsing or from a handler is logged with the kind and swallowed, so one malformed message does
// not break the queued calls that follow it.
void THCTranserManager::DispatchHostMessage(const THostMessageRecord& record) {
  const TTranserThreadPtr thread = record.thread.lock();
  if (!thread || !IsRegistered(thread.get())) return;
  const std::span<const uint8_t> data(record.data);
  try {
    switch (record.kind) {
      case imAuthRequest:
        HandleAuthRequest(thread, data);
        break;
      case imAuthResult:
        HandleAuthResult(thread, data);
        break;
      case imVersionCode:
        HandleVersionCode(data);
        break;
      case imSettings:
        HandleSettings(thread, data);
        break;
      case imVersion:
        HandleVersion(thread, data);
        break;
      case imDisplayName:
        HandleDisplayName(thread, data);
        break;
      case imBuddyIcon:
        HandleBuddyIcon(thread, data);
        break;
      case imState:
        HandleState(thread, data);
        break;
      default:
        break;
    }
  } catch (...) {
    const ExceptionText e = DescribeCurrentException();
    WriteLog("Host message " + std::to_string(record.kind) + " dropped: " + e.message);
  }
}

// Returns null without searching when no member list is attached (DetachEvents clears members_),
// so every handler below treats a detached list like a link with no member and stops there.
THCMemberPtr THCTranserManager::LinkedMemberOf(const TTranserThreadPtr& thread) const {
  return members_ != nullptr ? members_->FindByThread(thread.get()) : nullptr;
}

void THCTranserManager::RefreshMemberList() const {
  // The port is optional: without it the member's new data is still stored, but the list is not
  // redrawn.
  if (context_.ports.refreshMemberList) context_.ports.refreshMemberList();
}

void THCTranserManager::HandleVersionCode(std::span<const uint8_t> data) {
  const int32_t code = ParseInt32Message(data);
  // Only a peer code strictly above kRevisionCode raises the new-version alert; an equal or lower
  // code does nothing, and so does a missing alert port.
  if (code <= kRevisionCode || !context_.ports.alert) return;
  TAlert alert;
  alert.kind = kAlertKindProtocol;
  alert.title = context_.Text("main", "MSG_NEWVER");
  alert.text = context_.Text("main", "MSG_NEWVERDESC");
  // The main window handle goes into the alert as its owner pointer.
  alert.owner = reinterpret_cast<void*>(context_.ports.mainWindow);
  context_.ports.alert(alert);
}

void THCTranserManager::HandleSettings(const TTranserThreadPtr& thread,
                                       std::span<const uint8_t> data) {
  const TSettingsMessage settings = ParseSettingsMessage(data);
  // A non-positive buffer size or a port outside 1..65535 drops the whole message before anything
  // changes, so the thread's buffer size and the member's address stay as they were.
  if (settings.bufferSize <= 0) {
    WriteLog("imSettings dropped: buffer size " + std::to_string(settings.bufferSize));
    return;
  }
  if (settings.serverPort < 1 || settings.serverPort > 65535) {
    WriteLog("imSettings dropped: port " + std::to_string(settings.serverPort));
    return;
  }
  // The buffer size both sides can use.
  const int size = AgreedBufferSize(settings.bufferSize,
                                    context_.config.GetSetting().GetSender().GetBuffersize());
  {
    // The thread's buffer size is changed under its own lock, as Register does when it first sets
    // it.
    TTranserThread::TLock lock(*thread);
    thread->SetBufferSize(size);
  }
  // The peer's settings go into its member entry; the list is shown again when they changed.
  const THCMemberPtr member = LinkedMemberOf(thread);
  if (!member) return;
  const TXMLMemberType& node = member->Node();
  // DecideLinkUpdate weighs the stored address and port against the announced port, the
  // addressUnknown flag and the socket's remote host; each field it returns is written on its own,
  // so the port may change while the address stays.
  const TLinkUpdate update =
      DecideLinkUpdate(node.GetAddr(), node.GetPort(), settings.serverPort, settings.addressUnknown,
                       thread->Socket().RemoteHost());
  if (update.port) node.SetPort(*update.port);
  if (update.addr) node.SetAddr(*update.addr);
}

void THCTranserManager::HandleVersion(const TTranserThreadPtr& thread,
                                      std::span<const uint8_t> data) {
  const TVersionMessage version = ParseVersionMessage(data);
  const THCMemberPtr member = LinkedMemberOf(thread);
  if (!member) return;
  // The four version parts are stored as parsed, with no range check.
  member->SetVersion({version.major, version.minor, version.release, version.build});
}

void THCTranserManager::HandleDisplayName(const TTranserThreadPtr& thread,
                                          std::span<const uint8_t> data) {
  const std::string name = ParseDisplayName(data);
  // The length is checked before the member lookup, so an oversized name is logged even when the
  // link has no member.
  if (name.size() > kMaxDisplayNameLength) {
    WriteLog("imDisplayName dropped: " + std::to_string(name.size()) + " bytes, more than " +
             std::to_string(kMaxDisplayNameLength));
    return;
  }
  const THCMemberPtr member = LinkedMemberOf(thread);
  if (!member) return;
  // An anonymous peer is shown by the fixed key: a name it chose could pass
  // for a member's.
  if (member->Anonymous()) return;
  member->Node().SetDispname(name);
  RefreshMemberList();
}

void THCTranserManager::HandleBuddyIcon(const TTranserThreadPtr& thread,
                                        std::span<const uint8_t> data) {
  const THCMemberPtr member = LinkedMemberOf(thread);
  if (!member) return;
  // Anonymous peers share one name: none of them gets a picture.
  if (member->Anonymous()) return;
  const std::string name = member->Name();
  // The size limit is checked first, so an oversized blob is never parsed as a bitmap. The bitmap
  // test uses the host's isReadableBitmap port when it is set, else the structural
  // IsPlausibleBitmap. SaveBuddyIcon logs its own failures.
  if (data.size() > kMaxBuddyIconSize) {
    WriteLog("Buddy icon of " + name + " dropped: " + std::to_string(data.size()) +
             " bytes, more than " + std::to_string(kMaxBuddyIconSize));
  } else if (!(context_.ports.isReadableBitmap ? context_.ports.isReadableBitmap(data)
                                               : IsPlausibleBitmap(data))) {
    WriteLog("Buddy icon of " + name + " dropped: not a bitmap");
  } else {
    SaveBuddyIcon(context_.programFolder, name, data);
  }
  // The tree is repainted after a drop as well as after a save, whenever the link has a named
  // member.
  if (context_.ports.repaintMemberTree) context_.ports.repaintMemberTree();
}

void THCTranserManager::HandleState(const TTranserThreadPtr& thread,
                                    std::span<const uint8_t> data) {
  // The state value is stored as given, with no range check, and the list is redrawn.
  const int32_t state = ParseInt32Message(data);
  const THCMemberPtr member = LinkedMemberOf(thread);
  if (!member) return;
  member->SetState(state);
  RefreshMemberList();
}

}  // namespace tarnix
