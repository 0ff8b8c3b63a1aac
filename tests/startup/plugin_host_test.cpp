// The start-up and shut-down sequence with the real plugin host: the obsolete
// plugin files are deleted, the system plugin stands first in the plugin list
// and the libraries of "plugins/" follow; a plugin of the program exchanges a
// message with the same plugin on a peer; at the end the plugins are
// terminated, the system plugin first, only after every service and hook is
// gone and every connection has ended.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "plugin/loader/THCPluginList.h"
#include "plugin/system/THCPluginSystem.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/startup/StartupFixture.h"
#include "tests/support/FreePort.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// TARNIX_TEST_PLUGIN_DIR comes from the build and names the folder holding the test plugin
// libraries.
const fs::path kFixtures = TARNIX_TEST_PLUGIN_DIR;

// Records the caption of each added tool button and returns its 1-based position as the handle.
// Every other call returns a fixed value without doing anything.
class TRecordingSystemUi final : public IHCSystemUi {
 public:
  intptr_t AddToolButton(const std::string& caption, const std::string&, HCProc) override {
    buttons.push_back(caption);
    return static_cast<intptr_t>(buttons.size());
  }
  bool DeleteToolButton(intptr_t) override { return false; }
  bool AddMemberMenu(HCProc) override { return true; }
  bool DeleteMemberMenu(HCProc) override { return false; }
  intptr_t AddContainer(const std::string&, HCProc) override { return 0; }
  bool DeleteContainer(intptr_t) override { return false; }
  void ProcessMessages() override {}
  std::vector<std::string> buttons;
};

class PluginHostStartup : public StartupFixture {
 protected:
  // The recording UI must be in world_ before MakeContext, so the system plugin is built against
  // it.
  PluginHostStartup() { world_.systemUi = &systemUi_; }

  void WriteProgramConfig(const std::function<void(const TXMLConfigType&)>& more = {}) {
    WriteConfig([&](const TXMLConfigType& c) {
      c.GetSetting().GetRegistation().SetName("alice");
      c.GetSetting().GetServer().SetPort(FreePort());
      if (more) more(c);
    });
  }

  // Creates the folder when needed and is harmless to call repeatedly.
  fs::path Plugins() {
    fs::create_directories(folder_ / "plugins");
    return folder_ / "plugins";
  }

  std::vector<std::string> PluginNames(THost& ctx) {
    std::vector<std::string> names;
    // With no plugin list the result is simply empty.
    THCPluginList* list = ctx.plugins ? &*ctx.plugins : nullptr;
    for (int i = 0; list != nullptr && i < list->Count(); ++i)
      names.push_back(list->Items(i)->Name());
    return names;
  }

  TRecordingSystemUi systemUi_;
};

TEST_F(PluginHostStartup, TheSystemPluginComesFirstAndTerminatesFirstWithTheBusEmpty) {
  WriteProgramConfig();
  // Three obsolete plugin names are planted, together with a file outside the library pattern that
  // must survive.
  for (const char* obsolete : {"private.so", "broadchat.so", "broadsync.so"}) {
    WriteFile(Plugins() / obsolete, "old");
  }
  WriteFile(Plugins() / "keep.txt", "not a plugin pattern");
  fs::copy_file(kFixtures / "alpha.so", Plugins() / "alpha.so");
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  for (const char* obsolete : {"private.so", "broadchat.so", "broadsync.so"}) {
    EXPECT_FALSE(fs::exists(Plugins() / obsolete)) << obsolete;
  }
  EXPECT_TRUE(fs::exists(Plugins() / "keep.txt"));
  // The system plugin stands first, and the one library from plugins/ follows it.
  EXPECT_EQ(PluginNames(ctx), (std::vector<std::string>{"system", "alpha"}));
  EXPECT_LT(log_.IndexOf("Plugin system: initialized."),
            log_.IndexOf("Plugin alpha: initialized."));
  ASSERT_NE(SystemPlugin(), nullptr);
  EXPECT_NE(ctx.services.GetService("system/AddAnonymous"), kNoBusHandle);

  // The system plugin's services reach the main window's port.
  THCToolMenuRecord record{"Chat", 0};
  const BusHandle add = ctx.services.GetService("ui/toolmenu/add");
  // The unary plus turns the captureless lambda into a plain function pointer, so it can be passed
  // as an intptr_t. A nonzero result and the recorded "Chat" caption show that the call reached
  // the UI port.
  EXPECT_NE(ctx.services.CallService(
                add, reinterpret_cast<intptr_t>(&record),
                reinterpret_cast<intptr_t>(+[](intptr_t, intptr_t) -> intptr_t { return 0; })),
            0);
  EXPECT_EQ(systemUi_.buttons, std::vector<std::string>{"Chat"});

  ExitProgram(ctx, true);
  // Shutdown order: services and events are cleared, then system is unloaded, then alpha, then the
  // members are cleared.
  const int servicesCleared = log_.IndexOf("Services cleared.");
  const int eventsCleared = log_.IndexOf("Events cleared.");
  const int systemGone = log_.IndexOf("Plugin unloaded: system");
  const int alphaGone = log_.IndexOf("Plugin unloaded: alpha");
  ASSERT_GE(servicesCleared, 0);
  EXPECT_LT(eventsCleared, systemGone);
  EXPECT_LT(systemGone, alphaGone);
  EXPECT_LT(alphaGone, log_.IndexOf("Members cleared."));
  // alpha found its own task service gone when it was terminated.
  EXPECT_TRUE(log_.Contains("NotifyEvent: lifecycle/alpha/terminate/0"));
  // After exit, neither the system plugin nor the current skeleton remains.
  EXPECT_EQ(SystemPlugin(), nullptr);
  EXPECT_EQ(CurrentSkeleton(), nullptr);
}

TEST_F(PluginHostStartup, APluginOfTheProgramTalksToTheSamePluginOnAPeer) {
  // bob is a separate host with his own core and his own loaded copy of exchange.so, so the same
  // plugin runs on both ends.
  plugintest::TPluginTestHost bob("bob");
  bob.core.Start();
  ASSERT_TRUE(bob.LoadCopy(kFixtures / "exchange.so"));
  const THCMemberPtr aliceAtBob = bob.core.AddMember("alice");
  WriteProgramConfig([&](const TXMLConfigType& c) {
    // bob is stored with an empty auth and as not anonymous, so alice connects to him as a named
    // member.
    TXMLMemberType m = c.GetMemberList().Add();
    m.SetName("bob");
    m.SetDispname("bob");
    m.SetAuth("");
    m.SetAddr("127.0.0.1");
    m.SetPort(bob.core.Port());
    m.SetAnonymous(false);
  });
  fs::copy_file(kFixtures / "exchange.so", Plugins() / "exchange.so");
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_EQ(PluginNames(ctx), (std::vector<std::string>{"system", "exchange"}));
  const THCMemberPtr bobAtAlice = ctx.members->FindByName("bob");
  ASSERT_TRUE(bobAtAlice);
  // The same pumping as MemberCoreStartup::Pump, draining bob's core after each pass of the
  // program's loop.
  auto pump = [&](const std::function<bool()>& condition) {
    return WaitFor([&] {
      loop_.RunOnce();
      bob.core.Drain();
      return condition();
    });
  };
  ASSERT_TRUE(pump([&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));

  const BusHandle send = ctx.services.GetService("exchange/sendmessage");
  ASSERT_NE(send, kNoBusHandle);
  // The message is sent with argument 5; the report on bob's side must later show "msg 5".
  EXPECT_EQ(ctx.services.CallService(send, bobAtAlice->UserID(), 5), HCPE_ALLRIGHT);
  // A stream task still running at the end is no danger to the unloading.
  EXPECT_EQ(ctx.services.CallService(ctx.services.GetService("exchange/sendstream"),
                                     bobAtAlice->UserID(), 3000000),
            HCPE_ALLRIGHT);
  auto report = [&] {
    // The first call, with a null buffer, returns the report's length. The buffer is that length
    // plus one zeroed byte, and a negative length is clamped to 0. c_str then cuts the text at the
    // first zero byte.
    const intptr_t length = bob.Call("exchange/report", 0, 0);
    std::string text(static_cast<size_t>(std::max<intptr_t>(length, 0)) + 1, '\0');
    bob.Call("exchange/report", reinterpret_cast<intptr_t>(text.data()),
             static_cast<intptr_t>(text.size()));
    return std::string(text.c_str());
  };
  EXPECT_TRUE(pump([&] {
    return report().find("msg 5 hello from alice from alice\n") != std::string::npos;
  })) << report();

  ExitProgram(ctx, true);
  EXPECT_TRUE(log_.Contains("Plugin unloaded: exchange"));
  // No connection is still open when the plugins are unloaded, even with a stream task still
  // running at exit.
  EXPECT_FALSE(log_.Contains("Connections still open while the plugins are unloaded"));
  // The services are cleared before exchange is unloaded.
  EXPECT_LT(log_.IndexOf("Services cleared."), log_.IndexOf("Plugin unloaded: exchange"));
}

}  // namespace
}  // namespace tarnix::test
