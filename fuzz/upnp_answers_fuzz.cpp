// What the router sends back: the SSDP answer's LOCATION, the device
// description, a SOAP answer's status and header lines, and a control URL.
// The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netservices/upnp/UpnpMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnix::upnp;
  // An empty input has no selector byte and is skipped.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte selects the parser: 0 gives LOCATION, 1 the device description, 2 the SOAP
  // status and headers, and 3 a control URL.
  switch (data[0] % 4) {
    case 0: {
      const auto location = ParseLocation(text);
      // A LOCATION is taken from the text, so it cannot be longer than the text.
      if (location && location->size() > text.size()) std::abort();
      break;
    }
    case 1: {
      std::string error;
      const auto point = ParseDescription(text, "http://192.0.2.1:2869/desc.xml", error);
      // A refused description must say why.
      if (!point && error.empty()) std::abort();
      // The parsed control URL is passed to the splitter, where only a crash would count.
      if (point) (void)SplitControlUrl(point->controlUrl);
      break;
    }
    case 2: {
      const int code = SoapStatusCode(text);
      // A status code has at most three digits.
      if (code < 0 || code > 999) std::abort();
      const auto length = SoapContentLength(text);
      // A Content-Length may be absent but is never negative.
      if (length && *length < 0) std::abort();
      (void)SoapSucceeded(code, text);
      break;
    }
    default: {
      const auto address = SplitControlUrl(std::string(text));
      // A split URL needs a port from 1 to 65535, a host and a path that starts with '/'.
      if (address && (address->port < 1 || address->port > 65535 || address->host.empty() ||
                      address->path.empty() || address->path.front() != '/')) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
