// One running copy per program folder, with real tarnix processes: a second
// ordinary start shows the first and ends with status 0; a session hand-over
// goes through the file; --quit ends the running copy with its configuration
// saved; a socket left by a killed copy does not block the next start; two
// program folders run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/hcConfig.h"
#include "messenger/HandOverFile.h"
#include "messenger/RuntimeFolder.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"
#include "ui/InstanceChannel.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

#if defined(TARNIX_PROGRAM)

constexpr auto kProcessWait = std::chrono::seconds(60);

// A runtime folder of this test alone (inherited by the programs it starts),
// so tests running at the same time never share a hand-over file.
class TPrivateRuntime {
 public:
  TPrivateRuntime() : folder_("tarnix-run") {
    fs::permissions(folder_.Path(), fs::perms::owner_all);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", folder_.Path().c_str(), 1);
  }
  ~TPrivateRuntime() {
    if (old_) {
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  TPrivateRuntime(const TPrivateRuntime&) = delete;
  TPrivateRuntime& operator=(const TPrivateRuntime&) = delete;

 private:
  TTempFolder folder_;
  std::optional<std::string> old_;
};

// A scratch program folder with a configured profile that needs no network.
class TProgramFolder {
 public:
  // With serviceUrl the program logs in there as name (password name + "-secret").
  explicit TProgramFolder(const std::string& name, const std::string& serviceUrl = "")
      : folder_("tarnix single " + name) {
    const fs::path built = TARNIX_PROGRAM;
    fs::copy_file(built, folder_ / "tarnix");
    for (const char* sub : {"plugins", "language"}) {
      if (fs::is_directory(built.parent_path() / sub)) {
        fs::copy(built.parent_path() / sub, folder_ / sub, fs::copy_options::recursive);
      }
    }
    fs::create_directories(folder_ / "config" / "bubbyicon");
    TXMLConfigType config = ParseConfigText(DefaultConfigText());
    const TXMLSettingType setting = config.GetSetting();
    setting.GetProfile().SetConfigured(true);
    setting.GetRegistation().SetName(name);
    setting.GetRegistation().SetEnabled(!serviceUrl.empty());
    setting.GetRegistation().SetPass(name + "-secret");
    setting.GetRegistation().SetServiceurl(serviceUrl);
    setting.GetServer().SetPort(FreePort());
    setting.GetServer().SetUpnp(false);
    config.GetSyscon().SetVercheck(false);
    config.GetSyscon().SetShowonstart(false);
    config.GetSyscon().SetLaunchnum(7);
    // A member without an address: the window is not shown at start.
    TXMLMemberType entry = config.GetMemberList().Add();
    entry.SetName("friend");
    entry.SetDispname("friend");
    entry.SetAuth("");
    entry.SetPort(0);
    entry.SetAddr("");
    entry.SetAnonymous(false);
    SaveConfig(config, ConfigFile::ForProgramFolder(folder_.Path()));
  }

  const fs::path& Path() const { return folder_.Path(); }
  fs::path Program() const { return folder_ / "tarnix"; }
  std::string DebugLog() const { return ReadFile(folder_ / "debug.log"); }
  int Count(const std::string& line) const {
    const std::string log = DebugLog();
    int n = 0;
    for (size_t at = log.find("] " + line); at != std::string::npos;
         at = log.find("] " + line, at + 1))
      ++n;
    return n;
  }
  std::string Report() const {
    return DebugLog() + "\n-- output:\n" + ReadFile(folder_ / "output.txt");
  }
  TXMLConfigType Saved() const { return LoadConfig(ConfigFile::ForProgramFolder(folder_.Path())); }
  TInstancePaths Instance() const { return InstancePathsFor(folder_.Path()); }

 private:
  TTempFolder folder_;
};

// One process of a program folder; killed if still running at the end.
class TCopy {
 public:
  TCopy(const TProgramFolder& folder, std::vector<std::string> args) {
    pid_ = SpawnOffscreen(folder.Program(), std::move(args), folder.Path() / "output.txt");
  }
  ~TCopy() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TCopy(const TCopy&) = delete;
  TCopy& operator=(const TCopy&) = delete;

  bool Started() const { return pid_ > 0; }
  // The exit status once it ended; nullopt when it did not end in time.
  std::optional<int> Wait() {
    int status = 0;
    if (pid_ <= 0) return std::nullopt;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kProcessWait)) {
      return std::nullopt;
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Starts the first copy of folder with the debug log and waits until it runs.
std::unique_ptr<TCopy> StartRunning(const TProgramFolder& folder, bool offline = true) {
  std::vector<std::string> args{"/debug"};
  if (offline) args.push_back("/offline");
  auto copy = std::make_unique<TCopy>(folder, std::move(args));
  EXPECT_TRUE(copy->Started());
  EXPECT_TRUE(WaitFor([&] { return folder.Count("Server started.") > 0; }, kProcessWait))
      << folder.Report();
  return copy;
}

// Sends one raw line; the answer up to the connection's end.
std::string RawRequest(const fs::path& socketPath, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[64];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

#endif

TEST(InstanceLock, OneHolderPerFileFreedWithItAndSeenWithoutTakingIt) {
  TTempFolder folder;
  const fs::path file = folder / "copy.lock";
  EXPECT_FALSE(IsInstanceLockHeld(file));
  {
    const TInstanceLock first(file);
    ASSERT_TRUE(first.Acquired());
    EXPECT_TRUE(IsInstanceLockHeld(file));
    EXPECT_FALSE(TInstanceLock(file).Acquired());
    EXPECT_TRUE(first.Acquired());
  }
  EXPECT_FALSE(IsInstanceLockHeld(file));
  EXPECT_TRUE(TInstanceLock(file).Acquired());
  // A link planted in its place is not followed.
  fs::remove(file);
  fs::create_symlink(folder / "elsewhere", file);
  EXPECT_FALSE(TInstanceLock(file).Acquired());
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST(SingleCopy, ASecondStartShowsTheFirstAndQuitEndsItWithItsConfigurationSaved) {
#if !defined(TARNIX_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const TPrivateRuntime runtime;
  TProgramFolder folder("show");
  std::unique_ptr<TCopy> first = StartRunning(folder);
  EXPECT_TRUE(IsInstanceLockHeld(folder.Instance().lock));

  // Not one of the requests: closed and logged, the program unaffected.
  EXPECT_EQ(RawRequest(folder.Instance().socket, "HELLO\n"), "");
  EXPECT_EQ(RawRequest(folder.Instance().socket, std::string(100, 'x')), "");

  TCopy second(folder, {});
  EXPECT_EQ(second.Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_TRUE(WaitFor([&] { return folder.Count("Shown for another start") == 1; }))
      << folder.Report();
  EXPECT_EQ(folder.Count("Instance request refused"), 2) << folder.Report();
  EXPECT_EQ(folder.Count("Server started."), 1);
  EXPECT_TRUE(first->Running());

  TCopy quit(folder, {"--quit"});
  EXPECT_EQ(quit.Wait(), std::optional<int>(0)) << folder.Report();
  // --quit returns only once the running copy is gone.
  EXPECT_EQ(first->Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_NE(ReadFile(folder.Path() / "output.txt").find("the running copy has ended."),
            std::string::npos);
  EXPECT_EQ(folder.Count("Configs Saved."), 1) << folder.Report();
  // Saved: the launch counter of this run is in the file.
  EXPECT_EQ(folder.Saved().GetSyscon().GetLaunchnum(), 8);
  EXPECT_FALSE(IsInstanceLockHeld(folder.Instance().lock));

  TCopy none(folder, {"--quit"});
  EXPECT_EQ(none.Wait(), std::optional<int>(0));
  EXPECT_NE(ReadFile(folder.Path() / "output.txt").find("is running."), std::string::npos);
#endif
}

TEST(SingleCopy, ASessionHandOverIsTakenThroughTheFileBeforeTheAnswer) {
#if !defined(TARNIX_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const TPrivateRuntime runtime;
  TProgramFolder folder("handover");
  std::unique_ptr<TCopy> first = StartRunning(folder);
  // What a copy launched with "/s" does once its messenger named the session.
  const fs::path file = UserRuntimeFolder() / kHandOverFileName;
  ASSERT_TRUE(WriteHandOverFile(file, {"me", "nobody", 0}));
  ASSERT_TRUE(AskRunningCopy(folder.Instance().socket, "HANDOVER")) << folder.Report();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(folder.Count("Messenger session handed over."), 1);
  // The session step now waits for a partner that never comes; ending the
  // program cuts the wait short.
  TCopy quit(folder, {"--quit"});
  EXPECT_EQ(quit.Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_EQ(first->Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_EQ(folder.Count("Configs Saved."), 1) << folder.Report();
#endif
}

TEST(SingleCopy, AHandedOverSessionMeetsThePartnerAtTheServiceAndAddsItAsAMember) {
#if !defined(TARNIX_PROGRAM) || !defined(TARNIX_SERVICE_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const TPrivateRuntime runtime;
  TServiceProcess service(TARNIX_SERVICE_PROGRAM);
  ASSERT_GT(service.Port(), 0) << service.Output();
  const std::string serv = service.BaseUrl() + "serv.php?job=";
  // Alice's account exists; bob is logged in and has announced his session.
  ASSERT_EQ(HttpGet(serv + "login&name=alice&pass=alice-secret&port=0&ver=13", "test"), "200\r\n");
  ASSERT_EQ(
      HttpGet(serv + "logout&name=alice&pass=" + service_protocol::Md5Hex("alicealice-secret"),
              "test"),
      "200\r\n");
  ASSERT_EQ(HttpGet(serv + "login&name=bob&pass=bob-secret&port=0&ver=13", "test"), "200\r\n");
  ASSERT_EQ(
      HttpGet(serv + "createsession&name=bob&pass=bob-secret&session=bobsess", "test").substr(0, 3),
      "200");

  TProgramFolder folder("alice", service.BaseUrl());
  std::unique_ptr<TCopy> first = StartRunning(folder, false);
  ASSERT_EQ(folder.Count("Logging in: succeeded."), 1) << folder.Report();
  // Alice's messenger launched a copy for the session that alice invited to.
  const fs::path file = UserRuntimeFolder() / kHandOverFileName;
  ASSERT_TRUE(WriteHandOverFile(file, {"alicesess", "bobsess", 1}));
  ASSERT_TRUE(AskRunningCopy(folder.Instance().socket, "HANDOVER")) << folder.Report();
  EXPECT_FALSE(fs::exists(file));
  // The running copy announces alice's session; bob finds her by it.
  EXPECT_TRUE(WaitFor([&] {
    return HttpGet(serv + "getsession&name=bob&pass=bob-secret&session=alicesess", "test")
               .find("name=alice") != std::string::npos;
  })) << folder.Report()
      << service.Output();
  // The box with the partner's name is open; ending closes it, the step
  // completes and the new member is saved.
  TCopy quit(folder, {"--quit"});
  EXPECT_EQ(quit.Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_EQ(first->Wait(), std::optional<int>(0)) << folder.Report();
  const TXMLConfigType saved = folder.Saved();
  bool bobSaved = false;
  for (int i = 0; i < saved.GetMemberList().Count(); ++i) {
    const TXMLMemberType member = saved.GetMemberList().Item(i);
    bobSaved = bobSaved || (member.GetName() == "bob" && member.GetDispname() == "bob");
  }
  EXPECT_TRUE(bobSaved) << folder.Report();
#endif
}

TEST(SingleCopy, ASocketLeftByAKilledCopyDoesNotBlockTheNextStart) {
#if !defined(TARNIX_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const TPrivateRuntime runtime;
  TProgramFolder folder("stale");
  std::unique_ptr<TCopy> first = StartRunning(folder);
  first->Kill();
  ASSERT_TRUE(fs::exists(folder.Instance().socket));
  fs::remove(folder.Path() / "debug.log");
  std::unique_ptr<TCopy> next = StartRunning(folder);
  EXPECT_TRUE(next->Running()) << folder.Report();
  TCopy quit(folder, {"--quit"});
  EXPECT_EQ(quit.Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_EQ(next->Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_EQ(RawRequest(folder.Instance().socket, "SHOW\n"), "");  // nobody listens now
#endif
}

TEST(SingleCopy, TwoProgramFoldersRunSideBySide) {
#if !defined(TARNIX_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const TPrivateRuntime runtime;
  TProgramFolder a("side a");
  TProgramFolder b("side b");
  ASSERT_NE(a.Instance().socket, b.Instance().socket);
  std::unique_ptr<TCopy> first = StartRunning(a);
  std::unique_ptr<TCopy> second = StartRunning(b);
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(second->Running());
  EXPECT_EQ(a.Count("Shown for another start"), 0);
  TCopy quitB(b, {"--quit"});
  EXPECT_EQ(quitB.Wait(), std::optional<int>(0));
  EXPECT_EQ(second->Wait(), std::optional<int>(0)) << b.Report();
  EXPECT_TRUE(first->Running());
  TCopy quitA(a, {"--quit"});
  EXPECT_EQ(quitA.Wait(), std::optional<int>(0));
  EXPECT_EQ(first->Wait(), std::optional<int>(0)) << a.Report();
#endif
}

TEST(SingleCopy, ARuntimeFolderOthersMayEnterMovesTheLockIntoTheProgramFolder) {
#if !defined(TARNIX_PROGRAM)
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  // Neither runtime folder is private: XDG_RUNTIME_DIR open to all, and the
  // fallback below the temp folder made open to all before the program came.
  TTempFolder open("tarnix open runtime");
  TTempFolder temp("tarnix open tmp");
  fs::permissions(open.Path(), fs::perms::all);
  const fs::path planted = temp / ("tarnix-" + std::to_string(getuid()));
  fs::create_directories(planted);
  fs::permissions(planted, fs::perms::all);
  struct TEnvironment {
    std::optional<std::string> runtime, tmp;
    TEnvironment() {
      if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
      if (const char* v = std::getenv("TMPDIR")) tmp = v;
    }
    ~TEnvironment() {
      runtime ? setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
      tmp ? setenv("TMPDIR", tmp->c_str(), 1) : unsetenv("TMPDIR");
    }
  } restore;
  setenv("XDG_RUNTIME_DIR", open.Path().c_str(), 1);
  setenv("TMPDIR", temp.Path().c_str(), 1);
  EXPECT_THROW(InstancePathsFor(fs::path("anything")), std::runtime_error);

  TProgramFolder folder("open runtime");
  std::unique_ptr<TCopy> first = StartRunning(folder);
  const TInstancePaths inFolder = InstancePathsIn(folder.Path());
  EXPECT_TRUE(IsInstanceLockHeld(inFolder.lock));
  TCopy second(folder, {});
  EXPECT_EQ(second.Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_TRUE(WaitFor([&] { return folder.Count("Shown for another start") == 1; }))
      << folder.Report();
  EXPECT_EQ(folder.Count("Server started."), 1) << folder.Report();
  TCopy quit(folder, {"--quit"});
  EXPECT_EQ(quit.Wait(), std::optional<int>(0)) << folder.Report();
  EXPECT_EQ(first->Wait(), std::optional<int>(0)) << folder.Report();
#endif
}

}  // namespace
}  // namespace tarnix::test
