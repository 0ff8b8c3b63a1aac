// The real tarnix program, started in a copied program folder on the
// offscreen platform: it comes up, and a SIGTERM ends it in order, saving its
// configuration and closing its debug log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "tarnix/Version.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

// Declares the process environment, which the C library keeps and does not declare in any of the
// shown headers.
extern char** environ;

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder holding a copy of the built program, with its plugins
// and language folders when they exist. The program's configuration and debug.log are then read
// from that folder, so tests never share state.
class TarnixProgramTest : public ::testing::Test {
 protected:
  TarnixProgramTest() : folder_("tarnix program test") {
    const fs::path built = TARNIX_PROGRAM;
    // Copies into a new folder, so the destination cannot already exist; a failed copy throws and
    // the test never starts.
    fs::copy_file(built, folder_ / "tarnix");
    for (const char* sub : {"plugins", "language"}) {
      if (fs::is_directory(built.parent_path() / sub)) {
        fs::copy(built.parent_path() / sub, folder_ / sub, fs::copy_options::recursive);
      }
    }
  }

  // Kills and reaps a program that is still running, so no process outlives a failed test.
  // WaitForExit sets pid_ to 0 once it has reaped the child, so a program that already ended is
  // skipped here.
  ~TarnixProgramTest() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The configuration file's location follows from the program folder, the same rule the program
  // uses to find it.
  ConfigFile File() const { return ConfigFile::ForProgramFolder(folder_.Path()); }

  // Writes the default configuration with the profile marked as configured, so the program starts
  // as already set up. The first-run test leaves this out. The config folder is made first so the
  // save has somewhere to go.
  void WriteConfiguredConfig() {
    const TXMLConfigType config = ParseConfigText(DefaultConfigText());
    config.GetSetting().GetProfile().SetConfigured(true);
    fs::create_directories(folder_ / "config");
    SaveConfig(config, File());
  }

  // The program's own output (Qt's notes on the offscreen platform) goes to
  // a file, shown when a test fails.
  void StartProgram(std::vector<std::string> args) {
    // The child's output is redirected to output.txt, and the same file is reused by every start
    // in a test.
    pid_ = SpawnOffscreen(folder_ / "tarnix", std::move(args), folder_ / "output.txt");
    ASSERT_GT(pid_, 0) << "cannot start " << (folder_ / "tarnix");
  }

  std::string DebugLog() const {
    // Puts both files into one text so that a failed assertion prints everything the program
    // wrote.
    return ReadFile(folder_ / "debug.log") + "\n-- output:\n" + ReadFile(folder_ / "output.txt");
  }

  bool LogHas(const std::string& message) const {
    // Matches a whole log line: the message must follow "] " and end with CRLF. For example,
    // waiting for "Initializing..." does not match "Initialization complete.".
    return ReadFile(folder_ / "debug.log").find("] " + message + "\r\n") != std::string::npos;
  }

  // The exit status once the program has ended, nullopt when it did not end in time.
  std::optional<int> WaitForExit() {
    // Polls waitpid without blocking for up to 60 seconds, so a hung program fails the test
    // instead of blocking it.
    int status = 0;
    const bool ended =
        WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60));
    if (!ended) return std::nullopt;
    // The child is reaped, so its pid must not be signalled again by the destructor.
    pid_ = 0;
    // A death by signal is reported as 128 plus the signal number, so an unhandled SIGTERM gives
    // 143, never 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The messages of debug.log in order.
  std::vector<std::string> Messages() const {
    // Only lines ending in CRLF count, so a last line that is still being written is left out.
    std::vector<std::string> messages;
    const std::string text = ReadFile(folder_ / "debug.log");
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      if (end == std::string::npos) break;
      const std::string line = text.substr(start, end - start);
      const size_t close = line.find("] ");
      // Drops everything up to and including the first "] ", so "abc] Initializing..." gives
      // "Initializing...". A line without "] " is kept whole.
      messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
      start = end + 2;
    }
    return messages;
  }

  TTempFolder folder_;
  // Non-zero only while a started program has not yet been reaped.
  pid_t pid_ = 0;
};

TEST_F(TarnixProgramTest, OfflineRunEndsInOrderOnSigtermAndSavesItsConfiguration) {
  // A configured profile lets the run go on through to "Server started." without first-run
  // dialogs.
  WriteConfiguredConfig();
  StartProgram({"/offline", "/debug"});
  ASSERT_TRUE(WaitFor([&] { return LogHas("Server started."); }, std::chrono::seconds(60)))
      << DebugLog();
  // SIGTERM is sent only after the server has started, so the whole shut-down sequence must run.
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const std::optional<int> status = WaitForExit();
  ASSERT_TRUE(status) << "tarnix did not end after SIGTERM";
  // A status of 0 shows that the program handled SIGTERM and exited by itself, rather than being
  // killed by the signal.
  EXPECT_EQ(*status, 0);

  // The configuration was saved by the shut-down: this run counted itself.
  const TXMLConfigType saved = LoadConfig(File());
  // The count in the saved file is 1 after this single run, which shows that the shut-down wrote
  // the configuration.
  EXPECT_EQ(saved.GetSyscon().GetLaunchnum(), 1);
  EXPECT_TRUE(saved.GetSetting().GetProfile().GetConfigured());

  const std::vector<std::string> expected = {std::string("tarnix Version ") + kProgramVersion,
                                             "StreamWeaver Protocol Version 1.23",
                                             "Initializing...",
                                             "Initialization complete.",
                                             "Connecting to all members..",
                                             "Server started.",
                                             "Finalizing...",
                                             "Services cleared.",
                                             "Events cleared.",
                                             "Handler terminated.",
                                             "Configs Saved.",
                                             "Finalization complete."};
  const std::vector<std::string> messages = Messages();
  // Checks that the expected messages appear in this order while allowing other lines in between.
  // at counts the matches so far. For example, if "Events cleared." is missing, at stops at 8 and
  // none of the later messages can match.
  size_t at = 0;
  for (const std::string& m : messages) {
    if (at < expected.size() && m == expected[at]) ++at;
  }
  EXPECT_EQ(at, expected.size()) << DebugLog();
  ASSERT_FALSE(messages.empty());
  // Nothing may be logged after the end of finalisation.
  EXPECT_EQ(messages.back(), "Finalization complete.");
}

// No configuration is written, so the program takes its first-run path. SIGTERM arrives while that
// path would be waiting on its dialogs.
TEST_F(TarnixProgramTest, FirstRunEndsOnSigtermWithoutWaitingForItsDialogs) {
  StartProgram({"/offline", "/debug"});
  ASSERT_TRUE(WaitFor([&] { return LogHas("Initialization complete."); }, std::chrono::seconds(60)))
      << DebugLog();
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const std::optional<int> status = WaitForExit();
  ASSERT_TRUE(status) << "tarnix waited for its first-run dialogs";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(LogHas("Finalization complete.")) << DebugLog();
  // The first run ended before the folder "config" was made: nothing saved.
  EXPECT_FALSE(fs::exists(File().path));
}

TEST_F(TarnixProgramTest, SettingStartIsCancelledBySigtermAndEndsBeforeGoingOnline) {
  WriteConfiguredConfig();
  // /setting opens the settings dialog before the program goes online.
  StartProgram({"/offline", "/debug", "/setting"});
  ASSERT_TRUE(WaitFor([&] { return LogHas("Initialization complete."); }, std::chrono::seconds(60)))
      << DebugLog();
  // The settings dialog waits modally, so nothing ends by itself; the
  // shutdown answers it with Cancel, which ends the program without going online.
  EXPECT_FALSE(LogHas("Finalizing...")) << DebugLog();
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const std::optional<int> status = WaitForExit();
  ASSERT_TRUE(status) << "tarnix waited for its settings dialog";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(LogHas("Finalization complete.")) << DebugLog();
  EXPECT_FALSE(LogHas("Server started.")) << DebugLog();
  EXPECT_FALSE(LogHas("Connecting to all members..")) << DebugLog();
}

TEST_F(TarnixProgramTest, HelpAndVersionNeedNoDisplay) {
  // --version must print exactly one line and exit 0, with no display.
  StartProgram({"/offline", "--version"});
  std::optional<int> status = WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(folder_ / "output.txt"), std::string("tarnix ") + kProgramVersion + "\n");
  StartProgram({"--help"});
  status = WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // Searched for rather than compared, because the file from the first start is reused.
  EXPECT_NE(ReadFile(folder_ / "output.txt").find("Usage: tarnix"), std::string::npos);
  // Neither start may create the configuration folder.
  EXPECT_FALSE(fs::exists(folder_ / "config"));
}

}  // namespace
}  // namespace tarnix::test
