/*
 * Checks how raw content is split into a header and entries, how a record gives its items back,
 * how an image grows and shrinks in steps, and how names match search words. The record and
 * resample tests build their own data. The search tests share the global search_words, so their
 * fixture clears it before and after each test. Words are folded when they are stored, while names
 * are passed on unfolded, so matching has to fold the name itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/object_container_record.h"
#include "client/core/resample_steps.h"
#include "client/core/search_words.h"

namespace tavrin {
namespace {

TEST(ObjectContainerRecord, ContentIsSplitIntoHeaderAndWholeEntries) {
  struct split_case {
    size_t length;
    bool made;
    size_t entries;
  };
  // The header takes 2640 bytes and each entry 80; a rest too short for an entry is dropped. So
  // 2640 + 3 * 80 + 5 gives three entries and leaves five bytes.
  const split_case cases[] = {
      {0, false, 0}, {2639, false, 0}, {2640, true, 0}, {2640 + 79, true, 0},
      {2640 + 80, true, 1}, {2640 + 3 * 80 + 5, true, 3},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> content(c.length);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i % 251);
    object_container_header header{};
    // Seven stale entries show both outcomes: a refused content leaves them alone, an accepted one
    // replaces them.
    std::vector<object_container_entry> entries(7);
    EXPECT_EQ(copy_header_and_entries(entries, header, content.data(), content.size()), c.made);
    if (!c.made) {
      EXPECT_EQ(entries.size(), 7u) << "nothing is made from a short content";
      continue;
    }
    EXPECT_EQ(header[2639], uint8_t(2639 % 251));
    ASSERT_EQ(entries.size(), c.entries);
    if (c.entries > 0) {
      EXPECT_EQ(entries.back()[79], uint8_t((2640 + c.entries * 80 - 1) % 251));
    }
  }
}

TEST(ObjectContainerRecord, ReleaseGivesEveryItemBackAndClears) {
  object_container_record record;
  record.header[5] = 1;
  record.entries.resize(3);
  int released = 0;
  for (int i = 0; i < 4; ++i) record.items.push_back({{}, [&] { ++released; }});
  // A fifth item without a callback must be passed over, so the count stays at 4.
  record.items.push_back({{}, {}});
  release_object_container_record(record);
  EXPECT_EQ(released, 4);
  EXPECT_TRUE(record.items.empty());
  EXPECT_TRUE(record.entries.empty());
  EXPECT_EQ(record.header[5], 0);
}

TEST(ResampleSteps, GrowsByAQuarterAndShrinksAtOnce) {
  std::vector<uint32_t> sizes;
  // Ends only if growth lands exactly on the target: 195 gives 243 (243.75 cut), then 303 is
  // capped to 256.
  for (uint32_t s = 100; s != 256; s = next_resample_size(s, 256)) sizes.push_back(next_resample_size(s, 256));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{125, 156, 195, 243, 256}));
  EXPECT_EQ(next_resample_size(512, 100), 100u);
  // A quarter of 1 rounds down to 0, so growth needs a minimum of one or it would never end.
  EXPECT_EQ(next_resample_size(1, 10), 2u);
  EXPECT_EQ(next_resample_size(3, 3), 3u);

  rgba_image image;
  image.width = image.height = 100;
  image.pixels.assign(100 * 100 * 4, 200);
  ASSERT_EQ(resample_in_steps(image, 256, 64, false, true), 0);
  EXPECT_EQ(image.width, 256u);
  EXPECT_EQ(image.height, 64u);
  EXPECT_EQ(image.pixels.size(), 256u * 64 * 4);
  EXPECT_EQ(resample_in_steps(image, 0, 10, false, false), -1);
}

class SearchWords : public ::testing::Test {
 protected:
  void SetUp() override { search_words = {}; }
  void TearDown() override { search_words = {}; }
  static void set_word(size_t slot, const std::u16string& word) {
    // Without this, "asa" stored after "strasse" would read "asaasse".
    search_words[slot] = {};
    for (size_t i = 0; i < word.size() && i < search_word_length; ++i)
      search_words[slot][i] = fold_search_char(word[i]);
  }
  static bool matches(const std::u16string& name) {
    // A name that fills the buffer has no closing zero, so matching must stop at the length.
    char16_t text[search_word_length] = {};
    for (size_t i = 0; i < name.size() && i < search_word_length; ++i) text[i] = name[i];
    return matches_search_words(text);
  }
};

TEST_F(SearchWords, EmptyWordsMatchEveryName) {
  EXPECT_TRUE(matches(u""));
  EXPECT_TRUE(matches(u"Any Name"));
}

TEST_F(SearchWords, WordsOccurAnywhereInTheName) {
  set_word(0, u"sun");
  for (const char16_t* name : {u"Sunrise", u"The Sun Hall", u"Midsun"}) {
    EXPECT_TRUE(matches(name)) << std::u16string(name).size();
  }
  EXPECT_FALSE(matches(u"Su"));
  set_word(1, u"hall");
  // Every word set must occur, not just one.
  EXPECT_TRUE(matches(u"The Sun Hall"));
  EXPECT_FALSE(matches(u"Sunrise"));
  std::u16string full(32, u'x');
  set_word(0, full);
  set_word(1, u"");
  EXPECT_TRUE(matches(std::u16string(32, u'X')));
  EXPECT_FALSE(matches(std::u16string(31, u'X')));
}

TEST_F(SearchWords, AccentsFoldAsTheTableSays) {
  struct fold_case {
    std::u16string name, word;
    bool match;
  };
  const fold_case cases[] = {
      {u"caf\u00e9", u"CAFE", true},      {u"CAF\u00c9", u"cafe", true},
      {u"cafe", u"caf\u00e9", true},      {u"CAF\u00c9", u"caf\u00e9", true},
      {u"\u00c8re", u"\u00e8re", false},  {u"\u00c8re", u"\u00c8RE", true},
      {u"Stra\u00dfe", u"strase", true},  {u"Stra\u00dfe", u"strasse", false},
      {u"\u00c5sa", u"asa", true},        {u"\u00c1sa", u"asa", false},
      {u"\u00ffes", u"YES", true},        {u"\u00f5a", u"oa", false},
  };
  for (const fold_case& c : cases) {
    set_word(0, c.word);
    EXPECT_EQ(matches(c.name), c.match) << std::string(c.word.begin(), c.word.end());
  }
}

}  // namespace
}  // namespace tavrin
