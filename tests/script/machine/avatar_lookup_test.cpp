// The search of an account by a typed avatar name and its text helpers:
// the folding of accents and case, the bounded edit distance against a
// plain full-matrix one, the narrowing of texts, and the scan of accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "script/machine/avatar_lookup.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_signature2.h"
#include "server_builtins_fixture.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// The plain full-matrix distance the bounded one must equal.
uint32_t reference_distance(const std::u16string& a, const std::u16string& b) {
  std::vector<std::vector<uint32_t>> d(a.size() + 1, std::vector<uint32_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = uint32_t(i);
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = uint32_t(j);
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
  return d[a.size()][b.size()];
}

uint32_t distance(const std::u16string& a, const std::u16string& b, uint32_t bound = UINT32_MAX) {
  return edit_distance(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), 1, 1, 1, bound);
}

std::u16string random_text(std::mt19937& random, uint32_t longest) {
  // A small alphabet makes near and equal texts common.
  const std::u16string letters = u"abcAB\u00e9E ";
  std::u16string text(random() % (longest + 1), u'a');
  for (char16_t& c : text) c = letters[random() % letters.size()];
  return text;
}

TEST(EditDistance, EqualsTheFullMatrixOnRandomPairs) {
  std::mt19937 random(7);
  for (int n = 0; n < 100000; n++) {
    const std::u16string a = random_text(random, 12);
    const std::u16string b = random_text(random, 12);
    const uint32_t plain = reference_distance(a, b);
    ASSERT_EQ(distance(a, b), plain) << n;
    // Under a bound: the same answer up to it, bound + 1 beyond.
    const uint32_t bound = random() % 8;
    ASSERT_EQ(distance(a, b, bound), plain <= bound ? plain : bound + 1) << n;
  }
}

TEST(EditDistance, CountsUpToTheFirstZeroWithinTheCount) {
  const char16_t a[] = {u'a', u'b', 0, u'z'};
  const char16_t b[] = {u'a', u'b', u'c'};
  EXPECT_EQ(edit_distance(a, 4, b, 3, 1, 1, 1), 1u);
  EXPECT_EQ(edit_distance(a, 4, b, 2, 1, 1, 1), 0u);
  EXPECT_EQ(edit_distance(a, 0, b, 3, 1, 1, 1), 3u);
  // The costs are the caller's: two deletions at 5.
  EXPECT_EQ(edit_distance(b, 3, a, 1, 1, 5, 1), 10u);
}

TEST(FoldName, DropsTheAccentsOfItsTableThenRaisesLetters) {
  struct fold_case {
    std::u16string in, out;
  };
  const fold_case cases[] = {
      {u"àáâäå ÀÄÅ", u"AAAAA AAA"},
      {u"çÇèéêëÉìíîïñÑ", u"CCEEEEEIIIINN"},
      {u"òóôöÖßùúûüÜÿ", u"OOOOOSUUUUUY"},
      {u"ÁÈÔãõý", u"ÁÈÔãõý"},  // outside the table, and not a..z
      {u"abc xyz 09_", u"ABC XYZ 09_"},
  };
  for (const fold_case& c : cases) {
    std::u16string text = c.in;
    fold_name(text.data(), uint32_t(text.size()));
    EXPECT_TRUE(text == c.out) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(NarrowText, CutsAtCapacityAndMarksWideUnits) {
  uint8_t out[6];
  std::memset(out, 0x55, sizeof out);
  const std::u16string text = u"a\u0101b\u00ffcdefg";
  narrow_text(out, text.data(), uint32_t(text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "a?b\xff" "cd");
  const char16_t short_text[] = {u'x', 0, u'y'};
  narrow_text(out, short_text, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string("x\0\0\0\0\0", 6));
}

class AvatarKeyTest : public ServerBuiltinsTest {
 protected:
  // An account of 16 bytes of `who` whose name is `name` (and number), last
  // logged in on `day`.
  static void put_named_account(const uint8_t who[16], const std::u16string& name, uint32_t number, uint32_t day) {
    uint8_t row[account_record_size] = {};
    std::memcpy(row + account_signature, who, 16);
    avatar_name_record record;
    std::copy(name.begin(), name.end(), record.name.begin());
    record.number = number;
    record.write(row + account_current_name);
    put_u32le(row + account_server_day_last_login, day);
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  static void put_named_account(uint8_t who, const std::u16string& name, uint32_t day) {
    uint8_t key[16];
    std::memset(key, who, 16);
    put_named_account(key, name, 0, day);
  }
  // The first byte of the key found, 0 for the zero key.
  static uint8_t found(const std::u16string& name) {
    uint8_t key[16];
    uint32_t visited = 0;
    find_avatar_key(name.data(), uint32_t(name.size()), key, visited);
    return key[0];
  }
};

TEST_F(AvatarKeyTest, FindsTheNearestNameWithTheOlderLoginOnEqualScores) {
  put_named_account(0x01, u"E", 300);
  put_named_account(0x02, u"e", 200);
  put_named_account(0x03, u"Marguerite", 100);
  put_named_account(0x04, u"Paul", 50);
  put_named_account(0x05, u"Paul", 40);
  struct lookup_case {
    std::u16string name;
    uint8_t expected;
  };
  const lookup_case cases[] = {
      {u"", 0},
      {u"\u00e9", 0x02},         // 1 + 0 against both "E" and "e": the older login
      {u"x", 0},                 // a one-unit name needs a score of at most 1
      {u"marguerite", 0x03},     // 1 + 0
      {u"Margarite", 0x03},      // 2 + 2 is within 9
      {u"Paul", 0x04},           // exact: the scan stops at the first
      {u"zzzzzzzzzz", 0},        // farther than its own length from every name
      {std::u16string(69, u'P'), 0},
  };
  for (const lookup_case& c : cases)
    EXPECT_EQ(found(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
}

TEST_F(AvatarKeyTest, TheEarlyStopNeverChangesTheAnswer) {
  // The answer of a scan with unbounded distances, on the same accounts.
  std::mt19937 random(11);
  struct account {
    std::u16string shown, folded;
    std::vector<uint8_t> key;
  };
  std::vector<account> accounts;  // latest login first
  server_transaction transaction;  // one commit for all the rows
  for (uint32_t n = 0; n < 10000; n++) {
    uint8_t key[16] = {};
    put_u32le(key, n + 1);
    std::u16string name = random_text(random, 10);
    if (name.empty()) name = u"a";
    put_named_account(key, name, 0, 20000 - n);
    avatar_name_text shown;
    avatar_name_record record;
    std::copy(name.begin(), name.end(), record.name.begin());
    format_avatar_name(record, shown);
    const str16_desc text = text_of(shown);
    account a{std::u16string(text.data(), text.size()), {}, std::vector<uint8_t>(key, key + 16)};
    a.folded = a.shown;
    fold_name(a.folded.data(), uint32_t(a.folded.size()));
    accounts.push_back(a);
  }
  for (int q = 0; q < 12; q++) {
    std::u16string name = random_text(random, 9);
    if (name.empty()) name = u"b";
    std::u16string folded = name;
    fold_name(folded.data(), uint32_t(folded.size()));
    std::vector<uint8_t> expected(16, 0);
    uint32_t best = uint32_t(name.size());
    for (const account& a : accounts) {
      const uint32_t score = reference_distance(name, a.shown) + reference_distance(folded, a.folded);
      if (score > best) continue;
      expected = a.key;
      best = score;
      if (score == 0) break;
    }
    uint8_t key[16];
    uint32_t visited = 0;
    find_avatar_key(name.data(), uint32_t(name.size()), key, visited);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), expected) << q;
  }
}

// The walk spread over parts of a few accounts each.
class SpreadAvatarKeyTest : public AvatarKeyTest {
 protected:
  // Accounts 1..100, logged in on days 1001..1100, all far from the
  // searched names.
  static void put_fillers() {
    for (uint32_t n = 1; n <= 100; n++) {
      uint8_t key[16] = {};
      put_u32le(key, n);
      put_named_account(key, u"Wwwwwwwwww", n, 1000 + n);
    }
  }
  // Calls the part until the walk ends (between the first and the second
  // part, `between` runs): the first byte of the key found, and the parts.
  static uint8_t walk(const std::u16string& name, uint32_t budget, uint32_t& parts,
                      const std::function<void()>& between = {}) {
    uint8_t scan[avatar_key_scan_size] = {};
    uint8_t key[16];
    uint32_t visited = 0;
    parts = 0;
    for (;;) {
      const bool ended = find_avatar_key_part(name.data(), uint32_t(name.size()), scan, budget, key, visited);
      EXPECT_LE(visited, budget);
      if (++parts == 1 && between) between();
      if (ended) break;
      if (parts > 100000) {
        ADD_FAILURE() << "the walk does not end";
        break;
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(scan, scan + avatar_key_scan_size), std::vector<uint8_t>(avatar_key_scan_size, 0));
    return key[0];
  }
  static void remove_account(uint8_t who) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    delete_row(server_tables[table_signature2], row, sizeof row, "signature");
  }
};

TEST_F(SpreadAvatarKeyTest, PartsAnswerAsOneWalk) {
  std::mt19937 random(69);
  server_transaction transaction;
  for (uint32_t n = 0; n < 1000; n++) {
    uint8_t key[16] = {};
    put_u32le(key, n + 1);
    std::u16string name = random_text(random, 8);
    if (name.empty()) name = u"a";
    put_named_account(key, name, 0, 1 + n % 400);  // many equal days: the signature orders them
  }
  for (int q = 0; q < 20; q++) {
    std::u16string name = random_text(random, 8);
    if (name.empty()) name = u"b";
    uint8_t one[16];
    uint32_t visited = 0;
    find_avatar_key(name.data(), uint32_t(name.size()), one, visited);
    for (uint32_t budget : {1u, 7u, 256u}) {
      uint8_t scan[avatar_key_scan_size] = {};
      uint8_t key[16];
      uint32_t parts = 0, read = 0;
      while (!find_avatar_key_part(name.data(), uint32_t(name.size()), scan, budget, key, visited)) {
        read += visited;
        ++parts;
      }
      read += visited;
      EXPECT_EQ(std::vector<uint8_t>(key, key + 16), std::vector<uint8_t>(one, one + 16)) << q << " " << budget;
      // Every account is read once, the budget's worth a part.
      EXPECT_LE(read, 1000u) << q << " " << budget;
      if (budget == 1) {
        EXPECT_EQ(parts + 1, read) << q;
      }
    }
  }
}

TEST_F(SpreadAvatarKeyTest, AccountsChangedBetweenPartsGiveTheAnswerOfTheAccountsStillInPlace) {
  put_fillers();
  uint32_t parts = 0;
  // The first part reads days 1100..1091. An account logging in now lands
  // before the walk's place: this walk answers without it, the next one
  // finds it.
  EXPECT_EQ(walk(u"Zora", 10, parts, [] { put_named_account(0xA1, u"Zora", 5000); }), 0);
  EXPECT_GT(parts, 1u);
  EXPECT_EQ(walk(u"Zora", 10, parts), 0xA1);
  remove_account(0xA1);
  // One added behind the walk's place is found.
  EXPECT_EQ(walk(u"Zora", 10, parts, [] { put_named_account(0xA2, u"Zora", 1); }), 0xA2);
  // One removed before the walk reaches it is not.
  EXPECT_EQ(walk(u"Zora", 10, parts, [] { remove_account(0xA2); }), 0);
  // The best one so far, removed: the walk starts again and answers as one
  // walk over the accounts left.
  put_named_account(0xA3, u"Zora", 1095);
  put_named_account(0xA4, u"Zorb", 1060);
  EXPECT_EQ(walk(u"Zorx", 10, parts), 0xA4);  // equal scores: the older login
  EXPECT_EQ(walk(u"Zorx", 10, parts, [] { remove_account(0xA4); }), 0xA3);
  put_named_account(0xA5, u"Zorb", 1096);
  uint32_t unchanged_parts = 0;
  EXPECT_EQ(walk(u"Zorx", 10, unchanged_parts), 0xA3);
  EXPECT_EQ(walk(u"Zorx", 10, parts, [] { remove_account(0xA3); }), 0xA5);
  EXPECT_GT(parts, unchanged_parts);  // it went over the accounts again
  uint32_t one_walk_parts = 0;
  EXPECT_EQ(walk(u"Zorx", 1000, one_walk_parts), 0xA5);
  EXPECT_EQ(one_walk_parts, 1u);
}

TEST_F(SpreadAvatarKeyTest, TheBuiltinGoesOnInTheNextRunUntilItsWalkEnds) {
  {
    server_transaction transaction;
    for (uint32_t n = 1; n <= 600; n++) {
      uint8_t key[16] = {};
      put_u32le(key, n);
      put_named_account(key, u"Wwwwwwwwww", n, 1000 + n);
    }
    put_named_account(0xA6, u"Zora", 1);  // read last
  }
  script::script_instance instance;
  ASSERT_TRUE(load("key found; event start() { found = avatar_key(\"zora\"); }", 900, instance));
  // Each run is stored in its suspended form and loaded again.
  const script::event_outcome outcome = script::run_event(instance, 0, script::default_slice_limit, true);
  EXPECT_EQ(outcome.result, script::SUCCESS) << outcome.error_text;
  EXPECT_EQ(outcome.runs, (601 + avatar_key_rows_per_run - 1) / avatar_key_rows_per_run);
  ASSERT_GE(instance.globals.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(instance.globals.begin(), instance.globals.begin() + 16), std::vector<uint8_t>(16, 0xA6));
}

}  // namespace
}  // namespace tavrin::test
