// The sweep and prune of the collision world against a brute-force overlap
// test, and the cases of its area bookkeeping.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "scene/collision/collision_world.h"

namespace tavrin {
namespace {

using pair_set = std::set<std::pair<uint32_t, uint32_t>>;

// Turned into a set so that the store's order does not matter. Expected pairs go through
// ordered(), so the store must hold the smaller key in a.
pair_set stored_pairs(const overlap_pair_store& store) {
  pair_set out;
  for (int32_t i = 0; i < store.pair_count(); ++i) out.insert({store.pairs()[i].a, store.pairs()[i].b});
  return out;
}

std::pair<uint32_t, uint32_t> ordered(uint32_t a, uint32_t b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }

// East goes in the low byte and north in the high byte: area_of(3, 4) is 0x0403. The cast keeps it
// to 16 bits.
uint16_t area_of(uint8_t x, uint8_t y) { return uint16_t(x | (y << 8)); }

// A box in absolute millimetres (east and north wrap at 2^24).
struct world_box {
  int64_t min[3], max[3];  // east, north, up
};

// Bounds are inclusive, so touching intervals meet. A period of 0 means a straight axis without
// wrapping.
bool intervals_meet(int64_t a_min, int64_t a_max, int64_t b_min, int64_t b_max, int64_t period) {
  if (period == 0) return a_max >= b_min && a_min <= b_max;
  // Shift b next to a on the circle.
  const int64_t shift = ((a_min - b_min) / period) * period;
  // The division rounds towards zero, so the shift can be one turn off; trying the turns either
  // side covers that. With period 16777216, a = 16777210..16777220 and b = 0..5 give shift 0, and
  // k = 1 moves b to 16777216..16777221, which meets a.
  for (int64_t k = -1; k <= 1; ++k) {
    const int64_t s = shift + k * period;
    if (a_max >= b_min + s && a_min <= b_max + s) return true;
  }
  return false;
}

bool boxes_meet(const world_box& a, const world_box& b) {
  // East and north wrap after 256 areas of 65536; up does not wrap.
  return intervals_meet(a.min[0], a.max[0], b.min[0], b.max[0], int64_t(1) << 24) &&
         intervals_meet(a.min[1], a.max[1], b.min[1], b.max[1], int64_t(1) << 24) &&
         intervals_meet(a.min[2], a.max[2], b.min[2], b.max[2], 0);
}

// An object box relative to its area, and the same box in world terms.
struct object_box {
  uint16_t area = 0;
  uint16_t number = 0;
  collision_box box{};
  world_box world() const {
    // An area is 65536 wide, so area (3, 4) starts at east 196608 and north 262144. The box lists
    // minimum and maximum axis by axis, which the return regroups into all minima and all maxima.
    const int64_t ox = int64_t(area & 0xFF) << 16, oy = int64_t(area >> 8) << 16;
    return {{ox + box[0], oy + box[2], box[4]}, {ox + box[1], oy + box[3], box[5]}};
  }
};

// Values on a coarse grid, so equal coordinates (touching boxes) are common.
int32_t grid(std::mt19937& random, int32_t low, int32_t high) {
  // Picks one of (high - low) / 250 + 1 steps, both ends included when the range is a multiple of
  // 250.
  return low + int32_t(random() % uint32_t((high - low) / 250 + 1)) * 250;
}

collision_box random_object_box(std::mt19937& random) {
  // East may start below 0 and end beyond 65536, so some boxes reach into the neighbour on either
  // side. Extents of 0 occur too.
  const int32_t e = grid(random, -3000, 65000), n = grid(random, 0, 6000), u = grid(random, 0, 4000);
  return {e, e + grid(random, 0, 6000), n, n + grid(random, 0, 2000), u, u + grid(random, 0, 2000)};
}

// The own avatar's absolute box around areas 254 .. 1 of row 0.
collision_box random_avatar_box(std::mt19937& random) {
  // The cast wraps 254 + 0..3 to 254, 255, 0 and 1, which puts avatars on both sides of the seam.
  const uint8_t x = uint8_t(254 + random() % 4);
  const int32_t e = (int32_t(x) << 16) + grid(random, 0, 65500), n = grid(random, 0, 6000),
                u = grid(random, 0, 4000);
  return {e, e + grid(random, 250, 12000), n, n + grid(random, 250, 3000), u, u + grid(random, 250, 3000)};
}

world_box avatar_world(const collision_box& b) {
  // The mask gives the right extent when the maximum has wrapped past 2^24: from 16776680 to 50
  // the difference is negative, and masked it is 586, that is 536 up to the seam and 50 after it.
  return {{b[0], b[2], b[4]}, {b[0] + ((b[1] - b[0]) & 0xFFFFFF), b[2] + ((b[3] - b[2]) & 0xFFFFFF), b[5]}};
}

TEST(CollisionWorld, PairsOfTheFlaggedAvatarMatchABruteForceTestOverAThousandSteps) {
  overlap_pair_store store;
  collision_world world(store);
  std::mt19937 random(90);
  const uint16_t areas[] = {area_of(254, 0), area_of(255, 0), area_of(0, 0), area_of(1, 0)};
  for (const uint16_t a : areas) world.alloc_collision_area_record(a);
  std::vector<object_box> objects;
  for (uint16_t i = 0; i < 1990; ++i) {
    // i % 4 spreads the objects over the four areas and i / 4 numbers them, so no area gets the
    // same number twice.
    object_box o{areas[i % 4], uint16_t(i / 4), random_object_box(random)};
    world.add_object_collider(o.area, o.number, o.box);
    objects.push_back(o);
  }
  // Nine other avatars, unflagged, moving too.
  std::map<uint16_t, collision_box> avatars;
  for (uint16_t key = 1; key <= 10; ++key) {
    avatars[key] = random_avatar_box(random);
    // Only avatar 1 is flagged, and only pairs that include it are expected below.
    world.add_avatar_collider(key, key == 1 ? 1 : 0, avatars[key]);
  }
  size_t pairs_seen = 0, avatar_pairs_seen = 0;
  for (int step = 0; step < 1000; ++step) {
    for (int m = 0; m < 10; ++m) {
      object_box& o = objects[random() % objects.size()];
      // One move in ten is a jump to a new box. The others shift minimum and maximum alike, so the
      // size stays and the end points travel a short way.
      if (random() % 10 == 0) {
        o.box = random_object_box(random);
      } else {
        const int32_t de = grid(random, -1000, 1000), dn = grid(random, -500, 500), du = grid(random, -500, 500);
        o.box = {o.box[0] + de, o.box[1] + de, o.box[2] + dn, o.box[3] + dn, o.box[4] + du, o.box[5] + du};
      }
      world.update_object_collider(o.area, o.number, o.box);
    }
    for (auto& [key, box] : avatars) {
      if (random() % 4 == 0) box = random_avatar_box(random);
      else {
        const int32_t de = grid(random, -750, 750), du = grid(random, -500, 500);
        box = {box[0] + de, box[1] + de, box[2], box[3], box[4] + du, box[5] + du};
      }
      world.update_avatar_collider(box, key);
    }
    // Worked out from nothing at each step, while the world updates its pairs move by move; an
    // error left over from an earlier step would show here.
    pair_set expected;
    const world_box own = avatar_world(avatars[1]);
    for (const object_box& o : objects)
      if (boxes_meet(own, o.world())) expected.insert(ordered(avatar_collider_key(1), object_collider_key(o.area, o.number)));
    for (const auto& [key, box] : avatars)
      if (key != 1 && boxes_meet(own, avatar_world(box)))
        avatar_pairs_seen += expected.insert(ordered(avatar_collider_key(1), avatar_collider_key(key))).second;
    pairs_seen += expected.size();
    // ASSERT stops at the first wrong step, since later ones would mostly repeat the same
    // difference.
    ASSERT_EQ(stored_pairs(store), expected) << "step " << step;
  }
  // The walk met overlaps often enough to mean something.
  EXPECT_GT(pairs_seen, 5000u);
  EXPECT_GT(avatar_pairs_seen, 20u);
  world.reset();
  EXPECT_EQ(world.sap_area_count(), 0);
}

TEST(CollisionWorld, ItemsOfABoxFollowTheAreasItTouches) {
  struct span_case {
    const char* what;
    uint16_t own_area;
    collision_box box;
    std::vector<uint16_t> areas;  // in item order
  };
  const span_case cases[] = {
      {"a box inside its own area has one item", area_of(3, 4), {10, 20, 10, 20, 0, 5}, {area_of(3, 4)}},
      {"east minimum -1 in area 0 reaches area 255", area_of(0, 7), {-1, 100, 0, 10, 0, 5},
       {area_of(255, 7), area_of(0, 7)}},
      {"a corner box takes four areas, north rows outer", area_of(255, 255), {65000, 66000, 65000, 66000, 0, 5},
       {area_of(255, 255), area_of(0, 255), area_of(255, 0), area_of(0, 0)}},
  };
  for (const span_case& c : cases) {
    overlap_pair_store store;
    collision_world world(store);
    // Only the box's own area gets a record; the neighbours named in the cases come from where the
    // box reaches.
    world.alloc_collision_area_record(c.own_area);
    world.add_object_collider(c.own_area, 3, c.box);
    const collider* body = world.object_collider(c.own_area, 3);
    ASSERT_NE(body, nullptr) << c.what;
    std::vector<uint16_t> areas;
    // An item holds an index into the world's sweep areas, which is turned back into an area
    // number here.
    for (const collider_item& item : body->items) areas.push_back(world.sap(item.sap).area);
    EXPECT_EQ(areas, c.areas) << c.what;
    world.reset();
  }
}

TEST(CollisionWorld, EndPointsInANeighbourAreaAreOffsetByItsWidth) {
  overlap_pair_store store;
  collision_world world(store);
  world.alloc_collision_area_record(area_of(0, 2));
  world.add_object_collider(area_of(0, 2), 0, {-1, 100, 0, 10, 0, 5});
  const sap_area& west = world.sap(world.find_sap_area(area_of(255, 2)));
  ASSERT_EQ(west.lists[0].used, 2);
  // In area 255, the -1 of area 0 is 65535. Values are the coordinate times 4 plus a tag in the
  // low two bits: 0 and 2 for an object's minimum and maximum, 1 and 3 for the avatar's. At equal
  // coordinates a minimum therefore sorts below a maximum (401 before 402 at 100), which makes
  // touching boxes overlap.
  EXPECT_EQ(west.lists[0].points[0].value, (65536 - 1) * 4);
  EXPECT_EQ(west.lists[0].points[1].value, (65536 + 100) * 4 + 2);
  world.reset();
}

TEST(CollisionWorld, AnAvatarAcrossTheSeamIsMadeRelativeToItsWestArea) {
  overlap_pair_store store;
  collision_world world(store);
  // The east maximum of 50 is smaller than the minimum because the box crosses from area 255 into
  // area 0.
  world.add_avatar_collider(5, 1, {(255 << 16) + 65000, 50, 1000, 1600, 0, 1800});
  const collider* body = world.avatar_collider(5);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->items.size(), 2u);
  const sap_area& own = world.sap(body->items[0].sap);
  const sap_area& east = world.sap(body->items[1].sap);
  EXPECT_EQ(own.area, area_of(255, 0));
  EXPECT_EQ(east.area, area_of(0, 0));
  // ends holds positions in the area's point list, not values. In the west area's terms the
  // maximum is 65536 + 50 = 65586; in the east area it is 50.
  EXPECT_EQ(own.lists[0].points[body->items[0].ends[0]].value, 65000 * 4 + 1);
  EXPECT_EQ(own.lists[0].points[body->items[0].ends[1]].value, 65586 * 4 + 3);
  EXPECT_EQ(east.lists[0].points[body->items[1].ends[1]].value, 50 * 4 + 3);
  world.reset();
}

TEST(CollisionWorld, PairCases) {
  const uint16_t here = area_of(10, 10);
  const uint32_t own = avatar_collider_key(7);
  const int32_t ox = 10 << 16, oy = 10 << 16;
  struct pair_case {
    const char* what;
    std::vector<collision_box> objects;            // numbers 0, 1, ... in area (10, 10)
    std::vector<collision_box> avatar_moves;       // relative to the area; first adds
    pair_set expected;
  };
  const auto key = [&](uint16_t n) { return ordered(own, object_collider_key(here, n)); };
  // Objects stay put and the avatar does the moving; an empty list of moves means no avatar is
  // added.
  const pair_case cases[] = {
      {"overlapping static boxes never pair", {{0, 100, 0, 100, 0, 100}, {50, 150, 50, 150, 50, 150}}, {}, {}},
      {"the own avatar overlapping one object forms one pair",
       {{0, 100, 0, 100, 0, 100}, {500, 600, 0, 100, 0, 100}},
       {{50, 60, 50, 60, 50, 60}},
       {key(0)}},
      {"touching boxes overlap", {{0, 100, 0, 100, 0, 100}}, {{100, 160, 100, 160, 100, 160}}, {key(0)}},
      {"a box sharing several areas pairs once",
       {{65000, 66000, 65000, 66000, 0, 100}},
       {{65400, 65700, 65400, 65700, 0, 100}},
       {key(0)}},
      {"leaving along east ends the pair",
       {{0, 100, 0, 100, 0, 100}},
       {{50, 60, 50, 60, 50, 60}, {150, 160, 50, 60, 50, 60}},
       {}},
      {"leaving along up alone ends the pair",
       {{0, 100, 0, 100, 0, 100}},
       {{50, 60, 50, 60, 50, 60}, {50, 60, 50, 60, 150, 160}},
       {}},
      {"coming back starts it again",
       {{0, 100, 0, 100, 0, 100}},
       {{50, 60, 50, 60, 50, 60}, {50, 60, 50, 60, 150, 160}, {50, 60, 50, 60, 90, 95}},
       {key(0)}},
  };
  for (const pair_case& c : cases) {
    overlap_pair_store store;
    collision_world world(store);
    world.alloc_collision_area_record(here);
    for (size_t n = 0; n < c.objects.size(); ++n) world.add_object_collider(here, uint16_t(n), c.objects[n]);
    for (size_t m = 0; m < c.avatar_moves.size(); ++m) {
      collision_box b = c.avatar_moves[m];
      // Avatars take absolute boxes, so the area's origin, 655360 on both axes, is added to east
      // and north but not to up.
      b[0] += ox, b[1] += ox, b[2] += oy, b[3] += oy;
      if (m == 0) world.add_avatar_collider(7, 1, b);
      else world.update_avatar_collider(b, 7);
    }
    // The pairs are compared after the last move alone, so a case states where its sequence ends.
    EXPECT_EQ(stored_pairs(store), c.expected) << c.what;
    world.reset();
  }
}

TEST(CollisionWorld, AnAreaThatLeavesTakesItsPairsAndTheRescanKeepsTheOthers) {
  overlap_pair_store store;
  collision_world world(store);
  const uint16_t west = area_of(4, 4), east = area_of(5, 4);
  world.alloc_collision_area_record(west);
  world.alloc_collision_area_record(east);
  // A west object reaching into the east area, and an east object; the own
  // avatar stands over the seam touching both.
  world.add_object_collider(west, 0, {65000, 66000, 0, 100, 0, 100});
  // Far from the avatar, so it must not appear in a pair.
  world.add_object_collider(west, 1, {10, 20, 0, 100, 0, 100});
  world.add_object_collider(east, 0, {100, 200, 0, 100, 0, 100});
  // East runs from 327544 to 327830, over the seam at 327680. In the east area's terms the first
  // west object covers -536 to 464 and the east object 100 to 200, so the avatar, ending at 150,
  // meets both.
  world.add_avatar_collider(9, 1, {(4 << 16) + 65400, (5 << 16) + 150, (4 << 16) + 50, (4 << 16) + 60, 50, 60});
  const uint32_t own = avatar_collider_key(9);
  EXPECT_EQ(stored_pairs(store), (pair_set{ordered(own, object_collider_key(west, 0)),
                                           ordered(own, object_collider_key(east, 0))}));
  // The first west object also has end points in the east area, and these must go along with its
  // pair.
  world.free_collision_area_record(west);
  EXPECT_EQ(world.find_collision_area_record(west), -1);
  EXPECT_EQ(stored_pairs(store), (pair_set{ordered(own, object_collider_key(east, 0))}));
  // The east area's lists still answer moves correctly after compaction.
  world.update_avatar_collider({(5 << 16) + 300, (5 << 16) + 400, (4 << 16) + 50, (4 << 16) + 60, 50, 60}, 9);
  EXPECT_TRUE(stored_pairs(store).empty());
  // Back to 150, inside the east object's 100 to 200, after the move to 300 had ended the pair.
  world.update_avatar_collider({(5 << 16) + 150, (5 << 16) + 400, (4 << 16) + 50, (4 << 16) + 60, 50, 60}, 9);
  EXPECT_EQ(stored_pairs(store), (pair_set{ordered(own, object_collider_key(east, 0))}));
  world.reset();
  EXPECT_EQ(world.sap_area_count(), 0);
}

TEST(CollisionWorldDeath, BookkeepingFaultsAreProgramErrors) {
  overlap_pair_store store;
  collision_world world(store);
  world.alloc_collision_area_record(1);
  world.add_object_collider(1, 2, {0, 1, 0, 1, 0, 1});
  // EXPECT_DEATH runs the statement in a child process, so this world is unchanged for the next
  // check. The text is a pattern looked for in the child's error output.
  EXPECT_DEATH(world.add_object_collider(1, 2, {0, 1, 0, 1, 0, 1}), "twice");
  // Area 3 was given no record and no object, and area 9 below has no record to free.
  EXPECT_DEATH(world.remove_object_collider(3, 1), "free");
  EXPECT_DEATH(world.free_collision_area_record(9), "without");
  world.reset();
}

}  // namespace
}  // namespace tavrin
