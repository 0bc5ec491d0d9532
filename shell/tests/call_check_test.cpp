/*
 * Table tests for check_call, which takes the facts of a call's arrival plus the start's key and
 * origin, and returns either the call name, still percent-encoded, or one refusal text. They also
 * test constant_time_equal on equal, unequal, different-length, NUL-bearing and high-byte inputs.
 */
#include "shell/call_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

constexpr std::string_view kKey = "0123456789abcdef";
constexpr std::string_view kOrigin = "app://localhost";

constexpr std::string_view kPage = "app://localhost/index.html";
constexpr std::string_view kName = "engine%5Fsend";
constexpr auto none = std::nullopt;

// The key must match exactly: a different case, a shorter key or an empty key is refused. An
// absent Origin header passes, but a present one must equal the origin exactly. The page URI must
// begin with the origin followed by '/', so a bare origin, a longer host or about:blank is
// refused.
TEST(CheckCall, RefusesWhatDidNotComeFromThisStartsPage) {
  const struct {
    CallArrival call;  // headers, method, key, origin, from our view, page, name
    const char* want;  // the name taken, or the refusal
  } cases[] = {
      {{true, "POST", kKey, kOrigin, true, kPage, kName}, "engine%5Fsend"},
      {{true, "POST", kKey, none, true, kPage, kName}, "engine%5Fsend"},
      {{true, "POST", kKey, kOrigin, true, "app://localhost/?x", kName}, "engine%5Fsend"},
      {{false, "POST", kKey, kOrigin, true, kPage, kName}, "calls are made by POST"},
      {{true, "GET", kKey, kOrigin, true, kPage, kName}, "calls are made by POST"},
      {{true, none, kKey, kOrigin, true, kPage, kName}, "calls are made by POST"},
      {{true, "POST", none, kOrigin, true, kPage, kName}, "the call does not carry this start's key"},
      {{true, "POST", "0123456789abcdeF", kOrigin, true, kPage, kName},
       "the call does not carry this start's key"},
      {{true, "POST", kKey.substr(0, 15), kOrigin, true, kPage, kName},
       "the call does not carry this start's key"},
      {{true, "POST", "", kOrigin, true, kPage, kName}, "the call does not carry this start's key"},
      // The key is checked before the origin.
      {{true, "POST", "x", "https://evil", true, kPage, kName}, "the call does not carry this start's key"},
      {{true, "POST", kKey, "https://evil", true, kPage, kName}, "calls from another origin are refused"},
      {{true, "POST", kKey, "app://localhost/", true, kPage, kName}, "calls from another origin are refused"},
      {{true, "POST", kKey, kOrigin, false, kPage, kName},
       "calls from a web view the shell did not make are refused"},
      {{true, "POST", kKey, kOrigin, true, none, kName}, "calls from another origin are refused"},
      {{true, "POST", kKey, kOrigin, true, "app://localhost", kName},
       "calls from another origin are refused"},
      {{true, "POST", kKey, kOrigin, true, "app://localhost.evil/", kName},
       "calls from another origin are refused"},
      {{true, "POST", kKey, kOrigin, true, "about:blank", kName}, "calls from another origin are refused"},
      {{true, "POST", kKey, kOrigin, true, kPage, none}, "the call has no name"},
  };
  // The case index is printed so a failing row can be found in the table.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto got = check_call(cases[i].call, kKey, kOrigin);
    EXPECT_EQ(got ? std::string(*got) : got.error(), cases[i].want) << "case " << i;
  }
}

// Strings are equal only when their lengths and every byte match, including bytes after an
// embedded NUL.
TEST(ConstantTimeEqual, OnlyTheSameBytes) {
  const struct {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},          {"abc", "abc", true},
      {"abc", "abd", false},   {"abc", "ab", false},
      {"ab", "abc", false},    {std::string_view("a\0c", 3), std::string_view("a\0d", 3), false},
      {"\xff", "\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace shell
