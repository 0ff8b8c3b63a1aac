// The command line's switches and the service addresses they move.
#include <gtest/gtest.h>

#include "app/startup/CommandLine.h"
#include "tests/startup/StartupFixture.h"

namespace tarnix::test {
namespace {

// One parametrized case holds the arguments after the program path, and the registration name, run
// modes and service base that ParseCommandLine should leave behind. The name field also labels the
// generated test.
struct TCommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::string userName;
  TRunModes modes;
  std::string base;
};

// Prints only the case name, so gtest reports a failing parameter by its label and not as a raw
// byte dump.
std::ostream& operator<<(std::ostream& out, const TCommandLineCase& c) {
  return out << c.name;
}

class CommandLineTest : public StartupFixture,
                        public ::testing::WithParamInterface<TCommandLineCase> {};

TEST_P(CommandLineTest, SetsModesNameAndAddresses) {
  const TCommandLineCase& c = GetParam();
  THost& ctx = MakeContext(c.args);
  // The stored name is set to "stored" first. A case that expects "stored" therefore proves the
  // name was left alone, and "nameLast" expecting "" proves that a trailing "/name" sets the empty
  // name.
  ctx.config = ParseConfigText(DefaultConfigText());
  ctx.config.GetSetting().GetRegistation().SetName("stored");
  ParseCommandLine(ctx);

  EXPECT_EQ(ctx.config.GetSetting().GetRegistation().GetName(), c.userName);
  EXPECT_EQ(ctx.modes.debugMode, c.modes.debugMode);
  EXPECT_EQ(ctx.modes.settingMode, c.modes.settingMode);
  EXPECT_EQ(ctx.modes.localMode, c.modes.localMode);
  EXPECT_EQ(ctx.modes.offlineMode, c.modes.offlineMode);
  EXPECT_EQ(ctx.urls.base, c.base);
  // The version file and node page are the base plus a fixed page name. Each case therefore checks
  // that all three addresses move together with the chosen base.
  EXPECT_EQ(ctx.urls.versionFile, c.base + "verup.txt");
  EXPECT_EQ(ctx.urls.node, c.base + "node.php");
  // The connection service never moves.
  EXPECT_EQ(ctx.urls.connectionService, "http://tarnix.example.org/tarnix/serv.php");
}

const std::string kDefaultBase = "http://tarnix.example.org/tarnix/";

// The word after "/name" is always taken as the name, even when it looks like a switch. Switches
// match only in lower case and with the slash. With both "/local" and "/offline", both modes are
// set and the base comes from whichever switch came last.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTest,
    ::testing::Values(
        TCommandLineCase{"none", {}, "stored", {}, kDefaultBase},
        TCommandLineCase{"name", {"/name", "bob"}, "bob", {}, kDefaultBase},
        TCommandLineCase{"nameLast", {"/debug", "/name"}, "", {.debugMode = true}, kDefaultBase},
        TCommandLineCase{"nameTakesNextSwitch", {"/name", "/debug"}, "/debug", {}, kDefaultBase},
        TCommandLineCase{
            "caseSensitive", {"/DEBUG", "/Offline", "debug"}, "stored", {}, kDefaultBase},
        TCommandLineCase{"setting", {"/setting"}, "stored", {.settingMode = true}, kDefaultBase},
        TCommandLineCase{
            "local", {"/local"}, "stored", {.localMode = true}, "http://127.0.0.1:8008/"},
        TCommandLineCase{
            "offline", {"/offline"}, "stored", {.offlineMode = true}, "http://localhost/"},
        TCommandLineCase{"localThenOffline",
                         {"/local", "/offline"},
                         "stored",
                         {.localMode = true, .offlineMode = true},
                         "http://localhost/"},
        TCommandLineCase{"offlineThenLocal",
                         {"/offline", "/local", "/name", "x"},
                         "x",
                         {.localMode = true, .offlineMode = true},
                         "http://127.0.0.1:8008/"}),
    [](const ::testing::TestParamInfo<TCommandLineCase>& info) {
      // Each case name becomes the test's suffix, so it must be unique and a valid identifier.
      return std::string(info.param.name);
    });

TEST(ServiceUrls, ConfiguredBaseMovesEveryAddressAndLocalThenOnlyTheVersionFileAndNodes) {
  TServiceUrls urls = DefaultServiceUrls();
  // An empty configured address leaves every default in place.
  ApplyConfiguredServiceUrl(urls, "");
  EXPECT_EQ(urls.connectionService, "http://tarnix.example.org/tarnix/serv.php");
  ApplyConfiguredServiceUrl(urls, "http://192.0.2.4:8008/group");
  // A configured address without a trailing slash gets one. It moves the connection service as
  // well as the base pages.
  EXPECT_EQ(urls.base, "http://192.0.2.4:8008/group/");
  EXPECT_EQ(urls.connectionService, "http://192.0.2.4:8008/group/serv.php");
  EXPECT_EQ(urls.versionFile, "http://192.0.2.4:8008/group/verup.txt");
  EXPECT_EQ(urls.node, "http://192.0.2.4:8008/group/node.php");
  // Rebasing afterwards moves only the base-derived pages. The connection service stays where the
  // configured address put it.
  RebaseServiceUrls(urls, "http://127.0.0.1:8008/");
  EXPECT_EQ(urls.connectionService, "http://192.0.2.4:8008/group/serv.php");
  EXPECT_EQ(urls.node, "http://127.0.0.1:8008/node.php");
}

TEST(ServiceUrls, OnlyAnHttpAddressEndingInASlashIsABaseAndItsPagesAreWhereTheServiceHasThem) {
  const struct {
    const char* url;
    bool base;
  } cases[] = {
      {"http://tarnix.example.org/tarnix/", true},
      {"https://192.0.2.4:8443/", true},
      {"http://tarnix.example.org/tarnix", false},
      {"ftp://tarnix.example.org/tarnix/", false},
      {"http:///tarnix/", false},
      {"http://host/a b/", false},
      {"http://host/?job=x/", false},
      {"", false},
  };
  // A base needs an http or https scheme, a host and a trailing slash. Spaces and a query part
  // disqualify it.
  for (const auto& c : cases) EXPECT_EQ(IsServiceBaseUrl(c.url), c.base) << c.url;
  // tarnix-service serves its pages at "/app" + base path, the status image below the base.
  const TServicePages pages = ServicePagesOf("http://192.0.2.4:8008/tarnix/");
  // The home page is the scheme, host and port with the path dropped.
  EXPECT_EQ(pages.home, "http://192.0.2.4:8008/");
  EXPECT_EQ(pages.pages, "http://192.0.2.4:8008/app/tarnix/");
  EXPECT_EQ(pages.base, "http://192.0.2.4:8008/tarnix/");
  EXPECT_EQ(ServicePagesOf("https://h/").pages, "https://h/app/");
  // Input that does not parse as an address yields empty pages.
  EXPECT_EQ(ServicePagesOf("not a url").pages, "");
}

TEST_F(StartupFixture, NameFromTheCommandLineIsSavedWithTheConfiguration) {
  WriteConfig();
  THost& ctx = MakeContext({"/name", "erin"});
  // Start reads the written configuration, and the "/name" value replaces the stored name.
  // ExitProgram(ctx, true) then writes the configuration back, which SavedConfig reads from the
  // file.
  ASSERT_TRUE(Start(ctx));
  ExitProgram(ctx, true);
  EXPECT_EQ(SavedConfig().GetSetting().GetRegistation().GetName(), "erin");
}

// What main refuses with the usage text and exit code 2, before anything starts.
TEST(ProgramArguments, KnownOptionsPassAndTheFirstUnknownOneIsNamed) {
  struct TCase {
    std::vector<std::string> args;
    std::optional<std::string> unknown;
  };
  // UnknownArgument returns the first argument it cannot place, or nullopt when all are known.
  // "/name" consumes the next word and may stand last. "/s" silences everything after it only in
  // first position. Qt's "-platform" and "-style" consume a value, so a bare one at the end is
  // unknown.
  const std::vector<TCase> cases = {
      {{"tarnix"}, std::nullopt},
      {{"tarnix", "/debug", "/setting", "/local", "/offline"}, std::nullopt},
      {{"tarnix", "/name", "erin", "/debug"}, std::nullopt},
      {{"tarnix", "/name"}, std::nullopt},  // the empty name
      {{"tarnix", "--help"}, std::nullopt},
      {{"tarnix", "--version", "--quit"}, std::nullopt},
      {{"tarnix", "-platform", "offscreen", "-style", "fusion"}, std::nullopt},
      // A messenger's launch line is taken as it comes.
      {{"tarnix", "/s", "anything", "--else"}, std::nullopt},
      {{"tarnix", "--bogus"}, "--bogus"},
      {{"tarnix", "/debug", "/nmae", "erin"}, "/nmae"},
      {{"tarnix", "/debug", "/s"}, "/s"},  // "/s" counts only first
      {{"tarnix", "file.txt"}, "file.txt"},
      {{"tarnix", "/name", "x", "-platform"}, "-platform"},  // Qt's options need a value
      {{"tarnix", "--headless", "/offline"}, std::nullopt},
  };
  for (const TCase& c : cases) {
    std::string line;
    // The joined line only labels a failing case in the output.
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(UnknownArgument(c.args), c.unknown) << line;
  }
}

}  // namespace
}  // namespace tarnix::test
