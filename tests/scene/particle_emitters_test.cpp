/*
 * Exercises a particle emitter table by registering emitters, ending their use and freeing them,
 * then compares the table's records and the drawing hooks it fired with what is expected. The
 * fixture builds a new cache and table for each test, and its request hook notes the kind of
 * container asked for. The hooks append strings to a static log, so SetUp clears it before a test
 * starts. Tests look up records by object id and part index, and the order of the logged strings
 * shows what the drawing side was told.
 */
#include "scene/particle_emitters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

struct drawing_log {
  static inline std::vector<std::string> calls;
  static particle_drawing_hooks hooks() {
    particle_drawing_hooks h;
    h.add = [](const object_view_record& r) { calls.push_back("add " + std::to_string(r.object_id)); };
    h.place = [](const object_view_record& r) { calls.push_back("place " + std::to_string(r.object_id)); };
    h.release = [](int32_t id, int32_t) { calls.push_back("release " + std::to_string(id)); };
    h.drop = [](int32_t id, int32_t) { calls.push_back("drop " + std::to_string(id)); };
    return h;
  }
};

resource_signature sig(uint8_t n) {
  resource_signature s{};
  s[0] = n;
  return s;
}

emitter_registration registration(int32_t id, uint8_t system, float x = 0) {
  emitter_registration g;
  g.object_id = id;
  // The part index is fixed at 2, which is why lookups and frees below pass 2 along with the id.
  g.part_index = 2;
  g.particle_system = sig(system);
  g.placement.translation = {x, 0, 0};
  g.placement.area = 0x0304;
  return g;
}

struct emitter_table_fixture : testing::Test {
  std::vector<uint8_t> requested;  // container kinds
  // Members initialise in declaration order: the cache exists before the table that is built from
  // it, and the list exists before the hook that fills it.
  resource_cache cache{resource_gpu_hooks{}, resource_request_hooks{[this](uint8_t kind, uint8_t, const uint8_t*, uint8_t) {
                                                                       requested.push_back(kind);
                                                                     },
                                                                     nullptr}};
  particle_emitter_table table{cache, drawing_log::hooks()};
  void SetUp() override { drawing_log::calls.clear(); }
};

TEST_F(emitter_table_fixture, SecondRegistrationCountsASecondUser) {
  table.register_particle_emitter(registration(10, 1));
  table.register_particle_emitter(registration(10, 1));
  const object_view_record* r = table.find(10, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->users, 2);
  // The record holds one reference to its system however many users it counts, so two
  // registrations give users 2 and references 1.
  EXPECT_EQ(r->particle_system->references, 1);
  EXPECT_EQ(requested, std::vector<uint8_t>{particle_container_kind});
  EXPECT_EQ(drawing_log::calls, std::vector<std::string>{"add 10"});
  EXPECT_EQ(table.particles_active_line(), "particles active : 1");
}

TEST_F(emitter_table_fixture, MoveUpdatesInPlace) {
  table.register_particle_emitter(registration(10, 1));
  const object_view_record* before = table.find(10, 2);
  // Only x differs, 500 instead of 0, so the table moves the emitter with a place call and keeps
  // its system.
  table.register_particle_emitter(registration(10, 1, 500));
  const object_view_record* after = table.find(10, 2);
  EXPECT_EQ(before, after);
  EXPECT_FLOAT_EQ(after->current.translation.x, 500);
  EXPECT_EQ(drawing_log::calls, (std::vector<std::string>{"add 10", "place 10"}));
}

TEST_F(emitter_table_fixture, SignatureChangeReplacesTheSystem) {
  table.register_particle_emitter(registration(10, 1));
  table.register_particle_emitter(registration(10, 7));
  const object_view_record* r = table.find(10, 2);
  EXPECT_EQ(r->particle_system->signature, sig(7));
  // The user count carries over the change of system: 1 + 1 = 2.
  EXPECT_EQ(r->users, 2);
  EXPECT_EQ(drawing_log::calls, (std::vector<std::string>{"add 10", "drop 10", "add 10"}));
  EXPECT_EQ(table.active_count(), 1);
}

TEST_F(emitter_table_fixture, ReleaseWaitsForTheDrawingSide) {
  table.register_particle_emitter(registration(10, 1));
  table.register_particle_emitter(registration(-20, 1));
  // The part index comes first here and the object id second, the reverse of find.
  table.keep_object_in_view(2, 10);
  EXPECT_EQ(drawing_log::calls.back(), "release 10");
  EXPECT_NE(table.find(10, 2), nullptr);  // its particles live on
  EXPECT_EQ(table.active_count(), 2);
  table.free_released_emitter(10, 2);
  EXPECT_EQ(table.find(10, 2), nullptr);
  EXPECT_EQ(table.active_count(), 1);
  EXPECT_EQ(table.find(-20, 2)->negative_id, 1);
  // The freed record is reused.
  table.register_particle_emitter(registration(30, 1));
  EXPECT_EQ(table.active_count(), 2);
  table.keep_object_in_view(5, 99);  // unknown key: ignored
}

TEST_F(emitter_table_fixture, RevivedBeforeFreedStartsAnew) {
  table.register_particle_emitter(registration(10, 1));
  table.keep_object_in_view(2, 10);
  table.register_particle_emitter(registration(10, 1));
  const object_view_record* r = table.find(10, 2);
  // The count restarts at 1 because the earlier user had already gone, and the old system is
  // dropped at once instead of waiting for free_released_emitter.
  EXPECT_EQ(r->users, 1);
  EXPECT_EQ(r->particle_system->references, 1);
  EXPECT_EQ(drawing_log::calls, (std::vector<std::string>{"add 10", "release 10", "drop 10", "add 10"}));
  table.free_released_emitter(10, 2);  // a user holds it: kept
  EXPECT_NE(table.find(10, 2), nullptr);
}

}  // namespace
}  // namespace tavrin
