// The channel-6 area and domain events: opening, entering (AREA_CHANGES
// stamps, hand-over to the scene), short information changes in both
// editions, and domain enter information.
#include "client/core/area_events.h"

#include <gtest/gtest.h>

#include "client/core/area_info_table.h"
#include "client/core/area_loading.h"
#include "client/core/area_table.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/domain_table.h"
#include "client/core/layout_area_changes.h"
#include "client/core/object_loader_queues.h"
#include "client/core/own_position.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Reduces records to their kinds in queue order, so a comparison also checks the order in which
// they were queued.
std::vector<uint32_t> kinds(const std::vector<loader_record>& records) {
  std::vector<uint32_t> out;
  for (const loader_record& r : records) out.push_back(loader_record_kind(r));
  return out;
}

// Layout: type at 0, area key at 4, domain at 6, object count at 15. Bytes 10 to 14 stay zero.
std::vector<uint8_t> area_open(cache_area a, uint32_t domain, uint16_t objects) {
  std::vector<uint8_t> job(17, 0);
  put_u32le(job.data(), EVENT_TYPE_AREA_OPEN);
  put_u16le(job.data() + 4, area_key(a));
  put_u32le(job.data() + 6, domain);
  put_u16le(job.data() + 15, objects);
  return job;
}

// A 16-byte head holds type, stamp and count, then each area adds a two-byte key: two areas make a
// 20-byte job.
std::vector<uint8_t> areas_entered(int64_t stamp, std::vector<cache_area> areas) {
  std::vector<uint8_t> job(16 + 2 * areas.size(), 0);
  put_u32le(job.data(), EVENT_TYPE_AREAS_ENTERED);
  put_i64le(job.data() + 4, stamp);
  put_u32le(job.data() + 12, uint32_t(areas.size()));
  for (size_t i = 0; i < areas.size(); ++i) put_u16le(job.data() + 16 + 2 * i, area_key(areas[i]));
  return job;
}

// The domain at offset 6 is what the tests later read back as the first four bytes of the area's
// short information.
std::vector<uint8_t> short_info_changed(cache_area a, uint32_t domain) {
  std::vector<uint8_t> job(15, 0);
  put_u32le(job.data(), EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
  put_u16le(job.data() + 4, area_key(a));
  put_u32le(job.data() + 6, domain);
  return job;
}

// Fixture with the avatar and camera areas both at {10, 10}, a view range of 3 and a minimum
// target of 6. The tests choose their areas by distance from that point.
class AreaEvents : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    login_state().local_server_id = 1;
    process_role = role_full_client;
    clear_area_table();
    clear_area_short_info();
    clear_domain_table();
    area_loading() = area_loading_state{};
    area_loading().last_avatar_area = area_loading().last_camera_area = {10, 10};
    area_loading().minimum_target = 6;
    area_loading().last_view_range = 3;
    // The queues outlive a test, so taking them here throws away records left by an earlier one.
    take_domain_queue();
    take_object_queue();
    take_stand_in_calls();
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.push_back({id, value}); });
  }
  void TearDown() override {
    // The probe holds a pointer to this fixture and must be removed before the fixture is
    // destroyed.
    set_dialog_note_probe({});
    clear_area_table();
    clear_area_short_info();
    clear_domain_table();
    reset_chat_area_domain();
    // One test switches the process to the chat role, so the full role is put back for whatever
    // runs next.
    process_role = role_full_client;
    CacheFolder::TearDown();
  }
  // Connection 3 is also the one given to the fake io scope below.
  int32_t run(int32_t (*handler)(uint32_t, const uint8_t*, uint32_t, bool), const std::vector<uint8_t>& job) {
    return handler(3, job.data(), uint32_t(job.size()), false);
  }
  // Looks the row up by server id 1, the local server id set in SetUp, plus x and y. A missing row
  // gives -1, which none of the tests uses as a stamp.
  int64_t stamp_of(cache_area a) {
    uint8_t row[area_changes_row_size] = {};
    put_u32le(row, 1);
    row[area_changes_x] = a.x;
    row[area_changes_y] = a.y;
    if (db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY") != 0) return -1;
    return get_i64le(row + area_changes_change_stamp);
  }
  fake_client_io io;
  // Declared after io, so it is built once io exists and destroyed before it.
  fake_io_scope scope{io, 3};
  std::vector<std::pair<int32_t, int32_t>> notes;
};

TEST_F(AreaEvents, ASecondOpenUpdatesButDoesNotEnterTheAreaAgain) {
  add_area_entry({10, 10});
  EXPECT_EQ(run(treat_event_area_open, area_open({10, 10}, 5, 40)), 0);
  EXPECT_EQ(run(treat_event_area_open, area_open({10, 10}, 6, 41)), 0);
  EXPECT_EQ(area_short_info_count(), 1u);
  area_entry& e = area_entry_at(find_area_entry({10, 10}));
  // The second open overwrites the values of the first: 40 becomes 41 and domain 5 becomes 6,
  // still in one short information entry.
  EXPECT_EQ(e.next_nr, 41);
  EXPECT_EQ(get_u32le(e.short_info), 6u);
  EXPECT_EQ(run(treat_event_area_open, area_open({99, 99}, 5, 1)), 0) << "an area not asked for: nothing";
  EXPECT_EQ(area_short_info_count(), 1u);
}

TEST_F(AreaEvents, EnteringStampsTheCacheAndHandsOverWhatIsWithinReach) {
  struct enter_case {
    const char* what;
    cache_area area;
    std::vector<uint32_t> domain_records, object_records;
  } cases[] = {
      // The loader closes an area's data with its "all objects put" record.
      {"near both", {11, 10}, {domain_area_enters, domain_area_objects_put}, {object_area_enters}},
      {"beyond the view range, within the minimum target", {15, 10},
       {domain_area_enters, domain_area_objects_put}, {}},
      {"beyond both", {30, 10}, {}, {}},
  };
  // With the avatar at x 10, area 11 is 1 away and within both limits. Area 15 is 5 away, over the
  // view range of 3 but within the target of 6, so only the domain queue hears of it. Area 30 is
  // 20 away and reaches neither queue, yet is still stamped and opened.
  for (const enter_case& c : cases) {
    SCOPED_TRACE(c.what);
    add_area_entry(c.area);
    area_loading().busy = 1;
    EXPECT_EQ(run(treat_event_areas_entered, areas_entered(4242, {c.area})), 0);
    EXPECT_EQ(stamp_of(c.area), 4242);
    EXPECT_TRUE(is_area_open(c.area));
    EXPECT_EQ(area_loading().busy, 0);
    // Taking the queues also empties them, so each case sees only its own records.
    EXPECT_EQ(kinds(take_domain_queue()), c.domain_records);
    EXPECT_EQ(kinds(take_object_queue()), c.object_records);
  }
  // An area the table does not hold is stamped only; an empty event touches nothing.
  uint32_t before = get_cached_area_count();
  EXPECT_EQ(run(treat_event_areas_entered, areas_entered(1, {{200, 200}})), 0);
  EXPECT_EQ(stamp_of({200, 200}), 1);
  EXPECT_FALSE(is_area_in_table({200, 200}));
  EXPECT_EQ(run(treat_event_areas_entered, areas_entered(1, {})), 0);
  // The one extra row is that of {200, 200}; the event with no areas added none.
  EXPECT_EQ(get_cached_area_count(), before + 1);
}

TEST_F(AreaEvents, AGrowingRadiusLaterHandsTheObjects) {
  add_area_entry({15, 10});
  EXPECT_EQ(run(treat_event_areas_entered, areas_entered(9, {{15, 10}})), 0);
  take_domain_queue();
  EXPECT_TRUE(take_object_queue().empty());
  // The area is 5 away, so a range of exactly 5 already includes it. The range alone hands nothing
  // over; update_areas_in_range does that for areas entered earlier.
  area_loading().last_view_range = 5;
  update_areas_in_range();
  EXPECT_EQ(kinds(take_object_queue()), (std::vector<uint32_t>{object_area_enters}));
}

TEST_F(AreaEvents, AShortInfoChangeReachesTheEnteredAreasQueues) {
  add_area_entry({11, 10});
  run(treat_event_area_open, area_open({11, 10}, 5, 1));
  EXPECT_EQ(run(treat_event_area_short_info_changed, short_info_changed({11, 10}, 8)), 0);
  EXPECT_TRUE(take_domain_queue().empty()) << "not entered yet";
  run(treat_event_areas_entered, areas_entered(1, {{11, 10}}));
  // Entering queues records of its own, which are dropped here so that the checks below see only
  // those of the change.
  take_domain_queue();
  take_object_queue();
  run(treat_event_area_short_info_changed, short_info_changed({11, 10}, 8));
  EXPECT_EQ(kinds(take_domain_queue()), (std::vector<uint32_t>{domain_area_info_changed}));
  EXPECT_EQ(kinds(take_object_queue()), (std::vector<uint32_t>{object_area_info_changed}));
  uint8_t info[9];
  ASSERT_TRUE(get_area_short_info(area_key({11, 10}), info));
  EXPECT_EQ(get_u32le(info), 8u);
}

TEST_F(AreaEvents, TheChatEditionFollowsTheDomainOfItsArea) {
  process_role = role_chat;
  own_position_record r;
  r.area_x = 20;
  r.area_z = 21;
  // The avatar's area_x and area_z match x and y of the area key, so {20, 21} is its own area.
  place_own_avatar(r);
  run(treat_event_area_short_info_changed, short_info_changed({20, 21}, 7));
  run(treat_event_area_short_info_changed, short_info_changed({20, 21}, 7));
  run(treat_event_area_short_info_changed, short_info_changed({1, 1}, 9));  // another area
  run(treat_event_area_short_info_changed, short_info_changed({20, 21}, 8));
  // Domain 7 is entered once, its repeat and the change for {1, 1} send nothing, and 8 leaves 7
  // before becoming current. That makes two enters and one leave.
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_ENTER_DOMAIN).size(), 2u);
  auto leave = io.jobs_of(REQUEST_TYPE_LEAVE_DOMAIN);
  ASSERT_EQ(leave.size(), 1u);
  EXPECT_EQ(get_u32le(leave[0].data() + 4), 7u);
  EXPECT_EQ(get_u32le(current_domain().data()), 8u);
}

TEST_F(AreaEvents, DomainEnterInformationNotesOnlyWhatChanged) {
  open_domain(12);
  // Four bytes of type and 247 of information, which begin with the domain id.
  std::vector<uint8_t> job(251, 0);
  put_u32le(job.data(), EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  put_u32le(job.data() + 4, 12);
  struct info_case {
    const char* what;
    uint32_t byte;  // of the 247
    uint8_t value;
    std::vector<std::pair<int32_t, int32_t>> notes;
    std::vector<uint32_t> object_records;
  } cases[] = {
      {"the name only", 200, 'A', {}, {}},
      {"rank becomes negative", 4, 0xFF, {{5, 400}}, {}},
      {"rank stays negative", 4, 0xFE, {}, {}},
      {"byte 14", 14, 1, {}, {object_domain_byte14_changed}},
      {"byte 15", 15, 1, {}, {object_domain_byte15_changed}},
  };
  // The job and the stored domain carry over from case to case, so the order matters. Rank goes
  // from 0 to -1 (0xFF), which gives a note, then to -2 (0xFE), which gives none because it was
  // already negative. Byte 14 is still 1 in the last case and is not reported again.
  for (const info_case& c : cases) {
    SCOPED_TRACE(c.what);
    notes.clear();
    // Skips the type: byte 4 of the information is job[8].
    job[4 + c.byte] = c.value;
    EXPECT_EQ(run(treat_event_domain_enter_info_changed, job), 0);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(kinds(take_object_queue()), c.object_records);
  }
  int8_t rank = 0;
  EXPECT_TRUE(get_domain_rank(12, rank));
  EXPECT_EQ(rank, -2);
  // Domain 13 was never opened, and the event must not create an entry for it.
  put_u32le(job.data() + 4, 13);
  EXPECT_EQ(run(treat_event_domain_enter_info_changed, job), 0) << "an unknown domain is ignored";
  EXPECT_FALSE(get_domain_rank(13, rank));
}

}  // namespace
}  // namespace tavrin
