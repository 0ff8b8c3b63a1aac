// The text reader against a language provider of the test's own on a real
// bus: no provider, the backslash-n rule, sections (a name listed twice, an
// enumeration that must be closed), formatting, answers a provider must not
// be trusted with, and the reader the skeleton gives every plugin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/THCPLanguage.h"
#include "sdk/THCPluginSkeleton.h"
#include "tests/plugin/FakeLanguageProvider.h"
#include "tests/plugin/PluginFakes.h"

namespace tarnix {
namespace {

using plugintest::TFakeLanguage;
using plugintest::TTestBus;
using plugintest::TTestHandler;

class TReaderPlugin : public THCPluginSkeleton {
 public:
  TReaderPlugin() { SetInfo(HCPI_NAME, "chat"); }
};

class LanguageReaderTest : public testing::Test {
 protected:
  LanguageReaderTest() {
    EXPECT_EQ(CurrentSkeleton(), &plugin_);
    handler_ = TTestHandler::Create(bus_, shared_);
    EXPECT_EQ(plugin_.Initialize(handler_.Get()), HCPE_ALLRIGHT);
    fake_.sections["main"] = {
        {"MSG", "line one\\nline two"}, {"NAMED", "%s is online"}, {"COUNT", "%d%% done, %d left"}};
    fake_.sections["frmLogin"] = {{"btnOK", "OK"}, {"btnOK", "second"}, {"lblX", "x"}};
  }
  ~LanguageReaderTest() override {
    bus_.services.Clear();
    plugin_.Terminate();
  }
  void Provide() { services_ = plugintest::RegisterFakeLanguage(bus_.services, fake_); }

  TTestBus bus_;
  std::shared_ptr<TTestHandler::TShared> shared_ = std::make_shared<TTestHandler::TShared>();
  TReaderPlugin plugin_;
  HCPtr<IHCHandler> handler_;
  TFakeLanguage fake_;
  std::vector<uint32_t> services_;
};

TEST_F(LanguageReaderTest, WithoutAProviderEveryTextIsEmpty) {
  THCPLanguage reader("tarnix");
  EXPECT_FALSE(reader.Loaded());
  EXPECT_EQ(reader.LanguageHandle(), 0u);
  EXPECT_EQ(reader.ReadValue("main", "MSG"), "");
  EXPECT_EQ(reader.ReadFormat("main", "NAMED", "alice"), "");
  EXPECT_TRUE(reader.ReadSection("main").empty());
}

TEST_F(LanguageReaderTest, ReadsTextsAsTheyComeAndFreesItsHandle) {
  Provide();
  fake_.font.Size = 11;
  std::strcpy(fake_.font.Name, "Serif");
  {
    THCPLanguage reader("tarnix");
    ASSERT_TRUE(reader.Loaded());
    EXPECT_EQ(reader.LanguageHandle(), 7u);
    EXPECT_EQ(reader.FontInfo().Size, 11);
    EXPECT_STREQ(reader.FontInfo().Name, "Serif");
    // Only form translation undoes the escape; ReadValue keeps it.
    EXPECT_EQ(reader.ReadValue("main", "MSG"), "line one\\nline two");
    EXPECT_EQ(THCPLanguage::Unescape(reader.ReadValue("main", "MSG")), "line one\r\nline two");
    EXPECT_EQ(reader.ReadValue("main", "ABSENT"), "");
    EXPECT_EQ(reader.ReadValue("absent", "MSG"), "");
    EXPECT_EQ(reader.ReadFormat("main", "NAMED", "alice"), "alice is online");
    EXPECT_EQ(reader.ReadFormat("main", "COUNT", int64_t{42}), "42% done, %d left");
  }
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"create tarnix", "free 7"}));
}

TEST_F(LanguageReaderTest, ASectionListsEveryLineAndIsClosedEvenWhenEnumerationBreaks) {
  Provide();
  THCPLanguage reader("tarnix");
  EXPECT_EQ(reader.ReadSection("frmLogin"),
            (std::vector<std::string>{"btnOK=OK", "btnOK=second", "lblX=x"}));
  EXPECT_TRUE(reader.ReadSection("absent").empty());
  ASSERT_EQ(fake_.calls.back(), "close 101");

  // Without the next-entry service the list is empty, and still closed.
  bus_.services.DeleteService(services_[4]);
  EXPECT_TRUE(reader.ReadSection("frmLogin").empty());
  EXPECT_EQ(fake_.calls.back(), "close 102");
  EXPECT_TRUE(fake_.enumerations.empty());
}

// A provider is another module: an answer larger than the buffer or below
// zero is not believed.
intptr_t HCCALL Oversized(intptr_t, intptr_t lParam) {
  auto* request = reinterpret_cast<THCReadRequest*>(lParam);
  std::memset(request->Buffer, 'a', request->BufferSize);
  return 100000;
}
intptr_t HCCALL Negative(intptr_t, intptr_t) {
  return -5;
}

TEST_F(LanguageReaderTest, AnAnswerOutsideTheBufferIsCutToTheBuffer) {
  Provide();
  THCPLanguage reader("tarnix");
  bus_.services.DeleteService(services_[2]);
  const uint32_t oversized = bus_.services.CreateService(HC_LANGUAGE_READVALUE, &Oversized);
  EXPECT_EQ(reader.ReadValue("main", "MSG"), std::string(HC_LANGUAGE_BUFFER_SIZE, 'a'));
  bus_.services.DeleteService(oversized);
  bus_.services.CreateService(HC_LANGUAGE_READVALUE, &Negative);
  EXPECT_EQ(reader.ReadValue("main", "MSG"), "");
}

TEST_F(LanguageReaderTest, TheSkeletonGivesAPluginItsReaderOnceAProviderIsThere) {
  THCPLanguage* early = plugin_.Language();
  ASSERT_NE(early, nullptr);
  EXPECT_FALSE(early->Loaded());
  Provide();
  THCPLanguage* reader = plugin_.Language();
  ASSERT_TRUE(reader->Loaded());
  EXPECT_EQ(reader->ModuleName(), "chat");
  EXPECT_EQ(plugin_.Language(), reader);  // made once it has a language
  EXPECT_EQ(reader->ReadValue("frmLogin", "lblX"), "x");
  // The reader made before the provider was there gave back its handle 0.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"free 0", "create chat"}));
  // Termination frees it.
  plugin_.Terminate();
  EXPECT_EQ(fake_.calls.back(), "free 7");
  EXPECT_EQ(plugin_.Language(), nullptr);
}

TEST(TextFormatTest, FormatReplacesTheFirstPlaceholderOnly) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%s is online", "bob is online"}, {"%d items", "bob items"},
      {"100%% of %s", "100% of bob"},    {"no placeholder", "no placeholder"},
      {"%s and %s", "bob and %s"},       {"ends with %", "ends with %"},
  };
  for (const auto& c : cases) EXPECT_EQ(THCPLanguage::Format(c.text, "bob"), c.expected) << c.text;
  EXPECT_EQ(THCPLanguage::Unescape("a\\nb\\\\n\\"), "a\r\nb\\\r\n\\");
}

}  // namespace
}  // namespace tarnix
