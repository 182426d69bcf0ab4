// The machine's built-in bodies called directly and compared with the C
// library: itos and ftos with snprintf, stoi with strtol, stof with strtof,
// and the calendar with timegm and gmtime_r over 1901..9999.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>

#include "script/machine/builtin_calls.h"

namespace tavrin::script {
namespace {

// A machine with small blocks whose globals hold the strings and records.
struct body_harness {
  std::vector<uint8_t> code = std::vector<uint8_t>(64, 0);
  std::vector<uint8_t> globals = std::vector<uint8_t>(8192, 0);
  std::vector<uint8_t> state = std::vector<uint8_t>(4096, 0);
  std::vector<uint8_t> params = std::vector<uint8_t>(1024, 0);
  event_context context;
  // Built from the four blocks and the context, so it has to stay declared after them: members are
  // initialised in order of declaration.
  machine m{run_blocks{code, globals, state, params}, context, machine_builtins()};
  uint32_t next = 0;

  // Gives the machine its cells for values before any body is called, since stoi, stof and the
  // calendar leave their results there for pop_value.
  body_harness() {
    m.value_base = 16;
    m.value_cells = 64;
  }
  // Hands out the globals from the start upwards and rounds each size up to four bytes, so the
  // next address stays aligned: 6 bytes take 8. Nothing is given back or checked against the 8192
  // bytes, which is why the tests make a new harness for each case.
  uint32_t reserve(uint32_t bytes) {
    const uint32_t at = next;
    next += (bytes + 3) & ~3u;
    return address_word(segment_bss, at);
  }
  // Reserves two bytes for the length word and two per unit, so "42" needs 6 and an empty text
  // still gets its length word.
  uint32_t put_string(std::u16string_view text) {
    const uint32_t address = reserve(2 + 2 * static_cast<uint32_t>(text.size()));
    EXPECT_EQ(store_string(m, address, 0xFFFF, text), SUCCESS);
    return address;
  }
  // Goes straight to the body, without the preparation that fills in left-out arguments, so the
  // caller has to set every argument the body reads. It serves the plain opcodes only; an extended
  // one such as add_seconds needs its slot computed from first_extended_slot.
  runtime_error_code call(uint8_t opcode, builtin_args& args) {
    args.slot = opcode - first_builtin_opcode;
    return machine_builtins().bodies[args.slot](m, args);
  }
  std::string string_at(uint32_t address) {
    std::string out;
    // Narrowing each unit to a char loses nothing here, because numbers are written in ASCII.
    for (char16_t unit : load_string(m, address)) out.push_back(static_cast<char>(unit));
    return out;
  }
};

std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(BuiltinOracle, ItosMatchesSnprintf) {
  // A fixed seed gives the same values in every run, so a failure can be repeated.
  std::mt19937 random(1);
  std::vector<int32_t> values = {0, 1, -1, 7, -42, 12345, INT_MIN, INT_MAX};
  for (int i = 0; i < 2000; i++) values.push_back(static_cast<int32_t>(random()));
  for (int32_t v : values) {
    // INT_MIN takes 11 characters, so the widths lie below, around and well above the longest
    // number. A width that is too small must not cut the text.
    for (int32_t width : {0, 1, 6, 12, 30}) {
      for (char fill : {' ', '0'}) {
        body_harness h;
        builtin_args a;
        a.destination = h.reserve(2 + 2 * 64);
        a.destination_size = 2 + 2 * 64;
        a.values[0] = static_cast<uint32_t>(v);
        a.values[1] = static_cast<uint32_t>(width);
        a.value_count = 2;
        a.addresses[0] = h.put_string(std::u16string(1, static_cast<char16_t>(fill)));
        a.address_count = 1;
        ASSERT_EQ(h.call(P_ITOS, a), SUCCESS);
        char expected[64];
        // The zero format puts the sign before the filling: -42 in width 6 is "-00042", but "
        // -42" with blanks.
        std::snprintf(expected, sizeof expected, fill == '0' ? "%0*d" : "%*d", width, v);
        EXPECT_EQ(h.string_at(a.destination), expected) << v << " " << width << " '" << fill << "'";
      }
    }
  }
}

TEST(BuiltinOracle, FtosMatchesSnprintf) {
  std::mt19937 random(2);
  std::vector<float> values = {0.0f, -0.0f, 1.5f, -0.25f, 1e-7f, 3.4e38f, -3.4e38f, 16777217.0f};
  for (int i = 0; i < 2000; i++) {
    // Random bits, not random numbers, so every size of float turns up, and infinities and NaNs
    // can as well.
    const uint32_t bits = static_cast<uint32_t>(random());
    values.push_back(as_float(bits));
  }
  for (float v : values) {
    for (int32_t decimals : {0, 2, 5, 10}) {
      body_harness h;
      builtin_args a;
      a.destination = h.reserve(2 + 2 * 600);
      a.destination_size = 2 + 2 * 600;
      a.values[0] = float_bits(v);
      a.values[1] = 12;
      a.values[2] = static_cast<uint32_t>(decimals);
      a.value_count = 3;
      ASSERT_EQ(h.call(P_FTOS, a), SUCCESS);
      char expected[600];
      // The cast to double is exact, so both sides print the same value. A width of 12 is only a
      // minimum: 3.4e38 has 39 digits before the point and is written in full.
      std::snprintf(expected, sizeof expected, "%12.*f", decimals, static_cast<double>(v));
      EXPECT_EQ(h.string_at(a.destination), expected) << v << " " << decimals;
    }
  }
}

std::string random_text(std::mt19937& random, const std::string& alphabet, size_t longest) {
  // Lengths run from 0 to longest, so the empty text is included. The small alphabets make many
  // texts that are nearly numbers, where the rules are easiest to get wrong.
  std::string text(random() % (longest + 1), ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

// The text between white space when it is one item, else nothing.
bool one_item(const std::string& text, std::string& item) {
  // Strips white space at both ends and refuses any left inside: " 42 " gives "42", while "- 4"
  // and a text of blanks give false.
  const size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos) return false;
  const size_t last = text.find_last_not_of(" \t\n\v\f\r");
  item = text.substr(first, last - first + 1);
  return item.find_first_of(" \t\n\v\f\r") == std::string::npos;
}

TEST(BuiltinOracle, StoiMatchesStrtol) {
  std::mt19937 random(3);
  std::vector<std::string> texts = {"42", " 42 ", "-2147483648", "2147483648", "+7", "", "42x", "- 4", "99999999999"};
  for (int i = 0; i < 20000; i++) texts.push_back(random_text(random, " +-0123456789x\t", 12));
  for (const std::string& text : texts) {
    body_harness h;
    builtin_args a;
    a.addresses[0] = h.put_string(widen(text));
    const runtime_error_code r = h.call(P_STOI, a);
    std::string item;
    bool valid = one_item(text, item) && item[0] != 'x';
    long expected = 0;
    if (valid) {
      // strtol sets errno on overflow but never clears it, so an old value would spoil this case.
      errno = 0;
      char* end = nullptr;
      expected = std::strtol(item.c_str(), &end, 10);
      // The whole item has to be used, so "42x" is invalid. Where long has 64 bits, strtol accepts
      // 2147483648, and only the comparison with INT_MAX turns it down.
      valid = *end == 0 && end != item.c_str() && errno == 0 && expected >= INT_MIN && expected <= INT_MAX &&
              item.find_first_of("+-", 1) == std::string::npos;
    }
    if (!valid) {
      EXPECT_EQ(r, E_BAD_ARGUMENT) << "'" << text << "'";
      continue;
    }
    ASSERT_EQ(r, SUCCESS) << "'" << text << "'";
    EXPECT_EQ(static_cast<int32_t>(pop_value(h.m)), expected) << "'" << text << "'";
  }
}

TEST(BuiltinOracle, StofMatchesStrtof) {
  std::mt19937 random(4);
  std::vector<std::string> texts = {".5", "1e3", "inf", "1e", "-.5e+3", "1.", ".", "1e511", "1e512", "3.4e39"};
  for (int i = 0; i < 20000; i++) texts.push_back(random_text(random, "0123456789.eE+- ", 10));
  for (const std::string& text : texts) {
    body_harness h;
    builtin_args a;
    a.addresses[0] = h.put_string(widen(text));
    const runtime_error_code r = h.call(P_STOF, a);
    std::string item;
    // strtof also reads words such as "inf", which the machine refuses, so the first character has
    // to be a digit, a point or a sign.
    bool valid = one_item(text, item) && (std::isdigit(static_cast<unsigned char>(item[0])) || item[0] == '.' ||
                                          item[0] == '+' || item[0] == '-');
    float expected = 0;
    if (valid) {
      char* end = nullptr;
      expected = std::strtof(item.c_str(), &end);
      // "1e" fails here: strtof reads the 1 and stops at the e.
      valid = *end == 0 && end != item.c_str();
      const size_t e = item.find_first_of("eE");
      if (valid && e != std::string::npos) {
        // A decimal exponent of 512 or more is refused.
        long exponent = 0;
        // Adds up the digits after the e and ignores the sign, so 1e-512 is refused just like
        // 1e512. The cap keeps a long row of digits from overflowing. 1e511 and 3.4e39 remain
        // valid, and both are expected to give infinity.
        for (char c : item.substr(e)) {
          if (std::isdigit(static_cast<unsigned char>(c))) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
        }
        valid = exponent < 512;
      }
    }
    if (!valid) {
      EXPECT_EQ(r, E_BAD_ARGUMENT) << "'" << text << "'";
      continue;
    }
    ASSERT_EQ(r, SUCCESS) << "'" << text << "'";
    // Compares bits, so -0 and 0 count as different.
    EXPECT_EQ(pop_value(h.m), float_bits(expected)) << "'" << text << "'";
  }
}

int64_t unix_day(int32_t year, int32_t month, int32_t day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  // timegm reads the date as UTC, and midnight is a whole multiple of 86400, so the division is
  // exact even for the negative times before 1970.
  return static_cast<int64_t>(timegm(&t)) / 86400;
}

TEST(BuiltinOracle, CalendarMatchesTimegmAndGmtime) {
  std::mt19937 random(5);
  const int64_t day_1901 = unix_day(1901, 1, 1);
  const int64_t day_10000 = unix_day(10000, 1, 1);
  for (int i = 0; i < 20000; i++) {
    const int64_t unix_seconds = (day_1901 + static_cast<int64_t>(random() % static_cast<uint32_t>(day_10000 - day_1901))) * 86400 +
                                 static_cast<int64_t>(random() % 86400);
    const std::time_t when = static_cast<std::time_t>(unix_seconds);
    std::tm t{};
    gmtime_r(&when, &t);
    body_harness h;
    // The seventh number is not part of the time that gmtime_r gives; it is there to show that
    // add_seconds carries it over unchanged.
    const int32_t date[7] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 123};
    const uint32_t record = h.reserve(28);
    for (int k = 0; k < 7; k++) store_u32(h.m, record + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(date[k]));
    builtin_args a;
    a.addresses[0] = record;
    ASSERT_EQ(h.call(P_NB_DAYS_SINCE_1901, a), SUCCESS);
    // Rounds down, also before 1970, where plain division would round towards zero: -1 and -86400
    // both give day -1, and -86401 gives day -2.
    const int64_t unix_day_number = unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
    EXPECT_EQ(pop_value(h.m), static_cast<uint32_t>(unix_day_number - day_1901));
    ASSERT_EQ(h.call(P_WEEKDAY, a), SUCCESS);
    // gmtime_r counts from Sunday as 0, the machine from Monday as 1: Sunday becomes (0 + 6) % 7 +
    // 1 = 7 and Monday becomes 1.
    EXPECT_EQ(pop_value(h.m), static_cast<uint32_t>((t.tm_wday + 6) % 7 + 1));
    // add_seconds against gmtime_r of the moved time.
    const int32_t seconds = static_cast<int32_t>(random());
    builtin_args add;
    add.slot = first_extended_slot + P_ADD_SECONDS;
    add.addresses[0] = record;
    add.values[0] = static_cast<uint32_t>(seconds);
    add.destination = h.reserve(28);
    const runtime_error_code r = machine_builtins().bodies[add.slot](h.m, add);
    const std::time_t moved = static_cast<std::time_t>(unix_seconds + seconds);
    std::tm u{};
    gmtime_r(&moved, &u);
    // A moved date outside 1901..9999 has to be refused, and then there is no result to compare.
    if (u.tm_year + 1900 < 1901 || u.tm_year + 1900 > 9999) {
      EXPECT_EQ(r, E_BAD_ARGUMENT);
      continue;
    }
    ASSERT_EQ(r, SUCCESS);
    const int32_t expected[7] = {u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, 123};
    for (int k = 0; k < 7; k++) {
      EXPECT_EQ(static_cast<int32_t>(load_u32(h.m, add.destination + 4 * static_cast<uint32_t>(k))), expected[k]) << k;
    }
  }
}

}  // namespace
}  // namespace tavrin::script
