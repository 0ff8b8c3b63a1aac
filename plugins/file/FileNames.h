#pragma once
// Names of received files: a peer's name becomes a plain, visible file name
// in the download folder, and a finished file never replaces an existing one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnix::file {

// The last component of a peer's name with control characters and format
// characters (Unicode category Cf: bidirectional overrides, zero-width marks)
// dropped, invalid UTF-8 and path separators turned into "_", leading dots,
// dashes and blanks and trailing dots and blanks removed, cut to 200 bytes;
// "file" when nothing is left. What a person reads is what the file is called.
std::string SafeFileName(std::string_view received);

// Whether code is a format character (Unicode 15 category Cf).
bool IsFormatCharacter(uint32_t code);

// Renames `from` to `name` in `folder`, or to "stem (2).ext", "stem (3).ext"
// ... when that exists, never replacing a file. The final path; throws
// std::filesystem::filesystem_error when no rename succeeded.
std::filesystem::path RenameWithoutReplacing(const std::filesystem::path& from,
                                             const std::filesystem::path& folder,
                                             const std::string& name);

}  // namespace tarnix::file
