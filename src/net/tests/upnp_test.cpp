// The UPnP client's pure parts: the gateway record read back from the page, addresses, and the readers of
// what a gateway sends.

#include <gtest/gtest.h>

#include "shell/payload.hpp"
#include "src/net/net.hpp"
#include "src/net/upnp_gateway.hpp"

namespace net = quillmar_lib::net;
using shell::Json;

namespace {

// The record as upnp_gateway_json must write it: fields in struct order and actions in name order.
// That name order differs from the one record() lists them in, and WritesItsFieldsInOrder compares
// dumps, so the order matters.
const char* kRecord = R"({"address": "192.0.2.1:49000", "root": "/root.xml?v=1", "control": "/ctl/IPConn",
  "schema": "/WANIPCn.xml", "service": "urn:schemas-upnp-org:service:WANIPConnection:1",
  "actions": {"AddPortMapping": ["NewRemoteHost", "NewExternalPort"], "GetExternalIPAddress": []},
  "firewall": "/ctl/IPv6FC"})";

// The same gateway as kRecord, built directly in field order: address, root, control, schema,
// service, actions, firewall.
net::UpnpGateway record() {
  return {"192.0.2.1:49000",
          "/root.xml?v=1",
          "/ctl/IPConn",
          "/WANIPCn.xml",
          "urn:schemas-upnp-org:service:WANIPConnection:1",
          {{"GetExternalIPAddress", {}}, {"AddPortMapping", {"NewRemoteHost", "NewExternalPort"}}},
          "/ctl/IPv6FC"};
}

// Reads the text through parse_payload, then through the record reader. The duplicate-field cases
// depend on how parse_payload keeps repeated members. A text that is not JSON gets a "not JSON: "
// prefix.
std::expected<net::UpnpGateway, std::string> read(const std::string& text) {
  auto parsed = shell::parse_payload(text);
  if (!parsed) return std::unexpected("not JSON: " + parsed.error());
  return net::upnp_gateway_from_json(*parsed);
}

// The record's JSON with one member replaced ("" leaves it out).
std::string with(const char* key, const char* value) {
  // Parses kRecord, sets key to value parsed as JSON (or erases key when value is empty), and
  // writes the result back out.
  auto j = Json::parse(kRecord);
  if (*value)
    j[key] = Json::parse(value);
  else
    j.erase(key);
  return j.dump();
}

// Parses and reformats a socket address, so a case's want is the canonical text, or none when
// parsing fails.
std::string address_of(const char* text) {
  const auto parsed = net::parse_socket_address(text);
  return parsed ? net::socket_address_text(*parsed) : "none";
}

}  // namespace

// Writing the record must match kRecord after dump. Without a firewall, the member is written as
// null instead of being left out, and the result still reads back equal.
TEST(UpnpRecord, WritesItsFieldsInOrder) {
  auto g = record();
  EXPECT_EQ(net::upnp_gateway_json(g).dump(), Json::parse(kRecord).dump());
  g.firewall.reset();
  EXPECT_TRUE(net::upnp_gateway_json(g)["firewall"].is_null());
  EXPECT_EQ(net::upnp_gateway_from_json(net::upnp_gateway_json(g)), g);
}

TEST(UpnpRecord, ReadsBackWithTheReadersTexts) {
  auto no_firewall = record();
  no_firewall.firewall.reset();
  auto last_action = record();
  last_action.actions = {{"A", {"y"}}};
  // Error texts name what the reader found and what it expected. A missing or null firewall both
  // read as no firewall, while any other missing field is refused.
  const struct {
    std::string json;
    std::expected<net::UpnpGateway, std::string> want;
  } cases[] = {
      {kRecord, record()},
      // Keys in another order and extra keys are accepted.
      {R"({"extra": 1, "firewall": "/ctl/IPv6FC", "actions": {"GetExternalIPAddress": [], "AddPortMapping":
         ["NewRemoteHost", "NewExternalPort"]}, "service": "urn:schemas-upnp-org:service:WANIPConnection:1",
         "schema": "/WANIPCn.xml", "control": "/ctl/IPConn", "root": "/root.xml?v=1",
         "address": "192.0.2.1:49000"})",
       record()},
      {with("firewall", ""), no_firewall},
      {with("firewall", "null"), no_firewall},
      {with("actions", R"({"A": ["x"], "A": ["y"]})"), last_action},
      {with("service", ""), std::unexpected("missing field `service`")},
      {with("actions", ""), std::unexpected("missing field `actions`")},
      {with("address", "5"), std::unexpected("invalid type: integer `5`, expected a string")},
      {with("root", "true"), std::unexpected("invalid type: boolean `true`, expected a string")},
      {with("firewall", "1.5"), std::unexpected("invalid type: floating point `1.5`, expected a string")},
      {with("actions", "[]"), std::unexpected("invalid type: sequence, expected a map")},
      {with("actions", R"({"A": "x"})"), std::unexpected("invalid type: string \"x\", expected a sequence")},
      {with("actions", R"({"A": [null]})"), std::unexpected("invalid type: null, expected a string")},
      {R"("192.0.2.1:49000")",
       std::unexpected("invalid type: string \"192.0.2.1:49000\", expected struct UpnpGateway")},
      {R"({"address": "a", "root": "/", "root": "/b"})", std::unexpected("duplicate field `root`")},
      // A field named twice is refused even after another member was named twice.
      {R"({"extra": 1, "extra": 2, "address": "a", "root": "/", "control": "/c", "schema": "/s",
         "service": "t", "actions": {}, "address": "b"})",
       std::unexpected("duplicate field `address`")},
      // The array form holds the seven values in order, the firewall included.
      {R"(["192.0.2.1:49000", "/root.xml?v=1", "/ctl/IPConn", "/WANIPCn.xml",
         "urn:schemas-upnp-org:service:WANIPConnection:1", {"GetExternalIPAddress": [], "AddPortMapping":
         ["NewRemoteHost", "NewExternalPort"]}, "/ctl/IPv6FC"])",
       record()},
      {R"(["a", "/", "/c", "/s", "t", {}])",
       std::unexpected("invalid length 6, expected struct UpnpGateway with 7 elements")},
      {R"(["a", "/", "/c", "/s", "t", {}, null, 8])",
       std::unexpected("invalid length 8, expected fewer elements in array")},
      {R"(["a", 2])", std::unexpected("invalid type: integer `2`, expected a string")},
  };
  // read returns either the record or a text, so a case passes only when the expected value or the
  // exact error text matches.
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.want) << c.json;
}

// Only numeric addresses with a port are accepted. IPv4 must have no leading zeros or sign and a
// port up to 65535. IPv6 must be in brackets, with an optional numeric scope, and its text comes
// back lowered and compressed.
TEST(UpnpRecord, SocketAddressesReadBackAsWritten) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"192.0.2.1:49000", "192.0.2.1:49000"},
      {"[2001:db8::1]:80", "[2001:db8::1]:80"},
      {"[fe80::1%3]:1900", "[fe80::1%3]:1900"},
      {"[2001:DB8:0:0::1]:80", "[2001:db8::1]:80"},
      {"router.local:80", "none"},
      {"192.0.2.1", "none"},
      {"192.0.2.1:", "none"},
      {"192.0.2.1:65536", "none"},
      {"192.0.2.1:+80", "none"},
      {"192.0.2.01:80", "none"},
      {"[fe80::1%eth0]:80", "none"},
      {"[2001:db8::1]80", "none"},
      {"2001:db8::1:80", "none"},
      {"[192.0.2.1]:80", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_of(c.in), c.want) << c.in;
  auto g = record();
  g.address = "router.local:80";
  // gateway_from_page refuses a record whose address is a name, with the parser's fixed text.
  EXPECT_EQ(net::gateway_from_page(g).error(), "invalid socket address syntax");
}

// Relative paths are joined to the gateway's own address. An absolute URL is kept only when it is
// plain http and names the same host as a literal; then its port (80 by default) replaces the
// gateway's and its fragment is dropped. Control characters or blanks anywhere refuse the URL, and
// the IPv6 scope's % is written as %25.
TEST(UpnpRecord, UrlsStayOnTheGateway) {
  const auto v4 = *net::parse_socket_address("192.0.2.1:5000");
  const auto v6 = *net::parse_socket_address("[fe80::1%3]:80");
  const struct {
    const sockaddr_storage& gateway;
    const char* url;
    const char* want;
  } cases[] = {
      {v4, "/ctl/IPConn", "http://192.0.2.1:5000/ctl/IPConn"},
      {v4, "ctl/IPConn", "http://192.0.2.1:5000/ctl/IPConn"},
      {v4, "", "http://192.0.2.1:5000/"},
      {v4, "http://192.0.2.1:6000/x?y=1#z", "http://192.0.2.1:6000/x?y=1"},
      {v4, "HTTP://192.0.2.1/x", "http://192.0.2.1:80/x"},
      {v4, "http://192.0.2.9:5000/x", "none"},
      {v4, "http://router/x", "none"},
      {v4, "http://evil@192.0.2.1/x", "none"},
      {v4, "https://192.0.2.1/x", "none"},
      {v4, "/a b", "none"},
      {v4, "/a\r\nHost: x", "none"},
      {v6, "/x", "http://[fe80::1%253]:80/x"},
      {v6, "http://[fe80::2]/x", "none"},
  };
  // value_or maps a refused URL to none, so each case is a plain string compare.
  for (const auto& c : cases) EXPECT_EQ(net::gateway_url(c.gateway, c.url).value_or("none"), c.want) << c.url;
}

// Only an HTTP/1.x 200 answer counts. The LOCATION header matches in any case and its value is
// trimmed. Bare LF line ends and a missing closing blank line are accepted, while an empty value
// or a CR inside it gives nothing.
TEST(UpnpWire, SearchAnswers) {
  const struct {
    const char* datagram;
    const char* want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: http://192.0.2.1:49000/root.xml\r\n"
       "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n",
       "http://192.0.2.1:49000/root.xml"},
      {"HTTP/1.1 200 OK\nlocation:   http://192.0.2.1/d.xml  \n\n", "http://192.0.2.1/d.xml"},
      {"HTTP/1.0 200 OK\r\nLocation: http://192.0.2.1/d.xml\r\n", "http://192.0.2.1/d.xml"},
      {"HTTP/1.1 404 Not Found\r\nLOCATION: http://192.0.2.1/d.xml\r\n\r\n", "none"},
      {"NOTIFY * HTTP/1.1\r\nLOCATION: http://192.0.2.1/d.xml\r\n\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nLOCATION:\r\n\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.0.2.1/\rd.xml\r\n\r\n", "none"},
      {"HTTP/1.1 200", "none"},
      {"", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::ssdp_location(c.datagram).value_or("none"), c.want) << c.datagram;
}

// Hosts must be IP literals, and IPv6 hosts may not carry a zone. The port defaults to 80, also
// when the colon is left empty, and a query with no path gets a leading slash. The fragment is
// cut. https, userinfo, a port past 65535 or with trailing letters, and blanks in the path are
// refused.
TEST(UpnpWire, Locations) {
  const struct {
    const char* in;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://192.0.2.1:49000/root.xml?x=1", "192.0.2.1", 49000, "/root.xml?x=1"},
      {"HTTP://192.0.2.1/", "192.0.2.1", 80, "/"},
      {"http://192.0.2.1", "192.0.2.1", 80, "/"},
      {"http://192.0.2.1:/d", "192.0.2.1", 80, "/d"},
      {"http://192.0.2.1?q", "192.0.2.1", 80, "/?q"},
      {"http://192.0.2.1/d#frag", "192.0.2.1", 80, "/d"},
      {"http://[2001:db8::1]:8080/d", "2001:db8::1", 8080, "/d"},
      {"http://router/d", nullptr, 0, nullptr},
      {"https://192.0.2.1/d", nullptr, 0, nullptr},
      {"http://192.0.2.1:99999/d", nullptr, 0, nullptr},
      {"http://192.0.2.1:80x/d", nullptr, 0, nullptr},
      {"http://a@192.0.2.1/d", nullptr, 0, nullptr},
      {"http://[fe80::1%25eth0]/d", nullptr, 0, nullptr},
      {"http://192.0.2.1/a b", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    const auto url = net::parse_http_url(c.in);
    ASSERT_EQ(url.has_value(), c.host != nullptr) << c.in;
    if (!url) continue;
    EXPECT_EQ(url->host, c.host) << c.in;
    EXPECT_EQ(url->port, c.port) << c.in;
    EXPECT_EQ(url->path, c.path) << c.in;
  }
}

TEST(UpnpWire, DeviceWalkIsDepthFirstOwnServicesFirst) {
  // Each service's SCPD URL is its control URL plus .xml, so the expected texts repeat the control
  // path.
  auto service = [](const char* type, const char* control) {
    return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + control +
           "</controlURL><SCPDURL>" + control + ".xml</SCPDURL></service>";
  };
  const std::string ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
  const std::string ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
  const std::string ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
  const std::string fw = std::string(net::kUpnpFirewallService);
  auto device = [](const std::string& services, const std::string& embedded) {
    // The embedded devices come first in the text: the walk still takes the device's own services first.
    return "<device><deviceList>" + embedded + "</deviceList><serviceList>" + services +
           "</serviceList></device>";
  };
  // The root element carries a namespace prefix, so the reader matches element names without it.
  auto root = [](const std::string& top) {
    return R"(<?xml version="1.0"?><d:root xmlns:d="urn:schemas-upnp-org:device-1-0">)" + top + "</d:root>";
  };
  // The walk picks the first WAN IP or PPP connection service in depth-first order, taking a
  // device's own services before its embedded devices. It finds the first firewall service
  // anywhere in the tree on its own. A tree with no WAN connection service fails with "Invalid
  // response" even though it parses.
  const struct {
    std::string xml;
    std::string want;  // "{type} {control} {scpd} {firewall}" or the error
  } cases[] = {
      {root(device(service(ppp.c_str(), "/own"), device(service(ip1.c_str(), "/deep"), ""))),
       ppp + " /own /own.xml none"},
      // Embedded devices in document order, each with its own embedded devices before the next.
      {root(device(service("urn:x:service:Other:1", "/o"),
                   device("", device(service(ip2.c_str(), "/a1a"), "")) +
                       device(service(ip1.c_str(), "/a2"), "") + device(service(fw.c_str(), "/fw"), ""))),
       ip2 + " /a1a /a1a.xml /fw"},
      // Texts are read without the blanks around them.
      {root(device(service(fw.c_str(), "/fw1") + service(fw.c_str(), "/fw2"),
                   device("<service><serviceType> " + ip1 +
                              "\n</serviceType><controlURL> /c\n</controlURL>"
                              "<SCPDURL>/s.xml</SCPDURL></service>",
                          ""))),
       ip1 + " /c /s.xml /fw1"},
      {root(device(service("urn:x:service:Other:1", "/o"), "")), "Invalid response"},
      {"<scpd/>", "the document is scpd, not root"},
      {"<root><device>", "XML error: Start-end tags mismatch"},
  };
  for (const auto& c : cases) {
    const auto got = net::read_device_description(c.xml);
    // The expected string joins the WAN service's type, control URL and SCPD URL with the
    // firewall's control URL, or with none when there is no firewall.
    EXPECT_EQ(got ? got.value->wan.type + " " + got.value->wan.control + " " + got.value->wan.scpd + " " +
                        got.value->firewall.value_or("none")
                  : got.error,
              c.want)
        << c.xml;
  }
}

TEST(UpnpWire, ServiceActionsKeepInputsInOrder) {
  // Only arguments whose direction is exactly "in" after trimming are kept, in document order; IN,
  // out and a nameless argument are dropped. Actions without a name or without an argument list
  // are left out. One whose arguments are all outputs keeps an empty list, and a name given twice
  // keeps the later action.
  const auto actions = net::read_service_actions(R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0"><actionList>
  <action><name>AddPortMapping</name><argumentList>
    <argument><name>NewRemoteHost</name><direction>in</direction></argument>
    <argument><name>NewExternalPort</name><direction> in </direction></argument>
    <argument><name>NewShout</name><direction>IN</direction></argument>
    <argument><name>NewOut</name><direction>out</direction></argument>
    <argument><direction>in</direction></argument>
  </argumentList></action>
  <action><name>GetExternalIPAddress</name><argumentList>
    <argument><name>NewExternalIPAddress</name><direction>out</direction></argument></argumentList></action>
  <action><name>NoArguments</name></action>
  <action><argumentList/></action>
  <action><name>Twice</name><argumentList><argument><name>A</name><direction>in</direction></argument></argumentList></action>
  <action><name>Twice</name><argumentList><argument><name>B</name><direction>in</direction></argument></argumentList></action>
</actionList></scpd>)");
  ASSERT_TRUE(actions) << actions.error;
  const net::UpnpActions want = {{"AddPortMapping", {"NewRemoteHost", "NewExternalPort"}},
                                 {"GetExternalIPAddress", {}},
                                 {"Twice", {"B"}}};
  EXPECT_EQ(*actions.value, want);
  // The reader refuses a document whose root element is not scpd, naming what it found.
  EXPECT_EQ(net::read_service_actions("<root/>").error, "the document is root, not scpd");
}

TEST(UpnpWire, SoapAnswers) {
  const auto envelope = [](const std::string& body) {
    return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)" +
           body + "</s:Body></s:Envelope>";
  };
  // A good answer must be the action's name plus Response inside the SOAP body. Its child elements
  // become trimmed out values, and an empty element gives an empty string.
  const auto ok = net::read_soap_answer(
      envelope(R"(<u:GetExternalIPAddressResponse xmlns:u="urn:x"><NewExternalIPAddress> 203.0.113.7
        </NewExternalIPAddress><Empty/></u:GetExternalIPAddressResponse>)"),
      "GetExternalIPAddress");
  ASSERT_TRUE(ok) << ok.error;
  EXPECT_FALSE(ok.value->error);
  EXPECT_EQ(ok.value->out,
            (std::map<std::string, std::string>{{"NewExternalIPAddress", "203.0.113.7"}, {"Empty", ""}}));

  // A fault is a successful read that carries an error. Its code and description come from the
  // UPnPError detail, not from faultcode or faultstring.
  const auto fault = net::read_soap_answer(
      envelope(R"(<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>
        <UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>713</errorCode>
        <errorDescription>SpecifiedArrayIndexInvalid</errorDescription></UPnPError></detail></s:Fault>)"),
      "GetGenericPortMappingEntry");
  ASSERT_TRUE(fault && fault.value->error);
  EXPECT_EQ(fault.value->error->code, 713);
  EXPECT_EQ(fault.value->error->description, "SpecifiedArrayIndexInvalid");

  // Each refusal has its own text: a fault without errorCode, a body naming another action, an
  // empty body, another root element, or no element at all.
  const struct {
    std::string xml;
    const char* want;
  } bad[] = {
      {envelope("<s:Fault><faultcode>s:Server</faultcode></s:Fault>"),
       "a SOAP fault without a UPnP error code"},
      {envelope("<u:OtherResponse/>"), "the answer is OtherResponse, not GetExternalIPAddressResponse"},
      {envelope(""), "the answer has no SOAP body"},
      {"<html><body>Not Found</body></html>", "the document is html, not Envelope"},
      {"", "XML error: No document element found"},
  };
  for (const auto& c : bad)
    EXPECT_EQ(net::read_soap_answer(c.xml, "GetExternalIPAddress").error, c.want) << c.xml;
}
