/*
 * Serves the language services over a folder of language files. Create checks the language and
 * module names, loads "<module>.lng" and the optional "font.lng", and stores the parsed file under
 * a new counter handle. ReadValue and EnumSection find a handle's file under the one mutex, and an
 * enumeration keeps its own shared reference to that file. Because of that reference, Free of a
 * language handle never invalidates an open enumeration. Every text handed out goes through
 * CopyText, which cuts at a UTF-8 character boundary.
 */
#include "plugins/language/LanguageProvider.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "plugins/language/Utf8.h"

namespace tarnix::language {

namespace fs = std::filesystem;

int32_t CopyText(std::string_view text, char* buffer, int32_t capacity) {
  // A null buffer or a capacity <= 0 copies nothing.
  if (buffer == nullptr || capacity <= 0) return 0;
  // With "héllo" (é is bytes 1-2) and capacity 2, byte 2 is a continuation byte, so only "h" is
  // copied and buffer[1] becomes NUL. With capacity 6 all six bytes fit and no NUL is written.
  const size_t length = CutLength(text, static_cast<size_t>(capacity));
  std::memcpy(buffer, text.data(), length);
  if (length < static_cast<size_t>(capacity)) buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

bool IsPlainName(std::string_view name) {
  // A leading dot rules out ".", ".." and hidden entries. Separators and NUL keep the name to one
  // entry of the folder.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

TLanguageProvider::TLanguageProvider(fs::path languageFolder, TLog log)
    : languageFolder_(std::move(languageFolder)), log_(std::move(log)) {}

std::shared_ptr<const TLanguageFile> TLanguageProvider::LoadFile(const fs::path& path) {
  const std::string shown = path.string();
  // Each parse problem is logged with its line number. The parsed file becomes a shared const
  // object so that handles and enumerations can share it.
  auto file = TLanguageFile::Load(path, [&](size_t line, const std::string& problem) {
    if (log_) log_("Language file " + shown + ", line " + std::to_string(line) + ": " + problem);
  });
  if (!file) {
    if (log_) log_("Language file " + shown + " cannot be read");
    return nullptr;
  }
  return std::make_shared<const TLanguageFile>(std::move(*file));
}

void TLanguageProvider::ReadFont(const fs::path& folder, THCFontInfo& font) {
  std::error_code error;
  // A missing font.lng is silent. Absent keys leave the font fields untouched.
  if (!fs::is_regular_file(folder / "font.lng", error)) return;
  const std::shared_ptr<const TLanguageFile> file = LoadFile(folder / "font.lng");
  if (!file) return;
  if (const std::string* charset = file->Find("Font", "Charset")) {
    font.Charset = std::atoi(charset->c_str());
  }
  if (const std::string* name = file->Find("Font", "Name")) {
    const size_t length = CutLength(*name, sizeof font.Name - 1);
    std::memcpy(font.Name, name->data(), length);
    font.Name[length] = '\0';
  }
  if (const std::string* size = file->Find("Font", "Size")) {
    const int points = std::atoi(size->c_str());
    // atoi gives 0 for non-numbers. Sizes outside 1..72 become 0 as well.
    font.Size = points > 0 && points <= 72 ? points : 0;
  }
}

uint32_t TLanguageProvider::Create(const std::string& language, const char* module,
                                   THCFontInfo* font) {
  if (module == nullptr || !IsPlainName(module)) return 0;
  std::error_code error;
  const fs::path folder = languageFolder_ / language;
  if (!IsPlainName(language) || !fs::is_directory(folder, error)) {
    std::scoped_lock lock(mutex_);
    // Each missing language is logged only once per provider. The set is used under the lock
    // because creates may run on several threads.
    if (reportedMissing_.insert(language).second && log_) {
      log_("Language folder missing: " + folder.string());
    }
    return 0;
  }
  const fs::path path = folder / (std::string(module) + ".lng");
  // A language without this module's file answers 0 without a log.
  if (!fs::is_regular_file(path, error)) return 0;
  std::shared_ptr<const TLanguageFile> file = LoadFile(path);
  if (!file) return 0;
  if (font != nullptr) {
    // Starting from zeros means the caller's font gets 0 in every field that font.lng does not
    // set.
    THCFontInfo prescribed{};
    ReadFont(folder, prescribed);
    *font = prescribed;
  }
  std::scoped_lock lock(mutex_);
  // Language and enumeration handles share one counter, so they never collide.
  const uint32_t handle = ++lastHandle_;
  languages_.emplace(handle, std::move(file));
  return handle;
}

void TLanguageProvider::Free(uint32_t handle) {
  std::scoped_lock lock(mutex_);
  // An unknown handle is ignored.
  languages_.erase(handle);
}

int32_t TLanguageProvider::ReadValue(uint32_t handle, const THCReadRequest* request) const {
  if (request == nullptr || request->Section == nullptr || request->Key == nullptr) return 0;
  std::shared_ptr<const TLanguageFile> file;
  {
    std::scoped_lock lock(mutex_);
    const auto it = languages_.find(handle);
    if (it == languages_.end()) return 0;
    // The file is copied out under the lock and searched outside it. A concurrent Free cannot
    // destroy it meanwhile.
    file = it->second;
  }
  const std::string* value = file->Find(request->Section, request->Key);
  if (value == nullptr) return 0;
  return CopyText(*value, request->Buffer, request->BufferSize);
}

uint32_t TLanguageProvider::EnumSection(uint32_t handle, const char* section) {
  if (section == nullptr) return 0;
  std::scoped_lock lock(mutex_);
  const auto it = languages_.find(handle);
  if (it == languages_.end()) return 0;
  const TSection* found = it->second->FindSection(section);
  // An empty section answers 0, just like a missing one.
  if (found == nullptr || found->entries.empty()) return 0;
  const uint32_t enumeration = ++lastHandle_;
  // The enumeration holds the file, which keeps the section pointer valid after Free.
  enumerations_.emplace(enumeration, TEnumeration{it->second, found, 0});
  return enumeration;
}

int32_t TLanguageProvider::EnumNext(uint32_t enumeration, char* buffer) {
  std::scoped_lock lock(mutex_);
  const auto it = enumerations_.find(enumeration);
  if (it == enumerations_.end() || buffer == nullptr) return 0;
  TEnumeration& position = it->second;
  // At the end this answers 0, but the enumeration stays until EnumClose.
  if (position.next >= position.section->entries.size()) return 0;
  const TEntry& entry = position.section->entries[position.next++];
  // An entry as long as the buffer fills it without a NUL.
  return CopyText(entry.name + "=" + entry.value, buffer, HC_LANGUAGE_BUFFER_SIZE);
}

void TLanguageProvider::EnumClose(uint32_t enumeration) {
  std::scoped_lock lock(mutex_);
  enumerations_.erase(enumeration);
}

}  // namespace tarnix::language
