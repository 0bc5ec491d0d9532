/*
 * AccessList::check decides whether a page may call a named operation. Names without the "plugin:"
 * prefix always pass. A deny grant for the window refuses the call before any allow is looked at.
 * After that the call needs an allow entry, content from the page origin and an allow grant for
 * this exact window label, and each refusal gives its own message.
 */
#include "shell/access.hpp"

#include "kestle/excerpt.hpp"

namespace shell {

namespace {

// Exact label equality, scanned in order; an empty list matches nothing.
bool matches(const std::vector<Grant>& grants, std::string_view window) {
  for (const auto& g : grants)
    if (g.window == window) return true;
  return false;
}

}  // namespace

std::expected<void, std::string> AccessList::check(std::string_view name, std::string_view window,
                                                   bool from_page_origin) const {
  if (!is_builtin(name)) return {};
  const std::string key(name);
  if (auto d = deny_.find(key); d != deny_.end() && matches(d->second, window))
    return std::unexpected(kestle::excerpt(name) + " is denied to window " + std::string(window));
  auto a = allow_.find(key);
  if (a == allow_.end()) return std::unexpected(kestle::excerpt(name) + " is not allowed");
  // The origin is checked before the window, so content from another origin is refused even in a
  // window that holds a grant.
  if (!from_page_origin)
    return std::unexpected(kestle::excerpt(name) + " is not allowed to content from another origin");
  if (!matches(a->second, window))
    return std::unexpected(kestle::excerpt(name) + " is not allowed to window " + std::string(window));
  return {};
}

}  // namespace shell
