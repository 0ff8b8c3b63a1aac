// The file offer and digest decoders: whatever a peer announces, an accepted
// offer has a strict transfer id and a non-empty name, and its safe name is a
// plain name without separators, control characters or a leading dot or dash.
// The sender's list of outgoing transfers read from its file: whatever it
// holds, what was read writes back and reads again the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugins/file/FileJournal.h"
#include "plugins/file/FileNames.h"
#include "plugins/file/FileOffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnix::file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DecodeDigest(text);
  const std::string safe = SafeFileName(text);
  if (safe.empty() || safe.size() > 200 || safe.find('/') != std::string::npos ||
      safe.find('\\') != std::string::npos || safe.front() == '.' || safe.front() == '-') {
    std::abort();
  }
  for (unsigned char c : safe) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  const auto offer = DecodeOffer(text);
  if (offer && (!IsValidTransferId(offer->transfer) || offer->name.empty())) std::abort();
  const auto records = DecodeOutgoing(text);
  if (DecodeOutgoing(EncodeOutgoing(records)) != records) std::abort();
  return 0;
}
