#include "plugins/file/FileJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "plugins/file/FileOffer.h"

namespace tarnix::file {
namespace {

constexpr size_t kFields = 6;
constexpr size_t kMaxFileBytes = 16 << 20;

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

// The fields of one line; fewer or more than kFields, or a bad escape, is none.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      if (fields.size() == kFields) return {};
      fields.emplace_back();
    } else if (c == '\\') {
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
  if (fields.size() != kFields) return {};
  return fields;
}

}  // namespace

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
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    TOutgoingRecord record;
    record.transfer = fields[0];
    const std::string& size = fields[1];
    const auto [at, error] = std::from_chars(size.data(), size.data() + size.size(), record.size);
    if (!IsValidTransferId(record.transfer) || error != std::errc() ||
        at != size.data() + size.size() || (fields[2] != "0" && fields[2] != "1") ||
        fields[3].empty() || fields[5].empty()) {
      continue;
    }
    record.accepted = fields[2] == "1";
    record.member = fields[3];
    record.name = fields[4];
    record.path = fields[5];
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<TOutgoingRecord> LoadOutgoing(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text;
  text.reserve(4096);
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) return {};  // not ours
  }
  return DecodeOutgoing(text);
}

void SaveOutgoing(const std::filesystem::path& file, const std::vector<TOutgoingRecord>& records) {
  const std::string text = EncodeOutgoing(records);
  const std::filesystem::path temporary = file.string() + ".new";
  const auto fail = [&](const std::filesystem::path& which) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(code, std::generic_category(), "cannot write " + which.string());
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail(temporary);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      fail(temporary);
    }
    done += static_cast<size_t>(put);
  }
  if (::fdatasync(fd) != 0) {
    ::close(fd);
    fail(temporary);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail(file);
}

}  // namespace tarnix::file
