#pragma once
// A folder that holds at most a given number of bytes: a tmpfs of that size
// mounted on a fresh scratch folder (root only), unmounted when the object
// goes. Without the right to mount, Mounted() is false and Why() says why, so
// the test can skip with that message.
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

namespace tarnix::test {

class TSizeLimitedFolder {
 public:
  TSizeLimitedFolder(std::string_view prefix, uint64_t bytes);
  ~TSizeLimitedFolder();
  TSizeLimitedFolder(const TSizeLimitedFolder&) = delete;
  TSizeLimitedFolder& operator=(const TSizeLimitedFolder&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return folder_.Path(); }
  // The bytes still free in it.
  uint64_t Available() const;

 private:
  TTempFolder folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tarnix::test
