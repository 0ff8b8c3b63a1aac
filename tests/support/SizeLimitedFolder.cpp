/*
 * Mounts a tmpfs capped at the given size on a fresh scratch folder, so a test can run out of disk
 * space. Without root, or if the mount fails, why_ records the reason and the folder stays a plain
 * one.
 */
#include "tests/support/SizeLimitedFolder.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnix::test {

TSizeLimitedFolder::TSizeLimitedFolder(std::string_view prefix, uint64_t bytes) : folder_(prefix) {
  if (geteuid() != 0) {
    why_ = "mounting a size-limited folder needs root";
    return;
  }
  // 1048576 bytes give "size=1048576,mode=0755".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tarnix-test", folder_.Path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = "cannot mount a tmpfs of " + std::to_string(bytes) + " bytes on " +
           folder_.Path().string() + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TSizeLimitedFolder::~TSizeLimitedFolder() {
  // Lazily, should a process still hold a file in it.
  if (mounted_) ::umount2(folder_.Path().c_str(), MNT_DETACH);
}

uint64_t TSizeLimitedFolder::Available() const {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder_.Path(), error);
  // A failed query reports 0, the same as a full folder.
  return error ? 0 : space.available;
}

}  // namespace tarnix::test
