// Two real tarnix programs send files through their file plugins over
// loopback. The sending side starts its transfer through the plugin's test
// hook (there is no person to pick the file), the receiving side answers its
// prompt through the other hook; everything else is the real path: offer,
// acceptance, data, digest, naming.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "config/hcConfig.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#ifdef TARNIX_PROGRAM
// A program copy with a download folder of its own.
class TProgram : public TProgramCopy {
 public:
  explicit TProgram(const std::string& name) : TProgramCopy(TARNIX_PROGRAM, "file " + name) {
    fs::create_directories(Downloads());
  }
  fs::path Downloads() const { return Folder() / "downloads"; }
  // Starts with the plugin's test hooks in its environment.
  void Start(TEnvironment hooks) {
    hooks.emplace_back("XDG_DOWNLOAD_DIR", Downloads().string());
    ASSERT_TRUE(TProgramCopy::Start(hooks)) << "cannot start " << (Folder() / "tarnix");
  }
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// Alice sends to bob; both know each other's port, so either can reconnect.
struct TPair {
  TProgram alice{"alice"};
  TProgram bob{"bob"};
  TTempFolder source{"file source"};
  TPair() {
    const int alicePort = FreePort();
    const int bobPort = FreePort();
    alice.Configure("alice", alicePort, "bob", bobPort);
    bob.Configure("bob", bobPort, "alice", alicePort);
  }
  std::string Logs() const { return alice.DebugLog() + "\n---- bob:\n" + bob.DebugLog(); }
  void Run(const fs::path& file, const std::string& announceAs, TEnvironment bobHooks) {
    bob.Start(bobHooks);
    ASSERT_TRUE(bob.WaitServerStarted()) << bob.DebugLog();
    std::string send = "bob\t" + file.string();
    if (!announceAs.empty()) send += "\t" + announceAs;
    alice.Start({{"TARNIX_FILE_TEST_SEND", send}});
  }
};

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// A partial file in folder holds at least bytes.
bool PartialHolds(const fs::path& folder, uint64_t bytes) {
  for (const fs::path& path : FilesIn(folder)) {
    std::error_code error;
    if (path.extension() == ".part" && fs::file_size(path, error) >= bytes) return true;
  }
  return false;
}
#endif

TEST(FileTwoPrograms, A64MiBFileArrivesIdenticalUnderAPlainNameEvenWhenCalledATraversal) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TPair pair;
  const std::string data = RandomBytes(64 << 20, 1);
  const fs::path file = pair.source.Path() / "payload.bin";
  WriteFile(file, data);
  pair.Run(file, "../../etc/passwd", {{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer complete: passwd"); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  EXPECT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer complete: ../../etc/passwd"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  EXPECT_EQ(FilesIn(pair.bob.Downloads()), std::vector<fs::path>{pair.bob.Downloads() / "passwd"});
  EXPECT_TRUE(ReadFile(pair.bob.Downloads() / "passwd") == data);
#endif
}

TEST(FileTwoPrograms, ADeniedFileIsReportedDeniedAndLeavesNothing) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TPair pair;
  const fs::path file = pair.source.Path() / "secret.bin";
  WriteFile(file, RandomBytes(100000, 2));
  pair.Run(file, "", {{"TARNIX_FILE_TEST_ANSWER", "deny"}});
  ASSERT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer denied: secret.bin"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  EXPECT_TRUE(FilesIn(pair.bob.Downloads()).empty());
#endif
}

TEST(FileTwoPrograms, ADigestMismatchFailsAndKeepsTheDataOutOfTheName) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TPair pair;
  const fs::path file = pair.source.Path() / "report.pdf";
  WriteFile(file, RandomBytes(3 << 20, 3));
  pair.Run(file, "",
           {{"TARNIX_FILE_TEST_ANSWER", "accept"}, {"TARNIX_FILE_TEST_CORRUPT_AT", "1234567"}});
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer failed: report.pdf"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  EXPECT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer failed: report.pdf"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  EXPECT_TRUE(FilesIn(pair.bob.Downloads()).empty());
#endif
}

TEST(FileTwoPrograms, ATransferCutHalfWayResumesFromThePartialLengthAndCompletesIdentical) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TPair pair;
  const std::string data = RandomBytes(256 << 20, 4);
  const fs::path file = pair.source.Path() / "movie.mkv";
  WriteFile(file, data);
  pair.Run(file, "", {{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  // The receiver goes away with part of the file.
  uint64_t cutAt = 0;
  ASSERT_TRUE(WaitFor([&] { return PartialHolds(pair.bob.Downloads(), 64u << 20); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  pair.bob.Kill();
  const std::vector<fs::path> left = FilesIn(pair.bob.Downloads());
  ASSERT_EQ(left.size(), 1u);
  cutAt = fs::file_size(left[0]);
  ASSERT_LT(cutAt, data.size()) << "finished before the cut";
  ASSERT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer interrupted: movie.mkv"); },
                      std::chrono::seconds(60)))
      << pair.Logs();

  pair.bob.Start({{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer complete: movie.mkv"); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  EXPECT_TRUE(ReadFile(pair.bob.Downloads() / "movie.mkv") == data);
  // The second run took only what was missing.
  EXPECT_GT(cutAt, 0u);
  EXPECT_TRUE(
      pair.bob.LogHas("File transfer accepted: movie.mkv (from " + std::to_string(cutAt) + ")"))
      << pair.bob.DebugLog();
#endif
}

TEST(FileTwoPrograms, ASenderKilledHalfWayResumesAfterItsRestartAndCompletesIdentical) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TPair pair;
  const std::string data = RandomBytes(256 << 20, 5);
  const fs::path file = pair.source.Path() / "archive.tar";
  WriteFile(file, data);
  pair.Run(file, "", {{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  ASSERT_TRUE(WaitFor([&] { return PartialHolds(pair.bob.Downloads(), 64u << 20); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  // The sender goes away; it is started again without being told to send.
  pair.alice.Kill();
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer interrupted: archive.tar"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  const std::vector<fs::path> left = FilesIn(pair.bob.Downloads());
  ASSERT_EQ(left.size(), 1u);
  const uint64_t cutAt = fs::file_size(left[0]);
  ASSERT_LT(cutAt, data.size()) << "finished before the cut";
  ASSERT_GT(cutAt, 0u);

  pair.alice.Start({});
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer complete: archive.tar"); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  EXPECT_TRUE(ReadFile(pair.bob.Downloads() / "archive.tar") == data);
  // Taken up from the partial file (which may have grown by what the receiver
  // still had to write after the cut), not from zero.
  std::smatch from;
  const std::string log = pair.bob.DebugLog();
  ASSERT_TRUE(std::regex_search(
      log, from, std::regex("File transfer accepted: archive\\.tar \\(from ([1-9][0-9]*)\\)")))
      << log;
  EXPECT_GE(std::stoull(from[1]), cutAt);
  EXPECT_LT(std::stoull(from[1]), data.size());
  // Ended transfers leave the sender's list.
  EXPECT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer complete: archive.tar"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(pair.alice.Folder() / "config" / "file-outgoing.txt").empty(); },
      std::chrono::seconds(10)));
#endif
}

}  // namespace
}  // namespace tarnix::test
