// tarnix-service's answer to any request: the input is a page name and
// key=value lines, as the HTTP library hands them over after decoding. Every
// request must get a reply code, whatever it holds, and the store must stay usable.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "service/ServiceLogic.h"
#include "service/SqliteServiceStore.h"

namespace {

tarnix::service::TServiceLogic& Logic() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnix-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  static tarnix::service::TSqliteServiceStore store(folder / "service.db");
  static tarnix::service::TServiceLogic logic(store, "0.5.1.1");
  static const int cleanup = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  (void)cleanup;
  return logic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarnix::service::TRequest request;
  request.remoteAddr = "127.0.0.1";
  size_t start = 0;
  bool first = true;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    if (first) {
      request.page = std::string(line);
      first = false;
    } else {
      const size_t eq = line.find('=');
      request.params.emplace(
          std::string(line.substr(0, eq)),
          eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1)));
    }
    start = end + 1;
  }
  const tarnix::service::TResponse response = Logic().Serve(request);
  if (response.code.empty() || response.body.empty()) std::abort();
  return 0;
}
