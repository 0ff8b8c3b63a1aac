/*
 * Maps member names to picture files in the program's buddy icon folder and moves picture bytes in
 * and out. Names are escaped into single file names, with myself.bmp reserved for the own picture.
 * Reading the own picture is capped at kMaxBuddyIconSize. IsPlausibleBitmap checks only a BMP's
 * headers against its length. Saving writes a .part file and renames it over the final name.
 */
#include "core/manager/BuddyIcon.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sdk/HCFolders.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// Leaves room for the ".part" of the file written first (NAME_MAX is 255).
constexpr std::size_t kMaxFileNameLength = 250;
constexpr std::string_view kOwnName = "myself";

// Little-endian reads; the caller must make sure the bytes up to at+3 (or at+1) lie inside d.
uint32_t U32(std::span<const uint8_t> d, std::size_t at) {
  return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 |
         uint32_t{d[at + 3]} << 24;
}
uint16_t U16(std::span<const uint8_t> d, std::size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::filesystem::path BuddyIconFolder(const std::filesystem::path& programFolder) {
  return FoldersFor(programFolder).BuddyIcons();
}

std::filesystem::path OwnBuddyIconPath(const std::filesystem::path& programFolder) {
  return BuddyIconFolder(programFolder) / "myself.bmp";
}

// Slash, backslash, percent and control bytes become %XX, so a/b gives a%2Fb.bmp. Escaping the
// percent sign keeps an escaped name from matching a literal one. A member called myself gets
// %6Dyself.bmp.
std::string BuddyIconFileName(std::string_view memberName) {
  std::string name;
  name.reserve(memberName.size() + 4);
  for (std::size_t i = 0; i < memberName.size(); ++i) {
    const auto c = static_cast<unsigned char>(memberName[i]);
    const bool unsafe = c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F;
    // The own picture's name is taken: its first letter is written escaped.
    const bool own = i == 0 && memberName == kOwnName;
    if (unsafe || own) {
      AppendEscaped(name, c);
    } else {
      name += static_cast<char>(c);
    }
  }
  name += ".bmp";
  // Empty means no usable name; BuddyIconPath passes that on as an empty path.
  if (name.size() > kMaxFileNameLength) return {};
  return name;
}

std::filesystem::path BuddyIconPath(const std::filesystem::path& programFolder,
                                    std::string_view memberName) {
  const std::string name = BuddyIconFileName(memberName);
  if (name.empty()) return {};
  return BuddyIconFolder(programFolder) / name;
}

std::optional<std::vector<uint8_t>> ReadOwnBuddyIcon(const std::filesystem::path& programFolder) {
  const std::filesystem::path path = OwnBuddyIconPath(programFolder);
  std::error_code error;
  // Checked before reading, so an oversized file is never loaded.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  if (size > kMaxBuddyIconSize) {
    WriteLog("Buddy icon not sent: " + path.string() + " has " + std::to_string(size) +
             " bytes, more than " + std::to_string(kMaxBuddyIconSize));
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checked again, since the file may have grown after file_size.
  if (in.bad() || data.size() > kMaxBuddyIconSize) return std::nullopt;
  return data;
}

bool IsPlausibleBitmap(std::span<const uint8_t> d) {
  constexpr std::size_t kFileHeader = 14;
  if (d.size() < kFileHeader + 12 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t pixelOffset = U32(d, 10);
  // Only the known info header sizes pass; 12 is the core header, whose width and height are
  // 16-bit.
  const uint32_t headerSize = U32(d, 14);
  if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
      headerSize != 64 && headerSize != 108 && headerSize != 124) {
    return false;
  }
  // From here each field read below lies within the header, whose end is inside d.
  if (kFileHeader + headerSize > d.size()) return false;
  int64_t width = 0;
  int64_t height = 0;
  uint16_t planes = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  if (headerSize == 12) {
    width = U16(d, 18);
    height = U16(d, 20);
    planes = U16(d, 22);
    bits = U16(d, 24);
  } else {
    width = static_cast<int32_t>(U32(d, 18));
    height = static_cast<int32_t>(U32(d, 22));
    planes = U16(d, 26);
    bits = U16(d, 28);
    compression = U32(d, 30);
  }
  constexpr int64_t kMaxSide = 32768;
  // A negative height marks top-down rows; only its size matters for the checks below.
  if (height < 0) height = -height;
  if (width <= 0 || height == 0 || width > kMaxSide || height > kMaxSide || planes != 1)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (pixelOffset < kFileHeader + headerSize || pixelOffset >= d.size()) return false;
  switch (compression) {
    case 0: {  // uncompressed rows, each padded to 4 bytes
      // Bits per row rounded up to 32: width 5 at 24 bits gives (120+31)/32*4 = 16 bytes, and all
      // rows must fit after pixelOffset.
      const int64_t stride = (width * bits + 31) / 32 * 4;
      return stride * height <= static_cast<int64_t>(d.size() - pixelOffset);
    }
    // Compressed data is not walked; only the bit depth that goes with each method is checked.
    case 1:  // RLE8
      return bits == 8;
    case 2:  // RLE4
      return bits == 4;
    case 3:  // bit fields
    case 6:
      return bits == 16 || bits == 32;
    default:
      return false;
  }
}

bool SaveBuddyIcon(const std::filesystem::path& programFolder, std::string_view memberName,
                   std::span<const uint8_t> data) {
  const std::filesystem::path folder = BuddyIconFolder(programFolder);
  const std::filesystem::path path = BuddyIconPath(programFolder, memberName);
  // The escaping keeps every name inside the folder; checked all the same.
  if (path.empty() || path.parent_path() != folder) {
    WriteLog("Buddy icon not saved: no file name for member \"" + std::string(memberName) + "\"");
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Written beside the target and renamed over it, so the final name never holds a partly written
  // picture and an earlier one is replaced whole.
  std::filesystem::path temporary = path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // Closing flushes, so a failure writing the last bytes also shows in the check below.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      WriteLog("Buddy icon not saved: cannot write " + temporary.string());
      return false;
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    WriteLog("Buddy icon not saved: cannot replace " + path.string() + ": " + error.message());
    return false;
  }
  return true;
}

}  // namespace tarnix
