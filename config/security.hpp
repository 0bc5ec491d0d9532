#pragma once
// Where the page is served from and the content security policy it runs under.

#include <string_view>

namespace config {

inline constexpr std::string_view kPageScheme = "quillmar";
inline constexpr std::string_view kPageOrigin = "quillmar://localhost";
inline constexpr std::string_view kPageEntry = "index.html";

// The page reaches the shell by fetch to its own origin, so 'self' already names the only address it connects
// to. Script hashes are added to HTML answers when they are served.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:";

}  // namespace config
