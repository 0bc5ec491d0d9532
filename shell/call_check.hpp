#pragma once
// Whether the call bridge takes a call: the checks on what arrived with it, apart from the web view so they
// test on their own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// What arrived with one call; a header that was not sent is none.
struct CallArrival {
  bool has_headers = false;
  std::optional<std::string_view> method;
  std::optional<std::string_view> key;     // X-Shell-Key
  std::optional<std::string_view> origin;  // Origin
  bool from_our_view = false;              // the web view that sent it is one the shell made
  std::optional<std::string_view> page;    // the address of the page that web view shows
  std::optional<std::string_view> name;    // X-Shell-Call, still percent-encoded
};

// The call's name as it arrived, or why it is refused: not a POST, without this start's key, from another
// origin (by its header or by the page shown), from a web view the shell did not make, or without a name.
std::expected<std::string_view, std::string> check_call(const CallArrival& call, std::string_view key,
                                                        std::string_view origin);

// Compares in a time that depends on the lengths only, so a guess at the key learns nothing from how long
// the refusal took.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace shell
