// The session hand-over file as another process of the user leaves it: any
// bytes. Parsing never fails, keeps the names inside the input, and a parsed
// file written back parses to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "messenger/HandOverFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tarnix::THandOver parsed = tarnix::ParseHandOver(text);
  if (parsed.mySessionName.size() > size || parsed.partnerSessionName.size() > size) std::abort();
  const bool clean = parsed.mySessionName.find_first_of("\r\n") == std::string::npos &&
                     parsed.partnerSessionName.find_first_of("\r\n") == std::string::npos;
  if (clean && !(tarnix::ParseHandOver(tarnix::FormatHandOver(parsed)) == parsed)) std::abort();
  return 0;
}
