// The program as a package installs it: "cmake --install" into a scratch
// DESTDIR, the program folder made read-only, a scratch HOME. Its
// configuration and log go to the XDG folders, it answers the banner on its
// port, and SIGTERM ends it with the configuration saved. Also the options
// that end at once: --help, --version, and unknown ones refused with exit 2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "tarnix/Version.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"
#include "transport/wire/WireFormat.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// Runs a command to its end; its exit status (-1 when it could not run).
int RunToEnd(const std::vector<std::string>& args, const fs::path& output,
             const TEnvironment& env = {}) {
  const pid_t pid = SpawnOffscreen(args.front(), {args.begin() + 1, args.end()}, output, env);
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first bytes the program sends on its port: the protocol's banner.
std::string BannerFrom(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  timeval wait{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    char buffer[kBannerSize];
    while (received.size() < kBannerSize) {
      const ssize_t n = recv(fd, buffer, kBannerSize - received.size(), 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return received;
}

// Write bits off below folder, and back on when the object goes.
class TReadOnlyTree {
 public:
  explicit TReadOnlyTree(fs::path folder) : folder_(std::move(folder)) { Set(false); }
  ~TReadOnlyTree() { Set(true); }
  TReadOnlyTree(const TReadOnlyTree&) = delete;
  TReadOnlyTree& operator=(const TReadOnlyTree&) = delete;

 private:
  void Set(bool writable) {
    const auto one = [writable](const fs::path& path) {
      const fs::perms write =
          fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
      std::error_code error;
      if (fs::is_symlink(path)) return;
      fs::permissions(path, writable ? fs::perms::owner_write : write,
                      writable ? fs::perm_options::add : fs::perm_options::remove, error);
    };
    one(folder_);
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) one(entry.path());
  }

  fs::path folder_;
};

TEST(InstalledProgram, RunsFromAReadOnlyFolderWithItsDataInTheXdgFolders) {
  TTempFolder scratch("tarnix installed test");
  const fs::path root = scratch / "root";
  const fs::path home = scratch / "home";
  fs::create_directories(home);
  ASSERT_EQ(RunToEnd({TARNIX_CMAKE_COMMAND, "--install", TARNIX_BUILD_DIR, "--prefix", "/usr",
                      "--component", "program"},
                     scratch / "install.txt", {{"DESTDIR", root.string()}}),
            0)
      << ReadFile(scratch / "install.txt");
  const fs::path folder = root / "usr/lib/tarnix";
  for (const char* installed : {"usr/lib/tarnix/tarnix", "usr/lib/tarnix/debug-launcher",
                                "usr/lib/tarnix/plugins/language.so",
                                "usr/lib/tarnix/plugins/system/bubbyicon/@stranger.bmp",
                                "usr/lib/tarnix/language", "usr/bin/tarnix-config"}) {
    EXPECT_TRUE(fs::exists(root / installed)) << installed;
  }
  ASSERT_TRUE(fs::is_symlink(root / "usr/bin/tarnix"));
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/tarnix"), "../lib/tarnix/tarnix");

  // A configured member, written where the installed program looks.
  const int port = FreePort();
  ASSERT_GT(port, 0);
  const fs::path config = home / ".config/tarnix";
  fs::create_directories(config);
  SaveConfig(TProgramCopy::Configured("erin", port), ConfigFile{config / "config.dat"});

  TReadOnlyTree readOnly(folder);
  // Headless needs no display, and takes no platform from outside.
  const TEnvironment env = {{"DISPLAY", ""},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"HOME", home.string()},
                            {"XDG_CONFIG_HOME", ""},
                            {"XDG_DATA_HOME", ""},
                            {"XDG_STATE_HOME", ""},
                            {"XDG_RUNTIME_DIR", (scratch / "run").string()}};
  fs::create_directories(scratch / "run");
  fs::permissions(scratch / "run", fs::perms::owner_all);
  TChildProcess program;
  ASSERT_TRUE(program.Spawn(root / "usr/bin/tarnix", {"--headless", "/offline", "/debug"},
                            scratch / "output.txt", env));
  const fs::path log = home / ".local/state/tarnix/debug.log";
  const auto started = [&] {
    return ReadFile(log).find("] Server started.\r\n") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(started, std::chrono::seconds(60))) << ReadFile(log) << "\n-- output:\n"
                                                          << ReadFile(scratch / "output.txt");
  EXPECT_EQ(BannerFrom(port), std::string(kBanner));
  EXPECT_TRUE(fs::is_directory(home / ".local/share/tarnix"));
  EXPECT_TRUE(fs::is_directory(config / "bubbyicon"));

  const std::optional<int> status = program.Stop();
  ASSERT_TRUE(status) << "tarnix did not end after SIGTERM";
  EXPECT_EQ(*status, 0) << ReadFile(scratch / "output.txt");
  // Saved by the shut-down: this run counted itself.
  EXPECT_EQ(LoadConfig(ConfigFile{config / "config.dat"}).GetSyscon().GetLaunchnum(), 1);
  // Nothing was written into the program folder.
  EXPECT_FALSE(fs::exists(folder / "config"));
  EXPECT_FALSE(fs::exists(folder / "debug.log"));
  // What the run keeps is its user's alone, the folder made before it included.
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 01000u;
  };
  const fs::path data = home / ".local/share/tarnix";
  for (const fs::path& made : {config, config / "bubbyicon", data, home / ".local/state/tarnix"}) {
    EXPECT_EQ(mode(made), 0700u) << made;
  }
  for (const fs::path& file : {config / "config.dat", log}) EXPECT_EQ(mode(file), 0600u) << file;
  for (const char* name : {"identity.key", "identity.crt"}) {
    if (fs::exists(data / name)) {
      EXPECT_EQ(mode(data / name), 0600u) << name;
    }
  }
}

TEST(ProgramOptions, HelpAndVersionEndAtOnceAndUnknownOptionsAreRefused) {
  struct TCase {
    std::vector<std::string> args;
    int status;
    std::string output;  // a part of what it prints
  };
  const std::vector<TCase> cases = {
      {{"--help"}, 0, "Usage: tarnix"},
      {{"/offline", "--version"}, 0, std::string("tarnix ") + kProgramVersion},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"/debug", "/nmae"}, 2, "Usage: tarnix"},
  };
  TTempFolder scratch("tarnix options test");
  // No display: these must not need one.
  const TEnvironment env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}};
  for (const TCase& c : cases) {
    std::vector<std::string> args = {TARNIX_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(scratch / "output.txt");
    EXPECT_EQ(RunToEnd(args, scratch / "output.txt", env), c.status) << c.args.front();
    EXPECT_NE(ReadFile(scratch / "output.txt").find(c.output), std::string::npos)
        << ReadFile(scratch / "output.txt");
  }
}

}  // namespace
}  // namespace tarnix::test
