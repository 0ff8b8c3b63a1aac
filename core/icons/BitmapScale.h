#pragma once
// Buddy icon scaling in plain integer arithmetic, so every program computes
// the same pixels for the same picture (members see the result):
//  - BilinearStretch resamples a 32-bit picture onto the whole of another in
//    fixed point (1/256 pixel), each of the four bytes of a pixel on its own;
//  - ScaleBitmapToFit shrinks a 24-bit picture that is too large to fit a
//    W x H box (keeping its proportions) and centres it on a background of
//    its top-left colour.
// Pixels are 32-bit values whose bytes, low to high, are blue, green, red
// and a fourth byte; rows run top to bottom.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnix {

struct TPixelBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, row by row

  TPixelBitmap() = default;
  TPixelBitmap(int w, int h, std::uint32_t fill = 0)
      : width(w),
        height(h),
        pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const TPixelBitmap&) const = default;
};

// numerator / denominator rounded to the nearest whole number, a tie to the
// even one (denominator > 0, numerator >= 0).
std::int64_t RoundHalfEven(std::int64_t numerator, std::int64_t denominator);

// Fills destination (its size stays) from source. Nothing for an empty source
// or destination.
void BilinearStretch(const TPixelBitmap& source, TPixelBitmap& destination);

// In place: the result measures exactly w x h. The fourth byte of every
// pixel is 0 afterwards (24-bit). A picture wider than tall becomes w wide,
// any other that is too large h tall; a side never shrinks below 1 pixel.
void ScaleBitmapToFit(TPixelBitmap& bitmap, int w, int h);

}  // namespace tarnix
