/*
 * Writes and reads the offer text and the digest message. An offer is written from a TFileOffer as
 * three "key: value" lines. It is read back leniently for unknown lines but strictly for the
 * transfer id and the size. The digest message pairs a transfer id with a SHA-256 in a fixed
 * 97-byte layout.
 */
#include "plugins/file/FileOffer.h"

#include <charconv>

namespace tarnix::file {

std::string EncodeOffer(const TFileOffer& offer) {
  std::string name;
  // A line break in the name becomes a blank, so the name cannot add lines of its own.
  for (char c : offer.name) name += (c == '\n' || c == '\r') ? ' ' : c;
  return "transfer: " + offer.transfer + "\nname: " + name +
         "\nsize: " + std::to_string(offer.size) + "\n";
}

std::optional<TFileOffer> DecodeOffer(std::string_view text) {
  if (text.size() > kMaxOfferBytes) return std::nullopt;
  TFileOffer offer;
  bool haveSize = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Lines may end in CR LF. The value starts after the first ": ", so a name may itself contain
    // ": ", and a key given twice keeps its last value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (key == "transfer") {
      if (!IsValidTransferId(value)) return std::nullopt;
      offer.transfer = value;
    } else if (key == "name") {
      offer.name = value;
    } else if (key == "size") {
      uint64_t size = 0;
      const auto [end2, error] = std::from_chars(value.data(), value.data() + value.size(), size);
      // A size that is empty or not all digits rejects the whole offer, as does an invalid
      // transfer id.
      if (error != std::errc() || end2 != value.data() + value.size()) return std::nullopt;
      offer.size = size;
      haveSize = true;
    }
  }
  // An offer is valid only with an id, a nonempty name and a size.
  if (offer.transfer.empty() || offer.name.empty() || !haveSize) return std::nullopt;
  return offer;
}

std::string EncodeDigest(std::string_view transfer, std::string_view sha256Hex) {
  return std::string(transfer) + " " + std::string(sha256Hex);
}

std::optional<std::pair<std::string, std::string>> DecodeDigest(std::string_view bytes) {
  // 32 id characters, a space at index 32 and 64 digest characters make exactly 97 bytes.
  if (bytes.size() != 32 + 1 + 64 || bytes[32] != ' ') return std::nullopt;
  const std::string_view transfer = bytes.substr(0, 32);
  const std::string_view digest = bytes.substr(33);
  if (!IsValidTransferId(transfer) || !IsLowerHex(digest, 64)) return std::nullopt;
  return std::make_pair(std::string(transfer), std::string(digest));
}

}  // namespace tarnix::file
