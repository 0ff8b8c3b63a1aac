// Every fatal error of the start-up sequence: its caption, its exact text,
// and that the start ends without finalizing or saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/startup/MessageBox.h"
#include "app/startup/StartupTexts.h"
#include "tests/startup/StartupFixture.h"

namespace tarnix::test {
namespace {

namespace fs = std::filesystem;

// A language whose HasLanguageFile is false and whose Text answers every section and key with an
// empty string. It lets the language step succeed but find nothing to read, unlike a factory that
// throws.
class TFixedLanguage final : public ILanguage {
 public:
  bool HasLanguageFile() const override { return false; }
  std::string Text(const std::string&, const std::string&) const override { return {}; }
};

// One row of the parameter table: breakIt changes the host world or the fake UI so that one
// start-up step fails, and caption and text are the exact box the test expects for that failure.
struct TFatalCase {
  const char* name;
  std::function<void(THostWorld&, TFakeUi&)> breakIt;
  const char* caption;
  const char* text;
};

// gtest prints a failing parameter through this operator, so a failure shows the case name instead
// of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const TFatalCase& c) {
  return out << c.name;
}

class FatalErrorTest : public StartupFixture, public ::testing::WithParamInterface<TFatalCase> {};

TEST_P(FatalErrorTest, ShowsCaptionAndTextAndEndsTheStart) {
  const TFatalCase& c = GetParam();
  // The configuration is written and its bytes are kept before the failure is arranged, so the
  // last check can show that a failed start leaves the file exactly as it was.
  WriteConfig();
  const std::string before = ReadFile(File().path);
  // The failure has to be planted before MakeContext, because the context is built from world_ and
  // ui_ as they stand at that moment.
  c.breakIt(world_, ui_);
  THost& ctx = MakeContext();
  bool loopRan = false;
  // The loop body only sets a flag, so a start that stops at a fatal error never reaches the main
  // loop and the flag stays false.
  RunProgram(ctx, [&] { loopRan = true; });

  EXPECT_FALSE(loopRan);
  // This is an assertion rather than an expectation so that shown[0] below is only read when
  // exactly one box was recorded.
  ASSERT_EQ(ui_.messageBox.shown.size(), 1u);
  EXPECT_EQ(ui_.messageBox.shown[0].caption, c.caption);
  EXPECT_EQ(ui_.messageBox.shown[0].text, c.text);
  EXPECT_EQ(ui_.messageBox.shown[0].type, kMbOk | kMbIconError);
  // A failed start never finalizes: nothing saved, the process just ends.
  EXPECT_EQ(log_.IndexOf("Finalizing..."), -1);
  EXPECT_EQ(ReadFile(File().path), before);
  // Shutdown still happens even though finalizing is skipped; IndexOf gives -1 when the line is
  // missing, so 0 or more means it was logged.
  EXPECT_GE(log_.IndexOf("Shutting down."), 0);
  EXPECT_EQ(ui_.mainWindow.terminateCalls, 0);
}

// The last lambda gives each instance its case name, so the tests appear as, for example,
// Steps/FatalErrorTest.ShowsCaptionAndTextAndEndsTheStart/core.
INSTANTIATE_TEST_SUITE_P(
    Steps, FatalErrorTest,
    ::testing::Values(
        TFatalCase{"core",
                   [](THostWorld& w, TFakeUi&) {
                     // The connection-service factory throws. The expected text shows the
                     // exception message placed after "Initialization failed." and a CRLF under
                     // caption 001.
                     w.connectionService = [](THost&) -> std::unique_ptr<IConnectionService> {
                       throw std::runtime_error("port 8007 refused");
                     };
                   },
                   "Fatal Error 001", "Initialization failed.\r\nport 8007 refused"},
        TFatalCase{"noLanguageFile",
                   [](THostWorld& w, TFakeUi&) {
                     // Here nothing throws: the language exists but reports no language file, and
                     // the expected box 006 carries no detail line.
                     w.language = [](THost&) -> std::unique_ptr<ILanguage> {
                       return std::make_unique<TFixedLanguage>();
                     };
                   },
                   "Fatal Error 006", "There are not language files."},
        TFatalCase{"language",
                   [](THostWorld& w, TFakeUi&) {
                     // A language factory that throws gives caption 002, with the exception
                     // message appended after a CRLF, the same pattern as case 001.
                     w.language = [](THost&) -> std::unique_ptr<ILanguage> {
                       throw std::runtime_error("japanese.lng unreadable");
                     };
                   },
                   "Fatal Error 002", "Language files can't load.\r\njapanese.lng unreadable"},
        TFatalCase{
            "form",
            [](THostWorld&, TFakeUi& ui) { ui.mainWindow.initializeFormError = "no status menu"; },
            "Fatal Error 005", "Form initialization failed.\r\nno status menu"}),
    [](const ::testing::TestParamInfo<TFatalCase>& info) { return std::string(info.param.name); });

TEST_F(StartupFixture, DamagedConfigFileGives007Then001AndStaysUntouched) {
  fs::create_directories(folder_ / "config");
  const std::string damaged = "12345";  // not a whole cipher block
  WriteFile(File().path, damaged);
  THost& ctx = MakeContext();
  // The damaged file gives two boxes, in this order: 007 for the load, then 001 because
  // initialization then finds no configuration loaded.
  EXPECT_FALSE(Start(ctx));
  ASSERT_EQ(Captions(), (std::vector<std::string>{"Fatal Error 007", "Fatal Error 001"}));
  // rfind with position 0 works as a starts-with test. The check below only requires some detail
  // after the prefix, so the reader's own error text is not pinned down.
  EXPECT_EQ(ui_.messageBox.shown[0].text.rfind("Failed to load config file.\r\n", 0), 0u)
      << ui_.messageBox.shown[0].text;
  EXPECT_GT(ui_.messageBox.shown[0].text.size(),
            std::string("Failed to load config file.\r\n").size());
  EXPECT_EQ(ui_.messageBox.shown[1].text,
            "Initialization failed.\r\nThe configuration is not loaded.");
  // The damaged bytes must survive unchanged, so a failed load never overwrites the file.
  EXPECT_EQ(ReadFile(File().path), damaged);
}

TEST(ProgramEntryTest, WindowCreationFailureShowsTheEntryError) {
  TFakeMessageBox box;
  // For the scope of port, ShowMessageBox records into box instead of showing anything.
  ScopedMessageBoxPort port(&box);
  // A callable that does not throw gives true and no box. A throwing one gives false and one fixed
  // box, and the expected text does not contain the exception message "no display".
  EXPECT_TRUE(CreateWindowsGuarded([] {}));
  EXPECT_TRUE(box.shown.empty());
  EXPECT_FALSE(CreateWindowsGuarded([] { throw std::runtime_error("no display"); }));
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].caption, "Fatal Error");
  EXPECT_EQ(box.shown[0].text, "It wasn't able to initialize.");
  EXPECT_EQ(box.shown[0].type, kMbOk | kMbIconError);
}

TEST(ProgramEntryTest, MessageBoxWithoutPortAnswersTheCautiousButton) {
  // With no port installed nothing is shown, and the answer is the cautious one for the button
  // set: OK for an OK box, Cancel for OK/Cancel, No for Yes/No.
  EXPECT_EQ(ShowMessageBox("t", "c", kMbOk | kMbIconError), kIdOk);
  EXPECT_EQ(ShowMessageBox("t", "c", kMbOkCancel | kMbIconQuestion), kIdCancel);
  EXPECT_EQ(ShowMessageBox("t", "c", kMbYesNo | kMbIconQuestion), kIdNo);
}

}  // namespace
}  // namespace tarnix::test
