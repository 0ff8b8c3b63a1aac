/*
 * Builds and parses the text of the UPnP exchange: the SSDP search datagram and the LOCATION in
 * its answer, the device description XML (read with pugixml) that yields the control URL and
 * service type, SOAP headers and bodies for adding and deleting a port mapping, and the status
 * line, Content-Length and success test of a SOAP answer. Every function is stateless. A form
 * number picks one of several equivalent layouts, so a caller retries by raising the form. Parsers
 * report bad input through nullopt, an error string or status code 400 rather than by throwing.
 */
#include "netservices/upnp/UpnpMessages.h"

#include <algorithm>
#include <cctype>
#include <pugixml.hpp>

namespace tarnix::upnp {
namespace {

// Used only by the SOAP headers and bodies. The search datagram and the parsers do not depend on
// it.
constexpr const char* kCrLf = "\r\n";
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
// Namespace declaration that Typed places inside each typed element.
constexpr const char* kDt = "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"";

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only text is lowercased, so prefix must already be lowercase, as every caller here passes it.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// Returns a view into the caller's storage, which must outlive the result.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::string EnvelopeStart() {
  return std::string("<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
         kEnvelopeNs + "\" SOAP-ENV:encodingStyle=\"" + kEncodingNs + "\">";
}

// For example, Typed("NewEnabled", "ui2", "1") gives a NewEnabled element with the dt namespace,
// dt:dt="ui2" and the text 1.
std::string Typed(const char* name, const char* type, const std::string& value) {
  return std::string("<") + name + " " + kDt + " dt:dt=\"" + type + "\">" + value + "</" + name +
         ">";
}

// pugixml returns a null node for a missing child, and a child of a null node is null too. So
// chains of Child need only one check at their end.
pugi::xml_node Child(pugi::xml_node node, const char* name) {
  return node.child(name);
}

}  // namespace

std::string SearchDatagram() {
  const std::string request =
      "M-SEARCH * HTTP/1.1\r\n"
      "MX: 3\r\n"
      "HOST: 239.255.255.250:1900\r\n"
      "MAN: \"ssdp:discover\"\r\n"
      "ST: upnp:rootdevice\r\n"
      "\r\n";
  // The datagram carries the whole search request twice, back to back.
  return request + request;
}

std::optional<std::string> ParseLocation(std::string_view datagram) {
  // Goes line by line and accepts LF or CR LF endings and a last line with no ending.
  size_t start = 0;
  while (start < datagram.size()) {
    size_t end = datagram.find('\n', start);
    if (end == std::string_view::npos) end = datagram.size();
    std::string_view line = datagram.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (StartsWithIgnoringCase(line, "location:")) return std::string(Trim(line.substr(9)));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<TControlPoint> ParseDescription(std::string_view xml, const std::string& location,
                                              std::string& error) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    error = std::string("the description is not XML: ") + parsed.description() + " at offset " +
            std::to_string(parsed.offset);
    return std::nullopt;
  }
  const pugi::xml_node root = document.document_element();
  std::string base;
  bool hasUrlBase = false;
  // Searches only the root's direct children, compares names without case and takes the first
  // match. An empty URLBase element still counts and gives an empty base.
  for (const pugi::xml_node child : root.children()) {
    if (child.type() == pugi::node_element && Lower(child.name()) == "urlbase") {
      base = child.text().get();
      hasUrlBase = true;
      break;
    }
  }
  if (!hasUrlBase) {
    const std::string afterScheme = location.size() > 7 ? location.substr(7) : std::string();
    base = "http://" + afterScheme.substr(0, afterScheme.find('/'));
  }
  // Drops one trailing slash so the base joined with a control URL that starts with "/" has no
  // double slash.
  if (!base.empty() && base.back() == '/') base.pop_back();

  pugi::xml_node node = Child(root, "device");
  // Goes from root/device down two deviceList/device levels. A missing level makes node null, so
  // only the full three-device path reaches a serviceList, and at each level only the first
  // device, and then the first service, is used.
  for (int level = 0; level < 2 && node; ++level) node = Child(Child(node, "deviceList"), "device");
  const pugi::xml_node service = Child(Child(node, "serviceList"), "service");
  const pugi::xml_node control = Child(service, "controlURL");
  if (!service || !control) {
    error =
        "the description lacks "
        "device/deviceList/device/deviceList/device/serviceList/service/controlURL";
    return std::nullopt;
  }
  TControlPoint point;
  const std::string controlUrl = control.text().get();
  // An absolute control URL is taken as it is.
  point.controlUrl = StartsWithIgnoringCase(controlUrl, "http://") ? controlUrl : base + controlUrl;
  // serviceType is left empty when the element is missing. It is not checked.
  point.serviceType = Child(service, "serviceType").text().get();
  if (point.controlUrl.empty()) {
    error = "the description's control URL is empty";
    return std::nullopt;
  }
  return point;
}

std::optional<TControlAddress> SplitControlUrl(const std::string& controlUrl) {
  if (!StartsWithIgnoringCase(controlUrl, "http://")) return std::nullopt;
  const std::string rest = controlUrl.substr(7);
  const size_t slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  TControlAddress address;
  address.path = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = hostPort.find(':');
  address.host = hostPort.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string portText = hostPort.substr(colon + 1);
    // Allowing only one to five digits means stoi cannot throw. The range check then rejects 0 and
    // values such as 70000.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(),
                     [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    address.port = std::stoi(portText);
    if (address.port < 1 || address.port > 65535) return std::nullopt;
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

std::string SoapHeaders(int form, const std::string& action, const std::string& serviceType,
                        const TControlAddress& address, size_t bodyLength) {
  const std::string hostPort = address.host + ":" + std::to_string(address.port);
  std::string h = "POST " + address.path + " HTTP/1.1\r\n";
  h += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
  // Form 0 sends an unquoted SOAPAction and a Host without port. Form 1 sends the MAN extension
  // header with a 01-prefixed SOAPACTION. Any other form sends a quoted SOAPAction with Accept and
  // User-Agent. Every form after 0 sends host:port.
  switch (form) {
    case 0:
      h += "SOAPAction: " + serviceType + "#" + action + kCrLf;
      h += "Host: " + address.host + kCrLf;
      break;
    case 1:
      h += std::string("MAN: \"") + kEnvelopeNs + "\"; ns=01\r\n";
      h += "01-SOAPACTION: \"" + serviceType + "#" + action + "\"\r\n";
      h += "Host: " + hostPort + kCrLf;
      break;
    default:
      h += "Accept: */*\r\n";
      h += "SOAPAction: \"" + serviceType + "#" + action + "\"\r\n";
      h += "User-Agent: Mozilla/4.0 (compatible; UPnP/1.0; Windows 9x)\r\n";
      h += "Host: " + hostPort + kCrLf;
      break;
  }
  h += "Content-Length: " + std::to_string(bodyLength) + kCrLf;
  h += kCrLf;
  return h;
}

std::string AddPortMappingBody(int form, const std::string& serviceType, int externalPort,
                               int internalPort, const std::string& protocol,
                               const std::string& internalClient) {
  const std::string ext = std::to_string(externalPort);
  const std::string in = std::to_string(internalPort);
  const std::string open = "<SOAP-ENV:Body><m:AddPortMapping xmlns:m=\"" + serviceType + "\">";
  const std::string close = "</m:AddPortMapping></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // Every form asks for the same mapping: an empty NewRemoteHost, NewEnabled 1 and
  // NewLeaseDuration 0. The forms differ only in layout and description text. Form 0 puts one
  // element per line in argument order, form 1 puts the elements in alphabetical order on one
  // line, and any other form uses the same order as typed elements.
  if (form == 0) {
    return EnvelopeStart() + kCrLf + "<SOAP-ENV:Body>\r\n<m:AddPortMapping xmlns:m=\"" +
           serviceType + "\">\r\n<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>" + ext +
           "</NewExternalPort>\r\n<NewProtocol>" + protocol +
           "</NewProtocol>\r\n<NewInternalPort>" + in +
           "</NewInternalPort>\r\n<NewInternalClient>" + internalClient +
           "</NewInternalClient>\r\n<NewEnabled>1</NewEnabled>\r\n"
           "<NewPortMappingDescription>Quenware UPnP Component</NewPortMappingDescription>\r\n"
           "<NewLeaseDuration>0</NewLeaseDuration>\r\n</m:AddPortMapping>\r\n</SOAP-ENV:Body>\r\n"
           "</SOAP-ENV:Envelope>";
  }
  if (form == 1) {
    return EnvelopeStart() + open + "<NewEnabled>1</NewEnabled><NewExternalPort>" + ext +
           "</NewExternalPort><NewInternalClient>" + internalClient +
           "</NewInternalClient><NewInternalPort>" + in +
           "</NewInternalPort><NewLeaseDuration>0</NewLeaseDuration>"
           "<NewPortMappingDescription>UPnP by Quenmarsh</NewPortMappingDescription><NewProtocol>" +
           protocol + "</NewProtocol><NewRemoteHost></NewRemoteHost>" + close;
  }
  return EnvelopeStart() + open + Typed("NewEnabled", "ui2", "1") +
         Typed("NewExternalPort", "ui2", ext) +
         Typed("NewInternalClient", "string", internalClient) +
         Typed("NewInternalPort", "ui2", in) + Typed("NewLeaseDuration", "ui2", "0") +
         Typed("NewPortMappingDescription", "string", "tarnix") +
         Typed("NewProtocol", "string", protocol) + Typed("NewRemoteHost", "string", "") + close;
}

std::string DeletePortMappingBody(int form, const std::string& serviceType, int externalPort,
                                  const std::string& protocol) {
  const std::string ext = std::to_string(externalPort);
  const std::string head = EnvelopeStart() + kCrLf +
                           "<SOAP-ENV:Body>\r\n<m:DeletePortMapping xmlns:m=\"" + serviceType +
                           "\">\r\n";
  const std::string tail = "</m:DeletePortMapping>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>";
  // Form 0 uses typed elements. Any other form uses plain elements with NewRemoteHost first.
  if (form == 0) {
    return head + Typed("NewExternalPort", "ui2", ext) + kCrLf +
           Typed("NewProtocol", "string", protocol) + kCrLf + Typed("NewRemoteHost", "string", "") +
           kCrLf + tail;
  }
  return head + "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>" + ext +
         "</NewExternalPort>\r\n<NewProtocol>" + protocol + "</NewProtocol>\r\n" + tail;
}

int SoapStatusCode(std::string_view statusLine) {
  // The code sits at indices 9 to 11, so "HTTP/1.1 200 OK" gives 200. Shorter lines or non-digits
  // there give 400, which callers treat as failure.
  if (statusLine.size() < 12) return 400;
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) return 400;
    code = code * 10 + (statusLine[i] - '0');
  }
  return code;
}

std::optional<long> SoapContentLength(std::string_view headerLine) {
  // 15 is the length of "content-length:". The value is trimmed and must be 1 to 12 digits, so
  // "Content-Length: 12a" or an empty value gives nullopt and the header is ignored.
  if (!StartsWithIgnoringCase(headerLine, "content-length:")) return std::nullopt;
  const std::string_view value = Trim(headerLine.substr(15));
  if (value.empty() || value.size() > 12) return std::nullopt;
  long length = 0;
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    length = length * 10 + (c - '0');
  }
  return length;
}

bool SoapSucceeded(int code, std::string_view response) {
  // Needs 200 to 299 and no "error" anywhere in the lowercased body. An answer containing an
  // errorCode element fails even under 200, and code 0 (no answer) always fails.
  return code / 100 == 2 && Lower(response).find("error") == std::string::npos;
}

}  // namespace tarnix::upnp
