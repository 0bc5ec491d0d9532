/*
 * Runs a scriptable UPnP gateway for tests: a UdpFake on port 1900 answers each SSDP search, and a
 * TCP listener on a free port serves one HTTP exchange per connection on an acceptor thread. serve
 * reads a request's head and body, records it under mutex_, then sends the override's reply if it
 * gives one, or else the reply from device, which builds descriptions and SOAP answers from the
 * IgdScript. port_ is read back before the SSDP fake starts, because its script writes port_ into
 * every answer. The destructor sets stopping_ before shutting the listener down, so a connection
 * accepted at that point is closed and not served.
 */
#include "tests/fakes/upnp/igd_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fakes {

namespace {

// device() compares control requests against these texts exactly, so the SOAPAction header and the
// body's namespace must carry the same string.
constexpr const char* kIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
constexpr const char* kFirewall = "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";

// All four URLs come from `name`: for "ip" they are /ctl/ip, /evt/ip and /ip.xml, and the control
// and SCPD paths are the ones device() serves.
std::string service(const char* type, const char* name) {
  return std::string("<service><serviceType>") + type +
         "</serviceType><serviceId>urn:upnp-org:serviceId:" + name + "</serviceId><controlURL>/ctl/" + name +
         "</controlURL><eventSubURL>/evt/" + name + "</eventSubURL><SCPDURL>/" + name +
         ".xml</SCPDURL></service>";
}

// root_description builds the device chain by passing each inner device's text as the outer one's
// `embedded`; the <deviceList> is written only when that text is non-empty.
std::string device(const char* type, const std::string& services, const std::string& embedded,
                   const std::string& friendly_name = {}) {
  // With no name given, the type is used: "WANDevice:1" becomes "Fake WANDevice:1".
  const auto friendly = friendly_name.empty() ? std::string("Fake ") + type : friendly_name;
  std::string out = std::string("<device><deviceType>urn:schemas-upnp-org:device:") + type +
                    "</deviceType><friendlyName>" + friendly + "</friendlyName><serviceList>" + services +
                    "</serviceList>";
  if (!embedded.empty()) out += "<deviceList>" + embedded + "</deviceList>";
  return out + "</device>";
}

std::string root_description(const IgdScript& s) {
  // ppp_first only changes the order of the two WAN services, so a client that takes the first WAN
  // service can be steered to either one. The firewall service always comes after both.
  std::string wan =
      s.ppp_first ? service(kPpp, "ppp") + service(kIp, "ip") : service(kIp, "ip") + service(kPpp, "ppp");
  if (s.firewall) wan += service(kFirewall, "fw");
  // The script's doctype text goes in unchanged, between the declaration and <root>.
  return "<?xml version=\"1.0\"?>\n" + s.doctype +
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>" +
         device("InternetGatewayDevice:1", service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "l3f"),
                device("WANDevice:1", "", device("WANConnectionDevice:1", wan, "")), s.friendly_name) +
         "</root>";
}

std::string argument(const char* name, const char* direction) {
  return std::string("<argument><name>") + name + "</name><direction>" + direction +
         "</direction><relatedStateVariable>X</relatedStateVariable></argument>";
}

std::string action(const char* name, const std::string& arguments) {
  return std::string("<action><name>") + name + "</name><argumentList>" + arguments +
         "</argumentList></action>";
}

// Both WAN services share this action list; only the PPP one adds RequestConnection, which has no
// arguments.
std::string scpd(bool ppp) {
  std::string actions =
      action("GetExternalIPAddress", argument("NewExternalIPAddress", "out")) +
      action("GetGenericPortMappingEntry",
             argument("NewPortMappingIndex", "in") + argument("NewRemoteHost", "out") +
                 argument("NewExternalPort", "out") + argument("NewProtocol", "out")) +
      action("DeletePortMapping", argument("NewRemoteHost", "in") + argument("NewExternalPort", "in") +
                                      argument("NewProtocol", "in"));
  if (ppp) actions += action("RequestConnection", "");
  return R"(<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><actionList>)" + actions +
         "</actionList></scpd>";
}

std::string firewall_scpd() {
  return R"(<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><actionList>)" +
         action("GetFirewallStatus",
                argument("FirewallEnabled", "out") + argument("InboundPinholeAllowed", "out")) +
         "</actionList></scpd>";
}

// Each pair becomes an unprefixed child element of <u:{name}Response>, written in the order given.
std::string soap_answer(const std::string& service_type, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& out) {
  std::string body = R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:)" +
                     name + "Response xmlns:u=\"" + service_type + "\">";
  for (const auto& [key, value] : out) body += "<" + key + ">" + value + "</" + key + ">";
  return body + "</u:" + name + "Response></s:Body></s:Envelope>";
}

// Any code not listed here, such as the default error_code 501 or the 401 used for calls that
// don't match, gets "Action Failed".
std::string error_description(int code) {
  switch (code) {
    case 606:
      return "Action not authorized";
    case 713:
      return "SpecifiedArrayIndexInvalid";
    case 714:
      return "NoSuchEntryInArray";
    case 701:
      return "PinholeSpaceExhausted";
    case 702:
      return "FirewallDisabled";
    case 703:
      return "InboundPinholeNotAllowed";
    case 704:
      return "NoSuchEntry";
    default:
      return "Action Failed";
  }
}

// Every UPnP error is sent as HTTP 500 with a SOAP fault body.
IgdReply fault(int code) {
  return {500, soap_fault(code, error_description(code)), {"Content-Type: text/xml; charset=\"utf-8\""}};
}

IgdReply xml(std::string body) {
  return {200, std::move(body), {"Content-Type: text/xml; charset=\"utf-8\""}};
}

// The text between <name> and </name> in a request body, found without any XML reader of the client's.
std::string element(const std::string& body, const std::string& name) {
  const auto open = body.find("<" + name + ">");
  const auto close = body.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos) return {};
  // start skips "<", the name and ">". Only the first open and close tags count, and a close that
  // does not come after start gives an empty string.
  const auto start = open + name.size() + 2;
  return close > start ? body.substr(start, close - start) : std::string();
}

// Only a lowercase name matches, because it is searched in a lowercased copy. The leading CRLF
// keeps the request line from matching. Offsets found in the copy index the original head, since
// both have the same length.
std::string header(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // +3 steps over the CRLF and the colon, and the loop then skips the spaces before the value.
  auto start = at + name.size() + 3;
  while (start < head.size() && head[start] == ' ') ++start;
  // serve keeps the last header's CRLF in head, so every header line found here has an end to cut
  // at.
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

// ST and USN always name InternetGatewayDevice:1, whatever the search asked for.
std::string ssdp_answer(const std::string& location) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\nLOCATION: " + location +
         "\r\nSERVER: Fake/1.0 UPnP/1.1 Fake/1.0\r\nST: "
         "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "USN: uuid:fake::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
}

std::string soap_fault(int code, const std::string& description) {
  return R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>)" +
         std::to_string(code) + "</errorCode><errorDescription>" + description +
         "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

IgdFake::IgdFake(std::string address, IgdScript script, Answers answers, Override override)
    : address_(std::move(address)),
      script_(std::move(script)),
      answers_(std::move(answers)),
      override_(std::move(override)) {
  // Bound to every address at port 0, so the kernel picks the port and getsockname reads it back.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t length = sizeof any;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&any), length) != 0 ||
      ::listen(listener_, 64) != 0)
    throw std::runtime_error(std::string("the fake gateway can't listen: ") + std::strerror(errno));
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &length);
  port_ = ntohs(any.sin_port);

  ssdp_ = std::make_unique<UdpFake>("0.0.0.0", 1900, [this](const Received& r, std::size_t) {
    const std::string search(r.bytes.begin(), r.bytes.end());
    auto texts = answers_ ? answers_(search) : std::vector<std::string>{ssdp_answer("{base}/root.xml")};
    std::vector<Bytes> out;
    for (auto& text : texts) {
      // Each search starts again from the start of the text. The loop still ends, because the
      // replacements never contain the placeholder.
      for (auto at = text.find("{base}"); at != std::string::npos; at = text.find("{base}"))
        text.replace(at, 6, base());
      for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port_));
      out.emplace_back(text.begin(), text.end());
    }
    return out;
  });
  ssdp_->join("239.255.255.250", address_);

  acceptor_ = std::thread([this] {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // After shutdown, accept4 fails or stopping_ is already set, and either case ends the
      // thread.
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // One exchange at a time, as the client makes them.
      serve(fd);
    }
  });
}

// The thread is joined before the listener is closed, so accept4 never runs on a closed
// descriptor. The SSDP responder, whose script reads this object, is stopped here as well.
IgdFake::~IgdFake() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  ssdp_.reset();
}

std::string IgdFake::base() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

// Holds the raw bytes of every datagram the SSDP fake recorded, whatever kind of message it was.
std::vector<std::string> IgdFake::searches() const {
  std::vector<std::string> out;
  for (const auto& r : ssdp_->received()) out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

// Returns a copy taken under the lock, because serve appends on the acceptor thread.
std::vector<IgdRequest> IgdFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

IgdReply IgdFake::device(const IgdRequest& r) const {
  const auto& s = script_;
  if (r.method == "GET") {
    if (r.path == "/root.xml") return xml(root_description(s));
    // Both WAN SCPDs are served whatever the script says; fw.xml is served only when the script
    // offers the firewall.
    if (r.path == "/ip.xml" || r.path == "/ppp.xml") return xml(scpd(r.path == "/ppp.xml"));
    if (r.path == "/fw.xml" && s.firewall) return xml(firewall_scpd());
    return {404, "Not Found"};
  }
  // An unknown control path, or /ctl/fw with no firewall, leaves the type empty, and the request
  // gets 404.
  const std::string service_type = r.path == "/ctl/ip"                 ? kIp
                                   : r.path == "/ctl/ppp"              ? kPpp
                                   : r.path == "/ctl/fw" && s.firewall ? kFirewall
                                                                       : "";
  if (r.method != "POST" || service_type.empty()) return {404, "Not Found"};
  // The call must name this control URL's service in its header and in its body's namespace.
  const auto hash = r.soap_action.find('#');
  // The action name is the text between '#' and the last character, which drops the closing quote.
  // The check below rebuilds the whole quoted header, so a header with no quotes or the wrong
  // service gets 401.
  const std::string name =
      hash == std::string::npos ? "" : r.soap_action.substr(hash + 1, r.soap_action.size() - hash - 2);
  if (r.soap_action != "\"" + service_type + "#" + name + "\"" ||
      r.body.find("<u:" + name + " xmlns:u=\"" + service_type + "\">") == std::string::npos)
    return fault(401);

  // Each action also has to arrive on its own service; GetExternalIPAddress sent to /ctl/fw falls
  // through to 401.
  if (name == "GetExternalIPAddress" && service_type != kFirewall) {
    if (s.external_error) return fault(s.external_error);
    return xml(soap_answer(service_type, name, {{"NewExternalIPAddress", s.external}}));
  }
  if (name == "GetGenericPortMappingEntry" && service_type != kFirewall) {
    const auto index_text = element(r.body, "NewPortMappingIndex");
    // A body with no index element is treated as index 0.
    const auto index = static_cast<std::size_t>(std::stoul(index_text.empty() ? "0" : index_text));
    // error_index is checked before the end of the list, so it can fail an index inside the list
    // or past it.
    if (index == s.error_index) return fault(s.error_code);
    if (index >= s.entries) return fault(s.end_code);
    const bool odd = index % 2 == 1;
    return xml(soap_answer(service_type, name,
                           {{"NewRemoteHost", odd ? "198.51.100.9" : ""},
                            {"NewExternalPort", std::to_string(10000 + index)},
                            {"NewProtocol", odd ? "UDP" : "TCP"},
                            {"NewInternalPort", std::to_string(20000 + index)},
                            {"NewInternalClient", "192.168.1." + std::to_string(2 + index % 250)},
                            {"NewEnabled", index % 3 == 0 ? "0" : "1"},
                            {"NewPortMappingDescription", "entry " + std::to_string(index)},
                            {"NewLeaseDuration", index == 0 ? "0" : "3600"}}));
  }
  if (name == "GetFirewallStatus" && service_type == kFirewall) {
    if (s.firewall_error) return fault(s.firewall_error);
    return xml(soap_answer(service_type, name,
                           {{"FirewallEnabled", s.firewall_enabled ? "1" : "0"},
                            {"InboundPinholeAllowed", s.pinholes ? "1" : "0"}}));
  }
  return fault(401);
}

void IgdFake::serve(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t end;
  // A peer that closes before the blank line gets no reply, and its request is not recorded.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  IgdRequest request;
  request.at = std::chrono::steady_clock::now();
  // head keeps the CRLF that ends the last header line, which header() needs.
  const auto head = data.substr(0, end + 2);
  request.method = head.substr(0, head.find(' '));
  const auto path_start = head.find(' ') + 1;
  request.path = head.substr(path_start, head.find(' ', path_start) - path_start);
  request.soap_action = header(head, "soapaction");
  request.content_type = header(head, "content-type");
  const auto length_text = header(head, "content-length");
  // With no Content-Length, the body is only what arrived along with the head. If the peer closes
  // early, the short body is still recorded and answered.
  const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
  request.body = data.substr(end + 4);
  while (request.body.size() < length) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  // The listener is bound to every address, so this reads which one the client actually connected
  // to.
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  request.local = text;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  std::optional<IgdReply> chosen;
  if (override_) chosen = override_(request);
  const IgdReply reply = chosen ? std::move(*chosen) : device(request);
  // A slow answer, cut short when the fake is closing.
  for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !stopping_;
       waited += std::chrono::milliseconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Content-Length is taken from the body, and Connection: close matches closing the descriptor
  // after this one reply. Script headers are added as written.
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                    " Fake\r\nConnection: close\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\n";
  for (const auto& h : reply.headers) out += h + "\r\n";
  out += "\r\n" + reply.body;
  for (std::size_t sent = 0; sent < out.size();) {
    // MSG_NOSIGNAL keeps a client that has closed from raising SIGPIPE; any send error just stops
    // the loop.
    const auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace fakes
