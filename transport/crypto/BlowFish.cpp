/*
 * Implements Blowfish behind TCipher, keeping the P-array and four S-boxes that the constructor
 * fills from the fixed tables and Init rebuilds from a key. Single-block calls move bytes into
 * native words, run the unrolled rounds through a short-lived TSchedule view and write the words
 * back. LoadBlock and StoreBlock convert that word form to and from big-endian bytes. The CBC
 * overrides skip the word form: they read big-endian halves and carry the chain in two locals
 * between blocks.
 */
#include "transport/crypto/BlowFish.h"

#include <bit>
#include <cstring>

#include "transport/crypto/CryptErrors.h"

namespace tarnix {

namespace {

// The word form is two native words in the block's memory; memcpy keeps it
// free of alignment and aliasing assumptions.
void ReadWords(const uint8_t* block, uint32_t& left, uint32_t& right) {
  std::memcpy(&left, block, 4);
  std::memcpy(&right, block + 4, 4);
}

void WriteWords(uint8_t* block, uint32_t left, uint32_t right) {
  std::memcpy(block, &left, 4);
  std::memcpy(block + 4, &right, 4);
}

// Bytes 0-3 become the value from its most significant end, so 01 02 03 04 reads as 0x01020304 on
// any host; the swap happens only on little-endian machines.
uint32_t ReadBigEndian(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

void WriteBigEndian(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// The schedule as plain pointers: restrict tells the compiler the output bytes
// never overlap the tables, so P and S are not reloaded after every store.
struct TSchedule {
  const uint32_t* __restrict p;
  const uint32_t* __restrict s;

  [[gnu::always_inline]] uint32_t F(uint32_t x) const {
    // Splits x into four bytes, high byte first, each indexing its own S-box at offset 0, 256, 512
    // or 768. For example, x = 0x11223344 gives (s[0x11] + s[256+0x22]) ^ s[512+0x33], plus
    // s[768+0x44], with additions wrapping mod 2^32.
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) +
           s[768 + (x & 0xFF)];
  }

  // Two rounds per step with the swaps folded into the naming of the halves.
  [[gnu::always_inline]] void Encrypt(uint32_t& left, uint32_t& right) const {
    // a takes p[0] and the even P words and b the odd ones; the final left = b ^ p[17], right = a
    // stands in for undoing the last swap.
    uint32_t a = left ^ p[0];
    uint32_t b = right;
    b ^= F(a) ^ p[1];
    a ^= F(b) ^ p[2];
    b ^= F(a) ^ p[3];
    a ^= F(b) ^ p[4];
    b ^= F(a) ^ p[5];
    a ^= F(b) ^ p[6];
    b ^= F(a) ^ p[7];
    a ^= F(b) ^ p[8];
    b ^= F(a) ^ p[9];
    a ^= F(b) ^ p[10];
    b ^= F(a) ^ p[11];
    a ^= F(b) ^ p[12];
    b ^= F(a) ^ p[13];
    a ^= F(b) ^ p[14];
    b ^= F(a) ^ p[15];
    a ^= F(b) ^ p[16];
    left = b ^ p[17];
    right = a;
  }

  [[gnu::always_inline]] void Decrypt(uint32_t& left, uint32_t& right) const {
    // The same network with the P words in reverse order, p[17] first and p[0] last; the S-boxes
    // are used as they are.
    uint32_t a = left ^ p[17];
    uint32_t b = right;
    b ^= F(a) ^ p[16];
    a ^= F(b) ^ p[15];
    b ^= F(a) ^ p[14];
    a ^= F(b) ^ p[13];
    b ^= F(a) ^ p[12];
    a ^= F(b) ^ p[11];
    b ^= F(a) ^ p[10];
    a ^= F(b) ^ p[9];
    b ^= F(a) ^ p[8];
    a ^= F(b) ^ p[7];
    b ^= F(a) ^ p[6];
    a ^= F(b) ^ p[5];
    b ^= F(a) ^ p[4];
    a ^= F(b) ^ p[3];
    b ^= F(a) ^ p[2];
    a ^= F(b) ^ p[1];
    left = b ^ p[0];
    right = a;
  }
};

}  // namespace

TBlowFish::TBlowFish() {
  std::memcpy(p_, blowfish_tables::kInitialP, sizeof(p_));
  std::memcpy(s_, blowfish_tables::kInitialS, sizeof(s_));
}

std::string TBlowFish::CipherName() const {
  return "BlowFish";
}

int TBlowFish::BlockSize() const {
  return 8;
}

void TBlowFish::Init(const uint8_t* key, int keyLen) {
  if (key == nullptr || keyLen <= 0) {
    throw EAssertionFailed("BlowFish",
                           "key length " + std::to_string(keyLen) + " (at least 1 byte needed)");
  }
  // Restarting from the fixed tables on every call keeps a second Init from mixing with the
  // previous key's schedule.
  std::memcpy(p_, blowfish_tables::kInitialP, sizeof(p_));
  std::memcpy(s_, blowfish_tables::kInitialS, sizeof(s_));
  // k walks the key cyclically: with key bytes 01 02 03, the first P word is XORed with 0x01020301
  // and the second with 0x02030102.
  int k = 0;
  for (uint32_t& p : p_) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | key[k];
      k = (k + 1) % keyLen;
    }
    p ^= word;
  }
  // Every step encrypts with the tables as changed so far: a schedule view
  // lives for one step only, never across a write to the tables.
  uint32_t left = 0;
  uint32_t right = 0;
  for (int i = 0; i < kPWords; i += 2) {
    TSchedule{p_, s_}.Encrypt(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (int i = 0; i < 4 * 256; i += 2) {
    TSchedule{p_, s_}.Encrypt(left, right);
    s_[i] = left;
    s_[i + 1] = right;
  }
}

void TBlowFish::EncryptBlock(const uint8_t* in, uint8_t* out) {
  uint32_t left;
  uint32_t right;
  ReadWords(in, left, right);
  TSchedule{p_, s_}.Encrypt(left, right);
  WriteWords(out, left, right);
}

void TBlowFish::DecryptBlock(const uint8_t* in, uint8_t* out) {
  uint32_t left;
  uint32_t right;
  ReadWords(in, left, right);
  TSchedule{p_, s_}.Decrypt(left, right);
  WriteWords(out, left, right);
}

void TBlowFish::StoreBlock(const uint8_t* in, uint8_t* out) {
  uint32_t left;
  uint32_t right;
  ReadWords(in, left, right);
  // On little-endian hosts this swaps each half's bytes; on big-endian hosts the block is copied
  // unchanged.
  WriteBigEndian(out, left);
  WriteBigEndian(out + 4, right);
}

void TBlowFish::LoadBlock(const uint8_t* in, uint8_t* out) {
  const uint32_t left = ReadBigEndian(in);
  const uint32_t right = ReadBigEndian(in + 4);
  WriteWords(out, left, right);
}

void TBlowFish::EncryptCbc(const uint8_t* in, uint8_t* out, std::size_t blocks, uint8_t* chain) {
  // One view serves the whole run because nothing writes to the tables during it.
  const TSchedule schedule{p_, s_};
  uint32_t left = ReadBigEndian(chain);
  uint32_t right = ReadBigEndian(chain + 4);
  for (std::size_t b = 0; b < blocks; ++b, in += 8, out += 8) {
    left ^= ReadBigEndian(in);
    right ^= ReadBigEndian(in + 4);
    schedule.Encrypt(left, right);
    WriteBigEndian(out, left);
    WriteBigEndian(out + 4, right);
  }
  // chain ends as the last cipher block, or keeps its value when blocks is 0, so a following call
  // continues the same chain.
  WriteBigEndian(chain, left);
  WriteBigEndian(chain + 4, right);
}

void TBlowFish::DecryptCbc(const uint8_t* in, uint8_t* out, std::size_t blocks, uint8_t* chain) {
  const TSchedule schedule{p_, s_};
  uint32_t prevLeft = ReadBigEndian(chain);
  uint32_t prevRight = ReadBigEndian(chain + 4);
  for (std::size_t b = 0; b < blocks; ++b, in += 8, out += 8) {
    // Read before writing: in may be out.
    const uint32_t codedLeft = ReadBigEndian(in);
    const uint32_t codedRight = ReadBigEndian(in + 4);
    uint32_t left = codedLeft;
    uint32_t right = codedRight;
    schedule.Decrypt(left, right);
    WriteBigEndian(out, left ^ prevLeft);
    WriteBigEndian(out + 4, right ^ prevRight);
    prevLeft = codedLeft;
    prevRight = codedRight;
  }
  // The last cipher block read becomes the chain for a following call.
  WriteBigEndian(chain, prevLeft);
  WriteBigEndian(chain + 4, prevRight);
}

}  // namespace tarnix
