#pragma once
// Where unfinished downloads live: a private staging folder inside the
// download folder (mode 0700, owned by this user, never a link), and in it one
// partial file per member and whole transfer id, opened without following
// links. Another local user can neither read a partial nor plant a link where
// one will be written; two transfers share a partial only when member and id
// are both the same. The staging folder sits on the download folder's file
// system, so a finished file is renamed into place.
#include <filesystem>
#include <string>

namespace tarnix::file {

// An owned descriptor, closed when it goes.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd();
  TFd(TFd&& other) noexcept : fd_(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline constexpr const char* kStagingFolderName = ".tarnix-partial";

std::filesystem::path StagingFolder(const std::filesystem::path& downloads);

// Opens the staging folder of downloads, making it (and downloads) when
// missing. Throws std::system_error naming the folder when it cannot be made,
// is a link or not a folder, or belongs to another user; a folder of ours
// that others may enter is made private again.
TFd OpenStagingFolder(const std::filesystem::path& downloads);

// The partial file's name: a digest of the member's account name (any bytes,
// any length) and the whole transfer id.
std::string PartialName(const std::string& member, const std::string& transfer);

// Opens a partial file in the staging folder for reading and writing, never
// through a link. fresh: created, and it must not exist yet (O_EXCL, mode
// 0600); otherwise it must exist and be a regular file. Throws
// std::system_error naming the file.
TFd OpenPartial(int stagingFd, const std::string& name, bool fresh);

// Removes a partial (the link itself, never what it names); false when there
// was none.
bool RemovePartial(int stagingFd, const std::string& name);

// The size of an existing regular partial file, 0 when there is none.
uint64_t PartialSize(int stagingFd, const std::string& name);

// Removes the staging folder of downloads when it holds nothing any more.
void RemoveStagingWhenEmpty(const std::filesystem::path& downloads);

}  // namespace tarnix::file
