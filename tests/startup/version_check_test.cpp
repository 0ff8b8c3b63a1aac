// The version check: comparing the program's last version number with the
// version file, and the new-version alert.
#include <gtest/gtest.h>

#include "app/startup/StandIns.h"
#include "app/startup/VersionCheck.h"
#include "tarnix/Version.h"
#include "tests/startup/StartupFixture.h"

namespace tarnix::test {
namespace {

TEST(VersionCheckTest, LastVersionNumber) {
  const struct {
    const char* version;
    int expected;
  } kCases[] = {{"0.5.15.123", 123},   {"1.2", 2}, {"7", 7}, {"1.2.x", 0}, {"", 0}, {"1.2.", 0},
                {"1.2.99999999999", 0}};
  for (const auto& c : kCases) EXPECT_EQ(LastVersionNumber(c.version), c.expected) << c.version;
}

// The first line of the fetched text is compared with the last number of the local version. For
// 124 against 123 the alert's text is everything after the first line, with its CRLF breaks kept.
TEST(VersionCheckTest, ComparesTheFirstLineWithTheLastVersionNumber) {
  const std::unique_ptr<ILanguage> language = MakeBuiltInLanguage();
  const std::optional<TAlert> newer =
      VersionCheckAlert("124\r\nBuild 124 is out.\r\nGet it now.\r\n", "0.5.15.123", *language);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->kind, 4);
  EXPECT_EQ(newer->displayTime, 30000);
  EXPECT_EQ(newer->title, "A new version is available");
  EXPECT_EQ(newer->text, "Build 124 is out.\r\nGet it now.\r\n");
  EXPECT_EQ(newer->owner, nullptr);

  // An equal number (123) or a lower one (100) raises nothing, and LF-only breaks are read the
  // same way as CRLF.
  EXPECT_FALSE(VersionCheckAlert("123\r\nsame\r\n", "0.5.15.123", *language));
  EXPECT_FALSE(VersionCheckAlert("100\nolder\n", "0.5.15.123", *language));
  // A file holding only the number line has no body, so no alert is raised even though 124 is
  // newer.
  EXPECT_FALSE(VersionCheckAlert("124\r\n", "0.5.15.123", *language));  // one line only
  EXPECT_FALSE(VersionCheckAlert("", "0.5.15.123", *language));
  // "0.5.x" gives a local number of 0, so a remote 5 is newer; a body without a final break is
  // enough.
  EXPECT_TRUE(VersionCheckAlert("5\nbody", "0.5.x", *language));  // local 0 when not a number
  // A non-numeric first line is not read as 0 the way the local version is; it makes
  // VersionCheckAlert throw.
  EXPECT_THROW(VersionCheckAlert("new!\nbody\n", "0.5.15.123", *language), std::invalid_argument);
}

TEST(VersionCheckTest, SplitLinesKeepsEmptyLinesButNotAFinalBreak) {
  // Both CRLF and LF end a line. An empty line between two breaks is kept, a final break adds no
  // empty entry, and an empty string gives no lines.
  EXPECT_EQ(SplitLines("a\r\n\r\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines("a"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(SplitLines("").empty());
}

// Answers every GET with one text (or fails it), recording the requests.
class TFakeFetch final : public IHttpFetch {
 public:
  TFakeFetch(std::vector<std::string>& requests, std::optional<std::string> answer)
      : requests_(requests), answer_(std::move(answer)) {}
  // Each GET is recorded as "url agent" and answered with the same text; nullopt makes every
  // request fail.
  std::optional<std::string> HttpGet(const std::string& url, const std::string& agent) override {
    requests_.push_back(url + " " + agent);
    return answer_;
  }
  // Pins go into the same list as the GETs, so a test can check that the pin comes first.
  void PinServerKey(const std::string& urlPrefix, const std::string& pin) override {
    requests_.push_back("pin " + urlPrefix + " " + pin);
  }

 private:
  std::vector<std::string>& requests_;
  const std::optional<std::string> answer_;
};

class VersionCheckStartTest : public StartupFixture {
 protected:
  void Serve(std::optional<std::string> answer) {
    world_.http = std::make_shared<TFakeFetch>(requests_, std::move(answer));
  }
  std::vector<std::string> requests_;
};

// With the default settings, Start fetches verup.txt with the agent "tarnix/" plus the program
// version. The newer build shows up as an alert only, with no message box.
TEST_F(VersionCheckStartTest, NewerVersionRaisesTheAlertAtStart) {
  WriteConfig();
  Serve("999999\r\nA newer build.\r\n");
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_EQ(requests_,
            (std::vector<std::string>{"http://tarnix.example.org/tarnix/verup.txt tarnix/" +
                                      std::string(kProgramVersion)}));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].kind, 4);
  EXPECT_EQ(alerts_[0].text, "A newer build.\r\n");
  EXPECT_TRUE(ui_.messageBox.shown.empty());
}

// Either /offline on the command line or vercheck switched off in syscon keeps Start from making
// any request.
TEST_F(VersionCheckStartTest, OfflineModeAndVercheckOffSkipTheCheck) {
  Serve("999999\r\nA newer build.\r\n");
  WriteConfig();
  {
    THost& ctx = MakeContext({"/offline"});
    ASSERT_TRUE(Start(ctx));
    ExitProgram(ctx, true);
  }
  WriteConfig([](const TXMLConfigType& c) { c.GetSyscon().SetVercheck(false); });
  {
    THost& ctx = MakeContext();
    ASSERT_TRUE(Start(ctx));
  }
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(alerts_.empty());
}

// A non-numeric first line, an empty text and a number with no body must all leave Start
// succeeding.
TEST_F(VersionCheckStartTest, BrokenAnswersAndFailedFetchesStaySilent) {
  for (const char* answer : {"garbage\r\nbody\r\n", "", "999999"}) {
    SCOPED_TRACE(answer);
    WriteConfig();
    Serve(answer);
    THost& ctx = MakeContext();
    ASSERT_TRUE(Start(ctx));
    ExitProgram(ctx, true);
  }
  Serve(std::nullopt);  // the request fails
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(ui_.messageBox.shown.empty());
}

// The service URL has no trailing slash, yet verup.txt is fetched below a base ending in "/". With
// a pin set, PinServerKey gets that same base before the GET.
TEST_F(VersionCheckStartTest, AServicePinInTheSettingsCoversEveryUrlBelowTheServiceBase) {
  const std::string base = "https://192.0.2.4:8443/group/";
  const std::string agent = " tarnix/" + std::string(kProgramVersion);
  for (const std::string pin : {"sha256//2HBv8lBMke78FHiIVpb5MSDHh7/MDGtAJFWZ8wAfxy4=", ""}) {
    SCOPED_TRACE(pin);
    requests_.clear();
    WriteConfig([&](const TXMLConfigType& c) {
      c.GetSetting().GetRegistation().SetServiceurl("https://192.0.2.4:8443/group");
      if (!pin.empty()) c.GetSetting().GetRegistation().SetServicepin(pin);
    });
    Serve("1\r\n");
    THost& ctx = MakeContext();
    ASSERT_TRUE(Start(ctx));
    ExitProgram(ctx, true);
    std::vector<std::string> expected;
    if (!pin.empty()) expected.push_back("pin " + base + " " + pin);
    expected.push_back(base + "verup.txt" + agent);
    EXPECT_EQ(requests_, expected);
    // Reading the setting leaves a file without it as it was.
    EXPECT_EQ(SavedConfig().Xml().find("servicepin") != std::string::npos, !pin.empty());
  }
}

// Launch counts 50, 150, 250 and 1050 show the banner; 0, 1, 49, 51, 100 and 200 do not.
TEST(DonationTest, BannerLaunches) {
  for (long long n : {50LL, 150LL, 250LL, 1050LL}) EXPECT_TRUE(IsDonationLaunch(n)) << n;
  for (long long n : {0LL, 1LL, 49LL, 51LL, 100LL, 200LL}) EXPECT_FALSE(IsDonationLaunch(n)) << n;
}

}  // namespace
}  // namespace tarnix::test
