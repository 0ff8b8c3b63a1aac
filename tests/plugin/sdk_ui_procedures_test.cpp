// The SDK's answers for member-menu and container procedures, called as the
// host calls them (its guarded callers where they exist): captions cut to the
// host's buffers with a NUL, the choice handed on with its member, and no
// exception crossing the binary contract.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/system/SystemUiCalls.h"
#include "sdk/THCUiProcedures.h"
#include "tests/plugin/PluginFakes.h"
#include "tests/support/LogCapture.h"

namespace tarnix {
namespace {

using plugintest::TFakeMember;

// A plugin's procedures over what the test sets.
struct TPlugin {
  // Static so that the plain function pointers handed to the SDK can reach them; they outlive each
  // test, so every test starts with Reset.
  static inline std::string caption;
  static inline bool fail = false;  // caption, clicked and page throw
  static inline std::vector<IHCPMember*> clicked;
  static inline std::vector<std::pair<intptr_t, intptr_t>> pages;  // (window, code)

  static std::string Caption() {
    if (fail) throw std::runtime_error("no caption");
    return caption;
  }
  // Code 0 asks for a caption through a THCMenuCaptionRecord and code 2 is a choice whose argument
  // is the member; the tests below answer −1 for codes 3 and −1.
  static intptr_t HCCALL Menu(intptr_t code, intptr_t argument) {
    return AnswerMemberMenu(code, argument, &Caption, [](IHCPMember& member) {
      if (fail) throw std::runtime_error("no window");
      clicked.push_back(&member);
    });
  }
  // Code 2 writes the caption into the buffer passed as window; codes 0, 1 and 3 call the page
  // with window and code and answer what it returns.
  static intptr_t HCCALL Container(intptr_t window, intptr_t code) {
    return AnswerContainer(window, code, &Caption, [](intptr_t panel, intptr_t pageCode) {
      if (fail) throw std::runtime_error("no page");
      pages.emplace_back(panel, pageCode);
      return intptr_t{7};
    });
  }
  static void Reset(std::string text) {
    caption = std::move(text);
    fail = false;
    clicked.clear();
    pages.clear();
  }
};

TEST(SdkUiProcedures, MenuCaptionsAreCutToTheRecordWithANul) {
  TPlugin::Reset("Send file...");
  const struct {
    int32_t size;
    intptr_t answer;
    std::string written;
  } cases[] = {
      {128, 0, "Send file..."},
      {13, 0, "Send file..."},
      {12, 0, "Send file.."},
      {5, 0, "Send"},
      {1, 0, ""},
      {0, -1, "untouched"},
      {-4, -1, "untouched"},
  };
  // Size counts the NUL: 13 holds all twelve characters, 12 keeps eleven, 1 only the NUL, and a
  // size of zero or less answers −1 and leaves the buffer as it was.
  for (const auto& c : cases) {
    char buffer[128] = "untouched";
    THCMenuCaptionRecord record{buffer, c.size};
    EXPECT_EQ(TPlugin::Menu(0, reinterpret_cast<intptr_t>(&record)), c.answer) << c.size;
    EXPECT_EQ(std::string(buffer), c.written) << c.size;
  }
  // A cut never splits a character: "送信" is two characters of three bytes.
  TPlugin::Reset("\xE9\x80\x81\xE4\xBF\xA1");
  // Size 7 holds both characters and the NUL; 6 and 4 leave room for one; 3 leaves only two usable
  // bytes, so nothing but the NUL is written.
  for (const auto& [size, written] : std::vector<std::pair<int32_t, std::string>>{
           {7, "\xE9\x80\x81\xE4\xBF\xA1"}, {6, "\xE9\x80\x81"}, {4, "\xE9\x80\x81"}, {3, ""}}) {
    char buffer[16] = "untouched";
    THCMenuCaptionRecord record{buffer, size};
    EXPECT_EQ(TPlugin::Menu(0, reinterpret_cast<intptr_t>(&record)), 0) << size;
    EXPECT_EQ(std::string(buffer), written) << size;
  }
  THCMenuCaptionRecord noBuffer{nullptr, 128};
  EXPECT_EQ(TPlugin::Menu(0, reinterpret_cast<intptr_t>(&noBuffer)), -1);
  EXPECT_EQ(TPlugin::Menu(0, 0), -1);

  // Through the host: a caption longer than its buffer ends inside it.
  TPlugin::Reset(std::string(300, 'x') + "\xE3\x81\x82");
  const HCPtr<IHCPMember> member = TFakeMember::Create(5, nullptr);
  // The host's call yields 127 bytes, so with the NUL its buffer holds 128; the cut falls inside
  // the run of x before the 3-byte character is reached.
  EXPECT_EQ(MemberMenuCaption(&TPlugin::Menu, member.Get()), std::string(127, 'x'));
  EXPECT_EQ(MemberMenuCaption(&TPlugin::Menu, nullptr), std::nullopt) << "no member, no action";
}

TEST(SdkUiProcedures, MenuChoicesReachThePluginAndFaultsStayInside) {
  test::TLogCapture log;
  TPlugin::Reset("Chat");
  const HCPtr<IHCPMember> member = TFakeMember::Create(5, nullptr);
  // Through the host the choice arrives with the same member pointer.
  ChooseMemberMenu(&TPlugin::Menu, member.Get());
  EXPECT_EQ(TPlugin::clicked, std::vector<IHCPMember*>{member.Get()});
  EXPECT_EQ(TPlugin::Menu(2, 0), -1) << "a choice without a member";
  EXPECT_EQ(TPlugin::Menu(3, reinterpret_cast<intptr_t>(member.Get())), -1) << "unknown code";
  EXPECT_EQ(TPlugin::Menu(-1, 0), -1);

  // From here the caption and both callbacks throw; the procedure answers −1 each time and clicked
  // keeps its single entry.
  TPlugin::fail = true;
  char buffer[128] = {};
  THCMenuCaptionRecord record{buffer, 128};
  EXPECT_EQ(TPlugin::Menu(0, reinterpret_cast<intptr_t>(&record)), -1);
  EXPECT_EQ(TPlugin::Menu(2, reinterpret_cast<intptr_t>(member.Get())), -1);
  EXPECT_EQ(TPlugin::clicked.size(), 1u);
  // The host sees a failed action, not an exception.
  ChooseMemberMenu(&TPlugin::Menu, member.Get());
  // The host turns the −1 into one logged MemberMenuError; the earlier successful choice logged
  // nothing, so it is the only line.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"MemberMenuError"});
}

TEST(SdkUiProcedures, ContainerCaptionsStopAt200BytesAndOtherCodesGoToThePage) {
  TPlugin::Reset("Transfers");
  EXPECT_EQ(ContainerCaption(&TPlugin::Container), "Transfers");
  TPlugin::Reset(std::string(kContainerCaptionLimit + 50, 'c'));
  EXPECT_EQ(ContainerCaption(&TPlugin::Container), std::string(kContainerCaptionLimit, 'c'));
  std::string buffer(kContainerCaptionLimit + 10, '#');
  EXPECT_EQ(TPlugin::Container(reinterpret_cast<intptr_t>(buffer.data()), 2), 0);
  // The NUL lands at index kContainerCaptionLimit, so the buffer needs limit + 1 bytes.
  EXPECT_EQ(buffer[kContainerCaptionLimit], '\0');
  EXPECT_EQ(buffer[kContainerCaptionLimit + 1], '#') << "nothing written past the NUL";
  // With limit − 1 bytes of c, the 3-byte character would end past the limit, so it is dropped
  // whole.
  TPlugin::Reset(std::string(kContainerCaptionLimit - 1, 'c') + "\xE3\x81\x82");
  EXPECT_EQ(ContainerCaption(&TPlugin::Container), std::string(kContainerCaptionLimit - 1, 'c'));

  int panel = 0;
  const auto window = reinterpret_cast<intptr_t>(&panel);
  for (intptr_t code : {0, 1, 3}) EXPECT_EQ(TPlugin::Container(window, code), 7) << code;
  EXPECT_EQ(TPlugin::pages,
            (std::vector<std::pair<intptr_t, intptr_t>>{{window, 0}, {window, 1}, {window, 3}}));
  // A zero window answers −1 for the page and the caption alike, and the page is not called, as
  // the count of three pages later shows.
  EXPECT_EQ(TPlugin::Container(0, 0), -1);
  EXPECT_EQ(TPlugin::Container(0, 2), -1);

  TPlugin::fail = true;
  // Thrown exceptions stay inside: both a failing caption and a failing page answer −1, and pages
  // still holds only the three earlier calls.
  EXPECT_EQ(TPlugin::Container(reinterpret_cast<intptr_t>(buffer.data()), 2), -1);
  EXPECT_EQ(TPlugin::Container(window, 0), -1);
  EXPECT_EQ(TPlugin::pages.size(), 3u);
}

}  // namespace
}  // namespace tarnix
