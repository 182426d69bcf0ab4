// The wearing built-ins: the clothes wait before them, the override types
// accepted, and the unwearing jobs and their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "protocol/jobs_scripts.h"
#include "script/machine/clothes_waits.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/world/avatar_appearance.h"
#include "server/world/containers.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// The key of the avatar that `SetUp` logs in as session 2; scripts get it from `touched_avatar()`.
const uint8_t wearer[16] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                            0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

// Object 100 holds the two items the scripts name, "wood" of type 1 and "wave" of type 7, and
// session 2 is the avatar to be dressed, with its clothes ready. A test that wants the wait turns
// the readiness off itself.
class WearingBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
    put_item(1, "wood", 1);
    put_item(2, "wave", 7);
    log_in(2, 0x22);
    reset_avatar_appearance_record(2, 0);
    set_clothes_ready(true);
    set_clothes_wait_entry(wait_for_clothes);
  }
  void TearDown() override {
    // The wait entry is set outside the fixture object and would outlast the test, so it is taken
    // back before the base class tears down.
    set_clothes_wait_entry(nullptr);
    ServerBuiltinsTest::TearDown();
  }
  static void put_item(uint32_t number, const char* name, uint8_t type) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, 100);
    put_u32le(row + item_number, number);
    row[item_type] = type;
    // The name is copied without its terminator; the zeroed row supplies it, so a name must be
    // shorter than its field. The content bytes differ by item: 0x31 for item 1, 0x32 for item 2.
    std::memcpy(row + item_name, name, std::strlen(name));
    std::memset(row + item_content, static_cast<uint8_t>(0x30 + number), 16);
    insert_row(server_tables[table_object_item2], row, item_row_size);
  }
  static void set_clothes_ready(bool ready) {
    // The appearance records are shared session state and are changed under the session lock.
    section_guard guard(session_lock());
    appearance_of(2).clothes_ready = ready ? 1 : 0;
  }
  // Touched by the wearer-to-be 0x22.
  static std::string touched(const std::string& body, uint32_t object_id = 100) {
    return run("event touch() { key k = touched_avatar(); " + body + " }", object_id, 2, wearer);
  }
  // One run only: a run that waits for clothes would otherwise be run again
  // until the clothes are ready.
  static std::string touched_once(const std::string& body) {
    script::script_instance instance;
    if (!load("event touch() { key k = touched_avatar(); " + body + " }", 100, instance, false)) return "compile error";
    // A touch event carries the toucher's key in its first 16 parameter bytes, which is where
    // `touched_avatar()` gets it.
    std::memcpy(instance.context->parameters, wearer, 16);
    const script::event_outcome outcome =
        script::run_event(instance, 2, script::default_slice_limit, false, 1);
    std::string line = script::testing::outcome_line(instance, outcome);
    // Cuts the line just after "| globals", which is 9 characters long, so that the values of the
    // globals do not enter the comparison.
    const size_t globals = line.find("| globals");
    if (globals != std::string::npos) line.resize(globals + 9);
    return line;
  }
  // Only the object and item fields are filled, since the search is for an equal key in index "i".
  // The scripts' paused rows are looked up under item 4.
  static bool paused_row_of(uint32_t object_id) {
    uint8_t row[paused_row_size] = {};
    put_u32le(row + paused_object, object_id);
    put_u32le(row + paused_item, 4);
    return find_row(server_tables[table_pausedt], row, sizeof row, search_equal, "i");
  }
  // block_worn_object with the options and the last field (the guard's
  // place) given, the walking speed 1.5.
  static std::string blocking_script(int32_t options, int32_t last) {
    // The options are passed as a signed number because script integers are signed: a value with
    // bit 31 set is written into the source as a negative literal.
    return "event start() { blocking_parameters b = {options => " + std::to_string(options) +
           ", walking_speed => 1.5, camera_distance => 0.0, touch_distance => 0.0, radar_distance => 0.0, "
           "camera_angle => 0.0, key => 0, fog_setting => " + std::to_string(last) + "}; block_worn_object(b); }";
  }
  // Each job starts with its type as a little-endian word, so the types alone show what was sent
  // and in which order.
  std::vector<uint32_t> job_types() const {
    std::vector<uint32_t> out;
    for (const auto& sent : io.sent) out.push_back(get_u32le(sent.job.data()));
    return out;
  }
};

TEST_F(WearingBuiltinsTest, WearingWaitsForTheClothesOfTheAvatar) {
  set_clothes_ready(false);
  // The call stops before it has any effect: the run is recorded as paused and no job goes out.
  EXPECT_EQ(touched_once("wear_texture(k, \"wood\", true);"), "E_WAITING_FOR_CLOTHES | globals");
  EXPECT_TRUE(paused_row_of(100));
  EXPECT_TRUE(io.sent.empty());
  // The release deletes the paused row. The script is then run anew, and the single job at the end
  // shows that the waiting run had sent nothing.
  release_clothes_waits(2);
  EXPECT_FALSE(paused_row_of(100));
  EXPECT_EQ(touched("wear_texture(k, \"wood\", true);"), "SUCCESS | globals");
  EXPECT_EQ(job_types(), std::vector<uint32_t>{EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY});
}

TEST_F(WearingBuiltinsTest, OverrideTypesOutsideTheListAreRefusedSilently) {
  struct type_case {
    int type;
    bool accepted;
  };
  // Each accepted range is tried at its last value and the one after it: 4 and 5, 103 and 104, 207
  // and 208, 307 and 308, 407 and 408. The values 500 and -1 lie outside them all.
  const type_case cases[] = {{0, true},    {4, true},    {5, false},   {100, true},  {103, true},
                             {104, false}, {200, true},  {207, true},  {208, false}, {307, true},
                             {308, false}, {407, true},  {408, false}, {500, false}, {-1, false}};
  for (const type_case& c : cases) {
    // Cleared for each case, so that the count below belongs to this call alone.
    io.sent.clear();
    const std::string call = "wear_override_animation(k, " + std::to_string(c.type) + ", \"wave\", false);";
    EXPECT_EQ(touched(call), c.accepted ? "SUCCESS | globals" : "E_BAD_ARGUMENT | globals") << call;
    EXPECT_EQ(io.sent.size(), c.accepted ? 1u : 0u) << call;
  }
  // Type 1 lies in the accepted range 0 to 4; here it is the item that is refused, as "wood" has
  // type 1 and not the 7 of "wave". Unlike a bad type, this refusal leaves an error text.
  EXPECT_EQ(touched("wear_override_animation(k, 1, \"wood\", false);"),
            "E_BAD_ARGUMENT | globals | error: item is not bvh\n");
}

TEST_F(WearingBuiltinsTest, UnwearingJobsNameTheirPatternInEightBits) {
  struct unwear_case {
    std::string call, outcome;
    uint8_t kind;
    std::string name;
    int32_t body_part, layer;
  };
  // A `kind` of 0 marks a call that must be refused without a job. Body part and layer accept -1,
  // while -2, body part 6 and layer 5 are out of range. The 33 characters of the last name exceed
  // the 32 bytes the job has for it. The shape job has no part or layer argument and carries -1 in
  // both fields.
  const unwear_case cases[] = {
      {"unwear_texture(k, \"sh*\", -1, -1);", "SUCCESS | globals", 1, "sh*", -1, -1},
      {"unwear_texture(k, \"shirt\", 6, 0);", "E_BAD_ARGUMENT | globals", 0, "", 0, 0},
      {"unwear_texture(k, \"shirt\", 0, 5);", "E_BAD_ARGUMENT | globals", 0, "", 0, 0},
      {"unwear_texture(k, \"shirt\", -2, 0);", "E_BAD_ARGUMENT | globals", 0, "", 0, 0},
      {"unwear_texture(k, \"\", 0, 0);", "E_BAD_ARGUMENT | globals", 0, "", 0, 0},
      {"unwear_shape(k, \"tall?\");", "SUCCESS | globals", 9, "tall?", -1, -1},
      {"unwear_shape(k, \"" + std::string(33, 'x') + "\");", "E_BAD_ARGUMENT | globals", 0, "", 0, 0},
  };
  for (const unwear_case& c : cases) {
    io.sent.clear();
    EXPECT_EQ(touched(c.call), c.outcome) << c.call;
    if (c.kind == 0) {
      EXPECT_TRUE(io.sent.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(io.sent.size(), 1u) << c.call;
    const std::vector<uint8_t>& job = io.sent[0].job;
    // Type in 4 bytes, kind in 1, name in 32, body part and layer in 4 each: 45 bytes in all.
    ASSERT_EQ(job.size(), 45u);
    EXPECT_EQ(io.sent[0].channel, 6);
    EXPECT_EQ(get_u32le(job.data()), EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS);
    EXPECT_EQ(job[4], c.kind) << c.call;
    // A name that fills all 32 bytes has no terminator, so the length is bounded by the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.data() + 5), strnlen(reinterpret_cast<const char*>(job.data() + 5), 32)),
              c.name)
        << c.call;
    EXPECT_EQ(get_i32le(job.data() + 37), c.body_part) << c.call;
    EXPECT_EQ(get_i32le(job.data() + 41), c.layer) << c.call;
  }
}

TEST_F(WearingBuiltinsTest, BlockingKeepsBitThirtyOnlyWithTheGuard) {
  {
    // Slot 3 of session 2 is filled under the session lock, and the block ends the guard before
    // any script runs.
    section_guard guard(session_lock());
    attachment_slot& slot = appearance_of(2).attachments[3];
    slot.in_use = 1;
    std::memcpy(slot.name, "hat", 3);
  }
  // The id is built from the wearer's session id and the slot. A script run under it belongs to a
  // worn object, which `block_worn_object` demands.
  const uint32_t hat = attachment_id(session_id(2), 3);
  struct block_case {
    uint32_t options, key;
    uint32_t sent_options;
  };
  const uint32_t bit30 = 1u << 30;
  // The second case misses the guard value by one and loses bit 30 but keeps 0x15. The third sends
  // 0xC0000003 without the guard and gets 0x80000003: bit 31 is untouched, only bit 30 is masked
  // out.
  const block_case cases[] = {
      {bit30 | 0x15, worn_blocking_guard, bit30 | 0x15},
      {bit30 | 0x15, worn_blocking_guard + 1, 0x15},
      {0x80000003u | bit30, 0, 0x80000003u},
      {0x7, 0, 0x7},
  };
  for (const block_case& c : cases) {
    io.sent.clear();
    const std::string source = blocking_script(static_cast<int32_t>(c.options), static_cast<int32_t>(c.key));
    EXPECT_EQ(run(source, hat), "SUCCESS | globals") << c.options;
    ASSERT_EQ(io.sent.size(), 1u);
    const std::vector<uint8_t>& job = io.sent[0].job;
    ASSERT_EQ(job.size(), 40u);
    EXPECT_EQ(io.sent[0].session, 2u);
    EXPECT_EQ(get_u32le(job.data()), EVENT_TYPE_BLOCK_WORN_ATTACHMENT);
    // The job names the attachment by its slot number, not by its full id.
    EXPECT_EQ(get_u32le(job.data() + 4), 3u);
    EXPECT_EQ(get_u32le(job.data() + 8), c.sent_options) << c.options;
    EXPECT_EQ(get_f32le(job.data() + 12), 1.5f);
    // The last field is passed on unchanged, whether or not it matched the guard.
    EXPECT_EQ(get_u32le(job.data() + 36), c.key);
  }
  // Object 100 stands on land and is not worn, so the same call is refused.
  EXPECT_EQ(run(blocking_script(1, 0), 100),
            "E_BAD_ARGUMENT | globals | error: only allowed for worn object\n");
}

}  // namespace
}  // namespace tavrin::test
