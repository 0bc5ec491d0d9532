/*
 * Turns a millisecond tick into calendar fields and prints them through a small template language.
 * fields_of checks the tick and splits it into a date and a time of day. say_tick scans the
 * template from left to right, tries kTokens in order at each position and hands a match to
 * say_token, which pads numbers or cases names. Text that matches no token is copied through a
 * whole UTF-8 character at a time, and tick_to_iso is say_tick with one fixed template.
 */
#include "kestle/tick.hpp"

#include <array>
#include <cctype>
#include <stdexcept>

namespace kestle {

namespace {

// Milliseconds in a day; ticks have no leap seconds, so every day has exactly this many.
constexpr std::uint64_t kDay = 86400000;

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

struct Fields {
  std::uint64_t year;
  unsigned month, day, weekday, hour, minute, second, milli;
};

// Throws std::logic_error for any tick at or past kTickEnd. Worked for tick 0: z = 719468, era 4,
// doe 135080, yoe 369, doy 306, mp 10, giving day 1, month 1, year 369 + 1600 + 1 = 1970, and
// weekday (0 + 4) % 7 = 4, Thursday.
Fields fields_of(std::uint64_t tick) {
  if (!has_tick(tick)) throw std::logic_error("not a tick: " + std::to_string(tick));
  const std::uint64_t days = tick / kDay;
  const std::uint64_t time = tick % kDay;
  Fields f{};
  // Days to the proleptic Gregorian calendar, counted in 400-year eras from 0000-03-01.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  f.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February and belong to the next
  // year, which is why year adds 1 for months up to 2.
  f.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  f.year = yoe + era * 400 + (f.month <= 2 ? 1 : 0);
  f.weekday = static_cast<unsigned>((days + 4) % 7);
  f.hour = static_cast<unsigned>(time / 3600000);
  f.minute = static_cast<unsigned>(time / 60000 % 60);
  f.second = static_cast<unsigned>(time % 60000 / 1000);
  f.milli = static_cast<unsigned>(time % 1000);
  return f;
}

// Left-pads with zeros to at least width digits and never cuts a longer number, so width 1 prints
// the number as it is.
void pad(std::string& out, std::uint64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// A name cut to the token's length when the token is shorter than four, then cased after the token.
void name(std::string& out, std::string_view full, std::string_view token) {
  // Example: "mmm" is all lower and three long, so "January" becomes "jan"; "MMMM" gives
  // "JANUARY"; "Mmmm" is mixed and keeps "January" as written.
  const std::string_view cut = token.size() < 4 ? full.substr(0, token.size()) : full;
  bool upper = true, lower = true;
  for (char c : token) {
    upper = upper && !std::islower(static_cast<unsigned char>(c));
    lower = lower && !std::isupper(static_cast<unsigned char>(c));
  }
  for (char c : cut) {
    const auto u = static_cast<unsigned char>(c);
    out += upper ? static_cast<char>(std::toupper(u)) : lower ? static_cast<char>(std::tolower(u)) : c;
  }
}

// Tried in this order at every position; the first that matches wins.
constexpr std::array<std::string_view, 30> kTokens = {
    "YYYY", "MMMM", "Mmmm", "mmmm", "MMM", "Mmm", "mmm", "MM",   "M",    "DDDD",
    "Dddd", "dddd", "DDD",  "Ddd",  "ddd", "DD",  "D",   "hh12", "hh24", "h12",
    "h24",  "mm",   "ss",   "ttt",  "tt",  "t",   "AA",  "aa",   "A",    "a"};

// index is the token's place in kTokens, so the cases must follow that array's order; 26 to 29
// fall to default and print AM or PM. hour12 maps hour 0 to 12 and 13 to 1.
void say_token(std::string& out, std::size_t index, std::string_view token, const Fields& f) {
  const unsigned hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  const std::string_view half = f.hour < 12 ? "AM" : "PM";
  switch (index) {
    case 0:
      // Unpadded year; valid ticks lie between 1970 and the end of 9999, so it always has four
      // digits.
      pad(out, f.year, 1);
      break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      name(out, kMonths[f.month - 1], token);
      break;
    case 7:
      pad(out, f.month, 2);
      break;
    case 8:
      pad(out, f.month, 1);
      break;
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
      name(out, kWeekdays[f.weekday], token);
      break;
    case 15:
      pad(out, f.day, 2);
      break;
    case 16:
      pad(out, f.day, 1);
      break;
    case 17:
      pad(out, hour12, 2);
      break;
    case 18:
      pad(out, f.hour, 2);
      break;
    case 19:
      pad(out, hour12, 1);
      break;
    case 20:
      pad(out, f.hour, 1);
      break;
    case 21:
      pad(out, f.minute, 2);
      break;
    case 22:
      pad(out, f.second, 2);
      break;
    case 23:
      pad(out, f.milli, 3);
      break;
    case 24:
      // tt and t truncate rather than round: 987 ms gives 98 and 9.
      pad(out, f.milli / 10, 2);
      break;
    case 25:
      pad(out, f.milli / 100, 1);
      break;
    default:
      name(out, half, token);
      break;  // AA, aa, A, a
  }
}

// The length of the UTF-8 character that starts with this byte; a stray byte counts as one.
std::size_t char_length(unsigned char lead) {
  // F0 to F7 start four bytes, E0 to EF three and C0 to DF two; F8 and above and every other byte
  // count as one. Only the length is read here, nothing is checked.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool has_tick(std::uint64_t tick) {
  return tick < kTickEnd;
}

std::string tick_to_iso(std::uint64_t tick) {
  // The tokens here are YYYY, MM, DD, hh24, mm, ss and ttt; '-', 'T', ':', '.' and 'Z' match none
  // and pass through.
  return say_tick(tick, "YYYY-MM-DDThh24:mm:ss.tttZ");
}

std::string say_tick(std::uint64_t tick, std::string_view tpl) {
  const Fields f = fields_of(tick);
  std::string out;
  out.reserve(tpl.size() + 16);
  std::size_t at = 0;
  while (at < tpl.size()) {
    const std::string_view rest = tpl.substr(at);
    bool matched = false;
    // Order decides: longer tokens come before their prefixes, so "DDDD" is not read as "DD" twice
    // or "D" four times.
    for (std::size_t i = 0; i < kTokens.size(); ++i) {
      if (rest.starts_with(kTokens[i])) {
        say_token(out, i, kTokens[i], f);
        at += kTokens[i].size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Literal text is copied one whole UTF-8 character at a time; min keeps a character cut short
    // at the template's end within bounds.
    const std::size_t n = std::min(char_length(static_cast<unsigned char>(tpl[at])), rest.size());
    out.append(rest.substr(0, n));
    at += n;
  }
  return out;
}

}  // namespace kestle
