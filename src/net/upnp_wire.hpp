#pragma once
// Readers of what a UPnP gateway sends (the search answer and its location, the device and service
// descriptions, SOAP answers) and the SOAP request sent to it. Pure functions over pugixml, so the fuzzer's
// compiler builds them alone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar_lib::net {

// What a reader made of a document: the value, or the words on why there is none. (The fuzzer's compiler has
// no std::expected.)
template <typename T>
struct WireRead {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

inline constexpr std::string_view kUpnpFirewallService =
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";

// The search request: one M-SEARCH for Internet Gateway Devices.
std::string ssdp_search_request();

// The location of an answer to the search, or nothing when the datagram is not one.
std::optional<std::string> ssdp_location(std::string_view datagram);

struct HttpUrl {
  std::string host;  // an IP address as written, without brackets
  std::uint16_t port = 80;
  std::string path;  // from the first "/", with the query
};

// An http address whose host is an IP address; nothing for another scheme, a host name, user information, a
// zone or a bad port. The fragment is dropped.
std::optional<HttpUrl> parse_http_url(std::string_view text);

struct UpnpService {
  std::string type;
  std::string control;
  std::string scpd;
};

struct DeviceServices {
  UpnpService wan;                      // the first WAN connection service, depth first
  std::optional<std::string> firewall;  // the control URL of the IPv6 firewall control service
};

// Walks the device tree of a root description; fails when it is not XML, not a device description, or has no
// WAN connection service.
WireRead<DeviceServices> read_device_description(std::string_view xml);

using UpnpActions = std::map<std::string, std::vector<std::string>>;  // action → its "in" arguments

// The actions of a service description with the names of their input arguments, in the document's order.
WireRead<UpnpActions> read_service_actions(std::string_view xml);

// A SOAP envelope calling `action` of `service` with its arguments.
std::string soap_request(std::string_view service, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& arguments);

struct UpnpError {
  long code = 0;
  std::string description;
};

struct SoapAnswer {
  std::map<std::string, std::string> out;  // the answer's arguments, by name
  std::optional<UpnpError> error;          // set when the gateway answered a UPnP error instead
};

// Reads the body of an answer to `action`: its arguments or the UPnP error it carries; fails, with the words
// on what was wrong, for anything else.
WireRead<SoapAnswer> read_soap_answer(std::string_view xml, std::string_view action);

}  // namespace quillmar_lib::net
