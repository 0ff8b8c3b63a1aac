// The API objects over a real member core: the member list, member,
// configuration and settings views, the task view over a live connection, and
// the two stream adapters. Every getter makes a new view, views kept after
// their member or connection is gone answer their failure values, and bad
// input never crashes the host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "config/hcConfig.h"
#include "plugin/api/PluginTaskRouter.h"
#include "plugin/api/THCPConfig.h"
#include "plugin/api/THCPStream.h"
#include "plugin/api/THCPTranser.h"
#include "plugin/api/THCStream.h"
#include "sdk/THCMemoryStream.h"
#include "tests/plugin/PluginTestHost.h"
#include "tests/support/LogCapture.h"
#include "transport/connection/TranserThread.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using plugintest::TPluginTestHost;
using test::PumpUntil;

// Adopts the text a view returned and converts it to UTF-8. The TBstr is a temporary, so the text
// is read once and not kept.
std::string Utf8(HCBSTR text) {
  return TBstr::Adopt(text).ToUtf8();
}

// Checks for null before freeing, so every text a view returns is handed to HCBstrFree even when
// the test only asks whether it was null.
bool IsNullText(HCBSTR text) {
  const bool null = text == nullptr;
  HCBstrFree(text);
  return null;
}

// Callers pass `.Get()` of this temporary straight into a view call. The TBstr lives to the end of
// that full expression, so the pointer stays valid for the whole call.
TBstr Text(std::string_view text) {
  return TBstr::FromUtf8(text);
}

// One host, and a handler over a context with every port set.
class ViewTest : public testing::Test {
 protected:
  // Copies the host's context instead of changing `host_.context`. The bare THCPConfig in the
  // configuration test is built on `host_.context` and must still lack these ports.
  ViewTest() {
    auto context = std::make_shared<THCHandlerContext>(*host_.context);
    context->ports.logined = [] { return true; };
    context->ports.myAddress = [] { return std::string("192.0.2.7"); };
    context->ports.serviceUrl = [] { return std::string("http://service.invalid/"); };
    // Counts each call, so tests can see whether `put_State` asked for a refresh.
    context->ports.refreshOwnState = [this] { ++refreshes_; };
    // Records the arguments as "mine|partner|inviter" and reports success only for the partner
    // "known", so the OpenSession test can check both what was passed and what comes back.
    context->ports.openSession = [this](const std::string& mine, const std::string& partner,
                                        bool inviter) {
      session_ = mine + "|" + partner + "|" + (inviter ? "1" : "0");
      return partner == "known";
    };
    handler_ = THCHandler::Create(context);
  }

  // Each call adopts a fresh view from the handler. Two calls therefore give two distinct objects
  // over the same data.
  HCPtr<IHCPMemberList> List() { return HCPtr<IHCPMemberList>::Adopt(handler_->MemberList()); }
  HCPtr<IHCPConfig> Config() { return HCPtr<IHCPConfig>::Adopt(handler_->Config()); }
  HCPtr<IHCPSetting> Setting() { return HCPtr<IHCPSetting>::Adopt(handler_->Setting()); }
  // Reads the stored member list from the configuration, so tests can check what the views wrote
  // into it rather than what the views report.
  TXMLMemberListType Entries() { return host_.core.config.GetMemberList(); }

  // Declared before `handler_`, so the host and its core exist before the constructor body builds
  // the handler context from `host_.context`.
  TPluginTestHost host_{"alice"};
  HCPtr<IHCHandler> handler_;
  int refreshes_ = 0;
  std::string session_;
};

// Views are compared by pointer. Two getters give two objects, while two member views from the
// same position share one UserID. Query finds IHCPMember but not IHCPConfig on a member view.
TEST_F(ViewTest, EveryGetterMakesANewViewAndAHandlerWithoutCoreShowsNone) {
  host_.core.AddMember("bob");
  EXPECT_NE(List().Get(), List().Get());
  EXPECT_NE(Config().Get(), Config().Get());
  EXPECT_NE(Setting().Get(), Setting().Get());
  const HCPtr<IHCPMemberList> list = List();
  const HCPtr<IHCPMember> first = HCPtr<IHCPMember>::Adopt(list->Members(0));
  const HCPtr<IHCPMember> second = HCPtr<IHCPMember>::Adopt(list->Members(0));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(first->UserID(), second->UserID());
  EXPECT_TRUE(first.Query<IHCPMember>());
  EXPECT_FALSE(first.Query<IHCPConfig>());

  // A default context has no core, so every view getter answers null and OpenSession answers 0.
  const HCPtr<IHCHandler> bare = THCHandler::Create(THCHandlerContext{});
  EXPECT_EQ(bare->MemberList(), nullptr);
  EXPECT_EQ(bare->Config(), nullptr);
  EXPECT_EQ(bare->Setting(), nullptr);
  EXPECT_EQ(bare->OpenSession(nullptr, nullptr, HC_TRUE), 0);
}

// IndexOf maps a UserID to its list position. Ids not in the list, such as 0 or -5, answer -1.
TEST_F(ViewTest, MemberListPositionsOutsideTheListAnswerTheirFailureValues) {
  const THCMemberPtr bob = host_.core.AddMember("bob");
  host_.core.AddMember("carol");
  const HCPtr<IHCPMemberList> list = List();
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->IndexOf(bob->UserID()), 0);
  EXPECT_EQ(list->IndexOf(0), -1);
  EXPECT_EQ(list->IndexOf(-5), -1);
  // Out-of-range positions give no member view. Delete still returns HCPE_ALLRIGHT for them, and
  // neither the list nor the stored entries change, as the counts of 2 below show.
  for (const int32_t index : {-1, 2, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(list->Members(index), nullptr) << index;
    EXPECT_EQ(list->Delete(index), HCPE_ALLRIGHT) << index;
  }
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(Entries().Count(), 2);

  // A valid Delete removes the member from the list and its stored entry. Bob at position 0 goes
  // and carol is left.
  EXPECT_EQ(list->Delete(0), HCPE_ALLRIGHT);
  EXPECT_EQ(list->Count(), 1);
  ASSERT_EQ(Entries().Count(), 1);
  EXPECT_EQ(Entries().Item(0).GetName(), "carol");
}

TEST_F(ViewTest, AddTakesTheAddressOnlyWhileTheConnectionServiceIsOff) {
  struct TCase {
    bool serviceEnabled;
    std::string addr;
    int port;
  };
  // With the connection service on, the given address is dropped and the stored port is 8007
  // instead of 9000. With it off, both are stored as given.
  for (const TCase& expected : {TCase{true, "", 8007}, TCase{false, "198.51.100.9", 9000}}) {
    // Toggled before each Add, because Add reads the setting at the moment it stores the entry.
    host_.core.config.GetSetting().GetRegistation().SetEnabled(expected.serviceEnabled);
    const std::string name = expected.serviceEnabled ? "viaservice" : "direct";
    const HCPtr<IHCPMember> added =
        HCPtr<IHCPMember>::Adopt(List()->Add(Text(name).Get(), Text("198.51.100.9").Get(), 9000));
    ASSERT_TRUE(added) << name;
    EXPECT_EQ(Utf8(added->name()), name);
    EXPECT_EQ(Utf8(added->DisplayName()), name);
    // The newest entry is the last one, since each Add appends to the stored list.
    const TXMLMemberType entry = Entries().Item(Entries().Count() - 1);
    EXPECT_EQ(entry.GetName(), name);
    EXPECT_EQ(entry.GetAuth(), "");
    EXPECT_EQ(entry.GetAddr(), expected.addr) << name;
    EXPECT_EQ(entry.GetPort(), expected.port) << name;
    // The run-time address stays empty, so nothing is connected yet.
    EXPECT_EQ(Utf8(added->Address()), "");
    EXPECT_FALSE(added->Connected());
  }
  // Each loop pass added one member, so two are listed.
  EXPECT_EQ(List()->Count(), 2);
}

// The member view reads the member's run-time address and port, not the stored entry. The icon
// path is `<folder>/config/bubbyicon/<name>.bmp`.
TEST_F(ViewTest, MemberViewReadsAndWritesTheMemberAndItsEntry) {
  const THCMemberPtr bob = host_.core.AddMember("bob");
  bob->SetAddress("203.0.113.4");
  bob->SetPort(8123);
  const HCPtr<IHCPMember> view = HCPtr<IHCPMember>::Adopt(List()->Members(0));
  EXPECT_EQ(view->UserID(), bob->UserID());
  EXPECT_EQ(Utf8(view->name()), "bob");
  EXPECT_EQ(Utf8(view->Address()), "203.0.113.4");
  EXPECT_EQ(view->port(), 8123);
  EXPECT_EQ(view->IsAnonymous(), HC_FALSE);
  EXPECT_EQ(view->Connected(), HC_FALSE);
  EXPECT_EQ(view->Transer(), nullptr);
  EXPECT_EQ(Utf8(view->GetBubbyIcon()),
            (host_.core.Folder() / "config" / "bubbyicon" / "bob.bmp").string());

  // `put_DisplayName` writes to the member's node dispname. `put_State` writes to the member
  // itself. Each write is read back through both the member and the view.
  view->put_DisplayName(Text("Bobby").Get());
  EXPECT_EQ(bob->Node().GetDispname(), "Bobby");
  EXPECT_EQ(Utf8(view->DisplayName()), "Bobby");
  view->put_State(4);
  EXPECT_EQ(bob->State(), 4);
  EXPECT_EQ(view->State(), 4);
}

// The view outlives the deletion and keeps its UserID. Text getters answer null, numbers answer 0,
// and Transer answers null.
TEST_F(ViewTest, AMemberViewKeptAfterItsMemberWasDeletedAnswersFailureValues) {
  host_.core.AddMember("bob");
  const HCPtr<IHCPMember> view = HCPtr<IHCPMember>::Adopt(List()->Members(0));
  const int32_t id = view->UserID();
  // A fresh list view is used here. Deleting through it still removes the member the kept view
  // points at, because all list views share the core's list.
  List()->Delete(0);
  ASSERT_EQ(Entries().Count(), 0);
  EXPECT_TRUE(IsNullText(view->name()));
  EXPECT_TRUE(IsNullText(view->DisplayName()));
  EXPECT_TRUE(IsNullText(view->Address()));
  EXPECT_TRUE(IsNullText(view->GetBubbyIcon()));
  EXPECT_EQ(view->State(), 0);
  EXPECT_EQ(view->port(), 0);
  EXPECT_EQ(view->Connected(), HC_FALSE);
  EXPECT_EQ(view->IsAnonymous(), HC_FALSE);
  EXPECT_EQ(view->Transer(), nullptr);
  // Writes and Connect on the orphaned view change nothing and do not recreate the entry, as the
  // final count of 0 shows.
  view->put_DisplayName(Text("ghost").Get());  // writes into nothing
  view->put_State(3);
  view->Connect();
  EXPECT_EQ(view->UserID(), id);
  EXPECT_EQ(Entries().Count(), 0);
}

// The configuration view reads and writes the own account. `name` goes to the registration name,
// the display name to the profile, the port to the server setting and BufferSize to the sender
// setting. Logined, IPAddress and ServiceURL come from the fixture's ports.
TEST_F(ViewTest, ConfigViewShowsTheOwnAccountProfileAndPorts) {
  const TXMLSettingType setting = host_.core.config.GetSetting();
  setting.GetServer().SetPort(8077);
  setting.GetSender().SetBuffersize(4096);
  const HCPtr<IHCPConfig> config = Config();
  EXPECT_EQ(Utf8(config->name()), "alice");
  config->put_name(Text("alicia").Get());
  EXPECT_EQ(setting.GetRegistation().GetName(), "alicia");
  // A Japanese display name round-trips through the UTF-8 conversion unchanged.
  config->put_DisplayName(Text("アリス").Get());
  EXPECT_EQ(setting.GetProfile().GetDispname(), "アリス");
  EXPECT_EQ(Utf8(config->DisplayName()), "アリス");
  EXPECT_EQ(config->port(), 8077);
  EXPECT_EQ(config->BufferSize(), 4096);
  EXPECT_EQ(config->Logined(), HC_TRUE);
  EXPECT_EQ(Utf8(config->IPAddress()), "192.0.2.7");
  EXPECT_EQ(Utf8(config->ServiceURL()), "http://service.invalid/");
  const fs::path folder = host_.core.Folder();
  // The own icon lives in `config/bubbyicon/myself.bmp`. The stranger icon lives in
  // `plugins/system/bubbyicon/@stranger.bmp`.
  EXPECT_EQ(Utf8(config->BubbyIcon()), (folder / "config" / "bubbyicon" / "myself.bmp").string());
  EXPECT_EQ(Utf8(config->StrangerIcon()),
            (folder / "plugins" / "system" / "bubbyicon" / "@stranger.bmp").string());

  // Without the connection service's ports: not logged in, no address.
  const HCPtr<IHCPConfig> bare = THCPConfig::Create(host_.context);
  // Built on `host_.context`, which has none of the fixture's ports.
  EXPECT_EQ(bare->Logined(), HC_FALSE);
  EXPECT_EQ(Utf8(bare->IPAddress()), "");
}

// `put_State` calls `refreshOwnState` on every write, even when the value is unchanged. The
// counter goes 1 after writing the current state and 2 after writing 5.
TEST_F(ViewTest, SettingTheOwnStateToItsValueStillRefreshesTheMainWindow) {
  const HCPtr<IHCPConfig> config = Config();
  const int32_t current = host_.core.members->OwnState();
  EXPECT_EQ(config->State(), current);
  config->put_State(current);
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(host_.core.members->OwnState(), current);
  config->put_State(5);
  EXPECT_EQ(refreshes_, 2);
  EXPECT_EQ(host_.core.members->OwnState(), 5);
  EXPECT_EQ(config->State(), 5);
}

TEST_F(ViewTest, GetSettingAddsOneEmptyElementAndSetSettingStoresAndSaves) {
  const HCPtr<IHCPSetting> setting = Setting();
  const TXMLPluginType plugins = host_.core.config.GetSetting().GetPlugin();
  // Counts the plugin node's children with this element name, to show that reads and writes never
  // duplicate an element.
  auto childCount = [&](const char* name) {
    int count = 0;
    for (pugi::xml_node child : plugins.Node().children(name)) {
      (void)child;
      ++count;
    }
    return count;
  };
  // Reading a missing module adds one empty element whose text contains the module name. A second
  // read returns the same text and adds nothing.
  const std::string empty = Utf8(setting->GetSetting("chat"));
  EXPECT_EQ(Utf8(setting->GetSetting("chat")), empty);
  EXPECT_NE(empty.find("chat"), std::string::npos);
  EXPECT_EQ(childCount("chat"), 1);

  // SetSetting replaces the element in place, so the count stays at 1, and saves the configuration
  // file.
  EXPECT_EQ(setting->SetSetting("chat", Text("<chat><font size=\"9\">明朝</font></chat>").Get()),
            HCPE_ALLRIGHT);
  EXPECT_EQ(childCount("chat"), 1);
  EXPECT_EQ(Utf8(setting->GetSetting("chat")), "<chat><font size=\"9\">明朝</font></chat>");
  // Saved: the file read again holds the element.
  const TXMLConfigType saved = LoadConfig(ConfigFile::ForProgramFolder(host_.core.Folder()));
  EXPECT_EQ(NodeXml(saved.GetSetting().GetPlugin().Node().child("chat")),
            "<chat><font size=\"9\">明朝</font></chat>");

  // Text that does not parse is refused and the stored element stays.
  for (const char* broken : {"<chat><open></chat>", "", "plain text", "<a/><b/>"}) {
    EXPECT_EQ(setting->SetSetting("chat", Text(broken).Get()), HCPE_INTERNAL_ERROR) << broken;
    EXPECT_EQ(Utf8(setting->GetSetting("chat")), "<chat><font size=\"9\">明朝</font></chat>")
        << broken;
  }
}

TEST_F(ViewTest, SettingViewRefusesBadModuleNamesAndReadsLanguageAndSendCount) {
  host_.core.config.GetSyscon().SetLanguage("Japanese");
  host_.core.config.GetSetting().GetSender().SetMaxsendcount(12);
  const HCPtr<IHCPSetting> setting = Setting();
  EXPECT_EQ(Utf8(setting->Language()), "Japanese");
  EXPECT_EQ(setting->MaxSendCount(), 12);
  // A null module name is refused on both write and read.
  EXPECT_EQ(setting->SetSetting(nullptr, Text("<x/>").Get()), HCPE_INTERNAL_ERROR);
  EXPECT_TRUE(IsNullText(setting->GetSetting(nullptr)));
  const pugi::xml_node plugins = host_.core.config.GetSetting().GetPlugin().Node();
  // Element count before the bad names, to prove a refused read adds nothing.
  const size_t before = std::distance(plugins.begin(), plugins.end());
  for (const char* bad : {"", "1chat", "a b", "<x>", "x/y"}) {
    EXPECT_TRUE(IsNullText(setting->GetSetting(bad))) << bad;
  }
  EXPECT_EQ(static_cast<size_t>(std::distance(plugins.begin(), plugins.end())), before);
}

// OpenSession converts both names to UTF-8 and returns 1 only when the session port succeeds.
TEST_F(ViewTest, OpenSessionRunsTheSessionStepWithUtf8NamesAndTheLowWordOfInviter) {
  EXPECT_EQ(handler_->OpenSession(Text("mine").Get(), Text("known").Get(), HC_TRUE), 1);
  EXPECT_EQ(session_, "mine|known|1");
  // Only the low 16 bits of a BOOL count.
  EXPECT_EQ(handler_->OpenSession(Text("mine").Get(), Text("stranger").Get(), 0x10000), 0);
  EXPECT_EQ(session_, "mine|stranger|0");
  // Null names reach the port as empty strings, giving "||0".
  EXPECT_EQ(handler_->OpenSession(nullptr, nullptr, 0), 0);
  EXPECT_EQ(session_, "||0");
}

// Two hosts connected over 127.0.0.1, for the task view.
class TranserViewTest : public testing::Test {
 protected:
  // Alice adds bob from bob's own core, while bob adds alice by name. The pump waits until each
  // side sees the other online, so a task view exists before any test runs.
  void SetUp() override {
    alice_.core.Start();
    bob_.core.Start();
    bobAtAlice_ = alice_.core.AddMemberFor(bob_.core);
    aliceAtBob_ = bob_.core.AddMember("alice");
    alice_.core.members->ConnectAll();
    ASSERT_TRUE(Pump([&] { return bobAtAlice_->Online() && aliceAtBob_->Online(); }));
    const HCPtr<IHCHandler> handler = THCHandler::Create(alice_.context);
    const HCPtr<IHCPMemberList> list = HCPtr<IHCPMemberList>::Adopt(handler->MemberList());
    // The view is located through IndexOf of bob's UserID rather than a fixed position.
    member_ = HCPtr<IHCPMember>::Adopt(list->Members(list->IndexOf(bobAtAlice_->UserID())));
    ASSERT_TRUE(member_);
  }

  // Drives both cores until the condition holds or PumpUntil stops. The result tells whether the
  // condition was met.
  bool Pump(const std::function<bool()>& condition) {
    return PumpUntil({&alice_.core, &bob_.core}, condition);
  }
  // Each call adopts a new task view of the live connection.
  HCPtr<IHCPTranser> Transer() { return HCPtr<IHCPTranser>::Adopt(member_->Transer()); }

  // `member_` is declared last, so it is destroyed before the members and hosts it refers to.
  TPluginTestHost alice_{"alice"};
  TPluginTestHost bob_{"bob"};
  THCMemberPtr bobAtAlice_;
  THCMemberPtr aliceAtBob_;
  HCPtr<IHCPMember> member_;
};

TEST_F(TranserViewTest, GetTaskCopiesTheRecordWithItsTextsBehindIt) {
  EXPECT_EQ(member_->Connected(), HC_TRUE);
  const HCPtr<IHCPTranser> transer = Transer();
  ASSERT_TRUE(transer);
  EXPECT_NE(transer.Get(), Transer().Get());
  // Ten bytes, so the task's Size can be checked as 10.
  const HCPtr<IHCStream> data = THCMemoryStream::CreateWith(std::vector<uint8_t>(10, 0xAB));
  int64_t uid = 0;
  // Held so that the task stays as created while it is read. The hosts' own
  // "internal" messages may still be in flight: count relative to them.
  transer->Lock();
  const int32_t tasksBefore = transer->TaskCount();
  const int32_t sendersBefore = transer->GetSenderTasks();
  const int32_t receiversBefore = transer->GetReceiverTasks();
  // Sends task "abc" with tag 9 and initial info "xy". The uid of the new task is written to
  // `uid`.
  ASSERT_EQ(transer->NewTask(Text("abc").Get(), data.Get(), 9, Text("xy").Get(), HCPT_COMPRESSED,
                             HCBT_STREAM, nullptr, &uid),
            HCPE_ALLRIGHT);
  // With no buffer, GetTask answers the size it needs: the record, then "abc" with its terminator
  // (4 bytes), then "xy" with its terminator (3 bytes).
  const HCRESULT needed = transer->GetTask(uid, nullptr);
  EXPECT_EQ(needed, static_cast<HCRESULT>(sizeof(TTranserTaskInfo) + 4 + 3));
  // Eight extra bytes filled with 0x55 show whether anything is written past the needed size.
  std::vector<char> buffer(static_cast<size_t>(needed) + 8, '\x55');
  ASSERT_EQ(transer->GetTask(uid, buffer.data()), HCPE_ALLRIGHT);
  TTranserTaskInfo info;
  std::memcpy(&info, buffer.data(), sizeof info);
  EXPECT_EQ(info.TaskUID, uid);
  // The copied record's text pointers point into the caller's buffer: the name right after the
  // record, the initial info 4 bytes further.
  EXPECT_EQ(info.TaskName, buffer.data() + sizeof(TTranserTaskInfo));
  EXPECT_STREQ(info.TaskName, "abc");
  EXPECT_EQ(info.InitialInfo, buffer.data() + sizeof(TTranserTaskInfo) + 4);
  EXPECT_STREQ(info.InitialInfo, "xy");
  EXPECT_EQ(buffer[needed], '\x55') << "nothing written past the copy";
  EXPECT_EQ(info.Size, 10);
  EXPECT_EQ(info.Position, 0);
  EXPECT_EQ(info.State, HCTS_NEW);
  EXPECT_EQ(info.Stream, data.Get()) << "the plugin's own stream, borrowed";
  EXPECT_EQ(info.Direction, HCTD_SEND);
  EXPECT_EQ(info.BufferType, HCBT_STREAM);
  EXPECT_EQ(info.PacketType, HCPT_COMPRESSED);
  EXPECT_EQ(info.Result, HCTR_NONE);
  EXPECT_EQ(info.Tag, 9u);
  EXPECT_EQ(info.Reserved1, 0);
  // Counts are relative to the values taken under the lock. The send adds one task and one sender
  // and leaves the receivers unchanged.
  EXPECT_EQ(transer->TaskCount(), tasksBefore + 1);
  EXPECT_EQ(transer->GetSenderTasks(), sendersBefore + 1);
  EXPECT_EQ(transer->GetReceiverTasks(), receiversBefore);
  transer->Unlock();
  // The peer has no service for "abc" and denies it: the task ends and goes.
  EXPECT_TRUE(Pump([&] { return transer->GetTask(uid, nullptr) == HCPE_INVALID_ARG; }));
}

// A uid with no task answers HCPE_INVALID_ARG for lookup and control calls, and HCPE_FAILED for
// AcceptTask, with or without a stream.
TEST_F(TranserViewTest, UnknownTasksAndTheReservedNameAnswerFailureValues) {
  const HCPtr<IHCPTranser> transer = Transer();
  std::vector<char> buffer(512);
  EXPECT_EQ(transer->GetTask(12345, nullptr), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->GetTask(12345, buffer.data()), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->DenyTask(12345), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->AbortTask(12345), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->SuspendTask(12345), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->ResumeTask(12345), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->AcceptTask(12345, nullptr, 0), HCPE_FAILED);
  // Adapter count before AcceptTask, to show that a refused accept leaves no adapter registered.
  const size_t adapters = THCStreamAdapters::Count();
  const HCPtr<IHCStream> stream = THCMemoryStream::Create();
  EXPECT_EQ(transer->AcceptTask(12345, stream.Get(), 0), HCPE_FAILED);
  EXPECT_EQ(THCStreamAdapters::Count(), adapters) << "the refused adapter is not kept";

  // `uid` starts at 77 so the test can see it reset to 0 on refusal.
  int64_t uid = 77;
  // The name "internal" is refused for plugin tasks.
  EXPECT_EQ(transer->NewTask(Text("internal").Get(), stream.Get(), 0, nullptr, 0, HCBT_STREAM,
                             nullptr, &uid),
            HCPE_INTERNAL_ERROR);
  EXPECT_EQ(uid, 0);
  // A stream task without a stream and an unknown buffer type are refused too.
  uid = 77;
  EXPECT_EQ(transer->NewTask(Text("abc").Get(), nullptr, 0, nullptr, 0, HCBT_STREAM, nullptr, &uid),
            HCPE_INTERNAL_ERROR);
  EXPECT_EQ(uid, 0);
  // Buffer type 7 is not a known type. A null uid pointer is accepted here.
  EXPECT_EQ(transer->NewTask(Text("abc").Get(), stream.Get(), 0, nullptr, 0, 7, nullptr, nullptr),
            HCPE_INTERNAL_ERROR);
  EXPECT_EQ(THCStreamAdapters::Count(), adapters);
}

TEST_F(TranserViewTest, LockAndUnlockPairPerThreadAcrossViewsAndAStrayUnlockIsIgnored) {
  const HCPtr<IHCPTranser> first = Transer();
  const HCPtr<IHCPTranser> second = Transer();
  // The task list behind every task view of this connection.
  TTranserTaskList& taskList = bobAtAlice_->Link()->Tasks();
  // Tries the lock from a new thread and reports whether it was held elsewhere. The flag is atomic
  // because it is written on the other thread and read after join.
  auto lockedElsewhere = [&] {
    std::atomic<bool> free{false};
    std::thread([&] {
      if (taskList.TryLock()) {
        free = true;
        taskList.Unlock();
      }
    }).join();
    return !free;
  };
  first->Unlock();  // never locked: ignored
  EXPECT_FALSE(lockedElsewhere());
  // Both views lock the same list on this thread, so the lock nests. It is only released after
  // both Unlocks on this thread.
  first->Lock();
  second->Lock();
  EXPECT_TRUE(lockedElsewhere());
  // An Unlock from another thread does not release this thread's lock.
  std::thread([&] { second->Unlock(); }).join();
  EXPECT_TRUE(lockedElsewhere());
  second->Unlock();
  EXPECT_TRUE(lockedElsewhere());
  first->Unlock();
  EXPECT_FALSE(lockedElsewhere());
  // An Unlock with no lock left is ignored like the first one.
  first->Unlock();
  EXPECT_FALSE(lockedElsewhere());
}

TEST_F(TranserViewTest, ATaskViewKeptAfterItsConnectionEndedAnswersFailureValues) {
  const HCPtr<IHCPTranser> transer = Transer();
  // ConnectingTime is called while the connection is up.
  EXPECT_GT(transer->ConnectingTime() + 1, 0u);
  bobAtAlice_->Disconnect();
  // Waits until the member has no link, so the connection is fully gone before the kept view is
  // used.
  ASSERT_TRUE(Pump([&] { return bobAtAlice_->Link() == nullptr; }));
  EXPECT_EQ(member_->Connected(), HC_FALSE);
  EXPECT_EQ(member_->Transer(), nullptr);
  const HCPtr<IHCStream> stream = THCMemoryStream::CreateWith(std::vector<uint8_t>(4, 1));
  int64_t uid = 77;
  // A kept view with no connection refuses new tasks, resets `uid` to 0, reports no tasks and
  // rejects lookups by uid.
  EXPECT_EQ(
      transer->NewTask(Text("abc").Get(), stream.Get(), 0, nullptr, 0, HCBT_STREAM, nullptr, &uid),
      HCPE_INTERNAL_ERROR);
  EXPECT_EQ(uid, 0);
  EXPECT_EQ(transer->TaskCount(), 0);
  EXPECT_EQ(transer->GetTask(uid, nullptr), HCPE_INVALID_ARG);
  EXPECT_EQ(transer->AbortTask(uid), HCPE_INVALID_ARG);
  // Lock and Unlock still return on a view whose connection ended.
  transer->Lock();
  transer->Unlock();
}

TEST_F(TranserViewTest, AMemberConnectedButNotYetAuthenticatedHasNoTaskView) {
  TPluginTestHost carol("carol");
  // Carol has no entry for alice, so alice's connection arrives at carol as a new peer and never
  // becomes online.
  carol.core.Start();  // carol does not know alice: alice waits for carol's user
  const THCMemberPtr carolAtAlice = alice_.core.AddMemberFor(carol.core);
  alice_.core.members->ConnectAll();
  // Waits until carol has seen the connection, which gives alice a link that is not yet
  // authenticated.
  ASSERT_TRUE(
      PumpUntil({&alice_.core, &carol.core}, [&] { return !carol.core.NewPeers().empty(); }));
  ASSERT_TRUE(carolAtAlice->Link());
  ASSERT_FALSE(carolAtAlice->Online());
  const HCPtr<IHCPMemberList> list =
      HCPtr<IHCPMemberList>::Adopt(THCHandler::Create(alice_.context)->MemberList());
  const HCPtr<IHCPMember> view =
      HCPtr<IHCPMember>::Adopt(list->Members(alice_.core.members->IndexOf(carolAtAlice.get())));
  ASSERT_TRUE(view);
  // Having a link is not enough: without being online, the member gets no task view and counts as
  // not connected.
  EXPECT_EQ(view->Transer(), nullptr);
  EXPECT_EQ(view->Connected(), HC_FALSE);
}

// A plugin stream that counts its references and can be made to fail.
class TCountingStream final : public THCObject<IHCStream> {
 public:
  // The constructor is private, so instances come only from Create on the heap. `alive` goes up in
  // the constructor and down in the destructor, counting live instances.
  static TCountingStream* Create(std::atomic<int>& alive) { return new TCountingStream(alive); }
  // Throws while `fail` is set, to test how a fault in a plugin stream reaches the host.
  uint32_t HCCALL Read(void*, uint32_t) override {
    if (fail) throw std::runtime_error("read fault");
    return 0;
  }
  uint32_t HCCALL Write(const void*, uint32_t size) override { return size; }
  // Returns the requested offset unchanged, so the test can see whether a 64-bit offset reaches
  // the plugin whole.
  int64_t HCCALL Seek(int64_t offset, int32_t) override { return offset; }
  intptr_t HCCALL handle() override { return 0; }
  bool fail = false;

 private:
  explicit TCountingStream(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~TCountingStream() override { --alive_; }
  std::atomic<int>& alive_;
};

// Adopt wraps a plugin stream as a host stream and registers the adapter. PluginStreamOf maps the
// adapter back to the plugin stream.
TEST(StreamAdapters, APluginStreamIsKeptUntilItsTaskIsFreedAndFaultsBecomeHostErrors) {
  std::atomic<int> alive{0};
  HCPtr<IHCStream> plugin = HCPtr<IHCStream>::Adopt(TCountingStream::Create(alive));
  const size_t before = THCStreamAdapters::Count();
  THCStream* adapter = THCStreamAdapters::Adopt(plugin.Get());
  ASSERT_NE(adapter, nullptr);
  // A null stream gives no adapter and registers nothing, so the count grows by one only.
  EXPECT_EQ(THCStreamAdapters::Adopt(nullptr), nullptr);
  EXPECT_EQ(THCStreamAdapters::Count(), before + 1);
  EXPECT_EQ(THCStreamAdapters::PluginStreamOf(adapter), plugin.Get());
  // After the test drops its reference, `alive` stays 1, because the adapter keeps its own
  // reference.
  plugin.Reset();
  EXPECT_EQ(alive, 1) << "the adapter holds the plugin's stream";
  // 2^40 comes back whole, so the adapter passes 64-bit offsets through.
  EXPECT_EQ(adapter->Seek(int64_t{1} << 40, TSeekOrigin::Beginning), int64_t{1} << 40);
  uint8_t byte = 0;
  EXPECT_EQ(adapter->Write(&byte, 1), 1);
  static_cast<TCountingStream*>(THCStreamAdapters::PluginStreamOf(adapter))->fail = true;
  // The plugin's fault reaches the caller as the thrown std::runtime_error.
  EXPECT_THROW(adapter->Read(&byte, 1), std::runtime_error);

  TMemoryStream host;
  // Release only acts on registered adapters, so a plain host stream is left alone.
  THCStreamAdapters::Release(&host);  // not an adapter: ignored
  EXPECT_EQ(THCStreamAdapters::Count(), before + 1);
  // Releasing the adapter drops the last reference. The plugin stream is destroyed and the
  // registry returns to its earlier size.
  THCStreamAdapters::Release(adapter);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(THCStreamAdapters::Count(), before);
}

// The owning view wraps a host stream it owns. `handle` gives the host stream's address.
TEST(HostStreamViews, AnOwningViewSeeksIn64BitsAndALentViewGoesDeadWithItsLender) {
  auto owned = std::make_unique<TMemoryStream>(std::vector<uint8_t>{1, 2, 3, 4});
  TStream* const raw = owned.get();
  const HCPtr<IHCStream> view = THCPStream::CreateOwning(std::move(owned));
  EXPECT_EQ(view->handle(), reinterpret_cast<intptr_t>(raw));
  uint8_t bytes[8] = {};
  // Reading 8 bytes from a 4-byte stream gives 4. A null buffer reads or writes 0.
  EXPECT_EQ(view->Read(bytes, 8), 4u);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(view->Read(nullptr, 8), 0u);
  EXPECT_EQ(view->Write(nullptr, 8), 0u);
  // Offsets beyond 32 bits are kept whole.
  EXPECT_EQ(view->Seek((int64_t{1} << 32) + 5, 0), (int64_t{1} << 32) + 5);
  // From the end of the 4-byte stream, -1 lands at 3. Origin 3 is not accepted and answers -1.
  EXPECT_EQ(view->Seek(-1, 2), 3);
  EXPECT_EQ(view->Seek(0, 3), -1);

  TMemoryStream chunk(std::vector<uint8_t>{9, 8, 7});
  // Lending registers a view for the host stream that LentViewOf can find while the lender holds
  // it.
  std::shared_ptr<IHCStream> lent = LendHostStream(&chunk);
  ASSERT_TRUE(lent);
  EXPECT_EQ(LentViewOf(&chunk), lent.get());
  // Share adds a reference the way a plugin keeping the stream would.
  HCPtr<IHCStream> kept = HCPtr<IHCStream>::Share(lent.get());  // a plugin keeps it
  EXPECT_EQ(kept->Read(bytes, 8), 3u);
  // Once the lender lets go, the registry forgets the view. The kept view answers 0 for Read and
  // Write, -1 for Seek and 0 for handle, and the host stream stays as it was.
  lent.reset();
  EXPECT_EQ(LentViewOf(&chunk), nullptr);
  EXPECT_EQ(kept->Read(bytes, 8), 0u);
  EXPECT_EQ(kept->Write(bytes, 1), 0u);
  EXPECT_EQ(kept->Seek(0, 0), -1);
  EXPECT_EQ(kept->handle(), 0);
  EXPECT_EQ(chunk.Size(), 3);
}

TEST(TaskRouteViews, ShowMembersOfTheListAndGiveThePluginItsOwnStreamBack) {
  TPluginTestHost host("alice");
  const THCMemberPtr bob = host.core.AddMember("bob");
  // TaskMemberView gives a view only for a member still in the context's list.
  const std::shared_ptr<IHCPMember> view = TaskMemberView(host.context, *bob);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->UserID(), bob->UserID());
  host.core.members->Delete(0, true);
  EXPECT_FALSE(TaskMemberView(host.context, *bob)) << "a member no longer in the list has no view";

  const HCPtr<IHCStream> plugin = THCMemoryStream::Create();
  THCStream* adapter = THCStreamAdapters::Adopt(plugin.Get());
  // For an adapter, the route gives the plugin's own stream back, not a new wrapper.
  EXPECT_EQ(TaskStreamView(adapter).get(), plugin.Get());
  THCStreamAdapters::Release(adapter);
  // After Release, the adapter is no longer registered.
  EXPECT_EQ(THCStreamAdapters::PluginStreamOf(adapter), nullptr);
  TMemoryStream host2;
  EXPECT_EQ(LentViewOf(&host2), nullptr);
  {
    // For a plain host stream, the route lends a view that stays registered only while it is held.
    const std::shared_ptr<IHCStream> lent = TaskStreamView(&host2);
    EXPECT_EQ(LentViewOf(&host2), lent.get());
  }
  EXPECT_EQ(LentViewOf(&host2), nullptr);
}

}  // namespace
}  // namespace tarnix
