/*
 * Parses INI-style language text line by line into sections of entries, reporting each skipped
 * line through an optional callback, and looks values up by names compared without regard to ASCII
 * case. Load reads the whole file as bytes and hands it to Parse. Parse keeps the current section
 * as a pointer into sections_; a header naming an earlier section adds to that section instead of
 * making a second one. Find goes through FindSection and returns the value of the first matching
 * entry.
 */
#include "plugins/language/LanguageFile.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "sdk/THCText.h"

namespace tarnix::language {
namespace {

std::string_view Trim(std::string_view text) {
  // The carriage return is trimmed so lines of a file with CRLF line ends lose it.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) {
  // Only ASCII letters change; bytes of multi-byte UTF-8 characters compare exactly.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

TLanguageFile TLanguageFile::Parse(std::string_view text, const TProblemReport& report) {
  const auto problem = [&](size_t line, const std::string& what) {
    // report may be an empty std::function, and calling an empty one throws, so it is tested
    // first.
    if (report) report(line, what);
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  TLanguageFile file;
  TSection* current = nullptr;
  bool underBrokenHeader = false;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    // The last line may lack a newline: end is npos, the rest is taken and text empties; a final
    // newline adds no empty line.
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    // The length is checked before trimming, so blanks count toward kMaxLineBytes.
    if (raw.size() > kMaxLineBytes) {
      problem(number, "line longer than " + std::to_string(kMaxLineBytes) + " bytes skipped");
      continue;
    }
    if (!IsValidUtf8(raw)) {
      problem(number, "line that is not UTF-8 skipped");
      continue;
    }
    const std::string_view line = Trim(raw);
    // Comment marks count only at the start of a line, so "a=b ; c" keeps "; c" in the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header needs at least one character between the brackets: "[" and "[]" are broken.
      if (line.back() != ']' || line.size() < 3) {
        problem(number, "section header not closed, its entries skipped");
        current = nullptr;
        // Until the next valid header, the lines after a broken one are skipped without a report
        // each.
        underBrokenHeader = true;
        continue;
      }
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      underBrokenHeader = false;
      current = nullptr;
      // current points into sections_; it is set anew after each push_back, which may move the
      // sections.
      for (TSection& section : file.sections_) {
        if (SameName(section.name, name)) current = &section;
      }
      if (current == nullptr) {
        file.sections_.push_back(TSection{std::string(name), {}});
        current = &file.sections_.back();
      }
      continue;
    }
    if (underBrokenHeader) continue;
    // The split is at the first "=", so "a = b=c" gives name "a" and value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problem(number, "line without \"=\" skipped");
      continue;
    }
    const std::string_view name = Trim(line.substr(0, equals));
    if (name.empty()) {
      problem(number, "entry without a name skipped");
      continue;
    }
    if (current == nullptr) {
      problem(number, "entry before the first section skipped");
      continue;
    }
    current->entries.push_back(
        TEntry{std::string(name), std::string(Trim(line.substr(equals + 1)))});
  }
  return file;
}

std::optional<TLanguageFile> TLanguageFile::Load(const std::filesystem::path& path,
                                                 const TProblemReport& report) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file still parses, to a file with no sections; only a failed read gives nullopt.
  if (in.bad()) return std::nullopt;
  return Parse(content.str(), report);
}

const TSection* TLanguageFile::FindSection(std::string_view section) const {
  for (const TSection& candidate : sections_) {
    if (SameName(candidate.name, section)) return &candidate;
  }
  return nullptr;
}

const std::string* TLanguageFile::Find(std::string_view section, std::string_view name) const {
  const TSection* found = FindSection(section);
  if (found == nullptr) return nullptr;
  for (const TEntry& entry : found->entries) {
    // Entries are searched in file order, so of two entries with the same name the first one wins.
    if (SameName(entry.name, name)) return &entry.value;
  }
  return nullptr;
}

}  // namespace tarnix::language
