/*
 * Checks kestle's tick formatting three ways: against a JSON file of vectors shared with another
 * implementation, against the exact error text for invalid ticks, and against std::chrono's
 * calendar over random ticks across the whole valid range.
 */
#include "kestle/tick.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace {

// The same file feeds the page's twin of these functions, so both sides agree.
nlohmann::json vectors() {
  // KESTLE_TICK_VECTORS is a path supplied at build time; each test parses the file anew.
  std::ifstream in(KESTLE_TICK_VECTORS);
  return nlohmann::json::parse(in);
}

TEST(Tick, SharedVectors) {
  const auto v = vectors();
  for (const auto& c : v.at("has_tick"))
    EXPECT_EQ(kestle::has_tick(c.at("tick").get<std::uint64_t>()), c.at("valid").get<bool>()) << c.dump();
  for (const auto& c : v.at("tick_to_iso"))
    EXPECT_EQ(kestle::tick_to_iso(c.at("tick").get<std::uint64_t>()), c.at("iso").get<std::string>())
        << c.dump();
  for (const auto& c : v.at("say_tick"))
    EXPECT_EQ(kestle::say_tick(c.at("tick").get<std::uint64_t>(), c.at("template").get<std::string>()),
              c.at("text").get<std::string>())
        << c.dump();
  EXPECT_GE(v.at("say_tick").size(), 30u);
}

TEST(Tick, InvalidTickIsRefusedWithItsNumber) {
  const auto v = vectors();
  for (const auto& t : v.at("not_a_tick")) {
    const auto tick = t.get<std::uint64_t>();
    const std::string want = "not a tick: " + std::to_string(tick);
    // Unary plus turns each captureless lambda into a plain function pointer, so both share one
    // type in the initializer list.
    for (auto call : {+[](std::uint64_t x) { return kestle::tick_to_iso(x); },
                      +[](std::uint64_t x) { return kestle::say_tick(x, "no tokens here"); }}) {
      try {
        call(tick);
        // Reached only when the call returned instead of throwing.
        ADD_FAILURE() << "no error for " << tick;
      } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), want);
      }
    }
  }
}

// The calendar against the standard library's over ticks spread through the whole valid range.
TEST(Tick, AgreesWithStdChronoCalendar) {
  using namespace std::chrono;
  std::mt19937_64 random(20000229);
  std::uniform_int_distribution<std::uint64_t> any(0, kestle::kTickEnd - 1);
  for (int i = 0; i < 200000; ++i) {
    // The first two ticks are the ends of the range, 0 and kTickEnd - 1, so 1970-01-01 and the
    // last millisecond of 9999 are always checked.
    const std::uint64_t tick = i < 2 ? (i == 0 ? 0 : kestle::kTickEnd - 1) : any(random);
    const sys_time<milliseconds> at{milliseconds(tick)};
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    char want[64];
    std::snprintf(want, sizeof want, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ %u",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()),
                  static_cast<long>(hms.subseconds().count()), weekday{day}.c_encoding());
    const std::string got = kestle::tick_to_iso(tick) + " " + kestle::say_tick(tick, "Dddd");
    const char* names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // The weekday number is one digit at the end of want; strlen - 1 drops it and the English name
    // takes its place, matching what the "Dddd" token prints.
    const std::string expected = std::string(want, std::strlen(want) - 1) + names[weekday{day}.c_encoding()];
    ASSERT_EQ(got, expected) << tick;
  }
}

}  // namespace
