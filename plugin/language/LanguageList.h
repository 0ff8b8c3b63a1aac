#pragma once
// The languages beside the program and the one the user's locale asks for.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnix {

// Names of all entries of the language folder, files and folders alike, in
// the order the file system returns them; empty when the folder is missing.
std::vector<std::string> LanguageList(const std::filesystem::path& languageFolder);

// "japanese" when the locale that decides messages (LC_ALL, else LC_MESSAGES,
// else LANG; an empty variable counts as unset) starts with "ja", else
// "english". Null arguments count as unset.
std::string LanguageForLocale(const char* lcAll, const char* lcMessages, const char* lang);

// LanguageForLocale over this process's environment.
std::string LanguageForSystemLocale();

// The entry to preselect: the locale's language when listed, else `stored`
// when listed, else the first entry; empty for an empty list.
std::string PreselectedLanguage(const std::vector<std::string>& languages,
                                const std::string& localeLanguage, const std::string& stored);

}  // namespace tarnix
