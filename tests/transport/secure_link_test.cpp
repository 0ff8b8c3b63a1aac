// Secure links: two connection threads over TLS on 127.0.0.1, the first-bytes
// decision of the accepting side, the fallback of the connecting side to a
// peer that speaks only the plain protocol, and peers that send broken or
// partial TLS. What passes the wire is watched through a recording relay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "tests/support/FakeTickClock.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TempFolder.h"
#include "tests/transport/TransportHarness.h"
#include "transport/secure/TlsContext.h"
#include "transport/secure/TlsIdentity.h"
#include "transport/secure/TlsPolicy.h"
#include "transport/secure/TlsSession.h"
#include "transport/wire/CommandPayloads.h"

namespace tarnix::test {
namespace {

TTlsContextPtr NewIdentityContext() {
  return std::make_shared<const TTlsContext>(TTlsIdentity::Generate());
}

// The first flight of a TLS client: a real ClientHello.
std::vector<uint8_t> ClientHello() {
  const TTlsContextPtr context = NewIdentityContext();
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    TTlsSession session(*context, TTlsSession::TRole::Client, fds[0]);
    EXPECT_EQ(session.Handshake(), TTlsSession::TStep::WantRead);
  }
  std::vector<uint8_t> hello(65536);
  const ssize_t n = recv(fds[1], hello.data(), hello.size(), MSG_DONTWAIT);
  hello.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  close(fds[0]);
  close(fds[1]);
  return hello;
}

bool Contains(const std::string& haystack, std::span<const uint8_t> needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(SecureLink, BothSidesSecureCarryTasksAndShowNothingToTheWire) {
  const TTlsContextPtr outgoingIdentity = NewIdentityContext();
  const TTlsContextPtr incomingIdentity = NewIdentityContext();
  TConnectedPair pair;
  pair.incomingTls = incomingIdentity;
  // Through a relay that records what an observer on the path would see.
  TTcpRelay relay(pair.server.BoundPort());
  pair.outgoing = TTranserThread::Create("127.0.0.1", relay.Port());
  pair.outgoing->SetEvents(pair.outgoingEvents.Events());
  pair.outgoing->SetTls(outgoingIdentity, true);
  ASSERT_TRUE(pair.Connect());

  const auto incoming = pair.Incoming();
  EXPECT_TRUE(pair.outgoing->Secure());
  EXPECT_TRUE(incoming->Secure());
  EXPECT_EQ(pair.outgoing->PeerFingerprint(), incomingIdentity->OwnFingerprint());
  EXPECT_EQ(incoming->PeerFingerprint(), outgoingIdentity->OwnFingerprint());

  // A task in each packet type, Blowfish included: all arrive whole.
  const std::vector<uint8_t> content = PatternBytes(300000, 11);
  std::mutex receivedMutex;
  std::vector<std::vector<uint8_t>> received;  // guarded by receivedMutex
  pair.incomingEvents.onTask = [&](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived) thread.AcceptTask(task.UID, new TMemoryStream(), 0);
    if (code == tkFinished && task.Result == trCompleted) {
      const auto& bytes = static_cast<TMemoryStream*>(task.Stream)->Data();
      std::scoped_lock lock(receivedMutex);
      received.push_back(bytes);
    }
    if (code == tkFreed) delete task.Stream;
  };
  std::vector<std::unique_ptr<TMemoryStream>> sources;
  for (const uint8_t packetType : {ptNormal, ptCompressed, ptEncrypted}) {
    sources.push_back(std::make_unique<TMemoryStream>(content));
    ASSERT_NE(
        StartTask(*pair.outgoing, "secret", sources.back().get(), 0, {}, packetType, btStream), 0);
  }
  ASSERT_TRUE(pair.incomingEvents.WaitUntil([&] {
    std::scoped_lock lock(receivedMutex);
    return received.size() == 3;
  }));
  for (const auto& bytes : received) EXPECT_EQ(bytes, content);

  const std::string wire = relay.Recorded();
  ASSERT_GT(wire.size(), content.size());
  EXPECT_FALSE(
      Contains(wire, std::span(reinterpret_cast<const uint8_t*>(kBanner.data()), kBanner.size())));
  EXPECT_FALSE(Contains(wire, std::span(content).subspan(1000, 64)));
  EXPECT_FALSE(Contains(wire, std::span(reinterpret_cast<const uint8_t*>("secret"), 6)));
  pair.outgoing->Disconnect();
  ASSERT_TRUE(pair.outgoingEvents.WaitEnded());
}

// A wait on a secure socket whose records cannot go because the peer reset
// the link (its process died with data unread) reports the error as poll
// does: raised from the wait, it skipped the connection's closing steps, and
// the sending task was never told it ended.
TEST(SecureLink, AWaitOnAResetLinkReportsTheErrorWithoutRaisingIt) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_TRUE(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
              errno == EINPROGRESS);
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  close(listener);
  ASSERT_GE(server, 0);

  TTranserSocket socket;
  ASSERT_TRUE(socket.Adopt(client));
  const TTlsContextPtr clientIdentity = NewIdentityContext();
  const TTlsContextPtr serverIdentity = NewIdentityContext();
  socket.StartTls(*clientIdentity, TTlsSession::TRole::Client);
  {
    TTlsSession peer(*serverIdentity, TTlsSession::TRole::Server, server);
    bool clientDone = false;
    bool serverDone = false;
    for (int round = 0; round < 1000 && !(clientDone && serverDone); ++round) {
      clientDone = clientDone || socket.Tls()->Handshake() == TTlsSession::TStep::Done;
      serverDone = serverDone || peer.Handshake() == TTlsSession::TStep::Done;
      if (!(clientDone && serverDone)) (void)socket.Poll(POLLIN, 10);
    }
    ASSERT_TRUE(clientDone && serverDone);
  }
  // Records pile up unread, then the peer resets.
  const std::vector<uint8_t> block(65536, 0x5a);
  const iovec piece{const_cast<uint8_t*>(block.data()), block.size()};
  int64_t sent = 0;
  while (socket.SendSome(&piece, 1) > 0) sent += static_cast<int64_t>(block.size());
  ASSERT_TRUE(socket.HasPendingOutput()) << sent;
  const linger abort{1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(server);

  short revents = 0;
  EXPECT_NO_THROW(revents = socket.Poll(POLLIN, 5000));
  EXPECT_NE(revents & (POLLERR | POLLHUP), 0) << revents;
  EXPECT_FALSE(socket.IsAlive());
}

// A peer of the plain protocol connects to a side that speaks TLS: it sends
// its banner first (as every plain peer does), or waits for ours.
TEST(SecureLink, AcceptingSideAnswersAPlainPeerPlain) {
  for (const bool peerSendsFirst : {true, false}) {
    SCOPED_TRACE(peerSendsFirst ? "peer sends its banner first" : "peer waits for ours");
    TConnectedPair pair;
    pair.incomingTls = NewIdentityContext();
    TRawPeer peer = TRawPeer::ConnectTo(pair.server.BoundPort());
    if (peerSendsFirst) peer.SendBanner();
    const std::vector<uint8_t> banner = peer.Read(kBannerSize);
    ASSERT_EQ(std::string(banner.begin(), banner.end()), std::string(kBanner));
    if (!peerSendsFirst) peer.SendBanner();
    pair.outgoing.reset();  // only the raw peer connects
    ASSERT_TRUE(pair.incomingEvents.WaitNotify(tnConnected));
    // Frames flow in the clear, as between two plain peers.
    peer.SendFrame(TFrameKind::Cmd, 0, tcPing, BuildPingPayload(5));
    TRawFrame frame;
    ASSERT_TRUE(peer.ReadFrameUntil(
        frame, [](const TRawFrame& f) { return f.kind == TFrameKind::Cmd && f.type == tcPong; }));
    EXPECT_FALSE(pair.Incoming()->Secure());
  }
}

// The connecting side offers TLS to a peer that speaks only the plain
// protocol: the peer's banner tells it so, and the link is refused.
TEST(SecureLink, ConnectingSideLearnsThatThePeerSpeaksPlain) {
  TRawListener listener;
  const auto thread = TTranserThread::Create("127.0.0.1", listener.Port());
  TRecorder events;
  thread->SetEvents(events.Events());
  thread->SetTls(NewIdentityContext(), true);
  thread->Start();
  TRawPeer peer = listener.Accept();
  peer.SendBanner();
  // What the plain peer reads as a banner is the start of a ClientHello.
  const std::vector<uint8_t> first = peer.Read(kBannerSize);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], kTlsHandshakeRecord);
  ASSERT_TRUE(events.WaitEnded());
  EXPECT_EQ(events.Notifies(), (std::vector<int>{tnProtocolInvalid, tnDisconnected, -1}));
  EXPECT_TRUE(thread->PeerSpokePlain());
  EXPECT_FALSE(thread->Secure());
}

// Peers that open a TLS handshake and never finish it hold the connection no
// longer than a partial banner: the banner wait, on the connection's clock.
TEST(SecureLink, BrokenHandshakesEndWithinTheBannerWait) {
  const std::vector<uint8_t> hello = ClientHello();
  ASSERT_GT(hello.size(), 40u);
  std::vector<uint8_t> garbage{kTlsHandshakeRecord};
  for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<uint8_t>(i * 7));
  // A record header that announces the largest record TLS allows and more.
  std::vector<uint8_t> hugeRecord{kTlsHandshakeRecord, 0x03, 0x01, 0xFF, 0xFF};
  hugeRecord.resize(5 + 20000, 0xAB);
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool endsAtOnce;  // refused as soon as it arrives, without the clock
  };
  const TCase cases[] = {
      {"half a ClientHello", std::vector<uint8_t>(hello.begin(), hello.begin() + hello.size() / 2),
       false},
      {"a ClientHello, then silence", hello, false},
      {"garbage after 0x16", garbage, true},
      {"a record past the maximum size", hugeRecord, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clock = std::make_shared<TFakeTickClock>();
    TConnectedPair pair(clock);
    pair.incomingTls = NewIdentityContext();
    pair.outgoing.reset();  // only the raw peer connects
    TRawPeer peer = TRawPeer::ConnectTo(pair.server.BoundPort());
    peer.Send(c.bytes);
    if (!c.endsAtOnce) {
      ASSERT_TRUE(pair.incomingEvents.WaitUntil([&] { return pair.Incoming() != nullptr; }));
      // Still waiting just short of the bound: it has looked at the clock since.
      clock->Advance(TTranserThread::kBannerWaitMs - 1);
      const uint64_t mark = clock->Reads();
      ASSERT_TRUE(clock->WaitForReadsAfter(mark, 2));
      EXPECT_FALSE(pair.incomingEvents.HasNotify(tnProtocolInvalid));
      clock->Advance(2);
    }
    ASSERT_TRUE(pair.incomingEvents.WaitNotify(tnProtocolInvalid));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_FALSE(pair.incomingEvents.HasNotify(tnConnected));
  }
}

TEST(SecureLink, IdentityIsMadeOnceOwnerOnlyAndKept) {
  TTempFolder folder;
  const auto identityFolder = folder / "config";
  const TTlsIdentity made = TTlsIdentity::LoadOrCreate(identityFolder);
  for (const char* name : {kIdentityKeyFile, kIdentityCertificateFile}) {
    struct stat info {};
    ASSERT_EQ(stat((identityFolder / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  struct stat folderInfo {};
  ASSERT_EQ(stat(identityFolder.c_str(), &folderInfo), 0);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
  EXPECT_EQ(TTlsIdentity::LoadOrCreate(identityFolder).Fingerprint(), made.Fingerprint());
  EXPECT_NE(TTlsIdentity::Generate().Fingerprint(), made.Fingerprint());

  // Half an identity, or a key that is not the certificate's, is refused:
  // it is never replaced behind the person's back.
  std::filesystem::remove(identityFolder / kIdentityKeyFile);
  EXPECT_THROW(TTlsIdentity::LoadOrCreate(identityFolder), ETlsError);
  TTempFolder other;
  (void)TTlsIdentity::LoadOrCreate(other.Path());
  std::filesystem::copy_file(other / kIdentityKeyFile, identityFolder / kIdentityKeyFile);
  EXPECT_THROW(TTlsIdentity::LoadOrCreate(identityFolder), ETlsError);
  WriteFile(identityFolder / kIdentityKeyFile, "not a key");
  EXPECT_THROW(TTlsIdentity::LoadOrCreate(identityFolder), ETlsError);
}

TEST(SecureLink, FingerprintTextRoundTrips) {
  const std::string fingerprint = TTlsIdentity::Generate().Fingerprint();
  ASSERT_EQ(fingerprint.size(), kFingerprintLength);
  const std::string grouped = GroupFingerprint(fingerprint);
  EXPECT_EQ(grouped.size(), kFingerprintLength + kFingerprintLength / kFingerprintGroup - 1);
  std::string lowerDashed = grouped;
  for (char& c : lowerDashed) c = c == ' ' ? '-' : static_cast<char>(std::tolower(c));
  for (const std::string& text : {fingerprint, grouped, lowerDashed, " " + grouped + " "}) {
    EXPECT_EQ(ParseFingerprint(text), fingerprint) << text;
  }
  const std::string tooShort = fingerprint.substr(1);
  std::string badCharacter = fingerprint;
  badCharacter[3] = '1';  // not in the alphabet
  std::string paddingBits = fingerprint;
  paddingBits.back() = 'B';  // a bit past the digest's end
  for (const std::string& text :
       {std::string(), tooShort, fingerprint + "A", badCharacter, paddingBits}) {
    EXPECT_FALSE(ParseFingerprint(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tarnix::test
