#pragma once
// TLanguageProvider: the bodies of the six "ui/language/" services over the
// files of <program folder>/language/<language>/. A module's texts are in
// "<module>.lng" of the chosen language's folder; the folder's "font.lng"
// may prescribe the font ([Font] Charset, Name, Size).
//
// Handles are counters handed out once (0 = none); a language handle holds
// the file as it was read at "create", an enumeration handle its position.
// Answers never exceed the caller's buffer and never split a UTF-8 character.
//
// Threads: the services may be called from any thread (plugins read texts
// where they are); one mutex guards the handle tables.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "plugins/language/LanguageFile.h"
#include "sdk/HCLanguage.h"

namespace tarnix::language {

class TLanguageProvider {
 public:
  using TLog = std::function<void(const std::string& line)>;
  TLanguageProvider(std::filesystem::path languageFolder, TLog log);

  // 0 when language names no folder, the module name is not a plain file
  // name, or the module has no file there.
  uint32_t Create(const std::string& language, const char* module, THCFontInfo* font);
  void Free(uint32_t handle);
  // Bytes written to request.Buffer (at most BufferSize), 0 without a text.
  int32_t ReadValue(uint32_t handle, const THCReadRequest* request) const;
  uint32_t EnumSection(uint32_t handle, const char* section);
  // Writes "name=value" of the next entry into buffer (HC_LANGUAGE_BUFFER_SIZE
  // bytes); 0 at the end.
  int32_t EnumNext(uint32_t enumeration, char* buffer);
  void EnumClose(uint32_t enumeration);

 private:
  struct TEnumeration {
    std::shared_ptr<const TLanguageFile> file;
    const TSection* section = nullptr;  // inside file
    size_t next = 0;
  };

  std::shared_ptr<const TLanguageFile> LoadFile(const std::filesystem::path& path);
  void ReadFont(const std::filesystem::path& folder, THCFontInfo& font);

  const std::filesystem::path languageFolder_;
  const TLog log_;

  mutable std::mutex mutex_;
  uint32_t lastHandle_ = 0;                                             // guarded by mutex_
  std::map<uint32_t, std::shared_ptr<const TLanguageFile>> languages_;  // guarded by mutex_
  std::map<uint32_t, TEnumeration> enumerations_;                       // guarded by mutex_
  std::set<std::string> reportedMissing_;                               // guarded by mutex_
};

// Copies at most capacity bytes of text into buffer, cut at a character
// boundary, with a NUL after it when there is room; answers the bytes copied.
int32_t CopyText(std::string_view text, char* buffer, int32_t capacity);

// A module or language name that is one plain entry of a folder.
bool IsPlainName(std::string_view name);

}  // namespace tarnix::language
