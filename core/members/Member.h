#pragma once
// THCMember: one member (contact). It joins the member's element in the
// configuration (name, auth, port, addr, dispname, anonymous) with its
// run-time state: the connection (Link), whether the peer on it has been
// authenticated (Online), whether an outgoing connection is under way
// (Connecting), where to reach the peer now (Address, Port), its presence
// State and its program Version. Created and freed only by THCMemberList.
//
// Threads and locks: the run-time fields are read and written from the main
// thread and from connection threads (the notification handler, the task
// router); they are guarded by the owning list's FieldMutex(), a leaf lock
// that is never held while calling out. The element is reached through the
// configuration's own lock. Everything else (Connect, the sends,
// MarkAuthenticated) runs on the main thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/ConfigTypes.h"
#include "core/members/ProgramVersion.h"

namespace tarnix {

class THCMemberList;
class TTranserThread;
using TTranserThreadPtr = std::shared_ptr<TTranserThread>;

// Why a member is not online, as the connection-state page says it.
enum class TOfflineReason {
  kNone,            // online, or nothing tried yet
  kNoAddress,       // neither a fixed address nor one from the service
  kRefused,         // the member's host refused the connection
  kNoAnswer,        // the connection timed out or found no route
  kAuthenticating,  // connected; the member has not accepted yet
  kRefusedByMember  // the member ended the link before accepting it
};

// Derived from Link, Connecting and Online.
enum class TMemberLinkState { Idle, Connecting, Authenticating, Online, Closing };

class THCMember {
 public:
  THCMember(THCMemberList& list, int32_t userId, TXMLMemberType node);
  // Disconnects the link, if any.
  ~THCMember();
  THCMember(const THCMember&) = delete;
  THCMember& operator=(const THCMember&) = delete;

  // Constant after construction.
  THCMemberList& List() const { return list_; }
  int32_t UserID() const { return userId_; }
  const TXMLMemberType& Node() const { return node_; }

  // Element values (through the configuration's lock).
  std::string Name() const { return node_.GetName(); }
  bool Anonymous() const;

  // Run-time fields.
  TTranserThreadPtr Link() const;
  void SetLink(TTranserThreadPtr thread);
  bool Online() const;
  void SetOnline(bool online);
  bool Connecting() const;
  void SetConnecting(bool connecting);
  std::string Address() const;
  void SetAddress(std::string address);
  int32_t Port() const;
  void SetPort(int32_t port);
  int32_t State() const;
  void SetState(int32_t state);
  TMemberVersion Version() const;
  void SetVersion(const TMemberVersion& version);
  TMemberLinkState LinkState() const;
  // The last end of a link was asked for through Disconnect (the user, the
  // exit, a refused authentication), not a drop; cleared by a new link.
  bool EndRequested() const;
  // An anonymous peer's member: it exists for one link and leaves the list
  // when that link ends.
  bool EndsWithLink() const;
  void SetEndsWithLink(bool ends);
  // Quick reconnect tries are under way (TReconnectScheduler): shown as connecting.
  bool Retrying() const;
  void SetRetrying(bool retrying);
  // The tick (TickClock.h) at which the member last became Online; 0 while it
  // never has.
  uint32_t OnlineTick() const;
  // Why the last try did not bring the member online.
  TOfflineReason OfflineReason() const;
  void SetOfflineReason(TOfflineReason reason);

  // Secure links. The pinned identity lives in the element (fingerprint,
  // verified); these are the run-time facts around it.
  // The member answered a TLS offer with the plain banner: connect plain
  // until it shows otherwise (an authenticated TLS link).
  bool SpeaksPlain() const;
  void SetSpeaksPlain(bool plain);
  // The last identity refused for this member (empty: none); "plain" stands
  // for a plain link to a pinned member.
  std::string OfferedIdentity() const;
  // Records a refused identity; true the first time this identity is refused,
  // so the person is told once.
  bool OfferIdentity(const std::string& fingerprint);
  // The person accepts the offered identity (main thread): it becomes the pin
  // (a refused plain link removes the pin), not yet verified.
  bool AcceptOfferedIdentity();
  // Pins fingerprint unless the member is anonymous or already pinned.
  void PinIdentity(const std::string& fingerprint);

  // Link is set and its thread is not closing.
  bool Connected() const;
  // Opens an outgoing connection (main thread). Raises when the address cannot
  // be resolved or names this program itself (language text main/MSG_CNNTSELF).
  void Connect();
  // Opens a link through the connection service's relay at host:port, which
  // joins it with the member's own (main thread); hello is this side's line
  // for the relay. Nothing when a link exists or is under way.
  void ConnectViaRelay(const std::string& host, int port, std::string hello);
  // The link goes through the relay.
  bool Relayed() const;
  // Tells the link's thread to disconnect (an end asked for, EndRequested);
  // Link is cleared later by its tnDisconnected.
  void Disconnect();
  // The peer on thread has been authenticated (main thread): stores key as
  // the member's auth when given, marks it Online on thread, notifies
  // "member/transernotify" (UserID, 1) and fires OnMemberAuthenticated. False,
  // with nothing marked, when thread has already ended.
  bool MarkAuthenticated(const TTranserThreadPtr& thread, const std::optional<std::string>& key);

  // Host messages to the peer on Link; nothing without a Link (main thread).
  void SendDisplayName();
  void SendState();
  void SendIcon();
  void SendSettings();
  void SendVersion();
  void SendVersionCode();

  // The element has been taken out of the configuration (Delete with
  // removeElement); read and written under the configuration's lock, so a
  // connection thread that holds that lock can trust the element while this
  // is false.
  bool Removed() const { return removed_; }
  void MarkRemoved() { removed_ = true; }

 private:
  friend class THCMemberList;

  THCMemberList& list_;
  const int32_t userId_;
  const TXMLMemberType node_;

  // guarded by list_.FieldMutex():
  TTranserThreadPtr link_;
  bool online_ = false;
  bool connecting_ = false;
  std::string address_;
  int32_t port_ = 0;
  int32_t state_ = 0;
  TMemberVersion version_{};
  bool endRequested_ = false;
  bool retrying_ = false;
  bool endsWithLink_ = false;
  uint32_t onlineTick_ = 0;
  TOfflineReason offlineReason_ = TOfflineReason::kNone;
  bool speaksPlain_ = false;
  std::string offeredIdentity_;

  bool removed_ = false;  // guarded by the configuration's lock
};

using THCMemberPtr = std::shared_ptr<THCMember>;

}  // namespace tarnix
