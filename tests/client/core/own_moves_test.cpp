// Channel 0 of the client: acknowledgements of others' moves, the own move
// resent until acknowledged, the vehicle table and pushes (fake clock,
// recording transport).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "client/core/client_job_table.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Feeds jobs to dispatch_client_job and checks the replies recorded by io, the queues emptied by
// the take functions and the state behind the own-move accessors. That state lives outside the
// fixture, so it is reset both before and after a test. Time moves only when a test advances
// io.now, which lets the limits of 1000 for acknowledgements and 3000 for the own avatar move be
// tried one unit short and then exactly. Sending is driven by hand too: nothing falls due until a
// send_due or resend function is called.
class OwnMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_channel0_state();
    // The results are thrown away; taking them empties the queues of anything an earlier test
    // left.
    take_avatar_queue();
    take_vehicle_records();
    take_area_pins();
  }
  void TearDown() override { reset_channel0_state(); }

  // EVENT_TYPE_AVATAR_MOVED with one entry per session, each move filled
  // with `fill`.
  std::vector<uint8_t> moved_job(std::initializer_list<uint16_t> sessions, uint8_t fill) {
    std::vector<uint8_t> job(4);
    put_u32le(job.data(), EVENT_TYPE_AVATAR_MOVED);
    for (uint16_t session : sessions) {
      // An offset is kept, not a pointer, because resize may move the buffer. An entry is 38
      // bytes, a 2-byte session and a 36-byte move; the fill covers both before the session
      // overwrites its part.
      size_t at = job.size();
      job.resize(at + 38, fill);
      put_u16le(job.data() + at, session);
    }
    return job;
  }
  // Demands that the job is handled, so a test expecting a rejection must call dispatch_client_job
  // itself.
  void receive(const std::vector<uint8_t>& job) {
    ASSERT_EQ(dispatch_client_job(0, 3, job), client_job_outcome::handled);
  }
  // The (session, check) entries of every acknowledgement job, by job.
  std::vector<std::vector<std::pair<uint16_t, uint32_t>>> ack_jobs() {
    std::vector<std::vector<std::pair<uint16_t, uint32_t>>> out;
    for (const auto& job : io.jobs_of(REQUEST_TYPE_AVATAR_MOVE_ACK)) {
      // After the 4-byte type come entries of 6 bytes, a 2-byte session and a 4-byte check. The
      // recorded jobs are not used up by reading, so a second call returns the earlier ones again.
      EXPECT_EQ((job.size() - 4) % 6, 0u);
      std::vector<std::pair<uint16_t, uint32_t>> entries;
      for (size_t at = 4; at + 6 <= job.size(); at += 6)
        entries.push_back({get_u16le(job.data() + at), get_u32le(job.data() + at + 2)});
      out.push_back(entries);
    }
    return out;
  }
  static uint32_t adler(const uint8_t* bytes, size_t size) {
    uint32_t value = adler32_start;
    adler32_update(value, bytes, size);
    return value;
  }

  fake_client_io io;
  // Declared after io, which it refers to, and therefore destroyed before it. Both outlive
  // TearDown, so the reset there still runs with the fake in place.
  fake_io_scope scope{io};
};

TEST_F(OwnMoves, ThirtyDueMovesGiveJobsOf13And13And4) {
  for (uint16_t s = 0; s < 30; ++s) receive(moved_job({uint16_t(100 + s)}, 1));
  io.now += 999;
  send_due_avatar_move_acks();
  EXPECT_TRUE(ack_jobs().empty());
  io.now += 1;
  send_due_avatar_move_acks();
  auto jobs = ack_jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].size(), 13u);
  EXPECT_EQ(jobs[1].size(), 13u);
  EXPECT_EQ(jobs[2].size(), 4u);
  EXPECT_EQ(jobs[0][0].first, 100);
  // Arrival order is kept: the third job starts at the 27th move, so its fourth entry is the 30th,
  // session 100 + 29 = 129.
  EXPECT_EQ(jobs[2][3].first, 129);
  EXPECT_EQ(queued_avatar_acks(), 0u);
}

TEST_F(OwnMoves, ATickSendsAtMostOneJobPast1024Bytes) {
  for (uint16_t s = 0; s < 300; ++s) receive(moved_job({s}, 2));
  io.now += 1000;
  send_due_avatar_move_acks();
  auto jobs = ack_jobs();
  ASSERT_EQ(jobs.size(), 13u);  // 12 x 82 bytes = 984, the 13th passes 1024
  // The total is compared before a job goes out: at 984 bytes one more is allowed, bringing it to
  // 1066. That settles 13 * 13 = 169 entries and leaves 131 for later ticks.
  EXPECT_EQ(queued_avatar_acks(), 300u - 13 * 13);
}

TEST_F(OwnMoves, ANewerMoveReplacesTheQueuedAcknowledgement) {
  receive(moved_job({7}, 1));
  io.now += 500;
  receive(moved_job({7}, 2));
  EXPECT_EQ(queued_avatar_acks(), 1u);
  io.now += 1000;
  send_due_avatar_move_acks();
  auto jobs = ack_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 1u);
  std::vector<uint8_t> entry = moved_job({7}, 2);
  // The check covers the whole 38-byte entry, session included, and must be that of the second
  // move.
  EXPECT_EQ(jobs[0][0].second, adler(entry.data() + 4, 38));
}

TEST_F(OwnMoves, The1025thPendingAcknowledgementIsDropped) {
  // Sessions 0 to 1024 are all different, so none replaces another and the last one meets a full
  // queue.
  for (uint32_t s = 0; s < 1025; ++s) receive(moved_job({uint16_t(s)}, 3));
  EXPECT_EQ(queued_avatar_acks(), 1024u);
  EXPECT_EQ(take_avatar_queue().size(), 1025u);  // the scene still gets every move
}

TEST_F(OwnMoves, EightyBytesOfMovesGiveTwoEntries) {
  std::vector<uint8_t> job = moved_job({1, 2}, 4);
  // Two entries take 76 of the 80 bytes; the 4 left over are too short for a third and must be
  // ignored.
  job.resize(4 + 80, 0xEE);
  receive(job);
  auto moves = take_avatar_queue();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].session, 1);
  EXPECT_EQ(moves[1].session, 2);
  EXPECT_EQ(moves[1].move[35], 4);
  EXPECT_EQ(queued_avatar_acks(), 2u);
}

TEST_F(OwnMoves, AnOldAcknowledgementLeavesTheOwnMovePendingUntilItsResend) {
  uint8_t move[36], camera[12] = {};
  std::memset(move, 1, sizeof move);
  put_own_avatar_move_job(move, camera);
  uint32_t first_check = own_avatar_move().check;
  io.now += 100;
  move[0] = 2;
  put_own_avatar_move_job(move, camera);  // the last send
  ASSERT_EQ(io.jobs_of(REQUEST_TYPE_MY_AVATAR_MOVE).size(), 2u);
  std::vector<uint8_t> ack(8);
  put_u32le(ack.data(), EVENT_TYPE_MY_AVATAR_MOVE_ACK);
  // The check of the first move no longer matches the pending one, so this acknowledgement must
  // not end the resending.
  put_u32le(ack.data() + 4, first_check);
  receive(ack);
  EXPECT_TRUE(own_avatar_move().pending);
  // The wait runs from the last send: the first one is already 3099 back here, yet nothing may go
  // out.
  io.now += 2999;
  resend_own_avatar_move();
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_MY_AVATAR_MOVE).size(), 2u);
  io.now += 1;
  resend_own_avatar_move();
  auto sent = io.jobs_of(REQUEST_TYPE_MY_AVATAR_MOVE);
  ASSERT_EQ(sent.size(), 3u);
  // The type, the 36-byte move and the 12-byte camera make 4 + 36 + 12 = 52 bytes, and the byte
  // after the type shows that the newer move is repeated.
  EXPECT_EQ(sent[2].size(), 52u);
  EXPECT_EQ(sent[2][4], 2);
  put_u32le(ack.data() + 4, own_avatar_move().check);
  receive(ack);
  EXPECT_FALSE(own_avatar_move().pending);
  io.now += 5000;
  resend_own_avatar_move();
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_MY_AVATAR_MOVE).size(), 3u);
}

TEST_F(OwnMoves, AClearedVehicleMoveIsNeitherPendingNorRepeated) {
  uint8_t record[vehicle_move_record_size] = {};
  record[13] = 1;
  ASSERT_TRUE(put_own_vehicle_move_job(77, record));
  ASSERT_EQ(io.jobs_of(REQUEST_TYPE_MY_VEHICLE_MOVE).size(), 1u);
  ASSERT_TRUE(own_vehicle_move().pending);
  const uint32_t check = own_vehicle_move().check;

  clear_own_vehicle_move_record();
  EXPECT_FALSE(own_vehicle_move().pending);
  EXPECT_FALSE(own_vehicle_move().valid);
  EXPECT_EQ(own_vehicle_move().vehicle_id, 0u);
  io.now += 10000;
  resend_own_vehicle_move();
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_MY_VEHICLE_MOVE).size(), 1u);

  // A late acknowledgement of the cleared move changes nothing.
  std::vector<uint8_t> ack(8);
  put_u32le(ack.data(), EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
  put_u32le(ack.data() + 4, check);
  receive(ack);
  EXPECT_FALSE(own_vehicle_move().pending);
}

TEST_F(OwnMoves, TheOwnMoveCheckIsTheAdlerOfRecordAndCamera) {
  uint8_t move[36], camera[12];
  // Different values throughout make a skipped or swapped byte change the check, which spans 36 +
  // 12 = 48 bytes after the type.
  for (int i = 0; i < 36; ++i) move[i] = uint8_t(i);
  for (int i = 0; i < 12; ++i) camera[i] = uint8_t(100 + i);
  put_own_avatar_move_job(move, camera);
  auto sent = io.jobs_of(REQUEST_TYPE_MY_AVATAR_MOVE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(own_avatar_move().check, adler(sent[0].data() + 4, 48));
}

// EVENT_TYPE_VEHICLE_MOVED of a driver with n orientations.
std::vector<uint8_t> vehicle_job(uint16_t driver, uint8_t x, uint8_t y, uint32_t id, uint8_t n) {
  std::vector<uint8_t> job(26 + 8 * n, 0);
  put_u32le(job.data(), EVENT_TYPE_VEHICLE_MOVED);
  put_u16le(job.data() + 4, driver);
  job[6] = x;
  job[7] = y;
  put_u32le(job.data() + 8, id);
  job[25] = n;
  // The move starts at byte 12. A nonzero first byte marks a real move, so a 0 there in the
  // records below means the vehicle was ended.
  if (n) job[12] = 0x55;
  return job;
}

TEST_F(OwnMoves, VehicleMovesPinAreasAndReplaceVehicles) {
  receive(vehicle_job(1030, 4, 5, 77, 1));  // slot 6
  EXPECT_TRUE(vehicle_entry(6).present);
  receive(vehicle_job(1030, 4, 6, 78, 2));
  receive(vehicle_job(1030, 0, 0, 0, 0));
  EXPECT_FALSE(vehicle_entry(6).present);
  auto pins = take_area_pins();
  ASSERT_EQ(pins.size(), 4u);
  // The new area is pinned before the old one is released, so the change from 5 to 6 has no moment
  // with neither pinned.
  EXPECT_TRUE(pins[0].pin && pins[0].area_y == 5);
  EXPECT_TRUE(pins[1].pin && pins[1].area_y == 6);
  EXPECT_TRUE(!pins[2].pin && pins[2].area_y == 5);
  EXPECT_TRUE(!pins[3].pin && pins[3].area_y == 6);
  auto records = take_vehicle_records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].vehicle_id, 77u);
  EXPECT_EQ(records[1].vehicle_id, 77u);  // the old vehicle is gone
  EXPECT_EQ(records[1].move[0], 0);
  EXPECT_EQ(records[2].vehicle_id, 78u);
  EXPECT_EQ(records[3].vehicle_id, 78u);
  EXPECT_EQ(records[3].move[0], 0);
  EXPECT_EQ(queued_vehicle_acks(), 1u);  // one per driver
  io.now += 1000;
  send_due_vehicle_move_acks();
  auto acks = io.jobs_of(REQUEST_TYPE_VEHICLE_MOVED_ACK);
  ASSERT_EQ(acks.size(), 1u);
  ASSERT_EQ(acks[0].size(), 10u);
  uint8_t zeros[270] = {};
  // The last job carries only 14 bytes of move, but the check is taken over the full 270, the rest
  // being zero.
  EXPECT_EQ(get_u32le(acks[0].data() + 6), adler(zeros, 270));
}

TEST_F(OwnMoves, AVehicleMoveLongerThan282BytesIsRejected) {
  // With 32 orientations the job is 26 + 8 * 32 = 282 bytes, exactly the longest accepted; one
  // more byte makes it fail.
  std::vector<uint8_t> job = vehicle_job(1, 1, 1, 5, 32);
  EXPECT_EQ(job.size(), 282u);
  receive(job);
  job.push_back(0);
  EXPECT_EQ(dispatch_client_job(0, 3, job), client_job_outcome::failed);
}

std::vector<uint8_t> push_job(float a, float b, float c, uint8_t flags) {
  std::vector<uint8_t> job(33, 0);
  put_u32le(job.data(), EVENT_TYPE_PUSH_AVATAR);
  put_f32le(job.data() + 20, a);
  put_f32le(job.data() + 24, b);
  put_f32le(job.data() + 28, c);
  job[32] = flags;
  return job;
}

TEST_F(OwnMoves, PushesAddUpAndNonFiniteOnesAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  receive(push_job(1, 2, 3, 0xF0));
  receive(push_job(nan, 0, 0, 0));
  receive(push_job(0, inf, 0, 0));
  receive(push_job(0, 0, -inf, 0));
  receive(push_job(1e30f, 0, 0, 0x3C));
  own_push_state pushes = take_own_pushes();
  EXPECT_FLOAT_EQ(pushes.push[0], 1e30f);
  EXPECT_FLOAT_EQ(pushes.push[1], 2);
  EXPECT_FLOAT_EQ(pushes.push[2], 3);
  // Flags are combined by AND while pushes are added: 0xF0 and 0x3C leave 0x30. The dropped jobs
  // carry flags of 0, which would have cleared the result had they counted.
  EXPECT_EQ(pushes.flags, 0x30);
  // Taking the pushes also clears them, so the second call finds zero.
  EXPECT_EQ(take_own_pushes().push[0], 0);
}

TEST_F(OwnMoves, VehiclePushesCountOnlyWhileDriving) {
  std::vector<uint8_t> job(28, 0);
  put_u32le(job.data(), EVENT_TYPE_PUSH_VEHICLE);
  put_f32le(job.data() + 4, 1);   // impulse (1, 0, 0)
  put_f32le(job.data() + 20, 2);  // at (0, 2, 0)
  receive(job);
  EXPECT_EQ(peek_own_pushes().impulse[0], 0);
  {
    // The lock is released at the end of this block, before the job is dispatched; a std::mutex
    // cannot be locked again by the thread that holds it.
    std::lock_guard<std::mutex> hold(own_move_lock());
    own_situation().seated = true;
    own_situation().vehicle_control = true;
  }
  receive(job);
  own_push_state pushes = take_own_pushes();
  EXPECT_FLOAT_EQ(pushes.impulse[0], 1);
  // The z part of the cross product is 0 * 0 - 2 * 1 = -2; a swapped order would give +2.
  EXPECT_FLOAT_EQ(pushes.torque[2], -2);  // (0, 2, 0) x (1, 0, 0)
  std::lock_guard<std::mutex> hold(own_move_lock());
  // Put back by hand so that the seated, driving state does not reach a later test.
  own_situation() = own_situation_record{};
}

}  // namespace
}  // namespace tavrin
