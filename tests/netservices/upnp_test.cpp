// TUPnPController against a fake gateway on 127.0.0.1 (never the SSDP
// multicast group): the search datagram, the description walk, the SOAP
// requests byte for byte, the fall-back through header and body forms, and
// bounded failure for bad answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netservices/http/HttpGet.h"
#include "netservices/upnp/TUPnPController.h"
#include "netservices/upnp/UpnpMessages.h"
#include "tests/netservices/FakeGateway.h"
#include "tests/netservices/HttpTestServer.h"
#include "tests/support/LogCapture.h"

namespace tarnix::test {
namespace {

// The service type the fake description advertises; the tests expect the controller to report it
// and pass it to every body builder.
constexpr const char* kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";
// The envelope opening that every body starts with. It has no trailing line break, so each body
// form adds its own "\r\n" or none.
constexpr const char* kEnvelope =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// Nests the WANIPConnection service three device levels deep: the root device, its listed device,
// and that device's listed device. urlBase is pasted raw right after <root>, so callers pass a
// whole URLBase element or an empty string. controlUrl may be relative or absolute.
std::string Description(const std::string& urlBase, const std::string& controlUrl) {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + urlBase +
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<deviceList><device><deviceList><device><serviceList><service><serviceType>" +
         std::string(kServiceType) + "</serviceType><controlURL>" + controlUrl +
         "</controlURL></service></serviceList></device></deviceList></device></deviceList></"
         "device></root>";
}

// Content-Length counts the body plus the trailing CRLF. For example, "<ok/>" (5 bytes) is sent
// with Content-Length: 7.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size() + 2) + "\r\n\r\n" + body + "\r\n";
}

// A gateway whose description lives at /desc.xml and whose SOAP endpoint answers from script.
struct TGateway {
  // An empty description selects the default one, whose absolute control URL points at the SOAP
  // endpoint's own port. A test therefore cannot serve a truly empty description.
  explicit TGateway(std::vector<std::string> script, std::string description = {})
      : soap(std::move(script)) {
    const std::string xml =
        description.empty()
            ? Description("", "http://127.0.0.1:" + std::to_string(soap.Port()) + "/ctl/IPConn")
            : description;
    // The handler captures the XML by value because the local string ends with the constructor.
    http.Http().Get("/desc.xml", [xml](const httplib::Request&, httplib::Response& res) {
      res.set_content(xml, "text/xml");
    });
    // Started only after the /desc.xml route is registered, so the first fetch finds it.
    http.Start();
  }
  // The URL the fake SSDP responder puts in its LOCATION header.
  std::string Location() const { return http.Url("/desc.xml"); }

  // Replies to SOAP requests from the script in order and keeps each raw request for Requests().
  TFakeSoapEndpoint soap;
  THttpTestServer http;
};

// Sends the search to a unicast loopback port instead of the multicast group. bindPortFrom 0 keeps
// the controller's own default first search port. The 5 s search wait lets slow machines still
// answer; one test shortens it.
TUPnPSettings FakeSettings(int ssdpPort, int bindPortFrom = 0) {
  TUPnPSettings settings;
  settings.searchAddress = "127.0.0.1";
  settings.searchPort = ssdpPort;
  if (bindPortFrom != 0) settings.bindPortFrom = bindPortFrom;
  settings.searchWait = std::chrono::milliseconds(5000);
  settings.soapWait = std::chrono::milliseconds(2000);
  return settings;
}

// One request is 101 bytes (21+7+28+22+21+2), sent twice for 202. The HOST header still names the
// multicast group even when the datagram goes to loopback.
TEST(UpnpMessages, SearchDatagramIsTheRequestTwiceIn202Bytes) {
  const std::string datagram = upnp::SearchDatagram();
  ASSERT_EQ(datagram.size(), 202u);
  const std::string once =
      "M-SEARCH * HTTP/1.1\r\nMX: 3\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "ST: upnp:rootdevice\r\n\r\n";
  EXPECT_EQ(datagram, once + once);
}

// The cases cover: a URLBase with a trailing slash and a lowercase urlbase without one, both
// joined with exactly one slash; no URLBase, so scheme, host and port come from the location; and
// an absolute controlURL, taken unchanged.
TEST(UpnpMessages, BaseUrlComesFromUrlBaseOrFromTheLocation) {
  const struct {
    std::string urlBase;
    std::string location;
    std::string control;
    std::string expected;
  } cases[] = {
      {"<URLBase>http://192.0.2.1:5000/</URLBase>", "http://192.0.2.9/x.xml", "/ctl/IPConn",
       "http://192.0.2.1:5000/ctl/IPConn"},
      {"<urlbase>http://192.0.2.1:5000</urlbase>", "http://192.0.2.9/x.xml", "/ctl/IPConn",
       "http://192.0.2.1:5000/ctl/IPConn"},
      {"", "http://192.0.2.1:2869/desc.xml", "/upnp/control", "http://192.0.2.1:2869/upnp/control"},
      {"", "http://192.0.2.1:2869/desc.xml", "http://192.0.2.5:80/abs", "http://192.0.2.5:80/abs"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto point = upnp::ParseDescription(Description(c.urlBase, c.control), c.location, error);
    ASSERT_TRUE(point) << error;
    EXPECT_EQ(point->controlUrl, c.expected);
    EXPECT_EQ(point->serviceType, kServiceType);
  }
  std::string error;
  // Unparseable input yields an error containing "not XML"; a description without the service
  // yields one containing "lacks".
  EXPECT_FALSE(upnp::ParseDescription("not xml <", "http://h/", error));
  EXPECT_NE(error.find("not XML"), std::string::npos);
  EXPECT_FALSE(
      upnp::ParseDescription("<root><device><deviceList/></device></root>", "http://h/", error));
  EXPECT_NE(error.find("lacks"), std::string::npos);
}

// A URL without a port gets 80. Form 0 sends Host without the port and an unquoted SOAPAction.
// Form 1 uses the MAN extension with the "01-" prefixed action. Form 2 adds Accept and User-Agent.
// Forms 1 and 2 write Host as host:80. The length argument is written into Content-Length as
// given.
TEST(UpnpMessages, ControlUrlWithoutPortGivesPort80AndForm0HostWithoutPort) {
  const auto address = upnp::SplitControlUrl("http://192.0.2.1/ctl");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, "192.0.2.1");
  EXPECT_EQ(address->port, 80);
  EXPECT_EQ(address->path, "/ctl");
  EXPECT_EQ(upnp::SoapHeaders(0, "AddPortMapping", "ST", *address, 12),
            "POST /ctl HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPAction: ST#AddPortMapping\r\nHost: 192.0.2.1\r\nContent-Length: 12\r\n\r\n");
  EXPECT_EQ(
      upnp::SoapHeaders(1, "DeletePortMapping", "ST", *address, 3),
      "POST /ctl HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
      "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n"
      "01-SOAPACTION: \"ST#DeletePortMapping\"\r\nHost: 192.0.2.1:80\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(upnp::SoapHeaders(2, "AddPortMapping", "ST", *address, 0),
            "POST /ctl HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nAccept: */*\r\n"
            "SOAPAction: \"ST#AddPortMapping\"\r\n"
            "User-Agent: Mozilla/4.0 (compatible; UPnP/1.0; Windows 9x)\r\nHost: 192.0.2.1:80\r\n"
            "Content-Length: 0\r\n\r\n");
  // Rejected inputs: any scheme other than http, an empty host, a non-numeric port, and a port
  // above 65535.
  for (const char* bad :
       {"https://h/x", "ftp://h/", "http://:80/", "http://h:port/", "http://h:99999/"}) {
    EXPECT_FALSE(upnp::SplitControlUrl(bad)) << bad;
  }
}

// Add form 0 puts each field on its own CRLF line in request order. Form 1 has no line breaks and
// sorts the fields by name. Form 2 sorts them too and adds dt:dt type attributes. Each form
// carries its own description text. Delete form 0 is typed with CRLFs; delete form 1 is untyped.
// Every add has Enabled 1, lease 0 and an empty RemoteHost.
TEST(UpnpMessages, BodiesAreByteExact) {
  const std::string e = kEnvelope;
  EXPECT_EQ(
      upnp::AddPortMappingBody(0, "ST", 8007, 8008, "TCP", "10.0.0.2"),
      e + "\r\n<SOAP-ENV:Body>\r\n<m:AddPortMapping "
          "xmlns:m=\"ST\">\r\n<NewRemoteHost></NewRemoteHost>\r\n"
          "<NewExternalPort>8007</NewExternalPort>\r\n<NewProtocol>TCP</NewProtocol>\r\n"
          "<NewInternalPort>8008</NewInternalPort>\r\n<NewInternalClient>10.0.0.2</"
          "NewInternalClient>\r\n"
          "<NewEnabled>1</NewEnabled>\r\n"
          "<NewPortMappingDescription>Quenware UPnP Component</NewPortMappingDescription>\r\n"
          "<NewLeaseDuration>0</NewLeaseDuration>\r\n</m:AddPortMapping>\r\n</SOAP-ENV:Body>\r\n"
          "</SOAP-ENV:Envelope>");
  EXPECT_EQ(
      upnp::AddPortMappingBody(1, "ST", 8007, 8008, "UDP", "10.0.0.2"),
      e + "<SOAP-ENV:Body><m:AddPortMapping xmlns:m=\"ST\"><NewEnabled>1</NewEnabled>"
          "<NewExternalPort>8007</NewExternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
          "<NewInternalPort>8008</NewInternalPort><NewLeaseDuration>0</NewLeaseDuration>"
          "<NewPortMappingDescription>UPnP by Quenmarsh</NewPortMappingDescription>"
          "<NewProtocol>UDP</NewProtocol><NewRemoteHost></NewRemoteHost></m:AddPortMapping>"
          "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
  // The type-attribute prefix shared by the typed forms; only the quoted type after it varies, ui2
  // or string.
  const std::string dt = "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=";
  EXPECT_EQ(upnp::AddPortMappingBody(2, "ST", 1, 2, "TCP", "10.0.0.2"),
            e +
                "<SOAP-ENV:Body><m:AddPortMapping xmlns:m=\"ST\">"
                "<NewEnabled " +
                dt +
                "\"ui2\">1</NewEnabled>"
                "<NewExternalPort " +
                dt +
                "\"ui2\">1</NewExternalPort>"
                "<NewInternalClient " +
                dt +
                "\"string\">10.0.0.2</NewInternalClient>"
                "<NewInternalPort " +
                dt +
                "\"ui2\">2</NewInternalPort>"
                "<NewLeaseDuration " +
                dt +
                "\"ui2\">0</NewLeaseDuration>"
                "<NewPortMappingDescription " +
                dt +
                "\"string\">tarnix</NewPortMappingDescription>"
                "<NewProtocol " +
                dt +
                "\"string\">TCP</NewProtocol>"
                "<NewRemoteHost " +
                dt +
                "\"string\"></NewRemoteHost>"
                "</m:AddPortMapping></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  EXPECT_EQ(upnp::DeletePortMappingBody(0, "ST", 8007, "TCP"),
            e +
                "\r\n<SOAP-ENV:Body>\r\n<m:DeletePortMapping xmlns:m=\"ST\">\r\n"
                "<NewExternalPort " +
                dt +
                "\"ui2\">8007</NewExternalPort>\r\n"
                "<NewProtocol " +
                dt +
                "\"string\">TCP</NewProtocol>\r\n"
                "<NewRemoteHost " +
                dt +
                "\"string\"></NewRemoteHost>\r\n"
                "</m:DeletePortMapping>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>");
  EXPECT_EQ(upnp::DeletePortMappingBody(1, "ST", 8007, "TCP"),
            e + "\r\n<SOAP-ENV:Body>\r\n<m:DeletePortMapping "
                "xmlns:m=\"ST\">\r\n<NewRemoteHost></NewRemoteHost>\r\n"
                "<NewExternalPort>8007</NewExternalPort>\r\n<NewProtocol>TCP</NewProtocol>\r\n"
                "</m:DeletePortMapping>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>");
}

// The status code is the number after the first space; a malformed or missing number gives 400.
// Content-Length is matched case-insensitively, and a non-number or another header gives nullopt.
// Success needs status 200 and no UPnPError in the body, whatever its letter case.
TEST(UpnpMessages, AnswerPieces) {
  EXPECT_EQ(upnp::SoapStatusCode("HTTP/1.1 200 OK"), 200);
  EXPECT_EQ(upnp::SoapStatusCode("HTTP/1.1 500 Internal"), 500);
  EXPECT_EQ(upnp::SoapStatusCode("HTTP/1.1 2x0"), 400);
  EXPECT_EQ(upnp::SoapStatusCode("HTTP"), 400);
  EXPECT_EQ(upnp::SoapContentLength("CONTENT-LENGTH: 42"), 42);
  EXPECT_EQ(upnp::SoapContentLength("Content-Length: lots"), std::nullopt);
  EXPECT_EQ(upnp::SoapContentLength("Content-Type: text/xml"), std::nullopt);
  EXPECT_TRUE(upnp::SoapSucceeded(200, "<ok/>"));
  EXPECT_FALSE(upnp::SoapSucceeded(200, "<UPnPERROR/>"));
  EXPECT_FALSE(upnp::SoapSucceeded(500, ""));
  // The LOCATION value is trimmed of surrounding spaces. An answer without LOCATION gives nullopt.
  EXPECT_EQ(upnp::ParseLocation("HTTP/1.1 200 OK\r\nLOCATION:  http://h/d.xml \r\n"),
            "http://h/d.xml");
  EXPECT_EQ(upnp::ParseLocation("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n"), std::nullopt);
}

// Full path: the responder's Location leads to the description, whose control URL points at the
// SOAP port. Every search datagram must be the exact request and must come from the controller's
// reported search port.
TEST(UpnpController, DiscoversTheGatewayAndMapsThePortWithTheAddressThatReachesIt) {
  TGateway gateway({Ok("<u:AddPortMappingResponse/>")});
  TFakeSsdpResponder ssdp(
      "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLocation: " + gateway.Location() + "\r\n\r\n");
  TUPnPController controller(FakeSettings(ssdp.Port(), 41000));
  ASSERT_TRUE(controller.Discover());
  EXPECT_EQ(controller.ControlURL(),
            "http://127.0.0.1:" + std::to_string(gateway.soap.Port()) + "/ctl/IPConn");
  EXPECT_EQ(controller.ServiceType(), kServiceType);
  const auto datagrams = ssdp.Received();
  ASSERT_FALSE(datagrams.empty());
  for (const auto& d : datagrams) {
    EXPECT_EQ(d.bytes, upnp::SearchDatagram());
    EXPECT_EQ(d.fromPort, controller.SearchPort());
  }

  // The third argument selects the protocol: 0 gives TCP here, and 1 gives UDP in a later test.
  // The first answer succeeds, so only header form 0 with body form 0 is sent, followed by a CRLF.
  ASSERT_TRUE(controller.AddPortMapping(8007, 8007, 0));
  const auto requests = gateway.soap.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body =
      upnp::AddPortMappingBody(0, kServiceType, 8007, 8007, "TCP", "127.0.0.1");
  const upnp::TControlAddress address{"127.0.0.1", gateway.soap.Port(), "/ctl/IPConn"};
  EXPECT_EQ(
      requests[0],
      upnp::SoapHeaders(0, "AddPortMapping", kServiceType, address, body.size()) + body + "\r\n");
  // Never the host name's address (127.0.1.1 on many systems): the router is on loopback here.
  EXPECT_NE(requests[0].find("<NewInternalClient>127.0.0.1</NewInternalClient>"),
            std::string::npos);
}

// Holding port 20000 forces the default search-socket range to move to 20001. The test skips if
// another program already has that port.
TEST(UpnpController, SearchSocketMovesToTheNextPortWhenTheFirstIsInUse) {
  const int busyPort = 20000;  // the first port the search socket tries
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Zero-initialised, so the socket binds to INADDR_ANY on busyPort.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(busyPort);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(holder);
    GTEST_SKIP() << "port " << busyPort << " is taken by another program";
  }
  TGateway gateway({Ok("")});
  TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
  // No bindPortFrom is given, so the controller starts from its default port, the one held above.
  TUPnPController controller(FakeSettings(ssdp.Port()));
  EXPECT_TRUE(controller.Discover());
  EXPECT_EQ(controller.SearchPort(), busyPort + 1);
  ::close(holder);
}

// A 200 answer that carries UPnPError counts as failure, so the controller retries with body form
// 1. The second answer succeeds, so exactly two requests are sent, form 0 then form 1.
TEST(UpnpController, ErrorInA200AnswerMovesToTheNextBodyForm) {
  TGateway gateway(
      {Ok("<s:Fault><UPnPError>718</UPnPError></s:Fault>"), Ok("<u:AddPortMappingResponse/>")});
  TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
  TUPnPController controller(FakeSettings(ssdp.Port(), 41200));
  ASSERT_TRUE(controller.Discover());
  ASSERT_TRUE(controller.AddPortMapping(9000, 9001, 1));
  const auto requests = gateway.soap.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].ends_with(
      upnp::AddPortMappingBody(0, kServiceType, 9000, 9001, "UDP", "127.0.0.1") + "\r\n"));
  EXPECT_TRUE(requests[1].ends_with(
      upnp::AddPortMappingBody(1, kServiceType, 9000, 9001, "UDP", "127.0.0.1") + "\r\n"));
}

// Every scripted answer is a 500, so each header form fails in turn.
TEST(UpnpController, RouterThatRefusesEveryFormFailsAfterThreeConnectionsAndProtocol2SendsNothing) {
  TGateway gateway({"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"});
  TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
  TUPnPController controller(FakeSettings(ssdp.Port(), 41300));
  ASSERT_TRUE(controller.Discover());

  // Protocol 2 and a delete with -1 are refused before any connection is made, so the endpoint
  // records nothing.
  EXPECT_FALSE(controller.AddPortMapping(8007, 8007, 2));
  EXPECT_FALSE(controller.DeletePortMapping(8007, -1));
  EXPECT_TRUE(gateway.soap.Requests().empty());

  // SendSoap tries header forms 0, 1 and 2, one connection each. It reports the last code, 500,
  // and Content-Length 4 is the length of "<x/>".
  const TUPnPController::TSoapResult result = controller.SendSoap("DeletePortMapping", "<x/>");
  EXPECT_EQ(result.code, 500);
  const auto requests = gateway.soap.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const upnp::TControlAddress address{"127.0.0.1", gateway.soap.Port(), "/ctl/IPConn"};
  for (int form = 0; form < 3; ++form) {
    EXPECT_EQ(requests[form],
              upnp::SoapHeaders(form, "DeletePortMapping", kServiceType, address, 4) + "<x/>\r\n");
  }
  // A delete tries two body forms, each under all three header forms, which adds six requests.
  EXPECT_FALSE(controller.DeletePortMapping(8007, 0));
  EXPECT_EQ(gateway.soap.Requests().size(), 3u + 6u);  // D1 and D2, three forms each
}

// The log capture spans every block, so each CountStartingWith check proves one line per failure.
// Each controller is destroyed before the next binds port 41400 again.
TEST(UpnpController, BadAnswersFailTheDiscoveryWithALogLine) {
  TLogCapture log;
  {
    TFakeSsdpResponder ssdp("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n");
    TUPnPController controller(FakeSettings(ssdp.Port(), 41400));
    EXPECT_FALSE(controller.Discover());
    EXPECT_TRUE(log.Contains("UPnP: the search answer has no LOCATION"));
  }
  {
    TFakeSsdpResponder ssdp("LOCATION: ftp://127.0.0.1/desc.xml\r\n");
    TUPnPController controller(FakeSettings(ssdp.Port(), 41400));
    EXPECT_FALSE(controller.Discover());
    EXPECT_TRUE(log.Contains("UPnP: the LOCATION is not an http URL: ftp://127.0.0.1/desc.xml"));
  }
  {
    TGateway gateway({Ok("")}, "this is not <xml");
    TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
    TUPnPController controller(FakeSettings(ssdp.Port(), 41400));
    EXPECT_FALSE(controller.Discover());
    EXPECT_EQ(log.CountStartingWith("UPnP: the description is not XML"), 1);
    // A failed description parse leaves the control URL empty.
    EXPECT_EQ(controller.ControlURL(), "");
  }
  {
    TGateway gateway({Ok("")}, "<root><device/></root>");
    TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
    TUPnPController controller(FakeSettings(ssdp.Port(), 41400));
    EXPECT_FALSE(controller.Discover());
    EXPECT_EQ(log.CountStartingWith("UPnP: the description lacks"), 1);
  }
  {
    // A 10 MiB description makes the HTTP fetch throw EHttpError instead of Discover returning
    // false.
    TGateway gateway({Ok("")}, std::string(10 * 1024 * 1024, '<'));
    TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
    TUPnPController controller(FakeSettings(ssdp.Port(), 41400));
    EXPECT_THROW(controller.Discover(), EHttpError);
  }
  {
    TFakeSsdpResponder ssdp("");  // silent
    TUPnPSettings settings = FakeSettings(ssdp.Port(), 41400);
    // Shortened so the silent case ends after 200 ms instead of 5 s.
    settings.searchWait = std::chrono::milliseconds(200);
    TUPnPController controller(settings);
    EXPECT_FALSE(controller.Discover());
    EXPECT_TRUE(log.Contains("UPnP: no answer to the search"));
  }
}

// kStream makes the endpoint answer without end. With maxSoapBytes at 8 KiB, each of the three
// header forms is cut off, and the result is code 0 with an empty response.
TEST(UpnpController, AnswerThatNeverEndsIsCutAtItsBoundAndTheCallFails) {
  TGateway gateway({TFakeSoapEndpoint::kStream});
  TFakeSsdpResponder ssdp("LOCATION: " + gateway.Location() + "\r\n");
  TUPnPSettings settings = FakeSettings(ssdp.Port(), 41500);
  settings.maxSoapBytes = 8 * 1024;
  TUPnPController controller(settings);
  ASSERT_TRUE(controller.Discover());
  const TUPnPController::TSoapResult result = controller.SendSoap("AddPortMapping", "<x/>");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.response, "");
  EXPECT_EQ(gateway.soap.Requests().size(), 3u);
}

}  // namespace
}  // namespace tarnix::test
