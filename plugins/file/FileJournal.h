#pragma once
// The sender's list of outgoing transfers, kept in a file of the plugin's own
// so that a transfer survives a restart of the sending program: when the
// member is online again it is announced with the same transfer id and the
// receiver continues from its partial file.
//
// One line per transfer, six fields separated by tabs:
//   <transfer id> <size> <accepted 0|1> <member> <name> <path>
// where a backslash, tab, line feed or carriage return inside a field is
// written "\\", "\t", "\n", "\r" (paths are bytes and keep every byte).
// A line that does not read is skipped, so a damaged line costs one transfer,
// never the rest.
//
// The receiver keeps the offers it accepted the same way, so that a transfer
// announced again continues only when it is the very offer that was accepted:
//   <transfer id> <size> <offer digest> <member> <name>
// (the offer digest: SHA-256 of the offer's bytes as 64 hex digits; the name
// as offered).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::file {

struct TOutgoingRecord {
  std::string transfer;  // 32 hex digits
  uint64_t size = 0;
  bool accepted = false;  // the receiver took it once: a later refusal is its link's
  std::string member;     // account name
  std::string name;       // as announced
  std::filesystem::path path;

  bool operator==(const TOutgoingRecord&) const = default;
};

struct TIncomingRecord {
  std::string transfer;  // 32 hex digits
  uint64_t size = 0;
  std::string offerDigest;  // 64 hex digits
  std::string member;       // account name
  std::string name;         // as offered

  bool operator==(const TIncomingRecord&) const = default;
};

std::string EncodeOutgoing(const std::vector<TOutgoingRecord>& records);
std::vector<TOutgoingRecord> DecodeOutgoing(std::string_view text);

// The list in a file; an absent or unreadable file is an empty list.
std::vector<TOutgoingRecord> LoadOutgoing(const std::filesystem::path& file);
// Replaces the file as a whole (written beside it, synced, renamed), so a kill
// at any moment leaves the old list or the new one. Throws std::system_error
// naming the file when it cannot be written.
void SaveOutgoing(const std::filesystem::path& file, const std::vector<TOutgoingRecord>& records);

std::string EncodeIncoming(const std::vector<TIncomingRecord>& records);
std::vector<TIncomingRecord> DecodeIncoming(std::string_view text);
std::vector<TIncomingRecord> LoadIncoming(const std::filesystem::path& file);
void SaveIncoming(const std::filesystem::path& file, const std::vector<TIncomingRecord>& records);

// The digest that names an offer: SHA-256 of its bytes, 64 lower-case hex digits.
std::string OfferDigest(std::string_view offerBytes);

}  // namespace tarnix::file
