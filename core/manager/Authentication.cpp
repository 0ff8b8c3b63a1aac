// THCTranserManager: keys and authentication on both sides.
#include <mutex>
#include <random>

#include "config/hcConfig.h"
#include "core/CoreContext.h"
#include "core/MessageBoxKinds.h"
#include "core/TextFormat.h"
#include "core/manager/TranserManager.h"
#include "core/members/LinkCrossing.h"
#include "core/members/MemberIdentity.h"
#include "core/members/MemberList.h"
#include "core/sync/SyncTimer.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/secure/TlsPolicy.h"
#include "transport/time/TickClock.h"
#include "transport/wire/HostMessages.h"
#include "transport/wire/Md5.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {
namespace {

// The fixed part of the key text; keys are only compared, never derived again.
constexpr std::string_view kKeyTextSuffix = "認証鍵の生成";

int32_t RandomKeyNumber() {
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}());
  std::scoped_lock lock(mutex);
  return std::uniform_int_distribution<int32_t>(0, 2147483646)(random);
}

// A user name or key a peer may present: 1..maxLength bytes, no control bytes
// (they would end up in the configuration and in file names).
bool ValidAuthField(const std::string& value, std::size_t maxLength) {
  if (value.empty() || value.size() > maxLength) return false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string THCTranserManager::GenerateKey(const THCMember& member) const {
  return GenerateKey(member.Name());
}

std::string THCTranserManager::GenerateKey(const std::string& memberName) const {
  const TXMLRegistationType registation = context_.config.GetSetting().GetRegistation();
  const std::string material =
      registation.GetName() + "|" + memberName + "|" + std::to_string(RandomKeyNumber());
  const std::string keyText = registation.GetPass() + "|" + std::string(kKeyTextSuffix);
  const std::string cipher = EncryptText(material, keyText);
  return DigestToHex(
      Md5Of(std::span(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size())));
}

void THCTranserManager::RefuseIdentity(THCMember& member, const TTranserThreadPtr& thread,
                                       bool endLink) {
  const std::string name = member.Name();
  const std::string presented = thread->Secure() ? thread->PeerFingerprint() : std::string();
  WriteLog("Identity changed: " + name +
           (presented.empty() ? std::string(" (a plain link to a pinned member)")
                              : " (" + GroupFingerprint(presented) + ")"));
  const bool firstTime = member.OfferIdentity(presented);
  if (endLink) thread->Disconnect();
  const auto tell = context_.ports.identityChanged;
  if (!firstTime || !tell || context_.syncTimer == nullptr) return;
  context_.syncTimer->Post(
      [tell, userId = member.UserID(), name, presented] { tell(userId, name, presented); });
}

void THCTranserManager::SendAuthRequest(THCMember& member, const TTranserThreadPtr& thread) {
  // The key goes only to the identity pinned for the member.
  if (IdentityRefused(CheckIdentity(member.Node().GetFingerprint(), thread->Secure(),
                                    thread->PeerFingerprint()))) {
    // Through the member: an end on purpose, not a drop to retry at once.
    member.Disconnect();
    RefuseIdentity(member, thread, true);
    return;
  }
  TAuthRequest request;
  std::string name;
  {
    // One consistent view of the member's element, which the main thread may
    // be deleting (Delete marks it Removed under this lock first).
    TXMLNode::TLock lock(member.Node());
    if (member.Removed()) return;
    name = member.Name();
    std::string auth = member.Node().GetAuth();
    if (auth.empty()) {
      auth = GenerateKey(name);
      member.Node().SetAuth(auth);
    }
    request.user = context_.config.GetSetting().GetRegistation().GetName();
    request.key = std::move(auth);
  }
  SendInternal(thread, imAuthRequest, BuildAuthRequest(request));
  WriteLog("Trying authentication to " + name);
}

void THCTranserManager::ReplaceOldLink(THCMember& member, const TTranserThreadPtr& thread) {
  const TTranserThreadPtr old = member.Link();
  if (!old || old == thread) return;
  old->Disconnect();
  // Its tnDisconnected clears the member's link before the thread ends.
  if (!old->WaitFor(kLinkEndWait)) {
    WriteLog("Old link of " + member.Name() + " did not end within " +
             std::to_string(kLinkEndWait.count()) + " s");
  }
}

void THCTranserManager::HandleAuthRequest(const TTranserThreadPtr& thread,
                                          std::span<const uint8_t> data) {
  if (members_ == nullptr) return;
  const TAuthRequest request = ParseAuthRequest(data);
  // 1: an anonymous peer is online at once, without an answer.
  if (request.user.empty() && request.key == kAnonymousKey) {
    // Only a few slots go to anonymous peers, so they never crowd out members.
    const int linked = AnonymousLinkCount();
    if (linked >= kMaxAnonymousLinks) {
      WriteLog("Anonymous peer refused: " + thread->Socket().RemoteHost() + ":" +
               thread->Socket().RemotePort() + " (" + std::to_string(linked) +
               " anonymous links already)");
      thread->Disconnect();
      return;
    }
    const THCMemberPtr member = members_->AddAnonymous();
    const TXMLMemberType& node = member->Node();
    node.SetName(kAnonymousKey);
    node.SetAuth(kAnonymousKey);
    node.SetDispname(kAnonymousKey);
    member->SetEndsWithLink(true);
    thread->MarkAnonymous();
    if (!member->MarkAuthenticated(thread, std::nullopt)) {
      // The link ended meanwhile: its end found no member to remove.
      members_->Delete(members_->IndexOf(member.get()), false);
    }
    return;
  }
  if (!ValidAuthField(request.user, kMaxAuthNameLength) ||
      !ValidAuthField(request.key, kMaxAuthKeyLength)) {
    WriteLog("Authentication refused: a user name of " + std::to_string(request.user.size()) +
             " bytes and a key of " + std::to_string(request.key.size()) +
             " bytes (each must be 1 to 255 bytes without control characters)");
    SendInternal(thread, imAuthResult, BuildInt32Message(2));
    return;
  }
  // 2: an unknown peer waits for the user's answer.
  const THCMemberPtr member = members_->FindByName(request.user);
  if (!member) {
    // Only the latest request waits on the user; its link is held open past
    // the authentication deadline, and the one it replaces is ended.
    if (const TTranserThreadPtr previous = pendingPeer_.lock(); previous && previous != thread) {
      WriteLog("New-member request replaced by a later one: " + previous->Socket().RemoteHost() +
               ":" + previous->Socket().RemotePort());
      previous->Disconnect();
    }
    pendingPeer_ = thread;
    thread->SetAuthenticationHold(true);
    FireNewPeer(TNewPeerRequest{thread, request.key, request.user});
    return;
  }
  // 3: a known member. Its identity is checked first, then the key: an old
  // link is replaced only for a peer that proved both, so knowing a member's
  // name (or its key) is not enough to knock that member offline.
  const TIdentityVerdict identity =
      CheckIdentity(member->Node().GetFingerprint(), thread->Secure(), thread->PeerFingerprint());
  if (IdentityRefused(identity)) {
    // The peer ends the link on the refusal; the authentication deadline
    // ends it otherwise.
    SendInternal(thread, imAuthResult, BuildInt32Message(2));
    RefuseIdentity(*member, thread, false);
    return;
  }
  const std::string auth = member->Node().GetAuth();
  const int32_t result = auth == request.key || auth.empty() ? 0 : 1;
  const std::string name = member->Name();
  if (result != 0) {
    SendInternal(thread, imAuthResult, BuildInt32Message(result));
    WriteLog("Authentication NG: " + name);
    return;  // the connection stays open until the peer closes it
  }
  // Both sides reconnecting at once: one of the two crossing links is kept.
  const std::string ownName = context_.config.GetSetting().GetRegistation().GetName();
  if (KeepOwnLinkAgainst(ownName, *member, *thread, SystemTickClock()->Now())) {
    SendInternal(thread, imAuthResult, BuildInt32Message(2));
    WriteLog("Crossing link of " + name + " refused; the own link is kept.");
    return;
  }
  ReplaceOldLink(*member, thread);
  if (identity == TIdentityVerdict::FirstUse) member->PinIdentity(thread->PeerFingerprint());
  if (thread->Secure()) member->SetSpeaksPlain(false);
  // Before the answer goes: the peer's next messages are a member's.
  thread->MarkAuthenticated();
  SendInternal(thread, imAuthResult, BuildInt32Message(0));
  // The member's link is not this connection yet: the code goes on it directly.
  SendInternal(thread, imVersionCode, BuildInt32Message(kRevisionCode));
  member->MarkAuthenticated(thread, request.key);
  WriteLog("Authentication OK: " + name);
}

int THCTranserManager::AnonymousLinkCount() const {
  int count = 0;
  for (const THCMemberPtr& member : members_->Snapshot()) {
    if (!member->EndsWithLink()) continue;
    const TTranserThreadPtr link = member->Link();
    if (link && !link->Closing()) ++count;
  }
  return count;
}

void THCTranserManager::HandleAuthResult(const TTranserThreadPtr& thread,
                                         std::span<const uint8_t> data) {
  if (members_ == nullptr) return;
  const int32_t result = ParseInt32Message(data);
  const THCMemberPtr member = members_->FindByThread(thread.get());
  if (!member) return;
  const std::string name = member->Name();
  switch (result) {
    case 0:
      if (thread->Secure()) {
        member->PinIdentity(thread->PeerFingerprint());
        member->SetSpeaksPlain(false);
      }
      member->SendVersionCode();
      member->MarkAuthenticated(thread, std::nullopt);
      WriteLog("Authentication OK: " + name);
      break;
    case 1:
    case 2:
      member->SetOnline(false);
      member->SetOfflineReason(TOfflineReason::kRefusedByMember);
      // Through the member: an end on purpose, which is not retried as a drop.
      member->Disconnect();
      WriteLog("Authentication NG: " + name);
      if (result == 1 && !member->Anonymous() && context_.ports.messageBox) {
        context_.ports.messageBox(FormatText(context_.Text("mainform", "MEMBER_INVALID_KEY"), name),
                                  context_.Text("mainform", "CONNECTION_ERROR"),
                                  kMbOk | kMbIconError);
      }
      break;
    default:
      break;
  }
}

void THCTranserManager::AcceptNewPeer(bool accept, const TNewPeerRequest& request) {
  const TTranserThreadPtr thread = request.link.lock();
  if (!thread || !IsRegistered(thread.get())) return;
  if (pendingPeer_.lock() == thread) pendingPeer_.reset();
  // Answered: no longer held past the authentication deadline, but a refusal
  // given after it still has time to reach the peer.
  thread->ReleaseAuthenticationHold(kRefusalGraceMs);
  int32_t result = 2;
  if (accept) {
    if (members_ == nullptr) return;
    const THCMemberPtr member = members_->Add();
    const TXMLMemberType& node = member->Node();
    node.SetName(request.name);
    node.SetDispname(request.name);
    node.SetAuth(request.key);
    if (thread->Secure()) member->PinIdentity(thread->PeerFingerprint());
    thread->MarkAuthenticated();
    member->MarkAuthenticated(thread, std::nullopt);
    result = 0;
  }
  SendInternal(thread, imAuthResult, BuildInt32Message(result));
}

}  // namespace tarnix
