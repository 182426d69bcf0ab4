// The domain side of the areas in view: scripted domain records, built
// collision meshes and a fake clock through the domain side's hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "scene/collision/collision_meshes.h"
#include "scene/domain_queue.h"
#include "tests/scene/loader_record_builder.h"

namespace tavrin::test {
namespace {

// What the hooks saw, and what they hand out.
struct hook_log {
  std::vector<record> queued;
  std::vector<std::string> calls;
  uint32_t now = 0, frame_start = 0, budget = 1000;
  uint16_t own_area = 0;
};
// The hooks capture nothing and reach their state through this global, which SetUp replaces before
// each test.
hook_log log_;

// Writes a 9-byte domain key: the id in four bytes, low byte first, then five copies of extra.
// Changing extra alone gives a different key for the same domain id.
void put_key(record& r, uint32_t domain, uint8_t extra = 0) {
  put_u32(r, domain);
  for (int i = 0; i < 5; ++i) r.push_back(extra);
}

record entered(uint16_t area, uint32_t count, uint32_t domain = 0) {
  record r = kind_and_area(0, area);
  put_u32(r, count);
  put_key(r, domain);
  return r;
}
record complete(uint16_t area) { return kind_and_area(1, area); }
record changed(uint16_t area, uint32_t domain, uint8_t extra) {
  record r = kind_and_area(2, area);
  put_key(r, domain, extra);
  return r;
}
// Names a run of slots by its first number and its length, not by its last number.
record removed(uint16_t area, uint16_t first, uint16_t count) {
  record r = kind_and_area(3, area);
  put_u16(r, first);
  put_u16(r, count);
  return r;
}
record left(uint16_t area) { return kind_and_area(6, area); }

uint64_t packed(const quat& q) {
  uint64_t out = 0;
  pack_rotation(q, out);
  return out;
}
const quat identity{0, 0, 0, 1};

// The defaults describe an enabled, unturned part at the object's origin, so {{5}} in a test is
// one such part with mesh signature 5.
struct part_spec {
  uint8_t mesh = 0;  // signature fill; 0 none
  uint8_t enabled = 1;
  quat rotation = identity;
  int16_t position[3] = {0, 0, 0};
};

struct object_spec {
  uint16_t area = 0;
  uint16_t number = 0;
  std::vector<part_spec> parts;
  int8_t level = 0;
  uint8_t flags = 0;
  uint16_t position[3] = {0, 0, 0};
  // When not 0, this is written as the part count in place of the real one, so a record can claim
  // more parts than it carries.
  uint8_t part_count_override = 0;
};

// Builds a record of fixed size whatever the number of parts: 4 bytes of kind, a 500-byte row and
// room for 32 parts of 96 bytes, 3576 bytes in all. Unused parts stay zero. The spec must not list
// more than 32 parts, since they are written straight into that room.
record shape(const object_spec& o) {
  record r;
  put_u32(r, 4);
  std::vector<uint8_t> row(500, 0), parts(32 * 96, 0);
  put_u16le(&row[4], o.area);
  put_u16le(&row[6], o.number);
  for (int k = 0; k < 3; ++k) put_u16le(&row[13 + 2 * k], o.position[k]);
  put_u64le(&row[19], packed(identity));
  row[27] = uint8_t(o.level);
  row[186] = o.flags;
  row[187] = o.part_count_override ? o.part_count_override : uint8_t(o.parts.size());
  for (size_t i = 0; i < o.parts.size(); ++i) {
    uint8_t* p = &parts[i * 96];
    for (int k = 0; k < 3; ++k) put_u16le(p + 2 * k, uint16_t(o.parts[i].position[k]));
    put_u64le(p + 6, packed(o.parts[i].rotation));
    p[43] = o.parts[i].enabled;
    if (o.parts[i].mesh) std::fill(p + 64, p + 80, o.parts[i].mesh);
  }
  r.insert(r.end(), row.begin(), row.end());
  r.insert(r.end(), parts.begin(), parts.end());
  return r;
}

// A built collision mesh with a box (1/100 mm); has geometry when the box
// is not empty.
void mesh_arrives(uint8_t fill, std::array<int32_t, 6> box = {0, 0, 0, 1000, 1000, 1000}) {
  collision_mesh_built built;
  built.signature = sig(fill);
  built.mesh = std::make_unique<built_collision_mesh>();
  built.mesh->nodes.resize(1);
  // The first three numbers of box are the minimum and the last three the maximum.
  for (int k = 0; k < 3; ++k) built.box_min[k] = box[size_t(k)], built.box_max[k] = box[size_t(k + 3)];
  built.has_geometry = box != std::array<int32_t, 6>{} ? 1 : 0;
  push_collision_mesh_built(std::move(built));
}

// Gives the first byte in decimal, which is enough to tell signatures made by sig() apart: sig(7)
// is logged as "7".
std::string hex_fill(const uint8_t s[16]) { return std::to_string(s[0]); }

class DomainQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = hook_log{};
    domain_side_hooks hooks;
    hooks.take_records = [] {
      // Swapping hands over the whole queue and leaves it empty, so a record is delivered once.
      std::vector<record> out;
      out.swap(log_.queued);
      return out;
    };
    hooks.open_domain = [](uint32_t id) { log_.calls.push_back("open " + std::to_string(id)); };
    hooks.close_domain = [](uint32_t id) { log_.calls.push_back("close " + std::to_string(id)); };
    // Logs the id and the first extra byte, so "current 7/9" means domain 7 with extra 9.
    hooks.set_current_domain = [](const uint8_t key[9]) {
      log_.calls.push_back("current " + std::to_string(get_u32le(key)) + "/" + std::to_string(key[4]));
    };
    hooks.now = [] { return log_.now; };
    hooks.frame_start = [] { return log_.frame_start; };
    hooks.budget = [] { return log_.budget; };
    hooks.own_area = [] { return log_.own_area; };
    set_domain_side_hooks(hooks);
    collision_request_hooks requests;
    requests.request = [](uint8_t kind, uint8_t level, const uint8_t s[16], uint8_t priority) {
      log_.calls.push_back("request " + std::to_string(kind) + "," + std::to_string(level) + "," + hex_fill(s) + "," +
                           std::to_string(priority));
    };
    requests.withdraw = [](uint8_t kind, uint8_t level, const uint8_t s[16]) {
      log_.calls.push_back("withdraw " + std::to_string(kind) + "," + std::to_string(level) + "," + hex_fill(s));
    };
    set_collision_request_hooks(requests);
    // The reset comes after the hooks are set because it calls them, and the log is cleared
    // afterwards so that a test starts with no calls from it.
    reset_areas_in_view();
    log_.calls.clear();
  }
  void TearDown() override {
    // Resets while the hooks are still in place, then checks that no test leaves a mesh behind.
    reset_areas_in_view();
    EXPECT_EQ(collision_mesh_count(), 0u);
    set_domain_side_hooks({});
    set_collision_request_hooks({});
  }
  // Queues the records and runs one step of the domain side. With an empty list it is just a step,
  // which the tests use to let arrived meshes take effect.
  static void run(std::vector<record> records) {
    for (record& r : records) log_.queued.push_back(std::move(r));
    apply_domain_queue();
  }
  static collision_area& area_at(uint16_t area) {
    const int32_t index = find_collision_area(area);
    EXPECT_GE(index, 0);
    return collision_areas().at(index);
  }
  // Empties the log as it reads it, so each expectation covers the calls since the previous one.
  static std::vector<std::string> take_calls() {
    std::vector<std::string> out;
    out.swap(log_.calls);
    return out;
  }
};

const uint16_t home = area_of(20, 30);

TEST_F(DomainQueue, TheBudgetStopsAfterTheFirstRecordOfASpentFrame) {
  struct budget_case {
    const char* what;
    uint32_t now;
    size_t applied_first;
  };
  // The frame starts at 1000 with a budget of 500. At 1501 the elapsed 501 is over the budget and
  // one record is still applied, so the queue always moves on. At 1500 the elapsed 500 is not yet
  // over, and all four go through.
  for (const budget_case c : {budget_case{"budget spent when the step starts", 1501, 1},
                              budget_case{"budget exactly used", 1500, 4}, budget_case{"time to spare", 1000, 4}}) {
    log_.frame_start = 1000, log_.budget = 500, log_.now = c.now;
    run({entered(area_of(1, 1), 0), entered(area_of(2, 1), 0), entered(area_of(3, 1), 0), entered(area_of(4, 1), 0)});
    EXPECT_EQ(collision_areas().used(), int32_t(c.applied_first)) << c.what;
    EXPECT_EQ(domain_records_waiting(), 4 - c.applied_first) << c.what;
    apply_domain_queue();
    // The clock stands still, so a second step applies one more record in the spent case, giving
    // 2. The other cases stay at 4.
    EXPECT_EQ(collision_areas().used(), int32_t(std::min<size_t>(4, 2 * c.applied_first))) << c.what;
    log_.now = c.now;
    // Drops the records still waiting, so the next case starts with an empty queue and registry.
    reset_areas_in_view();
    EXPECT_EQ(domain_records_waiting(), 0u);
  }
}

TEST_F(DomainQueue, AnAreaIsReadyOnceCompleteWithNothingPending) {
  run({entered(home, 3), shape({home, 0, {{5}}}), shape({home, 1, {{6}}}), shape({home, 2, {}})});
  EXPECT_EQ(area_at(home).pending, 2) << "an object without parts is placed at once";
  EXPECT_EQ(area_at(home).slots[2].state, slot_placed);
  // Completion alone is not enough: two objects still wait for their meshes, and both must be
  // placed before the area is ready.
  run({complete(home)});
  EXPECT_FALSE(area_ready_for_collision(home));
  mesh_arrives(5);
  run({});
  EXPECT_EQ(area_at(home).pending, 1);
  EXPECT_FALSE(area_ready_for_collision(home));
  mesh_arrives(6);
  run({});
  EXPECT_TRUE(area_ready_for_collision(home));
  EXPECT_EQ(area_at(home).slots[0].state, slot_with_collider);
  EXPECT_EQ(area_at(home).slots[1].state, slot_with_collider);

  const uint16_t empty = area_of(21, 30);
  run({entered(empty, 0)});
  EXPECT_FALSE(area_ready_for_collision(empty));
  run({complete(empty)});
  EXPECT_TRUE(area_ready_for_collision(empty)) << "an area without objects is ready when complete";
}

TEST_F(DomainQueue, AReloadedObjectAcquiresItsNewMeshesBeforeReleasingTheOld) {
  run({entered(home, 1), shape({home, 0, {{1}, {2}}})});
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 0", "request 0,2,1,0", "request 0,2,2,0"}));
  // Mesh 2 is in both the old and the new shape. Taking the new meshes first raises its users from
  // 1 to 2, and releasing the old ones brings it back to 1. In the other order it would fall to 0
  // in between and could be withdrawn and requested again. So only 3 is requested and only 1
  // withdrawn.
  run({shape({home, 0, {{2}, {3}}})});
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"request 0,2,3,0", "withdraw 0,2,1"}));
  EXPECT_EQ(area_at(home).pending, 1) << "a pending slot is counted once";
  EXPECT_EQ(find_collision_mesh(sig(2))->users, 1);
  EXPECT_EQ(collision_mesh_count(), 2u);
}

TEST_F(DomainQueue, SlotRangesAndGrowth) {
  run({entered(home, 10), complete(home)});
  // Slot 300 lies past the 10 announced, so the list grows to 556 slots, which is 300 + 256,
  // rather than to just 301.
  run({shape({home, 300, {}})});
  EXPECT_EQ(area_at(home).slots.size(), 556u) << "grown by 546";
  run({shape({home, 8, {{4}}}), shape({home, 9, {{4}}}), shape({home, 7, {{4}}})});
  EXPECT_EQ(find_collision_mesh(sig(4))->users, 3);
  run({removed(home, 600, 5)});
  EXPECT_EQ(find_collision_mesh(sig(4))->users, 3) << "a range beyond the slots changes nothing";
  // The range would run to 60008 but is cut at slot 556. Slots 8 and 9 lose their parts, so the
  // mesh goes from three users to one, held by slot 7 just before the range.
  run({removed(home, 8, 60000)});
  EXPECT_EQ(find_collision_mesh(sig(4))->users, 1) << "the range stops at the last slot";
  EXPECT_FALSE(area_at(home).slots[8].has_parts);
  EXPECT_TRUE(area_at(home).slots[7].has_parts);
}

TEST_F(DomainQueue, LeavingAMiddleAreaMovesTheLastOneAndReindexesIt) {
  run({entered(area_of(1, 1), 0, 11), entered(area_of(2, 1), 0, 12), entered(area_of(3, 1), 0, 13)});
  // The areas sit at indexes 0, 1 and 2. Removing index 1 moves the last area into its place, so
  // the lookup for area (3, 1) must now answer 1 instead of 2. An index kept across a removal may
  // therefore name another area.
  run({left(area_of(2, 1))});
  EXPECT_EQ(collision_areas().used(), 2);
  EXPECT_EQ(find_collision_area(area_of(3, 1)), 1);
  EXPECT_EQ(find_collision_area(area_of(2, 1)), -1);
  EXPECT_EQ(collision_areas().at(2).area, 0) << "the element past the used count is cleared";
  run({left(area_of(1, 1)), left(area_of(3, 1))});
  EXPECT_EQ(collision_areas().used(), 0);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 11", "open 12", "open 13", "close 12", "close 11", "close 13"}));
}

TEST_F(DomainQueue, DomainChangesOpenCloseAndFollowTheCurrentArea) {
  // The home area is made current before it is entered, so its entry and its domain changes are
  // each followed by a "current" call.
  set_current_area(home);
  run({entered(home, 0, 7)});
  // The domain id stays 7 and only the extra bytes change, so nothing is opened or closed. The
  // next record changes the id, which closes 7 before opening 8. The last one names an area that
  // was never entered and has no effect.
  run({changed(home, 7, 9)});
  run({changed(home, 8, 9)});
  run({changed(area_of(99, 99), 5, 0)});
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 7", "current 7/0", "current 7/9", "close 7", "open 8",
                                                    "current 8/9"}));
  EXPECT_EQ(area_at(home).domain[4], 9);
}

TEST_F(DomainQueue, CountsFromOutsideAreBoundedFirst) {
  // Object numbers are 16 bits wide, so 65536 slots cover them all. One more is refused and the
  // area is not entered at all.
  run({entered(home, 65537)});
  EXPECT_EQ(find_collision_area(home), -1);
  run({entered(home, 65536), entered(home, 3)});
  EXPECT_EQ(area_at(home).slots.size(), 65536u) << "a second entry is dropped";
  EXPECT_EQ(collision_areas().used(), 1);
  object_spec too_many{home, 1, {{1}}};
  // The record has room for 32 parts, so a count of 33 must be refused before any part is read.
  // The slot stays without parts and no mesh is acquired.
  too_many.part_count_override = 33;
  run({shape(too_many)});
  EXPECT_FALSE(area_at(home).slots[1].has_parts);
  EXPECT_EQ(collision_mesh_count(), 0u);
}

TEST_F(DomainQueue, TheResetReleasesEverythingAndLeavesAnEmptyRegistry) {
  log_.own_area = area_of(5, 6);
  run({entered(home, 2), shape({home, 0, {{1}, {1}}}), shape({home, 1, {{2}}}), complete(home)});
  mesh_arrives(2);
  // No step runs from here to the reset, so this record is still queued when the reset starts.
  log_.queued.push_back(left(home));
  mesh_arrives(1);
  EXPECT_EQ(collision_mesh_count(), 2u);
  take_calls();
  reset_areas_in_view();
  EXPECT_EQ(collision_mesh_count(), 0u);
  EXPECT_EQ(collision_areas().used(), 0);
  EXPECT_EQ(domain_records_waiting(), 0u);
  EXPECT_EQ(current_area(), area_of(5, 6));
  // Mesh 1 is used by two parts but withdrawn once, when its last user goes. The reset makes no
  // close call for the area's open domain.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"withdraw 0,2,1", "withdraw 0,2,2"}));
}

// Footprints of a part whose mesh box is (0..1000)^3 hundredths of a mm.
struct footprint_case {
  const char* what;
  object_spec object;
  uint8_t state;
  // The order is minimum and maximum of the first axis, then of the third, then of the second,
  // which is up.
  collision_box box;
};

TEST_F(DomainQueue, FootprintsOfPlacedObjects) {
  // A quaternion holds the sine and cosine of half the angle, so pi/4 here turns by a quarter. The
  // turn takes 0..10 on one level axis to -10..0, and the margins of 1 below and 2 above make that
  // -11..2.
  const quat quarter_turn{0, float(std::sin(M_PI / 4)), 0, float(std::cos(M_PI / 4))};
  part_spec turned{7};
  turned.rotation = quarter_turn;
  part_spec off{7};
  off.enabled = 0;
  part_spec moved{7};
  moved.position[0] = 100;
  object_spec low{home, 0, {{7}}};
  low.level = -1;
  object_spec switched{home, 0, {{7}}};
  switched.flags = 1;
  object_spec placed{home, 0, {{7}}};
  // The second coordinate is the height, so 20 shows up in the last pair of the box: 20 - 1 = 19
  // and 20 + 10 + 2 = 32.
  placed.position[0] = 1000, placed.position[1] = 20, placed.position[2] = 3000;
  const footprint_case cases[] = {
      {"margins: 0..10 mm gives -1..12", {home, 0, {{7}}}, slot_with_collider, {-1, 12, -1, 12, -1, 12}},
      {"the object's place moves the box", placed, slot_with_collider, {999, 1012, 2999, 3012, 19, 32}},
      {"the part's place too", {home, 0, {moved}}, slot_with_collider, {99, 112, -1, 12, -1, 12}},
      {"level -1 is 65536 lower", low, slot_with_collider, {-1, 12, -1, 12, -1 - 65536, 12 - 65536}},
      {"a quarter turn about up swaps east and north", {home, 0, {turned}}, slot_with_collider,
       {-1, 12, -11, 2, -1, 12}},
      {"a disabled part gives no box", {home, 0, {off}}, slot_placed, {}},
      {"a part without geometry gives no box", {home, 0, {{8}}}, slot_placed, {}},
      {"the footprint switch gives no box", switched, slot_placed, {}},
  };
  for (const footprint_case& c : cases) {
    // Completion is sent before the shape here, so the object arrives in an area already marked
    // complete.
    run({entered(home, 1), complete(home), shape(c.object)});
    bool waits = false;
    // An object waits if it has an enabled part and its footprint switch is off. Otherwise no mesh
    // can change its result and it is placed at once.
    for (const part_spec& p : c.object.parts) waits = waits || (p.enabled && !c.object.flags);
    EXPECT_EQ(area_at(home).slots[0].state, waits ? slot_not_placed : slot_placed)
        << c.what << ": no mesh has arrived yet";
    mesh_arrives(7);
    // An empty box marks mesh 8 as built but without geometry. The object using it stops waiting,
    // yet gets no collider.
    mesh_arrives(8, {});
    run({});
    EXPECT_EQ(area_at(home).slots[0].state, c.state) << c.what;
    footprint print;
    // Computing the footprint directly must agree with the state the step stored in the slot.
    EXPECT_EQ(compute_footprint(collision_object_key(home, 0), area_at(home).slots[0].footprint_switch, print),
              c.state)
        << c.what;
    if (c.state == slot_with_collider) {
      EXPECT_EQ(print.box, c.box) << c.what;
      EXPECT_NE(scene_collision_world().object_collider(home, 0), nullptr) << c.what;
    } else {
      EXPECT_EQ(scene_collision_world().object_collider(home, 0), nullptr) << c.what;
    }
    // Leaving releases the object's meshes, so the next case enters the same area afresh.
    run({left(home)});
    EXPECT_EQ(collision_mesh_count(), 0u) << c.what;
  }
}

TEST_F(DomainQueue, SharedMeshesCountEveryPartAndAnimatedPosesMoveTheCollider) {
  run({entered(home, 1), shape({home, 0, {{7}, {7}}})});
  const collision_mesh* mesh = find_collision_mesh(sig(7));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->users, 2);
  // The object's key is listed once for each waiting part, so releasing one part removes one entry
  // and leaves the other waiting.
  EXPECT_EQ(mesh->waiting, (std::vector<uint32_t>{collision_object_key(home, 0), collision_object_key(home, 0)}));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 0", "request 0,2,7,0"})) << "requested once";
  collision_part& second = area_at(home).slots[0].parts[1];
  release_collision_mesh(second.mesh, collision_object_key(home, 0));
  EXPECT_EQ(mesh->waiting.size(), 1u);
  EXPECT_EQ(mesh->users, 1);
  // The part was released by hand, so it must also leave the slot, or it would be released a
  // second time with the area. This comes last because it ends the life of what second refers to.
  area_at(home).slots[0].parts.pop_back();

  // The area was entered with one slot, so object 1 also makes the slot list grow. Its switch is
  // on, so it is placed without a box.
  object_spec switched{home, 1, {{7}}};
  switched.flags = 1;
  run({shape(switched), complete(home)});
  mesh_arrives(7);
  run({});
  EXPECT_TRUE(area_ready_for_collision(home));
  EXPECT_EQ(area_at(home).slots[1].state, slot_placed);
  part_pose pose;
  pose.enabled = 1;
  // Ones on the diagonal of the 3 by 3 matrix mean no rotation, so the pose only moves the part by
  // 500.
  pose.placement.r[0] = pose.placement.r[4] = pose.placement.r[8] = 1;
  pose.placement.t = {500, 0, 0};
  // The lookup also places the object anew from the given poses. The last argument says whether
  // the footprint switch counts: with false the object gets a collider despite its switch, and
  // with true the collider is taken away again.
  find_area_object(home, 1, 0, {pose}, false);
  EXPECT_EQ(area_at(home).slots[1].state, slot_with_collider) << "honour 0 gives the switched object a box";
  find_area_object(home, 1, 0, {pose}, true);
  EXPECT_EQ(area_at(home).slots[1].state, slot_placed);
  EXPECT_EQ(scene_collision_world().object_collider(home, 1), nullptr);
}

}  // namespace
}  // namespace tavrin::test
