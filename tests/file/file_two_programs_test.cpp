// Two real tarnix programs send files through their file plugins over
// loopback. The sending side starts its transfer through the plugin's test
// hook (there is no person to pick the file), the receiving side answers its
// prompt through the other hook; everything else is the real path: offer,
// acceptance, data, digest, naming.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "config/hcConfig.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProcessUsage.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/SizeLimitedFolder.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#ifdef TARNIX_PROGRAM
// A program copy with a download folder of its own.
class TProgram : public TProgramCopy {
 public:
  explicit TProgram(const std::string& name) : TProgramCopy(TARNIX_PROGRAM, "file " + name) {
    downloads_ = Folder() / "downloads";
    fs::create_directories(downloads_);
  }
  const fs::path& Downloads() const { return downloads_; }
  void UseDownloads(const fs::path& folder) { downloads_ = folder; }
  // Starts with the plugin's test hooks in its environment.
  void Start(TEnvironment hooks) {
    hooks.emplace_back("XDG_DOWNLOAD_DIR", Downloads().string());
    ASSERT_TRUE(TProgramCopy::Start(hooks)) << "cannot start " << (Folder() / "tarnix");
  }

 private:
  fs::path downloads_;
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

// The files in folder and below it (partial files live in a folder of their own).
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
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

// A receiver killed half way and started again: the offer it accepted goes on
// from its partial file without a question, or, when the person asked for it
// (<file resume="ask"/>), after a prompt that names the resume point.
TEST(FileTwoPrograms, ATransferCutHalfWayResumesFromThePartialLengthAndCompletesIdentical) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const struct {
    const char* name;
    bool asks;
  } cases[] = {{"accepted before", false}, {"asked again", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPair pair;
    {
      const TXMLConfigType config = pair.bob.Saved();
      config.GetSyscon().SetLanguage("english");  // the prompt's words below
      pair.bob.Save(config);
    }
    // The prompt as the debug log has it; "offered" is the whole file's.
    const std::regex offered(
        "File offer asked: alice wants to send you \"movie\\.mkv\" \\(256[.0]* MiB\\)\\.");
    const std::regex resumed(
        "File offer asked: alice wants to send you \"movie\\.mkv\": resume from ([0-9.]+) MiB of "
        "256[.0]* MiB\\.");
    const std::string data = RandomBytes(256 << 20, 4);
    const fs::path file = pair.source.Path() / "movie.mkv";
    WriteFile(file, data);
    pair.Run(file, "", {{"TARNIX_FILE_TEST_ANSWER", "accept"}});
    // The receiver goes away with part of the file.
    ASSERT_TRUE(WaitFor([&] { return PartialHolds(pair.bob.Downloads(), 64u << 20); },
                        std::chrono::seconds(120)))
        << pair.Logs();
    pair.bob.Kill();
    ASSERT_TRUE(std::regex_search(pair.bob.DebugLog(), offered)) << pair.bob.DebugLog();
    const std::vector<fs::path> left = FilesIn(pair.bob.Downloads());
    ASSERT_EQ(left.size(), 1u);
    const uint64_t cutAt = fs::file_size(left[0]);
    ASSERT_LT(cutAt, data.size()) << "finished before the cut";
    ASSERT_GT(cutAt, 0u);
    ASSERT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer interrupted: movie.mkv"); },
                        std::chrono::seconds(60)))
        << pair.Logs();

    // The second run's log on its own.
    fs::rename(pair.bob.Folder() / "debug.log", pair.bob.Folder() / "first-run.log");
    if (c.asks) {
      const TXMLConfigType config = pair.bob.Saved();
      pugi::xml_node plugins = config.GetSetting().GetPlugin().Node();
      pugi::xml_node settings = plugins.child("file");
      if (!settings) settings = plugins.append_child("file");
      settings.append_attribute("resume") = "ask";
      pair.bob.Save(config);
      pair.bob.Start({{"TARNIX_FILE_TEST_ANSWER", "accept"}});
    } else {
      pair.bob.Start({});  // no answer hook: a prompt would stay unanswered
    }
    ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer complete: movie.mkv"); },
                        std::chrono::seconds(120)))
        << pair.Logs();
    EXPECT_TRUE(ReadFile(pair.bob.Downloads() / "movie.mkv") == data);
    // The second run took only what was missing.
    EXPECT_TRUE(
        pair.bob.LogHas("File transfer accepted: movie.mkv (from " + std::to_string(cutAt) + ")"))
        << pair.bob.DebugLog();
    const std::string log = pair.bob.DebugLog();
    EXPECT_EQ(pair.bob.LogCount("File offer accepted before, not asked again: movie.mkv"),
              c.asks ? 0 : 1)
        << log;
    std::smatch asked;
    const bool prompted = std::regex_search(log, asked, resumed);
    EXPECT_EQ(prompted, c.asks) << log;
    if (prompted) {
      EXPECT_NEAR(std::stod(asked[1]), static_cast<double>(cutAt) / (1 << 20), 0.01) << log;
    }
    EXPECT_FALSE(std::regex_search(log, offered)) << "the whole file offered again: " << log;
  }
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

#ifdef TARNIX_PROGRAM
// The descriptors of pid open on files in folder.
int OpenIn(pid_t pid, const fs::path& folder) {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(it->path(), unreadable);
    if (!unreadable && target.string().rfind(folder.string() + "/", 0) == 0) ++count;
  }
  return count;
}
#endif

// Every file sent once kept its descriptor, its reading thread and its
// buffers in the sender until it ended: a finished transfer lets go of them.
TEST(FileTwoPrograms, TheSenderLetsGoOfEachFileOnceItIsSent) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TPair pair;
  constexpr int kFiles = 6;
  std::vector<std::string> data;
  std::string send;
  for (int i = 0; i < kFiles; ++i) {
    data.push_back(RandomBytes((3 << 20) + i, 10 + i));
    const fs::path file = pair.source.Path() / ("part" + std::to_string(i) + ".bin");
    WriteFile(file, data.back());
    send += "bob\t" + file.string() + "\n";
  }
  pair.bob.Start({{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  ASSERT_TRUE(pair.bob.WaitServerStarted()) << pair.bob.DebugLog();
  pair.alice.Start({{"TARNIX_FILE_TEST_SEND", send}});
  const pid_t alice = pair.alice.Pid();

  ASSERT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer complete: part0.bin"); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  // The second file may be under way here: it holds its file and its thread.
  const TProcessUsage first = UsageOf(alice);
  ASSERT_GT(first.threads, 0);
  const std::string last = "File transfer complete: part" + std::to_string(kFiles - 1) + ".bin";
  ASSERT_TRUE(WaitFor([&] { return pair.alice.LogHas(last); }, std::chrono::seconds(180)))
      << pair.Logs();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(ReadFile(pair.bob.Downloads() / ("part" + std::to_string(i) + ".bin")) == data[i])
        << i;
  }
  // Nothing of the sent files stays open, and the sender holds no more than
  // it did with the second file under way.
  EXPECT_TRUE(
      WaitFor([&] { return OpenIn(alice, pair.source.Path()) == 0; }, std::chrono::seconds(30)))
      << OpenIn(alice, pair.source.Path()) << " sent files still open";
  TProcessUsage now;
  EXPECT_TRUE(WaitFor(
      [&] {
        now = UsageOf(alice);
        return now.descriptors <= first.descriptors && now.threads <= first.threads;
      },
      std::chrono::seconds(30)))
      << "descriptors " << first.descriptors << " -> " << now.descriptors << ", threads "
      << first.threads << " -> " << now.threads;
  ASSERT_EQ(pair.alice.Stop(), std::optional<int>(0)) << pair.alice.DebugLog();
#endif
}

// A download folder that fills up mid-transfer: the receiver stops taking data
// for it, keeps what it wrote (no hole, nothing counted that is not there),
// says so, and goes on from the last byte written once there is room.
TEST(FileTwoPrograms, AFullDownloadFolderStopsTheTransferAndResumesFromTheLastByteWritten) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TSizeLimitedFolder downloads("file downloads", 160u << 20);
  if (!downloads.Mounted()) GTEST_SKIP() << downloads.Why();
  TPair pair;
  const std::string data = RandomBytes(128u << 20, 21);
  const fs::path file = pair.source.Path() / "big.bin";
  WriteFile(file, data);
  pair.bob.UseDownloads(downloads.Path());
  pair.Run(file, "", {{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  const fs::path partial = [&] {
    fs::path found;
    WaitFor(
        [&] {
          for (const fs::path& path : FilesIn(downloads.Path())) {
            std::error_code error;
            if (path.extension() == ".part" && fs::file_size(path, error) >= (8u << 20)) {
              found = path;
            }
          }
          return !found.empty();
        },
        std::chrono::seconds(120));
    return found;
  }();
  ASSERT_FALSE(partial.empty()) << pair.Logs();
  // The folder fills up while the data flows.
  const fs::path filler = downloads.Path() / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    off_t end = 0;
    for (off_t step : {off_t{1} << 20, off_t{4} << 10}) {
      while (::posix_fallocate(fd, end, step) == 0) end += step;
    }
    ::close(fd);
    ASSERT_GT(end, 0);
  }
  ASSERT_LT(fs::file_size(partial), data.size()) << "finished before the folder was full";

  ASSERT_TRUE(WaitFor(
      [&] {
        return pair.bob.DebugLog().find("File transfer waiting for room: big.bin (") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << pair.Logs();
  // The sender stopped: its task ended, to be taken up again.
  ASSERT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer interrupted: big.bin"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  std::smatch written;
  const std::string log = pair.bob.DebugLog();
  ASSERT_TRUE(std::regex_search(log, written,
                                std::regex("File transfer waiting for room: big\\.bin \\(([0-9]+) "
                                           "written, ([0-9]+) bytes needed\\)")))
      << log;
  const uint64_t kept = std::stoull(written[1]);
  EXPECT_EQ(std::stoull(written[2]), data.size() - kept);
  // What the partial file holds is the file's beginning, nothing more.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(partial) == kept; }, std::chrono::seconds(30)))
      << fs::file_size(partial) << " bytes in the partial file, " << kept << " written";
  EXPECT_TRUE(ReadFile(partial) == data.substr(0, kept));

  fs::remove(filler);
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer complete: big.bin"); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  EXPECT_TRUE(ReadFile(downloads.Path() / "big.bin") == data);
  EXPECT_TRUE(
      pair.bob.LogHas("File transfer accepted: big.bin (from " + std::to_string(kept) + ")"))
      << pair.bob.DebugLog();
  EXPECT_TRUE(WaitFor([&] { return pair.alice.LogHas("File transfer complete: big.bin"); },
                      std::chrono::seconds(60)))
      << pair.Logs();
  EXPECT_EQ(FilesIn(downloads.Path()).size(), 1u);
  ASSERT_EQ(pair.alice.Stop(), std::optional<int>(0)) << pair.alice.DebugLog();
  ASSERT_EQ(pair.bob.Stop(), std::optional<int>(0)) << pair.bob.DebugLog();
#endif
}

// An offer accepted while the folder has no room for it waits, answered
// once there is, instead of a dialog that nobody may be there to close.
TEST(FileTwoPrograms, AnOfferAcceptedIntoAFullFolderIsTakenOnceThereIsRoom) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  TSizeLimitedFolder downloads("file downloads", 16u << 20);
  if (!downloads.Mounted()) GTEST_SKIP() << downloads.Why();
  const fs::path filler = downloads.Path() / "filler";
  WriteFile(filler, std::string(12u << 20, 'x'));
  TPair pair;
  const std::string data = RandomBytes(8u << 20, 22);
  const fs::path file = pair.source.Path() / "later.bin";
  WriteFile(file, data);
  pair.bob.UseDownloads(downloads.Path());
  pair.Run(file, "", {{"TARNIX_FILE_TEST_ANSWER", "accept"}});
  ASSERT_TRUE(WaitFor(
      [&] {
        return pair.bob.DebugLog().find("File transfer waiting for room: later.bin (0 written, " +
                                        std::to_string(data.size()) + " bytes needed)") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << pair.Logs();
  fs::remove(filler);
  ASSERT_TRUE(WaitFor([&] { return pair.bob.LogHas("File transfer complete: later.bin"); },
                      std::chrono::seconds(120)))
      << pair.Logs();
  EXPECT_TRUE(ReadFile(downloads.Path() / "later.bin") == data);
  ASSERT_EQ(pair.alice.Stop(), std::optional<int>(0)) << pair.alice.DebugLog();
  ASSERT_EQ(pair.bob.Stop(), std::optional<int>(0)) << pair.bob.DebugLog();
#endif
}

}  // namespace
}  // namespace tarnix::test
