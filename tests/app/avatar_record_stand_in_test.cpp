// The avatars' stand-in records drawn with a recording front end: an entry
// of the timed table draws the built-in body of its gender where its moves
// put it, follows its moves, and goes with its bone buffer when its avatar
// leaves; the own avatar stands at the own position; the engine's release
// frees every buffer.
#include "app/avatar_record_stand_in.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "app/view_steps_bindings.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/scene_queues.h"
#include "graphics/passes/avatar_pass.h"
#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/pick_lists.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_world.h"
#include "scene/movement/own_movement_state.h"
#include "scene/timed_entries.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/graphics/passes/recording_front_end.h"

namespace tavrin::test {
namespace {

using testing_front_end::rec;

// The entries of the other tests use sessions 9, 21 to 23 and 100 to 111, so none of them is taken
// for the own avatar.
constexpr uint16_t own_key = 5;
constexpr uint8_t male = 0, female = 1;

// What the fake bone calls saw, in call order. The gender is the one input here: a test sets it
// before a frame, and the own_gender call hands it out.
struct bone_log {
  std::vector<gpu_handle> made, released;
  std::vector<std::vector<float>> uploads;
  uint8_t own_gender = male;
};
// The lambdas of logging_calls capture nothing, so they reach the log through this global. SetUp
// replaces it, which makes the counts start at zero in each test.
bone_log bones;

// Handles are numbered from the length of the made list: the first buffer is 7000, the second
// 7001. The list only grows within a test, so no handle comes twice, even after a release.
avatar_record_calls logging_calls() {
  avatar_record_calls c;
  c.create_bones = [](int32_t count) {
    EXPECT_EQ(count, 159);
    bones.made.push_back(gpu_handle(7000 + bones.made.size()));
    return bones.made.back();
  };
  // The floats are copied, 16 for each matrix, so a full buffer of 159 bones is kept as 2544
  // floats that the test can read after the call has returned.
  c.upload_bones = [](gpu_handle, int32_t count, const float* m) { bones.uploads.emplace_back(m, m + 16 * count); };
  c.release_bones = [](gpu_handle b) { bones.released.push_back(b); };
  c.own_gender = [] { return bones.own_gender; };
  return c;
}

// Stand-ins for the bodies' buffers: male parts in entries 0, 1, 5 and 10,
// female parts in all thirteen.
constexpr int32_t male_entries[] = {0, 1, 5, 10};
// The handle alone tells gender and entry: male entry 5 is 105, female entry 5 is 305. The index
// handles start at 200 and 400, so the four ranges don't meet.
gpu_handle body_vertices(uint8_t gender, int32_t entry) { return gpu_handle(gender == male ? 100 + entry : 300 + entry); }

// Old parts are forgotten first, so the male body has nothing outside its four entries. The counts
// differ per part too: 30 + entry for male, 60 + entry for female.
void fake_bodies() {
  forget_builtin_bodies();
  for (int32_t k : male_entries) builtin_body_record(0).parts[k] = {0, 30 + k, body_vertices(male, k), gpu_handle(200 + k)};
  for (int32_t k = 0; k < 13; ++k)
    builtin_body_record(1).parts[k] = {0, 60 + k, body_vertices(female, k), gpu_handle(400 + k)};
}

// Packs a place into a move record. The area number fills the top byte and the offset the lower 24
// bits in 1/256 mm, so 1000 mm in area 3 is (3 << 24) + 256000. Offsets must stay below 65536 mm,
// or they would carry into the area byte. The height has no area byte.
avatar_move_record move_at(uint8_t area_x, uint8_t area_y, uint32_t east_mm, uint32_t north_mm, uint32_t up_mm,
                           int16_t heading = 0) {
  avatar_move_record move{};
  move_pose pose;
  pose.world = {(uint32_t(area_x) << 24) + east_mm * 256, (uint32_t(area_y) << 24) + north_mm * 256, up_mm * 256};
  pose.heading = heading;
  write_move_pose(pose, move.data());
  return move;
}

// Fills only the gender and leaves the other fields at their defaults. It must run before the
// frame that is to draw that gender.
void know_gender(uint16_t session, uint8_t gender) {
  avatar_info info;
  info.gender = gender;
  store_avatar_basic_info(session, info);
}

struct cell {
  uint8_t area[2]{};
  int8_t level = 0;
};
// Expected places are worked out from the camera's cell at the time of the check, so the tests
// don't depend on where the camera stands.
cell camera() {
  cell c;
  camera_cell(c.area, c.level);
  return c;
}
// The difference wraps at 256 and is read as signed, giving the short way round: area 1 seen from
// camera area 255 is 2 areas, or 131072 mm, and not -254.
float cells_from_camera(uint8_t area, uint8_t camera_area) { return float(int8_t(uint8_t(area - camera_area))) * 65536.0f; }

class AvatarRecordStandIn : public ::testing::Test {
 protected:
  // The logging calls go in before the records are forgotten and any frame runs, so every bone
  // buffer of a test is logged. Both the entry table and the event queue are emptied, so nothing
  // an earlier test left is drawn here.
  void SetUp() override {
    scope_ = std::make_unique<fake_io_scope>(io_);
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    reset_pick_lists();
    render_frame_list_rotate();
    reset_avatar_pass();
    main_pass_flag = 1;
    bones = bone_log{};
    set_avatar_record_calls(logging_calls());
    bind_avatar_record_stand_in();
    forget_avatar_records();
    fake_bodies();
    own_session_id = own_key;
    reset_timed_entry_table();
    take_client_events();
  }
  // The records go while the logging calls are still set, so no record with a made-up 7000 handle
  // is left when the program's own calls return.
  void TearDown() override {
    forget_avatar_records();
    set_avatar_source({});
    set_avatar_record_calls(program_avatar_record_calls());
    forget_builtin_bodies();
    reset_timed_entry_table();
    scene_collision_world().reset();
    collision_areas().clear();
    clear_info_caches();
    take_client_events();
    own_session_id = 0;
    set_pass_calls(front_end_pass_calls());
    scope_.reset();
  }

  // One frame: the entries updated, the avatars drawn.
  void frame(uint32_t now = 0) {
    // The queued moves and departures take effect in this update, so it has to come before the
    // drawing. Clearing the draws in between leaves only this frame's calls to count.
    update_timed_entries(now);
    rec().draws.clear();
    draw_avatars();
  }
  std::vector<testing_front_end::draw_call> body_draws() const {
    std::vector<testing_front_end::draw_call> out;
    for (const auto& d : rec().draws)
      if (d.kind == "draw_skinned_indexed") out.push_back(d);
    return out;
  }

  fake_client_io io_;
  std::unique_ptr<fake_io_scope> scope_;
};

TEST_F(AvatarRecordStandIn, AnEntryDrawsTheBodyOfItsGenderStandingAtItsPlace) {
  struct row {
    const char* what;
    bool known;
    uint8_t gender;
    size_t parts;
  };
  const row rows[] = {
      {"a female avatar: thirteen parts", true, female, 13},
      {"a male avatar", true, male, 4},
      {"gender not known yet: the male body", false, female, 4},
  };
  uint16_t session = 20;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets a fresh session, 21 to 23, so a gender stored for an earlier row can't answer
    // for the row whose gender is unknown.
    ++session;
    if (r.known) know_gender(session, r.gender);
    queue_avatar_move(session, move_at(3, 4, 1000, 2000, 1500).data());
    frame();
    // The third row says female but never stores it, so the male body is expected. A lookup that
    // found a gender anyway would show here.
    const uint8_t drawn_gender = r.known ? r.gender : male;
    const std::vector<testing_front_end::draw_call> draws = body_draws();
    ASSERT_EQ(draws.size(), r.parts);
    const avatar_record* record = find_avatar_record(session);
    ASSERT_NE(record, nullptr);
    const cell c = camera();
    for (size_t i = 0; i < draws.size(); ++i) {
      // The female body fills all entries, so draw and entry numbers agree. For the male body the
      // third draw, i = 2, is entry 5: vertices 105 and count 35.
      const int32_t entry = r.parts == 13 ? int32_t(i) : male_entries[i];
      EXPECT_EQ(draws[i].vertices, body_vertices(drawn_gender, entry));
      EXPECT_EQ(draws[i].count, (drawn_gender == male ? 30 : 60) + entry);
      EXPECT_EQ(draws[i].bones, record->bones);
      EXPECT_EQ(draws[i].textures.base, 0u) << "white skin";
      EXPECT_FLOAT_EQ(draws[i].world.m[12], 1000 + cells_from_camera(3, c.area[0]));
      EXPECT_FLOAT_EQ(draws[i].world.m[13], 1500 - 900 - 65536.0f * float(c.level)) << "the feet under the centre";
      EXPECT_FLOAT_EQ(draws[i].world.m[14], 2000 + cells_from_camera(4, c.area[1]));
      EXPECT_FLOAT_EQ(draws[i].world.m[0], 1.0f) << "heading 0";
    }
    // The avatar leaves before the next row, whose part count would otherwise include this body.
    queue_avatar_gone(session);
    frame();
  }
  ASSERT_EQ(bones.uploads.size(), 3u) << "one bone buffer per avatar, uploaded once";
  const std::vector<float>& rest = bones.uploads[0];
  ASSERT_EQ(rest.size(), 159u * 16u);
  // Each rest matrix scales by 1000 and does nothing else. Elements 0, 5, 10 and 15 are the
  // diagonal, and 15 is tested first because it stays 1.
  for (size_t j = 0; j < 159; ++j)
    for (size_t k = 0; k < 16; ++k)
      EXPECT_FLOAT_EQ(rest[j * 16 + k], k == 15 ? 1.0f : (k % 5 == 0 ? 1000.0f : 0.0f)) << j << "," << k;
}

TEST_F(AvatarRecordStandIn, AMovedEntryMovesItsDrawingAndAGoneOneReleasesItsBuffer) {
  queue_avatar_move(9, move_at(3, 4, 1000, 2000, 1500).data());
  frame();
  ASSERT_EQ(body_draws().size(), 4u);
  const float east = body_draws()[0].world.m[12];
  // The heading counts 65536 to a full turn, so 16384 is 90 degrees and the first matrix element,
  // its cosine, becomes 0. East grows from 1000 to 4000, hence the 3000 below.
  queue_avatar_move(9, move_at(3, 4, 4000, 2000, 1500, 16384).data());  // a quarter turn
  frame();
  ASSERT_EQ(body_draws().size(), 4u);
  EXPECT_FLOAT_EQ(body_draws()[0].world.m[12], east + 3000);
  EXPECT_NEAR(body_draws()[0].world.m[0], 0.0f, 1e-6f) << "turned";
  EXPECT_EQ(bones.made.size(), 1u) << "a move keeps the bone buffer";

  queue_avatar_gone(9);
  frame();
  EXPECT_TRUE(body_draws().empty());
  // Comparing the whole lists shows that the very handle made was released, and just once.
  EXPECT_EQ(bones.released, bones.made);
  EXPECT_EQ(avatar_record_count(), 0u);
  ASSERT_TRUE(find_timed_entry(9)) << "the entry lingers, dying";
}

TEST_F(AvatarRecordStandIn, TheOwnAvatarStandsAtTheOwnPosition) {
  bones.own_gender = female;
  position_record own;
  own.position = {30000, 5000, 40000};
  own.area_x = 7;
  own.area_y = 8;
  place_own_avatar_at(own);
  const avatar_move_record elsewhere = move_at(3, 4, 1000, 2000, 1500);
  // The own entry in the table is put at another place, area 3, 4, than the own position in area
  // 7, 8. The checks below pass only if the drawing takes the own position.
  ASSERT_TRUE(place_entry_collider(own_key, avatar_box(elsewhere, {}), &elsewhere, {}));
  frame();
  const std::vector<testing_front_end::draw_call> draws = body_draws();
  ASSERT_EQ(draws.size(), 13u) << "the own gender from the profile";
  const cell c = camera();
  EXPECT_FLOAT_EQ(draws[0].world.m[12], 30000 + cells_from_camera(7, c.area[0]));
  EXPECT_FLOAT_EQ(draws[0].world.m[13], 5000 - 900 - 65536.0f * float(c.level));
  EXPECT_FLOAT_EQ(draws[0].world.m[14], 40000 + cells_from_camera(8, c.area[1]));
  ASSERT_NE(find_avatar_record(own_key), nullptr);
  EXPECT_TRUE(find_avatar_record(own_key)->own);
  // TearDown doesn't reset the own movement state, so this test does it itself.
  reset_own_movement();
}

TEST_F(AvatarRecordStandIn, TheTenNearestAreListedAndTheEngineReleaseFreesEveryBuffer) {
  // Twelve avatars stand 3 m apart, from 1000 to 34000 mm east, all inside one area and two more
  // than the list takes.
  for (uint16_t k = 0; k < 12; ++k) queue_avatar_move(uint16_t(100 + k), move_at(3, 4, 1000 + 3000 * k, 2000, 1500).data());
  update_timed_entries(0);
  const avatar_frame& listed = avatar_records_of_frame();
  EXPECT_EQ(listed.list.size(), 10u);
  EXPECT_EQ(listed.table_count, 12);
  // The limit of ten applies to the list and not to the records: the two avatars left out have
  // bone buffers as well.
  EXPECT_EQ(bones.made.size(), 12u);
  for (size_t i = 1; i < listed.list.size(); ++i)
    EXPECT_LE(vec3_length(listed.list[i - 1]->offset_from_camera), vec3_length(listed.list[i]->offset_from_camera));

  release_avatar_records();
  EXPECT_EQ(bones.released.size(), 12u);
  EXPECT_EQ(avatar_record_count(), 0u);

  // A new engine: the records come back with new buffers; forgetting them
  // releases nothing.
  avatar_records_of_frame();
  // The release left the timed entries in place, so asking for the frame's list builds all twelve
  // records again: 12 + 12 buffers made.
  EXPECT_EQ(bones.made.size(), 24u);
  forget_avatar_records();
  EXPECT_EQ(bones.released.size(), 12u);
}

}  // namespace
}  // namespace tavrin::test
