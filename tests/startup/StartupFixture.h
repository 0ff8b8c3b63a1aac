#pragma once
// A scratch program folder, fake UI ports, a hand-driven main loop and
// recording fakes of the outside world for driving the start-up sequence headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/Host.h"
#include "app/startup/MainLoop.h"
#include "app/startup/Startup.h"
#include "config/hcConfig.h"
#include "core/bus/Alert.h"
#include "sdk/HCRecords.h"
#include "tests/support/FakeUiPorts.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {

// What the recording subsystems did, in order.
using TJournal = std::vector<std::string>;

inline int JournalIndex(const TJournal& journal, const std::string& entry) {
  for (size_t i = 0; i < journal.size(); ++i) {
    if (journal[i] == entry) return static_cast<int>(i);
  }
  return -1;
}

class TRecordingConnectionService final : public IConnectionService {
 public:
  TRecordingConnectionService(TJournal& journal, bool loginResult)
      : journal_(journal), loginResult_(loginResult) {}
  bool Login(const std::string& name, const std::string& pass, bool hash, int port) override {
    journal_.push_back("Login:" + name + ":" + pass + ":" + (hash ? "hash" : "plain") + ":" +
                       std::to_string(port));
    return loginResult_;
  }
  void MarkLoggedIn() override { journal_.push_back("MarkLoggedIn"); }
  void GetMemberAddresses() override { journal_.push_back("GetMemberAddresses"); }
  void Logout() override { journal_.push_back("Logout"); }
  // Runs on the check's worker thread: answers reach, journals nothing.
  std::function<service_protocol::TReachReply()> ReachabilityQuery() override {
    if (!reach) return {};
    return [reply = *reach] { return reply; };
  }

  std::optional<service_protocol::TReachReply> reach;

 private:
  TJournal& journal_;
  bool loginResult_;
};

class TRecordingUpnp final : public IUpnpController {
 public:
  TRecordingUpnp(TJournal& journal, bool discovers) : journal_(journal), discovers_(discovers) {}
  bool DiscoverGateway() override {
    journal_.push_back("Discover");
    return discovers_;
  }
  bool AddPortMapping(int external, int internal) override {
    journal_.push_back("AddPortMapping:" + std::to_string(external) + ":" +
                       std::to_string(internal));
    return true;
  }
  bool DeletePortMapping(int external) override {
    journal_.push_back("DeletePortMapping:" + std::to_string(external));
    return true;
  }

 private:
  TJournal& journal_;
  bool discovers_;
};

// Provides "ui/alert" on the host's bus (recording the alerts) and hooks
// "system/loaded" and "system/finalize" (recording them in the journal), as
// the plugins of the program would.
inline void ProvideAlertsAndHooks(THost& host, TJournal& journal, std::vector<TAlert>& alerts) {
  host.services.CreateService("ui/alert", [&alerts](std::intptr_t wParam, std::intptr_t) {
    const auto* record = reinterpret_cast<const AlertRecord*>(wParam);
    EXPECT_EQ(record->Reserved, -1);
    EXPECT_EQ(record->X, 0);
    EXPECT_EQ(record->Y, 0);
    EXPECT_EQ(record->Flags, 0);
    TAlert alert;
    alert.kind = record->Kind;
    alert.displayTime = record->DisplayTime;
    alert.title = record->Title;
    alert.text = record->Text;
    alert.owner = reinterpret_cast<void*>(record->OwnerWindow);
    alert.option1 = record->Option1;
    alert.option2 = record->Option2;
    alert.option3 = record->Option3;
    alerts.push_back(alert);
    return std::intptr_t{0};
  });
  for (const char* event : {"system/loaded", "system/finalize"}) {
    host.events.HookEvent(event, [&journal, event](std::intptr_t, std::intptr_t) {
      journal.push_back(std::string("event:") + event);
      return std::intptr_t{0};
    });
  }
}

class StartupFixture : public ::testing::Test {
 protected:
  StartupFixture() : folder_("tarnix startup test") {}

  // The host for a run with these arguments after the program path.
  THost& MakeContext(std::vector<std::string> args = {}) {
    return MakeHost(ui_.Ports(), std::move(args));
  }

  THost& MakeHost(TUiPorts ports, std::vector<std::string> args = {}) {
    args.insert(args.begin(), (folder_ / "tarnix").string());
    ctx_.reset();  // one run at a time, like the process
    THostWorld world = world_;
    world.ui = ports;
    ctx_ = std::make_unique<THost>(folder_.Path(), std::move(args), loop_, std::move(world));
    ProvideAlertsAndHooks(*ctx_, journal_, alerts_);
    return *ctx_;
  }

  ConfigFile File() const { return ConfigFile::ForProgramFolder(folder_.Path()); }

  // Writes config/config.dat: the default, configured, listening on a free
  // port, then edit's changes.
  void WriteConfig(const std::function<void(const TXMLConfigType&)>& edit = {}) {
    const TXMLConfigType config = ParseConfigText(DefaultConfigText());
    config.GetSetting().GetProfile().SetConfigured(true);
    config.GetSetting().GetServer().SetPort(FreePort());
    if (edit) edit(config);
    std::filesystem::create_directories(folder_ / "config");
    SaveConfig(config, File());
  }

  // The configuration as it is in the file now.
  TXMLConfigType SavedConfig() const { return LoadConfig(File()); }

  // Adds stored members of these names to the configuration file, each at a
  // loopback port where nobody listens.
  void UseMembers(const std::vector<std::string>& names) {
    const TXMLConfigType config = SavedConfig();
    for (const std::string& name : names) AddStoredMember(config, name, "127.0.0.1", FreePort());
    SaveConfig(config, File());
  }

  static void AddStoredMember(const TXMLConfigType& c, const std::string& name,
                              const std::string& addr, int port) {
    TXMLMemberType m = c.GetMemberList().Add();
    m.SetName(name);
    m.SetDispname(name);
    m.SetAuth("");
    m.SetAddr(addr);
    m.SetPort(port);
    m.SetAnonymous(false);
  }

  std::vector<std::string> Captions() const { return ui_.messageBox.Captions(); }

  TTempFolder folder_;
  TLogCapture log_;
  TJournal journal_;
  std::vector<TAlert> alerts_;
  TMainLoop loop_;
  TFakeUi ui_;
  THostWorld world_;
  std::unique_ptr<THost> ctx_;
};

}  // namespace tarnix::test
