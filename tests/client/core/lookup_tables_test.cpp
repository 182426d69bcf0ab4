// The client's lookup tables: domains opened and closed by the scene, the
// areas' short information, avatar and user information asked once and
// delivered to every asker, and their expiry.
#include <gtest/gtest.h>

#include "client/core/area_info_table.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/client_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/domain_table.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The tables under test belong to the process, not to the fixture, so they are cleared before and
// after each test. Jobs the client would send are collected by the fake io, and dialog notes by
// the probe.
class LookupTables : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    clear_domain_table();
    clear_area_short_info();
    clear_info_caches();
    // The results are dropped on purpose: taking empties the queues, so events and calls left by
    // earlier tests are not counted here.
    take_client_events();
    take_stand_in_calls();
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.push_back({id, value}); });
  }
  void TearDown() override {
    // The probe captures this fixture, so it has to go before the fixture is destroyed; a later
    // note would otherwise write into a dead vector.
    set_dialog_note_probe({});
    clear_domain_table();
    clear_area_short_info();
    clear_info_caches();
    CacheFolder::TearDown();
  }
  fake_client_io io;
  // Declared after io, so it is destroyed first and does not outlive the object it was given.
  fake_io_scope scope{io, 3};
  std::vector<std::pair<int32_t, int32_t>> notes;
};

TEST_F(LookupTables, TwoOpensAndOneCloseSendOneEnterAndNoLeave) {
  // Domain 0 is opened without a job. For 44 the opens are counted: the first sends the enter job,
  // the second just raises the count, and the leave job waits for the second close.
  open_domain(0);
  open_domain(44);
  open_domain(44);
  close_domain(44);
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_ENTER_DOMAIN).size(), 1u);
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_LEAVE_DOMAIN).empty());
  close_domain(44);
  auto leave = io.jobs_of(REQUEST_TYPE_LEAVE_DOMAIN);
  ASSERT_EQ(leave.size(), 1u);
  EXPECT_EQ(leave[0].size(), 8u);
  // The domain id stands at offset 4 of the eight-byte job.
  EXPECT_EQ(get_u32le(leave[0].data() + 4), 44u);
  start_trace();
  // Closing a domain that is not open is reported in the trace and sends no job, so the count of
  // leave jobs stays at one.
  close_domain(45);
  EXPECT_NE(stop_trace().find("error: close_domain(45) already closed !"), std::string::npos);
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_LEAVE_DOMAIN).size(), 1u);
}

TEST_F(LookupTables, RanksAndBytesOnlyOnceTheInformationArrived) {
  open_domain(7);
  // Starts at 1 so that the 0 reported for domain 0 is seen to be written. Domain 0 answers at
  // once, while domain 7 is open but has no information yet.
  int8_t rank = 1;
  uint8_t bytes[11];
  EXPECT_FALSE(get_domain_rank(7, rank));
  EXPECT_FALSE(get_domain_bytes(7, bytes));
  EXPECT_TRUE(get_domain_rank(0, rank));
  EXPECT_EQ(rank, 0);
  // Removing from the middle keeps the others findable.
  open_domain(8);
  open_domain(9);
  close_domain(7);
  // Held across both the index search and the read, since an index loses its meaning as soon as a
  // removal moves entries. It is taken after the last close, not around the calls that change the
  // table.
  std::lock_guard<std::mutex> hold(domain_lock());
  EXPECT_EQ(domain_at(find_domain_index(9)).domain_id, 9u);
  EXPECT_EQ(domain_at(find_domain_index(8)).domain_id, 8u);
  EXPECT_EQ(find_domain_index(7), -1);
}

TEST_F(LookupTables, AreaShortInformationIsKeptWhileTheAreaIsOpen) {
  uint8_t info[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3}, out[9];
  for (uint16_t a = 0; a < 40; ++a) add_area_short_info(a, info);
  // Removal fills the gap with the last entry: area 39 moves from index 39 to index 3. An index
  // found earlier must not be used after a removal.
  remove_area_short_info(3);
  EXPECT_FALSE(get_area_short_info(3, out));
  EXPECT_EQ(find_area_short_info_index(39), 3) << "the last entry moved into the freed place";
  info[0] = 9;
  set_area_short_info(39, info);
  set_area_short_info(3, info);  // absent: nothing
  ASSERT_TRUE(get_area_short_info(39, out));
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(area_short_info_count(), 39u);
}

TEST_F(LookupTables, OneRequestForTwoAskersAndAKnownAvatarAtOnce) {
  send_get_avatar_basic_info(21, deliver_client_event);
  // The second asker joins the request already under way, so there is one job, with the avatar id
  // at offset 4. Storing the answer serves both: a client event for the first and the note
  // 1000021, which is 1000000 + 21, for the second.
  send_get_avatar_basic_info(21, deliver_conversation);
  auto asked = io.jobs_of(REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].size(), 6u);
  EXPECT_EQ(get_u16le(asked[0].data() + 4), 21);
  EXPECT_TRUE(notes.empty());
  avatar_info info;
  info.gender = 1;
  info.names[0] = 'Z';
  store_avatar_basic_info(21, info);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{1000, 1000021}}));
  auto events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 2);
  EXPECT_EQ(events[0].data[2], 1);
  EXPECT_EQ(events[0].data[3], 'Z');
  // The record is known now, so this asker is served during the call, without a job and without
  // another store.
  send_get_avatar_basic_info(21, deliver_people_event);
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_GET_AVATAR_BASIC_INFO).size(), 1u) << "known: nothing sent";
  EXPECT_EQ(take_stand_in_calls(), (std::vector<std::string>{"queue_people_event(3,122)"}));
}

TEST_F(LookupTables, UserDeliveriesByTheirBits) {
  deliver_user_info(deliver_object_editor | deliver_object_list | deliver_list_2 | deliver_money_window);
  // Four bits gave four notes. This fifth delivery adds none, because the money window's flag
  // stays raised until clear_money_window_flag, so 40 appears once in the list.
  deliver_user_info(deliver_money_window);  // the money window has not handled the first note yet
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{7, 200}, {9, 200}, {35, 200}, {40, 200}}));
  EXPECT_EQ(list_change_count(2), 1u);
  clear_money_window_flag();
  notes.clear();
  deliver_user_info(deliver_money_window);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{40, 200}}));
  // The slot is set up for domain 77 before its entry arrives. The entry carries the same id at
  // offset 8 and its information from offset 12, which is why the L turns up at info[0].
  add_domain_short_info_slot(3, 77);
  uint8_t entry[76] = {};
  put_u32le(entry + 8, 77);
  entry[12] = 'L';
  fill_domain_short_info_slot(3, entry);
  auto slot = get_domain_short_info_slot(3, 77);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->ready, 1);
  EXPECT_EQ(slot->info[0], 'L');
}

TEST_F(LookupTables, AvatarsExpireAMinuteAfterLeavingAndUsersTwoHoursAfterTheirLastStore) {
  {
    // The inner block releases the lock before the scheduling call. std::mutex is not recursive,
    // so holding it across a call that locks it again on this thread would hang.
    std::lock_guard<std::mutex> hold(info_cache_lock());
    insert_avatar_info_record({5, 0, {}});
  }
  schedule_avatar_info_expiry(5);
  // One millisecond short of the limit the record stays; exactly at the limit it goes.
  io.now += avatar_info_expiry_ms - 1;
  expire_avatar_infos();
  EXPECT_TRUE(find_avatar_info_record(5));
  io.now += 1;
  expire_avatar_infos();
  EXPECT_FALSE(find_avatar_info_record(5));

  user_info_record user;
  user.key[0] = 1;
  user.version = 1;
  {
    std::lock_guard<std::mutex> hold(info_cache_lock());
    insert_user_info_record(user);
  }
  // The expiry is noted for version 1. When it falls due, 1000 + (limit - 1000) ms later, the
  // record has version 2, so it is kept for another full period and then removed.
  schedule_user_info_expiry(user);
  io.now += 1000;
  user.version = 2;  // stored again
  {
    std::lock_guard<std::mutex> hold(info_cache_lock());
    update_user_info_record(user);
  }
  io.now += user_info_expiry_ms - 1000;
  expire_user_infos();
  EXPECT_TRUE(find_user_info_record(user.key)) << "a newer version waits another two hours";
  io.now += user_info_expiry_ms;
  expire_user_infos();
  EXPECT_FALSE(find_user_info_record(user.key));
}

}  // namespace
}  // namespace tavrin
