/*
 * Turns payload bytes into deflated, Blowfish-CBC-encrypted or plain form, and back again. The
 * free functions build a new zlib stream or cipher call each time and replace the caller's buffer.
 * TPayloadCoder instead keeps one deflate stream, one inflate stream and one cipher for its
 * lifetime, and resets each stream before every use. EncodeChunk remembers whether recent chunks
 * shrank, so it can stop trying to compress data that does not shrink and test it again only from
 * time to time. The receiver must decode with the packet type EncodeChunk returned, not the type
 * that was asked for.
 */
#include "transport/coding/PayloadCoding.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "transport/crypto/BlowFish.h"
#include "transport/crypto/CryptUtils.h"
#include "transport/wire/TranserErrors.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {
namespace {

// Level 1 is zlib's fastest setting.
constexpr int kCompressionLevel = 1;

// The sample deflated to judge a chunk after one that did not shrink; chunks
// below twice its size are deflated whole.
constexpr std::size_t kSampleSize = 4096;
// A sample must save at least this part of itself (1/16) for the chunk to be
// deflated.
constexpr std::size_t kSampleGainDivisor = 16;
// After this many chunks in a row that did not shrink, only every this-many-th
// chunk is judged; the others go plain untried.
constexpr int kRetryEvery = 8;

// Rejects a negative length before it is cast to size_t, and caps the allocation in InflateInto at
// kMaxBufferSize bytes.
void CheckPlainLen(int plainLen) {
  if (plainLen < 0 || plainLen > kMaxBufferSize) {
    throw ETranserPacketCrashError::Malformed(
        tcTaskData, "PlainLen " + std::to_string(plainLen) + " outside 0.." +
                        std::to_string(kMaxBufferSize) + " for an inflate");
  }
}

// Deflates plain completely into out[offset...] with an initialised stream.
int DeflateInto(z_stream& zs, std::span<const uint8_t> plain, std::vector<uint8_t>& out,
                std::size_t offset) {
  // deflateBound is the worst case, so a single Z_FINISH call must end the stream; anything short
  // of that throws.
  const uLong bound = deflateBound(&zs, static_cast<uLong>(plain.size()));
  out.resize(offset + bound);
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = out.data() + offset;
  zs.avail_out = static_cast<uInt>(bound);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw ECompressionError();
  // total_out counts from the last init or reset, so the stream must be fresh for this to be the
  // size of this call's output alone.
  const auto coded = static_cast<std::size_t>(zs.total_out);
  out.resize(offset + coded);
  return static_cast<int>(coded);
}

// Inflates into a zero-filled out of exactly plainLen bytes.
void InflateInto(z_stream& zs, std::span<const uint8_t> coded, int plainLen,
                 std::vector<uint8_t>& out) {
  // The buffer is always exactly plainLen bytes, and any part that the input does not fill stays
  // zero.
  out.assign(static_cast<std::size_t>(plainLen), 0);
  zs.next_in = const_cast<Bytef*>(coded.data());
  zs.avail_in = static_cast<uInt>(coded.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  while (zs.avail_out > 0) {
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR) break;  // input used up: the rest stays zero
    if (rc != Z_OK) throw ECompressionError();
    // All input has been used without reaching the stream's end, so the loop stops rather than
    // spinning.
    if (zs.avail_in == 0) break;
  }
}

// Owns a deflate stream and frees it in the destructor. Copying is deleted because zlib's internal
// state cannot be shared.
struct TDeflate {
  z_stream zs{};
  TDeflate() {
    if (deflateInit(&zs, kCompressionLevel) != Z_OK) throw ECompressionError();
  }
  ~TDeflate() { deflateEnd(&zs); }
  TDeflate(const TDeflate&) = delete;
  TDeflate& operator=(const TDeflate&) = delete;
};

struct TInflate {
  z_stream zs{};
  TInflate() {
    if (inflateInit(&zs) != Z_OK) throw ECompressionError();
  }
  ~TInflate() { inflateEnd(&zs); }
  TInflate(const TInflate&) = delete;
  TInflate& operator=(const TInflate&) = delete;
};

// Views the first len bytes as characters without copying them; len must not exceed buf.size().
std::string_view AsText(const std::vector<uint8_t>& buf, int len) {
  return {reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len)};
}

}  // namespace

// Uses a fresh stream for each call. buf is replaced by the deflated bytes, and their count is
// returned.
int CompressPayload(std::vector<uint8_t>& buf, int len) {
  TDeflate deflater;
  std::vector<uint8_t> out;
  const int coded =
      DeflateInto(deflater.zs, std::span(buf.data(), static_cast<std::size_t>(len)), out, 0);
  buf = std::move(out);
  return coded;
}

// buf becomes exactly plainLen bytes, and plainLen is returned even when less was inflated.
int DecompressPayload(std::vector<uint8_t>& buf, int codedLen, int plainLen) {
  CheckPlainLen(plainLen);
  TInflate inflater;
  std::vector<uint8_t> out;
  InflateInto(inflater.zs, std::span(buf.data(), static_cast<std::size_t>(codedLen)), plainLen,
              out);
  buf = std::move(out);
  return plainLen;
}

// buf is replaced by the ciphertext, whose length is returned.
int EncryptPayload(std::vector<uint8_t>& buf, int len, std::string_view key) {
  const std::string coded = BlowfishCbcEncrypt(AsText(buf, len), key);
  buf.assign(coded.begin(), coded.end());
  return static_cast<int>(coded.size());
}

int DecryptPayload(std::vector<uint8_t>& buf, int codedLen, std::string_view key) {
  const std::string plain = BlowfishCbcDecrypt(AsText(buf, codedLen), key);
  buf.assign(plain.begin(), plain.end());
  return static_cast<int>(plain.size());
}

// Per-coder state, kept behind a pointer so that zlib and the cipher stay out of the header.
struct TPayloadCoder::Streams {
  TDeflate deflater;
  TInflate inflater;
  // The packet key's schedule is built once; every Encrypt/Decrypt still starts
  // from the vector.
  TCryptCBC crypt{kPacketKey, std::make_unique<TBlowFish>(), kFixedIV, kFixedIVLen, kPaddingCount};
  // EncodeChunk's judgement, from the chunks coded so far on this link.
  bool lastShrank = true;  // the last chunk deflated smaller
  int notShrunk = 0;       // chunks in a row sent plain since
  // Scratch output for samples, reused between calls and never sent.
  std::vector<uint8_t> sampleOut;

  // True when deflating the head of plain saves enough to deflate it all.
  bool SampleShrinks(std::span<const uint8_t> plain) {
    // The reset makes total_out count only this sample. The caller passes at least 8192 bytes, so
    // first(4096) is in range.
    if (deflateReset(&deflater.zs) != Z_OK) throw ECompressionError();
    const std::size_t coded = DeflateInto(deflater.zs, plain.first(kSampleSize), sampleOut, 0);
    return coded < kSampleSize - kSampleSize / kSampleGainDivisor;
  }
};

TPayloadCoder::TPayloadCoder() : streams_(std::make_unique<Streams>()) {}
TPayloadCoder::~TPayloadCoder() = default;

int TPayloadCoder::MaxCodedSize(uint8_t packetType, int plainLen) const {
  switch (packetType) {
    case ptCompressed:
      // The bound comes from the coder's own stream, so it matches what Encode can write.
      return static_cast<int>(deflateBound(&streams_->deflater.zs, static_cast<uLong>(plainLen)));
    case ptEncrypted:
      return streams_->crypt.OutputSize(plainLen);
    default:
      return plainLen;
  }
}

// out grows or shrinks to offset plus the coded size. Bytes before offset are left untouched.
int TPayloadCoder::Encode(uint8_t packetType, std::span<const uint8_t> plain,
                          std::vector<uint8_t>& out, std::size_t offset) {
  const int len = static_cast<int>(plain.size());
  switch (packetType) {
    case ptCompressed: {
      z_stream& zs = streams_->deflater.zs;
      // Resets the stream so that each chunk is a whole deflate stream of its own.
      if (deflateReset(&zs) != Z_OK) throw ECompressionError();
      return DeflateInto(zs, plain, out, offset);
    }
    case ptEncrypted: {
      // out is sized from OutputSize, and the count Encrypt returns is passed back to the caller.
      const int coded = streams_->crypt.OutputSize(len);
      out.resize(offset + static_cast<std::size_t>(coded));
      return streams_->crypt.Encrypt(plain.data(), out.data() + offset, len);
    }
    default:
      out.resize(offset + plain.size());
      // Skipped when plain is empty, so memcpy is never given an empty span's pointer.
      if (!plain.empty()) std::memcpy(out.data() + offset, plain.data(), plain.size());
      return len;
  }
}

TPayloadCoder::TCodedChunk TPayloadCoder::EncodeChunk(uint8_t packetType,
                                                      std::span<const uint8_t> plain,
                                                      std::vector<uint8_t>& out,
                                                      std::size_t offset) {
  // Types other than compressed bypass the judgement and leave its state unchanged.
  if (packetType != ptCompressed) return {Encode(packetType, plain, out, offset), packetType};
  Streams& st = *streams_;
  // Overwrites anything already written at offset with the plain bytes and counts one more chunk
  // that did not shrink.
  const auto sendPlain = [&] {
    ++st.notShrunk;
    st.lastShrank = false;
    return TCodedChunk{Encode(ptNormal, plain, out, offset), ptNormal};
  };
  if (!st.lastShrank) {
    const bool judged = st.notShrunk < kRetryEvery || st.notShrunk % kRetryEvery == 0;
    if (!judged) return sendPlain();
    // Only chunks of at least 8192 bytes are sampled. A 5000-byte chunk is deflated whole, while a
    // 10000-byte chunk is deflated only if its first 4096 bytes come to under 3840.
    if (plain.size() >= 2 * kSampleSize && !st.SampleShrinks(plain)) return sendPlain();
  }
  const int coded = Encode(ptCompressed, plain, out, offset);
  // Output no smaller than the input, for example 100 bytes that deflate to 105, is sent plain
  // instead.
  if (static_cast<std::size_t>(coded) >= plain.size()) return sendPlain();
  st.lastShrank = true;
  // A chunk that shrank clears the skip counter.
  st.notShrunk = 0;
  return {coded, ptCompressed};
}

int TPayloadCoder::Decode(uint8_t packetType, std::span<const uint8_t> coded, int plainLen,
                          std::vector<uint8_t>& out) {
  switch (packetType) {
    case ptCompressed: {
      CheckPlainLen(plainLen);
      z_stream& zs = streams_->inflater.zs;
      if (inflateReset(&zs) != Z_OK) throw ECompressionError();
      // Resets the shared inflate stream so each chunk is inflated on its own.
      InflateInto(zs, coded, plainLen, out);
      return plainLen;
    }
    case ptEncrypted: {
      if (coded.empty()) throw ECryptError();  // not even the padding block
      out.resize(coded.size());
      const int plain =
          streams_->crypt.Decrypt(coded.data(), out.data(), static_cast<int>(coded.size()));
      // Trims out to the plaintext length that Decrypt returns.
      out.resize(static_cast<std::size_t>(plain));
      return plain;
    }
    default:
      // Plain chunks are copied through as they are.
      out.assign(coded.begin(), coded.end());
      return static_cast<int>(coded.size());
  }
}

}  // namespace tarnix
