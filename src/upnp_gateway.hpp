/*
 * Defines the UPnP gateway record and converts it to and from Json. upnp_gateway_json writes all
 * seven members, with the actions as an object of argument lists and a null firewall when there is
 * none. upnp_gateway_from_json checks its input strictly and stops at the first problem, with a
 * message that names the member at fault.
 */
#pragma once
// The gateway record the UPnP search answers and the other UPnP commands take back unchanged.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/call.hpp"
#include "shell/payload.hpp"

namespace quillmar_lib::net {

// Equality compares all seven members, actions included.
struct UpnpGateway {
  std::string address;  // "{ip}:{port}"
  std::string root;     // path of the description document
  std::string control;
  std::string schema;
  std::string service;
  // The std::map keeps actions sorted by name.
  std::map<std::string, std::vector<std::string>> actions;  // action name → its argument names
  std::optional<std::string> firewall;  // none when the gateway offers no IPv6 firewall control

  bool operator==(const UpnpGateway&) const = default;
};

// Each action becomes a member whose value is the array of its argument names.
inline shell::Json upnp_gateway_json(const UpnpGateway& g) {
  shell::Json actions = shell::Json::object();
  for (const auto& [name, args] : g.actions) actions[name] = args;
  return shell::Json{{"address", g.address},
                     {"root", g.root},
                     {"control", g.control},
                     {"schema", g.schema},
                     {"service", g.service},
                     {"actions", std::move(actions)},
                     {"firewall", g.firewall ? shell::Json(*g.firewall) : shell::Json(nullptr)}};
}

// Every one of the seven members must be there, once; other members are ignored.
inline std::expected<UpnpGateway, std::string> upnp_gateway_from_json(const shell::Json& j) {
  using std::unexpected;
  // The message names the Json type found, such as array or null.
  if (!j.is_object()) return unexpected(std::string("expected a gateway record, found ") + j.type_name());
  // A member under shell::kRepeatedMember holds, as text, the name the parser saw twice.
  if (auto repeated = j.find(shell::kRepeatedMember); repeated != j.end())
    return unexpected(std::string("the member ") + repeated->get<std::string>() + " appears twice");
  UpnpGateway g;
  // Copies one string member into out or explains why it cannot, telling a missing member apart
  // from one of the wrong type.
  auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    auto it = j.find(key);
    if (it == j.end()) return unexpected(std::string("the member ") + key + " is missing");
    if (!it->is_string())
      return unexpected(std::string("the member ") + key + " is " + it->type_name() + ", not a string");
    out = it->get<std::string>();
    return {};
  };
  // The five strings are checked in this order, so the first failing one is the one reported.
  for (auto [key, out] : {std::pair{"address", &g.address},
                          {"root", &g.root},
                          {"control", &g.control},
                          {"schema", &g.schema},
                          {"service", &g.service}}) {
    if (auto ok = text(key, *out); !ok) return unexpected(ok.error());
  }
  auto actions = j.find("actions");
  if (actions == j.end()) return unexpected(std::string("the member actions is missing"));
  if (!actions->is_object()) return unexpected(std::string("the member actions is not an object"));
  // A repeated action name inside actions is caught the same way as at the top level.
  if (actions->contains(shell::kRepeatedMember)) return unexpected(std::string("an action appears twice"));
  for (const auto& [name, args] : actions->items()) {
    if (!args.is_array()) return unexpected("the action " + name + " has no list of arguments");
    // The entry is created before its arguments are read, so an action with an empty list is kept
    // with no arguments.
    auto& list = g.actions[name];
    for (const auto& arg : args) {
      if (!arg.is_string()) return unexpected("an argument of the action " + name + " is not a string");
      list.push_back(arg.get<std::string>());
    }
  }
  // firewall must be present; a null maps to nullopt, and any type other than string or null is
  // refused.
  auto firewall = j.find("firewall");
  if (firewall == j.end()) return unexpected(std::string("the member firewall is missing"));
  if (firewall->is_string())
    g.firewall = firewall->get<std::string>();
  else if (!firewall->is_null())
    return unexpected(std::string("the member firewall is neither a string nor null"));
  return g;
}

}  // namespace quillmar_lib::net
