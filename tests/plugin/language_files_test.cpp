// The shipped language provider, loaded by the real loader from a program
// folder built in a scratch place, read through the real handler (the chosen
// language is the configuration's) and the SDK's reader: every shipped
// language is complete against the host's key list, long Japanese values come
// back in whole characters, and broken files are read as far as they can be.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/hcConfig.h"
#include "core/bus/EventManager.h"
#include "core/bus/ServiceManager.h"
#include "plugin/api/THCHandler.h"
#include "plugin/language/LanguageKeys.h"
#include "plugin/loader/THCPluginList.h"
#include "plugins/language/Utf8.h"
#include "sdk/THCPLanguage.h"
#include "sdk/THCPluginSkeleton.h"
#include "sdk/THCText.h"
#include "tests/support/TempFolder.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

// Both paths come from build definitions: the built plugins and the language source tree.
const fs::path kShippedPlugins = TARNIX_SHIPPED_PLUGIN_DIR;
const fs::path kLanguageSources = TARNIX_LANGUAGE_SOURCE_DIR;

// The host's side in this process: its skeleton is what the readers go through.
class THostSide : public THCPluginSkeleton {
 public:
  // Named "system", the name the readers' host identifies as.
  THostSide() { SetInfo(HCPI_NAME, "system"); }
};

bool ValidUtf8(const std::string& text) {
  return IsValidUtf8(text);
}

class LanguageFilesTest : public testing::Test {
 protected:
  // Builds a program folder with the language plugin under `plugins` and a recursive copy of the
  // language tree. Each line sent to the "debug" service, given as a C string in the second
  // argument, is kept in `log_`.
  LanguageFilesTest() {
    fs::create_directories(folder_ / "plugins");
    fs::copy_file(kShippedPlugins / "language.so", folder_ / "plugins" / "language.so");
    fs::copy(kLanguageSources, folder_ / "language", fs::copy_options::recursive);
    context_->services = &services_;
    context_->events = &events_;
    context_->config = ParseConfigText(DefaultConfigText());
    context_->programFolder = folder_.Path();
    services_.CreateService("debug", [this](intptr_t, intptr_t line) {
      log_.emplace_back(reinterpret_cast<const char*>(line));
      return 0;
    });
  }
  // Services are cleared first. `log_` is destroyed before `services_`, so the debug service must
  // not run once member destruction starts. The plugins are then unloaded before the host skeleton
  // terminates.
  ~LanguageFilesTest() override {
    services_.Clear();
    events_.Clear();
    plugins_.reset();
    host_.Terminate();
  }

  // Every plugin gets a handler over the same context, so a language chosen later through
  // `context_` applies to the loaded plugin.
  void Load() {
    host_.Initialize(THCHandler::Create(context_).Get());
    plugins_ = std::make_unique<THCPluginList>(
        [this](const THCPlugin&) { return THCHandler::Create(context_); });
    plugins_->LoadFolder((folder_ / "plugins" / "*.so").string());
    ASSERT_EQ(plugins_->Count(), 1);
  }
  // The choice is taken when a reader is constructed: a reader made before a later Choose keeps
  // its language.
  void Choose(const std::string& language) { context_->config.GetSyscon().SetLanguage(language); }
  std::vector<std::string> Languages() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "language")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // True if any logged line contains `part`.
  bool Logged(const std::string& part) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }

  test::TTempFolder folder_{"tarnix-language"};
  THCServiceManager services_;
  THCEventManager events_;
  std::shared_ptr<THCHandlerContext> context_ = std::make_shared<THCHandlerContext>();
  std::vector<std::string> log_;
  THostSide host_;
  std::unique_ptr<THCPluginList> plugins_;
};

TEST_F(LanguageFilesTest, EveryShippedLanguageHasEveryKeyOfTheHostAndNoOther) {
  Load();
  const std::vector<std::string> languages = Languages();
  // At least two languages, so the check covers more than one file.
  ASSERT_GE(languages.size(), 2u);
  for (const std::string& language : languages) {
    SCOPED_TRACE(language);
    Choose(language);
    THCPLanguage reader("tarnix");
    ASSERT_TRUE(reader.Loaded());
    std::set<std::string> sections;
    for (const TLanguageKey& key : HostLanguageKeys()) {
      const std::string section(key.section), name(key.key);
      sections.insert(section);
      const std::string text = reader.ReadValue(section, name);
      // Each host key must be present, valid UTF-8 and shorter than the reader's buffer. A value
      // that fills the buffer may have been cut.
      EXPECT_FALSE(text.empty()) << section << "/" << name;
      EXPECT_TRUE(ValidUtf8(text)) << section << "/" << name;
      // Whole: a text that fills the reader's buffer may have been cut.
      EXPECT_LT(text.size(), size_t{HC_LANGUAGE_BUFFER_SIZE}) << section << "/" << name;
      // Only form translation turns "\n" into a line break.
      EXPECT_TRUE(key.formEntry || text.find("\\n") == std::string::npos) << section << "/" << name;
      // A formatted text takes its one argument exactly once.
      const size_t texts = text.find("%s") != std::string::npos;
      const size_t numbers = text.find("%d") != std::string::npos;
      const auto count = [&](const char* what) {
        size_t n = 0;
        // Each search resumes two bytes after a match, past the two-character specifier.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 2))
          ++n;
        return n;
      };
      switch (key.argument) {
        case TTextArgument::kText:
          EXPECT_TRUE(texts && count("%s") == 1 && !numbers) << section << "/" << name;
          break;
        case TTextArgument::kInteger:
          EXPECT_TRUE(numbers && count("%d") == 1 && !texts) << section << "/" << name;
          break;
        case TTextArgument::kNone:
          EXPECT_FALSE(texts || numbers) << section << "/" << name;
          break;
      }
    }
    // Nothing in the file that the host does not read (a misspelt key).
    for (const std::string& section : sections) {
      for (const std::string& line : reader.ReadSection(section)) {
        // The name is the text before the first '='. A line without one is taken whole.
        const std::string name = line.substr(0, line.find('='));
        const auto keys = HostLanguageKeys();
        EXPECT_TRUE(std::any_of(
            keys.begin(), keys.end(),
            [&](const TLanguageKey& k) { return k.section == section && k.key == name; }))
            << section << "/" << name;
      }
    }
  }
  // The streamed message is only built on failure, so `front()` is never read from an empty log.
  EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(LanguageFilesTest, TheChosenLanguageDecidesAndNoFolderGivesNoLanguage) {
  Load();
  // English is read with the english choice in force, then Japanese with the japanese choice; each
  // reader keeps its own. A Japanese reader reports charset 128.
  Choose("english");
  THCPLanguage english("tarnix");
  Choose("japanese");
  THCPLanguage japanese("tarnix");
  EXPECT_EQ(english.ReadValue("Utils", "ONLINE"), "Online");
  EXPECT_EQ(japanese.ReadValue("Utils", "ONLINE"), "オンライン");
  EXPECT_EQ(japanese.FontInfo().Charset, 128);
  // A module without a file of its own has no language; nor has a missing
  // folder, an empty choice or a name that leaves the language folder.
  EXPECT_FALSE(THCPLanguage("nosuchmodule").Loaded());
  // A module name that leaves the language folder is refused.
  EXPECT_FALSE(THCPLanguage("../language/english/tarnix").Loaded());
  // An unknown language, an empty choice, ".." and a path through ".." all leave the reader
  // unloaded.
  for (const char* choice : {"klingon", "", "..", "english/../japanese"}) {
    Choose(choice);
    EXPECT_FALSE(THCPLanguage("tarnix").Loaded()) << choice;
  }
  // The missing folder is logged with its full path under `language`.
  EXPECT_TRUE(Logged("Language folder missing: " + (folder_ / "language" / "klingon").string()));
}

TEST_F(LanguageFilesTest, AJapaneseValuePastTheBufferComesBackInWholeCharacters) {
  std::string long_text;
  // Each "あ" is 3 UTF-8 bytes, so 100 of them make 300 bytes, over the reader's buffer.
  for (int i = 0; i < 100; ++i) long_text += "あ";  // 300 bytes
  fs::create_directories(folder_ / "language" / "long");
  test::WriteFile(folder_ / "language" / "long" / "tarnix.lng",
                  "[main]\nLONG=" + long_text + "\nA=" + long_text + "\n");
  Load();
  Choose("long");
  THCPLanguage reader("tarnix");
  const std::string value = reader.ReadValue("main", "LONG");
  // 255 bytes is 85 whole characters; 86 would need 258.
  EXPECT_EQ(value.size(), 255u);  // 85 characters; a 256th byte would split one
  EXPECT_TRUE(ValidUtf8(value));
  const std::vector<std::string> lines = reader.ReadSection("main");
  ASSERT_EQ(lines.size(), 2u);
  // 2 + 85×3 = 257 does not fit in 256, so the line keeps 84 characters: 2 + 252 = 254 bytes.
  EXPECT_EQ(lines[1].size(), 2 + 84 * 3u);  // "A=" and what fits of 256
  EXPECT_TRUE(ValidUtf8(lines[1]));
}

TEST_F(LanguageFilesTest, ABrokenFileIsReadAsFarAsItCanBeAndEachProblemLoggedOnce) {
  const std::string path = (folder_ / "language" / "broken" / "tarnix.lng").string();
  fs::create_directories(folder_ / "language" / "broken");
  test::WriteFile(folder_ / "language" / "broken" / "tarnix.lng",
                  "[main]\n"               // 1
                  "GOOD=first\n"           // 2
                  "no equals sign here\n"  // 3
                  "HUGE=" +
                      std::string(10000, 'x') +
                      "\n"                              // 4
                      "BAD=\xC3\x28\xFF\n"              // 5
                      "AFTER=still read\n"              // 6
                      "[never closed\n"                 // 7
                      "LOST=under the broken header\n"  // 8
                      "[gen]\r\n"                       // 9
                      "ERR = Error \r\n"                // 10
                      "=no name\n");                    // 11
  Load();
  Choose("broken");
  THCPLanguage reader("tarnix");
  ASSERT_TRUE(reader.Loaded());
  EXPECT_EQ(reader.ReadValue("main", "GOOD"), "first");
  EXPECT_EQ(reader.ReadValue("main", "AFTER"), "still read");
  // Section and key names are matched without regard to case.
  EXPECT_EQ(reader.ReadValue("MAIN", "after"), "still read");  // names ignore case
  // The spaces and trailing "\r" around "ERR = Error" are trimmed.
  EXPECT_EQ(reader.ReadValue("gen", "ERR"), "Error");
  // Overlong and invalid values are skipped. LOST sits under a header that never closed, so it
  // belongs to no section and is not read under either name.
  for (const char* absent : {"HUGE", "BAD", "LOST"})
    EXPECT_EQ(reader.ReadValue("main", absent), "");
  EXPECT_EQ(reader.ReadValue("never closed", "LOST"), "");
  for (int line : {3, 4, 5, 7, 11}) {
    // Each problem line is matched by the file path and line number in the message.
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [&](const std::string& l) {
                              return l.find(path + ", line " + std::to_string(line) + ":") !=
                                     std::string::npos;
                            }),
              1)
        << line;
  }
  EXPECT_EQ(log_.size(), 5u);
}

TEST(Utf8Test, OnlyWellFormedTextIsValidAndCutsKeepCharactersWhole) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xE3\x81\x82", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xE3\x81", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\x80", false},
      {"\xFF", false},
  };
  // Each row pairs bytes with whether IsValidUtf8 must accept them.
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  const std::string japanese = "\xE3\x81\x82\xE3\x81\x84";  // two characters
  // CutLength gives the longest prefix within the limit that ends on a character boundary. A limit
  // of 5 or 3 keeps one 3-byte character, and 2 keeps none.
  EXPECT_EQ(language::CutLength(japanese, 6), 6u);
  EXPECT_EQ(language::CutLength(japanese, 5), 3u);
  EXPECT_EQ(language::CutLength(japanese, 3), 3u);
  EXPECT_EQ(language::CutLength(japanese, 2), 0u);
}

}  // namespace
}  // namespace tarnix
