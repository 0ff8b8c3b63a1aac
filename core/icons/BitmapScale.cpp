/*
 * Integer resampling for buddy icons. RoundHalfEven supplies the rounded ratios. BilinearStretch
 * blends the four nearest source pixels byte by byte in 1/256-pixel fixed point. ScaleBitmapToFit
 * uses both to shrink an oversized picture, then centres it on a w x h canvas filled with its
 * top-left colour.
 */
#include "core/icons/BitmapScale.h"

#include <algorithm>

namespace tarnix {
namespace {

int Byte(std::uint32_t pixel, int index) {
  return static_cast<int>((pixel >> (8 * index)) & 0xFF);
}

}  // namespace

// Rounds by comparing twice the remainder with the denominator: 7/2 has quotient 3 and twice 2
// equals 2 with 3 odd, so 4; 5/2 stays 2.
std::int64_t RoundHalfEven(std::int64_t numerator, std::int64_t denominator) {
  const std::int64_t quotient = numerator / denominator;
  const std::int64_t twice = 2 * (numerator % denominator);
  if (twice > denominator || (twice == denominator && (quotient & 1) != 0)) return quotient + 1;
  return quotient;
}

void BilinearStretch(const TPixelBitmap& source, TPixelBitmap& destination) {
  const int sw = source.width;
  const int sh = source.height;
  const int dw = destination.width;
  const int dh = destination.height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Positions in 1/256 pixel; the steps use 255, so the samples end a little
  // before the source's far edge.
  const std::int64_t stepX = RoundHalfEven(static_cast<std::int64_t>(sw) * 255, dw);
  const std::int64_t stepY = RoundHalfEven(static_cast<std::int64_t>(sh) * 255, dh);
  const auto clampX = [sw](std::int64_t x) {
    return static_cast<int>(std::clamp<std::int64_t>(x, 0, sw - 1));
  };
  const auto clampY = [sh](std::int64_t y) {
    return static_cast<int>(std::clamp<std::int64_t>(y, 0, sh - 1));
  };
  for (int r = 0; r < dh; ++r) {
    // Rows begin 1/256 pixel into the source and columns at 0; the low byte of a position is the
    // blend fraction, the higher bits the pixel index.
    const std::int64_t ypos = 1 + r * stepY;
    const int y0 = clampY(ypos >> 8);
    const int y1 = clampY((ypos >> 8) + 1);
    const int fy = static_cast<int>(ypos & 0xFF);
    for (int c = 0; c < dw; ++c) {
      const std::int64_t xpos = c * stepX;
      const int x0 = clampX(xpos >> 8);
      // At the last source column x1 clamps to x0, so the edge pixel blends only with itself.
      const int x1 = clampX((xpos >> 8) + 1);
      const int fx = static_cast<int>(xpos & 0xFF);
      const std::uint32_t q00 = source.At(x0, y0);
      const std::uint32_t q10 = source.At(x1, y0);
      const std::uint32_t q01 = source.At(x0, y1);
      const std::uint32_t q11 = source.At(x1, y1);
      std::uint32_t out = 0;
      for (int b = 0; b < 4; ++b) {
        const int p00 = Byte(q00, b);
        const int p10 = Byte(q10, b);
        const int p01 = Byte(q01, b);
        const int p11 = Byte(q11, b);
        // >> on a negative value rounds towards minus infinity (C++20).
        const int cross = (fx * fy * (p00 + p11 - p10 - p01)) >> 8;
        // Adds the horizontal, vertical and cross terms, each scaled by 256, to the top-left byte:
        // halfway across (fx 128, fy 0) from 0 to 255 gives (255*128)>>8 = 127.
        const int v = (p00 + ((cross + (p10 - p00) * fx + (p01 - p00) * fy) >> 8)) & 0xFF;
        out |= static_cast<std::uint32_t>(v) << (8 * b);
      }
      destination.At(c, r) = out;
    }
  }
}

void ScaleBitmapToFit(TPixelBitmap& bitmap, int w, int h) {
  TPixelBitmap copy = bitmap;
  if (bitmap.width > w || bitmap.height > h) {
    int cw = 0;
    int ch = 0;
    // Wider than tall: 64x32 into 32x32 becomes 32 wide and RoundHalfEven(32*32, 64) = 16 tall,
    // later placed at top (32-16)/2 = 8.
    if (bitmap.height < bitmap.width) {
      cw = w;
      ch = static_cast<int>(
          RoundHalfEven(static_cast<std::int64_t>(w) * bitmap.height, bitmap.width));
    } else {
      ch = h;
      cw = static_cast<int>(
          RoundHalfEven(static_cast<std::int64_t>(h) * bitmap.width, bitmap.height));
    }
    // A very thin picture would round to nothing.
    copy = TPixelBitmap(std::max(cw, 1), std::max(ch, 1));
    BilinearStretch(bitmap, copy);
  }
  // Masked before the background is read, so the canvas fill is 24-bit too; a picture that already
  // fits is only masked and centred.
  for (std::uint32_t& pixel : copy.pixels) pixel &= 0x00FFFFFF;
  const std::uint32_t background = copy.pixels.empty() ? 0 : copy.At(0, 0);
  TPixelBitmap result(w, h, background);
  // div rounds towards zero: a copy wider than the box starts left of it.
  const int left = (w - copy.width) / 2;
  const int top = (h - copy.height) / 2;
  for (int y = 0; y < copy.height; ++y) {
    const int ty = top + y;
    if (ty < 0 || ty >= h) continue;
    for (int x = 0; x < copy.width; ++x) {
      const int tx = left + x;
      if (tx >= 0 && tx < w) result.At(tx, ty) = copy.At(x, y);
    }
  }
  bitmap = std::move(result);
}

}  // namespace tarnix
