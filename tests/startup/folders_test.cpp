// Where a run keeps what it writes: beside a writable program folder, in the
// XDG base directories when the folder cannot be written or is marked as
// shared; and what the plugins make of the own picture's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/startup/Debugger.h"
#include "sdk/HCFolders.h"
#include "tests/startup/StartupFixture.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~TScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A program folder with no write bit; made writable again before it goes,
// so the scratch folder can be removed.
class TReadOnly {
 public:
  explicit TReadOnly(fs::path folder) : folder_(std::move(folder)) { chmod(folder_.c_str(), 0555); }
  ~TReadOnly() { chmod(folder_.c_str(), 0755); }
  TReadOnly(const TReadOnly&) = delete;
  TReadOnly& operator=(const TReadOnly&) = delete;

 private:
  fs::path folder_;
};

class FoldersTest : public ::testing::Test {
 protected:
  FoldersTest()
      : program_(root_ / "program"),
        home_(root_ / "home"),
        homeEnv_("HOME", home_.string()),
        configEnv_("XDG_CONFIG_HOME", std::nullopt),
        dataEnv_("XDG_DATA_HOME", std::nullopt),
        stateEnv_("XDG_STATE_HOME", std::nullopt) {
    fs::create_directories(program_);
    fs::create_directories(home_);
  }

  TTempFolder root_{"tarnix folders test"};
  const fs::path program_;
  const fs::path home_;
  TScopedEnv homeEnv_;
  TScopedEnv configEnv_;
  TScopedEnv dataEnv_;
  TScopedEnv stateEnv_;
};

TEST_F(FoldersTest, AWritableProgramFolderKeepsEverythingBesideTheProgram) {
  const THCFolders folders = FoldersFor(program_);
  EXPECT_FALSE(folders.perUser);
  EXPECT_EQ(folders.ConfigFile(), program_ / "config" / "config.dat");
  EXPECT_EQ(folders.BuddyIcons(), program_ / "config" / "bubbyicon");
  EXPECT_EQ(folders.Identity(), program_ / "config");
  EXPECT_EQ(IdentityFolder(program_), program_ / "config");
  EXPECT_EQ(folders.DebugLog(), program_ / "debug.log");
  EXPECT_EQ(folders.InstanceKey(), program_);
  // The plugins' data folder is the one above the pictures, as always.
  EXPECT_EQ(PluginDataFolder(folders.BuddyIcons() / "myself.bmp"), program_ / "config");
}

TEST_F(FoldersTest, AReadOnlyOrSharedProgramFolderKeepsEachUsersDataInTheXdgFolders) {
  struct TCase {
    const char* name;
    std::optional<std::string> config, data, state;  // the variables; nullopt: unset
    fs::path wantConfig, wantData, wantState;
  };
  const fs::path x = root_ / "x";
  const std::vector<TCase> cases = {
      {"defaults", std::nullopt, std::nullopt, std::nullopt, home_ / ".config/tarnix",
       home_ / ".local/share/tarnix", home_ / ".local/state/tarnix"},
      {"variables", (x / "c").string(), (x / "d").string(), (x / "s").string(), x / "c/tarnix",
       x / "d/tarnix", x / "s/tarnix"},
      // Relative or empty values do not count.
      {"relative", "rel/c", "", "rel/s", home_ / ".config/tarnix", home_ / ".local/share/tarnix",
       home_ / ".local/state/tarnix"},
  };
  for (const bool marked : {false, true}) {
    std::optional<TReadOnly> readOnly;
    if (marked) {
      WriteFile(program_ / kPerUserMarker, "shared\n");
    } else {
      readOnly.emplace(program_);
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (marked ? ", marked" : ", read-only"));
      TScopedEnv config("XDG_CONFIG_HOME", c.config);
      TScopedEnv data("XDG_DATA_HOME", c.data);
      TScopedEnv state("XDG_STATE_HOME", c.state);
      const THCFolders folders = FoldersFor(program_);
      EXPECT_TRUE(folders.perUser);
      EXPECT_EQ(folders.program, program_);
      EXPECT_EQ(folders.ConfigFile(), c.wantConfig / "config.dat");
      EXPECT_EQ(folders.BuddyIcons(), c.wantConfig / "bubbyicon");
      EXPECT_EQ(folders.Identity(), c.wantData);
      EXPECT_EQ(IdentityFolder(program_), c.wantData);
      EXPECT_EQ(folders.DebugLog(), c.wantState / "debug.log");
      EXPECT_EQ(folders.InstanceKey(), c.wantData);
      // The chat history and the file journal go to the data folder.
      EXPECT_EQ(PluginDataFolder(folders.BuddyIcons() / "myself.bmp"), c.wantData);
    }
  }
}

TEST_F(FoldersTest, TheHostAndItsDebugLogFollowTheRule) {
  TScopedEnv state("XDG_STATE_HOME", (root_ / "state").string());
  THCServiceManager services;
  {
    // Beside the program.
    THCDebugger debugger(program_, services);
    EXPECT_EQ(debugger.LogFile(), program_ / "debug.log");
    EXPECT_TRUE(fs::exists(program_ / "debug.log"));
  }
  // Readable by its owner only, also over a log an older run left open to all.
  fs::permissions(program_ / "debug.log", fs::perms::all);
  {
    const mode_t oldMask = umask(0);
    THCDebugger debugger(program_, services);
    umask(oldMask);
    struct stat status {};
    ASSERT_EQ(stat((program_ / "debug.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  fs::remove(program_ / "debug.log");
  TReadOnly readOnly(program_);
  // In the per-user state folder, made for it.
  THCDebugger debugger(program_, services);
  EXPECT_EQ(debugger.LogFile(), root_ / "state" / "tarnix" / "debug.log");
  EXPECT_TRUE(fs::exists(root_ / "state" / "tarnix" / "debug.log"));
  struct stat status {};
  ASSERT_EQ(stat((root_ / "state" / "tarnix").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u) << "the per-user state folder is private";
  EXPECT_FALSE(fs::exists(program_ / "debug.log"));
}

}  // namespace
}  // namespace tarnix::test
