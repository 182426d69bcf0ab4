// The animation built-ins: animations played on avatars (their list of at
// most 30, the object that started each), on a placed object's four OASh
// slots with their container references, on a worn object's slots, and
// the wearer's animation overrides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "platform/sync.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_oash.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/avatar_appearance.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Runs one-line scripts against a fixture with a placed object, its animation items and a
// logged-in avatar, then checks three things: the outcome line, the jobs sent to the client and
// the rows or records left behind. The helpers touched and started wrap a statement in an event
// and run it, with or without an avatar. Time comes from a fake clock that tests move by hand.
// Item n has a signature made of bytes 0x40 + n, so any stored or sent signature tells which item
// it came from.
constexpr uint8_t animation_kind = 7;
// The avatar that touches the object. Its bytes match the 0x22 that SetUp logs in as session 2.
const uint8_t dancer[16] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                            0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

// The fake present time of the stamps (FILETIME).
uint64_t fake_now = 0;
// The stamp source is a plain function without arguments, so the time it returns has to be kept in
// a global.
uint64_t fake_filetime() { return fake_now; }

class AnimationBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
    // wave is the one animation that does not loop. It lasts 2000 ms, and the tests on ending and
    // replacing depend on both facts.
    put_animation(100, 1, "wave", 2000, 0);
    put_animation(100, 2, "spin", 500, 1);
    for (uint32_t n = 3; n <= 5; ++n) put_animation(100, n, ("step" + std::to_string(n)).c_str(), 1000, 1);
    // An item that is not an animation, for the calls that must refuse it by type.
    put_item(100, 9, "wood", 1);
    log_in(2, 0x22);
    reset_avatar_appearance_record(2, 0);
    fake_now = 133000000000000000ull;
    reset_time_stamps();
    set_time_stamp_source(fake_filetime);
  }
  // The fake source is removed before the stamps are reset, so that later tests in the process do
  // not run on the frozen clock.
  void TearDown() override {
    set_time_stamp_source(nullptr);
    reset_time_stamps();
    ServerBuiltinsTest::TearDown();
  }
  static void put_item(uint32_t object_id, uint32_t number, const char* name, uint8_t type) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, number);
    row[item_type] = type;
    // Copied without its final zero: the cleared row supplies it. The length is not checked, so a
    // name has to be shorter than its field.
    std::memcpy(row + item_name, name, std::strlen(name));
    std::memset(row + item_content, static_cast<uint8_t>(0x40 + number), 16);
    insert_row(server_tables[table_object_item2], row, item_row_size);
  }
  // An animation item whose container (format 2: duration, loop flag) is stored.
  static void put_animation(uint32_t object_id, uint32_t number, const char* name, uint32_t duration, uint8_t loop) {
    // The item type and the container kind of an animation are both 7.
    put_item(object_id, number, name, 7);
    uint8_t signature[16];
    std::memset(signature, static_cast<uint8_t>(0x40 + number), 16);
    // Bytes not written stay zero: the format is at 0, the duration in milliseconds at 4 and the
    // loop flag in the last byte, 13.
    uint8_t content[14] = {};
    put_u32le(content, 2);
    put_u32le(content + 4, duration);
    content[13] = loop;
    store_container(animation_kind, signature, 0, sizeof content, content);
  }
  // The row is first the search key, made of kind and signature, and then receives the row found.
  // A container that is not stored gives 0, the same as one without references.
  static uint32_t references_of(uint32_t number) {
    uint8_t row[container_row_size] = {};
    row[container_kind] = animation_kind;
    std::memset(row + container_signature, static_cast<uint8_t>(0x40 + number), 16);
    if (!find_row(server_tables[table_container2], row, sizeof row, search_equal, "PRIMARY")) return 0;
    return get_u32le(row + container_reference_count);
  }
  // Runs the statement as a touch by the dancer on session 2, with k holding that avatar.
  static std::string touched(const std::string& body, uint32_t object_id = 100) {
    return run("event touch() { key k = touched_avatar(); " + body + " }", object_id, 2, dancer);
  }
  // Runs the statement in a start event, with no avatar involved. The object may be a placed one
  // or a worn one.
  static std::string started(const std::string& body, uint32_t object_id = 100) {
    return run("event start() { " + body + " }", object_id);
  }
  // The signature bytes of the four slots of object 100's OASh row (0 for
  // a free slot), or "none".
  static std::string oash_slots() {
    uint8_t row[oash_row_size] = {};
    put_u32le(row + oash_object_id, 100);
    if (!find_row(server_tables[table_oash], row, sizeof row, search_equal, "id")) return "none";
    std::string out;
    for (uint32_t i = 0; i < oash_slot_count; ++i) {
      const uint8_t* slot = row + oash_animation_slots + i * oash_slot_size;
      // The first byte of a slot tells whether it is taken, and the signature begins at 16.
      // Subtracting 0x40 turns it back into the item number: 0x43 gives 3.
      out += (i ? " " : "") + std::to_string(slot[0] ? slot[16] - 0x40 : 0);
    }
    return out;
  }
  static uint8_t has_animations_byte() {
    uint8_t parts[object_parts_size];
    uint8_t record[object_row_size];
    // 0xFF marks an object that could not be read, which keeps that apart from the 0 and 1 the
    // tests expect.
    if (read_object_by_id(parts, record, 100) != 0) return 0xFF;
    return record[object_has_animations];
  }
  static uint32_t played_count() {
    // The appearance record is read under the session lock.
    section_guard guard(session_lock());
    return appearance_of(2).animation_count;
  }
};

TEST_F(AnimationBuiltinsTest, AvatarAnimationsAreAnnouncedToTheAvatarAndEndAtTheThirtyFirst) {
  EXPECT_EQ(touched("start_animation(\"spin\", k);"), "SUCCESS | globals");
  ASSERT_GE(io.sent.size(), 1u);
  const sent_job& first = io.sent[0];
  EXPECT_EQ(first.session, 2u);
  EXPECT_EQ(first.channel, 2);
  // The 23 bytes are the event type (4), the session id (2), the signature (16, from offset 6) and
  // a last byte that is 1 for a start and 2 for a stop.
  ASSERT_EQ(first.job.size(), 23u);
  EXPECT_EQ(get_u32le(first.job.data()), EVENT_TYPE_START_STOP_ANIMATION);
  EXPECT_EQ(get_u16le(first.job.data() + 4), session_id(2));
  EXPECT_EQ(first.job[6], 0x42);
  EXPECT_EQ(first.job[22], 1);
  // With the start above this makes 30. The same animation fills the list, so equal entries are
  // kept side by side and not merged.
  for (int i = 1; i < 30; ++i) touched("start_animation(\"spin\", k);");
  EXPECT_EQ(played_count(), 30u);
  io.sent.clear();
  // Over the limit the script still succeeds; that nothing is sent and the count stays is the only
  // sign.
  EXPECT_EQ(touched("start_animation(\"spin\", k);"), "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(played_count(), 30u);
  EXPECT_EQ(touched("if (is_animation_active(\"spin\", k)) say(\"on\");"), "SUCCESS | said on | globals");
  EXPECT_EQ(touched("stop_animation(\"spin\", k);"), "SUCCESS | globals");
  // One stop takes away one entry, although 30 equal ones are in the list.
  EXPECT_EQ(played_count(), 29u);
  ASSERT_FALSE(io.sent.empty());
  EXPECT_EQ(io.sent[0].job[22], 2);
}

TEST_F(AnimationBuiltinsTest, AStopRemovesOnlyAnAnimationOfTheSameSource) {
  {
    // The guard ends with this block, so the lock is free again before the script runs.
    section_guard guard(session_lock());
    session_of(2).set_u8(session_sitting, 1);
    session_of(2).set_u32(session_seat_object, 100);
  }
  touched("start_animation(\"spin\", k);");  // started by the seat, object 100
  {
    section_guard guard(session_lock());
    // Only the sitting flag is cleared. The seat still names object 100, which shows that the seat
    // counts as the source only while the avatar sits.
    session_of(2).set_u8(session_sitting, 0);
  }
  io.sent.clear();
  EXPECT_EQ(touched("stop_animation(\"spin\", k);"), "SUCCESS | globals");  // no source now
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(played_count(), 1u);
  {
    section_guard guard(session_lock());
    // Sitting again makes the source equal to that of the entry, and the same stop now removes it.
    session_of(2).set_u8(session_sitting, 1);
  }
  EXPECT_EQ(touched("stop_animation(\"spin\", k);"), "SUCCESS | globals");
  EXPECT_EQ(played_count(), 0u);
}

// A start or stop with a bad name ends the script with an error, whereas the question forms answer
// false for the same names. The last case is a valid animation that simply is not playing.
TEST_F(AnimationBuiltinsTest, NamesAndItemsAreCheckedAndTheIsFormsAnswerFalse) {
  struct name_case {
    std::string call, outcome;
  };
  const std::string long_name(33, 'a');
  const name_case cases[] = {
      {"start_animation(\"\", k);", "E_BAD_ARGUMENT | globals | error: animation name invalid\n"},
      {"stop_animation(\"jump\", k);", "E_BAD_ARGUMENT | globals | error: animation not found\n"},
      {"start_animation(\"wood\", k);", "E_BAD_ARGUMENT | globals | error: animation is not bvh\n"},
      {"object_start_animation(\"wood\");", "E_BAD_ARGUMENT | globals | error: animation is not bvh\n"},
      {"object_stop_animation(\"jump\");", "E_BAD_ARGUMENT | globals | error: animation not found\n"},
      {"if (!is_animation_active(\"" + long_name + "\", k)) say(\"no\");", "SUCCESS | said no | globals"},
      {"if (!is_animation_active(\"wood\", k)) say(\"no\");", "SUCCESS | said no | globals"},
      {"if (!object_is_animation_active(\"jump\")) say(\"no\");", "SUCCESS | said no | globals"},
      {"if (!is_animation_active(\"spin\", k)) say(\"no\");", "SUCCESS | said no | globals"},
  };
  for (const name_case& c : cases) EXPECT_EQ(touched(c.call), c.outcome) << c.call;
  // None of the refused calls may have reached the client.
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(AnimationBuiltinsTest, AOneShotObjectAnimationEndsAfterItsDuration) {
  EXPECT_EQ(started("object_start_animation(\"wave\");"), "SUCCESS | globals");
  EXPECT_EQ(has_animations_byte(), 1);
  EXPECT_EQ(oash_slots(), "1 0 0 0");
  const uint64_t start = fake_now;
  struct time_case {
    uint64_t after;
    const char* said;
  };
  // The clock counts units of 100 ns, so wave's 2000 ms are 20000000. The cases lie 0.1 s to
  // either side: still on at 1.9 s, off at 2.1 s.
  const time_case cases[] = {{19000000, "on"}, {21000000, "off"}};
  for (const time_case& c : cases) {
    fake_now = start + c.after;
    reset_time_stamps();
    EXPECT_EQ(started("if (object_is_animation_active(\"wave\")) say(\"on\"); else say(\"off\");"),
              std::string("SUCCESS | said ") + c.said + " | globals")
        << c.after;
  }
  // The ended slot is freed by the next start or stop on the object.
  EXPECT_EQ(started("object_stop_animation(\"spin\");"), "SUCCESS | globals");
  // The stop names spin, yet it clears out wave, whose time is over. With the last slot free the
  // whole row goes, and the object's flag with it.
  EXPECT_EQ(oash_slots(), "none");
  EXPECT_EQ(has_animations_byte(), 0);
}

TEST_F(AnimationBuiltinsTest, PlacedObjectSlotsReplaceTheOldestAndBalanceTheirReferences) {
  uint32_t before[6];
  // The counts are compared with these starting values and not with zero, so the test does not
  // depend on what storing a container adds.
  for (uint32_t n = 1; n <= 5; ++n) before[n] = references_of(n);
  const char* names[] = {"", "wave", "spin", "step3", "step4", "step5"};
  for (uint32_t n = 2; n <= 5; ++n) {
    // One second between starts gives each slot its own age, which decides the one to be replaced.
    fake_now += 10000000;
    EXPECT_EQ(started(std::string("object_start_animation(\"") + names[n] + "\");"), "SUCCESS | globals");
  }
  EXPECT_EQ(oash_slots(), "2 3 4 5");
  fake_now += 10000000;
  started("object_start_animation(\"wave\");");  // the oldest start (spin) gives way
  EXPECT_EQ(oash_slots(), "1 3 4 5");
  // Giving way returns the reference that spin's slot held, and wave takes one of its own.
  EXPECT_EQ(references_of(2), before[2]);
  EXPECT_EQ(references_of(1), before[1] + 1);
  // Two more seconds here would end wave, which does not loop; after one it still holds its slot.
  fake_now += 10000000;
  started("object_start_animation(\"step4\");");  // restarted: its old slot is freed first
  EXPECT_EQ(oash_slots(), "1 3 4 5");
  // A restart must not count twice: the old slot gives its reference back before the new one takes
  // it.
  EXPECT_EQ(references_of(4), before[4] + 1);
  // A stop that changes no slot writes and sends nothing.
  io.sent.clear();
  EXPECT_EQ(started("object_stop_animation(\"spin\");"), "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
  for (uint32_t n : {1u, 3u, 4u, 5u}) started(std::string("object_stop_animation(\"") + names[n] + "\");");
  EXPECT_EQ(oash_slots(), "none");
  EXPECT_EQ(has_animations_byte(), 0);
  // After all stops each container is back at its starting count, including spin, which lost its
  // slot without being stopped.
  for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(references_of(n), before[n]) << n;
}

// Adds a worn object to the setup: attachment 3 of session 2, with its own wave and spin items.
class WornAnimationTest : public AnimationBuiltinsTest {
 protected:
  void SetUp() override {
    AnimationBuiltinsTest::SetUp();
    // The id is made from the session and the attachment number, so it can be computed only after
    // the log-in in the base SetUp.
    hat = attachment_id(session_id(2), 3);
    {
      section_guard guard(session_lock());
      attachment_slot& slot = appearance_of(2).attachments[3];
      slot.in_use = 1;
      std::memcpy(slot.name, "hat", 3);
    }
    // Signatures depend on the item number alone, so these items share theirs with items 1 and 2
    // of object 100.
    put_animation(hat, 1, "wave", 2000, 0);
    put_animation(hat, 2, "spin", 500, 1);
  }
  uint32_t hat = 0;
};

TEST_F(WornAnimationTest, AWornObjectSendsItsSlotsAtEveryStartAndStop) {
  EXPECT_EQ(started("object_start_animation(\"spin\");", hat), "SUCCESS | globals");
  ASSERT_GE(io.sent.size(), 1u);
  const sent_job& job = io.sent[0];
  EXPECT_EQ(job.session, 2u);
  EXPECT_EQ(job.channel, 2);
  // Ten bytes of heading and four slots of 32 bytes make 138. In each slot the signature starts at
  // 16, so the first one is at 26.
  ASSERT_EQ(job.job.size(), 138u);
  EXPECT_EQ(get_u32le(job.job.data()), EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION);
  EXPECT_EQ(get_u32le(job.job.data() + 6), 3u);
  EXPECT_EQ(job.job[10], 1);         // active
  EXPECT_EQ(job.job[11], 1);         // loops
  EXPECT_EQ(job.job[10 + 16], 0x42);  // signature
  EXPECT_EQ(started("if (object_is_animation_active(\"spin\")) say(\"on\");", hat), "SUCCESS | said on | globals");
  io.sent.clear();
  // A placed object stays silent when a stop changes nothing; a worn one sends its slots
  // regardless, here with spin still active.
  EXPECT_EQ(started("object_stop_animation(\"wave\");", hat), "SUCCESS | globals");
  ASSERT_GE(io.sent.size(), 1u);  // sent although no slot held it
  EXPECT_EQ(io.sent[0].job[10], 1);
  EXPECT_EQ(started("object_stop_animation(\"spin\");", hat), "SUCCESS | globals");
  EXPECT_EQ(started("if (!object_is_animation_active(\"spin\")) say(\"off\");", hat), "SUCCESS | said off | globals");
}

TEST_F(WornAnimationTest, OverridesAreSetAndClearedByTheWornObject) {
  EXPECT_EQ(started("override_animation(2, \"spin\");", hat), "SUCCESS | globals");
  {
    section_guard guard(session_lock());
    const animation_override& o = appearance_of(2).overrides[2];
    EXPECT_EQ(o.script_override[0], 0x42);
    // The override remembers the object that set it, next to the signature of the animation, 0x42
    // for spin.
    EXPECT_EQ(o.script_source, hat);
  }
  // An empty name is no error here, unlike in start_animation: it clears the override.
  EXPECT_EQ(started("override_animation(2, \"\");", hat), "SUCCESS | globals");
  {
    section_guard guard(session_lock());
    EXPECT_EQ(appearance_of(2).overrides[2].script_override[0], 0);
  }
  struct refusal {
    std::string call;
    uint32_t object_id;
    std::string outcome;
  };
  // Each case breaks one rule only. The first uses a valid type and an item that object 100 does
  // have, so being placed and not worn is the sole reason to refuse it.
  const refusal cases[] = {
      {"override_animation(0, \"spin\");", 100, "E_BAD_ARGUMENT | globals | error: only allowed for worn object\n"},
      {"override_animation(5, \"spin\");", hat, "E_BAD_ARGUMENT | globals | error: type must be 0..4\n"},
      {"override_animation(1, \"jump\");", hat, "E_BAD_ARGUMENT | globals | error: item not found\n"},
  };
  for (const refusal& c : cases) EXPECT_EQ(started(c.call, c.object_id), c.outcome) << c.call;
}

}  // namespace
}  // namespace tavrin::test
