#include "gui/line_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

std::vector<std::u16string> contents(const line_store& store) {
  std::vector<std::u16string> out;
  for (int32_t i = 1; i <= store.count(); ++i) out.push_back(store.at(i));
  return out;
}

// Random edits on a store and on a plain vector side by side, with copies
// taken along the way: every copy keeps the lines it had when it was made.
TEST(LineStore, EditsMatchAPlainVectorAndCopiesStayAsTheyWere) {
  std::mt19937 rng(11);
  line_store store;
  std::vector<std::u16string> plain;
  std::vector<std::pair<line_store, std::vector<std::u16string>>> copies;
  for (int step = 0; step < 4000; ++step) {
    const std::u16string text = u"line " + std::u16string(size_t(rng() % 12), char16_t(u'a' + step % 26));
    const int32_t count = store.count();
    const uint32_t what = rng() % 10;
    if (count == 0 || what < 5) {
      const int32_t at = int32_t(rng() % uint32_t(count + 1)) + 1;
      store.insert(at, text);
      plain.insert(plain.begin() + (at - 1), text);
    } else if (what < 8) {
      const int32_t at = int32_t(rng() % uint32_t(count)) + 1;
      store.remove(at);
      plain.erase(plain.begin() + (at - 1));
    } else {
      const int32_t at = int32_t(rng() % uint32_t(count)) + 1;
      store.replace(at, text);
      plain[size_t(at - 1)] = text;
    }
    if (step % 97 == 0) copies.emplace_back(store, plain);
  }
  EXPECT_EQ(contents(store), plain);
  for (const auto& [copy, lines] : copies) EXPECT_EQ(contents(copy), lines);
  EXPECT_GT(store.count(), 2 * line_chunk_limit);
}

TEST(LineStore, SameLinesComparesTextNotSharing) {
  line_store a;
  for (int i = 0; i < 300; ++i) a.insert(a.count() + 1, u"x" + std::u16string(size_t(i % 7), u'y'));
  line_store b = a;
  EXPECT_TRUE(a.same_lines(b));
  b.replace(150, u"changed");
  EXPECT_FALSE(a.same_lines(b));
  b.replace(150, a.at(150));
  EXPECT_TRUE(a.same_lines(b));
  // The same lines built apart, in other chunks.
  line_store c;
  for (int i = 299; i >= 0; --i) c.insert(1, a.at(i + 1));
  EXPECT_TRUE(a.same_lines(c));
  c.remove(300);
  EXPECT_FALSE(a.same_lines(c));
}

}  // namespace
}  // namespace tavrin
