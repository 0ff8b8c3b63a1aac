// The start-up and shut-down sequence over fake UI ports in a scratch
// program folder: first run, configured start, exit, going online.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/startup/StartupTexts.h"
#include "core/members/PresenceStates.h"
#include "tarnix/Version.h"
#include "tests/startup/StartupFixture.h"
#include "tests/support/CoreTestHost.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

using StartupTest = StartupFixture;

// With no config folder and no file, the built-in default config is used and the first-run dialogs
// run; the run ends through a forced exit before the main loop.
TEST_F(StartupTest, FirstRunWithoutFileEndsThroughForcedExitWhenLoginIsCancelled) {
  ASSERT_FALSE(fs::exists(folder_ / "config"));
  THost& ctx = MakeContext();
  bool loopRan = false;
  // The callback stands for the main loop; it runs only if the start succeeds.
  RunProgram(ctx, [&] { loopRan = true; });

  EXPECT_FALSE(loopRan);
  // The built-in default was used and asked for the first-run dialogs.
  EXPECT_EQ(ctx.config.GetSetting().GetSender().GetBuffersize(), 32767);
  EXPECT_EQ(ctx.config.GetSetting().GetServer().GetPort(), 8007);
  EXPECT_FALSE(ctx.config.GetSetting().GetProfile().GetConfigured());
  EXPECT_EQ(ui_.firstRun.languageCalls, 1);
  EXPECT_EQ(ui_.firstRun.loginCalls, 1);
  // ExitProgram(true): no question, finalized, tray hidden, application ended.
  EXPECT_TRUE(ui_.messageBox.shown.empty());
  // The forced exit asks nothing, hides window and tray, and terminates exactly once.
  EXPECT_TRUE(ui_.mainWindow.Saw("HideWindow"));
  EXPECT_TRUE(ui_.mainWindow.trayHidden);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
  // Finalizing, finalization complete and shutting down must be logged in this order.
  EXPECT_GE(log_.IndexOf("Finalizing..."), 0);
  EXPECT_LT(log_.IndexOf("Finalizing..."), log_.IndexOf("Finalization complete."));
  EXPECT_LT(log_.IndexOf("Finalization complete."), log_.IndexOf("Shutting down."));
  // Without the folder "config" the save is skipped, and said so.
  EXPECT_FALSE(fs::exists(ctx.ConfigFilePath()));
  EXPECT_EQ(log_.IndexOf("Configs Saved."), -1);
  // Only the prefix is fixed, since a reason follows it, so every line is scanned.
  bool notSavedLogged = false;
  for (const std::string& line : log_.Lines()) {
    notSavedLogged = notSavedLogged || line.rfind("Configs not saved: ", 0) == 0;
  }
  EXPECT_TRUE(notSavedLogged);
  // The forced exit leaves the host no longer initialized.
  EXPECT_FALSE(ctx.Initialized());
}

TEST_F(StartupTest, FirstRunStoresTheLoginAndPlacesTheWindowNextToTheTaskbar) {
  // Two language folders in the scratch program folder become the offered list.
  fs::create_directories(folder_ / "language" / "english");
  fs::create_directories(folder_ / "language" / "japanese");
  ui_.firstRun.languageAnswer = "english";
  // OK with a name, a password and a flag that is stored as the registration's enabled setting
  // below.
  ui_.firstRun.loginAnswer = {kIdOk, "alice", "secret", true};
  ui_.messageBox.answers = {kIdYes, kIdNo};  // register with Messenger: yes; version check: no
  int registrations = 0;
  // Counts Register calls; the yes answer makes exactly one registration.
  struct TCountingAddin final : IMessengerAddin {
    explicit TCountingAddin(int& n) : count(n) {}
    void Register() override { ++count; }
    bool OpenSession(const std::string&, const std::string&, bool) override { return false; }
    int& count;
  };
  world_.messenger = [&]() { return std::make_unique<TCountingAddin>(registrations); };
  THost& ctx = MakeContext();

  ASSERT_TRUE(Start(ctx));
  EXPECT_EQ(ui_.firstRun.offeredLanguages, (std::vector<std::string>{"english", "japanese"}));
  // Two confirmations: the Messenger registration, then the version check.
  ASSERT_EQ(Captions(), (std::vector<std::string>{"Confirmation", "Confirmation"}));
  EXPECT_EQ(ui_.messageBox.shown[0].type, kMbYesNo | kMbIconQuestion);
  EXPECT_EQ(registrations, 1);
  // Empty member list: saved at once (this creates the file) and shown.
  ASSERT_TRUE(fs::exists(ctx.ConfigFilePath()));
  EXPECT_TRUE(ui_.mainWindow.visible);

  const TXMLConfigType saved = SavedConfig();
  EXPECT_EQ(saved.GetSetting().GetRegistation().GetName(), "alice");
  EXPECT_EQ(saved.GetSetting().GetRegistation().GetPass(), "secret");
  EXPECT_TRUE(saved.GetSetting().GetRegistation().GetEnabled());
  // The display name is taken from the login name.
  EXPECT_EQ(saved.GetSetting().GetProfile().GetDispname(), "alice");
  EXPECT_TRUE(saved.GetSetting().GetProfile().GetConfigured());
  // The second answer, no, turned the version check off.
  EXPECT_FALSE(saved.GetSyscon().GetVercheck());
  EXPECT_EQ(saved.GetSyscon().GetLanguage(), "english");
  // Taskbar along the bottom of a 1920x1080 screen; the built-in 225x300
  // becomes the program's default size.
  EXPECT_EQ(saved.GetSyscon().GetMainform().GetLeft(), 1920 - kDefaultWindowWidth);
  EXPECT_EQ(saved.GetSyscon().GetMainform().GetTop(), 1040 - kDefaultWindowHeight);
  EXPECT_EQ(saved.GetSyscon().GetMainform().GetWidth(), kDefaultWindowWidth);
  EXPECT_TRUE(ui_.mainWindow.Saw("InitializeForm"));
  // The buddy icon folder is created during the start.
  EXPECT_TRUE(fs::is_directory(ctx.BuddyIconFolder()));
}

// An addin that reports itself unavailable: the registration question is skipped, so the single
// queued answer reaches the version check.
TEST_F(StartupTest, FirstRunDoesNotOfferTheMessengerRegistrationWithoutAMessenger) {
  fs::create_directories(folder_ / "language" / "english");
  ui_.firstRun.languageAnswer = "english";
  ui_.firstRun.loginAnswer = {kIdOk, "alice", "secret", true};
  ui_.messageBox.answers = {kIdYes};  // the version check
  int registrations = 0;
  struct TAbsentMessenger final : IMessengerAddin {
    explicit TAbsentMessenger(int& n) : count(n) {}
    bool Available() override { return false; }
    void Register() override { ++count; }
    bool OpenSession(const std::string&, const std::string&, bool) override { return false; }
    int& count;
  };
  world_.messenger = [&]() { return std::make_unique<TAbsentMessenger>(registrations); };
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  // Only the version check was asked, and it got the "yes".
  EXPECT_EQ(Captions(), std::vector<std::string>{"Confirmation"});
  EXPECT_EQ(registrations, 0);
  EXPECT_TRUE(ctx.config.GetSyscon().GetVercheck());
}

TEST_F(StartupTest, LanguageChoiceNeverStoresANameThatIsNotALanguageFolder) {
  fs::create_directories(folder_ / "language" / "english");
  ui_.firstRun.languageAnswer = "klingon";  // not offered
  THost& ctx = MakeContext();
  // A chosen name that is not a language folder makes the start fail.
  EXPECT_FALSE(Start(ctx));
  // The stored "japanese" is no folder either, so the choice becomes empty.
  EXPECT_EQ(ctx.config.GetSyscon().GetLanguage(), "");
}

// showonstart off skips the stored geometry, yet an empty member list still shows the window and
// saves during start, with 131073 already clamped.
TEST_F(StartupTest, ConfiguredStartWithEmptyMemberListSavesAndShowsTheWindow) {
  WriteConfig([](const TXMLConfigType& c) {
    c.GetSyscon().SetShowonstart(false);
    c.GetSetting().GetSender().SetBuffersize(131073);
  });
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));

  EXPECT_EQ(ui_.firstRun.loginCalls, 0);
  EXPECT_FALSE(ui_.mainWindow.Saw("SetGeometry"));  // showonstart is off
  EXPECT_TRUE(ui_.mainWindow.visible);
  // The save during start already holds the clamped buffer size.
  EXPECT_EQ(SavedConfig().GetSetting().GetSender().GetBuffersize(), 131072);
  // Once online the connect timer runs, the starting panel is hidden again and the host is not
  // busy.
  EXPECT_TRUE(ui_.mainWindow.connectTimer);
  EXPECT_FALSE(ui_.mainWindow.startingPanelVisible);
  EXPECT_FALSE(ctx.Busy());
  EXPECT_TRUE(ui_.messageBox.shown.empty());
}

// With a member stored the window stays hidden and the start saves nothing, so the file keeps
// 131073 until the forced exit saves 131072.
TEST_F(StartupTest, StartWithMembersDoesNotSaveBeforeExit) {
  WriteConfig([](const TXMLConfigType& c) {
    c.GetSyscon().SetShowonstart(false);
    c.GetSetting().GetSender().SetBuffersize(131073);
  });
  UseMembers({"bob"});
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_FALSE(ui_.mainWindow.visible);
  EXPECT_EQ(SavedConfig().GetSetting().GetSender().GetBuffersize(), 131073);
  ExitProgram(ctx, true);
  EXPECT_EQ(SavedConfig().GetSetting().GetSender().GetBuffersize(), 131072);
}

TEST_F(StartupTest, BufferSizeIsClampedTo131072OnTheNextSave) {
  const struct {
    int stored;
    int saved;
  } kCases[] = {{131073, 131072}, {131072, 131072}, {1 << 30, 131072}, {32767, 32767}, {0, 0}};
  // Values above 131072 fall to it, 1<<30 included; values at or below it, 0 included, are kept.
  // Each case writes a fresh file and builds a new context, and the forced exit does the save.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    WriteConfig(
        [&](const TXMLConfigType& cfg) { cfg.GetSetting().GetSender().SetBuffersize(c.stored); });
    UseMembers({"bob"});
    THost& ctx = MakeContext();
    ASSERT_TRUE(Start(ctx));
    ExitProgram(ctx, true);
    EXPECT_EQ(SavedConfig().GetSetting().GetSender().GetBuffersize(), c.saved);
  }
}

TEST_F(StartupTest, StartRunsItsStepsInOrder) {
  // Only the left edge is stored; the expected top of 100 and the default size match what
  // StoredWindowGeometry gives for the default config.
  WriteConfig([](const TXMLConfigType& c) { c.GetSyscon().GetMainform().SetLeft(12); });
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  // The orderings that matter: the stored geometry before the window shows,
  // the member handlers before the form, the panel around going online, and
  // the connect timer only once online.
  const std::vector<std::string>& events = ui_.mainWindow.events;
  // JournalIndex yields -1 for an absent event, so each event is first checked to be present
  // before the orderings compare positions.
  const auto at = [&](const std::string& event) { return JournalIndex(events, event); };
  for (const char* event :
       {"SetGeometry", "ShowWindow", "MemberEventHandlers", "SetTaskButton:0", "InitializeForm",
        "ShowStartingPanel", "SetStatusText:Logging in...", "ShowMemberPanel",
        "EnableConnectTimer:1", "FitToolBar", "ClearMemberSelection", "HideStartingPanel"}) {
    EXPECT_GE(at(event), 0) << event;
  }
  EXPECT_LT(at("SetGeometry"), at("ShowWindow"));
  EXPECT_LT(at("MemberEventHandlers"), at("InitializeForm"));
  EXPECT_LT(at("InitializeForm"), at("ShowStartingPanel"));
  EXPECT_LT(at("ShowStartingPanel"), at("SetStatusText:Logging in..."));
  EXPECT_LT(at("SetStatusText:Logging in..."), at("ShowMemberPanel"));
  EXPECT_LT(at("ShowMemberPanel"), at("EnableConnectTimer:1"));
  EXPECT_LT(at("EnableConnectTimer:1"), at("HideStartingPanel"));
  // Hiding the starting panel is the very last window event of the start.
  EXPECT_EQ(events.back(), "HideStartingPanel");
  EXPECT_EQ(ui_.mainWindow.geometry,
            (TWindowGeometry{12, 100, kDefaultWindowWidth, kDefaultWindowHeight}));
  // The agent string is the program name, a slash and kProgramVersion.
  EXPECT_EQ(ctx.urls.agent, std::string("tarnix/") + kProgramVersion);
}

// The counter is raised at each start and the banner shows when the new count is 50, 150 or 250:
// 49, 149 and 249 show it, while 0, 48 and 50 become 1, 49 and 51 and do not; the version check is
// turned off in every case.
TEST_F(StartupTest, LaunchCounterShowsTheDonationBannerAt50150250) {
  const struct {
    int stored;
    bool banner;
  } kCases[] = {{0, false}, {48, false}, {49, true}, {50, false}, {149, true}, {249, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    // The fixture keeps alerts across cases, so each case starts from none.
    alerts_.clear();
    WriteConfig([&](const TXMLConfigType& cfg) {
      cfg.GetSyscon().SetLaunchnum(c.stored);
      cfg.GetSyscon().SetVercheck(false);
    });
    THost& ctx = MakeContext();
    ASSERT_TRUE(Start(ctx));
    ExitProgram(ctx, true);
    EXPECT_EQ(SavedConfig().GetSyscon().GetLaunchnum(), c.stored + 1);
    ASSERT_EQ(alerts_.size(), c.banner ? 1u : 0u);
    if (c.banner) {
      EXPECT_EQ(alerts_[0].kind, 1);
      EXPECT_EQ(alerts_[0].displayTime, 0);
      EXPECT_EQ(alerts_[0].title, "Support Tarnix");
      EXPECT_NE(alerts_[0].text.find("<a href="), std::string::npos);
      EXPECT_EQ(alerts_[0].owner, nullptr);
    }
  }
}

// An unforced exit asks first; Cancel leaves everything running, while OK ends the program and
// stores the window geometry of that moment.
TEST_F(StartupTest, ExitAsksUnlessForcedAndStoresTheGeometry) {
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  ui_.mainWindow.geometry = {10, 20, 300, 400};

  ExitProgram(ctx, false);  // the fake answers Cancel
  ASSERT_EQ(ui_.messageBox.shown.size(), 1u);
  EXPECT_EQ(ui_.messageBox.shown[0].caption, "Tarnix");
  EXPECT_EQ(ui_.messageBox.shown[0].text, "Do you want to exit Tarnix?");
  EXPECT_EQ(ui_.messageBox.shown[0].type, kMbOkCancel | kMbIconQuestion);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 0);
  EXPECT_TRUE(ctx.Initialized());

  ui_.messageBox.answers = {kIdOk};
  ExitProgram(ctx, false);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
  // The exit stops the connect timer, holds the busy flag, and disconnects before logging out.
  EXPECT_FALSE(ui_.mainWindow.connectTimer);
  EXPECT_TRUE(ctx.Busy());
  EXPECT_LT(JournalIndex(ui_.mainWindow.events, "SetStatusText:Disconnecting..."),
            JournalIndex(ui_.mainWindow.events, "SetStatusText:Logging out..."));
  const TXMLMainformType form = SavedConfig().GetSyscon().GetMainform();
  EXPECT_EQ((TWindowGeometry{form.GetLeft(), form.GetTop(), form.GetWidth(), form.GetHeight()}),
            (TWindowGeometry{10, 20, 300, 400}));

  // A second exit while the first holds the busy flag does nothing, not even ask.
  ExitProgram(ctx, false);
  ExitProgram(ctx, true);
  // Still two boxes, the cancelled and the confirmed one: neither later call asked or ended the
  // program again.
  EXPECT_EQ(ui_.messageBox.shown.size(), 2u);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
}

// A shutdown query and an unforced exit, both raised while the start shows the member panel, wait
// until the start ends; the exit then runs without asking.
TEST_F(StartupTest, ShutdownQueryDuringStartRunsAfterStartWithoutQuestion) {
  WriteConfig();
  // Declared before the hook so the lambda can reach the context created after it.
  THost* ctx = nullptr;
  ui_.mainWindow.onEvent = [&](const std::string& event) {
    if (event == "ShowMemberPanel") {
      HandleShutdownQuery(*ctx);
      ExitProgram(*ctx, false);  // the user's exit waits too
    }
  };
  ctx = &MakeContext();
  bool loopRan = false;
  RunProgram(*ctx, [&] {
    loopRan = true;
    // By the time the loop runs, the deferred exit has ended the application.
    EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
  });
  EXPECT_TRUE(loopRan);
  EXPECT_TRUE(ui_.messageBox.shown.empty());
  EXPECT_LT(log_.IndexOf("Finalization complete."), log_.IndexOf("Shutting down."));
  // The deferred exit still saved the config file.
  EXPECT_TRUE(fs::exists(ctx->ConfigFilePath()));
}

// A shutdown query only queues the exit; the first RunPendingExit runs it, and the later query and
// runs find nothing to do.
TEST_F(StartupTest, ShutdownQueryWhileRunningExitsOnceFromTheLoop) {
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  HandleShutdownQuery(ctx);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 0);  // nothing inside the signal's own call
  RunPendingExit(ctx);
  RunPendingExit(ctx);
  HandleShutdownQuery(ctx);  // during the exit: already under way
  RunPendingExit(ctx);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
  EXPECT_TRUE(ui_.messageBox.shown.empty());
}

TEST_F(StartupTest, SettingModeCancelledFinalizesAndEnds) {
  WriteConfig();
  ui_.settings.answer = kIdCancel;
  // /setting opens the settings dialog during start; Cancel there ends the program after saving,
  // before the form is initialized or the loaded event is sent.
  THost& ctx = MakeContext({"/setting"});
  EXPECT_FALSE(Start(ctx));
  EXPECT_EQ(ui_.settings.calls, 1);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
  EXPECT_GE(log_.IndexOf("Configs Saved."), 0);
  EXPECT_FALSE(ui_.mainWindow.Saw("InitializeForm"));
  EXPECT_EQ(JournalIndex(journal_, "event:system/loaded"), -1);
}

TEST_F(StartupTest, SettingModeConfirmedGoesOn) {
  WriteConfig();
  ui_.settings.answer = kIdOk;
  THost& ctx = MakeContext({"/setting"});
  EXPECT_TRUE(Start(ctx));
  EXPECT_EQ(ui_.settings.calls, 1);
}

TEST_F(StartupTest, GoOnlineLogsInNotifiesLoadedThenConnectsAndListens) {
  // Logged in as carol with a stored member, the journal holds the login, then the member
  // addresses, then the loaded event, and connecting starts before the server.
  const int port = FreePort();
  WriteConfig([&](const TXMLConfigType& c) {
    c.GetSetting().GetRegistation().SetEnabled(true);
    c.GetSetting().GetRegistation().SetName("carol");
    c.GetSetting().GetRegistation().SetPass("pw");
    c.GetSetting().GetServer().SetPort(port);
  });
  UseMembers({"bob"});
  world_.connectionService = [this](THost&) {
    return std::make_unique<TRecordingConnectionService>(journal_, true);
  };
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  const TJournal expected = {"Login:carol:pw:hash:" + std::to_string(port), "GetMemberAddresses",
                             "event:system/loaded"};
  EXPECT_EQ(journal_, expected);
  EXPECT_LT(log_.IndexOf("Connecting to all members.."), log_.IndexOf("Server started."));
  EXPECT_TRUE(ui_.messageBox.shown.empty());
}

// Login and UPnP both fail, and the first stored member is this program itself; each failure shows
// its own error box, yet the start goes on and the server starts.
TEST_F(StartupTest, GoOnlineFailuresAreReportedAndStartGoesOn) {
  WriteConfig([](const TXMLConfigType& c) {
    c.GetSetting().GetRegistation().SetEnabled(true);
    c.GetSetting().GetRegistation().SetName("carol");
    c.GetSetting().GetServer().SetUpnp(true);
  });
  // Connecting to oneself ends the pass with its message; dave is not tried.
  UseMembers({"dave"});
  {
    // The stored list is replaced by me on the program's own port and dave on a free port, and
    // written back before the context reads it.
    const TXMLConfigType config = SavedConfig();
    const int ownPort = config.GetSetting().GetServer().GetPort();
    config.GetMemberList().Clear();
    AddStoredMember(config, "me", "localhost", ownPort);
    AddStoredMember(config, "dave", "127.0.0.1", FreePort());
    SaveConfig(config, File());
  }
  world_.connectionService = [this](THost&) {
    return std::make_unique<TRecordingConnectionService>(journal_, false);
  };
  world_.upnp = [this]() { return std::make_unique<TRecordingUpnp>(journal_, false); };
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));

  // Three boxes in order: login, connection to oneself, port mapping.
  ASSERT_EQ(ui_.messageBox.shown.size(), 3u);
  EXPECT_EQ(ui_.messageBox.shown[0].caption, "Tarnix");
  EXPECT_EQ(ui_.messageBox.shown[0].text, "The login at the connection service failed.");
  EXPECT_EQ(ui_.messageBox.shown[1].caption, "Connection");
  EXPECT_EQ(ui_.messageBox.shown[1].text, "This member is this program itself.");
  EXPECT_EQ(ui_.messageBox.shown[2].caption, "Error");
  EXPECT_EQ(ui_.messageBox.shown[2].text, "The port could not be mapped on the router.");
  for (const TShownMessageBox& box : ui_.messageBox.shown)
    EXPECT_EQ(box.type, kMbOk | kMbIconError);
  // A failed login means the member addresses are never requested.
  EXPECT_EQ(JournalIndex(journal_, "GetMemberAddresses"), -1);
  EXPECT_GE(log_.IndexOf("Portmapping failed."), 0);
  EXPECT_GE(log_.IndexOf("Server started."), 0);
  EXPECT_FALSE(ctx.portMapped);
  ExitProgram(ctx, true);
  // Nothing was mapped, so the exit has no mapping to cancel.
  EXPECT_EQ(log_.IndexOf("Portmapping canceled."), -1);
}

TEST_F(StartupTest, HashNameIsLoggedInWithoutRequest) {
  // The name #local is marked logged in without any Login request, so the service set to fail
  // never shows an error.
  WriteConfig([](const TXMLConfigType& c) {
    c.GetSetting().GetRegistation().SetEnabled(true);
    c.GetSetting().GetRegistation().SetName("#local");
  });
  world_.connectionService = [this](THost&) {
    return std::make_unique<TRecordingConnectionService>(journal_, false);
  };
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_GE(JournalIndex(journal_, "MarkLoggedIn"), 0);
  for (const std::string& entry : journal_) EXPECT_NE(entry.rfind("Login:", 0), 0u) << entry;
  EXPECT_TRUE(ui_.messageBox.shown.empty());
}

TEST_F(StartupTest, PortMappingIsAddedAtStartAndRemovedAtFinalize) {
  // Each add and delete comes after two gateway discoveries; the add follows the loaded event, the
  // delete follows the finalize event, and it is logged after the events are cleared.
  WriteConfig([](const TXMLConfigType& c) { c.GetSetting().GetServer().SetUpnp(true); });
  world_.upnp = [this]() { return std::make_unique<TRecordingUpnp>(journal_, true); };
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  EXPECT_TRUE(ctx.portMapped);
  EXPECT_LT(log_.IndexOf("Portmapping.."), log_.IndexOf("Portmapping succeeded."));
  ExitProgram(ctx, true);
  const std::string port = std::to_string(SavedConfig().GetSetting().GetServer().GetPort());
  const TJournal expected = {
      "event:system/loaded",   "Discover", "Discover", "AddPortMapping:" + port + ":" + port,
      "event:system/finalize", "Discover", "Discover", "DeletePortMapping:" + port};
  EXPECT_EQ(journal_, expected);
  EXPECT_LT(log_.IndexOf("Events cleared."), log_.IndexOf("Portmapping canceled."));
}

TEST_F(StartupTest, FinalizeDisconnectsLinkedMembersAfterTheFinalizeEvent) {
  // a and c are peers that answer; nobody listens for b.
  TCoreTestHost a("a");
  TCoreTestHost c("c");
  a.Start();
  c.Start();
  const THCMemberPtr aliceAtA = a.AddMember("alice");
  const THCMemberPtr aliceAtC = c.AddMember("alice");
  WriteConfig([&](const TXMLConfigType& cfg) {
    cfg.GetSetting().GetRegistation().SetName("alice");
    AddStoredMember(cfg, "a", "127.0.0.1", a.Port());
    AddStoredMember(cfg, "b", "127.0.0.1", FreePort());
    AddStoredMember(cfg, "c", "127.0.0.1", c.Port());
  });
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  // The loop and both peers are pumped until a and c are online and b has failed to connect.
  ASSERT_TRUE(WaitFor([&] {
    loop_.RunOnce();
    a.Drain();
    c.Drain();
    return ctx.members->FindByName("a")->Online() && ctx.members->FindByName("c")->Online() &&
           !ctx.members->FindByName("b")->Connected();
  }));
  // Clearing the journal leaves only what the exit records.
  journal_.clear();
  ExitProgram(ctx, true);
  const TJournal expected = {"event:system/finalize"};
  EXPECT_EQ(journal_, expected);
  // Disconnects follow the finalize step in list order, and b, never connected, gets none.
  EXPECT_LT(log_.IndexOf("Finalizing..."), log_.IndexOf("Disconnecting..a"));
  EXPECT_LT(log_.IndexOf("Disconnecting..a"), log_.IndexOf("Disconnecting..c"));
  EXPECT_EQ(log_.IndexOf("Disconnecting..b"), -1);
  // The rest of finalize in order after the last disconnect: services, events, the handler, the
  // config save, completion.
  const std::vector<std::string> order = {
      "Finalizing...",       "Disconnecting..c", "Services cleared.",     "Events cleared.",
      "Handler terminated.", "Configs Saved.",   "Finalization complete."};
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(log_.IndexOf(order[i - 1]), log_.IndexOf(order[i])) << order[i];
  }
  // Finalize empties the registries and releases members, plugins and language.
  EXPECT_EQ(ctx.services.Count(), 0);
  EXPECT_EQ(ctx.events.Count(), 0);
  EXPECT_FALSE(ctx.members);
  EXPECT_FALSE(ctx.plugins);
  EXPECT_FALSE(ctx.language);
}

// An application exception is only logged while running; once the host enters kClosing, one ends
// the program.
TEST_F(StartupTest, ApplicationExceptionEndsTheProgramOnlyWhileBusy) {
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  HandleApplicationException(ctx, "std::runtime_error", "oops");
  EXPECT_GE(log_.IndexOf("Encounted exception: std::runtime_error - oops"), 0);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 0);
  ctx.Enter(THostState::kClosing);
  HandleApplicationException(ctx, "std::runtime_error", "again");
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 1);
}

TEST_F(StartupTest, PresenceTextsComeFromTheLanguage) {
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  const TTextLookup text = [&](const std::string& section, const std::string& key) {
    return ctx.Text(section, key);
  };
  const std::vector<std::string> expected = {
      "Offline", "Online", "Busy", "Be right back", "Away", "On the phone", "Out to lunch"};
  // States 0 to 6 have texts; 7 and -1, out of range, give an empty string.
  for (int state = 0; state < 7; ++state) EXPECT_EQ(PresenceText(text, state), expected[state]);
  EXPECT_EQ(PresenceText(text, 7), "");
  EXPECT_EQ(PresenceText(text, -1), "");
}

TEST_F(StartupTest, SyncTimerIsDrainedByTheMainLoopUntilTheProcessEnds) {
  WriteConfig();
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  int ran = 0;
  // A post from another thread runs only when the main loop drains it.
  std::thread([&] { ctx.syncTimer.Post([&] { ++ran; }); }).join();
  loop_.RunOnce();
  EXPECT_EQ(ran, 1);
  ExitProgram(ctx, true);
  // Like the registries, the sync timer outlives the shut-down sequence.
  ctx.syncTimer.Post([&] { ++ran; });
  loop_.RunOnce();
  EXPECT_EQ(ran, 2);
}

// The default config stores 70,100 with the built-in size, which StoredWindowGeometry replaces
// with the default size.
TEST(StoredWindowGeometryTest, OnlyTheBuiltInSizeGivesWayToTheDefault) {
  const TXMLConfigType config = ParseConfigText(DefaultConfigText());
  const TXMLMainformType form = config.GetSyscon().GetMainform();
  EXPECT_EQ(StoredWindowGeometry(form),
            (TWindowGeometry{70, 100, kDefaultWindowWidth, kDefaultWindowHeight}));
  // Once resized, even to the built-in width alone, the stored size wins.
  for (const auto& [w, h] : {std::pair{225, 301}, std::pair{240, 300}, std::pair{600, 700}}) {
    form.SetWidth(w);
    form.SetHeight(h);
    EXPECT_EQ(StoredWindowGeometry(form), (TWindowGeometry{70, 100, w, h}));
  }
}

// Bottom bar from 1040: left 1920-225=1695, top 1040-300=740. Top bar ending at 40: top 40. Left
// bar ending at 60: left 60, top 1080-300=780. Right bar starting at 1860: left 1860-225=1635, top
// 780.
TEST(PlaceNextToTaskbarTest, CoversTheFourTaskbarEdges) {
  const struct {
    const char* name;
    TScreenRect bar;
    TWindowGeometry expected;
  } kCases[] = {
      {"bottom", {0, 1040, 1920, 1080}, {1695, 740, 225, 300}},
      {"top", {0, 0, 1920, 40}, {1695, 40, 225, 300}},
      {"left", {0, 0, 60, 1080}, {60, 780, 225, 300}},
      {"right", {1860, 0, 1920, 1080}, {1635, 780, 225, 300}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PlaceNextToTaskbar({1920, 1080, c.bar}, 225, 300), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnix::test

namespace tarnix::test {
namespace {

// The reachability check runs once the port is mapped and the server listens,
// and its answer reaches the main thread with the mapping of that moment.
TEST_F(StartupTest, GoingOnlineChecksReachabilityAfterMappingAndListening) {
  // UPnP mapping is on and the fake service's reach reply gives address, port and tls; the report
  // is collected on the main loop.
  WriteConfig([](const TXMLConfigType& c) {
    c.GetSetting().GetRegistation().SetEnabled(true);
    c.GetSetting().GetRegistation().SetName("carol");
    c.GetSetting().GetRegistation().SetPass("pw");
    c.GetSetting().GetServer().SetUpnp(true);
  });
  world_.upnp = [this]() { return std::make_unique<TRecordingUpnp>(journal_, true); };
  world_.connectionService = [this](THost&) {
    auto service = std::make_unique<TRecordingConnectionService>(journal_, true);
    service->reach = service_protocol::TReachReply{200, "203.0.113.5", 8007, "tls"};
    return service;
  };
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  ASSERT_TRUE(WaitFor([&] {
    loop_.RunOnce();
    // Polls until the check's answer has reached the main thread.
    return ctx.reachabilityCheck.Last().has_value();
  }));
  const TReachabilityReport report = *ctx.reachabilityCheck.Last();
  EXPECT_TRUE(report.Reachable());
  // The report holds the mapping made at start, UPnP, and records that mapping was wanted.
  EXPECT_EQ(report.mapping.protocol, "UPnP");
  EXPECT_TRUE(report.mappingWanted);
  const int line =
      log_.IndexOf("Reachability check: 203.0.113.5:8007 reachable (tls, port mapped by UPnP).");
  // The reachability line is logged after the server started.
  EXPECT_GT(line, log_.IndexOf("Server started."));
  ExitProgram(ctx, true);
}

}  // namespace
}  // namespace tarnix::test
