// The file plugin's journals read from their files: the sender's list of
// outgoing transfers and the receiver's list of accepted offers. Whatever a
// file holds, every record read has a strict transfer id (and, for an offer,
// a digest of 64 hex digits and a member), and what was read writes back and
// reads again the same. A received name never keeps a control or format
// character.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugins/file/FileJournal.h"
#include "plugins/file/FileNames.h"
#include "plugins/file/FileOffer.h"
#include "sdk/THCText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnix::file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto outgoing = DecodeOutgoing(text);
  for (const TOutgoingRecord& record : outgoing) {
    if (!IsValidTransferId(record.transfer) || record.member.empty()) std::abort();
  }
  if (DecodeOutgoing(EncodeOutgoing(outgoing)) != outgoing) std::abort();
  const auto incoming = DecodeIncoming(text);
  for (const TIncomingRecord& record : incoming) {
    if (!IsValidTransferId(record.transfer) || !tarnix::IsLowerHex(record.offerDigest, 64) ||
        record.member.empty()) {
      std::abort();
    }
  }
  if (DecodeIncoming(EncodeIncoming(incoming)) != incoming) std::abort();
  const std::string safe = SafeFileName(text);
  for (size_t i = 0; i < safe.size();) {
    uint32_t code = 0;
    const size_t length = tarnix::Utf8CharLength(safe, i, &code);
    if (length == 0 || code < 0x20 || (code >= 0x7F && code < 0xA0) || IsFormatCharacter(code)) {
      std::abort();
    }
    i += length;
  }
  return 0;
}
