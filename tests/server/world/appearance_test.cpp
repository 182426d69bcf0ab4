// Avatar appearance under a fake tick: the played list and its sources,
// overrides set by the user and by scripts, animation headers, the SET
// requests with stored and missing containers, the clothes check, the ban
// on skins, the stop after a teleport and the whole appearance that a new
// viewer receives. Nearby sessions are links written into the relay's
// neighbour table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "platform/sync.h"
#include "server/core/ban_flags.h"
#include "server/core/server_hooks.h"
#include "server/world/animation_slots.h"
#include "server/world/appearance_queue.h"
#include "server/world/appearance_requests.h"
#include "server/world/appearance_step.h"
#include "server/world/avatar_appearance.h"
#include "server/world/move_relay.h"
#include "server/world/relay_links.h"
#include "server/world/relay_records.h"
#include "server/world/script_animations.h"
#include "server/world/unsit.h"
#include "server/world/vehicle_control.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// The four session slots that each test finds logged in and reset. Expected event lists name
// near_a before near_b, because neighbours are sent to in that order. Slot 20, used further down,
// is not among them and so stands for a session that is not valid.
constexpr uint32_t user = 1, near_a = 2, near_b = 3, viewer = 4;
// A source that every_non_attachment_source passes over, while plain sources such as 7 and 9 are
// stopped by it.
constexpr uint32_t attachment_source = 0x80000105u;

std::vector<uint32_t> released;  // slots whose clothes waits were released

// Takes the place of the release hook during a test. It sets clothes_ready besides noting the
// slot, and the clothes test expects no second release for a slot that has been through here.
void record_release(uint32_t slot) {
  released.push_back(slot);
  section_guard guard(session_lock());
  appearance_of(slot).clothes_ready = 1;
}

// The first byte tells signatures apart, and played_list() reads just that byte back. The fixed
// last byte keeps even sig(0) different from the null signature, which has a meaning of its own in
// these requests.
bytes sig(uint8_t n) {
  bytes s(16, 0);
  s[0] = n;
  s[15] = 0x5A;
  return s;
}

// An animation container: format 2 with a duration and a loop byte.
bytes animation_content(uint32_t duration, uint8_t loop) {
  // Twenty bytes are more than the 14 that format 2 needs, so the header is accepted and the loop
  // byte at offset 13 lies inside the container.
  bytes c(20, 0);
  put_u32le(c.data(), 2);
  put_u32le(c.data() + 4, duration);
  c[13] = loop;
  return c;
}

// The type takes the first four bytes, so size must be at least 4. The rest stays zero for the
// caller to fill.
bytes job_of(uint32_t type, uint32_t size) {
  bytes job(size, 0);
  put_u32le(job.data(), type);
  return job;
}
// Layout: type at 0, slot at 4, signature at 8 to 23. The slot is written unchecked, which lets
// the bad-slot test send values such as 0xFFFFFFFF.
bytes slot_job(uint32_t type, uint32_t slot, const bytes& signature) {
  bytes job = job_of(type, 24);
  put_u32le(job.data() + 4, slot);
  std::memcpy(job.data() + 8, signature.data(), 16);
  return job;
}
// A shape has no slot, so its signature follows the type directly and the job is 4 + 16 = 20 bytes
// long.
bytes shape_job(const bytes& signature) {
  bytes job = job_of(REQUEST_TYPE_SET_SHAPE, 20);
  std::memcpy(job.data() + 4, signature.data(), 16);
  return job;
}

// A sent job in short: to whom, type, and the signature it carries.
struct seen {
  // Equality over all three fields lets a test compare whole lists, which checks receivers, order
  // and the number of events in one step.
  uint32_t to;
  uint32_t type;
  bytes signature;
  bool operator==(const seen&) const = default;
};
// Where each event type carries its signature (0: none).
uint32_t signature_offset(uint32_t type) {
  // Events about an avatar start with a 4-byte type and the subject's 2-byte session id, so a
  // signature can begin at 6. Skins and overrides put a 4-byte slot in between, which moves it to
  // 10.
  switch (type) {
    case EVENT_TYPE_START_STOP_ANIMATION: return 6;
    case EVENT_TYPE_NEW_SHAPE: return 6;
    case EVENT_TYPE_NEW_SKIN:
    case EVENT_TYPE_NEW_ANIMATION_OVERRIDE: return 10;
    default: return 0;
  }
}

// Fixture in which all four sessions start with an empty appearance, no vehicle control and no
// neighbours. A test adds links with sees(), fills records directly or through requests, and then
// reads what was sent from io.sent, mostly through events().
class AppearanceTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    clear_move_relay();
    for (uint32_t s : {user, near_a, near_b, viewer}) {
      io.active[s] = true;
      log_in(s, uint8_t(0x10 + s));
      reset_avatar_appearance_record(s, 0);
      vehicle_control_of(s) = vehicle_control{};
    }
    // Kept so that TearDown can put the hook back. Without that, later tests in the same process
    // would still call record_release.
    saved_release_ = core_hooks().release_clothes_waits;
    core_hooks().release_clothes_waits = record_release;
    released.clear();
    // The daily touch counts from this tick, so the touch test can name its limit exactly:
    // 86400000 is too early and 86400001 is due.
    set_appearance_touch_time(0);
  }
  void TearDown() override {
    // The hook, links and records outlive the fixture object, so they are put back here, before
    // the base class takes down what it set up.
    core_hooks().release_clothes_waits = saved_release_;
    clear_move_relay();
    for (uint32_t s : {user, near_a, near_b, viewer}) {
      reset_avatar_appearance_record(s, 0);
      vehicle_control_of(s) = vehicle_control{};
      io.active[s] = false;
    }
    WorldDatabaseTest::TearDown();
  }

  // `receiver` sees `subject`: it is in the subject's nearby list.
  static void sees(uint32_t receiver, uint32_t subject) {
    // The link goes one way: sees(near_a, user) lets near_a receive events about user, not the
    // reverse. The neighbour entry and the appearance bit are written under one hold of the lock,
    // so nobody who takes that lock finds one without the other.
    section_guard guard(session_lock());
    relay_record(subject).state = relay_in;
    relay_links().record(subject).neighbours.insert(receiver, 10 + receiver);
    relay_links().set_appearance_bit(receiver, subject, true);
  }
  static void store(uint8_t kind, const bytes& signature, const bytes& content = bytes(8, 7),
                    uint8_t level = 0) {
    // The transaction ends with this function, so it is over before the request under test runs.
    // The default content will do for skins and shapes; animations whose duration or loop matters
    // need animation_content(), because their header is read.
    server_transaction transaction;
    store_container(kind, signature.data(), level, uint32_t(content.size()), content.data());
  }
  static void set_played(uint32_t slot, std::vector<played_animation> list) {
    // Replaces the list by setting the count and the first entries; anything beyond the count is
    // left as it was. The size is not checked here, so pass no more than the 30 entries a record
    // holds.
    section_guard guard(session_lock());
    avatar_appearance_record& r = appearance_of(slot);
    r.animation_count = uint32_t(list.size());
    for (size_t i = 0; i < list.size(); ++i) r.animations[i] = list[i];
  }
  // The end tick matters only when loop is 0. Looping entries in these tests mostly pass 0 for it.
  static played_animation played(uint8_t n, uint8_t loop, uint32_t end, uint32_t source) {
    played_animation a;
    std::memcpy(a.signature, sig(n).data(), 16);
    a.loop = loop;
    a.end_tick = end;
    a.source = source;
    return a;
  }
  // First bytes of the played list's signatures.
  static std::vector<uint8_t> played_list(uint32_t slot) {
    section_guard guard(session_lock());
    const avatar_appearance_record& r = appearance_of(slot);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < r.animation_count; ++i) out.push_back(r.animations[i].signature[0]);
    return out;
  }
  // The channel-2 events sent (and forgotten), in order.
  std::vector<seen> events() {
    // Reading empties io.sent, so each call returns only what was sent since the last one.
    // Channels are not told apart: replies such as EVENT_TYPE_SKIN_UNKNOWN are listed too, with an
    // empty signature.
    std::vector<seen> out;
    for (const sent_job& j : io.sent) {
      const uint32_t type = get_u32le(j.job.data());
      const uint32_t at = signature_offset(type);
      out.push_back({j.session, type,
                     at ? bytes(j.job.begin() + at, j.job.begin() + at + 16) : bytes{}});
    }
    io.sent.clear();
    return out;
  }
  static std::vector<uint8_t> page_0(uint32_t id) {
    // The same buffer is search key and result: the id goes in first, and find_row fills in the
    // rest of the row. A row that is not found fails the test but does not stop it.
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    EXPECT_TRUE(find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "id"));
    return row;
  }
  // Through the dispatcher, as the channel-6 thread runs the job.
  int32_t run(uint32_t slot, const bytes& job) {
    return test::dispatched_result(slot, job);
  }

  decltype(server_hooks::release_clothes_waits) saved_release_ = nullptr;
};

TEST_F(AppearanceTest, UpdateDropsEndedNonLoopingEntriesAcrossTheWrap) {
  const uint32_t now = 5;
  // What counts is the unsigned distance now - end. For end 0xFFFFFFF0 and now 5 it is 21, so the
  // entry has ended although its end is the larger number. For end 100 the distance wraps to more
  // than four billion, so the end is still ahead. Distances below 1000000000 mean ended, and the
  // last two entries sit on either side of that limit.
  set_played(user, {played(1, 0, 0xFFFFFFF0u, 0),   // ended just before the wrap
                    played(2, 0, 100, 0),          // ends later
                    played(3, 1, 0xFFFFFFF0u, 0),  // loops
                    played(4, 0, now, 0),          // ends now
                    played(5, 0, now - 999999999u, 0),    // ended long ago
                    played(6, 0, now - 1000000000u, 0)});  // too far back: counted as later
  {
    // update_animation_slots is handed the record itself, so the caller holds the lock around it.
    // stop_animations_of_source and append_played_animation take a slot and are called without the
    // lock.
    section_guard guard(session_lock());
    update_animation_slots(appearance_of(user), now);
  }
  EXPECT_EQ(played_list(user), (std::vector<uint8_t>{2, 3, 6}));
}

// Events go entry by entry, each to the avatar's own session first and then to its neighbour. For
// source 7 that is entry 1 to user and near_a, then entry 3 to both. The remaining entries keep
// their order, and source 8, which matches nothing, sends nothing.
TEST_F(AppearanceTest, StopsTheEntriesOfOneSourceOrOfEveryNonAttachmentSource) {
  struct stop_case {
    uint32_t source;
    std::vector<uint8_t> stopped, kept;
  };
  const stop_case cases[] = {
      {7, {1, 3}, {2, 4}},
      {attachment_source, {2}, {1, 3, 4}},
      {every_non_attachment_source, {1, 3, 4}, {2}},
      {8, {}, {1, 2, 3, 4}},
  };
  sees(near_a, user);
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.source);
    // Filled anew for each case, since the case before has removed entries.
    set_played(user, {played(1, 1, 0, 7), played(2, 1, 0, attachment_source), played(3, 1, 0, 7),
                      played(4, 1, 0, 9)});
    io.sent.clear();
    stop_animations_of_source(user, c.source, 50);
    std::vector<seen> expected;
    for (uint8_t n : c.stopped)
      for (uint32_t to : {user, near_a})
        expected.push_back({to, EVENT_TYPE_START_STOP_ANIMATION, sig(n)});
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(played_list(user), c.kept);
  }
  // Getting up from a seat stops the same entries as a teleport.
  set_played(user, {played(1, 1, 0, 7), played(2, 1, 0, attachment_source)});
  stop_all_avatar_animations(user);
  EXPECT_EQ(played_list(user), (std::vector<uint8_t>{2}));
}

TEST_F(AppearanceTest, ScriptOverrideWinsAndTheUsersIsSentAgainWhenRestored) {
  sees(near_a, user);
  const uint32_t script = 77;
  for (uint32_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const bytes own = sig(uint8_t(20 + k)), scripted = sig(uint8_t(40 + k)), later = sig(60);
    auto override_to_both = [&](const bytes& s) {
      return std::vector<seen>{{user, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, s},
                               {near_a, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, s}};
    };
    // Source 0 means the user's own choice; any other source is a script's.
    set_animation_override(user, k, own.data(), 0);
    EXPECT_EQ(events(), override_to_both(own));
    set_animation_override(user, k, scripted.data(), script);
    EXPECT_EQ(events(), override_to_both(scripted));
    // The user's change is kept but does not show while the script's wins.
    set_animation_override(user, k, later.data(), 0);
    EXPECT_TRUE(events().empty());
    // Source 78 does not own the override, so nothing changes and nothing is sent. Only the script
    // that set it can give it back.
    restore_script_overrides(user, script + 1);
    EXPECT_TRUE(events().empty());
    restore_script_overrides(user, script);
    // The signature sent is the one the user chose while the script's was showing, not the one
    // from before the script stepped in.
    EXPECT_EQ(events(), override_to_both(later));
    // The guard lasts to the end of this pass of the loop, so the calls of the next pass run
    // without the lock again.
    section_guard guard(session_lock());
    const animation_override& o = appearance_of(user).overrides[k];
    EXPECT_EQ(o.script_source, 0u);
    EXPECT_EQ(bytes(effective_override(o), effective_override(o) + 16), later);
  }
}

TEST_F(AppearanceTest, AnimationHeadersByFormat) {
  struct header_case {
    uint32_t format, length;
    animation_info expected;
    bool traced;
  };
  // Format 1 needs 28 bytes because its duration lies at 24 to 27; formats 2 to 4 need 14 because
  // their loop byte is at 13. Lengths 27 and 13 are each one byte short. Unknown formats 0 and 5
  // fail at any length, and with 3 bytes not even the format is complete. A refused header gives
  // duration 0 and loop 0 and leaves a trace.
  const header_case cases[] = {
      {1, 28, {1234, 1}, false}, {2, 14, {1234, 3}, false}, {3, 40, {1234, 3}, false},
      {4, 14, {1234, 3}, false}, {1, 27, {0, 0}, true},     {4, 13, {0, 0}, true},
      {5, 40, {0, 0}, true},     {0, 40, {0, 0}, true},     {2, 3, {0, 0}, true},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.length);
    // The buffer is at least 28 bytes long so that the writes below fit, while the decoder is told
    // the shorter c.length.
    bytes content(std::max<uint32_t>(c.length, 28), 0);
    put_u32le(content.data(), c.format);
    // In the later formats this byte belongs to the duration at 4 to 7, so it must be written
    // before that duration, which then overwrites it.
    content[7] = 1;                          // format 1: loop
    put_u32le(content.data() + 24, 1234);    // format 1: duration
    if (c.format != 1) {
      put_u32le(content.data() + 4, 1234);   // later formats: duration
      content[13] = 3;                       // later formats: loop
    }
    // One capture per case, so a trace from an earlier case cannot satisfy a later one.
    trace_capture trace;
    const animation_info info = decode_animation_info(content.data(), c.length);
    EXPECT_EQ(info.duration, c.expected.duration);
    EXPECT_EQ(info.loop, c.expected.loop);
    EXPECT_EQ(trace.text().find("unknown format or short header") != std::string::npos, c.traced);
  }
  // From the store: a null signature loops; a missing container ends at once.
  store(animation_container_kind, sig(9), animation_content(800, 0));
  const animation_info stored = read_animation_info(sig(9).data());
  EXPECT_EQ(stored.duration, 800u);
  EXPECT_EQ(stored.loop, 0);
  EXPECT_EQ(read_animation_info(bytes(16, 0).data()).loop, 1);
  const animation_info missing = read_animation_info(sig(10).data());
  EXPECT_EQ(missing.duration, 0u);
  EXPECT_EQ(missing.loop, 0);
}

TEST_F(AppearanceTest, AppendedAnimationsStopAtThirtyUntilOneEnds) {
  store(animation_container_kind, sig(1), animation_content(500, 0));
  store(animation_container_kind, sig(2), animation_content(0, 1));
  // The first entry starts at 1000, lasts 500 and so ends at 1500. At 1499 the list is still full
  // and the append is refused; at 1500 the entry counts as ended and is dropped before the room is
  // checked.
  const uint32_t now = 1000;
  ASSERT_TRUE(append_played_animation(user, sig(1).data(), 7, now));
  for (int i = 1; i < 30; ++i) ASSERT_TRUE(append_played_animation(user, sig(2).data(), 7, now));
  EXPECT_FALSE(append_played_animation(user, sig(2).data(), 8, now + 499));
  {
    section_guard guard(session_lock());
    const avatar_appearance_record& r = appearance_of(user);
    EXPECT_EQ(r.animation_count, 30u);
    EXPECT_EQ(r.animations[0].end_tick, now + 500);
    EXPECT_EQ(r.animations[0].loop, 0);
    EXPECT_EQ(r.animations[1].loop, 1);
  }
  // The first one ends at now + 500: its place is free again.
  EXPECT_TRUE(append_played_animation(user, sig(2).data(), 8, now + 500));
  section_guard guard(session_lock());
  const avatar_appearance_record& r = appearance_of(user);
  // Still 30: one entry left and one came. The others moved up by one, so the newcomer is at index
  // 29 and index 0 now holds a looping entry.
  EXPECT_EQ(r.animation_count, 30u);
  EXPECT_EQ(r.animations[29].source, 8u);
  EXPECT_EQ(r.animations[0].signature[0], 2);
}

TEST_F(AppearanceTest, SetRequestsTakeStoredContainersAndReportMissingOnes) {
  sees(near_a, user);
  sees(near_b, user);
  store(texture_container_kind, sig(1));
  store(shape_container_kind, sig(2));
  store(animation_container_kind, sig(3), animation_content(0, 1));
  store(texture_container_kind, sig(4), bytes(8, 7), 2);  // no level 0
  const bytes null(16, 0);
  auto to_near = [](uint32_t type, const bytes& s) {
    return std::vector<seen>{{near_a, type, s}, {near_b, type, s}};
  };
  auto to_user = [](uint32_t type) { return std::vector<seen>{{user, type, {}}}; };
  struct request_case {
    const char* what;
    bytes job;
    std::vector<seen> expected;
  };
  // The cases share one record and their order matters: the stored override must follow the
  // missing one in slot 8 to clear its pending mark. New skins and shapes go to the neighbours
  // alone, overrides to the user as well. A missing container is reported to the user alone, and
  // the job still returns 0, so the session stays.
  const request_case cases[] = {
      {"stored skin", slot_job(REQUEST_TYPE_SET_SKIN, 5, sig(1)),
       to_near(EVENT_TYPE_NEW_SKIN, sig(1))},
      {"skin stored above level 0 only", slot_job(REQUEST_TYPE_SET_SKIN, 1, sig(4)),
       to_near(EVENT_TYPE_NEW_SKIN, sig(4))},
      {"missing skin", slot_job(REQUEST_TYPE_SET_SKIN, 4, sig(9)),
       to_user(EVENT_TYPE_SKIN_UNKNOWN)},
      {"null skin is looked up", slot_job(REQUEST_TYPE_SET_SKIN, 0, null),
       to_user(EVENT_TYPE_SKIN_UNKNOWN)},
      {"stored shape", shape_job(sig(2)), to_near(EVENT_TYPE_NEW_SHAPE, sig(2))},
      {"missing shape", shape_job(sig(9)), to_user(EVENT_TYPE_SHAPE_UNKNOWN)},
      {"shape of another kind", shape_job(sig(1)), to_user(EVENT_TYPE_SHAPE_UNKNOWN)},
      {"missing override", slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 8, sig(9)),
       to_user(EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN)},
      {"stored override", slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 8, sig(3)),
       {{user, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, sig(3)},
        {near_a, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, sig(3)},
        {near_b, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, sig(3)}}},
      {"null override clears without a lookup",
       slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 8, null),
       {{user, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, null},
        {near_a, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, null},
        {near_b, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, null}}},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.what);
    io.sent.clear();
    EXPECT_EQ(run(user, c.job), 0);
    std::vector<seen> got = events();
    EXPECT_EQ(got, c.expected);
  }
  // The missing ones left the earlier values in place.
  section_guard guard(session_lock());
  const avatar_appearance_record& r = appearance_of(user);
  EXPECT_EQ(bytes(r.skins[5], r.skins[5] + 16), sig(1));
  EXPECT_EQ(bytes(r.shape, r.shape + 16), sig(2));
  // Slots 4 and 0 stay marked as pending because nothing stored was set in them afterwards. Slot 8
  // was, so its mark is gone.
  EXPECT_EQ(r.skin_pending[4], 1);
  EXPECT_EQ(r.skin_pending[0], 1);
  EXPECT_EQ(r.override_pending[8], 0);
}

TEST_F(AppearanceTest, BadSlotsAndInvalidSessionsDisconnect) {
  const bytes s = sig(1);
  struct bad_case {
    uint32_t slot;
    bytes job;
    int32_t result;
  };
  // Skin slots run from 0 to 5 and override slots from 0 to 8, so 6 and 9 are the first bad ones.
  // The values with the top bit set would pass a check made with signed numbers. For a session
  // that is not valid, the clothes notice alone returns 0 instead of -1.
  const bad_case cases[] = {
      {user, slot_job(REQUEST_TYPE_SET_SKIN, 6, s), -1},
      {user, slot_job(REQUEST_TYPE_SET_SKIN, 0xFFFFFFFFu, s), -1},
      {user, slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 9, s), -1},
      {user, slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 0x80000000u, s), -1},
      {20, slot_job(REQUEST_TYPE_SET_SKIN, 0, s), -1},
      {20, shape_job(s), -1},
      {20, slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 0, s), -1},
      {20, job_of(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, 4), -1},
      {20, job_of(REQUEST_TYPE_ALL_CLOTHES_SENT, 4), 0},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot << " " << get_u32le(c.job.data()));
    EXPECT_EQ(run(c.slot, c.job), c.result);
  }
  EXPECT_TRUE(io.sent.empty());
  // TearDown resets only the four usual slots, so this one is reset here.
  reset_avatar_appearance_record(20, 0);
}

TEST_F(AppearanceTest, UnknownEventsNameTheSlot) {
  EXPECT_EQ(run(user, slot_job(REQUEST_TYPE_SET_SKIN, 3, sig(9))), 0);
  EXPECT_EQ(run(user, slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 7, sig(9))), 0);
  ASSERT_EQ(io.sent.size(), 2u);
  for (const sent_job& j : io.sent) {
    // The answer goes out on channel 6, not on channel 2 with the appearance events, and holds
    // just the type and the slot.
    EXPECT_EQ(j.channel, 6);
    ASSERT_EQ(j.job.size(), 8u);
  }
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), 3u);
  EXPECT_EQ(get_u32le(io.sent[1].job.data() + 4), 7u);
}

TEST_F(AppearanceTest, ClothesAreReadyOnceAllSentAndNothingIsMissing) {
  store(texture_container_kind, sig(1));
  store(animation_container_kind, sig(3), animation_content(0, 1));
  // A missing skin and a missing override hold the clothes back.
  run(user, slot_job(REQUEST_TYPE_SET_SKIN, 2, sig(9)));
  run(user, slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 1, sig(8)));
  // The notice is accepted with extra bytes after its type, here 9 in all, as well as with the
  // bare 4.
  run(user, job_of(REQUEST_TYPE_ALL_CLOTHES_SENT, 9));
  EXPECT_TRUE(released.empty());
  // Another slot's success does not free the missing one.
  run(user, slot_job(REQUEST_TYPE_SET_SKIN, 3, sig(1)));
  EXPECT_TRUE(released.empty());
  run(user, slot_job(REQUEST_TYPE_SET_SKIN, 2, sig(1)));
  EXPECT_TRUE(released.empty());
  // This was the last thing missing. Because the notice had come before, the successful set itself
  // releases the clothes.
  run(user, slot_job(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 1, sig(3)));
  EXPECT_EQ(released, (std::vector<uint32_t>{user}));
  // Released once only.
  run(user, slot_job(REQUEST_TYPE_SET_SKIN, 2, sig(1)));
  run(user, job_of(REQUEST_TYPE_ALL_CLOTHES_SENT, 4));
  EXPECT_EQ(released, (std::vector<uint32_t>{user}));
  // Nothing missing: the notice alone releases them.
  run(near_a, job_of(REQUEST_TYPE_ALL_CLOTHES_SENT, 4));
  EXPECT_EQ(released, (std::vector<uint32_t>{user, near_a}));
}

TEST_F(AppearanceTest, HiddenSkinsReachNobodyElse) {
  sees(near_a, user);
  store(texture_container_kind, sig(1));
  write_ban_flags(user, ban_hides_skins);
  EXPECT_EQ(run(user, slot_job(REQUEST_TYPE_SET_SKIN, 0, sig(1))), 0);
  EXPECT_TRUE(events().empty());
  // A viewer who arrives later takes another path, the queue and the step, so the ban has to hold
  // there too.
  avatar_appearance_queue().push(user, viewer);
  appearance_step(10);
  for (const seen& e : events()) EXPECT_NE(e.type, EVENT_TYPE_NEW_SKIN);
  section_guard guard(session_lock());
  // The skin was still stored in the record: the ban stops the sending, not the setting.
  EXPECT_EQ(bytes(appearance_of(user).skins[0], appearance_of(user).skins[0] + 16), sig(1));
}

TEST_F(AppearanceTest, NewViewerGetsTheWholeAppearanceInOrder) {
  const uint32_t now = 50000;
  {
    section_guard guard(session_lock());
    avatar_appearance_record& r = appearance_of(user);
    r.animation_count = 3;
    r.animations[0] = played(1, 1, 0, 7);
    r.animations[1] = played(2, 0, now - 10, 7);  // ended
    r.animations[2] = played(3, 0, now + 10, 7);
    std::memcpy(r.skins[1], sig(11).data(), 16);
    std::memcpy(r.skins[4], sig(14).data(), 16);
    std::memcpy(r.shape, sig(20).data(), 16);
    r.overrides[0].flag = 1;
    std::memcpy(r.overrides[0].user_override, sig(30).data(), 16);
    r.overrides[2].flag = 1;
    std::memcpy(r.overrides[2].user_override, sig(32).data(), 16);
    std::memcpy(r.overrides[2].script_override, sig(42).data(), 16);
    r.overrides[5].flag = 1;  // set, then cleared: the null override is sent
    std::memcpy(r.overrides[6].user_override, sig(36).data(), 16);  // never set: not sent
    // With a partner, the viewer is sent animation_b from the partner's record, sig(51), and not
    // the user's own animation_a.
    r.personal.state = personal_partner;
    r.personal.partner = uint16_t(0x0400 | near_a);
    std::memcpy(r.personal.animation_a, sig(50).data(), 16);  // not used in this state
    std::memcpy(appearance_of(near_a).personal.animation_b, sig(51).data(), 16);
    r.webcam_on = 1;
    r.webcam_announced = 1;
  }
  avatar_appearance_queue().push(user, viewer);
  avatar_appearance_queue().push(user, near_b);
  // near_b differs from viewer only by this flag, and the one event it goes without is the
  // webcam's.
  write_ban_flags(near_b, ban_withholds_others);
  appearance_step(now);
  const std::vector<seen> got = events();
  // Fixed order: stop everything, running animations, skins, shape, overrides, the personal
  // animation, then the webcam. Entry 2 has ended and is left out, and in override slot 2 the
  // script's sig(42) wins over the user's sig(32).
  auto whole = [&](uint32_t to, bool webcam) {
    std::vector<seen> v = {{to, EVENT_TYPE_STOP_ALL_ANIMATIONS, {}},
                           {to, EVENT_TYPE_START_STOP_ANIMATION, sig(1)},
                           {to, EVENT_TYPE_START_STOP_ANIMATION, sig(3)},
                           {to, EVENT_TYPE_NEW_SKIN, sig(11)},
                           {to, EVENT_TYPE_NEW_SKIN, sig(14)},
                           {to, EVENT_TYPE_NEW_SHAPE, sig(20)},
                           {to, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, sig(30)},
                           {to, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, sig(42)},
                           {to, EVENT_TYPE_NEW_ANIMATION_OVERRIDE, bytes(16, 0)},
                           {to, EVENT_TYPE_START_STOP_ANIMATION, sig(51)}};
    if (webcam) v.push_back({to, EVENT_TYPE_WEBCAM_AVAILABLE, {}});
    return v;
  };
  std::vector<seen> expected = whole(viewer, true);
  for (const seen& e : whole(near_b, false)) expected.push_back(e);
  EXPECT_EQ(got, expected);
  // The events carry the subject, the slots, the start mode and the state.
  for (const sent_job& j : io.sent) EXPECT_EQ(j.channel, 2);
  EXPECT_EQ(avatar_appearance_queue().size(), 0u);
  EXPECT_EQ(avatar_appearance_queue().pending, 0);
  // The record itself keeps its list: only the copy sent was purged.
  EXPECT_EQ(played_list(user), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(AppearanceTest, WholeAppearanceFieldsAndAnEmptyAvatar) {
  {
    section_guard guard(session_lock());
    avatar_appearance_record& r = appearance_of(user);
    std::memcpy(r.skins[4], sig(14).data(), 16);
    r.overrides[3].flag = 1;
    std::memcpy(r.overrides[3].user_override, sig(33).data(), 16);
    r.animation_count = 1;
    r.animations[0] = played(1, 1, 0, 7);
    // Announced but not switched on: the webcam event is still sent, and its last byte is 0.
    r.webcam_announced = 1;
  }
  send_whole_appearance(user, viewer, 0);
  ASSERT_EQ(io.sent.size(), 5u);
  const uint16_t id = session_id(user);
  for (const sent_job& j : io.sent) EXPECT_EQ(get_u16le(j.job.data() + 4), id);
  EXPECT_EQ(io.sent[0].job.size(), 6u);
  // Type 4, session id 2, signature 16 and start mode 1 make 23 bytes, so the mode is at offset
  // 22.
  EXPECT_EQ(io.sent[1].job.size(), 23u);
  EXPECT_EQ(io.sent[1].job[22], 1);
  EXPECT_EQ(get_u32le(io.sent[2].job.data() + 6), 4u);
  EXPECT_EQ(get_u32le(io.sent[3].job.data() + 6), 3u);
  ASSERT_EQ(io.sent[4].job.size(), 7u);
  EXPECT_EQ(io.sent[4].job[6], 0);
  // Nothing set: the stop of every animation alone.
  io.sent.clear();
  send_whole_appearance(near_a, viewer, 0);
  EXPECT_EQ(events(), (std::vector<seen>{{viewer, EVENT_TYPE_STOP_ALL_ANIMATIONS, {}}}));
}

TEST_F(AppearanceTest, DailyTouchMarksWornContainersAsUsed) {
  store(texture_container_kind, sig(1));
  store(shape_container_kind, sig(2));
  {
    section_guard guard(session_lock());
    std::memcpy(appearance_of(user).skins[0], sig(1).data(), 16);
    std::memcpy(appearance_of(user).shape, sig(2).data(), 16);
    // Not stored: passed over.
    std::memcpy(appearance_of(user).overrides[0].user_override, sig(3).data(), 16);
    // Containers named by attachment changes are gone through as well. This one is not stored
    // either and must not upset the touch.
    appearance_of(user).attachments[5].changes.resize(2);
    std::memcpy(appearance_of(user).attachments[5].changes[1].particle, sig(4).data(), 16);
  }
  const int64_t stored_stamp = head_of(texture_container_kind, sig(1).data()).stamp;
  // The clock moves on first, so that a touch would show as a later stamp. Otherwise the check
  // that nothing was touched would prove nothing.
  fake_filetime += one_day;
  // Not a day yet: nothing is touched.
  appearance_step(86400000u);
  EXPECT_EQ(head_of(texture_container_kind, sig(1).data()).stamp, stored_stamp);
  // A touch needs more than 86400000 ms since the last one, which SetUp put at 0; exactly that
  // many is not enough.
  appearance_step(86400001u);
  EXPECT_GT(head_of(texture_container_kind, sig(1).data()).stamp, stored_stamp);
  EXPECT_GT(head_of(shape_container_kind, sig(2).data()).stamp, stored_stamp);
  // Once a day only.
  const int64_t touched = head_of(texture_container_kind, sig(1).data()).stamp;
  fake_filetime += one_day;
  // Only a second after the last touch by the tick, although the file clock moved on a whole day:
  // the tick decides.
  appearance_step(86400001u + 1000);
  EXPECT_EQ(head_of(texture_container_kind, sig(1).data()).stamp, touched);
}

TEST_F(AppearanceTest, StopAfterTeleportLetsGoOfTheControlledVehicle) {
  sees(near_a, user);
  const uint32_t vehicle = 900;
  std::vector<uint8_t> record = object_record(0x0A0A, 3, vehicle);
  record[object_vehicle] = 1;
  put_object(record);
  struct teleport_case {
    bool granted, driving;
    uint8_t vehicle_after;
  };
  // Only control that was granted and is in use for driving clears the vehicle's flag in the
  // database. Granted without driving gives up control but leaves the row alone. Without a grant,
  // even vehicle_id stays as it was.
  const teleport_case cases[] = {{true, true, 0}, {true, false, 1}, {false, false, 1}};
  for (const teleport_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granted << c.driving);
    {
      server_transaction transaction;
      std::vector<uint8_t> row = page_0(vehicle);
      // The first case clears this flag, so each case sets it again, in a transaction that is over
      // before the job runs.
      row[object_vehicle] = 1;
      update_row(server_tables[table_object4], row.data(), row.size(), "id");
    }
    set_played(user, {played(1, 1, 0, 7), played(2, 1, 0, attachment_source)});
    {
      section_guard guard(session_lock());
      vehicle_control& v = vehicle_control_of(user);
      v = vehicle_control{c.granted, vehicle, 0x0A0A, c.driving};
      appearance_of(user).personal.state = personal_alone;
    }
    io.sent.clear();
    EXPECT_EQ(run(user, job_of(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, 4)), 0);
    // The attachment's animation lives through the teleport; the entry of source 7 does not.
    EXPECT_EQ(played_list(user), (std::vector<uint8_t>{2}));
    EXPECT_EQ(page_0(vehicle)[object_vehicle], c.vehicle_after);
    section_guard guard(session_lock());
    const vehicle_control& v = vehicle_control_of(user);
    EXPECT_FALSE(v.control_granted);
    EXPECT_FALSE(v.driving);
    EXPECT_EQ(v.vehicle_id, c.granted ? 0u : vehicle);
    EXPECT_EQ(appearance_of(user).personal.state, uint32_t(personal_none));
  }
}

}  // namespace
}  // namespace tavrin::test
