// The language step of start-up with the shipped language provider in a
// scratch program folder: no provider or no loadable language ends start-up
// with Fatal Error 006; with one, every text of the host comes through the
// reader; the first run offers the language folders, preselects the locale's
// language and speaks the chosen one from then on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/startup/LanguageSubsystem.h"
#include "tests/startup/StartupFixture.h"
#include "tests/support/FreePort.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

const fs::path kShippedPlugins = TARNIX_SHIPPED_PLUGIN_DIR;
const fs::path kLanguageSources = TARNIX_LANGUAGE_SOURCE_DIR;

class LanguageStartup : public StartupFixture {
 protected:
  LanguageStartup() {
    PlugLanguage(world_);
    fs::create_directories(folder_ / "plugins");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  void InstallProvider() {
    fs::copy_file(kShippedPlugins / "language.so", folder_ / "plugins" / "language.so");
  }
  void InstallLanguages() {
    fs::copy(kLanguageSources, folder_ / "language", fs::copy_options::recursive);
  }
  void Configure(const std::string& language, bool configured = true) {
    WriteConfig([&](const TXMLConfigType& c) {
      c.GetSetting().GetServer().SetPort(FreePort());
      c.GetSetting().GetProfile().SetConfigured(configured);
      c.GetSyscon().SetLanguage(language);
    });
  }
};

TEST_F(LanguageStartup, WithoutAProviderOrALoadableLanguageStartEndsWithFatalError006) {
  const struct {
    bool provider;
    const char* language;
  } cases[] = {{false, "english"}, {true, "klingon"}, {true, ""}};
  InstallLanguages();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    if (c.provider && !fs::exists(folder_ / "plugins" / "language.so")) InstallProvider();
    Configure(c.language);
    THost& ctx = MakeContext();
    EXPECT_FALSE(Start(ctx));
    ASSERT_FALSE(ui_.messageBox.shown.empty());
    EXPECT_EQ(ui_.messageBox.shown.back().caption, "Fatal Error 006");
    EXPECT_EQ(ui_.messageBox.shown.back().text, "There are not language files.");
    ASSERT_NE(HostReader(ctx), nullptr);
    EXPECT_FALSE(HostReader(ctx)->Loaded());
  }
}

TEST_F(LanguageStartup, EveryTextOfTheHostComesThroughTheReader) {
  InstallProvider();
  InstallLanguages();
  Configure("japanese");
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  ASSERT_NE(HostReader(ctx), nullptr);
  EXPECT_TRUE(HostReader(ctx)->Loaded());
  EXPECT_EQ(ctx.Text("Utils", "ONLINE"), "オンライン");
  EXPECT_EQ(ctx.Text("mainform", "NO_SUCH_KEY"), "");
  EXPECT_EQ(ui_.mainWindow.statusText, "ログインしています...");
  ExitProgram(ctx, true);
  EXPECT_EQ(HostReader(ctx), nullptr);
}

TEST_F(LanguageStartup, TheFirstRunPreselectsTheLocalesLanguageAndSpeaksTheChosenOne) {
  InstallProvider();
  InstallLanguages();
  fs::create_directory(folder_ / "language" / "empty");  // listed, but without texts
  Configure("english", false);
  setenv("LANG", "ja_JP.UTF-8", 1);
  ui_.firstRun.loginAnswer = {kIdOk, "alice", "secret", false};
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  std::vector<std::string> offered = ui_.firstRun.offeredLanguages;
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"empty", "english", "japanese"}));
  EXPECT_EQ(ui_.firstRun.offeredSelection, "japanese");
  // The dialog's answer (its preselection) is stored and read from now on.
  EXPECT_EQ(ctx.config.GetSyscon().GetLanguage(), "japanese");
  EXPECT_EQ(ctx.Text("Utils", "ONLINE"), "オンライン");
  ExitProgram(ctx, true);
}

}  // namespace
}  // namespace tarnix::test
