/*
 * Finds the per-user folder where this user's running copies meet: XDG_RUNTIME_DIR when it is
 * private, else a "tarnix-<uid>" folder created under TMPDIR or /tmp.
 */
#include "messenger/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarnix {

bool IsPrivateFolder(const std::filesystem::path& path) {
  struct stat info {};
  // lstat judges a symbolic link itself rather than its target, so a link never passes the folder
  // test.
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::filesystem::path UserRuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (IsPrivateFolder(runtime)) return runtime;
  }
  std::filesystem::path base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/') base = tmp;
  const std::filesystem::path folder = base / ("tarnix-" + std::to_string(getuid()));
  // EEXIST is accepted because an earlier run may have made the folder.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create the runtime folder " + folder.string() + ": " +
                             std::strerror(errno));
  }
  // The folder may exist from another user or with looser mode, such as 0755; that case throws.
  if (!IsPrivateFolder(folder)) {
    throw std::runtime_error("the runtime folder " + folder.string() +
                             " is not a private folder of this user");
  }
  return folder;
}

}  // namespace tarnix
