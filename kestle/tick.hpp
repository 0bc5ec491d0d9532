#pragma once
// Moments as milliseconds since 1970-01-01T00:00:00Z (UTC, no leap seconds), and their texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestle {

// The first millisecond of the year 10000: every tick from here on is invalid.
inline constexpr std::uint64_t kTickEnd = 253402300800000;

bool has_tick(std::uint64_t tick);

// "YYYY-MM-DDThh:mm:ss.tttZ". Throws std::logic_error "not a tick: {}" for an invalid tick.
std::string tick_to_iso(std::uint64_t tick);

// Fills a template written with the 30 tokens ("YYYY", "hh24", "ttt", ...). Throws as tick_to_iso does.
std::string say_tick(std::uint64_t tick, std::string_view tpl);

}  // namespace kestle
