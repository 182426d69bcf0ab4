// Entering areas: the request checks, the turns (what each area sends, where
// a turn stops and how the next one resumes) and the attribute fetch of an
// area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/services/listeners.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_domain5.h"
#include "server/world/area_entering.h"
#include "server/world/object_bursts.h"
#include "server/world/object_pages.h"
#include "tests/server/core/trace_capture.h"
#include "transport/channel_table.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// One entry of an enter request: the area word (x in the low byte, y in the high byte) and the
// stamp of the copy the client holds. A stamp of 0 means it holds none.
struct entry {
  uint16_t area;
  int64_t since;
};

// Lays the request out as type, count and then 10 bytes per entry, two for the area and eight for
// the stamp. Two entries give 28 bytes. The literal 10 in the offsets has to agree with
// area_entry_size, which sizes the buffer.
bytes enter_request(const std::vector<entry>& entries) {
  bytes job(8 + area_entry_size * entries.size());
  put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  put_u32le(job.data() + 4, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    put_u16le(job.data() + 8 + 10 * i, entries[i].area);
    put_i64le(job.data() + 10 + 10 * i, entries[i].since);
  }
  return job;
}

// Reads the x byte and then the y byte, the order in which a little-endian area word lies in a
// job, so 5 | (6 << 8) prints as "5,6".
std::string area_text(const uint8_t* at) {
  return std::to_string(at[0]) + "," + std::to_string(at[1]);
}

// A job as one line: the entering events field by field, the others by
// name, area and size.
std::string describe(const bytes& job) {
  const uint32_t type = get_u32le(job.data());
  std::string out;
  if (type == EVENT_TYPE_AREA_OPEN) {
    // The fields are packed without padding: the count n sits at the odd offset 15, so it has to
    // be read bytewise. In the cases below n is one past the highest live number. Tombstones do
    // not raise it: live 0 and 1 with tombstones up to 7 give n=2.
    out = "open " + area_text(job.data() + 4) + " " + std::to_string(get_u32le(job.data() + 6)) +
          "/" + std::to_string(get_u32le(job.data() + 10)) + "/" + std::to_string(job[14]) +
          " n=" + std::to_string(get_u16le(job.data() + 15));
  } else if (type == EVENT_TYPE_DELETE_OBJECTS) {
    out = "deleted " + area_text(job.data() + 4);
    // Each run is four bytes after the 6-byte head: the first object number and how many
    // consecutive numbers follow from it. Tombstones 3 and 4 print as "3+2".
    for (size_t at = 6; at + 4 <= job.size(); at += 4)
      out += " " + std::to_string(get_u16le(job.data() + at)) + "+" +
             std::to_string(get_u16le(job.data() + at + 2));
  } else if (type == EVENT_TYPE_AREAS_ENTERED) {
    // The stamp at offset 4 is left out of the text because it changes with the clock;
    // AreasEnteredCarriesTheTurnsStamp checks it separately. The area count is at 12 and the areas
    // start at 16.
    out = "entered";
    for (uint32_t i = 0; i < get_u32le(job.data() + 12); ++i)
      out += " " + area_text(job.data() + 16 + 2 * i);
  } else {
    // A type missing from the job table prints as "?" instead of dereferencing null. The area is
    // read at offset 4 here too, so a job without one, such as an object error, gives meaningless
    // coordinates.
    const job_type_row* row = find_job_type(type);
    out = std::string(row ? row->name : "?") + " " + area_text(job.data() + 4) + " " +
          std::to_string(job.size());
  }
  return out;
}

constexpr uint16_t empty_area = 5 | (6 << 8);
constexpr uint16_t busy_area = 7 | (8 << 8);
constexpr uint16_t contested_area = 102 | (100 << 8);
constexpr uint8_t ch = 6;

// Drives the handlers directly: request() queues areas for a session, run_turns() serves them, and
// sent_lines() and listened() read back what was sent and which listener rows were written. The
// jobs collect in io.sent until a test clears it.
class AreaEnteringTest : public WorldDatabaseTest {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves its test with areas still queued. Dropping the lists of sessions 0 to
    // 63 keeps such leftovers out of the next test; the tests here use sessions 1 and 2.
    for (uint32_t s = 0; s < 64; ++s) release_pending_areas(s);
    WorldDatabaseTest::TearDown();
  }

  // Passes the true job size, so a refusal seen through this helper comes from the content or the
  // session and not from a size mismatch.
  int32_t request(uint32_t session, const std::vector<entry>& entries) {
    bytes job = enter_request(entries);
    return treat_request_enter_multiple_areas(ch, session, uint32_t(job.size()), job.data());
  }
  // Runs turns until none reports more (at most `limit`): the turn count.
  int run_turns(uint32_t session, int limit = 100) {
    // Starting at true makes at least one turn run, so an empty list also counts as one turn. The
    // limit ends the loop if a turn keeps reporting more, as it does while there is no output
    // room.
    bool more = true;
    int turns = 0;
    while (more && turns < limit) {
      EXPECT_EQ(reply_enter_multiple_areas(ch, session, more), 0);
      ++turns;
    }
    return turns;
  }
  std::vector<std::string> sent_lines(uint32_t session) {
    std::vector<std::string> out;
    // The channel is checked on every job, also on those of other sessions; the session filter
    // applies just to the returned lines.
    for (const sent_job& j : io.sent) {
      EXPECT_EQ(j.channel, ch);
      if (j.session == session) out.push_back(describe(j.job));
    }
    return out;
  }
  // The areas the session listens to, from its AREA_NOTIF rows.
  static std::vector<uint16_t> listened(uint32_t session) {
    std::vector<uint16_t> out;
    uint8_t row[area_notif_record_size] = {};
    // The row buffer is both the key of the next search and the place for its result, so each step
    // continues from the row just read. Rows of other sessions are skipped but still move the walk
    // on. The areas come out in key order, not in the order of entering.
    uint16_t mode = search_first;
    while (find_row(server_tables[table_area_notif], row, sizeof row, mode, "area")) {
      if (get_i32le(row + area_notif_session) == int32_t(session))
        out.push_back(make_area(row[area_notif_x], row[area_notif_y]));
      mode = search_greater;
    }
    return out;
  }
  // Sets the fixed-part stamp alone. With exists false the row is a tombstone, and this is the
  // stamp that decides whether a client with an older copy is told of the deletion.
  static void put_stamped(uint16_t area, uint16_t nr, uint32_t id, bool exists, int64_t stamp) {
    bytes row = object_record(area, nr, id, exists);
    put_i64le(row.data() + object_fixed_stamp, stamp);
    put_object(row);
  }
  // A live object whose every component and every one of its `parts`
  // mesh parts carries `stamp`; pages written as the object code writes
  // them.
  static bytes put_full_object(uint16_t area, uint16_t nr, uint32_t id, uint8_t parts,
                               int64_t stamp) {
    bytes record = object_record(area, nr, id, true, parts);
    for (uint32_t at : {object_fixed_stamp, object_position_stamp, object_move_stamp,
                        object_sound_stamp, object_animations_stamp, object_vehicle_stamp,
                        object_mesh_parts_stamp, object_attributes_stamp})
      put_i64le(record.data() + at, stamp);
    // The buffer has the full size for every part slot whatever `parts` is; the unused slots stay
    // zero.
    bytes all_parts(object_parts_size, 0);
    for (uint32_t k = 0; k < parts; ++k) {
      uint8_t* p = all_parts.data() + k * object_part_size;
      // The bytes depend on object, part and offset, so parts swapped or merged in the wrong order
      // show up in a comparison. Part 1 of object 2 starts with 2 * 31 + 7 = 69. The stamps are
      // written afterwards because the pattern would otherwise overwrite them.
      for (uint32_t i = 0; i < object_part_size; ++i) p[i] = uint8_t(nr * 31 + k * 7 + i);
      for (uint32_t at : {part_position_stamp, part_particle_stamp, part_options_stamp,
                          part_mesh_stamp, part_texture_stamp})
        put_i64le(p + at, stamp);
    }
    put_object(record);
    server_transaction transaction;
    // The record is returned after this write, so any change the write makes to it reaches the
    // caller, who hands it on to the page and burst functions.
    EXPECT_EQ(write_object_and_meshes(all_parts.data(), record.data()), 0);
    return record;
  }
};

// An accepted request sends nothing by itself: it queues its entries and asks once for output
// room. A refused one must leave both the list and the room requests untouched.
TEST_F(AreaEnteringTest, RequestChecks) {
  log_in(1, 0xA1);
  const bytes two = enter_request({{empty_area, 0}, {busy_area, 0}});
  const bytes most = enter_request(std::vector<entry>(enter_request_entry_limit, {empty_area, 0}));
  // The job size fits its count, 8 + 10 * 2501 = 25018 bytes, so the entry limit is the sole
  // reason left for refusing it.
  const bytes too_many =
      enter_request(std::vector<entry>(enter_request_entry_limit + 1, {empty_area, 0}));
  // With the count wrapping, a size check in 32 bits would expect 8 + 4 = 12 bytes, exactly the
  // size this case declares. It is refused only if the product is not allowed to wrap.
  bytes huge_count = enter_request({});
  put_u32le(huge_count.data() + 4, 0x1999999A);  // 10 x count wraps to 4 in 32 bits
  // `size` is the declared size and is kept apart from the job bytes, so that the two can
  // disagree.
  struct request_case {
    const char* name;
    uint32_t session;
    bytes job;
    uint32_t size;
    int32_t result;
  };
  const request_case cases[] = {
      {"two entries", 1, two, uint32_t(two.size()), 0},
      {"a byte short", 1, two, uint32_t(two.size() - 1), -1},
      {"a byte over", 1, two, uint32_t(two.size() + 1), -1},
      {"a count that wraps", 1, huge_count, 12, -1},
      {"2500 entries", 1, most, uint32_t(most.size()), 0},
      {"2501 entries", 1, too_many, uint32_t(too_many.size()), -1},
      {"not logged in", 2, two, uint32_t(two.size()), -1},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests append to the session's list, so entries accepted in an earlier case would be
    // counted again in this one.
    release_pending_areas(c.session);
    io.room_requests.clear();
    bytes job = c.job;
    // Pads the buffer when the declared size is larger, so that a handler reading up to that size
    // stays inside it. For "a byte short" the buffer keeps its longer length.
    job.resize(std::max<size_t>(job.size(), c.size), 0);
    EXPECT_EQ(test::dispatched_result(c.session, job.data(), c.size), c.result);
    // The expected list length is taken from the count in the job itself: 2 or 2500 when accepted,
    // 0 when refused.
    const size_t queued = c.result == 0 ? get_u32le(job.data() + 4) : 0;
    EXPECT_EQ(pending_area_list(c.session).size(), queued);
    EXPECT_EQ(io.room_requests.size(), c.result == 0 ? 1u : 0u);
    if (c.result == 0) { EXPECT_EQ(io.room_requests[0], std::make_pair(ch, c.session)); }
  }
  // The single-area request is refused even for session 1, which is logged in. Its 14 bytes carry
  // the type and otherwise zeros.
  uint8_t single[14] = {};
  put_u32le(single, REQUEST_TYPE_ENTER_AREA);
  EXPECT_EQ(treat_request_enter_area(ch, 1, single), -1);
  uint8_t fetch[14] = {};
  put_u32le(fetch, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  EXPECT_EQ(test::dispatched_result(2, fetch, sizeof fetch), -1);
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(AreaEnteringTest, WhatEachAreaSends) {
  // The busy area: live objects 0 and 1 made at 1000; tombstones 3 and 4
  // left at 5000, 6 at 500, 7 at 6000.
  put_area(7, 8, 1);
  // The stamps lie on both sides of the ones the cases ask with. At 2000, tombstones 3, 4 and 7
  // are newer and 6 is older; at 7000 nothing is newer.
  put_stamped(busy_area, 0, 10, true, 1000);
  put_stamped(busy_area, 1, 11, true, 1000);
  put_stamped(busy_area, 3, 13, false, 5000);
  put_stamped(busy_area, 4, 14, false, 5000);
  put_stamped(busy_area, 6, 16, false, 500);
  put_stamped(busy_area, 7, 17, false, 6000);
  // Domains 1 at (100, 100) and 2 at (104, 100): the free area between
  // them is contested; session 1 ranks higher in domain 2, session 2 in 1.
  put_area(100, 100, 1, 1);
  put_area(104, 100, 1, 2);
  put_area(102, 100, 1);
  set_area_territory(make_area(100, 100), 1);
  set_area_territory(make_area(104, 100), 2);
  log_in(1, 0xA1);
  log_in(2, 0xA2);
  put_member(2, 0xA1, 5);
  put_member(1, 0xA2, 6);

  // All requests of a case are queued before its first turn, so `jobs` is the output of one turn
  // over the joined list.
  struct area_case {
    const char* name;
    uint32_t session;
    std::vector<std::vector<entry>> requests;
    std::vector<std::string> jobs;
    std::vector<uint16_t> listened;
  };
  // At stamp 2000 the live objects from 1000 are not sent again, tombstones 3 and 4 join into 3+2,
  // and 7 stands alone as 7+1 because 6 is older than the stamp. At stamp 0 both live objects are
  // sent, 6 + 2 * 21 = 48 bytes, and no deletions, since there is no copy to delete from.
  const area_case cases[] = {
      {"no entries: released without AREAS_ENTERED", 1, {{}}, {}, {}},
      {"an area without objects",
       1,
       {{{empty_area, 0}}},
       {"open 5,6 0/0/0 n=0", "entered 5,6"},
       {empty_area}},
      {"two requests before the turn, served in order",
       1,
       {{{empty_area, 0}}, {{busy_area, 0}}},
       {"open 5,6 0/0/0 n=0", "open 7,8 0/0/1 n=2", "EVENT_TYPE_LOAD_OBJECTS_FIXED_PART 7,8 48",
        "entered 5,6 7,8"},
       {empty_area, busy_area}},
      {"objects deleted after the stamp as runs",
       1,
       {{{busy_area, 2000}}},
       {"open 7,8 0/0/1 n=2", "deleted 7,8 3+2 7+1", "entered 7,8"},
       {busy_area}},
      {"nothing changed since the stamp",
       1,
       {{{busy_area, 7000}}},
       {"open 7,8 0/0/1 n=2", "entered 7,8"},
       {busy_area}},
      {"no cached copy: no deletions",
       1,
       {{{busy_area, 0}}},
       {"open 7,8 0/0/1 n=2", "EVENT_TYPE_LOAD_OBJECTS_FIXED_PART 7,8 48", "entered 7,8"},
       {busy_area}},
      {"the same area twice listens once",
       1,
       {{{empty_area, 0}, {empty_area, 0}}},
       {"open 5,6 0/0/0 n=0", "open 5,6 0/0/0 n=0", "entered 5,6 5,6"},
       {empty_area}},
      {"contested territory for session 1",
       1,
       {{{contested_area, 0}}},
       {"open 102,100 0/2/1 n=0", "entered 102,100"},
       {contested_area}},
      {"contested territory for session 2",
       2,
       {{{contested_area, 0}}},
       {"open 102,100 0/1/1 n=0", "entered 102,100"},
       {contested_area}},
  };
  for (const area_case& c : cases) {
    SCOPED_TRACE(c.name);
    io.sent.clear();
    // Listener rows survive the end of a turn, so without this the areas of earlier cases would
    // appear in `listened`.
    forget_session_area_listeners(c.session);
    trace_capture trace;
    for (const auto& r : c.requests) ASSERT_EQ(request(c.session, r), 0);
    EXPECT_EQ(run_turns(c.session), 1);
    EXPECT_EQ(sent_lines(c.session), c.jobs);
    EXPECT_EQ(listened(c.session), c.listened);
    EXPECT_TRUE(pending_area_list(c.session).empty());
    char line[64];
    std::snprintf(line, sizeof line, "info: channel 6 : all areas sent for session %u",
                  c.session);
    EXPECT_NE(trace.text().find(line), std::string::npos);
    // The list is gone: another turn does nothing.
    io.sent.clear();
    // Set to true beforehand so that a turn which fails to clear it is noticed.
    bool more = true;
    EXPECT_EQ(reply_enter_multiple_areas(ch, c.session, more), 0);
    EXPECT_FALSE(more);
    EXPECT_TRUE(io.sent.empty());
  }
}

TEST_F(AreaEnteringTest, AreasEnteredCarriesTheTurnsStamp) {
  log_in(1, 0xA1);
  ASSERT_EQ(request(1, {{empty_area, 0}}), 0);
  // The clock moves between the request and the turn, so the stamp checked below can match just
  // one of the two: the moment of the turn.
  fake_filetime += 12345;
  run_turns(1);
  ASSERT_EQ(io.sent.size(), 2u);
  const bytes& entered = io.sent[1].job;
  ASSERT_EQ(entered.size(), 18u);
  EXPECT_EQ(get_i64le(entered.data() + 4), int64_t(fake_filetime));
}

// The burst of an area holds, event by event, the entries of the bursts of
// its objects in number order, mesh parts read from the pages.
TEST_F(AreaEnteringTest, AreaBurstMergesTheObjectsBursts) {
  log_in(1, 0xA1);
  // The objects have 5, 0 and 32 parts, which covers no parts and many parts. Number 3 is a
  // tombstone between them and must add nothing to the burst.
  std::vector<bytes> records = {put_full_object(busy_area, 0, 20, 5, 3000),
                                put_full_object(busy_area, 2, 22, 0, 3000),
                                put_full_object(busy_area, 4, 24, 32, 3000)};
  put_stamped(busy_area, 3, 23, false, 3000);
  // Only part 4 of object 0 changed later.
  {
    bytes parts(object_parts_size);
    server_transaction transaction;
    read_object_record(parts.data(), records[0].data());
    // The parts are read back from the pages and written again with one stamp changed. A later
    // stamp of 5000 must then find this single part, while everything else stays at 3000.
    put_i64le(parts.data() + 4 * object_part_size + part_texture_stamp, 9000);
    ASSERT_EQ(write_object_and_meshes(parts.data(), records[0].data()), 0);
  }
  for (int64_t since : {int64_t(0), int64_t(5000)}) {
    SCOPED_TRACE(since);
    // Expected: per event type, the entries of every object's own burst.
    std::vector<bytes> expected;
    {
      // The per-object bursts are built in a transaction of their own, which closes with this
      // block, before the request and its turns run.
      server_transaction transaction;
      for (const bytes& record : records) {
        for (const bytes& event : build_object_burst(record.data(), since)) {
          // Events of one type are joined by appending everything after the 6-byte head of type
          // and area. The records are visited in number order, 0, 2, 4, so the entries end up in
          // that order too.
          auto same = std::find_if(expected.begin(), expected.end(), [&](const bytes& e) {
            return get_u32le(e.data()) == get_u32le(event.data());
          });
          if (same == expected.end())
            expected.push_back(event);
          else
            same->insert(same->end(), event.begin() + 6, event.end());
        }
      }
    }
    // The order in which an area sends its event types. It is not numeric: 6000400 comes after
    // 6000935. A type missing from the table would sort behind all twelve. After the merge each
    // type occurs once, so an unstable sort gives one fixed result.
    const uint32_t order[] = {6000200, 6000300, 6000380, 6000490, 6000500, 6000600,
                              6000800, 6000935, 6000400, 6000900, 6000920, 6000480};
    std::sort(expected.begin(), expected.end(), [&](const bytes& a, const bytes& b) {
      return std::find(order, order + 12, get_u32le(a.data())) <
             std::find(order, order + 12, get_u32le(b.data()));
    });
    io.sent.clear();
    ASSERT_EQ(request(1, {{busy_area, since}}), 0);
    run_turns(1);
    std::vector<bytes> burst;
    for (const sent_job& j : io.sent) {
      // The opening, closing and deletion events belong to the area rather than to an object's
      // burst and are left out. Tombstone 3 does cause a deletion event at stamp 5000 if its stamp
      // is compared wrongly, but that is not what this comparison looks at.
      uint32_t type = get_u32le(j.job.data());
      if (type != EVENT_TYPE_AREA_OPEN && type != EVENT_TYPE_AREAS_ENTERED &&
          type != EVENT_TYPE_DELETE_OBJECTS)
        burst.push_back(j.job);
    }
    EXPECT_EQ(burst, expected);
    // With one part changed, one event remains: the 6-byte head and a single entry of 19 bytes.
    if (since == 5000) {
      ASSERT_EQ(burst.size(), 1u);
      EXPECT_EQ(describe(burst[0]), "EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE 7,8 25");
    }
  }
}

TEST_F(AreaEnteringTest, TurnStopsAtTheOutputRoomAndResumes) {
  log_in(1, 0xA1);
  put_full_object(busy_area, 0, 30, 1, 3000);
  const uint32_t largest = channel_table[ch].max_job_size;
  // The third entry repeats the first area with a stamp newer than its object, so it sends its
  // opening without object events. That tells the resumed turn apart from one that starts over.
  ASSERT_EQ(request(1, {{busy_area, 0}, {empty_area, 0}, {busy_area, 7000}}), 0);
  // Room for the largest job and a few bytes: the first area uses them up.
  io.output_room = largest + 10;
  bool more = false;
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_TRUE(more);
  std::vector<std::string> first = sent_lines(1);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), "open 7,8 0/0/0 n=1");
  EXPECT_EQ(first.back(), "entered 7,8");
  EXPECT_EQ(pending_area_list(1).size(), 2u);
  // No room at all: the turn sends nothing and keeps the list.
  io.sent.clear();
  // One byte less than the largest job is already too little, although the opening of an empty
  // area would fit: the turn asks for room for the largest possible job before it starts an area.
  io.output_room = largest - 1;
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_TRUE(more);
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(pending_area_list(1).size(), 2u);
  // Room again: the rest follows from where the first turn stopped.
  io.output_room = -1;
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_FALSE(more);
  // One AREAS_ENTERED closes both remaining areas. It does not repeat the area that the first turn
  // already reported.
  EXPECT_EQ(sent_lines(1), (std::vector<std::string>{"open 5,6 0/0/0 n=0", "open 7,8 0/0/0 n=1",
                                                     "entered 5,6 7,8"}));
}

TEST_F(AreaEnteringTest, TurnStopsAfter262144BytesOfObjectEvents) {
  log_in(1, 0xA1);
  // Each full object of 32 parts takes a little under 4 KiB of events: 40
  // of them fill well over half of a turn.
  const uint16_t first = 20 | (20 << 8), second = 21 | (20 << 8), third = 22 | (20 << 8);
  // The ids start at 1000 + x * 100, so areas 20 and 21 use 3000 to 3039 and 3100 to 3139 and
  // cannot collide.
  for (uint16_t area : {first, second, third})
    for (uint16_t nr = 0; nr < (area == third ? 1 : 40); ++nr)
      put_full_object(area, nr, 1000 + area_x(area) * 100 + nr, 32, 3000);
  ASSERT_EQ(request(1, {{first, 0}, {second, 0}, {third, 0}}), 0);
  // Sums the job sizes without the opening and closing events, so the total covers what the byte
  // bound is about.
  auto object_bytes = [&] {
    uint32_t total = 0;
    for (const sent_job& j : io.sent) {
      uint32_t type = get_u32le(j.job.data());
      if (type != EVENT_TYPE_AREA_OPEN && type != EVENT_TYPE_AREAS_ENTERED)
        total += uint32_t(j.job.size());
    }
    return total;
  };
  bool more = false;
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_TRUE(more);
  // The first area leaves the turn under the bound, so the second one is
  // served too, which passes it; the third waits.
  EXPECT_EQ(sent_lines(1).back(), "entered 20,20 21,20");
  // The bound is tested between areas and not inside one. Two areas of nearly 160 KiB each
  // therefore go out whole and pass 256 KiB together, which is why the total is larger than the
  // bound.
  EXPECT_GT(object_bytes(), turn_event_bytes);
  EXPECT_EQ(pending_area_list(1).size(), 1u);
  io.sent.clear();
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(sent_lines(1).back(), "entered 22,20");
}

TEST_F(AreaEnteringTest, TurnEndsAfter1300Areas) {
  log_in(1, 0xA1);
  // The same area is queued 1301 times. Repeated entries are not merged, so each counts towards
  // the limit, and without objects neither the byte bound nor deletions can end the turn first.
  ASSERT_EQ(request(1, std::vector<entry>(areas_entered_limit + 1, {empty_area, 0})), 0);
  bool more = false;
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_TRUE(more);
  ASSERT_FALSE(io.sent.empty());
  const bytes& entered = io.sent.back().job;
  EXPECT_EQ(get_u32le(entered.data()), EVENT_TYPE_AREAS_ENTERED);
  EXPECT_EQ(get_u32le(entered.data() + 12), areas_entered_limit);
  // 16 bytes of head and two per area: 16 + 2 * 1300 = 2616.
  EXPECT_EQ(entered.size(), 16 + 2 * areas_entered_limit);
  io.sent.clear();
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(sent_lines(1), (std::vector<std::string>{"open 5,6 0/0/0 n=0", "entered 5,6"}));
}

TEST_F(AreaEnteringTest, ManyDeletionRunsAndObjectsSplitIntoSeveralEvents) {
  log_in(1, 0xA1);
  put_listener(1, busy_area);
  // 4501 tombstones at even numbers (4501 runs), then 9001 live objects.
  {
    server_transaction transaction;
    // Even numbers leave a gap after each tombstone, so no two can join into a run. The inclusive
    // bound gives one run more than an event holds: 0, 2, up to 9000.
    for (uint16_t i = 0; i <= delete_runs_per_event; ++i)
      put_stamped(busy_area, uint16_t(2 * i), 100000u + i, false, 5000);
    for (uint16_t i = 0; i <= burst_event_entry_limit; ++i) {
      bytes row = object_record(busy_area, uint16_t(20000 + i), 200000u + i);
      put_i64le(row.data() + object_fixed_stamp, 6000);
      // The attribute stamp is for the fetch at the end of the test. The six jobs of the turn
      // contain no attribute event.
      put_i64le(row.data() + object_attributes_stamp, 6000);
      put_object(row);
    }
  }
  // The stamp is 1 and not 0 because at 0 the client holds no copy and the deletions would be left
  // out.
  ASSERT_EQ(request(1, {{busy_area, 1}}), 0);
  run_turns(1);
  std::vector<std::string> lines = sent_lines(1);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "open 7,8 0/0/0 n=29001");
  const bytes& runs = io.sent[1].job;
  EXPECT_EQ(runs.size(), 6 + 4 * delete_runs_per_event);
  // Run 4499 is the last of the first event and starts at 2 * 4499 = 8998. The next one, 9000,
  // opens the second event, so none is lost or repeated at the split.
  EXPECT_EQ(get_u16le(runs.data() + 6 + 4 * 4499), 8998);
  EXPECT_EQ(lines[2], "deleted 7,8 9000+1");
  EXPECT_EQ(lines[3], "EVENT_TYPE_LOAD_OBJECTS_FIXED_PART 7,8 " + std::to_string(6 + 21 * 9000));
  EXPECT_EQ(lines[4], "EVENT_TYPE_LOAD_OBJECTS_FIXED_PART 7,8 27");
  // The object left over for the second event is the highest number, 29000.
  EXPECT_EQ(get_u16le(io.sent[4].job.data() + 6), 20000 + 9000);

  io.sent.clear();
  // The stamp at offset 6 stays 0, so the attributes of all 9001 objects are due: one event of
  // 9000 entries, one with the last entry, and the closing event.
  uint8_t fetch[14] = {};
  put_u32le(fetch, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
  put_u16le(fetch + 4, busy_area);
  EXPECT_EQ(treat_request_get_area_all_object_attributes(ch, 1, fetch), 0);
  ASSERT_EQ(io.sent.size(), 3u);
  EXPECT_EQ(io.sent[0].job.size(), 6 + 96 * 9000u);
  EXPECT_EQ(io.sent[1].job.size(), 6 + 96u);
}

// A fetch answers with the attributes changed after the stamp and then a closing event, or with a
// single error event if the session may not have them.
TEST_F(AreaEnteringTest, AllObjectAttributes) {
  log_in(1, 0xA1);
  log_in(2, 0xA2);
  const uint16_t rented = 9 | (9 << 8), blocked = 10 | (9 << 8);
  put_area(9, 9, 1, 4, 0, 20000);
  put_area(10, 9, 1, 5, 0, 20000);
  put_domain(4, u"open");
  put_domain(5, u"shut", [](uint8_t* row) { row[domain_blocked] = 1; });
  for (uint16_t area : {busy_area, rented, blocked}) {
    // Object 0 has attribute bytes 0x33 and stamp 3000; object 1 keeps zeros and has stamp 1000. A
    // stamp of 2000 thus separates them, and the first attribute byte tells which one was sent.
    bytes a = object_record(area, 0, 40 + area_x(area));
    put_i64le(a.data() + object_attributes_stamp, 3000);
    std::memset(a.data() + object_attribute_block, 0x33, object_attribute_block_size);
    put_object(a);
    bytes b = object_record(area, 1, 60 + area_x(area));
    put_i64le(b.data() + object_attributes_stamp, 1000);
    put_object(b);
    put_stamped(area, 2, 80 + area_x(area), false, 9000);  // tombstones never count
  }
  // Session 1 listens to the blocked area as well, so that refusal comes from the domain. Session
  // 2 listens to none of them, which is what its case tests.
  for (uint16_t area : {busy_area, rented, blocked}) put_listener(1, area);

  struct fetch_case {
    const char* name;
    uint32_t session;
    uint16_t area;
    int64_t since;
    std::vector<uint16_t> numbers;  // entries of UPDATE_OBJECT_ATTRIBUTES
    uint32_t ceiling;               // 0: refused
  };
  const fetch_case cases[] = {
      {"sea area since 0", 1, busy_area, 0, {0, 1}, 9000},
      {"changed after the stamp", 1, rented, 2000, {0}, 21000},
      {"nothing changed", 1, rented, 5000, {}, 21000},
      {"not listening", 2, rented, 0, {}, 0},
      {"blocked domain", 1, blocked, 0, {}, 0},
  };
  for (const fetch_case& c : cases) {
    SCOPED_TRACE(c.name);
    io.sent.clear();
    // Moving the clock for each case gives every closing event a different expected stamp.
    fake_filetime += 1000;
    uint8_t job[14] = {};
    put_u32le(job, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
    put_u16le(job + 4, c.area);
    put_i64le(job + 6, c.since);
    // The result is 0 for refused fetches too: the refusal reaches the client as an error event
    // and not through the return value.
    EXPECT_EQ(treat_request_get_area_all_object_attributes(ch, c.session, job), 0);
    if (c.ceiling == 0) {
      ASSERT_EQ(io.sent.size(), 1u);
      bytes error(12);
      put_u32le(error.data(), EVENT_TYPE_OBJECT_ERROR);
      put_u32le(error.data() + 4, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);
      put_u32le(error.data() + 8, 3);
      EXPECT_EQ(io.sent[0].job, error);
      continue;
    }
    // Without changed objects the update event is left out instead of being sent empty, and the
    // closing event stands alone.
    ASSERT_EQ(io.sent.size(), c.numbers.empty() ? 1u : 2u);
    if (!c.numbers.empty()) {
      const bytes& update = io.sent[0].job;
      ASSERT_EQ(update.size(), 6 + 96 * c.numbers.size());
      EXPECT_EQ(get_u32le(update.data()), EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES);
      EXPECT_EQ(get_u16le(update.data() + 4), c.area);
      for (size_t i = 0; i < c.numbers.size(); ++i) {
        EXPECT_EQ(get_u16le(update.data() + 6 + 96 * i), c.numbers[i]);
        // Offset 8 is the first byte after the head and the object number, hence the first byte of
        // the attribute block; the following entries are 96 bytes apart.
        EXPECT_EQ(update[8 + 96 * i], c.numbers[i] == 0 ? 0x33 : 0);
      }
    }
    const bytes& loaded = io.sent.back().job;
    ASSERT_EQ(loaded.size(), 18u);
    EXPECT_EQ(get_u32le(loaded.data()), EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED);
    EXPECT_EQ(get_u16le(loaded.data() + 4), c.area);
    // The ceiling is sent even if no attributes changed, so the "nothing changed" case still
    // expects 21000.
    EXPECT_EQ(get_u32le(loaded.data() + 6), c.ceiling);
    EXPECT_EQ(get_i64le(loaded.data() + 10), int64_t(fake_filetime));
  }
}

TEST_F(AreaEnteringTest, ReleaseAndLeaveAreasShortenTheList) {
  log_in(1, 0xA1);
  ASSERT_EQ(request(1, {{empty_area, 0}, {busy_area, 0}, {empty_area, 0}}), 0);
  uint8_t leave[6] = {};
  put_u32le(leave, REQUEST_TYPE_LEAVE_AREAS);
  // Leaving an area takes its first queued entry out and keeps a later one of the same area. From
  // 5,6 then 7,8 then 5,6, the turn still serves 7,8 and the last 5,6 in that order.
  leave[4] = 5;
  leave[5] = 6;
  ASSERT_EQ(treat_request_leave_areas(ch, 1, sizeof leave, leave), 0);
  run_turns(1);
  EXPECT_EQ(sent_lines(1), (std::vector<std::string>{"open 7,8 0/0/0 n=0",
                                                     "open 5,6 0/0/0 n=0",
                                                     "entered 7,8 5,6"}));
  io.sent.clear();
  ASSERT_EQ(request(1, {{empty_area, 0}}), 0);
  // Releasing drops the whole list at once. The turn after it then sends nothing, not even an
  // AREAS_ENTERED.
  release_pending_areas(1);
  EXPECT_TRUE(pending_area_list(1).empty());
  bool more = true;
  EXPECT_EQ(reply_enter_multiple_areas(ch, 1, more), 0);
  EXPECT_FALSE(more);
  EXPECT_TRUE(io.sent.empty());
}

}  // namespace
}  // namespace tavrin::test
