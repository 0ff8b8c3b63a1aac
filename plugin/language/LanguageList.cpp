/*
 * Lists the language folder's entries and picks the one to preselect, from the locale variables
 * first and then a stored choice.
 */
#include "plugin/language/LanguageList.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tarnix {

std::vector<std::string> LanguageList(const std::filesystem::path& languageFolder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overloads end the loop at the first error, so a missing folder yields no names
  // and a failing one yields the names read so far.
  for (std::filesystem::directory_iterator it(languageFolder, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::string LanguageForLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* decisive = "";
  for (const char* candidate : {lcAll, lcMessages, lang}) {
    // The first set, non-empty variable wins: LC_ALL "", LC_MESSAGES null and LANG "ja_JP.UTF-8"
    // choose LANG.
    if (candidate != nullptr && candidate[0] != '\0') {
      decisive = candidate;
      break;
    }
  }
  // rfind at position 0 is a prefix test: "ja_JP" gives "japanese", while "en_US" or no variable
  // gives "english".
  return std::string(decisive).rfind("ja", 0) == 0 ? "japanese" : "english";
}

std::string LanguageForSystemLocale() {
  return LanguageForLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string PreselectedLanguage(const std::vector<std::string>& languages,
                                const std::string& localeLanguage, const std::string& stored) {
  const auto listed = [&](const std::string& name) {
    return std::find(languages.begin(), languages.end(), name) != languages.end();
  };
  // Example: list {"english", "german"}, locale "japanese" and stored "german" give "german".
  if (listed(localeLanguage)) return localeLanguage;
  if (listed(stored)) return stored;
  return languages.empty() ? std::string() : languages.front();
}

}  // namespace tarnix
