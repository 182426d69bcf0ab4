// The domain directory: word lists of domains, the order of entries under
// insertion, removal, repositioning and rebasing (against a brute-force
// reference that re-sorts a plain list after every step), the tie rules,
// and the build from a database of own and imported domains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/domain_directory.h"
#include "server/services/domain_lookup.h"
#include "server/services/domain_words.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin {
namespace {

void put_text(uint8_t* at, const std::u16string& text, size_t units) {
  for (size_t i = 0; i < text.size() && i < units; ++i) put_u16le(at + 2 * i, uint16_t(text[i]));
}

std::vector<uint16_t> words_of(const std::u16string& name, const std::u16string& description) {
  uint8_t name_bytes[64] = {}, description_bytes[256] = {};
  put_text(name_bytes, name, 32);
  put_text(description_bytes, description, 128);
  uint16_t words[domain_word_capacity];
  uint32_t count = 0;
  extract_domain_words(name_bytes, description_bytes, domain_word_capacity, words, count);
  return std::vector<uint16_t>(words, words + count);
}

// The words as "LEN:TEXT" items.
std::vector<std::string> spelled(const std::vector<uint16_t>& words) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size();) {
    std::string item = std::to_string(words[i]) + ":";
    for (size_t k = 1; k <= words[i]; ++k) item += char(words[i + k] < 128 ? words[i + k] : '?');
    out.push_back(item);
    i += 1 + words[i];
  }
  return out;
}

TEST(DomainWords, ListsOfNamesAndDescriptions) {
  std::vector<uint16_t> cafe = words_of(u"Caf\u00E9-Bar \u00CA24 x", u"");
  EXPECT_EQ(cafe.size(), 12u);
  EXPECT_EQ(spelled(cafe), (std::vector<std::string>{"4:CAFE", "3:BAR", "2:24"}));

  // Five full lines of 32 letters: 165 units, and the lines never join.
  std::u16string line(32, u'q');
  std::vector<uint16_t> full = words_of(line, line + line + line + line);
  EXPECT_EQ(full.size(), 165u);
  EXPECT_EQ(spelled(full), std::vector<std::string>(5, "32:" + std::string(32, 'Q')));

  // No word (one-character runs, unfolded Latin-1 letters): the single unit 0.
  EXPECT_EQ(words_of(u"a b \u00C1\u00C2 -- 7", u"x"), (std::vector<uint16_t>{0}));

  // A line ends at its zero unit; units from 256 up are word characters; the
  // sharp s folds to s and is upper-cased; the description's lines are read
  // one by one (a word cut by a line end is two runs).
  std::u16string description(30, u' ');
  description += u"efghij";
  description += u'\0';
  description += u"kl";
  std::vector<uint16_t> mixed = words_of(u"Stra\u00DFe \u4E2D\u6587", description);
  EXPECT_EQ(spelled(mixed), (std::vector<std::string>{"6:STRASE", "2:??", "2:EF", "4:GHIJ"}));
}

TEST(DomainWords, TextWordsStopAtTheCapacity) {
  uint8_t text[20] = {};
  put_text(text, u"abc defg hi", 10);
  uint16_t words[8];
  uint32_t count = 0;
  add_text_words(count, words, 8, text, 10);  // "abc" fits (4), "defg" does not (5)
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(spelled(std::vector<uint16_t>(words, words + count)),
            (std::vector<std::string>{"3:ABC"}));
}

const uint8_t other_server[8] = {9, 8, 7, 6, 5, 4, 3, 2};

std::vector<uint8_t> domain_row(uint32_t id, float traffic, uint32_t stamp,
                                const std::u16string& name, bool exported = true,
                                uint8_t flag = 0) {
  std::vector<uint8_t> row(domain_row_size, 0);
  put_u32le(row.data() + domain_row_id, id);
  put_text(row.data() + domain_name, name, 32);
  row[domain_listed] = exported ? 1 : 0;
  row[domain_arrival_flag] = 1;
  put_f32le(row.data() + domain_traffic, traffic);
  put_u32le(row.data() + domain_traffic_stamp, stamp);
  row[domain_card_byte] = flag;
  return row;
}

std::vector<uint8_t> imported_row(const uint8_t server[8], uint32_t id, float traffic,
                                  const std::u16string& name, uint8_t flag = 0) {
  std::vector<uint8_t> row(ext2_dom_row_size, 0);
  std::memcpy(row.data() + ext2_dom_server_id, server, 8);
  put_u32le(row.data() + ext2_dom_domain_id, id);
  put_text(row.data() + ext2_dom_name, name, 32);
  put_f32le(row.data() + ext2_dom_traffic, traffic);
  row[ext2_dom_flag_c] = flag;
  return row;
}

// What a test compares: each entry with its own words.
struct model_entry {
  std::vector<uint8_t> server;
  uint32_t domain_id;
  float traffic;
  uint8_t flag;
  std::vector<uint16_t> words;
  bool operator==(const model_entry&) const = default;
};

std::vector<model_entry> current_directory() {
  std::vector<model_entry> out;
  auto words = directory_words();
  size_t offset = 0;
  for (const directory_entry& e : directory_entries()) {
    EXPECT_GE(e.word_count, 1u);
    EXPECT_LE(offset + e.word_count, words.size());
    out.push_back(
        {std::vector<uint8_t>(e.server_id, e.server_id + 8), e.domain_id, e.traffic, e.flag,
         std::vector<uint16_t>(words.begin() + offset, words.begin() + offset + e.word_count)});
    offset += e.word_count;
  }
  EXPECT_EQ(offset, words.size());
  return out;
}

std::vector<uint8_t> own_id() { return std::vector<uint8_t>(server_id.begin(), server_id.end()); }

class DirectoryOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < server_id.size(); ++i) server_id[i] = uint8_t(0xA0 + i);
    reset_domain_directory(1000);
  }
};

TEST_F(DirectoryOrder, EqualTrafficGoesAfterAndFirstOwnEntry) {
  std::vector<uint8_t> own = domain_row(4, 5.0f, 1000, u"home");
  refresh_listed_domain(own.data());
  uint16_t words[] = {0};
  insert_directory_entry({{9, 8, 7, 6, 5, 4, 3, 2}, 11, 0, 5.0f, 0}, words, 1);
  insert_directory_entry({{9, 8, 7, 6, 5, 4, 3, 2}, 12, 0, 7.0f, 0}, words, 1);
  auto d = current_directory();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].domain_id, 12u);
  EXPECT_EQ(d[1].server, own_id());  // the own domain stays before the equal import
  EXPECT_EQ(d[2].domain_id, 11u);

  // A flagged own entry counts for the login only with include_flagged.
  std::vector<uint8_t> flagged = domain_row(3, 9.0f, 1000, u"busy", true, 1);
  refresh_listed_domain(flagged.data());
  uint32_t id = 0;
  EXPECT_TRUE(find_own_listed_domain(true, id));
  EXPECT_EQ(id, 3u);
  EXPECT_TRUE(find_own_listed_domain(false, id));
  EXPECT_EQ(id, 4u);
  EXPECT_TRUE(first_directory_domain_of_server(other_server, false, id));
  EXPECT_EQ(id, 12u);

  // Unlisting takes the entry out; a blocked domain is not put back.
  own[domain_blocked] = 1;
  refresh_listed_domain(own.data());
  flagged[domain_arrival_flag] = 2;  // lowest bit clear
  refresh_listed_domain(flagged.data());
  EXPECT_FALSE(find_own_listed_domain(true, id));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(current_directory().size(), 2u);
}

TEST_F(DirectoryOrder, RepositionRebasesAndMovesTheBlock) {
  refresh_listed_domain(domain_row(1, 8.0f, 1000, u"one word").data());
  refresh_listed_domain(domain_row(2, 4.0f, 1000, u"two words here").data());
  refresh_listed_domain(domain_row(3, 2.0f, 1000, u"three").data());
  // Domain 3 gains traffic one day after the reference time: everything is
  // referred to that stamp + 288 (two days on: a quarter), 3's 16 to one day
  // on (8), which puts it first.
  reposition_own_domain(domain_row(3, 16.0f, 1288, u"ignored").data());
  EXPECT_EQ(directory_reference_time(), 1576u);
  auto d = current_directory();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].domain_id, 3u);
  EXPECT_EQ(d[0].traffic, 8.0f);
  EXPECT_EQ(spelled(d[0].words), (std::vector<std::string>{"5:THREE"}));  // its words moved along
  EXPECT_EQ(d[1].traffic, 2.0f);                                          // 8 referred two days on
  EXPECT_EQ(d[2].traffic, 1.0f);
  EXPECT_EQ(spelled(d[2].words), (std::vector<std::string>{"3:TWO", "5:WORDS", "4:HERE"}));
  // A move towards the end, and a domain that is not exported stays put.
  reposition_own_domain(domain_row(3, 0.5f, 1576, u"").data());
  EXPECT_EQ(current_directory().back().domain_id, 3u);
  reposition_own_domain(domain_row(1, 100.0f, 1576, u"", false).data());
  EXPECT_EQ(current_directory().front().domain_id, 1u);
  EXPECT_EQ(current_directory().front().traffic, 2.0f);
}

// Random steps on the directory beside a plain list re-sorted (stably, by
// falling traffic) after every step. Traffic values are distinct odd numbers
// times powers of two, so every order is fully determined and every value
// exact.
TEST_F(DirectoryOrder, RandomStepsMatchAResortedList) {
  std::mt19937 random(2718);
  std::vector<model_entry> reference;
  uint32_t reference_time = 1000;
  uint32_t next_odd = 1;
  auto fresh_traffic = [&] {
    next_odd += 2;
    return float(next_odd) * float(1u << (random() % 4));
  };
  auto resort = [&] {
    std::stable_sort(
        reference.begin(), reference.end(),
        [](const model_entry& a, const model_entry& b) { return a.traffic > b.traffic; });
  };
  auto remove_from_reference = [&](const std::vector<uint8_t>& server, uint32_t id) {
    std::erase_if(reference,
                  [&](const model_entry& e) { return e.server == server && e.domain_id == id; });
  };
  auto rebase_reference = [&](uint32_t now) {
    if (now <= reference_time) return;
    ASSERT_EQ(now, reference_time + 288);  // the only later stamps the steps use
    for (model_entry& e : reference) e.traffic *= 0.25f;
    reference_time = now + 288;
  };
  auto random_name = [&] {
    std::u16string name;
    size_t length = random() % 32;
    for (size_t i = 0; i < length; ++i)
      name += char16_t(random() % 3 == 0 ? u' ' : u'a' + random() % 26);
    return name;
  };
  const std::vector<uint8_t> other(other_server, other_server + 8);

  for (int step = 0; step < 4000; ++step) {
    uint32_t id = 1 + random() % 60;
    switch (random() % 6) {
      case 0: {  // an own domain's text changed (sometimes at a later stamp)
        uint32_t stamp = reference_time + (random() % 64 == 0 ? 288 : 0);
        float traffic = fresh_traffic();
        bool exported = random() % 5 != 0;
        std::u16string name = random_name();
        refresh_listed_domain(domain_row(id, traffic, stamp, name, exported).data());
        remove_from_reference(own_id(), id);
        if (exported) {
          rebase_reference(stamp);
          float referred = stamp == reference_time ? traffic : traffic * 0.5f;
          reference.push_back({own_id(), id, referred, 0, words_of(name, u"")});
        }
        break;
      }
      case 1:
      case 2: {  // an imported domain arrives again
        std::vector<uint16_t> words(1 + random() % domain_word_capacity);
        for (uint16_t& w : words) w = uint16_t(random());
        float traffic = fresh_traffic();
        uint8_t flag = uint8_t(random() % 2);
        remove_directory_entry(other_server, id);
        directory_entry e{{}, id, 0, traffic, flag};
        std::memcpy(e.server_id, other_server, 8);
        insert_directory_entry(e, words.data(), uint32_t(words.size()));
        remove_from_reference(other, id);
        reference.push_back({other, id, traffic, flag, words});
        break;
      }
      case 3: {  // removal, of present and absent entries alike
        bool own = random() % 2 == 0;
        remove_directory_entry(own ? server_id.data() : other_server, id);
        remove_from_reference(own ? own_id() : other, id);
        break;
      }
      case 4: {  // an own domain's traffic changed
        uint32_t stamp = reference_time + (random() % 64 == 0 ? 288 : 0);
        float traffic = fresh_traffic();
        bool exported = random() % 8 != 0;
        reposition_own_domain(domain_row(id, traffic, stamp, u"", exported).data());
        rebase_reference(stamp);
        if (exported)
          for (model_entry& e : reference)
            if (e.server == own_id() && e.domain_id == id)
              e.traffic = stamp == reference_time ? traffic : traffic * 0.5f;
        break;
      }
      case 5:  // the clock moves on: no change before the reference time, then a day
        rebase_directory_traffic(reference_time - uint32_t(random() % 2));
        if (random() % 40 == 0) {
          rebase_directory_traffic(reference_time + 288);
          rebase_reference(reference_time + 288);
        }
        break;
    }
    resort();
    ASSERT_EQ(directory_reference_time(), reference_time) << "step " << step;
    ASSERT_EQ(current_directory(), reference) << "step " << step;
  }
  EXPECT_GT(reference.size(), 20u);
}

// A database with own and imported domains, built on a port that imports
// them and on one that does not.
class DirectoryBuild : public test::CoreDatabaseTest {
 protected:
  static uint64_t noon() { return 134000000000000000ull; }
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    set_server_clock_source(noon);
    load_server_id();
    now_ = get_server_time(288);
  }
  void TearDown() override {
    set_running_server(server_settings{}, false);
    set_server_clock_source(nullptr);
    CoreDatabaseTest::TearDown();
  }
  void store(uint32_t slot, const std::vector<uint8_t>& row) {
    insert_row(server_tables[slot], row.data(), row.size());
  }
  void build_on(uint16_t port) {
    server_settings settings;
    settings.port = port;
    set_running_server(settings, false);
    build_domain_directory();
  }
  uint32_t now_ = 0;
};

TEST_F(DirectoryBuild, OwnAndImportedDomainsByPort) {
  // Own domains are referred from their stamps to tomorrow (the reference
  // time); blocked and unlisted ones stay out.
  store(table_domain5, domain_row(7, 8.0f, now_, u"Seven Seas"));
  store(table_domain5, domain_row(5, 32.0f, now_ - 288, u"Five"));
  std::vector<uint8_t> blocked = domain_row(6, 1000.0f, now_, u"Blocked");
  blocked[domain_blocked] = 1;
  store(table_domain5, blocked);
  store(table_domain5, domain_row(9, 1000.0f, now_, u"Unlisted", false));
  std::vector<uint8_t> description_only = domain_row(8, 2.0f, now_ + 288, u"");
  put_text(description_only.data() + domain_description, u"line one", 32);
  store(table_domain5, description_only);
  // Imported: halved (referred one day on); 8 halved ties with own domain 7.
  store(table_ext2_dom, imported_row(other_server, 7, 8.0f, u"Far seven", 1));
  store(table_ext2_dom, imported_row(other_server, 1, 64.0f, u"Far one"));

  build_on(13500);
  EXPECT_EQ(directory_reference_time(), now_ + 288);
  auto d = current_directory();
  const std::vector<uint8_t> other(other_server, other_server + 8);
  // Own 7 and the imported 7 tie at 4: the own one first.
  const std::vector<model_entry> expected = {
      {other, 1, 32.0f, 0, words_of(u"Far one", u"")},
      {own_id(), 5, 8.0f, 0, words_of(u"Five", u"")},
      {own_id(), 7, 4.0f, 0, words_of(u"Seven Seas", u"")},
      {other, 7, 4.0f, 1, words_of(u"Far seven", u"")},
      {own_id(), 8, 2.0f, 0, words_of(u"", u"line one")},
  };
  EXPECT_EQ(d, expected);

  // Imported rows enter again through the export's calls.
  std::vector<uint8_t> again = imported_row(other_server, 1, 1.0f, u"Far one now");
  index_imported_domain(again.data());
  d = current_directory();
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d.back().domain_id, 1u);
  EXPECT_EQ(d.back().traffic, 0.5f);
  EXPECT_EQ(spelled(d.back().words), (std::vector<std::string>{"3:FAR", "3:ONE", "3:NOW"}));
  forget_imported_domain(again.data(), 1);
  forget_imported_domain(again.data(), 1);  // absent: nothing
  EXPECT_EQ(current_directory().size(), 4u);

  for (uint16_t port : {uint16_t(14999), uint16_t(15000), uint16_t(13000)}) {
    SCOPED_TRACE(port);
    build_on(port);
    EXPECT_EQ(current_directory().size(), port <= 14999 ? 5u : 3u);
  }
  uint32_t id = 0;
  EXPECT_TRUE(find_own_listed_domain(false, id));
  EXPECT_EQ(id, 5u);
}

}  // namespace
}  // namespace tavrin
