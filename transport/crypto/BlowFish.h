#pragma once
// TBlowFish: Blowfish (16 rounds, 64-bit block) behind TCipher.
//
// LoadBlock reads bytes 0-3 as the big-endian left half and bytes 4-7 as the
// big-endian right half, so a block of bytes encrypts as in the published
// Blowfish test vectors. Keys of any length from 1 byte are run cyclically
// over the P-array; Init with an empty key raises EAssertionFailed.
//
// EncryptCbc/DecryptCbc run a whole chunk in one loop with the rounds
// unrolled: no virtual call per block, and the 4 KiB of S-boxes in one
// cache-line-aligned array that stays in L1.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/crypto/BlowFishTables.h"
#include "transport/crypto/Cipher.h"

namespace tarnix {

class TBlowFish final : public TCipher {
 public:
  // The state before Init is the unkeyed pi table.
  TBlowFish();

  std::string CipherName() const override;  // "BlowFish"
  int BlockSize() const override;           // 8
  void Init(const uint8_t* key, int keyLen) override;
  void EncryptBlock(const uint8_t* in, uint8_t* out) override;
  void DecryptBlock(const uint8_t* in, uint8_t* out) override;
  void StoreBlock(const uint8_t* in, uint8_t* out) override;
  void LoadBlock(const uint8_t* in, uint8_t* out) override;
  void EncryptCbc(const uint8_t* in, uint8_t* out, std::size_t blocks, uint8_t* chain) override;
  void DecryptCbc(const uint8_t* in, uint8_t* out, std::size_t blocks, uint8_t* chain) override;

 private:
  static constexpr int kPWords = blowfish_tables::kRounds + 2;

  alignas(64) uint32_t s_[4 * 256];  // the four S-boxes, one after another
  uint32_t p_[kPWords];
};

}  // namespace tarnix
