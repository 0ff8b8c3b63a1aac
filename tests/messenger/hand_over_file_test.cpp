// The session hand-over file: its three lines, the running copy's taking of
// it (read, deleted, failures silent) and the bad files a user of the same
// machine could leave in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "messenger/HandOverFile.h"
#include "messenger/MessengerAddin.h"
#include "messenger/RuntimeFolder.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

TEST(HandOverFile, ThreeLinesInOrderWithCrLfAndTakenOnce) {
  TTempFolder folder;
  const fs::path file = folder / kHandOverFileName;
  ASSERT_TRUE(WriteHandOverFile(file, {"me", "you", 1}));
  EXPECT_EQ(ReadFile(file), "MySiginName=me\r\nSessionUser=you\r\nFlag=1\r\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  // An older file is replaced.
  ASSERT_TRUE(WriteHandOverFile(file, {"me2", "", 0}));
  EXPECT_EQ(TakeHandOverFile(file), (THandOver{"me2", "", 0}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(TakeHandOverFile(file), std::nullopt);
}

TEST(HandOverFile, MalformedTextGivesEmptyNamesAndFlagZero) {
  struct Case {
    const char* text;
    THandOver expected;
  };
  const Case cases[] = {
      {"", {}},
      {"MySiginName=me\n", {"me", "", 0}},
      {"SessionUser=you\r\nFlag=x1\r\n", {"", "you", 0}},
      {"Flag=1 \r\n", {"", "", 0}},
      {"Flag=99999999999999\r\n", {"", "", 0}},
      {"Flag=-3\r\nFlag=1\r\n", {"", "", -3}},
      {"flag=1\r\nmysiginname=x\r\n", {"", "", 0}},
      {"MySiginName=a=b\r\nnoequals\r\nSessionUser=\r\n", {"a=b", "", 0}},
      {"Flag=+1", {"", "", 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHandOver(c.text), c.expected) << c.text;
}

TEST(HandOverFile, TenMegabytesAreReadOnlyUpToTheBoundAndDeleted) {
  TTempFolder folder;
  const fs::path file = folder / kHandOverFileName;
  WriteFile(file, "MySiginName=me\r\nSessionUser=" + std::string(10 << 20, 'y') + "\r\nFlag=1\r\n");
  const std::optional<THandOver> taken = TakeHandOverFile(file);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->mySessionName, "me");
  EXPECT_LT(taken->partnerSessionName.size(), kHandOverReadLimit);
  EXPECT_EQ(taken->flag, 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST(HandOverFile, ALinkOrAFifoInItsPlaceIsNeverFollowed) {
  TTempFolder folder;
  const fs::path file = folder / kHandOverFileName;
  const fs::path target = folder / "secret.txt";
  WriteFile(target, "MySiginName=stolen\r\n");
  fs::create_symlink(target, file);
  EXPECT_EQ(TakeHandOverFile(file), std::nullopt);
  EXPECT_EQ(ReadFile(target), "MySiginName=stolen\r\n");
  EXPECT_FALSE(fs::is_symlink(file));

  // Writing replaces the link instead of writing through it.
  fs::create_symlink(target, file);
  ASSERT_TRUE(WriteHandOverFile(file, {"me", "you", 0}));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(target), "MySiginName=stolen\r\n");
  fs::remove(file);

  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(TakeHandOverFile(file), std::nullopt);  // returns at once, no writer needed
}

// A messenger that launched this process for one session.
class TSessionBridge final : public MessengerBridge {
 public:
  bool IsAvailable() override { return session.has_value(); }
  bool RegisterApplication(const TMessengerApplication&) override { return false; }
  bool UnregisterApplication(const std::string&) override { return false; }
  std::optional<TMessengerSession> LaunchingSession(std::int64_t) override { return session; }
  std::optional<TMessengerSession> session;
};

TEST(HandOverSession, TheLaunchedCopyWritesTheFileAndTheRunningCopyTakesItWithTheSameRole) {
  TTempFolder folder;
  const fs::path file = folder / kHandOverFileName;
  TSessionBridge launched;
  launched.session = TMessengerSession{"me@x", "you@y", 0x21};
  std::vector<std::string> boxes;
  TMessengerAddinPorts ports;
  ports.messageBox = [&](const std::string& text, const std::string& caption, unsigned) {
    boxes.push_back(caption + ": " + text);
    return 1;
  };
  ports.wait = [](int) { return true; };
  THCMessengerAddin launchedAddin(launched, ports);

  // The running copy's side: the session step sees the launched copy's role.
  TNoMessengerBridge none;
  std::string received;
  THCMessengerAddin runningAddin(none, ports);
  ASSERT_TRUE(launchedAddin.HandOverSession(file, [&] {
    received = ReadFile(file);
    runningAddin.ReceiveHandOver(file);
    return true;
  }));
  EXPECT_EQ(received, "MySiginName=me\r\nSessionUser=you\r\nFlag=1\r\n");
  EXPECT_FALSE(fs::exists(file));
  // Without a connection service the partner is never found (the plain box
  // with the empty result, then the not-found box).
  EXPECT_EQ(boxes.size(), 2u);

  // No session to read: the fixed text, no file, and this copy still ends.
  boxes.clear();
  TSessionBridge noSession;
  THCMessengerAddin lost(noSession, ports);
  bool sent = false;
  EXPECT_TRUE(lost.HandOverSession(file, [&] { return sent = true; }));
  EXPECT_FALSE(sent);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(boxes, std::vector<std::string>{std::string("tarnix: ") + kSessionNotDetectedText});
}

TEST(RuntimeFolder, IsPrivateToThisUser) {
  const fs::path folder = UserRuntimeFolder();
  EXPECT_TRUE(IsPrivateFolder(folder)) << folder;
  TTempFolder scratch;
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_FALSE(IsPrivateFolder(scratch.Path()));
  fs::permissions(scratch.Path(), fs::perms::owner_all);
  EXPECT_TRUE(IsPrivateFolder(scratch.Path()));
  fs::create_directory_symlink(scratch.Path(), scratch / "link");
  EXPECT_FALSE(IsPrivateFolder(scratch / "link"));
}

}  // namespace
}  // namespace tarnix::test
