// What a UPnP gateway sends, read by local names so that any namespace prefix does. pugixml loads no DTD and
// expands no entity but the five predefined ones, so a document can reach nothing outside itself.

#include "src/net/upnp_wire.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <pugixml.hpp>

namespace quillmar_lib::net {

namespace {

// The WAN connection service types accepted, any one of them; the first match found in the device
// walk is used.
constexpr std::array<std::string_view, 3> kWanServices = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims only space, tab, CR and LF from both ends; other bytes stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only lowering, independent of locale, so header names and schemes compare the same
// everywhere.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// ASCII letters compared without case, as header names and URL schemes are.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Drops everything up to the last colon, so "s:Envelope" and "Envelope" both give "Envelope"; the
// namespace URI itself is never checked.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// The first element child with that local name, or a null node; pugixml's null nodes give null
// children and empty text, so chained lookups such as child(child(x, "a"), "b") need no checks
// between steps.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (auto c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

// Trimmed element text; an absent node gives an empty string.
std::string text(const pugi::xml_node& node) {
  return std::string(trim(node.text().get()));
}

// The document's element named `root`, or nothing with the reason in `error`.
pugi::xml_node load(pugi::xml_document& doc, std::string_view xml, std::string_view root,
                    std::string& error) {
  const auto parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    error = std::string("XML error: ") + parsed.description();
    return {};
  }
  const auto element = doc.document_element();
  // The root is matched by local name only, so any prefix on it passes.
  if (local_name(element) != root) {
    error = "the document is " + std::string(local_name(element)) + ", not " + std::string(root);
    return {};
  }
  return element;
}

template <typename T>
WireRead<T> failed(std::string why) {
  return {std::nullopt, std::move(why)};
}

// Escapes the five XML special characters, enough for element text and for the double-quoted
// attribute value it is used in.
void escape_into(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// The SSDP discovery for InternetGatewayDevice:1; MX: 3 lets devices delay their answers by up to
// 3 seconds.
std::string ssdp_search_request() {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 3\r\n"
         "\r\n";
}

// Takes the first Location header of a 200 answer; header names match without case, and lines may
// end in CRLF or LF.
std::optional<std::string> ssdp_location(std::string_view datagram) {
  auto next_line = [&datagram]() {
    const auto end = datagram.find('\n');
    auto line = datagram.substr(0, end);
    datagram.remove_prefix(end == std::string_view::npos ? datagram.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  const auto status = next_line();
  // Example: "HTTP/1.1 200 OK" has " 200" at offset 8; "HTTP/1.1 404 Not Found" or a request line
  // yields nothing.
  if (!status.starts_with("HTTP/1.") || status.size() < 12 || status.substr(8, 4) != " 200")
    return std::nullopt;
  while (!datagram.empty()) {
    const auto line = next_line();
    const auto colon = line.find(':');
    // Lines without a colon, the blank line included, are skipped.
    if (colon == std::string_view::npos || !same_letters(trim(line.substr(0, colon)), "location")) continue;
    const auto value = trim(line.substr(colon + 1));
    // An empty first Location, or one holding control characters, ends the read rather than a
    // later one being looked for.
    if (value.empty() ||
        std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Accepts only http URLs whose host is a literal IPv4 address or a bracketed IPv6 address; host
// names, userinfo, spaces and control bytes are all refused, so the caller can compare the host
// with the sender's address.
std::optional<HttpUrl> parse_http_url(std::string_view text) {
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return std::nullopt;
  constexpr std::string_view kScheme = "http://";
  if (text.size() < kScheme.size() || !same_letters(text.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  text.remove_prefix(kScheme.size());
  // The fragment is dropped first; the authority then ends at the first '/' or '?'.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  const auto end = text.find_first_of("/?");
  const auto authority = text.substr(0, end);
  const auto rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  HttpUrl url;
  std::string_view port;
  std::array<unsigned char, 16> bytes;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    if (inet_pton(AF_INET6, url.host.c_str(), bytes.data()) != 1) return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (inet_pton(AF_INET, url.host.c_str(), bytes.data()) != 1) return std::nullopt;
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [at, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || at != port.data() + port.size() || port.size() > 5 || value > 65535)
      return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  url.path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  return url;
}

// Finds the first accepted WAN service and the first IPv6 firewall service anywhere under the root
// device; a missing WAN service fails the read, while a missing firewall leaves it empty.
WireRead<DeviceServices> read_device_description(std::string_view xml) {
  pugi::xml_document doc;
  std::string error;
  const auto root = load(doc, xml, "root", error);
  if (!root) return failed<DeviceServices>(error);
  const auto top = child(root, "device");
  if (!top) return failed<DeviceServices>("Invalid response");

  std::optional<UpnpService> wan;
  std::optional<std::string> firewall;
  // Depth first without recursion, so a deeply nested document can't exhaust the stack: a device's own
  // services, then its embedded devices in the document's order.
  std::vector<pugi::xml_node> stack{top};
  // The walk stops as soon as both are found, so later devices are never read.
  while (!stack.empty() && !(wan && firewall)) {
    const auto device = stack.back();
    stack.pop_back();
    for (auto service = child(device, "serviceList").first_child(); service;
         service = service.next_sibling()) {
      if (service.type() != pugi::node_element || local_name(service) != "service") continue;
      const auto type = text(child(service, "serviceType"));
      if (!wan && std::ranges::find(kWanServices, type) != kWanServices.end())
        wan = UpnpService{type, text(child(service, "controlURL")), text(child(service, "SCPDURL"))};
      if (!firewall && type == kUpnpFirewallService) firewall = text(child(service, "controlURL"));
    }
    const auto first = stack.size();
    for (auto embedded = child(device, "deviceList").first_child(); embedded;
         embedded = embedded.next_sibling())
      if (embedded.type() == pugi::node_element && local_name(embedded) == "device")
        stack.push_back(embedded);
    // The children just pushed are reversed because the stack pops from the back: embedded A then
    // B are stored as B, A, so A is searched first and document order holds.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  if (!wan) return failed<DeviceServices>("Invalid response");
  return {DeviceServices{std::move(*wan), std::move(firewall)}, {}};
}

// Maps each action name to its input argument names in document order; an action lacking a name or
// an argumentList is left out, and only a direction of exactly "in" counts.
WireRead<UpnpActions> read_service_actions(std::string_view xml) {
  pugi::xml_document doc;
  std::string error;
  const auto root = load(doc, xml, "scpd", error);
  if (!root) return failed<UpnpActions>(error);
  UpnpActions actions;
  for (auto action = child(root, "actionList").first_child(); action; action = action.next_sibling()) {
    if (action.type() != pugi::node_element || local_name(action) != "action") continue;
    const auto name = child(action, "name");
    const auto list = child(action, "argumentList");
    if (!name || !list) continue;
    std::vector<std::string> inputs;
    for (auto argument = list.first_child(); argument; argument = argument.next_sibling()) {
      if (argument.type() != pugi::node_element || local_name(argument) != "argument") continue;
      const auto argument_name = child(argument, "name");
      if (argument_name && text(child(argument, "direction")) == "in") inputs.push_back(text(argument_name));
    }
    actions[text(name)] = std::move(inputs);
  }
  return {std::move(actions), {}};
}

// Builds the request envelope: the action element sits in the service's namespace under prefix u,
// and each argument becomes a child element in the order given, for example
// <NewPortMappingIndex>0</NewPortMappingIndex>. Values and the service are escaped; action and
// argument names are written as given.
std::string soap_request(std::string_view service, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& arguments) {
  std::string out =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
  out.append(action).append(" xmlns:u=\"");
  escape_into(out, service);
  out += "\">";
  for (const auto& [name, value] : arguments) {
    out.append("<").append(name).append(">");
    escape_into(out, value);
    out.append("</").append(name).append(">");
  }
  out.append("</u:").append(action).append("></s:Body></s:Envelope>\r\n");
  return out;
}

// Reads the first element inside Body: a Fault carrying a parsable UPnP errorCode becomes an
// answer holding the error; otherwise the element must be named action plus "Response", and its
// element children become the out-arguments, keyed by local name with trimmed text.
WireRead<SoapAnswer> read_soap_answer(std::string_view xml, std::string_view action) {
  pugi::xml_document doc;
  std::string error;
  const auto envelope = load(doc, xml, "Envelope", error);
  if (!envelope) return failed<SoapAnswer>(error);
  auto answer = child(envelope, "Body").first_child();
  while (answer && answer.type() != pugi::node_element) answer = answer.next_sibling();
  if (!answer) return failed<SoapAnswer>("the answer has no SOAP body");

  if (local_name(answer) == "Fault") {
    const auto upnp_error = child(child(answer, "detail"), "UPnPError");
    const auto code_text = text(child(upnp_error, "errorCode"));
    long code = 0;
    // Example: errorCode "713" gives 713; a fault without detail/UPnPError/errorCode, or with
    // "713a", fails the read instead, so no fault reaches callers with a code of 0.
    const auto [at, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
    if (code_text.empty() || ec != std::errc() || at != code_text.data() + code_text.size())
      return failed<SoapAnswer>("a SOAP fault without a UPnP error code");
    return {SoapAnswer{{}, UpnpError{code, text(child(upnp_error, "errorDescription"))}}, {}};
  }
  if (local_name(answer) != std::string(action) + "Response")
    return failed<SoapAnswer>("the answer is " + std::string(local_name(answer)) + ", not " +
                              std::string(action) + "Response");
  SoapAnswer out;
  for (auto argument = answer.first_child(); argument; argument = argument.next_sibling())
    if (argument.type() == pugi::node_element) out.out.emplace(local_name(argument), text(argument));
  return {std::move(out), {}};
}

}  // namespace quillmar_lib::net
