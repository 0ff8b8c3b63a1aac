// Two real tarnix programs, each in a program folder of its own, started with
// "/offline" on the offscreen Qt platform: the one that has the other as a
// member connects at start, the two generate and adopt a key, authenticate,
// exchange their profiles and pictures, and both configuration files hold the
// same key when the programs have ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "core/manager/BuddyIcon.h"
#include "tests/support/BitmapBytes.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"
#include "transport/secure/TlsIdentity.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#ifdef TARNIX_PROGRAM
// A configuration whose display name differs from the user name, so that the
// exchanged profile shows in the peer's member entry.
TXMLConfigType ConfiguredAtHome(const std::string& userName, int port) {
  const TXMLConfigType config = TProgramCopy::Configured(userName, port);
  config.GetSetting().GetProfile().SetDispname(userName + " at home");
  return config;
}

TXMLMemberType FindMember(const TXMLConfigType& config, const std::string& name) {
  const TXMLMemberListType list = config.GetMemberList();
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Item(i).GetName() == name) return list.Item(i);
  }
  return {};
}

#endif

TEST(TwoPrograms, MembersWithEmptyKeysMeetAuthenticateAndKeepTheSameKey) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TProgramCopy alice(TARNIX_PROGRAM, "two programs alice");
  TProgramCopy bob(TARNIX_PROGRAM, "two programs bob");
  const int alicePort = FreePort();
  const int bobPort = FreePort();

  const TXMLConfigType bobConfig = ConfiguredAtHome("bob", bobPort);
  TProgramCopy::AddMember(bobConfig, "alice", 0, "");
  bob.Save(bobConfig);

  const TXMLConfigType aliceConfig = ConfiguredAtHome("alice", alicePort);
  TProgramCopy::AddMember(aliceConfig, "bob", bobPort, "");
  alice.Save(aliceConfig);
  const std::vector<uint8_t> picture = MakeBitmap(5, 4);
  WriteFile(OwnBuddyIconPath(alice.Folder()), std::string(picture.begin(), picture.end()));

  ASSERT_TRUE(bob.Start());
  ASSERT_TRUE(bob.WaitServerStarted()) << bob.DebugLog();
  ASSERT_TRUE(alice.Start());
  ASSERT_TRUE(WaitFor(
      [&] {
        return alice.LogHas("Authentication OK: bob") && bob.LogHas("Authentication OK: alice");
      },
      std::chrono::seconds(60)))
      << alice.DebugLog() << "\n---- bob:\n"
      << bob.DebugLog();
  EXPECT_TRUE(alice.LogHas("Trying authentication to bob"));
  const fs::path received = BuddyIconPath(bob.Folder(), "alice");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(received); }, std::chrono::seconds(60)));

  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();
  EXPECT_TRUE(alice.LogHas("Disconnecting..bob"));
  EXPECT_EQ(ReadFile(received), std::string(picture.begin(), picture.end()));

  const TXMLConfigType aliceSaved = alice.Saved();
  const TXMLConfigType bobSaved = bob.Saved();
  const TXMLMemberType bobEntry = FindMember(aliceSaved, "bob");
  const TXMLMemberType aliceEntry = FindMember(bobSaved, "alice");
  ASSERT_FALSE(bobEntry.IsNull());
  ASSERT_FALSE(aliceEntry.IsNull());
  EXPECT_TRUE(std::regex_match(bobEntry.GetAuth(), std::regex("[0-9a-f]{32}")))
      << bobEntry.GetAuth();
  EXPECT_EQ(aliceEntry.GetAuth(), bobEntry.GetAuth());
  EXPECT_EQ(aliceEntry.GetDispname(), "alice at home");
  EXPECT_EQ(bobEntry.GetDispname(), "bob at home");
  // Bob's entry had neither address nor port: it learned both from alice.
  EXPECT_EQ(aliceEntry.GetAddr(), "127.0.0.1");
  EXPECT_EQ(aliceEntry.GetPort(), alicePort);
  // They met over TLS: each pinned the identity the other keeps in its
  // configuration folder, readable by its owner only.
  for (const auto* program : {&alice, &bob}) {
    for (const char* file : {"identity.key", "identity.crt"}) {
      const fs::path path = program->Folder() / "config" / file;
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << path;
    }
  }
  EXPECT_EQ(bobEntry.GetFingerprint(),
            TTlsIdentity::LoadOrCreate(bob.Folder() / "config").Fingerprint());
  EXPECT_EQ(aliceEntry.GetFingerprint(),
            TTlsIdentity::LoadOrCreate(alice.Folder() / "config").Fingerprint());
#endif
}

}  // namespace
}  // namespace tarnix::test
