#pragma once
// EncodeBmp24: a picture as the bytes of an uncompressed 24-bit BMP file
// (file header, 40-byte info header, rows bottom-up, each padded to a
// multiple of 4 bytes). The fourth byte of every pixel is left out.
#include <cstdint>
#include <vector>

#include "core/icons/BitmapScale.h"

namespace tarnix {

std::vector<std::uint8_t> EncodeBmp24(const TPixelBitmap& bitmap);

}  // namespace tarnix
