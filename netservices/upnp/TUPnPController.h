#pragma once
// TUPnPController: maps a port on the local router (a UPnP Internet Gateway
// Device). Discover sends the SSDP search from a UDP socket bound from port
// 20000 up, once through every local IPv4 interface, takes the first answer's
// LOCATION, reads the device description through HttpGet and sets ControlURL
// and ServiceType. AddPortMapping and DeletePortMapping send SOAP requests,
// each tried with up to three header forms on fresh connections and up to
// three (add) or two (delete) body forms.
//
// The search target is a parameter: tests aim it at a fake gateway on
// 127.0.0.1; the default is the SSDP multicast group.
// Every answer is bounded: one datagram of 2048 bytes within searchWait, a
// description of maxDescriptionBytes within descriptionLimit, SOAP answers of
// maxSoapBytes within soapWait per wait and soapAnswerLimit in all.
//
// The internal client sent to the router is the local address of the
// interface that reaches it (a UDP socket connected to the router's host),
// never the address the host name resolves to, which is often 127.0.1.1.
//
// Lifetime and threads: alive for one start-up or shut-down step; every call
// blocks the calling thread.
#include <chrono>
#include <cstddef>
#include <string>

namespace tarnix {

struct TUPnPSettings {
  std::string searchAddress = "239.255.255.250";
  int searchPort = 1900;
  int bindPortFrom = 20000;
  std::chrono::milliseconds searchWait{5000};
  std::chrono::milliseconds descriptionLimit{30000};
  size_t maxDescriptionBytes = 1024 * 1024;
  std::chrono::milliseconds soapWait{2000};
  std::chrono::milliseconds soapAnswerLimit{10000};
  size_t maxSoapBytes = 64 * 1024;
};

inline constexpr const char* kUpnpDescriptionAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

class TUPnPController {
 public:
  explicit TUPnPController(TUPnPSettings settings = {});

  bool Discover();
  // protocol 0 "TCP", 1 "UDP"; any other value gives false without traffic.
  bool AddPortMapping(int externalPort, int internalPort, int protocol);
  bool DeletePortMapping(int externalPort, int protocol);

  const std::string& ControlURL() const { return controlUrl_; }
  const std::string& ServiceType() const { return serviceType_; }
  // The local port the last search was sent from (0 before any).
  int SearchPort() const { return searchPort_; }

  struct TSoapResult {
    std::string response;
    int code = 0;
  };
  // One SOAP call with header forms 0, 1, 2 until one is answered with 200.
  TSoapResult SendSoap(const std::string& action, const std::string& body);

 private:
  bool SendAndCheck(const std::string& action, const std::string& body);

  const TUPnPSettings settings_;
  std::string controlUrl_;
  std::string serviceType_;
  int searchPort_ = 0;
};

// The local IPv4 address of the interface that reaches host (dotted), or "".
std::string LocalAddressTowards(const std::string& host, int port);

}  // namespace tarnix
