// The channel-2 notices after the login: records, client events, the own
// situation and the counted jobs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/core/channel2_events.h"
#include "client/core/client_events.h"
#include "client/core/client_job_table.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/my_domains.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "foundation/bytes.h"
#include "geometry/packed_angles.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The records, events and situation behind these notices are shared by the whole process, so each
// test starts by emptying them.
class Channel2Events : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_channel2_records();
    take_client_events();
    take_stand_in_calls();
    reset_situation();
  }
  void TearDown() override { reset_situation(); }
  static void reset_situation() {
    // The situation may only be replaced while the own-move lock is held.
    std::lock_guard<std::mutex> hold(own_move_lock());
    own_situation() = own_situation_record{};
  }
  // Every job starts with its type as four little-endian bytes; the rest stays zero until a test
  // fills it in.
  std::vector<uint8_t> job(uint32_t type, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0);
    put_u32le(bytes.data(), type);
    return bytes;
  }
  // Jobs go through the dispatcher and not straight to a handler, so its size check is part of
  // each test.
  client_job_outcome receive(const std::vector<uint8_t>& bytes) { return dispatch_client_job(2, 3, bytes); }

  fake_client_io io;
  // Declared after io because it is built from it: members are made in this order and destroyed in
  // reverse, so io outlives the scope.
  fake_io_scope scope{io};
};

// The second argument of the text functions picks the language: 0 gives French, 1 English and 2
// German here. Codes 7 and 0 both fall back to the error text.
TEST_F(Channel2Events, RentResultsOtherThanZeroShowTheirMessage) {
  std::vector<uint8_t> rent = job(EVENT_TYPE_RENT_AREA, 8);
  put_u32le(rent.data() + 4, 7);
  ASSERT_EQ(receive(rent), client_job_outcome::handled);
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"show_rent_message(7)"});
  EXPECT_EQ(rent_message_text(7, 1), u"error");
  EXPECT_EQ(rent_message_title(1), u"Rent Land");
  EXPECT_EQ(rent_message_text(2, 0), u"terrain ne peut être loué");
  EXPECT_EQ(rent_message_text(3, 2), u"zuviele Grundstücke");
  EXPECT_EQ(rent_message_text(0, 1), u"error");
}

// The 948 bytes are the type and 944 bytes of data, so byte 947 of the job is data byte 943. The
// data is kept even without a seat, while the control flag and its countdown of 30 are set only
// for a seated avatar.
TEST_F(Channel2Events, VehicleControlNeedsASeat) {
  std::vector<uint8_t> control = job(EVENT_TYPE_CONTROL_VEHICLE, 948);
  control[4] = 1;
  control[947] = 0x77;
  ASSERT_EQ(receive(control), client_job_outcome::handled);
  own_situation_record s = copy_own_situation();
  EXPECT_FALSE(s.vehicle_control);
  EXPECT_EQ(s.vehicle_control_countdown, 0u);
  EXPECT_EQ(s.vehicle_control_data[943], 0x77);
  uint32_t first_change = s.change;
  std::vector<uint8_t> sit = job(EVENT_TYPE_SIT, 34);
  put_u16le(sit.data() + 8, 1);
  ASSERT_EQ(receive(sit), client_job_outcome::handled);
  ASSERT_EQ(receive(control), client_job_outcome::handled);
  s = copy_own_situation();
  EXPECT_TRUE(s.vehicle_control);
  EXPECT_EQ(s.vehicle_control_countdown, 30u);
  // The sit notice and the second control notice raise the change number by one each.
  EXPECT_EQ(s.change, first_change + 2);
}

// Positions arrive in metres and are kept as whole millimetres, cut towards zero: 1.2345 becomes
// 1234 and -0.5009 becomes -500, where rounding down would give -501. 40 metres would be 40000 and
// is held at 32767. Mesh number 1 in the job is stored as index 0.
TEST_F(Channel2Events, SitStoresTheSeatCountedFromZero) {
  std::vector<uint8_t> sit = job(EVENT_TYPE_SIT, 34);
  put_u32le(sit.data() + 4, 4242);
  put_u16le(sit.data() + 8, 1);
  put_f32le(sit.data() + 10, 1.2345f);
  put_f32le(sit.data() + 14, -0.5009f);
  put_f32le(sit.data() + 18, 40.0f);  // beyond an i16 of millimetres
  put_f32le(sit.data() + 30, 90.0f);  // a quarter turn about the vertical
  ASSERT_EQ(receive(sit), client_job_outcome::handled);
  own_situation_record s = copy_own_situation();
  EXPECT_TRUE(s.seated);
  EXPECT_EQ(s.seat_object_id, 4242u);
  EXPECT_EQ(s.seat_mesh_index, 0);
  EXPECT_EQ(s.seat_position[0], 1234);
  EXPECT_EQ(s.seat_position[1], -500);
  EXPECT_EQ(s.seat_position[2], 32767);
  // A full turn is 65536 units, so 90 degrees give 16384.
  EXPECT_EQ(get_i16le(s.seat_orientation.data()), 16384);
  EXPECT_EQ(s.seat_orientation[6], 0);
  EXPECT_EQ(s.seat_orientation[7], 0);
}

TEST_F(Channel2Events, UnsitStandsUpAndStopsTheControlKeys) {
  std::vector<uint8_t> sit = job(EVENT_TYPE_SIT, 34);
  put_u16le(sit.data() + 8, 2);
  receive(sit);
  // Drops whatever the sitting recorded, so that the list below holds the calls of the unsit
  // notice alone.
  take_stand_in_calls();
  ASSERT_EQ(receive(job(EVENT_TYPE_UNSIT, 4)), client_job_outcome::handled);
  EXPECT_FALSE(copy_own_situation().seated);
  EXPECT_EQ(take_stand_in_calls(), (std::vector<std::string>{"stop_sending_control_keys"}));
  EXPECT_EQ(camera_command(), camera_command_stand_up) << "the camera re-anchors after standing up";
  // The camera command outlives the test, so it is put back for the tests that follow.
  set_camera_mode(0);
}

// A reply is taken only if its domain matches the one the window asked about, 20 here; the first
// list names 21 and leaves the window's list empty.
TEST_F(Channel2Events, MyDomainsOfAnotherDomainChangeNothing) {
  set_domain_window_request(10, 20, 0);
  std::vector<uint8_t> list = job(EVENT_TYPE_GET_MY_DOMAINS, 4624);
  put_u32le(list.data() + 4, 2);
  put_u32le(list.data() + 8, 21);
  put_u32le(list.data() + 12, 3);
  receive(list);
  EXPECT_EQ(copy_domain_window_list().count, 0u);
  put_u32le(list.data() + 8, 20);
  put_u32le(list.data() + 12, 1000);  // more than fit: 64 are read
  // The job has room for (4624 - 16) / 72 = 64 entries, whatever count it claims. Entry 5 gets id
  // 10, the window's own domain, so it is dropped and entry 6, with id 106, moves into its place.
  for (uint32_t i = 0; i < 64; ++i) put_u32le(list.data() + 16 + 72 * i, i == 5 ? 10 : 100 + i);
  receive(list);
  domain_window_list kept = copy_domain_window_list();
  EXPECT_EQ(kept.count, 63u);  // the window's own domain left out
  EXPECT_EQ(get_u32le(kept.entries.data() + 72 * 5), 106u);
  // With 1 instead of 2 at offset 4, the same list reaches the record read by copy_my_domains().
  put_u32le(list.data() + 4, 1);
  receive(list);
  EXPECT_EQ(get_u32le(copy_my_domains().data() + 8), 20u);
}

// Each 40-byte entry carries its right at offset 12, and the mask joins them all. Entry i brings
// bit i, so 8 entries give 255 and a job without entries clears the mask to 0.
TEST_F(Channel2Events, BlockingsSetTheRightsAndRefuseBadCounts) {
  std::vector<std::pair<int32_t, int32_t>> notes;
  set_dialog_note_probe([&](int32_t id, int32_t value) { notes.emplace_back(id, value); });
  for (uint32_t count : {0u, 1u, 8u}) {
    std::vector<uint8_t> blockings = job(EVENT_TYPE_BLOCKINGS, 8 + 40 * count);
    put_u32le(blockings.data() + 4, count);
    for (uint32_t i = 0; i < count; ++i) put_u32le(blockings.data() + 8 + 40 * i + 12, 1u << i);
    ASSERT_EQ(receive(blockings), client_job_outcome::handled) << count;
    EXPECT_EQ(my_rights_mask(), (1u << count) - 1) << count;
    EXPECT_EQ(copy_my_domains_list().count, count);
  }
  // The people window hears of every new rights mask.
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>(3, {5, 250})));
  // The probe writes to a local vector and must be gone before that vector is.
  set_dialog_note_probe(nullptr);
  struct bad_case {
    uint32_t count, size;
  };
  // Two entries claimed with one present, two claimed with three present, nine with a matching
  // size but above the limit of eight, and a job too short to hold its count.
  for (bad_case c : {bad_case{2, 8 + 40}, bad_case{2, 8 + 120}, bad_case{9, 8 + 360}, bad_case{0, 4}}) {
    std::vector<uint8_t> blockings = job(EVENT_TYPE_BLOCKINGS, c.size);
    if (c.size >= 8) put_u32le(blockings.data() + 4, c.count);
    EXPECT_EQ(receive(blockings), client_job_outcome::failed) << c.count << " " << c.size;
  }
  // The refused jobs leave the mask of the last good one, with its eight entries, untouched.
  EXPECT_EQ(my_rights_mask(), 255u);
}

// These jobs have one fixed size each, and a single byte less or more is refused as illegal before
// any handler can queue an event. Jobs of varying length, such as the blockings, are checked by
// their handler and end as failed.
TEST_F(Channel2Events, TruncatedJobsAreRefusedByTheTable) {
  const uint32_t types[][2] = {{EVENT_TYPE_GET_AREA_INFO, 93}, {EVENT_TYPE_SIT, 34}, {EVENT_TYPE_NEW_SKIN, 26},
                               {EVENT_TYPE_ATTACHMENT_CHANGE, 93}, {EVENT_TYPE_WEBCAM_AVAILABLE, 7},
                               {EVENT_TYPE_GET_MY_DOMAINS, 4624}, {EVENT_TYPE_START_STOP_ANIMATION, 23}};
  for (const auto& t : types) {
    EXPECT_EQ(receive(job(t[0], t[1] - 1)), client_job_outcome::illegal) << t[0];
    EXPECT_EQ(receive(job(t[0], t[1] + 1)), client_job_outcome::illegal) << t[0];
  }
  EXPECT_TRUE(take_client_events().empty());
}

TEST_F(Channel2Events, AppearanceNoticesBecomeClientEvents) {
  std::vector<uint8_t> skin = job(EVENT_TYPE_NEW_SKIN, 26);
  put_u16le(skin.data() + 4, 513);
  put_u32le(skin.data() + 6, 9);
  skin[25] = 0xAB;
  receive(skin);
  std::vector<uint8_t> change = job(EVENT_TYPE_ATTACHMENT_CHANGE, 93);
  for (uint32_t i = 6; i < 93; ++i) change[i] = uint8_t(i);
  receive(change);
  std::vector<uint8_t> webcam = job(EVENT_TYPE_WEBCAM_AVAILABLE, 7);
  webcam[6] = 1;
  receive(webcam);
  // Three notices give four events, because the webcam notice also asks for a new people list.
  auto events = take_client_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, client_event_new_skin);
  EXPECT_EQ(events[0].session, 513);
  ASSERT_EQ(events[0].data.size(), 20u);
  EXPECT_EQ(get_u32le(events[0].data.data()), 9u);
  EXPECT_EQ(events[0].data[19], 0xAB);
  EXPECT_EQ(events[1].kind, client_event_attachment_change);
  // The event keeps what follows the type and the session: bytes 6 to 92 of the job, which makes
  // 87.
  ASSERT_EQ(events[1].data.size(), 87u);
  EXPECT_EQ(events[1].data[0], 6);
  EXPECT_EQ(events[1].data[86], 92);
  EXPECT_EQ(events[2].kind, client_event_webcam_available);
  EXPECT_EQ(events[2].data, std::vector<uint8_t>{1});
  EXPECT_EQ(events[3].kind, client_event_people_list);
}

// Both notices feed one queue, in order of arrival. Stopping all animations is queued as a request
// with mode 2 and no signature of its own. Taking the requests also clears the waiting flag.
TEST_F(Channel2Events, AnimationsQueueRequests) {
  std::vector<uint8_t> start = job(EVENT_TYPE_START_STOP_ANIMATION, 23);
  put_u16le(start.data() + 4, 12);
  start[6] = 0x11;
  start[22] = 1;
  receive(start);
  std::vector<uint8_t> stop = job(EVENT_TYPE_STOP_ALL_ANIMATIONS, 6);
  put_u16le(stop.data() + 4, 13);
  receive(stop);
  EXPECT_TRUE(animation_requests_waiting);
  auto requests = take_animation_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].session, 12);
  EXPECT_EQ(requests[0].signature[0], 0x11);
  EXPECT_EQ(requests[0].mode, 1);
  EXPECT_EQ(requests[1].session, 13);
  EXPECT_EQ(requests[1].signature, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(requests[1].mode, 2);
  EXPECT_FALSE(animation_requests_waiting);
}

}  // namespace
}  // namespace tavrin
