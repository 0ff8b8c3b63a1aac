// Buddy icon scaling against values worked out by hand from the fixed-point
// formulas: steps of round(size * 255 / new size) in 1/256 pixel, rows
// sampled from 1/256 down, the cross term floored before the sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/icons/BitmapScale.h"

namespace tarnix::test {
namespace {

// A bitmap whose pixels carry one value in the blue byte only.
TPixelBitmap Blue(int w, int h, const std::vector<int>& values) {
  TPixelBitmap bitmap(w, h);
  for (size_t i = 0; i < values.size(); ++i)
    bitmap.pixels[i] = static_cast<std::uint32_t>(values[i]);
  return bitmap;
}

std::vector<int> BlueOf(const TPixelBitmap& bitmap) {
  std::vector<int> values;
  for (const std::uint32_t pixel : bitmap.pixels) values.push_back(static_cast<int>(pixel & 0xFF));
  return values;
}

TEST(BitmapScaleTest, RoundsHalvesToEven) {
  struct Case {
    std::int64_t n, d, expected;
  };
  for (const Case& c :
       {Case{1, 2, 0}, Case{3, 2, 2}, Case{5, 2, 2}, Case{7, 2, 4}, Case{765, 2, 382},
        Case{510, 3, 170}, Case{7, 3, 2}, Case{8, 3, 3}, Case{0, 5, 0}}) {
    EXPECT_EQ(RoundHalfEven(c.n, c.d), c.expected) << c.n << "/" << c.d;
  }
}

TEST(BitmapScaleTest, BilinearStretchMatchesHandComputedTables) {
  struct Case {
    int sw, sh;
    std::vector<int> source;
    int dw, dh;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // 3 x 2 onto 2 x 2: stepX = round(382.5) = 382 (even), stepY = 255;
      // (1, 0): x0 1, fx 126, fy 1: 100 + floor((0 + 100 * 126 + 50) / 256) = 149.
      {3, 2, {0, 100, 200, 50, 150, 250}, 2, 2, {0, 149, 50, 199}},
      // Falling values: floor(-12550 / 256) = -50, not -49 as truncation gives.
      {3, 2, {200, 100, 0, 250, 150, 50}, 2, 2, {200, 50, 250, 100}},
      // 2 x 2 onto 3 x 3, steps 170: the cross term at (1, 1) is
      // floor(170 * 171 * -510 / 256) = -57913, so 0 + floor(29042 / 256) = 113;
      // the right column takes its neighbours from the edge, and (2, 0) is
      // 255 + floor(-255 / 256) = 254.
      {2, 2, {0, 255, 255, 0}, 3, 3, {0, 169, 254, 170, 113, 84, 255, 85, 0}},
      // Same size: rows start at 1/256, so a vertical step shows through.
      {1, 2, {0, 255}, 1, 2, {0, 255}},
      // One pixel onto many: every neighbour is the edge pixel.
      {1, 1, {77}, 2, 2, {77, 77, 77, 77}},
  };
  for (const Case& c : cases) {
    TPixelBitmap destination(c.dw, c.dh);
    BilinearStretch(Blue(c.sw, c.sh, c.source), destination);
    EXPECT_EQ(BlueOf(destination), c.expected)
        << c.sw << "x" << c.sh << " onto " << c.dw << "x" << c.dh;
  }
}

TEST(BitmapScaleTest, BilinearStretchWorksOnEachByteAlone) {
  // Blue rises, green falls, red stays, the fourth byte rises: no carry
  // between bytes.
  TPixelBitmap source(3, 2);
  const int blue[] = {0, 100, 200, 50, 150, 250};
  const int green[] = {200, 100, 0, 250, 150, 50};
  for (int i = 0; i < 6; ++i) {
    source.pixels[i] = static_cast<std::uint32_t>(blue[i]) |
                       static_cast<std::uint32_t>(green[i]) << 8 | 0x330000u |
                       static_cast<std::uint32_t>(blue[i]) << 24;
  }
  TPixelBitmap destination(2, 2);
  BilinearStretch(source, destination);
  EXPECT_EQ(destination.pixels,
            (std::vector<std::uint32_t>{0x0033C800, 0x95333295, 0x3233FA32, 0xC73364C7}));
}

TEST(BitmapScaleTest, WidePictureIsFittedAndCentredOnItsTopLeftColour) {
  // 64 x 32: blue = 4 x, green = 8 y, red 0x11, fourth byte set (dropped).
  TPixelBitmap picture(64, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) picture.At(x, y) = 0xFF110000u | (8u * y) << 8 | 4u * x;
  }
  ScaleBitmapToFit(picture, 32, 32);
  ASSERT_EQ(picture.width, 32);
  ASSERT_EQ(picture.height, 32);
  // The copy is 32 x 16 at (0, 8); steps 510. Its (0, 0): x0 0, fy 1 -> 0x110000.
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(picture.At(x, 0), 0x110000u);
    EXPECT_EQ(picture.At(x, 7), 0x110000u);
    EXPECT_EQ(picture.At(x, 24), 0x110000u);
    EXPECT_EQ(picture.At(x, 31), 0x110000u);
  }
  // (1, 0) of the copy: xpos 510, x0 1, fx 254, fy 1: blue 4 + floor(4 * 254 / 256) = 7,
  // green 0 + floor(8 / 256) = 0.
  EXPECT_EQ(picture.At(1, 8), 0x110007u);
  // (0, 1): ypos 511, y0 1, fy 255: green 8 + floor(8 * 255 / 256) = 15.
  EXPECT_EQ(picture.At(0, 9), 0x110F00u);
  // (31, 15): xpos 15810 (x0 61, fx 194), ypos 7651 (y0 29, fy 227):
  // blue 244 + floor(4 * 194 / 256) = 247; green 232 + floor(8 * 227 / 256) = 239.
  EXPECT_EQ(picture.At(31, 23), 0x11EFF7u);
}

TEST(BitmapScaleTest, SmallPictureIsOnlyCentred) {
  TPixelBitmap picture(16, 16, 0x123456);
  picture.At(0, 0) = 0xAA0102;
  picture.At(15, 15) = 0x00FF00;
  ScaleBitmapToFit(picture, 32, 32);
  ASSERT_EQ(picture.width, 32);
  EXPECT_EQ(picture.At(0, 0), 0xAA0102u);  // background: the top-left colour
  EXPECT_EQ(picture.At(8, 8), 0xAA0102u);  // the picture's own top-left
  EXPECT_EQ(picture.At(9, 8), 0x123456u);
  EXPECT_EQ(picture.At(23, 23), 0x00FF00u);
  EXPECT_EQ(picture.At(24, 24), 0xAA0102u);
}

TEST(BitmapScaleTest, FittedSizesRoundHalvesToEvenAndKeepAPixel) {
  struct Case {
    int w, h, copyW, copyH;
  };
  // 64 x 3: 32 * 3 / 64 = 1.5 -> 2; 64 x 5: 2.5 -> 2; 64 x 7: 3.5 -> 4;
  // 3 x 64 (tall): 1.5 -> 2; 1000 x 1: 0.032 -> kept at 1 row.
  for (const Case& c : {Case{64, 3, 32, 2}, Case{64, 5, 32, 2}, Case{64, 7, 32, 4},
                        Case{3, 64, 2, 32}, Case{1000, 1, 32, 1}, Case{40, 40, 32, 32}}) {
    // A picture of one colour except its top-left pixel keeps the copy visible.
    TPixelBitmap picture(c.w, c.h, 0x00FF00);
    picture.At(0, 0) = 0x0000FF;
    ScaleBitmapToFit(picture, 32, 32);
    int left = 32, top = 32, right = -1, bottom = -1;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        if (picture.At(x, y) == 0x00FF00u) {
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x);
          bottom = std::max(bottom, y);
        }
      }
    }
    // The copy's area: its green pixels reach its right and bottom edges.
    EXPECT_EQ(right, (32 - c.copyW) / 2 + c.copyW - 1) << c.w << "x" << c.h;
    EXPECT_EQ(bottom, (32 - c.copyH) / 2 + c.copyH - 1) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace tarnix::test
