// The Active Sounds rows: names completed from fake client tables with one
// question per domain, object or avatar; the fixed-width line; and the
// sorting rule that the three statistics windows share, each with its own
// state.
#include "audio/active_sounds/active_sound_rows.h"

#include <gtest/gtest.h>

#include <map>

namespace tavrin {
namespace {

active_sound_row row_of(int32_t id, uint8_t x = 0, uint8_t y = 0, uint16_t number = 0, float distance = 0,
                        uint32_t radius = 0) {
  active_sound_row row;
  row.object_id = id;
  row.area_x = x;
  row.area_y = y;
  row.object_number = number;
  row.distance = distance;
  row.radius = radius;
  return row;
}

// The top bit marks an attachment, the session sits above the low byte and the slot in it, so
// attachment_id(7, 2) is 0x80000702, negative as an int32_t.
int32_t attachment_id(uint32_t session, uint32_t slot) { return int32_t(0x80000000u + (session << 8) + slot); }

// Backs the hooks with maps that a test fills beforehand, while asked_ and jobs_ record the
// questions that filling a row sends out. A test can thus check both the completed names and how
// often something was asked.
class ActiveSounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Domain names and the three sort states outlive a test; left over, they would suppress a
    // domain question or turn a first click into a second one.
    clear_domain_names();
    active_sounds_sort_state() = {};
    active_lights_sort_state() = {};
    active_particles_sort_state() = {};
    active_sounds_hooks h;
    h.domain_of_area = [this](uint8_t x, uint8_t y) -> std::optional<uint32_t> {
      // The key packs the area as x in the high byte and y in the low one, so area 3,4 is 772; the
      // tests fill domains_ with the same expression.
      auto found = domains_.find(x << 8 | y);
      if (found == domains_.end()) return std::nullopt;
      return found->second;
    };
    // Fixed bytes, so that the expected domain question can be written out literally.
    h.server_identity = [] { return std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
    h.put_job = [this](uint8_t channel, const std::vector<uint8_t>& job) { jobs_.push_back({channel, job}); };
    h.cached_object = [this](uint8_t, uint8_t, uint16_t number) -> std::optional<cached_object_names> {
      auto found = objects_.find(number);
      if (found == objects_.end()) return std::nullopt;
      return found->second;
    };
    h.ask_object = [this](uint8_t, uint8_t, uint16_t number) { asked_.push_back("object " + std::to_string(number)); };
    h.owner_full_name = [this](uint32_t owner) -> std::optional<std::u16string> {
      auto found = owners_.find(owner);
      if (found == owners_.end()) return std::nullopt;
      return found->second;
    };
    h.ask_owner = [this](uint32_t owner) { asked_.push_back("owner " + std::to_string(owner)); };
    // Session 7 is the one avatar known. This name goes into the object column, cut to 20
    // characters before ",att N"; the full name below goes into the owner column.
    h.avatar_name = [](uint32_t session) -> std::optional<std::u16string> {
      if (session != 7) return std::nullopt;
      return u"Bartholomew-Maximilian";
    };
    h.avatar_full_name = [](uint32_t session) -> std::optional<std::u16string> {
      if (session != 7) return std::nullopt;
      return u"Bartholomew-Maximilian (Bart)";
    };
    h.ask_avatar = [this](uint32_t session) { asked_.push_back("avatar " + std::to_string(session)); };
    set_active_sounds_hooks(h);
  }
  // The hooks capture this, so they must be gone before the fixture is destroyed.
  void TearDown() override { set_active_sounds_hooks({}); }

  std::map<int, uint32_t> domains_;
  std::map<uint16_t, cached_object_names> objects_;
  std::map<uint32_t, std::u16string> owners_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> jobs_;
  std::vector<std::string> asked_;
};

TEST_F(ActiveSounds, RowsAreCompletedAskingOncePerName) {
  domains_[3 << 8 | 4] = 77;
  objects_[10] = {"Fountain", 500};
  // Cached but without a name: it is still asked for, and its owner 0 leads to no owner question.
  objects_[11] = {"", 0};
  owners_[500] = u"Ann Smith (annie)";
  struct fill_case {
    const char* what;
    active_sound_row row;
    int fills;
    std::u16string owner;
    std::string object;
    std::vector<std::string> asked;
  };
  const std::vector<fill_case> cases = {
      {"interface sound", row_of(0), 1, u"", "intern sound", {}},
      {"cached object with its owner", row_of(5, 3, 4, 10), 1, u"Ann Smith (annie)", "Fountain", {}},
      {"owner unknown: asked once", row_of(5, 3, 4, 12), 2, u"", "", {"object 12"}},
      {"nameless object asked once", row_of(6, 1, 1, 11), 3, u"", "", {"object 11"}},
      {"attachment in slot 3 (from 1)", row_of(attachment_id(7, 2)), 1, u"Bartholomew-Maximilian (Bart)",
       "Bartholomew-Maximili,att 3", {}},
      {"attachment in slot 32", row_of(attachment_id(7, 31)), 1, u"Bartholomew-Maximilian (Bart)",
       "Bartholomew-Maximili,att 32", {}},
      {"unknown avatar asked", row_of(attachment_id(9, 0)), 1, u"", "", {"avatar 9"}},
  };
  for (const fill_case& c : cases) {
    SCOPED_TRACE(c.what);
    asked_.clear();
    active_sound_row row = c.row;
    // Filling the same row again must not repeat a question whose answer is still missing.
    for (int i = 0; i < c.fills; ++i) fill_active_sounds_rows(row);
    EXPECT_EQ(row.owner_name, c.owner);
    EXPECT_EQ(row.object_name, c.object);
    EXPECT_EQ(asked_, c.asked);
  }
}

// The object is cached but its owner is not: two fills ask once, and the third picks up the name
// that has arrived meanwhile.
TEST_F(ActiveSounds, AnOwnerMissingIsAskedOnce) {
  objects_[10] = {"Bell", 600};
  active_sound_row row = row_of(5, 0, 0, 10);
  fill_active_sounds_rows(row);
  fill_active_sounds_rows(row);
  EXPECT_EQ(row.object_name, "Bell");
  EXPECT_EQ(asked_, (std::vector<std::string>{"owner 600"}));
  owners_[600] = u"Bo";
  fill_active_sounds_rows(row);
  EXPECT_EQ(row.owner_name, u"Bo");
}

TEST_F(ActiveSounds, ADomainIsAskedOnceEvenBeforeItsNameArrives) {
  domains_[1 << 8 | 2] = 0x01020304;
  // Two separate rows in one area, so the single question cannot be explained by something
  // remembered in the row.
  active_sound_row a = row_of(0, 1, 2), b = row_of(0, 1, 2);
  fill_active_sounds_rows(a);
  fill_active_sounds_rows(b);
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].first, 4);
  // Numbers are little-endian: 58 0B 3D 00 is 0x003D0B58, or 4000600. The eight identity bytes
  // follow in the order the hook gives them, then domain 0x01020304 as 4, 3, 2, 1.
  const std::vector<uint8_t> expected = {0x58, 0x0B, 0x3D, 0x00, 3, 0, 0, 0, 1, 0, 0, 0,
                                         1,    2,    3,    4,    5, 6, 7, 8, 4, 3, 2, 1};
  EXPECT_EQ(jobs_[0].second, expected);  // 4000600, tag 3, one key
  EXPECT_TRUE(a.domain_name.empty());
  add_domain_name({0x01020304, true, u"Lakeside"});
  fill_active_sounds_rows(a);
  EXPECT_EQ(a.domain_name, u"Lakeside");
  EXPECT_EQ(jobs_.size(), 1u);
  // Clearing forgets the question as well as the name, so row b, still unnamed, causes a second
  // job.
  clear_domain_names();
  fill_active_sounds_rows(b);
  EXPECT_EQ(jobs_.size(), 2u);
}

TEST_F(ActiveSounds, TheLineHasFixedColumns) {
  // 15999.9 shows as 15m: the distance is cut to whole metres, not rounded to 16. The domain name
  // is cut at 24 characters, and the padding after the last column belongs to the line.
  active_sound_row row = row_of(123, 7, 250, 1, 15999.9f, 64);
  row.domain_name = u"A domain whose name is longer than 24";
  row.owner_name = u"Ann";
  row.object_name = "Fountain";
  const std::u16string line = format_active_sound_row(row);
  const std::u16string expected = u"  15m    7,250 A domain whose name is l Ann                              123      64   Fountain                        ";
  EXPECT_EQ(line, expected);
}

// Rows with distance, area and object id; the sort by clicks.
std::vector<active_sound_row> sample_rows() {
  // Area 1,1 holds ids 5, 3, 1 by rising distance and area 2,2 holds 2, 4. Ids 2 and 5 share
  // distance 1000, which makes a tie in the distance column.
  return {row_of(1, 1, 1, 0, 3000), row_of(2, 2, 2, 0, 1000), row_of(3, 1, 1, 0, 2000), row_of(4, 2, 2, 0, 1500),
          row_of(5, 1, 1, 0, 1000)};
}

TEST_F(ActiveSounds, ClicksSortByColumnWithTheLastAsTieBreaker) {
  const std::vector<active_sound_row> rows = sample_rows();
  // The sort returns indices into rows; this turns them into object ids.
  auto ids = [&](const std::vector<uint32_t>& order) {
    std::vector<int32_t> out;
    for (uint32_t i : order) out.push_back(rows[i].object_id);
    return out;
  };
  struct click_case {
    const char* what;
    std::vector<int32_t> clicks;
    std::vector<int32_t> ids;  // empty: any order of equal distances
  };
  // A new column takes the previous one, with its direction, as tie breaker: after 4, 4, 1 the
  // areas ascend while ids descend within each, giving 5, 3, 1, then 4, 2.
  const std::vector<click_case> cases = {
      {"first click on Dist: descending", {0}, {}},
      {"Area first: ascending, ties by distance ascending", {1}, {5, 3, 1, 2, 4}},
      {"Area twice reverses, ties kept ascending", {1, 1}, {2, 4, 5, 3, 1}},
      {"ObjectID then Area: ties by id", {4, 1}, {1, 3, 5, 2, 4}},
      {"ObjectID reversed then Area: ties by id descending", {4, 4, 1}, {5, 3, 1, 4, 2}},
  };
  for (const click_case& c : cases) {
    SCOPED_TRACE(c.what);
    active_sounds_sort_state() = {};
    std::optional<std::vector<uint32_t>> order;
    // Earlier clicks matter through the state they leave; the order checked is that of the last
    // click.
    for (int32_t column : c.clicks) order = sort_active_sounds(rows, uint32_t(rows.size()), column);
    ASSERT_TRUE(order.has_value());
    if (!c.ids.empty()) {
      EXPECT_EQ(ids(*order), c.ids);
    } else {
      std::vector<float> distances;
      for (uint32_t i : *order) distances.push_back(rows[i].distance);
      EXPECT_EQ(distances, (std::vector<float>{3000, 2000, 1500, 1000, 1000}));
    }
  }
  // A count of 4 that disagrees with the five rows passed gives no order.
  EXPECT_FALSE(sort_active_sounds(rows, 4, 0).has_value());
}

TEST_F(ActiveSounds, EachWindowKeepsItsOwnSortingState) {
  const std::vector<int32_t> values = {30, 10, 20};
  // Compares in ascending order and leaves the direction to the caller; columns other than 0 count
  // as equal.
  const column_comparison by_value = [&](int32_t column, uint32_t a, uint32_t b) {
    if (column != 0) return 0;
    return values[a] < values[b] ? -1 : (values[a] > values[b] ? 1 : 0);
  };
  set_light_column_comparison(by_value);
  set_particle_column_comparison(by_value);
  choose_sort_column(active_lights_sort_state(), 0);  // lights: descending
  // Descending puts 30 (row 0) before 20 (row 2) and 10 (row 1), so row 1 compares greater than
  // row 0.
  EXPECT_GT(compare_light_rows(1, 0), 0);
  EXPECT_LT(compare_light_rows(0, 2), 0);
  // The particles window's first click still sorts descending, and the
  // sounds window's too.
  choose_sort_column(active_particles_sort_state(), 0);
  EXPECT_LT(compare_particle_rows(0, 1), 0);
  // The second click turns the particles to ascending, while the lights stay descending and the
  // sounds' direction is still 0.
  choose_sort_column(active_particles_sort_state(), 0);
  EXPECT_GT(compare_particle_rows(0, 1), 0);
  EXPECT_LT(compare_light_rows(0, 1), 0);
  EXPECT_EQ(active_sounds_sort_state().direction, 0);
  // by_value refers to the local values, so neither window may keep it past this test; SetUp does
  // not reset the comparisons.
  set_light_column_comparison(nullptr);
  set_particle_column_comparison(nullptr);
}

}  // namespace
}  // namespace tavrin
