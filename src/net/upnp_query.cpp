// The four read-only queries of a gateway the search found: three SOAP actions and the root description.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "kestle/excerpt.hpp"
#include "src/net/upnp.hpp"

namespace quillmar_lib::net {

namespace {

using shell::Json;

// Each action's own bound.
constexpr auto kActionTime = std::chrono::seconds(4);

// Carries a failed action's text together with the gateway's numeric UPnP error code, so callers
// can turn known codes such as 606 into their own messages and fall back to the text for the rest.
struct SoapFailure {
  std::string text;  // the request failure's text
  long code = 0;     // the gateway's UPnP error code, 0 for any other failure
};

using Arguments = std::map<std::string, std::string>;

// Prefixes the reason so every malformed-answer failure reads alike; its code stays 0, so no
// caller takes it for a gateway error code.
std::unexpected<SoapFailure> invalid(std::string why) {
  return std::unexpected(SoapFailure{"Invalid response from gateway: " + std::move(why)});
}

// One SOAP action at a control URL on the gateway, given up at the deadline.
std::expected<Arguments, SoapFailure> soap_call(
    const GatewayValue& gateway, std::string_view control, std::string_view service, std::string_view action,
    Clock::time_point deadline, const std::vector<std::pair<std::string, std::string>>& in = {}) {
  // The control URL is resolved against the gateway's own address; a URL naming any other host
  // yields nothing, so the action is never sent elsewhere.
  const auto url = gateway_url(gateway.address, control);
  if (!url) return invalid("the control URL " + std::string(control) + " is not on the gateway");
  // The service type goes into a header line, which must stay one line.
  if (std::ranges::any_of(service, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return invalid("the service type holds a control character");
  GetRequest request{*url, kUpnpBodyCap, 0, std::nullopt, false, {}};
  // The time left before the shared deadline bounds this exchange, so a walk of many actions never
  // outlasts its overall deadline.
  request.within = deadline - Clock::now();
  request.post = soap_request(service, action, in);
  // SOAPAction carries the service and action joined by '#' inside quotes, for example
  // "urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress".
  request.headers = {"Content-Type: text/xml",
                     "SOAPAction: \"" + std::string(service) + "#" + std::string(action) + "\"", "Expect:"};
  const auto reply = http_exchange(request);
  if (!reply) return std::unexpected(SoapFailure{"HTTP error " + reply.error()});
  // An answer cut at kUpnpBodyCap is refused before parsing, since a truncated envelope is not a
  // whole answer.
  if (reply->over)
    return std::unexpected(
        SoapFailure{"HTTP error the answer ran past " + std::to_string(kUpnpBodyCap) + " bytes"});
  auto answer = read_soap_answer(reply->body, action);
  // A SOAP fault is reported with its UPnP code before the HTTP status is looked at, because a
  // fault normally arrives with status 500 and the code is what callers branch on.
  if (answer && answer.value->error) {
    const auto& [code, description] = *answer.value->error;
    return std::unexpected(
        SoapFailure{"Gateway response error " + std::to_string(code) + ": " + description, code});
  }
  // A non-2xx reply whose body is not a fault is reported by its status alone.
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(SoapFailure{"HTTP error http status: " + std::to_string(reply->status)});
  // Reached only with a 2xx status: the body was not a well-formed envelope holding the action's
  // Response element.
  if (!answer) return invalid(answer.error);
  return std::move(answer.value->out);
}

// ---- reading out-arguments ----

std::expected<std::string, std::string> out_text(const Arguments& out, const std::string& name) {
  const auto it = out.find(name);
  if (it == out.end()) return std::unexpected(name + " is missing");
  return it->second;
}

// Accepts only a whole-text decimal number that fits N: "8080" gives 8080, while "80x", "", "-1"
// and, for uint16_t, "70000" all fail, the last through from_chars's out-of-range error.
template <typename N>
std::expected<N, std::string> out_number(const Arguments& out, const std::string& name) {
  auto text = out_text(out, name);
  if (!text) return std::unexpected(text.error());
  N value = 0;
  const auto [at, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || ec != std::errc() || at != text->data() + text->size())
    return std::unexpected(name + " is not a number: \"" + *text + "\"");
  return value;
}

// Reads the boolean spellings without case: "1", "true", "yes" and "0", "false", "no", so "TRUE"
// is true; anything else, such as "2", fails with the gateway's text quoted.
std::expected<bool, std::string> out_bool(const Arguments& out, const std::string& name) {
  auto text = out_text(out, name);
  if (!text) return std::unexpected(text.error());
  std::string lower = *text;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "1" || lower == "true" || lower == "yes") return true;
  if (lower == "0" || lower == "false" || lower == "no") return false;
  return std::unexpected(name + " is not a boolean: \"" + *text + "\"");
}

// The length of the value's JSON text as the page is sent it.
std::size_t dumped_size(const Json& value) {
  // Compact, without ASCII escaping, and replacing invalid UTF-8 rather than throwing, so odd
  // bytes in a gateway's description cannot abort the count.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

std::expected<Json, std::string> mapping_entry(const Arguments& out) {
  auto protocol = out_text(out, "NewProtocol");
  if (!protocol) return std::unexpected(protocol.error());
  if (*protocol != "TCP" && *protocol != "UDP")
    return std::unexpected("NewProtocol is neither TCP nor UDP: \"" + *protocol + "\"");
  auto external = out_number<std::uint16_t>(out, "NewExternalPort");
  if (!external) return std::unexpected(external.error());
  auto client = out_text(out, "NewInternalClient");
  if (!client) return std::unexpected(client.error());
  if (client->empty()) return std::unexpected("NewInternalClient is empty");
  auto port = out_number<std::uint16_t>(out, "NewInternalPort");
  if (!port) return std::unexpected(port.error());
  auto remote = out_text(out, "NewRemoteHost");
  if (!remote) return std::unexpected(remote.error());
  auto enabled = out_bool(out, "NewEnabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto lifetime = out_number<std::uint32_t>(out, "NewLeaseDuration");
  if (!lifetime) return std::unexpected(lifetime.error());
  // The description is optional and becomes an empty string when absent.
  const auto description = out.find("NewPortMappingDescription");
  return Json{{"protocol", *protocol},
              {"external", *external},
              {"internal", *client + ":" + std::to_string(*port)},
              {"remote", *remote},
              {"enabled", *enabled},
              {"description", description == out.end() ? std::string() : description->second},
              {"lifetime", *lifetime}};
}

}  // namespace

// Asks GetExternalIPAddress within kActionTime; 606 gets its own message, and every other failure
// the "Request Error." prefix.
Result net_upnp_external(UpnpGateway record) {
  const auto gateway = gateway_from_page(record);
  if (!gateway) return std::unexpected(gateway.error());
  auto fail = [](std::string text) { return std::unexpected("Request Error. " + std::move(text)); };
  const auto out =
      soap_call(*gateway, record.control, record.service, "GetExternalIPAddress", Clock::now() + kActionTime);
  if (!out && out.error().code == 606)
    return std::unexpected("The client is not authorized to get the external IP address");
  if (!out) return fail(out.error().text);
  const auto text = out_text(*out, "NewExternalIPAddress");
  if (!text) return fail("Invalid response from gateway: " + text.error());
  std::array<std::uint8_t, 16> bytes;
  // The text is tried as IPv4, then IPv6, and the page receives the address rebuilt from its
  // parsed bytes rather than the gateway's text; the 16-byte buffer fits either.
  if (inet_pton(AF_INET, text->c_str(), bytes.data()) == 1)
    return Json(ipv4_text(std::span<const std::uint8_t, 4>(bytes.data(), 4)));
  if (inet_pton(AF_INET6, text->c_str(), bytes.data()) == 1) return Json(ipv6_text(bytes));
  return fail("Invalid response from gateway: NewExternalIPAddress is not an IP address: \"" + *text + "\"");
}

Result net_upnp_mappings(UpnpGateway record) {
  return upnp_mappings_within(std::move(record), kMappingsTime);
}

// Walks GetGenericPortMappingEntry from index 0 under one deadline, gathering entries until the
// list ends, an action fails, the deadline passes, kMost entries are read or the kMappingsBytes
// budget is reached; the reason it stopped is always returned beside the entries gathered.
Result upnp_mappings_within(UpnpGateway record, std::chrono::seconds time) {
  const auto gateway = gateway_from_page(record);
  if (!gateway) return std::unexpected(gateway.error());
  const auto deadline = Clock::now() + time;
  const std::string out_of_time =
      "stopped after " + std::to_string(time.count()) + " seconds, as the check waits no longer";
  constexpr int kMost = 1000;
  Json mappings = Json::array();
  // The answer's size so far, with room kept for the longest `ended`: an excerpt whose every byte the JSON
  // text may escape in six.
  std::size_t bytes =
      dumped_size(Json{{"mappings", Json::array()}, {"ended", ""}}) + 6 * kestle::kExcerptMax + 64;
  // Left in place only when all kMost indices succeed.
  std::string ended = "stopped at 1000, in case the router never ends its list";
  // One index after another, never again and never skipped: the first failure of any kind ends the walk.
  for (int index = 0; index < kMost; ++index) {
    if (Clock::now() >= deadline) {
      ended = out_of_time;
      break;
    }
    const auto out = soap_call(*gateway, record.control, record.service, "GetGenericPortMappingEntry",
                               deadline, {{"NewPortMappingIndex", std::to_string(index)}});
    if (!out) {
      const auto code = out.error().code;
      // Code 713 is the gateway's end of list; a failure once the deadline has passed is reported
      // as running out of time instead of its own text.
      ended = code == 713                ? "the router said the list has ended"
              : code == 606              ? "The client is not authorized to look up port mappings."
              : Clock::now() >= deadline ? out_of_time
                                         : out.error().text;
      break;
    }
    auto entry = mapping_entry(*out);
    if (!entry) {
      ended = "Invalid response from gateway: " + entry.error();
      break;
    }
    const auto size = dumped_size(*entry) + 1;  // and the comma before the next
    // Example: with bytes at kMappingsBytes - 50, an entry dumping to 60 bytes, 61 with its comma,
    // is refused and the walk stops, so the whole answer stays within kMappingsBytes.
    if (bytes + size > kMappingsBytes) {
      ended = "stopped before the answer ran past " + std::to_string(kMappingsBytes) + " bytes";
      break;
    }
    bytes += size;
    mappings.push_back(std::move(*entry));
  }
  // ended goes through kestle::excerpt, for whose longest escaped form the reserve in bytes was
  // set aside.
  return Json{{"mappings", std::move(mappings)}, {"ended", kestle::excerpt(ended)}};
}

// Fetches the root description at the record's address plus root with the caller's size limit and
// seconds, and returns the body text as it came.
Result net_upnp_description(UpnpGateway record, std::uint64_t limit, std::uint64_t seconds) {
  // The address is used as text: a host name here is fetched like an IP address.
  auto body = http_get({"http://" + record.address + record.root, limit, seconds, std::nullopt, false, {}});
  if (!body) return std::unexpected(body.error());
  return Json(std::move(*body));
}

Result net_upnp_firewall(UpnpGateway record) {
  const auto gateway = gateway_from_page(record);
  if (!gateway) return std::unexpected(gateway.error());
  // The firewall status can only be asked of the control URL the device description gave for the
  // IPv6 firewall service.
  if (!record.firewall)
    return std::unexpected("the gateway does not provide a WANIPv6FirewallControl service");
  const auto out = soap_call(*gateway, *record.firewall, kUpnpFirewallService, "GetFirewallStatus",
                             Clock::now() + kActionTime);
  if (!out) {
    // Known firewall error codes map to readable messages; any other, including 0 for failures not
    // from the gateway, keeps the request failure's text.
    switch (out.error().code) {
      case 606:
        return std::unexpected("the client is not authorized to perform this firewall operation");
      case 701:
        return std::unexpected("the gateway's pinhole table is full");
      case 702:
        return std::unexpected("the gateway's IPv6 firewall is disabled");
      case 703:
        return std::unexpected("inbound pinholes are not allowed by the gateway");
      case 704:
        return std::unexpected("no pinhole exists with the given id");
      default:
        return std::unexpected("Request error. " + out.error().text);
    }
  }
  const auto enabled = out_bool(*out, "FirewallEnabled");
  const auto pinholes = out_bool(*out, "InboundPinholeAllowed");
  // Both flags must read as booleans; when both fail, the FirewallEnabled error is the one
  // reported.
  if (!enabled || !pinholes)
    return std::unexpected("Request error. Invalid response from gateway: " +
                           (enabled ? pinholes.error() : enabled.error()));
  return Json{{"enabled", *enabled}, {"pinholes", *pinholes}};
}

}  // namespace quillmar_lib::net
