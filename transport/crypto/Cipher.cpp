/*
 * Gives TCipher its default behaviour: a key-less Init, byte copies for the word-form conversions,
 * and single-block byte coding made from LoadBlock, the block step and StoreBlock. The CBC loops
 * run that coding once per block, with chain carrying the last cipher block between blocks and
 * between calls.
 */
#include "transport/crypto/Cipher.h"

#include <cstring>
#include <vector>

namespace tarnix {

void TCipher::Init(const uint8_t* /*key*/, int /*keyLen*/) {}

void TCipher::StoreBlock(const uint8_t* in, uint8_t* out) {
  // The equal-pointer test skips a copy onto itself; memmove copes with other overlaps.
  if (in != out) std::memmove(out, in, static_cast<size_t>(BlockSize()));
}

void TCipher::LoadBlock(const uint8_t* in, uint8_t* out) {
  if (in != out) std::memmove(out, in, static_cast<size_t>(BlockSize()));
}

void TCipher::EncryptBytes(const uint8_t* in, uint8_t* out) {
  LoadBlock(in, out);
  EncryptBlock(out, out);
  StoreBlock(out, out);
}

void TCipher::DecryptBytes(const uint8_t* in, uint8_t* out) {
  LoadBlock(in, out);
  DecryptBlock(out, out);
  StoreBlock(out, out);
}

void TCipher::EncryptCbc(const uint8_t* in, uint8_t* out, std::size_t blocks, uint8_t* chain) {
  const auto bs = static_cast<std::size_t>(BlockSize());
  for (std::size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
    // chain becomes the previous cipher block XOR the plain block; encrypted in place, it is both
    // the output and the next chain.
    for (std::size_t i = 0; i < bs; ++i) chain[i] ^= in[i];
    EncryptBytes(chain, chain);
    std::memcpy(out, chain, bs);
  }
}

void TCipher::DecryptCbc(const uint8_t* in, uint8_t* out, std::size_t blocks, uint8_t* chain) {
  const auto bs = static_cast<std::size_t>(BlockSize());
  std::vector<uint8_t> next(bs);
  for (std::size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
    std::memcpy(next.data(), in, bs);  // in may be out
    DecryptBytes(in, out);
    for (std::size_t i = 0; i < bs; ++i) out[i] ^= chain[i];
    std::memcpy(chain, next.data(), bs);
  }
}

}  // namespace tarnix
