// The built-in system plugin over a real member core: its registration as the
// first plugin, its information strings, the fifteen services in order and
// the results of each, with a fake main window and a fake HTTP fetch (the
// real client belongs to the network services); the guarded calls of the
// procedures plugins hand to the user interface; and the provider calls that
// do nothing without a provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/system/SystemUiCalls.h"
#include "plugin/system/THCPluginSystemRegisterer.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/support/LogCapture.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using plugintest::TPluginTestHost;

// Cast through int32_t so that each value, widened to intptr_t, is negative, matching what the
// services return.
constexpr intptr_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr intptr_t kEUnexpected = static_cast<int32_t>(0x8000FFFFu);
constexpr intptr_t kEHandle = static_cast<int32_t>(0x80070006u);
constexpr intptr_t kEInvalidArg = static_cast<int32_t>(0x80070057u);

// The expected order of registration, after the two task-notify services.
const char* const kServices[] = {
    "system/AddAnonymous",    "system/DeleteAnonymous", "system/ConncectAsAnonymous",
    "system/GetNodeList",     "system/RegisterNode",    "system/UnRegisterNode",
    "system/ProcessMessages", "ui/toolmenu/add",        "ui/toolmenu/del",
    "ui/membermenu/add",      "ui/membermenu/del",      "ui/container/add",
    "ui/container/del",       "ui/settingpage/add",     "ui/settingpage/del",
};

// The main window as the system plugin sees it.
class TFakeUi final : public IHCSystemUi {
 public:
  // Used for tool buttons and tabs alike; for a tab, the caption comes from asking the procedure.
  struct TButton {
    std::string caption;
    std::string icon;
    HCProc click;
  };
  // Tool buttons and tabs share one counter starting above 1000, so a handle is never 0 and is
  // never reused across the two maps.
  intptr_t AddToolButton(const std::string& caption, const std::string& icon,
                         HCProc click) override {
    buttons[++next] = {caption, icon, click};
    return next;
  }
  // erase answers 1 only for a live handle, so unknown and already-deleted handles answer false.
  bool DeleteToolButton(intptr_t button) override { return buttons.erase(button) == 1; }
  bool AddMemberMenu(HCProc proc) override {
    memberMenus.push_back(proc);
    return true;
  }
  bool DeleteMemberMenu(HCProc proc) override {
    const auto it = std::find(memberMenus.begin(), memberMenus.end(), proc);
    if (it == memberMenus.end()) return false;
    memberMenus.erase(it);
    return true;
  }
  intptr_t AddContainer(const std::string& icon, HCProc proc) override {
    // The caption is asked of the procedure once, when the tab is added.
    tabs[++next] = {ContainerCaption(proc), icon, proc};
    return next;
  }
  bool DeleteContainer(intptr_t tab) override { return tabs.erase(tab) == 1; }
  void ProcessMessages() override { ++processed; }

  intptr_t next = 1000;
  std::map<intptr_t, TButton> buttons;
  std::map<intptr_t, TButton> tabs;
  std::vector<HCProc> memberMenus;
  int processed = 0;
};

class TFakeHttp final : public IHttpFetch {
 public:
  // Records each request; an empty reply makes the request count as failed.
  std::optional<std::string> HttpGet(const std::string& url, const std::string& agent) override {
    urls.push_back(url);
    agents.push_back(agent);
    return reply;
  }
  std::optional<std::string> reply = std::string("ok");
  std::vector<std::string> urls;
  std::vector<std::string> agents;
};

// Procedure and OtherProcedure have distinct addresses, so a delete can be tried with one that was
// never added.
intptr_t HCCALL Procedure(intptr_t, intptr_t) {
  return 0;
}
intptr_t HCCALL OtherProcedure(intptr_t, intptr_t) {
  return 0;
}
// When asked with lParam 2, writes the caption into the buffer at wParam.
intptr_t HCCALL TabProcedure(intptr_t wParam, intptr_t lParam) {
  if (lParam == 2) std::strcpy(reinterpret_cast<char*>(wParam), "Chat tab");
  return 0;
}

class SystemPluginTest : public testing::Test {
 protected:
  SystemPluginTest() {
    // Copies the host's context and replaces two ports, so the system plugin's look-ups stay
    // inside the test.
    auto context = std::make_shared<THCHandlerContext>(*host_.context);
    context->ports.serviceUrl = [] { return std::string("http://nodes.invalid/tarnix/"); };
    // Records every name looked up and throws for "broken"; any other member is pointed at bob's
    // port on the loopback address, and 200 is answered.
    context->ports.getMemberAddress = [this](THCMember& member) {
      lookedUp_.push_back(member.Name());
      if (member.Name() == "broken") throw std::runtime_error("service unreachable");
      member.SetAddress("127.0.0.1");
      member.SetPort(bob_.core.Port());
      return 200;
    };
    context_ = context;
  }

  void SetUp() override {
    // Both cores run, so links started by the services can reach bob.
    host_.core.Start();
    bob_.core.Start();
    // The system plugin becomes the current skeleton, so none may be current before it starts.
    ASSERT_EQ(CurrentSkeleton(), nullptr) << "another skeleton is still current";
    StartSystem({context_, http_, ui_.get()});
  }

  void StartSystem(THCSystemEnvironment environment) {
    // Every handler the registerer creates shares context_. LoadModule must succeed before the
    // plugin is handed to the plugin list.
    auto registerer = std::make_unique<THCPluginSystemRegisterer>(
        [context = context_](const THCPlugin&) { return THCHandler::Create(context); },
        std::move(environment));
    // Taken before ownership moves into the plugin list.
    registerer_ = registerer.get();
    ASSERT_TRUE(registerer->LoadModule("system"));
    std::unique_ptr<THCPlugin> plugin = std::move(registerer);
    ASSERT_TRUE(host_.plugins->AddPlugin(plugin));
  }

  intptr_t Call(const char* service, intptr_t wParam, intptr_t lParam) {
    return host_.Call(service, wParam, lParam);
  }
  // The text pointer travels as wParam and must outlive the call.
  intptr_t CallText(const char* service, const char* text, intptr_t lParam = 0) {
    return Call(service, reinterpret_cast<intptr_t>(text), lParam);
  }

  // Declared first, so capture is active while the hosts are built and lasts until they are
  // destroyed.
  test::TLogCapture log_;
  TPluginTestHost host_{"alice"};
  TPluginTestHost bob_{"bob"};
  std::shared_ptr<const THCHandlerContext> context_;
  std::shared_ptr<TFakeHttp> http_ = std::make_shared<TFakeHttp>();
  std::shared_ptr<TFakeUi> ui_ = std::make_shared<TFakeUi>();
  std::vector<std::string> lookedUp_;
  THCPluginSystemRegisterer* registerer_ = nullptr;
};

// The system plugin is item 0, has no library, and is both SystemPlugin() and the current
// skeleton. Its services follow the two task-notify services in the order of kServices.
TEST_F(SystemPluginTest, RegistersFirstWithItsStringsAndTheFifteenServicesInOrder) {
  ASSERT_EQ(host_.plugins->Count(), 1);
  const THCPlugin* system = host_.plugins->Items(0);
  EXPECT_EQ(system->FileName(), "system");
  EXPECT_FALSE(system->HasLibrary());
  EXPECT_EQ(system->InterfaceVersion(), "0.4");
  EXPECT_EQ(system->Name(), "system");
  EXPECT_EQ(system->Caption(), "システム");
  EXPECT_EQ(system->Description(), "システムモジュール");
  EXPECT_EQ(system->Author(), "quenmarsh");
  EXPECT_EQ(system->Copyright(), "");
  EXPECT_EQ(system->Version(), "0.4");
  EXPECT_TRUE(log_.Contains("Plugin loaded: system"));
  EXPECT_TRUE(log_.Contains("Plugin system: initialized."));
  EXPECT_EQ(SystemPlugin(), registerer_->System());
  EXPECT_EQ(CurrentSkeleton(), registerer_->System());

  std::vector<std::string> names;
  for (const auto& entry : host_.core.services.Entries()) names.push_back(entry.name);
  std::vector<std::string> expected = {"transer/tasknotify/system",
                                       "transer/tasknotify/system/internalmsg"};
  expected.insert(expected.end(), std::begin(kServices), std::end(kServices));
  EXPECT_EQ(names, expected);

  // A library comes after it, and at shutdown the system plugin goes first.
  ASSERT_TRUE(host_.LoadCopy(fs::path(TARNIX_TEST_PLUGIN_DIR) / "alpha.so"));
  ASSERT_EQ(host_.plugins->Count(), 2);
  EXPECT_EQ(host_.plugins->Items(1)->Name(), "alpha");
  // Services and events are cleared before the plugin list, the same order used wherever these
  // tests shut down.
  host_.core.services.Clear();
  host_.core.events.Clear();
  host_.plugins->Clear();
  // In the log, the system plugin is unloaded before the library that was loaded after it.
  EXPECT_LT(log_.IndexOf("Plugin unloaded: system"), log_.IndexOf("Plugin unloaded: alpha"));
  EXPECT_EQ(SystemPlugin(), nullptr);
  EXPECT_EQ(CurrentSkeleton(), nullptr);
}

// AddAnonymous looks the name up once through getMemberAddress, adds an anonymous member whose
// display name is that name, and starts a link. The member is not stored in the configuration.
TEST_F(SystemPluginTest, AnAnonymousMemberIsLookedUpConnectedAndNeverTwice) {
  THCMemberList& members = *host_.core.members;
  EXPECT_EQ(CallText("system/AddAnonymous", "dave"), 0);
  const THCMemberPtr dave = members.FindByName("dave");
  ASSERT_TRUE(dave);
  EXPECT_TRUE(dave->Anonymous());
  EXPECT_EQ(dave->Node().GetDispname(), "dave");
  EXPECT_EQ(lookedUp_, std::vector<std::string>{"dave"});
  // A link was started; it may already be past the banner when this looks.
  EXPECT_TRUE(dave->LinkState() == TMemberLinkState::Connecting ||
              dave->LinkState() == TMemberLinkState::Authenticating);
  EXPECT_EQ(host_.core.config.GetMemberList().Count(), 0)
      << "anonymous entries stay out of the configuration";

  // A name already present answers kEFail without adding a member.
  EXPECT_EQ(CallText("system/AddAnonymous", "dave"), kEFail);
  EXPECT_EQ(members.Count(), 1);
  // A look-up that fails takes the new member away again.
  EXPECT_EQ(CallText("system/AddAnonymous", "broken"), kEUnexpected);
  EXPECT_FALSE(members.FindByName("broken"));
  // A null name answers kEUnexpected, and the count stays at 1.
  EXPECT_EQ(Call("system/AddAnonymous", 0, 0), kEUnexpected);
  EXPECT_EQ(members.Count(), 1);
}

// wParam is the address text and lParam the port. Each call makes a new member under kAnonymousKey
// with an empty display name and answers its user ID.
TEST_F(SystemPluginTest, ConnectingAsAnonymousMakesANewMemberEveryTime) {
  THCMemberList& members = *host_.core.members;
  const intptr_t first = CallText("system/ConncectAsAnonymous", "127.0.0.1", bob_.core.Port());
  const intptr_t second = CallText("system/ConncectAsAnonymous", "127.0.0.1", bob_.core.Port());
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
  for (const intptr_t id : {first, second}) {
    const THCMemberPtr member = members.FindByUserID(static_cast<int32_t>(id));
    ASSERT_TRUE(member);
    EXPECT_EQ(member->Name(), kAnonymousKey);
    EXPECT_EQ(member->Node().GetDispname(), "");
    EXPECT_TRUE(member->Anonymous());
    EXPECT_EQ(member->Address(), "127.0.0.1");
    EXPECT_EQ(member->Port(), bob_.core.Port());
    EXPECT_EQ(member->Node().GetPort(), 0) << "the address goes to the member, not its entry";
  }
  // Connecting to this program itself fails and leaves no member behind.
  EXPECT_EQ(CallText("system/ConncectAsAnonymous", "127.0.0.1", host_.core.Port()), 0);
  EXPECT_EQ(Call("system/ConncectAsAnonymous", 0, 8007), 0);
  EXPECT_EQ(members.Count(), 2);
}

// Deleting a stored member answers kEFail. An ID of 0, or one beyond 32 bits such as 1 << 40,
// answers kEInvalidArg.
TEST_F(SystemPluginTest, DeleteAnonymousRemovesOnlyAnonymousMembers) {
  const THCMemberPtr stored = host_.core.AddMember("erin");
  const intptr_t anonymous = CallText("system/ConncectAsAnonymous", "127.0.0.1", bob_.core.Port());
  ASSERT_GT(anonymous, 0);
  EXPECT_EQ(Call("system/DeleteAnonymous", stored->UserID(), 0), kEFail);
  EXPECT_EQ(Call("system/DeleteAnonymous", 0, 0), kEInvalidArg);
  EXPECT_EQ(Call("system/DeleteAnonymous", intptr_t{1} << 40, 0), kEInvalidArg);
  EXPECT_EQ(host_.core.members->Count(), 2);
  EXPECT_EQ(Call("system/DeleteAnonymous", anonymous, 0), 0);
  EXPECT_EQ(host_.core.members->Count(), 1);
  EXPECT_EQ(host_.core.members->Get(0), stored);
}

TEST_F(SystemPluginTest, NodeRegistryQueriesGoToNodePhpWithTheFixedAgent) {
  http_->reply = std::string("0123456789abcdefghijklmno");  // 25 characters
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // wParam is the buffer and lParam its size. The full reply length, 25, is answered even though
  // only 10 characters plus a NUL are written, so buffer[11] keeps its 'x'. A size of 0 writes
  // only the NUL.
  EXPECT_EQ(Call("system/GetNodeList", reinterpret_cast<intptr_t>(buffer), 10), 25);
  EXPECT_EQ(std::string(buffer), "0123456789");
  EXPECT_EQ(buffer[11], 'x');
  EXPECT_EQ(Call("system/GetNodeList", reinterpret_cast<intptr_t>(buffer), 0), 25);
  EXPECT_EQ(buffer[0], '\0');
  // A null buffer or a negative size answers 0 without a request, which is why only two "?job=get"
  // requests appear below.
  EXPECT_EQ(Call("system/GetNodeList", 0, 10), 0);
  EXPECT_EQ(Call("system/GetNodeList", reinterpret_cast<intptr_t>(buffer), -1), 0);

  const int port = host_.core.config.GetSetting().GetServer().GetPort();
  // Registration sends the hash, the server port from the configuration and ver=13.
  EXPECT_EQ(CallText("system/RegisterNode", "a1b2c3"), 0);
  EXPECT_EQ(CallText("system/UnRegisterNode", "a1b2c3"), 0);
  // Bytes that would change the query are escaped.
  EXPECT_EQ(CallText("system/UnRegisterNode", "x&job=get y"), 0);
  const std::string base = "http://nodes.invalid/tarnix/node.php";
  // '&', '=' and ' ' in the hash are percent-encoded as %26, %3D and %20.
  EXPECT_EQ(http_->urls,
            (std::vector<std::string>{
                base + "?job=get", base + "?job=get",
                base + "?job=reg&hash=a1b2c3&port=" + std::to_string(port) + "&ver=13",
                base + "?job=unreg&hash=a1b2c3", base + "?job=unreg&hash=x%26job%3Dget%20y"}));
  // Every request carries the same fixed agent string.
  for (const std::string& agent : http_->agents) {
    EXPECT_EQ(agent, "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 1.1.4322)");
  }

  // After a failed request, GetNodeList answers 0 and leaves the buffer untouched, and both
  // register calls answer kEUnexpected.
  http_->reply.reset();  // the request fails
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Call("system/GetNodeList", reinterpret_cast<intptr_t>(buffer), 10), 0);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(CallText("system/RegisterNode", "a1b2c3"), kEUnexpected);
  EXPECT_EQ(CallText("system/UnRegisterNode", "a1b2c3"), kEUnexpected);
  EXPECT_EQ(Call("system/RegisterNode", 0, 0), kEUnexpected);
}

TEST_F(SystemPluginTest, ToolBarMemberMenuAndContainerServicesGoToTheMainWindow) {
  // An icon of 0 selects the default picture; otherwise the icon is a pointer to a path. lParam is
  // the click procedure, and a null record or a null procedure answers 0.
  THCToolMenuRecord record{"Chat", 0};
  const intptr_t button = Call("ui/toolmenu/add", reinterpret_cast<intptr_t>(&record),
                               reinterpret_cast<intptr_t>(&Procedure));
  ASSERT_NE(button, 0);
  EXPECT_EQ(ui_->buttons[button].caption, "Chat");
  EXPECT_EQ(ui_->buttons[button].icon, "") << "icon 0: the default picture";
  EXPECT_EQ(ui_->buttons[button].click, &Procedure);
  const char* iconPath = "/icons/chat.png";
  THCToolMenuRecord withIcon{"Files", reinterpret_cast<intptr_t>(iconPath)};
  const intptr_t second = Call("ui/toolmenu/add", reinterpret_cast<intptr_t>(&withIcon),
                               reinterpret_cast<intptr_t>(&Procedure));
  EXPECT_EQ(ui_->buttons[second].icon, iconPath);
  EXPECT_EQ(Call("ui/toolmenu/add", 0, reinterpret_cast<intptr_t>(&Procedure)), 0);
  EXPECT_EQ(Call("ui/toolmenu/add", reinterpret_cast<intptr_t>(&record), 0), 0);
  // A second delete of the same handle, or a delete of 0, answers kEHandle.
  EXPECT_EQ(Call("ui/toolmenu/del", button, 0), 0);
  EXPECT_EQ(Call("ui/toolmenu/del", button, 0), kEHandle);
  EXPECT_EQ(Call("ui/toolmenu/del", 0, 0), kEHandle);

  const intptr_t proc = reinterpret_cast<intptr_t>(&Procedure);
  // Adding a member menu answers the procedure itself; 0 is refused with 0.
  EXPECT_EQ(Call("ui/membermenu/add", proc, 0), proc);
  EXPECT_EQ(Call("ui/membermenu/add", 0, 0), 0);
  EXPECT_EQ(Call("ui/membermenu/del", reinterpret_cast<intptr_t>(&OtherProcedure), 0), kEHandle);
  EXPECT_EQ(Call("ui/membermenu/del", proc, 0), 0);
  EXPECT_TRUE(ui_->memberMenus.empty());

  // lParam is the tab's procedure, which is asked for its caption through TabProcedure.
  const intptr_t tab = Call("ui/container/add", 0, reinterpret_cast<intptr_t>(&TabProcedure));
  ASSERT_NE(tab, 0);
  EXPECT_EQ(ui_->tabs[tab].caption, "Chat tab");
  EXPECT_EQ(Call("ui/container/add", 0, 0), 0);
  EXPECT_EQ(Call("ui/container/del", tab, 0), 0);
  EXPECT_EQ(Call("ui/container/del", tab, 0), kEHandle);

  EXPECT_EQ(Call("system/ProcessMessages", 0, 0), 0);
  EXPECT_EQ(ui_->processed, 1);
}

// Each handle is the page's own address, pages are kept in the order they were added, and a null
// procedure is refused with 0.
TEST_F(SystemPluginTest, SettingPagesAreKeptInOrderUntilTheSystemPluginEnds) {
  const intptr_t proc = reinterpret_cast<intptr_t>(&Procedure);
  const intptr_t first = CallText("ui/settingpage/add", "Chat", proc);
  const intptr_t second = CallText("ui/settingpage/add", "Files", proc);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_EQ(CallText("ui/settingpage/add", "No procedure", 0), 0);
  std::vector<const THCSettingPage*> pages = SystemPlugin()->SettingPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(reinterpret_cast<intptr_t>(pages[0]), first);
  EXPECT_EQ(pages[0]->Caption, "Chat");
  EXPECT_EQ(pages[1]->Caption, "Files");
  EXPECT_EQ(pages[1]->Proc, &Procedure);
  // An unknown handle, or one already deleted, answers kEHandle.
  EXPECT_EQ(Call("ui/settingpage/del", 12345, 0), kEHandle);
  EXPECT_EQ(Call("ui/settingpage/del", first, 0), 0);
  EXPECT_EQ(Call("ui/settingpage/del", first, 0), kEHandle);
  ASSERT_EQ(SystemPlugin()->SettingPages().size(), 1u);

  // Once terminated, the services find no system plugin.
  host_.core.services.Clear();
  host_.core.events.Clear();
  host_.plugins->Clear();
  EXPECT_EQ(SystemPlugin(), nullptr);
  // Once the plugins are cleared, a fresh handler finds no setting-page service.
  EXPECT_EQ(THCHandler::Create(context_)->GetService("ui/settingpage/add"), 0u);
}

TEST_F(SystemPluginTest, WithoutAMainWindowOrFetchTheServicesAnswerTheirFailureValues) {
  // The running system plugin must be unloaded first, because StartSystem needs no skeleton to be
  // current.
  host_.core.services.Clear();
  host_.core.events.Clear();
  host_.plugins->Clear();
  // Without a main window, every UI service answers its failure value. The fetch given here gives
  // the same answers as a failed request does above.
  StartSystem({context_, std::make_shared<THttpFetchPlaceholder>(), nullptr});
  THCToolMenuRecord record{"Chat", 0};
  const intptr_t proc = reinterpret_cast<intptr_t>(&Procedure);
  EXPECT_EQ(Call("ui/toolmenu/add", reinterpret_cast<intptr_t>(&record), proc), 0);
  EXPECT_EQ(Call("ui/toolmenu/del", 1, 0), kEHandle);
  EXPECT_EQ(Call("ui/membermenu/add", proc, 0), 0);
  EXPECT_EQ(Call("ui/membermenu/del", proc, 0), kEHandle);
  EXPECT_EQ(Call("ui/container/add", 0, proc), 0);
  EXPECT_EQ(Call("ui/container/del", 1, 0), kEHandle);
  EXPECT_EQ(Call("system/ProcessMessages", 0, 0), 0);
  char buffer[8] = "x";
  EXPECT_EQ(Call("system/GetNodeList", reinterpret_cast<intptr_t>(buffer), 4), 0);
  EXPECT_EQ(CallText("system/RegisterNode", "a1"), kEUnexpected);
  // Setting pages belong to the system plugin itself.
  EXPECT_NE(CallText("ui/settingpage/add", "Chat", proc), 0);
}

TEST_F(SystemPluginTest, ProviderCallsDoNothingWithoutAProviderAndReachOneWhenRegistered) {
  // The host's helpers go through the system plugin, the current skeleton.
  EXPECT_EQ(Alert(2, -1, 0, "CONNECTION", "bob is online", 0, 0, 0, -1, 0, 0, 0),
            HCPE_NOTIMPLEMENT_ERROR);
  EXPECT_EQ(MessengerMakeSession(42), HCPE_NOTIMPLEMENT_ERROR);

  // Static so the captureless lambdas below can write to them.
  static AlertRecord seen;
  static intptr_t sessionWith = 0;
  host_.core.services.CreateService("ui/alert", [](intptr_t wParam, intptr_t lParam) {
    seen = *reinterpret_cast<const AlertRecord*>(wParam);
    EXPECT_EQ(lParam, 0);
    EXPECT_STREQ(seen.Title, "CONNECTION");
    EXPECT_STREQ(seen.Text, "bob is online");
    return intptr_t{7};
  });
  host_.core.services.CreateService("messenger/MakeSession", [](intptr_t wParam, intptr_t) {
    sessionWith = wParam;
    return intptr_t{0};
  });
  EXPECT_EQ(Alert(2, -1, 0, "CONNECTION", "bob is online", 0, 0, 0, -1, 0, 0, 0), 7);
  EXPECT_EQ(seen.Kind, 2);
  EXPECT_EQ(seen.Reserved, -1);
  EXPECT_EQ(seen.Option3, -1);
  EXPECT_EQ(MessengerMakeSession(42), 0);
  EXPECT_EQ(sessionWith, 42);
}

// Procedures a plugin hands to the user interface, called through the guards.
intptr_t HCCALL Throwing(intptr_t, intptr_t) {
  // Throws a standard exception so the guards' logged type and message can be checked.
  throw std::runtime_error("boom");
}

// Code 1 asks whether the action applies, and a nonzero answer means it does not. Code 0 fills the
// caption record. Code 2 performs the action and answers -1 here, as a failure.
struct TMenuCalls {
  static inline std::vector<intptr_t> codes;
  static inline intptr_t applies = 0;
  static intptr_t HCCALL Proc(intptr_t code, intptr_t lParam) {
    codes.push_back(code);
    if (code == 1) return applies;
    if (code == 0) {
      auto* record = reinterpret_cast<THCMenuCaptionRecord*>(lParam);
      EXPECT_EQ(record->Size, 128);
      EXPECT_EQ(record->Buffer[0], '\0');
      // Fills all 128 bytes with no NUL; the caption comes back as 127 'A's, so the guard cuts it
      // at Size - 1.
      std::memset(record->Buffer, 'A', static_cast<size_t>(record->Size));  // no NUL left
      return 0;
    }
    return -1;  // code 2: the action failed
  }
};

TEST(SystemUiCalls, MemberMenuProceduresAreAskedInTurnAndFaultsAreLogged) {
  test::TLogCapture log;
  TMenuCalls::codes.clear();
  TMenuCalls::applies = 1;
  // An action that does not apply gets no caption and is asked only code 1.
  EXPECT_EQ(MemberMenuCaption(&TMenuCalls::Proc, nullptr), std::nullopt);
  EXPECT_EQ(TMenuCalls::codes, std::vector<intptr_t>{1})
      << "no caption asked of an action that does not apply";

  TMenuCalls::codes.clear();
  TMenuCalls::applies = 0;
  const std::optional<std::string> caption = MemberMenuCaption(&TMenuCalls::Proc, nullptr);
  ASSERT_TRUE(caption);
  EXPECT_EQ(*caption, std::string(127, 'A')) << "the caption ends inside the buffer";
  ChooseMemberMenu(&TMenuCalls::Proc, nullptr);
  // The first two codes come from MemberMenuCaption; ChooseMemberMenu asks only code 2, and its -1
  // is logged as MemberMenuError.
  EXPECT_EQ(TMenuCalls::codes, (std::vector<intptr_t>{1, 0, 2}));
  EXPECT_TRUE(log.Contains("MemberMenuError"));

  // Exceptions thrown by a procedure are caught and logged with their type and message; a caption
  // request that throws gives no caption.
  EXPECT_EQ(MemberMenuCaption(&Throwing, nullptr), std::nullopt);
  EXPECT_TRUE(log.Contains("MemberMenuException: std::runtime_error - boom"));
  CallToolMenuClick(&Throwing);
  EXPECT_TRUE(log.Contains("ToolMenuException: std::runtime_error - boom"));
  // A throwing container procedure yields an empty caption.
  EXPECT_EQ(ContainerCaption(&Throwing), "");
  EXPECT_EQ(ContainerCaption(&TabProcedure), "Chat tab");
  ShowSettingPage(&Throwing, 0);
  EXPECT_TRUE(log.Contains("SettingPageException: std::runtime_error - boom"));
  // A null click procedure is skipped without a call.
  CallToolMenuClick(nullptr);  // nothing to call
}

}  // namespace
}  // namespace tarnix
