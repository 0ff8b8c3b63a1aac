// "/debug": debug.log in the program folder holds every log line of the run,
// time-stamped, from the start lines to "Finalization complete.".
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/startup/Debugger.h"
#include "core/bus/BusResults.h"
#include "tarnix/Version.h"
#include "tests/startup/StartupFixture.h"

namespace tarnix::test {
namespace {

// The messages of debug.log after checking each line's stamp.
std::vector<std::string> DebugLogMessages(const std::string& text) {
  // Each line must be "[decimal@hex]" with at least six upper-case hex digits, then a space and
  // the message. Group 3 is the message.
  static const std::regex kLine(R"(\[(\d+)@([0-9A-F]{6,})\] (.*))");
  // Every line, including the last, ends in CRLF. A trailing fragment without CRLF is dropped by
  // the break below.
  EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    // A line that fails the pattern is kept whole, so the order and content checks below still see
    // it.
    messages.push_back(match.size() == 4 ? match[3].str() : line);
    start = end + 2;
  }
  return messages;
}

TEST(DebugLineTest, Format) {
  // The hex field is zero-padded to six upper-case digits and widens beyond six when needed. A
  // zero stamp with an empty message still gives the brackets and the trailing space.
  EXPECT_EQ(FormatDebugLine(123456, 0xA2C, "Initializing..."), "[123456@000A2C] Initializing...");
  EXPECT_EQ(FormatDebugLine(4294967295u, 0x1ABCDEF, "x"), "[4294967295@1ABCDEF] x");
  EXPECT_EQ(FormatDebugLine(0, 0, ""), "[0@000000] ");
}

TEST_F(StartupFixture, DebugModeWritesStartAndStopLinesInOrder) {
  WriteConfig();
  // This earlier content must not survive, which is checked below: a debug run rewrites the file
  // rather than appending.
  WriteFile(folder_ / "debug.log", "old run\r\n");
  THost& ctx = MakeContext({"/debug"});
  bool loopRan = false;
  RunProgram(ctx, [&] {
    loopRan = true;
    // While the log is on, "debug" is a service for plugins and WriteLog answers 0.
    ASSERT_NE(ctx.debugService, kNoBusHandle);
    EXPECT_EQ(ctx.services.GetService("debug"), ctx.debugService);
    const char* line = "a plugin's line";
    EXPECT_EQ(ctx.services.CallService(ctx.debugService, 0, reinterpret_cast<std::intptr_t>(line)),
              0);
    // A null line pointer is refused with HCPE_INVALID_ARG instead of being written.
    EXPECT_EQ(ctx.services.CallService(ctx.debugService, 0, 0), HCPE_INVALID_ARG);
    EXPECT_EQ(WriteLog("main loop"), 0);
    ExitProgram(ctx, true);
  });
  ASSERT_TRUE(loopRan);
  // Once the run has ended the log is closed, and WriteLog answers 100 just as it does without
  // "/debug".
  EXPECT_EQ(WriteLog("after the run"), 100);

  const std::vector<std::string> messages = DebugLogMessages(ReadFile(folder_ / "debug.log"));
  const std::vector<std::string> inOrder = {std::string("tarnix Version ") + kProgramVersion,
                                            "StreamWeaver Protocol Version 1.23",
                                            "Initializing...",
                                            "Plugin loaded: system",
                                            "Initialization complete.",
                                            "NotifyEvent: system/loaded",
                                            "Connecting to all members..",
                                            "Server started.",
                                            "a plugin's line",
                                            "main loop",
                                            "Finalizing...",
                                            "NotifyEvent: system/finalize",
                                            "Terminating server...",
                                            "Services cleared.",
                                            "Events cleared.",
                                            "Plugin unloaded: system",
                                            "Handler terminated.",
                                            "Configs Saved.",
                                            "Finalization complete."};
  // The expected lines are matched as a subsequence, so other lines may sit between them. "at"
  // counts how many matched in order, and the failure text names the first one that did not,
  // clamped to the last entry.
  size_t at = 0;
  for (const std::string& message : messages) {
    if (at < inOrder.size() && message == inOrder[at]) ++at;
  }
  EXPECT_EQ(at, inOrder.size()) << "missing or out of order: "
                                << inOrder[std::min(at, inOrder.size() - 1)];
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Finalization complete.");
  for (const std::string& message : messages) {
    EXPECT_NE(message, "old run");
    // "Shutting down." reaches the captured log but never debug.log, so it is written after the
    // debug file is closed.
    EXPECT_NE(message, "Shutting down.");
  }
  EXPECT_GE(log_.IndexOf("Shutting down."), 0);
}

TEST_F(StartupFixture, WithoutDebugThereIsNoLogFileAndNoService) {
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_EQ(ctx.debugService, kNoBusHandle);
  EXPECT_EQ(ctx.services.GetService("debug"), kNoBusHandle);
  EXPECT_EQ(WriteLog("x"), 100);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "debug.log"));
}

// A connection service client that looks at the service registry when
// Finalize frees it, which is after the registries were cleared and before
// the debugger goes.
class TObservingConnectionService final : public IConnectionService {
 public:
  TObservingConnectionService(THost& ctx, std::vector<std::string>& seen)
      : ctx_(ctx), seen_(seen) {}
  ~TObservingConnectionService() override {
    // Records every name still registered at the moment Finalize frees this client.
    for (const auto& entry : ctx_.services.Entries()) seen_.push_back(entry.name);
  }
  bool Login(const std::string&, const std::string&, bool, int) override { return true; }
  void MarkLoggedIn() override {}
  void GetMemberAddresses() override {}
  void Logout() override {}

 private:
  THost& ctx_;
  std::vector<std::string>& seen_;
};

TEST_F(StartupFixture, DebugServiceSurvivesTheClearOfTheServices) {
  // With "/debug", only "debug" is still registered when the client is freed. Without it the
  // registry is already empty.
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    std::vector<std::string> seen;
    // MakeHost copies world_ into each new host, so this factory applies to the host made just
    // below.
    world_.connectionService = [&](THost& ctx) -> std::unique_ptr<IConnectionService> {
      return std::make_unique<TObservingConnectionService>(ctx, seen);
    };
    WriteConfig();
    THost& ctx =
        MakeContext(debug ? std::vector<std::string>{"/debug"} : std::vector<std::string>{});
    ASSERT_TRUE(Start(ctx));
    ExitProgram(ctx, true);
    EXPECT_EQ(seen, debug ? std::vector<std::string>{"debug"} : std::vector<std::string>{});
    // The debugger deletes it as the very last step.
    EXPECT_EQ(ctx.services.Count(), 0);
  }
}

TEST_F(StartupFixture, EchoShowsMainThreadLinesWhileTheStartingPanelIsVisible) {
  // The host is made but not started, yet WriteLog still echoes to the fake main window.
  THost& ctx = MakeContext();
  (void)ctx;
  WriteLog("hidden panel");
  EXPECT_EQ(ui_.mainWindow.echoText, "");
  ui_.mainWindow.startingPanelVisible = true;
  WriteLog("visible panel");
  EXPECT_EQ(ui_.mainWindow.echoText, "visible panel");
  // A line from a worker thread leaves the echo as it was, even while the panel is visible.
  std::thread([] { WriteLog("from another thread"); }).join();
  EXPECT_EQ(ui_.mainWindow.echoText, "visible panel");
}

}  // namespace
}  // namespace tarnix::test
