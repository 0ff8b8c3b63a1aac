/*
 * Turns a peer's file name into one fit to show and to store, and moves a finished file into its
 * folder without overwriting anything. SafeFileName filters the name character by character, using
 * IsControl and IsFormatCharacter. RenameWithoutReplacing tries numbered variants of that name
 * through RenameNoReplace, which reports an existing target as file_exists.
 */
#include "plugins/file/FileNames.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "sdk/THCText.h"

namespace tarnix::file {
namespace {

// C0, DEL and C1: none of them belongs in a name a person reads.
bool IsControl(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& error) {
  // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST instead of replacing
  // it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // On a file system without the flag, the hard link is followed by unlinking the source, so the
  // file ends up under the new name only.
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  // errno comes from whichever call failed last, and the caller gives up unless it is file_exists.
  error = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace

bool IsFormatCharacter(uint32_t code) {
  // Category Cf of Unicode 15, as ranges.
  static constexpr std::pair<uint32_t, uint32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // A linear scan over inclusive ranges.
  for (const auto& [first, last] : kRanges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

std::string SafeFileName(std::string_view received) {
  // Only what follows the last slash or backslash is kept, so "../a/b\c.txt" becomes "c.txt".
  const size_t slash = received.find_last_of("/\\");
  if (slash != std::string_view::npos) received.remove_prefix(slash + 1);
  std::string name;
  for (size_t i = 0; i < received.size();) {
    uint32_t code = 0;
    const size_t length = Utf8CharLength(received, i, &code);
    // An invalid byte becomes one "_", and the scan resumes at the next byte.
    if (length == 0) {
      name += '_';
      ++i;
      continue;
    }
    if (IsControl(code) || IsFormatCharacter(code)) {
      i += length;  // dropped: nothing a person would see stands for it
      continue;
    }
    name.append(received.substr(i, length));
    i += length;
  }
  // ".bashrc" becomes "bashrc" and "-rf" becomes "rf".
  while (!name.empty() && (name.front() == '.' || name.front() == '-' || name.front() == ' ')) {
    name.erase(name.begin());
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? "file" : name;
}

std::filesystem::path RenameWithoutReplacing(const std::filesystem::path& from,
                                             const std::filesystem::path& folder,
                                             const std::string& name) {
  const std::filesystem::path plain(name);
  // "a.tar.gz" gives stem "a.tar" and extension ".gz", so the second try is "a.tar (2).gz".
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  std::error_code error;
  // Number 1 is the plain name and at most 9999 names are tried. Any error other than an existing
  // target ends the search at once.
  for (int number = 1; number < 10000; ++number) {
    const std::filesystem::path target =
        folder / (number == 1 ? name : stem + " (" + std::to_string(number) + ")" + extension);
    if (RenameNoReplace(from, target, error)) return target;
    if (error != std::errc::file_exists) break;
  }
  throw std::filesystem::filesystem_error("cannot give the received file its name", from,
                                          folder / name, error);
}

}  // namespace tarnix::file
