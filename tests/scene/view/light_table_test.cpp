/*
 * Checks a table that keeps the lights nearest to the camera, sorted by distance and cut to a
 * maximum. The sources set by the fixture supply that maximum, the camera's cell and the places of
 * objects and worn items. Lights go in through add_part_light and come out through lights_in_view,
 * and that read matters: adds between two reads form one run, which keeps the maximum it started
 * with. Other tests take the filled table and move its lights, either with the camera's cell or
 * with the part or joint that carries them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "scene/view/light_table.h"

namespace tavrin {
namespace {

uint32_t stored_maximum = 32;
uint8_t camera_area[2] = {10, 20};
int8_t camera_level = 0;

struct lights_fixture : ::testing::Test {
  void SetUp() override {
    stored_maximum = 32;
    camera_area[0] = 10;
    camera_area[1] = 20;
    camera_level = 0;
    light_pose_sources s;
    // The lambdas read the variables above at each call, so a test changes the answer by assigning
    // to them, without setting the sources again.
    s.maximum_lights = [] { return stored_maximum; };
    s.camera_cell = [](uint8_t area[2], int8_t& level) {
      area[0] = camera_area[0];
      area[1] = camera_area[1];
      level = camera_level;
    };
    set_light_pose_sources(s);
    // The table outlives a single test, so each one starts by emptying it at the known cell.
    reset_lights(camera_area, camera_level);
  }
  void TearDown() override { set_light_pose_sources({}); }
};

light_record light_at(float distance, int32_t owner = 1, uint32_t part = 0) {
  light_record r;
  r.owner = owner;
  r.part = part;
  r.distance = distance;
  // A range other than 0 makes it visible when an update switches a light off by setting its range
  // to 0.
  r.range = 1000;
  // The x position repeats the distance, which tells an unmoved light by its place.
  r.position = {distance, 0, 0};
  return r;
}

// Calling this counts as reading the table, so it ends the current run of adds.
std::vector<float> distances() {
  std::vector<float> out;
  for (int32_t i = 0; i < lights_in_view().count; ++i) out.push_back(lights_in_view().records[size_t(i)].distance);
  return out;
}

TEST_F(lights_fixture, InsertsKeepTheNearestWithinTheMaximum) {
  struct row {
    uint32_t maximum;
    std::vector<float> added;
    std::vector<float> kept;
  };
  const row rows[] = {
      {0, {5, 1, 3}, {}},                    // a maximum of 0 counts nothing
      {3, {5, 1, 3}, {1, 3, 5}},             // sorted
      {3, {1, 2, 3, 9}, {1, 2, 3}},          // farther than all into a full table: not counted
      {3, {1, 2, 3, 0.5f}, {0.5f, 1, 2}},    // nearer: the farthest falls off
      {4, {2, 2, 1}, {1, 2, 2}},             // equal distances keep their order
      {600, {3, 2, 1}, {1, 2, 3}},           // a damaged preference is clamped
  };
  for (const row& r : rows) {
    stored_maximum = r.maximum;
    // The reset follows the new maximum, so that each row begins empty and with its own limit.
    reset_lights(camera_area, camera_level);
    for (float d : r.added) add_part_light(light_at(d, int32_t(d * 10)));
    EXPECT_EQ(distances(), r.kept) << "maximum " << r.maximum;
  }
}

TEST_F(lights_fixture, EqualDistancesPutTheNewLightAfterTheOldOnes) {
  add_part_light(light_at(2, 1));
  add_part_light(light_at(2, 2));
  add_part_light(light_at(1, 3));
  ASSERT_EQ(lights_in_view().count, 3);
  EXPECT_EQ(lights_in_view().records[0].owner, 3);
  EXPECT_EQ(lights_in_view().records[1].owner, 1);
  EXPECT_EQ(lights_in_view().records[2].owner, 2);
}

TEST_F(lights_fixture, AFullTableOfTheLargestMaximumWritesNoFurtherThanItsLastSlot) {
  stored_maximum = 512;
  // Distances run from 700 down to 1, so each light is nearer than all before it and goes to the
  // front. From the 513th on, each add pushes the farthest out, which leaves 1 to 512.
  for (int32_t i = 0; i < 700; ++i) add_part_light(light_at(float(700 - i), i));
  EXPECT_EQ(lights_in_view().count, 512);
  EXPECT_EQ(lights_in_view().records[0].distance, 1.0f);
  EXPECT_EQ(lights_in_view().records[511].distance, 512.0f);
}

// What the table must hold: every light added, sorted by distance with equal
// distances in the order of adding, cut to the maximum.
std::vector<light_record> nearest_first(std::vector<light_record> added, uint32_t maximum) {
  // The sort has to be stable, because lights at equal distances must stay in the order they were
  // added.
  std::stable_sort(added.begin(), added.end(),
                   [](const light_record& a, const light_record& b) { return a.distance < b.distance; });
  added.resize(std::min<size_t>(added.size(), maximum));
  return added;
}

TEST_F(lights_fixture, RandomTablesEqualAStableSortCutToTheMaximum) {
  struct row {
    uint32_t maximum;
    int32_t lights;
    int32_t distinct;   // distances drawn from this many values: few values, many ties
    int32_t read_after; // the table is also read after this many adds (-1: only at the end)
  };
  const row rows[] = {
      {0, 50, 10, -1},    {1, 50, 1000, -1},  {1, 50, 3, 20},      {2, 7, 2, -1},
      {32, 20, 1000, -1}, {32, 500, 5, -1},   {128, 5000, 100000, -1}, {128, 2000, 40, 700},
      {512, 700, 50, -1}, {512, 3000, 100000, 100}, {600, 800, 1000, 400},
  };
  // A fixed seed repeats the same draws on every run, so a failing row can be run again.
  std::mt19937 rng(91);
  for (const row& r : rows) {
    stored_maximum = r.maximum;
    reset_lights(camera_area, camera_level);
    // With 3 distinct values the distances are 0, 1.5 and 3, so 50 lights are mostly ties.
    std::uniform_int_distribution<int32_t> value(0, r.distinct - 1);
    // The 600 row is above the limit, so the expected list is cut at the limit and not at the
    // stored number.
    const uint32_t kept = std::min(r.maximum, maximum_lights_limit);
    std::vector<light_record> added;
    for (int32_t i = 0; i < r.lights; ++i) {
      // The owner is the adding number, which tells tied lights apart. Part, position and colour
      // are checked too, to show that the whole record travels with its distance.
      light_record l = light_at(float(value(rng)) * 1.5f, i, uint32_t(i % 7));
      l.colour[0] = uint8_t(i);
      added.push_back(l);
      add_part_light(l);
      // Reading in the middle ends a run, and the adds after it must still merge correctly with
      // what is held. A read_after of -1 never matches, as i + 1 starts at 1.
      if (i + 1 == r.read_after) {
        ASSERT_EQ(lights_in_view().count, int32_t(nearest_first(added, kept).size()));
      }
    }
    const std::vector<light_record> expected = nearest_first(added, kept);
    const light_table& t = lights_in_view();
    // Stops here on a wrong count, since the loop below indexes the table by the expected size.
    ASSERT_EQ(t.count, int32_t(expected.size())) << "maximum " << r.maximum << ", " << r.lights << " lights";
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(t.records[i].owner, expected[i].owner) << "slot " << i << ", maximum " << r.maximum;
      EXPECT_EQ(t.records[i].part, expected[i].part);
      EXPECT_EQ(t.records[i].distance, expected[i].distance);
      EXPECT_EQ(t.records[i].position.x, expected[i].position.x);
      EXPECT_EQ(t.records[i].colour[0], expected[i].colour[0]);
    }
  }
}

TEST_F(lights_fixture, TheMaximumHoldsForARunOfAddsAndANewRunReadsItAgain) {
  stored_maximum = 3;
  // The table is full with 2, 3 and 4. The next light, at 1, still meets the maximum of 3 although
  // 5 is stored by then, so 4 falls off.
  for (float d : {4.0f, 3.0f, 2.0f}) add_part_light(light_at(d, int32_t(d)));
  stored_maximum = 5;  // read again only when the table has been read
  add_part_light(light_at(1, 1));
  EXPECT_EQ(distances(), (std::vector<float>{1, 2, 3}));
  // The read above ended the run, so the maximum is now 5 and there is room for both new lights.
  add_part_light(light_at(5, 5));
  add_part_light(light_at(0, 0));
  EXPECT_EQ(distances(), (std::vector<float>{0, 1, 2, 3, 5}));
  stored_maximum = 2;  // a smaller maximum keeps the count: nearer lights still push the farthest out
  // 0.5 pushes out 5, and 7 is farther than all five lights and is not taken.
  add_part_light(light_at(0.5f, 9));
  add_part_light(light_at(7, 7));
  EXPECT_EQ(distances(), (std::vector<float>{0, 0.5f, 1, 2, 3}));
}

TEST_F(lights_fixture, AfterMillionsOfAddsWithoutAReadNearerLightsStillComeFirst) {
  stored_maximum = 2;
  const int32_t adds = 18'000'000;  // far more than the adding order counts before it starts again
  // The distances never increase and end at 3, so the two lights added next are nearer than
  // everything before them.
  for (int32_t i = 0; i < adds; ++i) add_part_light(light_at(float(adds - i) + 2, i));
  // Two neighbouring float values just above 1, the smallest difference there can be. The nearer
  // one is added last and must still come first, so the order of adding may not outweigh the
  // distance.
  const float near = std::nextafter(1.0f, 2.0f), next_farther = std::nextafter(near, 2.0f);
  add_part_light(light_at(next_farther, 1));
  add_part_light(light_at(near, 2));
  ASSERT_EQ(lights_in_view().count, 2);
  EXPECT_EQ(lights_in_view().records[0].owner, 2);
  EXPECT_EQ(lights_in_view().records[1].owner, 1);
  // This light ties with owner 2 and is nearer than owner 1, so it takes the second slot and owner
  // 1 falls off.
  add_part_light(light_at(near, 3));
  EXPECT_EQ(lights_in_view().records[1].owner, 3) << "an equal distance goes after the earlier light";
}

TEST_F(lights_fixture, NegativeZeroTiesWithZeroAndANaNDistanceIsTheFarthest) {
  stored_maximum = 3;
  // The not-a-number light goes in first, so only its distance can put it last. A plain less-than
  // is false for it both ways and would give it no definite place.
  add_part_light(light_at(std::nanf(""), 1));
  add_part_light(light_at(0.0f, 2));
  // -0.0 equals 0.0 but has different bits. Ordering by the raw bits would part the two, while as
  // a tie owner 3 stays behind owner 2.
  add_part_light(light_at(-0.0f, 3));
  ASSERT_EQ(lights_in_view().count, 3);
  EXPECT_EQ(lights_in_view().records[0].owner, 2);
  EXPECT_EQ(lights_in_view().records[1].owner, 3);
  EXPECT_EQ(lights_in_view().records[2].owner, 1);
  add_part_light(light_at(-1.0f, 4));  // the not-a-number light falls off first
  EXPECT_EQ(lights_in_view().records[0].owner, 4);
  EXPECT_EQ(lights_in_view().records[2].owner, 3);
}

TEST_F(lights_fixture, RecentringMovesEveryLightByTheCellDifference) {
  struct row {
    uint8_t from_x, to_x;
    int8_t from_level, to_level;
    // A cell is 65536 units wide. When the camera goes one cell east, a light at x 5 must lie at
    // -65531 to stay where it was in the world.
    vec3 moved_by;
  };
  const row rows[] = {
      {10, 11, 0, 0, {-65536, 0, 0}},
      {255, 0, 0, 0, {-65536, 0, 0}},  // the byte difference wraps
      {0, 255, 0, 0, {65536, 0, 0}},
      {10, 10, 0, 1, {0, -65536, 0}},
      {10, 10, 0, 0, {0, 0, 0}},
  };
  for (const row& r : rows) {
    camera_area[0] = r.from_x;
    camera_level = r.from_level;
    reset_lights(camera_area, camera_level);
    add_part_light(light_at(5));
    // The camera moves only after the light is in, so the light's position still counts from the
    // old cell.
    camera_area[0] = r.to_x;
    camera_level = r.to_level;
    recenter_lights();
    const vec3 p = lights_in_view().records[0].position;
    EXPECT_EQ(p.x, 5 + r.moved_by.x) << int(r.from_x) << " -> " << int(r.to_x);
    EXPECT_EQ(p.y, r.moved_by.y);
    EXPECT_EQ(p.z, r.moved_by.z);
    EXPECT_EQ(lights_in_view().area[0], r.from_x) << "the cell stays until the next reset";
  }
}

TEST_F(lights_fixture, RecentringAnEmptyTableDoesNothing) {
  camera_area[0] = 11;
  recenter_lights();
  EXPECT_EQ(lights_in_view().count, 0);
}

// The translation sits in elements 12 to 14, and the rest stays the identity, so these matrices
// turn nothing.
mat4 translated(float x, float y, float z) {
  mat4 m;
  mat4_identity(m);
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

TEST_F(lights_fixture, TwoRecordsOfOneObjectPartShineOnceAtThePartsPlace) {
  light_pose_sources s;
  s.maximum_lights = [] { return 32u; };
  s.camera_cell = [](uint8_t area[2], int8_t& level) {
    area[0] = 10;
    area[1] = 20;
    level = 0;
  };
  // Only part 2 of object 7 is found. A negative answer tells the update to leave the light alone.
  s.object = [](int32_t id, uint32_t part, object_light_place& out) -> int32_t {
    if (id != 7 || part != 2) return -1;
    out.placement = translated(100, 200, 300);
    out.area[0] = 11;  // one area east of the view
    out.area[1] = 20;
    return 0;
  };
  set_light_pose_sources(s);
  add_part_light(light_at(1, 7, 2));
  add_part_light(light_at(2, 8, 0));  // not found: left as it is
  add_part_light(light_at(3, 7, 2));
  update_attached_lights();
  const light_table& t = lights_in_view();
  EXPECT_EQ(t.records[0].range, 1000);
  // 100 from the placement and 65536 for the one area between the object and the view.
  EXPECT_EQ(t.records[0].position.x, 100 + 65536.0f);
  EXPECT_EQ(t.records[0].position.z, 300);
  EXPECT_EQ(t.records[0].direction.x, 1);
  EXPECT_EQ(t.records[1].position.x, 2);
  EXPECT_EQ(t.records[1].range, 1000);
  // The second record of the same object part is switched off by range 0, or the part would light
  // the scene twice.
  EXPECT_EQ(t.records[2].range, 0);
}

TEST_F(lights_fixture, WornLightsFollowTheirJointButNotOnAScreenPoint) {
  // Static, so the lambda below can read it without a capture while each row changes it.
  static uint32_t joint = 0;
  light_pose_sources s;
  s.maximum_lights = [] { return 32u; };
  s.camera_cell = [](uint8_t area[2], int8_t& level) {
    area[0] = 10;
    area[1] = 20;
    level = 0;
  };
  s.worn = [](uint16_t session, uint32_t slot, uint32_t, worn_light_place& out) -> int32_t {
    if (session != 5) return -2;
    out.avatar_world = translated(1000, 0, 0);
    out.avatar_area[0] = 10;
    out.avatar_area[1] = 20;
    out.joint = joint;
    out.placement = translated(float(slot), 0, 0);
    out.joint_pose = translated(0, 50, 0);
    return 0;
  };
  set_light_pose_sources(s);
  // The owner packs the session from bit 8 up and the slot below it: 5 and 3 give 0x503 under the
  // worn bit. The source gets them back apart, and the slot shows up as the 3 in x 1003.
  const int32_t owner = int32_t(worn_owner_bit | 5u << 8 | 3u);
  const int32_t stranger = int32_t(worn_owner_bit | 6u << 8 | 3u);
  struct row {
    uint32_t joint;
    int32_t owner;
    vec3 expected;
  };
  const row rows[] = {
      {12, owner, {1003, 50, 0}},
      {159, owner, {9, 9, 9}},   // a screen point: never moves
      {200, owner, {9, 9, 9}},
      {12, stranger, {9, 9, 9}},  // avatar unknown
  };
  for (const row& r : rows) {
    joint = r.joint;
    reset_lights(camera_area, camera_level);
    light_record l = light_at(1, r.owner, 0);
    // A place no source returns, so a light still at 9, 9, 9 was not moved.
    l.position = {9, 9, 9};
    add_part_light(l);
    update_attached_lights();
    const vec3 p = lights_in_view().records[0].position;
    EXPECT_EQ(p.x, r.expected.x) << "joint " << r.joint;
    EXPECT_EQ(p.y, r.expected.y);
    EXPECT_EQ(p.z, r.expected.z);
  }
}

}  // namespace
}  // namespace tavrin
