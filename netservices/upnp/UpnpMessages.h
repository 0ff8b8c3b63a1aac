#pragma once
// The texts of UPnP port mapping, as pure functions: the SSDP search
// datagram, the LOCATION of an answer, the control URL and service type from
// a device description, the SOAP request headers (forms 0 to 2) and bodies
// (AddPortMapping A1 to A3, DeletePortMapping D1 and D2), and the pieces of
// a SOAP answer. Nothing here touches the network.
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::upnp {

inline constexpr const char* kSoapActionAdd = "AddPortMapping";
inline constexpr const char* kSoapActionDelete = "DeletePortMapping";

// "M-SEARCH * HTTP/1.1" ... twice in a row: 202 bytes.
std::string SearchDatagram();

// The rest of the first line whose first 9 characters are "location:"
// (ignoring case), blanks around it removed; nullopt when there is none.
std::optional<std::string> ParseLocation(std::string_view datagram);

struct TControlPoint {
  std::string controlUrl;
  std::string serviceType;
};

// The control URL and service type of the description's first connection
// service; on failure nullopt and why in error.
std::optional<TControlPoint> ParseDescription(std::string_view xml, const std::string& location,
                                              std::string& error);

struct TControlAddress {
  std::string host;
  int port = 80;
  std::string path;
};

// Host, port (80 when none is given) and path of an "http://" control URL;
// nullopt when it is not one.
std::optional<TControlAddress> SplitControlUrl(const std::string& controlUrl);

// Header lines of form 0, 1 or 2 followed by the empty line.
std::string SoapHeaders(int form, const std::string& action, const std::string& serviceType,
                        const TControlAddress& address, size_t bodyLength);

// AddPortMapping bodies A1 (form 0), A2 (1), A3 (2).
std::string AddPortMappingBody(int form, const std::string& serviceType, int externalPort,
                               int internalPort, const std::string& protocol,
                               const std::string& internalClient);
// DeletePortMapping bodies D1 (form 0), D2 (1).
std::string DeletePortMappingBody(int form, const std::string& serviceType, int externalPort,
                                  const std::string& protocol);

// The three characters from the 10th on of a status line as a number; 400
// when they are not one.
int SoapStatusCode(std::string_view statusLine);
// The Content-Length of a header line whose first 15 characters are
// "content-length:" (ignoring case); nullopt for other lines or no number.
std::optional<long> SoapContentLength(std::string_view headerLine);
// Code div 100 = 2 and no "error" in the lower-cased response.
bool SoapSucceeded(int code, std::string_view response);

}  // namespace tarnix::upnp
