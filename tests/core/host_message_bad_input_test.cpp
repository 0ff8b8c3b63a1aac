// Host messages a peer gets wrong, on a live authenticated link: each is
// dropped (or refused) with a log line, changes nothing, writes nothing
// outside "config/bubbyicon/", and the link stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/manager/BuddyIcon.h"
#include "core/members/PresenceStates.h"
#include "tests/support/BitmapBytes.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/LogCapture.h"
#include "transport/connection/TranserThread.h"
#include "transport/wire/ByteOrder.h"
#include "transport/wire/HostMessages.h"

namespace tarnix {
namespace {

using test::PumpUntil;
using test::TCoreTestHost;

// Each test builds a fresh pair: alice is made in Connect so that a test can choose her user name,
// while bob always exists as "bob". The log capture and the streams are declared before the hosts,
// so they are destroyed after both hosts are gone.
class HostMessageBadInput : public ::testing::Test {
 protected:
  void Connect(const std::string& aliceName = "alice") {
    alice = std::make_unique<TCoreTestHost>(aliceName);
    alice->Start();
    bob.Start();
    bobAtAlice = alice->AddMemberFor(bob);
    aliceAtBob = bob.AddMember(aliceName);
    alice->members->ConnectAll();
    // The wait also covers bob learning alice's display name. Later checks compare against "alice
    // display" and must not race its arrival.
    ASSERT_TRUE(PumpUntil({alice.get(), &bob}, [&] {
      return bobAtAlice->Online() && aliceAtBob->Online() &&
             aliceAtBob->Node().GetDispname() == aliceName + " display";
    }));
  }

  // Raw bytes as the data of a task named "internal", from alice to bob.
  void SendRaw(std::vector<uint8_t> bytes) {
    // The stream is kept in the fixture because the task reads from it after SendRaw returns.
    streams.push_back(std::make_unique<TMemoryStream>(std::move(bytes)));
    // With btAutoStream and the task name "internal", the bytes go out exactly as given, with no
    // envelope added. This lets a test build malformed envelopes itself.
    ASSERT_NE(bobAtAlice->Link()->NewTask("internal", streams.back().get(), 0, {}, ptDefault,
                                          btAutoStream),
              nullptr);
  }
  void Send(int32_t kind, const std::vector<uint8_t>& data) {
    // Unlike SendRaw, this goes through the manager, so kind and data are wrapped in a well-formed
    // envelope and only the data inside can be wrong.
    alice->manager->SendInternal(bobAtAlice->Link(), kind, data);
  }
  // Waits until bob logged line; the link must still be up afterwards.
  void ExpectDropped(const std::string& line) {
    EXPECT_TRUE(PumpUntil(
        {alice.get(), &bob}, [&] { return log.Contains(line); }, std::chrono::seconds(10)))
        << line << "\nlogged: " << Dropped();
    // Each refusal must leave the authenticated link in place.
    EXPECT_TRUE(aliceAtBob->Online());
    EXPECT_TRUE(aliceAtBob->Connected());
  }

  // Collects the drop and crash lines, which are printed only when an expected line never appears.
  std::string Dropped() const {
    std::string out;
    for (const std::string& l : log.Lines()) {
      if (l.find("dropped") != std::string::npos || l.find("PacketCrashed") != std::string::npos)
        out += l + "\n";
    }
    return out;
  }

  test::TLogCapture log;
  std::vector<std::unique_ptr<TMemoryStream>> streams;  // before the hosts: outlive their tasks
  std::unique_ptr<TCoreTestHost> alice;
  TCoreTestHost bob{"bob"};
  THCMemberPtr bobAtAlice;
  THCMemberPtr aliceAtBob;
};

TEST_F(HostMessageBadInput, EnvelopesShorterThanTheirLayoutAreDropped) {
  Connect();
  SendRaw({1, 2, 3});
  // Three bytes cannot hold the 4-byte kind field that opens every envelope.
  ExpectDropped("Host message dropped: host message: Kind needs 4 bytes, message has 3");
  // A display name that claims 100 bytes and brings 5.
  std::vector<uint8_t> lying;
  TByteWriter w(lying);
  w.I32(imDisplayName);
  w.I32(100);
  w.Bytes(std::string_view("short"));
  SendRaw(lying);
  // The 4-byte kind, the 4-byte length and the 5 bytes of "short" make 13 bytes. The claimed
  // length of 100 plus the 8 header bytes gives the 108 demanded.
  ExpectDropped("Host message dropped: host message: Data needs 108 bytes, message has 13");
  EXPECT_EQ(aliceAtBob->Node().GetDispname(), "alice display");
  // A negative length.
  std::vector<uint8_t> negative;
  TByteWriter n(negative);
  n.I32(imState);
  n.I32(-4);
  SendRaw(negative);
  // The length is checked against its range before any bytes are counted. 4194304 is 4 MiB.
  ExpectDropped("Host message dropped: host message Length -4 outside 0..4194304");
}

TEST_F(HostMessageBadInput, TasksThatCannotBeAHostMessageAreRefusedOnArrival) {
  Connect();
  streams.push_back(std::make_unique<TMemoryStream>(BuildInt32HostMessage(imState, 3)));
  ASSERT_NE(
      bobAtAlice->Link()->NewTask("internal", streams.back().get(), 0, {}, ptDefault, btStream),
      nullptr);
  // The same envelope sent as a plain btStream task is refused on arrival because of its buffer
  // type, before it is parsed at all.
  ExpectDropped("Host message refused: buffer type 0");
  SendRaw(std::vector<uint8_t>(kMaxHostMessageSize + 1, 0));
  // One byte over kMaxHostMessageSize is refused by size alone; the zero bytes are never read as
  // an envelope.
  ExpectDropped("Host message refused: " + std::to_string(kMaxHostMessageSize + 1) +
                " bytes, more than " + std::to_string(kMaxHostMessageSize));
  EXPECT_EQ(aliceAtBob->State(), kStateOnline);
}

TEST_F(HostMessageBadInput, MessagesShorterThanTheirKindAreDroppedWithTheirKind) {
  Connect();
  Send(imState, {1, 0});
  // The expected line names imState's kind number. Its 4-byte value gets only 2 bytes.
  ExpectDropped("Host message 12 dropped: host message value: value needs 4 bytes, message has 2");
  Send(imSettings, {0, 0, 0, 0});
  // The "needs" figure counts from the start of the data, so ServerPort ending at byte 8 fails on
  // a 4-byte message.
  ExpectDropped("Host message 3 dropped: imSettings: ServerPort needs 8 bytes, message has 4");
  Send(imVersion, {1, 0, 2, 0});
  // For imVersion, the four bytes cover the fields before Release, which would end at byte 6.
  ExpectDropped("Host message 4 dropped: imVersion: Release needs 6 bytes, message has 4");
}

TEST_F(HostMessageBadInput, SettingsWithAnUnusableBufferSizeOrPortAreDropped) {
  Connect();
  // Alice's own settings travel in a task of their own and may land after her
  // display name: take the values once they have.
  ASSERT_TRUE(PumpUntil({alice.get(), &bob},
                        [&] { return aliceAtBob->Node().GetPort() == alice->Port(); }));
  // Both values are taken only after alice's settings have arrived, so the rejected messages below
  // can be checked against a settled baseline.
  const int before = aliceAtBob->Link()->BufferSize();
  const int port = aliceAtBob->Node().GetPort();
  Send(imSettings, BuildSettingsMessage({0, 9000, 0}));
  ExpectDropped("imSettings dropped: buffer size 0");
  Send(imSettings, BuildSettingsMessage({-5, 9000, 0}));
  ExpectDropped("imSettings dropped: buffer size -5");
  // 70000 is above 65535, the largest TCP port.
  Send(imSettings, BuildSettingsMessage({4096, 70000, 0}));
  ExpectDropped("imSettings dropped: port 70000");
  // None of the three rejected messages may change the buffer size or the port.
  EXPECT_EQ(aliceAtBob->Link()->BufferSize(), before);
  EXPECT_EQ(aliceAtBob->Node().GetPort(), port);
  // A sound one still applies: 4096 against bob's 32767 gives 4096.
  Send(imSettings, BuildSettingsMessage({4096, 9000, 0}));
  EXPECT_TRUE(
      PumpUntil({alice.get(), &bob}, [&] { return aliceAtBob->Link()->BufferSize() == 4096; }));
}

TEST_F(HostMessageBadInput, OverlongDisplayNamesAreDroppedAndNamesStopAtAZeroByte) {
  Connect();
  Send(imDisplayName, std::vector<uint8_t>(2000, 'x'));
  // 2000 bytes exceed the 1024-byte limit, and the display name stays as it was.
  ExpectDropped("imDisplayName dropped: 2000 bytes, more than 1024");
  EXPECT_EQ(aliceAtBob->Node().GetDispname(), "alice display");
  // Bytes after the first zero are ignored, so "zz" never reaches the name.
  Send(imDisplayName, {'A', 'n', 0, 'z', 'z'});
  EXPECT_TRUE(
      PumpUntil({alice.get(), &bob}, [&] { return aliceAtBob->Node().GetDispname() == "An"; }));
}

TEST_F(HostMessageBadInput, PicturesThatAreNoBitmapOrTooLargeAreNotSaved) {
  Connect();
  const auto path = BuddyIconPath(bob.Folder(), "alice");
  Send(imBuddyIcon, {'G', 'I', 'F', '8', '9', 'a', 0, 0});
  ExpectDropped("Buddy icon of alice dropped: not a bitmap");
  std::vector<uint8_t> truncated = test::MakeBitmap(16, 16);
  // The 16 by 16 bitmap is cut to 60 bytes, far fewer than its pixels need.
  truncated.resize(60);
  Send(imBuddyIcon, truncated);
  ExpectDropped("Buddy icon of alice dropped: not a bitmap");
  Send(imBuddyIcon, test::MakeBitmap(600, 600));  // about 1 MB of pixels
  // A 600 by 600 bitmap at three bytes a pixel has 1800-byte rows, which need no padding. That
  // gives 1080000 pixel bytes plus the 54-byte file and info headers, or 1080054, over the 1 MiB
  // limit.
  ExpectDropped("Buddy icon of alice dropped: 1080054 bytes, more than 1048576");
  // None of the refused pictures may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::vector<uint8_t> good = test::MakeBitmap(2, 2);
  Send(imBuddyIcon, good);
  // A 2 by 2 bitmap passes every check and is written to the icon path.
  EXPECT_TRUE(PumpUntil({alice.get(), &bob}, [&] { return std::filesystem::exists(path); }));
}

// Fault mended: a member's user name went into the picture's file name as it
// stood, so a peer named "../x" wrote outside "config/bubbyicon/".
TEST_F(HostMessageBadInput, AUserNameCannotLeadThePictureOutOfItsFolder) {
  Connect("../../evil");
  const std::vector<uint8_t> picture = test::MakeBitmap(3, 3);
  Send(imBuddyIcon, picture);
  // The slashes of the user name appear as "%2F" in the file name, so the picture stays inside the
  // icon folder.
  const auto inside = BuddyIconFolder(bob.Folder()) / "..%2F..%2Fevil.bmp";
  // The configuration is saved a moment after the authentication.
  EXPECT_TRUE(PumpUntil({alice.get(), &bob}, [&] {
    return std::filesystem::exists(inside) &&
           std::filesystem::exists(bob.Folder() / "config" / "config.dat");
  }));
  EXPECT_FALSE(std::filesystem::exists(bob.Folder() / "evil.bmp"));
  EXPECT_FALSE(std::filesystem::exists(bob.Folder() / "config" / "evil.bmp"));
  std::vector<std::string> files;
  // Every regular file under bob's folder is listed, so a file written anywhere else would make
  // the comparison below fail.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bob.Folder())) {
    if (entry.is_regular_file())
      files.push_back(entry.path().lexically_relative(bob.Folder()).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"config/bubbyicon/..%2F..%2Fevil.bmp", "config/config.dat"}))
      << "nothing but the picture (and the saved configuration) was written";
}

TEST(AuthRequestBadInput, EmptyOrOverlongNamesAreRefusedWithResultTwo) {
  test::TLogCapture log;
  TCoreTestHost bob("bob");
  bob.Start();
  bob.SetNewPeerAnswer(true);
  // The three names are empty, 300 bytes long (over 255), and containing a control character.
  for (const std::string& name : {std::string(), std::string(300, 'n'), std::string("a\x01b")}) {
    TCoreTestHost peer(name);
    peer.Start();
    const THCMemberPtr bobAtPeer = peer.AddMemberFor(bob, "some-key");
    peer.members->ConnectAll();
    EXPECT_TRUE(PumpUntil({&peer, &bob}, [&] {
      // The peer's link must end and bob must log the rejection; either alone could be a different
      // failure.
      return bobAtPeer->Link() == nullptr && log.Contains("Authentication NG: bob");
    })) << name.size();
    EXPECT_TRUE(peer.Boxes().empty()) << "refused (2), not a wrong key (1)";
    // A refused peer is neither added as a member nor queued as a new peer, even though bob
    // accepts new peers.
    EXPECT_EQ(bob.members->Count(), 0);
    EXPECT_TRUE(bob.NewPeers().empty());
  }
  // The first name is empty, and "some-key" is 8 bytes.
  EXPECT_TRUE(
      log.Contains("Authentication refused: a user name of 0 bytes and a key of 8 bytes "
                   "(each must be 1 to 255 bytes without control characters)"));
}

}  // namespace
}  // namespace tarnix
