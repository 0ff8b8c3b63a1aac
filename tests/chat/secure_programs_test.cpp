// Two real tarnix programs link over TLS through a relay that records every
// byte it forwards, as an observer on the path would: they authenticate, a
// chat message and a file travel intact, and the recording holds neither the
// banner, nor the member key, nor the chat text, nor the file's content or name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "config/hcConfig.h"
#include "plugins/chat/ChatHistory.h"
#include "plugins/chat/ChatMessage.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;
using chat::TChatHistory;
using chat::TDelivery;
using chat::TStoredMessage;

bool Holds(const std::string& haystack, const std::string& needle) {
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

TEST(SecurePrograms, ChatAndAFileCrossARecordingRelayUnreadable) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TProgramCopy alice(TARNIX_PROGRAM, "secure alice");
  TProgramCopy bob(TARNIX_PROGRAM, "secure bob");
  TTempFolder source("secure source");
  const int alicePort = FreePort();
  const int bobPort = FreePort();
  TTcpRelay relay(bobPort);
  // Alice reaches bob only through the relay; bob learns nothing to reach
  // alice by, so the one link is the relayed one.
  alice.Configure("alice", alicePort, "bob", relay.Port());
  bob.Configure("bob", bobPort, "alice", 0);
  fs::create_directories(bob.Folder() / "downloads");

  TStoredMessage message;
  message.member = "bob";
  message.id = chat::NewMessageId();
  message.outgoing = true;
  message.sentMs = 1765555555000;
  message.text = "meet me at the old mill at nine, bring the map";
  message.delivery = TDelivery::NotDelivered;
  message.attempts = 1;
  {
    TChatHistory history(alice.Folder() / "config" / "chat.sqlite3");
    ASSERT_TRUE(history.Add(message));
  }
  std::string content;
  for (int i = 0; content.size() < (4u << 20); ++i) {
    content += "confidential ledger line " + std::to_string(i) + "\n";
  }
  const fs::path file = source.Path() / "quarterly-ledger.txt";
  WriteFile(file, content);

  ASSERT_TRUE(bob.Start({{"XDG_DOWNLOAD_DIR", (bob.Folder() / "downloads").string()},
                         {"TARNIX_FILE_TEST_ANSWER", "accept"}}));
  ASSERT_TRUE(bob.WaitServerStarted()) << bob.DebugLog();
  ASSERT_TRUE(alice.Start({{"TARNIX_FILE_TEST_SEND", "bob\t" + file.string()}}));
  const auto logs = [&] { return alice.DebugLog() + "\n---- bob:\n" + bob.DebugLog(); };
  ASSERT_TRUE(WaitFor([&] { return bob.LogHas("File transfer complete: quarterly-ledger.txt"); },
                      std::chrono::seconds(120)))
      << logs();
  ASSERT_TRUE(WaitFor(
      [&] {
        TChatHistory history(alice.Folder() / "config" / "chat.sqlite3");
        const auto stored = history.Find("bob", message.id);
        return stored && stored->delivery == TDelivery::Delivered;
      },
      std::chrono::seconds(60)))
      << logs();
  EXPECT_EQ(ReadFile(bob.Folder() / "downloads" / "quarterly-ledger.txt"), content);
  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << bob.DebugLog();
  {
    TChatHistory history(bob.Folder() / "config" / "chat.sqlite3");
    const auto received = history.Find("alice", message.id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->text, message.text);
  }

  const std::string key = alice.Saved().GetMemberList().Item(0).GetAuth();
  ASSERT_EQ(key.size(), 32u);
  const std::string wire = relay.Recorded();
  ASSERT_GT(wire.size(), content.size());
  EXPECT_FALSE(Holds(wire, "StreamWeaver"));
  EXPECT_FALSE(Holds(wire, key));
  EXPECT_FALSE(Holds(wire, "old mill"));
  EXPECT_FALSE(Holds(wire, "confidential ledger"));
  EXPECT_FALSE(Holds(wire, "quarterly-ledger"));
  EXPECT_FALSE(Holds(wire, "alice"));
#endif
}

}  // namespace
}  // namespace tarnix::test
