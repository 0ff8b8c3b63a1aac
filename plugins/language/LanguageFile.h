#pragma once
// TLanguageFile: one language file in memory. The format is what translators
// know from INI files, in UTF-8:
//
//   ; a comment (also "#")
//   [section]
//   name=value
//
// Names of sections and entries are compared without regard to ASCII case;
// an entry's name and value lose the blanks around them. A value keeps "\n"
// as the two characters; the reader turns it into a line break.
//
// Bad input never stops the reading: a line that is not valid UTF-8, is longer
// than kMaxLineBytes, has no "=", has an empty name, or a section header that
// is not closed is skipped and reported once through the problem callback
// (the entries under a broken header are skipped with it); the rest of the
// file is read as usual.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::language {

inline constexpr size_t kMaxLineBytes = 4096;

struct TEntry {
  std::string name;
  std::string value;
};

struct TSection {
  std::string name;
  std::vector<TEntry> entries;  // in file order; a name may appear twice
};

// A problem of one line: its 1-based number and what is wrong.
using TProblemReport = std::function<void(size_t line, const std::string& problem)>;

class TLanguageFile {
 public:
  // Parses text; problems go to report (may be empty).
  static TLanguageFile Parse(std::string_view text, const TProblemReport& report);
  // Reads and parses a file; nullopt when it cannot be read.
  static std::optional<TLanguageFile> Load(const std::filesystem::path& path,
                                           const TProblemReport& report);

  // The first value of name in section, or null.
  const std::string* Find(std::string_view section, std::string_view name) const;
  // The section, or null.
  const TSection* FindSection(std::string_view section) const;
  const std::vector<TSection>& Sections() const { return sections_; }

 private:
  std::vector<TSection> sections_;
};

bool SameName(std::string_view a, std::string_view b);

}  // namespace tarnix::language
