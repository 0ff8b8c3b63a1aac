/*
 * Writes a picture as a 24-bit BMP in one pass: both headers first, with the sizes computed up
 * front, then the rows from the bottom one up, three bytes per pixel, each row padded with zero
 * bytes.
 */
#include "core/icons/BmpFile.h"

namespace tarnix {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp24(const TPixelBitmap& bitmap) {
  const std::uint32_t width = static_cast<std::uint32_t>(bitmap.width);
  const std::uint32_t height = static_cast<std::uint32_t>(bitmap.height);
  // Three bytes per pixel rounded up to a multiple of 4: width 5 gives 15, then 18 & ~3 = 16.
  const std::uint32_t rowSize = (width * 3 + 3) & ~3u;
  const std::uint32_t imageSize = rowSize * height;
  constexpr std::uint32_t kHeaders = 14 + 40;
  std::vector<std::uint8_t> out;
  out.reserve(kHeaders + imageSize);
  out.push_back('B');
  out.push_back('M');
  Put32(out, kHeaders + imageSize);
  Put32(out, 0);         // reserved
  Put32(out, kHeaders);  // offset of the pixels
  Put32(out, 40);
  Put32(out, width);
  Put32(out, height);  // positive: bottom-up
  Put16(out, 1);       // planes
  Put16(out, 24);
  Put32(out, 0);  // no compression
  Put32(out, imageSize);
  // Horizontal and vertical resolution, colours used and colours important are all left 0.
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = bitmap.height - 1; y >= 0; --y) {
    for (int x = 0; x < bitmap.width; ++x) {
      const std::uint32_t pixel = bitmap.At(x, y);
      out.push_back(static_cast<std::uint8_t>(pixel));
      out.push_back(static_cast<std::uint8_t>(pixel >> 8));
      out.push_back(static_cast<std::uint8_t>(pixel >> 16));
    }
    // Starts at the end of the row's pixel bytes, so nothing is added when width*3 is already a
    // multiple of 4.
    for (std::uint32_t pad = width * 3; pad < rowSize; ++pad) out.push_back(0);
  }
  return out;
}

}  // namespace tarnix
