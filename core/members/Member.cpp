/*
 * Implements a member's run-time side: accessors that copy each field under the list's FieldMutex,
 * starting outgoing or relayed links, marking a link authenticated, and sending host messages.
 * Connect and ConnectViaRelay claim the empty link slot, set link_, online_, connecting_ and
 * endRequested_ under the lock, then start the thread. Connection notifications later find the
 * member through that link_, and MarkAuthenticated makes it Online. Without an address, Connect
 * posts a main-thread call to the list's OnDirectLinkFailed hook instead. A refused identity goes
 * from OfferIdentity into offeredIdentity_, then into the element's fingerprint through
 * AcceptOfferedIdentity.
 */
#include "core/members/Member.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/CoreContext.h"
#include "core/bus/EventManager.h"
#include "core/manager/BuddyIcon.h"
#include "core/manager/TranserManager.h"
#include "core/members/MemberIdentity.h"
#include "core/members/MemberList.h"
#include "core/members/ProgramVersion.h"
#include "sdk/HCBusNames.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/time/TickClock.h"
#include "transport/wire/HostMessages.h"

namespace tarnix {
namespace {

// Longer host names are cut to this many bytes before the lookup, and the cut name is also the one
// the error messages show.
constexpr std::size_t kMaxHostNameLength = 128;

// The first IPv4 address of host in dotted form; raises when there is none.
std::string ResolveHost(const std::string& host) {
  const std::string name = host.substr(0, kMaxHostNameLength);
  addrinfo hints{};
  // Only IPv4 is asked for, so the first result's ai_addr can be read as a sockaddr_in; a host
  // with only IPv6 addresses fails to resolve.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (error != 0 || found == nullptr) {
    throw std::runtime_error("Cannot resolve the host name \"" + name +
                             "\": " + gai_strerror(error));
  }
  // The guard takes the result list only after the lookup succeeded, so the list is freed on the
  // normal return and on the throw below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) {
    throw std::runtime_error("Cannot resolve the host name \"" + name + "\"");
  }
  return text;
}

}  // namespace

THCMember::THCMember(THCMemberList& list, int32_t userId, TXMLMemberType node)
    : list_(list), userId_(userId), node_(std::move(node)) {
  // Where to connect: the stored address and port, the port only with an address.
  address_ = node_.GetAddr();
  // A stored port with no stored address is dropped: for example, addr "" with port 5000 gives
  // port_ 0, so Connect takes its no-address path.
  port_ = address_.empty() ? 0 : node_.GetPort();
}

THCMember::~THCMember() {
  if (link_) link_->Disconnect();
}

bool THCMember::SpeaksPlain() const {
  std::scoped_lock lock(list_.FieldMutex());
  return speaksPlain_;
}

void THCMember::SetSpeaksPlain(bool plain) {
  std::scoped_lock lock(list_.FieldMutex());
  speaksPlain_ = plain;
}

std::string THCMember::OfferedIdentity() const {
  std::scoped_lock lock(list_.FieldMutex());
  return offeredIdentity_;
}

bool THCMember::OfferIdentity(const std::string& fingerprint) {
  // An empty fingerprint means a refused plain link and is recorded as kPlainIdentity, so repeated
  // plain refusals compare equal and report true only once.
  const std::string offered = fingerprint.empty() ? std::string(kPlainIdentity) : fingerprint;
  std::scoped_lock lock(list_.FieldMutex());
  if (offeredIdentity_ == offered) return false;
  offeredIdentity_ = offered;
  return true;
}

bool THCMember::AcceptOfferedIdentity() {
  std::string offered;
  {
    std::scoped_lock lock(list_.FieldMutex());
    // The offer is taken and cleared under the field lock, which is released before the
    // configuration lock is taken, so the two are never held together; a second call finds it
    // empty and returns false.
    offered = std::exchange(offeredIdentity_, std::string());
  }
  if (offered.empty()) return false;
  TXMLNode::TLock lock(node_);
  if (removed_) return false;
  // Accepting "plain" clears the pin, so the member may be reached plain again; any other value
  // becomes the new pin, which then has to be verified again.
  node_.SetFingerprint(offered == kPlainIdentity ? std::string() : offered);
  node_.SetVerified(false);
  WriteLog("Identity accepted: " + node_.GetName());
  return true;
}

void THCMember::PinIdentity(const std::string& fingerprint) {
  if (fingerprint.empty() || Anonymous()) return;
  TXMLNode::TLock lock(node_);
  // An existing pin is never overwritten here; only AcceptOfferedIdentity replaces one. removed_
  // is read under the configuration lock that MarkRemoved also takes.
  if (removed_ || !node_.GetFingerprint().empty()) return;
  node_.SetFingerprint(fingerprint);
  WriteLog("Identity pinned: " + node_.GetName());
}

bool THCMember::Anonymous() const {
  try {
    return node_.GetAnonymous();
  } catch (const EConvertError&) {
    return false;
  }
}

TTranserThreadPtr THCMember::Link() const {
  std::scoped_lock lock(list_.FieldMutex());
  return link_;
}
void THCMember::SetLink(TTranserThreadPtr thread) {
  // old is declared before the lock, so it is destroyed after the lock is released; if it held the
  // last reference, the thread is freed outside FieldMutex.
  TTranserThreadPtr old;  // released outside the lock
  std::scoped_lock lock(list_.FieldMutex());
  old = std::exchange(link_, std::move(thread));
}
TOfflineReason THCMember::OfflineReason() const {
  std::scoped_lock lock(list_.FieldMutex());
  return offlineReason_;
}
void THCMember::SetOfflineReason(TOfflineReason reason) {
  std::scoped_lock lock(list_.FieldMutex());
  offlineReason_ = reason;
}
bool THCMember::Online() const {
  std::scoped_lock lock(list_.FieldMutex());
  return online_;
}
void THCMember::SetOnline(bool online) {
  std::scoped_lock lock(list_.FieldMutex());
  online_ = online;
}
bool THCMember::Connecting() const {
  std::scoped_lock lock(list_.FieldMutex());
  return connecting_;
}
void THCMember::SetConnecting(bool connecting) {
  std::scoped_lock lock(list_.FieldMutex());
  connecting_ = connecting;
}
std::string THCMember::Address() const {
  std::scoped_lock lock(list_.FieldMutex());
  return address_;
}
void THCMember::SetAddress(std::string address) {
  std::scoped_lock lock(list_.FieldMutex());
  address_ = std::move(address);
}
int32_t THCMember::Port() const {
  std::scoped_lock lock(list_.FieldMutex());
  return port_;
}
void THCMember::SetPort(int32_t port) {
  std::scoped_lock lock(list_.FieldMutex());
  port_ = port;
}
int32_t THCMember::State() const {
  std::scoped_lock lock(list_.FieldMutex());
  return state_;
}
void THCMember::SetState(int32_t state) {
  std::scoped_lock lock(list_.FieldMutex());
  state_ = state;
}
TMemberVersion THCMember::Version() const {
  std::scoped_lock lock(list_.FieldMutex());
  return version_;
}
void THCMember::SetVersion(const TMemberVersion& version) {
  std::scoped_lock lock(list_.FieldMutex());
  version_ = version;
}

bool THCMember::EndRequested() const {
  std::scoped_lock lock(list_.FieldMutex());
  return endRequested_;
}
bool THCMember::EndsWithLink() const {
  std::scoped_lock lock(list_.FieldMutex());
  return endsWithLink_;
}
void THCMember::SetEndsWithLink(bool ends) {
  std::scoped_lock lock(list_.FieldMutex());
  endsWithLink_ = ends;
}
bool THCMember::Retrying() const {
  std::scoped_lock lock(list_.FieldMutex());
  return retrying_;
}
void THCMember::SetRetrying(bool retrying) {
  std::scoped_lock lock(list_.FieldMutex());
  retrying_ = retrying;
}
uint32_t THCMember::OnlineTick() const {
  std::scoped_lock lock(list_.FieldMutex());
  return onlineTick_;
}

TMemberLinkState THCMember::LinkState() const {
  std::scoped_lock lock(list_.FieldMutex());
  // The order decides the state: no link is Idle whatever the flags say, a closing link is Closing
  // even while online_ is still set, and a live link that is neither online nor connecting
  // (tnConnected clears connecting_) is Authenticating.
  if (!link_) return TMemberLinkState::Idle;
  if (link_->Closing()) return TMemberLinkState::Closing;
  if (online_) return TMemberLinkState::Online;
  return connecting_ ? TMemberLinkState::Connecting : TMemberLinkState::Authenticating;
}

bool THCMember::Connected() const {
  const TTranserThreadPtr link = Link();
  return link && !link->Closing();
}

void THCMember::Connect() {
  std::string address;
  int32_t port = 0;
  {
    std::scoped_lock lock(list_.FieldMutex());
    // An existing link or a connect under way makes a second call do nothing, so two calls never
    // open two connections.
    if (link_ || connecting_) return;
    address = address_;
    port = port_;
  }
  if (!address.empty()) {
    // The resolved dotted address replaces the stored name, so Address reads the IPv4 text from
    // then on.
    address = ResolveHost(address);
    SetAddress(address);
  }
  if (address == "127.0.0.1" && port == list_.LocalServerPort()) {
    throw std::runtime_error(list_.Context().Text("main", "MSG_CNNTSELF"));
  }
  if (address.empty() || port <= 0) {  // waits for an address
    SetOfflineReason(TOfflineReason::kNoAddress);
    // Or for the member at the relay: it may come there from behind a router.
    if (list_.OnDirectLinkFailed) {
      // The call runs later on the main thread and looks the member up again by user id, so it is
      // skipped when the member was deleted or got a link in the meantime.
      list_.PostToMain([userId = userId_](THCMemberList& list) {
        const THCMemberPtr member = list.FindByUserID(userId);
        if (member && !member->Connected() && list.OnDirectLinkFailed) {
          list.OnDirectLinkFailed(list, *member);
        }
      });
    }
    return;
  }
  // TLS is offered unless the member answered plain before; a pinned member
  // is never reached plain.
  const bool offerTls = !SpeaksPlain() || !node_.GetFingerprint().empty();
  TTranserThreadPtr thread = list_.Manager().Connect(address, port, false, offerTls);
  {
    // The fields are set before Start, so the thread's first notifications already find this
    // member through FindByThread matching link_.
    std::scoped_lock lock(list_.FieldMutex());
    link_ = thread;
    online_ = false;
    connecting_ = true;
    endRequested_ = false;
  }
  thread->Start();
}

// Unlike Connect, nothing is resolved and there is no self-check: host and port are the relay's,
// and hello is passed on to the manager.
void THCMember::ConnectViaRelay(const std::string& host, int port, std::string hello) {
  {
    std::scoped_lock lock(list_.FieldMutex());
    if (link_ || connecting_) return;
  }
  const bool offerTls = !SpeaksPlain() || !node_.GetFingerprint().empty();
  TTranserThreadPtr thread = list_.Manager().Connect(host, port, false, offerTls, std::move(hello));
  {
    std::scoped_lock lock(list_.FieldMutex());
    link_ = thread;
    online_ = false;
    connecting_ = true;
    endRequested_ = false;
  }
  WriteLog("Connecting to " + Name() + " through the relay at " + host + ":" +
           std::to_string(port));
  thread->Start();
}

bool THCMember::Relayed() const {
  const TTranserThreadPtr link = Link();
  return link && link->Relayed();
}

void THCMember::Disconnect() {
  TTranserThreadPtr link;
  {
    std::scoped_lock lock(list_.FieldMutex());
    link = link_;
    // endRequested_ is set only when there is a link, so calling Disconnect with no link leaves
    // the flag as it was.
    if (link) endRequested_ = true;
  }
  if (link) link->Disconnect();
}

bool THCMember::MarkAuthenticated(const TTranserThreadPtr& thread,
                                  const std::optional<std::string>& key) {
  // The key is written to the element before the field lock is taken, and the replaced link is
  // held in old so it is released outside the lock.
  if (key) node_.SetAuth(*key);
  TTranserThreadPtr old;
  {
    std::scoped_lock lock(list_.FieldMutex());
    old = std::exchange(link_, thread);
    online_ = true;
    connecting_ = false;
    endRequested_ = false;
    offlineReason_ = TOfflineReason::kNone;
    // KeepOwnLinkAgainst compares this tick with when an incoming link came up, to decide whether
    // that link replaces this one.
    onlineTick_ = SystemTickClock()->Now();
  }
  // A connection that ended before it got here would never clear the link
  // (its tnDisconnected found no member), leaving the member online on a dead
  // thread that ConnectAll can never replace. The thread is marked closed
  // before it reports tnDisconnected, so checking after the link is set
  // leaves no gap.
  if (thread->Closing() || thread->State() == csClosed) {
    std::scoped_lock lock(list_.FieldMutex());
    // The link is cleared only while it is still this thread, so a newer link set in the meantime
    // is kept.
    if (link_ == thread) {
      link_.reset();
      online_ = false;
    }
    return false;
  }
  THCCoreContext& context = list_.Context();
  // Event value 1 marks the member as authenticated on the bus.
  if (context.events != nullptr) context.events->NotifyEvent(kBusMemberTranserNotify, userId_, 1);
  if (list_.OnMemberAuthenticated) list_.OnMemberAuthenticated(list_, *this);
  return true;
}

void THCMember::SendDisplayName() {
  const TTranserThreadPtr link = Link();
  if (!link) return;
  const std::string name = list_.Context().config.GetSetting().GetProfile().GetDispname();
  // The display name goes out as its raw bytes, with no terminator or length prefix of its own.
  list_.Manager().SendInternal(
      link, imDisplayName, std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

void THCMember::SendState() {
  const TTranserThreadPtr link = Link();
  if (!link) return;
  list_.Manager().SendInternal(link, imState, BuildInt32Message(list_.OwnState()));
}

void THCMember::SendIcon() {
  const TTranserThreadPtr link = Link();
  if (!link) return;
  const std::optional<std::vector<uint8_t>> picture =
      ReadOwnBuddyIcon(list_.Context().programFolder);
  // Without an icon file of our own, nothing is sent.
  if (!picture) return;
  list_.Manager().SendInternal(link, imBuddyIcon, *picture);
}

void THCMember::SendSettings() {
  const TTranserThreadPtr link = Link();
  if (!link) return;
  const TXMLSettingType setting = list_.Context().config.GetSetting();
  TSettingsMessage settings;
  settings.bufferSize = setting.GetSender().GetBuffersize();
  settings.serverPort = setting.GetServer().GetPort();
  // The flag follows the stored element, not address_: a member with no stored address gets 1 even
  // when address_ was set at run time.
  settings.addressUnknown = node_.GetAddr().empty() ? 1 : 0;
  list_.Manager().SendInternal(link, imSettings, BuildSettingsMessage(settings));
}

void THCMember::SendVersion() {
  const TTranserThreadPtr link = Link();
  if (!link) return;
  const TMemberVersion v = ParseProgramVersion(list_.Context().programVersion);
  // The first four parts of the parsed program version go into the message.
  list_.Manager().SendInternal(link, imVersion, BuildVersionMessage({v[0], v[1], v[2], v[3]}));
}

void THCMember::SendVersionCode() {
  const TTranserThreadPtr link = Link();
  if (!link) return;
  list_.Manager().SendInternal(link, imVersionCode, BuildInt32Message(kRevisionCode));
}

}  // namespace tarnix
