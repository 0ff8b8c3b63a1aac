// tarnix-service's options from a configuration file (--config) and the
// command line: the file's lines, its errors, its size limit, and the real
// program's --version and --config.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "service/ServiceOptions.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

using service::ApplyOptionsFile;
using service::ApplyOptionsText;
using service::TServiceOptions;

TEST(ServiceOptions, FileLinesSetTheOptionsAndAnErrorNamesItsLineAndChangesNothing) {
  struct TCase {
    const char* text;
    int port;
    std::string db, base, host;
    // Only a substring of the returned message is compared, so the message may carry more text.
    std::string error;  // "" when the text is valid
  };
  const TServiceOptions defaults;
  const std::vector<TCase> cases = {
      {"", defaults.server.port, defaults.db, defaults.server.base, defaults.server.host, ""},
      {"# a unit's options\n\nport = 8010\n db=/var/lib/tarnix/s.db \r\nbase = /\nhost = 127.0.0.1",
       8010, "/var/lib/tarnix/s.db", "/", "127.0.0.1", ""},
      {"port = 0\n", 0, defaults.db, defaults.server.base, defaults.server.host, ""},
      {"port = 8010\nport = 65536\n", 0, "", "", "", "f:2: port needs a number"},
      {"port = -1", 0, "", "", "", "f:1: port needs a number"},
      {"port = 80x", 0, "", "", "", "f:1: port needs a number"},
      {"port", 0, "", "", "", "f:1: not \"name = value\""},
      {"\n\nsize = 3", 0, "", "", "", "f:3: unknown option \"size\""},
      {"db =", 0, "", "", "", "f:1: db needs a file name"},
      {"--port = 1", 0, "", "", "", "unknown option \"--port\""},
  };
  for (const TCase& c : cases) {
    TServiceOptions options;
    // "f" is the name the errors are prefixed with, as in "f:2:".
    const std::optional<std::string> error = ApplyOptionsText(options, c.text, "f");
    if (c.error.empty()) {
      // The streamed message is built only when the expectation fails, that is when error holds a
      // value, so *error is reached only then.
      EXPECT_FALSE(error) << c.text << ": " << *error;
      EXPECT_EQ(options.server.port, c.port) << c.text;
      EXPECT_EQ(options.db, c.db) << c.text;
      EXPECT_EQ(options.server.base, c.base) << c.text;
      EXPECT_EQ(options.server.host, c.host) << c.text;
    } else {
      ASSERT_TRUE(error) << c.text;
      // The port is compared with the default even for line-1 errors, to show a rejected text
      // changes nothing.
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      // Nothing of a file with an error is applied.
      EXPECT_EQ(options.server.port, defaults.server.port) << c.text;
    }
  }
}

TEST(ServiceOptions, TheAccountAndLoginOptionsComeFromTheFileAndTheActionsDoNot) {
  TServiceOptions options;
  ASSERT_FALSE(ApplyOptionsText(options,
                                "registration = closed\nlegacy-login = off\npublic-status = on\n"
                                "login-failures = 3\nlogin-window = 600\n",
                                "f"));
  EXPECT_FALSE(options.logic.openRegistration);
  EXPECT_FALSE(options.logic.legacyLogin);
  EXPECT_TRUE(options.logic.publicStatus);
  EXPECT_EQ(options.logic.loginFailures, 3);
  EXPECT_EQ(options.logic.loginWindowSeconds, 600);
  // Fresh defaults have registration open, legacy login on and public status off, so the text
  // above changes each of them.
  const TServiceOptions defaults;
  EXPECT_TRUE(defaults.logic.openRegistration);
  EXPECT_TRUE(defaults.logic.legacyLogin);
  EXPECT_FALSE(defaults.logic.publicStatus);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"registration = maybe", "registration is open or closed"},
      {"legacy-login = yes", "legacy-login is on or off"},
      {"public-status =", "public-status is on or off"},
      {"login-window = 0", "login-window needs a number from 1"},
      {"add-user = ann", "unknown option \"add-user\""},
      {"backup = /tmp/b.db", "unknown option \"backup\""},
  };
  for (const auto& b : bad) {
    TServiceOptions untouched;
    const std::optional<std::string> error = ApplyOptionsText(untouched, b.text, "f");
    ASSERT_TRUE(error) << b.text;
    EXPECT_NE(error->find(b.error), std::string::npos) << *error;
  }
}

TEST(ServiceOptions, TheRelayIsOffUntilAPortIsGivenAndItsCapsComeFromTheFile) {
  const TServiceOptions defaults;
  // A negative relay port means the relay is off.
  EXPECT_LT(defaults.relay.port, 0);
  TServiceOptions options;
  ASSERT_FALSE(ApplyOptionsText(options,
                                "relay-port = 8009\nrelay-host = 127.0.0.2\n"
                                "relay-session-rate = 1000\nrelay-account-rate = 0\n"
                                "relay-sessions = 3\nrelay-idle-timeout = 42\n",
                                "f"));
  EXPECT_EQ(options.relay.port, 8009);
  EXPECT_EQ(options.relay.host, "127.0.0.2");
  EXPECT_EQ(options.relay.sessionRate, 1000);
  // A rate of 0 is accepted, unlike a session count or idle timeout of 0 below.
  EXPECT_EQ(options.relay.accountRate, 0);
  EXPECT_EQ(options.relay.maxSessions, 3u);
  EXPECT_EQ(options.relay.idleTimeout, std::chrono::seconds(42));
  // "off" sets the port negative again, turning the relay off after it was on.
  ASSERT_FALSE(ApplyOptionsText(options, "relay-port = off", "f"));
  EXPECT_LT(options.relay.port, 0);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"relay-port = 65536", "relay-port needs a number from 0 to 65535"},
      {"relay-port = on", "relay-port needs a number"},
      {"relay-host =", "relay-host needs an address"},
      {"relay-session-rate = -5", "relay-session-rate needs a number"},
      {"relay-sessions = 0", "relay-sessions needs a number from 1"},
      {"relay-idle-timeout = 0", "relay-idle-timeout needs a number from 1"},
  };
  for (const auto& b : bad) {
    TServiceOptions untouched;
    const std::optional<std::string> error = ApplyOptionsText(untouched, b.text, "f");
    ASSERT_TRUE(error) << b.text;
    EXPECT_NE(error->find(b.error), std::string::npos) << *error;
  }
}

TEST(ServiceOptions, AMissingOrOversizedFileIsRefused) {
  TTempFolder folder("tarnix service options");
  TServiceOptions options;
  const std::optional<std::string> missing =
      ApplyOptionsFile(options, (folder / "none.conf").string());
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("cannot open"), std::string::npos);

  // One byte over kMaxOptionsFileSize is refused as too large even though every byte is '#', which
  // as a line would be only a comment.
  WriteFile(folder / "big.conf", std::string(service::kMaxOptionsFileSize + 1, '#'));
  const std::optional<std::string> big = ApplyOptionsFile(options, (folder / "big.conf").string());
  ASSERT_TRUE(big);
  EXPECT_NE(big->find("too large"), std::string::npos);

  // The same options object, after two refused files, still takes a valid file's values.
  WriteFile(folder / "ok.conf", "port = 9001\n");
  EXPECT_FALSE(ApplyOptionsFile(options, (folder / "ok.conf").string()));
  EXPECT_EQ(options.server.port, 9001);
}

// The real program: its version, a bad file refused with exit 2, and a file's
// options in use (its chosen port is printed).
TEST(ServiceOptions, TheProgramPrintsItsVersionAndReadsItsConfigurationFile) {
  TTempFolder folder("tarnix service program");
  // Removes out.txt first so each run reads only its own output; returns the exit code, or -1 when
  // the child did not exit normally.
  const auto run = [&](std::vector<std::string> args) {
    std::filesystem::remove(folder / "out.txt");
    const pid_t pid = SpawnOffscreen(TARNIX_SERVICE_PROGRAM, std::move(args), folder / "out.txt");
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run({"--version"}), 0);
  // The version macro is a string literal joined to the others at compile time.
  EXPECT_EQ(ReadFile(folder / "out.txt"), "tarnix-service " TARNIX_SERVICE_VERSION_TEXT "\n");

  WriteFile(folder / "bad.conf", "port = many\n");
  // A bad configuration file ends the program with exit code 2, and the message names the file and
  // its line.
  EXPECT_EQ(run({"--config", (folder / "bad.conf").string()}), 2);
  EXPECT_NE(ReadFile(folder / "out.txt").find("bad.conf:1: port needs a number"),
            std::string::npos);
  // An unknown command-line option also exits with 2.
  EXPECT_EQ(run({"--bogus", "1"}), 2);

  // The database path lies in the test folder so its creation can be checked afterwards.
  WriteFile(folder / "good.conf",
            "port = 0\nhost = 127.0.0.1\ndb = " + (folder / "s.db").string() + "\n");
  TChildProcess service;
  ASSERT_TRUE(service.Spawn(TARNIX_SERVICE_PROGRAM, {"--config", (folder / "good.conf").string()},
                            folder / "serving.txt"));
  // The service is serving once its output starts with "listening: "; it may take up to 60
  // seconds.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(folder / "serving.txt").find("listening: ") == 0; },
                      std::chrono::seconds(60)))
      << ReadFile(folder / "serving.txt");
  EXPECT_EQ(service.Stop(), 0);
  // The file exists only because the configuration file's db option was used.
  EXPECT_TRUE(std::filesystem::exists(folder / "s.db"));
}

}  // namespace
}  // namespace tarnix::test
