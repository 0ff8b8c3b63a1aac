/*
 * Converts the two transfer lists to tab-separated text and back, and reads and writes them as
 * files. The encoders escape the free-text fields with Escape. The decoders split each line with
 * Fields and check every field; a line that fails is dropped without touching the others. Loading
 * goes through ReadWhole, where a missing, unreadable or oversized file reads as empty text and so
 * as an empty list. Saving goes through ReplaceFile, which throws std::system_error. OfferDigest
 * gives the SHA-256 key that ties an incoming record to the exact bytes of its offer.
 */
#include "plugins/file/FileJournal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "plugins/file/FileOffer.h"

namespace tarnix::file {
namespace {

// The exact number of fields a line must have, one constant for each of the two record layouts.
constexpr size_t kOutgoingFields = 6;
constexpr size_t kIncomingFields = 5;
// 16 << 20 is 16,777,216 bytes; ReadWhole treats a larger file as if it were absent.
constexpr size_t kMaxFileBytes = 16 << 20;

// Appends field to out with no raw tab or line break left in it, since those separate fields and
// lines; Fields undoes each of the four escapes.
void Escape(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// The fields of one line; fewer or more than count, or a bad escape, is none.
std::vector<std::string> Fields(std::string_view line, size_t count) {
  // Starts with one empty field, and each tab opens the next. With count 2, "a<tab>b" gives
  // {"a","b"}. A third field returns none at once, and an empty line stays one field and fails the
  // final count.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      if (fields.size() == count) return {};
      fields.emplace_back();
    } else if (c == '\\') {
      // A backslash at the end of the line, or before any character but \, t, n or r, makes the
      // whole line unreadable.
      if (++i == line.size()) return {};
      switch (line[i]) {
        case '\\':
          fields.back() += '\\';
          break;
        case 't':
          fields.back() += '\t';
          break;
        case 'n':
          fields.back() += '\n';
          break;
        case 'r':
          fields.back() += '\r';
          break;
        default:
          return {};
      }
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() != count) return {};
  return fields;
}

// Accepts only a nonempty run of decimal digits that fits in uint64_t; a sign, a blank, trailing
// text or overflow fails.
bool ReadSize(const std::string& text, uint64_t& size) {
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  return error == std::errc() && at == text.data() + text.size() && !text.empty();
}

// Calls take(line) for each line of text.
template <class Take>
void ForEachLine(std::string_view text, Take take) {
  // A final line feed ends the last line rather than starting an empty one, and a text without one
  // still yields its last line.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    take(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// Reads in 4096-byte chunks. The loop condition also takes the short last chunk, which sets the
// failure bit but leaves gcount above zero.
std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) return {};  // not ours
  }
  return text;
}

// Replaces file with text as a whole: written beside it, synced, renamed.
void ReplaceFile(const std::filesystem::path& file, const std::string& text) {
  // The temporary file sits beside the target, so on the same file system the rename swaps the
  // whole file in one step.
  const std::filesystem::path temporary = file.string() + ".new";
  const auto fail = [&](const std::filesystem::path& which) {
    // errno is read first, because the unlink below may change it.
    const int code = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(code, std::generic_category(), "cannot write " + which.string());
  };
  // Never through a link someone left at the temporary name.
  ::unlink(temporary.c_str());
  // O_EXCL with O_NOFOLLOW fails if anything still exists at the name, and mode 0600 leaves the
  // new file to its owner only.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail(temporary);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried. A write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      fail(temporary);
    }
    done += static_cast<size_t>(put);
  }
  // The data reaches the disk before the rename, so the name never points at contents that were
  // not written.
  if (::fdatasync(fd) != 0) {
    ::close(fd);
    fail(temporary);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail(file);
}

}  // namespace

// Only the member, name and path are escaped. The id, the decimal size and the 0/1 flag are
// written as they are, and DecodeOutgoing checks each of them.
std::string EncodeOutgoing(const std::vector<TOutgoingRecord>& records) {
  std::string text;
  for (const TOutgoingRecord& record : records) {
    text += record.transfer + '\t' + std::to_string(record.size) + '\t' +
            (record.accepted ? '1' : '0') + '\t';
    Escape(text, record.member);
    text += '\t';
    Escape(text, record.name);
    text += '\t';
    Escape(text, record.path.native());
    text += '\n';
  }
  return text;
}

std::vector<TOutgoingRecord> DecodeOutgoing(std::string_view text) {
  std::vector<TOutgoingRecord> records;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string> fields = Fields(line, kOutgoingFields);
    if (fields.empty()) return;
    TOutgoingRecord record;
    record.transfer = fields[0];
    // A line is kept only with a valid id, a size made of digits, a flag of exactly 0 or 1, and a
    // nonempty member and path; an empty name passes.
    if (!IsValidTransferId(record.transfer) || !ReadSize(fields[1], record.size) ||
        (fields[2] != "0" && fields[2] != "1") || fields[3].empty() || fields[5].empty()) {
      return;
    }
    record.accepted = fields[2] == "1";
    record.member = fields[3];
    record.name = fields[4];
    record.path = fields[5];
    records.push_back(std::move(record));
  });
  return records;
}

std::vector<TOutgoingRecord> LoadOutgoing(const std::filesystem::path& file) {
  return DecodeOutgoing(ReadWhole(file));
}

void SaveOutgoing(const std::filesystem::path& file, const std::vector<TOutgoingRecord>& records) {
  ReplaceFile(file, EncodeOutgoing(records));
}

std::string EncodeIncoming(const std::vector<TIncomingRecord>& records) {
  std::string text;
  for (const TIncomingRecord& record : records) {
    // The digest is written without escaping; DecodeIncoming accepts it only as 64 lower-case hex
    // digits.
    text += record.transfer + '\t' + std::to_string(record.size) + '\t' + record.offerDigest + '\t';
    Escape(text, record.member);
    text += '\t';
    Escape(text, record.name);
    text += '\n';
  }
  return text;
}

std::vector<TIncomingRecord> DecodeIncoming(std::string_view text) {
  std::vector<TIncomingRecord> records;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string> fields = Fields(line, kIncomingFields);
    if (fields.empty()) return;
    TIncomingRecord record;
    record.transfer = fields[0];
    record.offerDigest = fields[2];
    if (!IsValidTransferId(record.transfer) || !ReadSize(fields[1], record.size) ||
        !IsLowerHex(record.offerDigest, 64) || fields[3].empty()) {
      return;
    }
    record.member = fields[3];
    record.name = fields[4];
    records.push_back(std::move(record));
  });
  return records;
}

std::vector<TIncomingRecord> LoadIncoming(const std::filesystem::path& file) {
  return DecodeIncoming(ReadWhole(file));
}

void SaveIncoming(const std::filesystem::path& file, const std::vector<TIncomingRecord>& records) {
  ReplaceFile(file, EncodeIncoming(records));
}

// EVP_MAX_MD_SIZE bounds any digest. For SHA-256, EVP_Digest sets length to 32, which gives 64 hex
// characters.
std::string OfferDigest(std::string_view offerBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(offerBytes.data(), offerBytes.size(), digest, &length, EVP_sha256(), nullptr);
  return LowerHex({digest, length});
}

}  // namespace tarnix::file
