// Feeds arbitrary text to the readers of what a UPnP gateway sends: the search answer and its location, the
// device and service descriptions, and SOAP answers. ASan and UBSan catch any bad read; the checks below
// catch answers that break what the client relies on.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/net/upnp_wire.hpp"

namespace net = quillmar_lib::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto location = net::ssdp_location(text);
      location && (location->empty() || location->find_first_of("\r\n") != std::string::npos))
    std::abort();

  // A location that reads gives a path on its host, and reads back the same when written out again.
  if (const auto url = net::parse_http_url(text)) {
    if (!url->path.starts_with('/')) std::abort();
    const bool v6 = url->host.find(':') != std::string::npos;
    const auto again = net::parse_http_url("http://" + (v6 ? "[" + url->host + "]" : url->host) + ":" +
                                           std::to_string(url->port) + url->path);
    if (!again || again->host != url->host || again->port != url->port || again->path != url->path)
      std::abort();
  }

  // A reader answers a value or its reason, never both and never neither.
  const auto device = net::read_device_description(text);
  if (static_cast<bool>(device) != device.error.empty()) std::abort();
  if (device && device.value->wan.type.find(":service:WAN") == std::string::npos) std::abort();
  const auto actions = net::read_service_actions(text);
  if (static_cast<bool>(actions) != actions.error.empty()) std::abort();
  for (const char* action : {"GetExternalIPAddress", "GetGenericPortMappingEntry", "GetFirewallStatus"}) {
    const auto answer = net::read_soap_answer(text, action);
    if (static_cast<bool>(answer) != answer.error.empty()) std::abort();
    if (answer && answer.value->error && !answer.value->out.empty()) std::abort();
  }
  return 0;
}
