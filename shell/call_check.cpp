/*
 * Decides whether an arriving call is taken, checking in a fixed order so the first failure names
 * the refusal. The checks are: headers and POST, this start's key compared in constant time, an
 * Origin header matching when one was sent, a web view the shell made, and a page address under
 * the origin. What it returns is the name still percent-encoded.
 */
#include "shell/call_check.hpp"

namespace shell {

std::expected<std::string_view, std::string> check_call(const CallArrival& call, std::string_view key,
                                                        std::string_view origin) {
  if (!call.has_headers || call.method != "POST") return std::unexpected("calls are made by POST");
  if (!call.key || !constant_time_equal(*call.key, key))
    return std::unexpected("the call does not carry this start's key");
  if (call.origin && *call.origin != origin) return std::unexpected("calls from another origin are refused");
  if (!call.from_our_view) return std::unexpected("calls from a web view the shell did not make are refused");
  const bool from_page = call.page && call.page->size() > origin.size() && call.page->starts_with(origin) &&
                         (*call.page)[origin.size()] == '/';
  if (!from_page) return std::unexpected("calls from another origin are refused");
  if (!call.name) return std::unexpected("the call has no name");
  return *call.name;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte difference is ORed in with no early exit, so the loop always runs the full length.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace shell
