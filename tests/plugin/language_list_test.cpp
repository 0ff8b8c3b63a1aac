// The language list beside the program and the choice the locale suggests.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin/language/LanguageList.h"
#include "tests/support/TempFolder.h"

namespace tarnix {
namespace {

TEST(LanguageListTest, ListsFilesAndFoldersAlikeAndNothingForAMissingFolder) {
  test::TTempFolder folder{"tarnix-languages"};
  std::filesystem::create_directory(folder / "english");
  std::filesystem::create_directory(folder / "japanese");
  test::WriteFile(folder / "notes.txt", "a file is listed too");
  std::vector<std::string> names = LanguageList(folder.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"english", "japanese", "notes.txt"}));
  EXPECT_TRUE(LanguageList(folder / "absent").empty());
}

// Each row gives LC_ALL, LC_MESSAGES and LANG in that order. A set LC_ALL decides first, then
// LC_MESSAGES, then LANG, so "C" in LC_ALL yields english despite two Japanese values. An unknown
// or absent locale also yields english.
TEST(LanguageListTest, TheLocaleThatDecidesMessagesChoosesTheLanguage) {
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", "japanese"},
      {nullptr, nullptr, "en_US.UTF-8", "english"},
      {nullptr, nullptr, nullptr, "english"},
      {nullptr, "ja_JP.UTF-8", "en_GB.UTF-8", "japanese"},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", "english"},
      {"", "", "ja", "japanese"},  // empty variables count as unset
      {nullptr, nullptr, "de_DE.UTF-8", "english"},
  };
  for (const auto& c : cases) {
    // Null variables print as "-" so a failing row shows exactly which inputs it had.
    EXPECT_EQ(LanguageForLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(LanguageListTest, PreselectionPrefersTheLocaleThenTheStoredChoiceThenTheFirstEntry) {
  const std::vector<std::string> both = {"english", "japanese"};
  // Arguments are the available list, the locale's suggestion, then the stored choice.
  EXPECT_EQ(PreselectedLanguage(both, "japanese", "english"), "japanese");
  EXPECT_EQ(PreselectedLanguage({"english", "french"}, "japanese", "french"), "french");
  // Neither suggestion is in the list, so the first entry "french" is chosen.
  EXPECT_EQ(PreselectedLanguage({"french", "german"}, "japanese", "japanese"), "french");
  // With an empty list there is no first entry, and the result is an empty string.
  EXPECT_EQ(PreselectedLanguage({}, "japanese", "japanese"), "");
}

}  // namespace
}  // namespace tarnix
