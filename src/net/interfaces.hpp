#pragma once
// The adapter list for the Connection view: each adapter's kind and state, its unicast addresses with their
// origins and lifetimes, and its gateways.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "shell/call.hpp"

namespace quillmar_lib::net {

std::expected<shell::Json, std::string> net_interfaces();

// The table's word at the number's place; a number past the table's end is its decimal text, a negative one
// "-" and its magnitude.
std::string name_from_table(std::int32_t number, std::span<const char* const> words);

}  // namespace quillmar_lib::net
