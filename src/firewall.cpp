/*
 * Both firewall commands fail at once with the same fixed error text from one helper, whatever
 * rules path is passed in.
 */
#include "src/firewall.hpp"

namespace quillmar_lib::firewall {
namespace {

std::unexpected<std::string> no_firewall() {
  return std::unexpected(std::string("firewall: there's no Windows Firewall on this platform"));
}

}  // namespace

std::expected<shell::Json, std::string> firewall_profiles() {
  return no_firewall();
}

std::expected<shell::Json, std::string> firewall_rules(std::string) {
  return no_firewall();
}

}  // namespace quillmar_lib::firewall
