// The plugin skeleton, driven in-process through its exports over a real bus:
// information strings, initialisation and its undoing, termination, the hooks,
// the task and internal-message services, and the host-service helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/THCMemoryStream.h"
#include "sdk/THCPluginSkeleton.h"
#include "tests/plugin/FakeLanguageProvider.h"
#include "tests/plugin/PluginFakes.h"

namespace tarnix {
namespace {

using plugintest::TFakeTranser;
using plugintest::TTestBus;
using plugintest::TTestHandler;

// A plugin that records what the framework calls on it.
class TRecordingPlugin : public THCPluginSkeleton {
 public:
  // The caption is ten characters so truncation shows, and the description is six bytes making two
  // 3-byte characters, so a buffer of 5 has room for 4 bytes but only one whole character fits,
  // and 3 is answered.
  explicit TRecordingPlugin(std::vector<std::string>& events) : events_(events) {
    SetInfo(HCPI_NAME, "chat");
    SetInfo(HCPI_CAPTION, "0123456789");
    SetInfo(HCPI_DESCRIPTION, "\xE3\x81\x82\xE3\x81\x84");  // two 3-byte characters
  }
  // When set, OnInitialize records its call and then throws, so the tests can check that a refused
  // initialisation is fully undone.
  bool failInitialize = false;
  // The task service hands this value back unchanged as its own result.
  int32_t taskAnswer = HCPE_ALLRIGHT;

  void OnInitialize() override {
    events_.push_back("OnInitialize");
    if (failInitialize) throw std::runtime_error("refused");
  }
  void OnTerminate() override { events_.push_back("OnTerminate"); }
  void OnLoaded() override { events_.push_back("OnLoaded"); }
  void OnFinalize() override { events_.push_back("OnFinalize"); }
  void OnMemberStateChange(IHCPMember* member, int32_t value) override {
    events_.push_back("OnMemberStateChange " + Who(member) + " " + std::to_string(value));
  }
  void OnMemberTranserNotify(IHCPMember* member, int32_t code) override {
    events_.push_back("OnMemberTranserNotify " + Who(member) + " " + std::to_string(code));
  }
  // Writes 77 into Tag so the caller can see that OnTask got the caller's own info structure, not
  // a copy.
  int32_t OnTask(IHCPMember* member, TTranserTaskInfo* info, int32_t type) override {
    events_.push_back("OnTask " + Who(member) + " " + std::to_string(type) + " " +
                      std::to_string(info->TaskUID));
    info->Tag = 77;
    return taskAnswer;
  }
  void OnInternalMessage(IHCPMember* member, const THCInternalMessage& message) override {
    // Data is not NUL-terminated, so exactly Size bytes are taken; a null Data is rendered as
    // "null" so an empty message can be told apart from one with bytes.
    std::string data = message.Data == nullptr
                           ? "null"
                           : std::string(static_cast<const char*>(message.Data), message.Size);
    events_.push_back("OnInternalMessage " + Who(member) + " " + std::to_string(message.Code) +
                      " " + std::to_string(message.Size) + " " + data);
  }

 private:
  // A member the bus could not resolve reaches the hooks as null, shown here as "null".
  static std::string Who(IHCPMember* member) {
    return member == nullptr ? "null" : std::to_string(member->UserID());
  }
  // Refers to the fixture's vector, which is declared before plugin_ and so outlives the plugin.
  std::vector<std::string>& events_;
};

// An object handed to the framework, recording its destruction.
struct TOwned {
  TOwned(std::vector<std::string>& events, std::string name)
      : events(events), name(std::move(name)) {}
  // Records the name, so the order in which Terminate destroys owned objects becomes visible in
  // events_.
  ~TOwned() { events.push_back("destroyed " + name); }
  std::vector<std::string>& events;
  std::string name;
};

class SkeletonTest : public testing::Test {
 protected:
  // Constructing the plugin makes it the current skeleton, which is asserted at once because a
  // second skeleton never replaces a current one.
  void SetUp() override {
    plugin_ = std::make_unique<TRecordingPlugin>(events_);
    ASSERT_EQ(CurrentSkeleton(), plugin_.get());
    // User 42 has a task interface through transer_; user 43 has none, which the internal-message
    // tests use to make a call fail.
    shared_->members = {{42, transer_}, {43, nullptr}};
  }
  void TearDown() override {
    // Terminates only a plugin that is still current and initialised, so tests that already
    // terminated or never initialised do not get a second Terminate.
    if (CurrentSkeleton() == plugin_.get() && plugin_->Initialized()) SkeletonTerminate();
  }

  HCPtr<IHCHandler> NewHandler() { return TTestHandler::Create(bus_, shared_); }
  // The local handler reference is dropped on return; after a successful call the handler stays
  // alive only through the plugin's own reference.
  int32_t InitializeWithNewHandler() {
    HCPtr<IHCHandler> handler = NewHandler();
    return SkeletonInitialize(handler.Get());
  }
  intptr_t Call(const std::string& service, intptr_t wParam, intptr_t lParam) {
    // Looks the service up by name on every call, so services registered later are found too.
    return bus_.services.CallService(bus_.services.GetService(service), wParam, lParam);
  }

  // Members are destroyed in reverse order: plugin_ first, then events_, which it still refers to
  // until then; the bus and shared state go last.
  TTestBus bus_;
  std::shared_ptr<TTestHandler::TShared> shared_ = std::make_shared<TTestHandler::TShared>();
  std::shared_ptr<TFakeTranser::TState> transer_ = std::make_shared<TFakeTranser::TState>();
  std::vector<std::string> events_;
  std::unique_ptr<TRecordingPlugin> plugin_;
};

// The answer is the number of bytes copied, not counting the NUL. At most BufferSize - 1 bytes are
// written, and a multi-byte character is never split. A bad index, an empty string, or a size of
// zero or less answers 0 and writes nothing.
TEST_F(SkeletonTest, GetPluginInfoCopiesWithinTheBufferAndRefusesBadArguments) {
  struct Case {
    int32_t index;
    int32_t bufferSize;
    bool nullBuffer;
    int32_t answer;
    std::string text;  // what the buffer holds afterwards
  };
  const Case cases[] = {
      {HCPI_INTERFACE_VERSION, 256, false, 3, "0.4"},
      {HCPI_NAME, 256, false, 4, "chat"},
      {HCPI_CAPTION, 4, false, 3, "012"},               // BufferSize - 1 characters and a NUL
      {HCPI_CAPTION, 1, false, 0, ""},                  // room for the NUL only
      {HCPI_DESCRIPTION, 5, false, 3, "\xE3\x81\x82"},  // never half a character
      {-1, 256, false, 0, "untouched"},
      {7, 256, false, 0, "untouched"},
      {HCPI_COPYRIGHT, 256, false, 0, "untouched"},  // an empty string
      {HCPI_NAME, 0, false, 0, "untouched"},
      {HCPI_NAME, -5, false, 0, "untouched"},
      {HCPI_NAME, 256, true, 0, ""},
  };
  for (const Case& c : cases) {
    // Reset on each pass so any write, even a lone NUL, is visible.
    char buffer[256] = "untouched";
    EXPECT_EQ(SkeletonGetPluginInfo(c.index, c.nullBuffer ? nullptr : buffer, c.bufferSize),
              c.answer)
        << c.index << "/" << c.bufferSize;
    // With a null buffer only the answer can be checked.
    if (!c.nullBuffer) {
      EXPECT_EQ(std::string(buffer), c.text) << c.index << "/" << c.bufferSize;
    }
  }
}

// The services are named from the plugin's name, with "/internalmsg" appended for the second. The
// four hooks are registered in the order system/loaded, member/statechange, member/transernotify,
// system/finalize.
TEST_F(SkeletonTest, InitializeRegistersTwoServicesAndTheFourHooks) {
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  EXPECT_TRUE(plugin_->Initialized());
  EXPECT_EQ(plugin_->InternalMessageName(), "chat/internalmsg");
  EXPECT_EQ(bus_.ServiceNames(), (std::vector<std::string>{"transer/tasknotify/chat",
                                                           "transer/tasknotify/chat/internalmsg"}));
  EXPECT_EQ(bus_.EventNames(),
            (std::vector<std::string>{"system/loaded", "member/statechange", "member/transernotify",
                                      "system/finalize"}));
  EXPECT_EQ(plugin_->TaskNotifyService(), bus_.services.GetService("transer/tasknotify/chat"));
  EXPECT_EQ(plugin_->DebugService(), 0u);  // no "debug" service on this bus
  EXPECT_EQ(events_, std::vector<std::string>{"OnInitialize"});
  // The handler returned by NewHandler is gone by now, so the single live reference is the
  // plugin's.
  EXPECT_EQ(shared_->alive, 1);  // the plugin keeps its own reference
}

// A second initialisation answers an internal error, and neither the stored handler nor the two
// registered services change.
TEST_F(SkeletonTest, ASecondInitializeIsRefusedAndKeepsTheFirstHandler) {
  HCPtr<IHCHandler> first = NewHandler();
  ASSERT_EQ(SkeletonInitialize(first.Get()), HCPE_ALLRIGHT);
  EXPECT_EQ(InitializeWithNewHandler(), HCPE_INTERNAL_ERROR);
  EXPECT_EQ(plugin_->Handler(), first.Get());
  EXPECT_EQ(bus_.ServiceNames().size(), 2u);
  EXPECT_EQ(SkeletonInitialize(nullptr), HCPE_INTERNAL_ERROR);
}

// A throwing OnInitialize undoes everything: no services or hooks remain, the handler reference is
// released, and Terminate reports the plugin as uninitialised.
TEST_F(SkeletonTest, AFailedInitializeLeavesNothingRegisteredAndNoReferenceHeld) {
  plugin_->failInitialize = true;
  EXPECT_EQ(InitializeWithNewHandler(), HCPE_INTERNAL_ERROR);
  EXPECT_FALSE(plugin_->Initialized());
  EXPECT_TRUE(bus_.ServiceNames().empty());
  EXPECT_TRUE(bus_.EventNames().empty());
  EXPECT_EQ(shared_->alive, 0);
  EXPECT_EQ(SkeletonTerminate(), HCPE_UNINITIALIZED_ERROR);
  // It can be tried again.
  plugin_->failInitialize = false;
  // Once the flag is cleared, the same plugin can still initialise.
  EXPECT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
}

// Owned objects are destroyed in the order they were handed over, before OnTerminate. The
// services, hooks and handler reference are gone afterwards, and no skeleton is current.
TEST_F(SkeletonTest, TerminateDestroysOwnedObjectsDeletesServicesThenReleasesTheHandler) {
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  plugin_->Own(std::make_unique<TOwned>(events_, "first"));
  plugin_->Own(std::make_unique<TOwned>(events_, "second"));
  // Cleared so that only the events of Terminate itself are compared.
  events_.clear();

  EXPECT_EQ(SkeletonTerminate(), HCPE_ALLRIGHT);
  EXPECT_EQ(events_,
            (std::vector<std::string>{"destroyed first", "destroyed second", "OnTerminate"}));
  EXPECT_TRUE(bus_.ServiceNames().empty());
  EXPECT_TRUE(bus_.EventNames().empty());  // no procedure left pointing into the plugin
  EXPECT_EQ(shared_->alive, 0);
  EXPECT_EQ(CurrentSkeleton(), nullptr);
  // A second Terminate finds no skeleton; the other exports answer their
  // failure values too.
  EXPECT_EQ(SkeletonTerminate(), HCPE_UNINITIALIZED_ERROR);
  char buffer[16] = "untouched";
  // With no current skeleton, GetPluginInfo answers 0 and leaves the buffer untouched.
  EXPECT_EQ(SkeletonGetPluginInfo(HCPI_NAME, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(InitializeWithNewHandler(), HCPE_INTERNAL_ERROR);
}

// A premature Terminate changes nothing: the plugin stays current.
TEST_F(SkeletonTest, TerminateBeforeInitializeAnswersUninitialized) {
  EXPECT_EQ(SkeletonTerminate(), HCPE_UNINITIALIZED_ERROR);
  EXPECT_EQ(CurrentSkeleton(), plugin_.get());
}

// Each event becomes its virtual call, in order. An unknown user ID still calls
// OnMemberStateChange with a null member, but OnMemberTranserNotify is skipped entirely.
TEST_F(SkeletonTest, HooksTurnEventsIntoVirtualCalls) {
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  events_.clear();
  bus_.events.NotifyEvent("system/loaded", 0, 0);
  bus_.events.NotifyEvent("member/statechange", 42, 3);
  bus_.events.NotifyEvent("member/statechange", 999, 4);  // nobody has 999
  bus_.events.NotifyEvent("member/transernotify", 43, 1);
  bus_.events.NotifyEvent("member/transernotify", 999, 9);  // not called for nobody
  bus_.events.NotifyEvent("system/finalize", 0, 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"OnLoaded", "OnMemberStateChange 42 3",
                                               "OnMemberStateChange null 4",
                                               "OnMemberTranserNotify 43 1", "OnFinalize"}));
}

// wParam is the notification type, which shows as 1 for HCTN_ARRIVED in the event text. lParam
// points to a TTaskNotifyData; a zero lParam answers HCPE_INVALID_ARG without calling OnTask.
TEST_F(SkeletonTest, TaskServiceAnswersOnTaskAndHandsTheTagBack) {
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  events_.clear();
  HCPtr<IHCPMember> member = plugintest::TFakeMember::Create(42, transer_);
  TTranserTaskInfo info{};
  info.TaskUID = 5;
  TTaskNotifyData data{member.Get(), &info};
  plugin_->taskAnswer = 123;
  EXPECT_EQ(Call("transer/tasknotify/chat", HCTN_ARRIVED, reinterpret_cast<intptr_t>(&data)), 123);
  EXPECT_EQ(info.Tag, 77u);
  EXPECT_EQ(events_, std::vector<std::string>{"OnTask 42 1 5"});
  EXPECT_EQ(Call("transer/tasknotify/chat", HCTN_ARRIVED, 0), HCPE_INVALID_ARG);
}

TEST_F(SkeletonTest, BaseOnTaskAnswersNotImplemented) {
  THCPluginSkeleton& base = *plugin_;
  TTranserTaskInfo info{};
  // The qualified call bypasses the override and reaches the base implementation.
  EXPECT_EQ(base.THCPluginSkeleton::OnTask(nullptr, &info, HCTN_ARRIVED), HCPE_NOTIMPLEMENT_ERROR);
}

class InternalMessageTest : public SkeletonTest {
 protected:
  void SetUp() override {
    SkeletonTest::SetUp();
    // Every internal-message test starts with an initialised plugin and member 42, whose task
    // interface is transer_.
    ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
    member_ = plugintest::TFakeMember::Create(42, transer_);
    events_.clear();
  }
  // Announces a message; answers the stream the plugin accepted it into.
  HCPtr<IHCStream> Announce(int64_t uid) {
    // An arriving receive task makes the plugin accept it into a stream, which the fake transer
    // records with its uid. Null is returned unless the last accepted entry carries this uid.
    TTranserTaskInfo info{};
    info.TaskUID = uid;
    info.Direction = HCTD_RECEIVE;
    TTaskNotifyData data{member_.Get(), &info};
    EXPECT_EQ(Call(kService, HCTN_ARRIVED, reinterpret_cast<intptr_t>(&data)), HCPE_ALLRIGHT);
    // The fake transer's state is guarded by its own mutex.
    std::scoped_lock lock(transer_->mutex);
    if (transer_->accepted.empty() || transer_->accepted.back().first != uid) return nullptr;
    return transer_->accepted.back().second;
  }
  // HCTN_FINISHED carries the finished stream. The direction defaults to receive, the only one
  // that leads to delivery.
  intptr_t Finish(IHCStream* stream, int32_t direction = HCTD_RECEIVE) {
    TTranserTaskInfo info{};
    info.Direction = direction;
    info.Stream = stream;
    TTaskNotifyData data{member_.Get(), &info};
    return Call(kService, HCTN_FINISHED, reinterpret_cast<intptr_t>(&data));
  }
  static void Put32(IHCStream& stream, uint32_t value) {
    // Writes the value in little-endian byte order; for example, 258 becomes 02 01 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream.Write(bytes, 4);
  }

  static constexpr const char* kService = "transer/tasknotify/chat/internalmsg";
  HCPtr<IHCPMember> member_;
};

// The wire layout is a 4-byte code, a 4-byte byte count, then the bytes. -7 is written as its
// unsigned form and comes back signed as -7.
TEST_F(InternalMessageTest, AnAnnouncedMessageIsAcceptedAndDeliveredWhenItEnds) {
  HCPtr<IHCStream> stream = Announce(9);
  ASSERT_TRUE(stream);
  Put32(*stream, static_cast<uint32_t>(-7));
  Put32(*stream, 5);
  stream->Write("hello", 5);  // the transport leaves the position at the end
  EXPECT_EQ(Finish(stream.Get()), HCPE_ALLRIGHT);
  EXPECT_EQ(events_, std::vector<std::string>{"OnInternalMessage 42 -7 5 hello"});
}

// A count of 0 is delivered with Size 0 and a null Data.
TEST_F(InternalMessageTest, AnEmptyMessageArrivesWithANullDataPointer) {
  HCPtr<IHCStream> stream = Announce(10);
  ASSERT_TRUE(stream);
  Put32(*stream, 3);
  Put32(*stream, 0);
  EXPECT_EQ(Finish(stream.Get()), HCPE_ALLRIGHT);
  EXPECT_EQ(events_, std::vector<std::string>{"OnInternalMessage 42 3 0 null"});
}

// These streams were never announced, yet Finish still parses them. Any count larger than the
// bytes that follow, or a header shorter than 8 bytes, answers HCPE_FAILED and delivers nothing.
TEST_F(InternalMessageTest, AByteCountBeyondWhatArrivedIsRefusedWithoutDelivery) {
  struct Case {
    uint32_t count;
    std::string bytes;
  };
  // Each count exceeds what follows by at least one byte; 0xFFFFFFFF checks that the comparison
  // does not wrap around.
  const Case cases[] = {{6, "hello"}, {0xFFFFFFFFu, "x"}, {1, ""}};
  for (const Case& c : cases) {
    HCPtr<IHCStream> stream = THCMemoryStream::Create();
    Put32(*stream, 1);
    Put32(*stream, c.count);
    stream->Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(Finish(stream.Get()), HCPE_FAILED) << c.count;
  }
  HCPtr<IHCStream> shortHead = THCMemoryStream::Create();
  // Three bytes cannot hold even the code field.
  shortHead->Write("abc", 3);
  EXPECT_EQ(Finish(shortHead.Get()), HCPE_FAILED);
  EXPECT_TRUE(events_.empty());
}

TEST_F(InternalMessageTest, OtherNotificationsAreIgnored) {
  // Eight zero bytes would form a valid empty message (code 0, count 0), so any delivery here
  // would show that the send direction had not been ruled out.
  HCPtr<IHCStream> stream = THCMemoryStream::CreateWith(std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Finish(stream.Get(), HCTD_SEND), HCPE_ALLRIGHT);  // our own message went out
  EXPECT_EQ(Finish(nullptr), HCPE_ALLRIGHT);                  // never accepted
  TTranserTaskInfo info{};
  TTaskNotifyData data{member_.Get(), &info};
  EXPECT_EQ(Call(kService, HCTN_PROGRESS, reinterpret_cast<intptr_t>(&data)), HCPE_ALLRIGHT);
  EXPECT_TRUE(events_.empty());
}

// Member 43 was created without a task interface, so the task cannot be accepted.
TEST_F(InternalMessageTest, AMemberWithoutTaskInterfaceFailsTheAnnouncement) {
  HCPtr<IHCPMember> stranger = plugintest::TFakeMember::Create(43, nullptr);
  TTranserTaskInfo info{};
  TTaskNotifyData data{stranger.Get(), &info};
  EXPECT_EQ(Call(kService, HCTN_ARRIVED, reinterpret_cast<intptr_t>(&data)), HCPE_INTERNAL_ERROR);
}

// For code 258 and the payload "hi", the task data is 02 01 00 00, then the count 02 00 00 00,
// then 'h' 'i'. The task is named after InternalMessageName and uses an auto-stream buffer.
TEST_F(InternalMessageTest, SendInternalMessageWritesCodeCountAndBytesAsAnAutoStreamTask) {
  const uint8_t payload[] = {'h', 'i'};
  int64_t uid = 0;
  EXPECT_EQ(plugin_->SendInternalMessage(*member_, 258, payload, &uid), HCPE_ALLRIGHT);
  EXPECT_NE(uid, 0);
  std::scoped_lock lock(transer_->mutex);
  ASSERT_EQ(transer_->created.size(), 1u);
  const auto& task = transer_->created[0];
  EXPECT_EQ(task.name, "chat/internalmsg");
  EXPECT_EQ(task.bufferType, HCBT_AUTOSTREAM);
  EXPECT_EQ(task.data, (std::vector<uint8_t>{2, 1, 0, 0, 2, 0, 0, 0, 'h', 'i'}));

  HCPtr<IHCPMember> stranger = plugintest::TFakeMember::Create(43, nullptr);
  // On failure the uid is reset to 0, even though it held the nonzero value from the first send.
  EXPECT_EQ(plugin_->SendInternalMessage(*stranger, 1, {}, &uid), HCPE_INTERNAL_ERROR);
  EXPECT_EQ(uid, 0);
}

// Procedures captured from the handler before Terminate remain callable. Afterwards the task
// services answer HCPE_NOTIMPLEMENT_ERROR, the hooks answer 0, and no virtual call is made.
TEST_F(SkeletonTest, ProceduresAnswerTheirFallbackOnceTheSkeletonIsGone) {
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  HCProc task = shared_->Proc("transer/tasknotify/chat");
  HCProc message = shared_->Proc("transer/tasknotify/chat/internalmsg");
  HCProc loaded = shared_->Proc("system/loaded");
  HCProc state = shared_->Proc("member/statechange");
  ASSERT_TRUE(task && message && loaded && state);
  ASSERT_EQ(SkeletonTerminate(), HCPE_ALLRIGHT);
  events_.clear();
  TTranserTaskInfo info{};
  TTaskNotifyData data{nullptr, &info};
  EXPECT_EQ(task(HCTN_ARRIVED, reinterpret_cast<intptr_t>(&data)), HCPE_NOTIMPLEMENT_ERROR);
  EXPECT_EQ(message(HCTN_ARRIVED, reinterpret_cast<intptr_t>(&data)), HCPE_NOTIMPLEMENT_ERROR);
  EXPECT_EQ(loaded(0, 0), 0);
  EXPECT_EQ(state(42, 1), 0);
  EXPECT_TRUE(events_.empty());
}

// Both helpers answer HCPE_NOTIMPLEMENT_ERROR when there is no handler or no provider service.
// Providers registered after initialisation are found when the helper is called.
TEST_F(SkeletonTest, AlertAndMessengerHelpersCallTheirProvidersAndDoNothingWithoutOne) {
  EXPECT_EQ(Alert(1, -1, 0, "t", "m", 0, 0, 0, -1, 0, 0, 0),
            HCPE_NOTIMPLEMENT_ERROR);  // no handler
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  EXPECT_EQ(MessengerMakeSession(42), HCPE_NOTIMPLEMENT_ERROR);  // no provider

  std::vector<std::string> seen;
  bus_.services.CreateService("ui/alert", [&](intptr_t wParam, intptr_t lParam) -> intptr_t {
    // Alert passes its arguments as an AlertRecord through wParam and always passes lParam 0. The
    // fields come in argument order: Kind, Reserved, DisplayTime, Title, Text, OwnerWindow,
    // Option1 to Option3, X, Y, Flags.
    const auto* r = reinterpret_cast<const AlertRecord*>(wParam);
    seen.push_back(std::to_string(r->Kind) + "|" + std::to_string(r->Reserved) + "|" +
                   std::to_string(r->DisplayTime) + "|" + r->Title + "|" + r->Text + "|" +
                   std::to_string(r->OwnerWindow) + "|" + std::to_string(r->Option1) + "|" +
                   std::to_string(r->Option2) + "|" + std::to_string(r->Option3) + "|" +
                   std::to_string(r->X) + "|" + std::to_string(r->Y) + "|" +
                   std::to_string(r->Flags) + "|" + std::to_string(lParam));
    return 5;
  });
  // MessengerMakeSession passes the user ID as wParam and 0 as lParam.
  bus_.services.CreateService("messenger/MakeSession", [&](intptr_t wParam, intptr_t lParam) {
    seen.push_back("session " + std::to_string(wParam) + " " + std::to_string(lParam));
    return intptr_t{6};
  });
  EXPECT_EQ(Alert(2, -1, 30000, "Title", "Text", 99, -1, -1, -1, 10, 20, 8), 5);
  EXPECT_EQ(MessengerMakeSession(42), 6);
  EXPECT_EQ(seen, (std::vector<std::string>{"2|-1|30000|Title|Text|99|-1|-1|-1|10|20|8|0",
                                            "session 42 0"}));
}

// TextOrKey answers the key itself when there is no handler, no language provider, no such section
// or no such key.
TEST_F(SkeletonTest, TextsFallBackToTheirKeyAndMembersAreFoundByAccountName) {
  EXPECT_EQ(plugin_->TextOrKey("Tab", "TITLE"), "TITLE") << "no handler";
  EXPECT_FALSE(plugin_->MemberNamed("member"));
  ASSERT_EQ(InitializeWithNewHandler(), HCPE_ALLRIGHT);
  EXPECT_EQ(plugin_->TextOrKey("Tab", "TITLE"), "TITLE") << "no provider yet";

  plugintest::TFakeLanguage language;
  language.sections["Tab"] = {{"TITLE", "Conversations"}};
  plugintest::RegisterFakeLanguage(bus_.services, language);
  EXPECT_EQ(plugin_->TextOrKey("Tab", "TITLE"), "Conversations");
  EXPECT_EQ(plugin_->TextOrKey("Tab", "MISSING"), "MISSING");
  EXPECT_EQ(plugin_->TextOrKey("Other", "TITLE"), "TITLE");

  // Member 42 comes first in the shared member list, and it is the one returned.
  const HCPtr<IHCPMember> member = plugin_->MemberNamed("member");  // every fake's name
  ASSERT_TRUE(member);
  EXPECT_EQ(member->UserID(), 42);
  // The account-name match is case-sensitive, and an empty name matches no member.
  EXPECT_FALSE(plugin_->MemberNamed("Member")) << "the display name is not the account name";
  EXPECT_FALSE(plugin_->MemberNamed(""));
  // Gives the text handle back while the provider still lives.
  ASSERT_EQ(SkeletonTerminate(), HCPE_ALLRIGHT);
}

// A skeleton constructed while another is current does not become current, and destroying it does
// not clear the current one.
TEST(SkeletonInstall, ASecondSkeletonNeverReplacesTheCurrentOne) {
  std::vector<std::string> events;
  TRecordingPlugin first(events);
  ASSERT_EQ(CurrentSkeleton(), &first);
  {
    TRecordingPlugin second(events);
    EXPECT_EQ(CurrentSkeleton(), &first);
  }
  EXPECT_EQ(CurrentSkeleton(), &first);
  // InstallSkeleton keeps only a skeleton that became the current one.
  EXPECT_FALSE(InstallSkeleton([]() -> std::unique_ptr<THCPluginSkeleton> {
    // Static so the vector the discarded plugin refers to outlives it, wherever InstallSkeleton
    // destroys it.
    static std::vector<std::string> sink;
    return std::make_unique<TRecordingPlugin>(sink);
  }));
  EXPECT_FALSE(InstallSkeleton([]() -> std::unique_ptr<THCPluginSkeleton> {
    throw std::runtime_error("constructor failed");
  }));
  EXPECT_EQ(CurrentSkeleton(), &first);
}

}  // namespace
}  // namespace tarnix
