/*
 * Checks the life of a session slot: when it counts as valid, what leaving it writes and traces,
 * and how the periodic activity pass walks the slots. Session records live in memory outside the
 * database, so the fixture resets them after each test, while log_in() gives a slot both a
 * finished login and the account row that leaving or crediting it needs. The tests then change
 * single fields of a record and compare the record, the stored account, the trace text or the
 * transaction count.
 */
#include "server/core/sessions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core_db_fixture.h"
#include "database/database.h"
#include "server/core/server_database.h"

namespace tavrin {
namespace {

class SessionTest : public test::CoreDatabaseTest {
 protected:
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  // A logged-in session with its stored account.
  void log_in(uint32_t slot, uint8_t seed) {
    session_state& s = session_of(slot);
    // Account rows are found by signature, so sessions in one test need seeds that give different
    // bytes: seed 10 gives 10 to 25, seed 40 gives 40 to 55.
    for (int i = 0; i < 16; ++i) s.at(session_signature)[i] = uint8_t(seed + i);
    put_u16le(s.at(session_current_name), u'A');
    account_record account{};
    std::memcpy(account.data(), s.at(session_signature), 16);
    // A non-zero filler, so that the zeros expected after session_leave() prove that the saved
    // place was really written.
    std::memset(account.data() + account_saved_place, 0x77, 16);
    ASSERT_EQ(db_insert(server_tables[table_signature2], account.data(), account.size()), 0);
    s.set_login_state(login_done);
  }
  account_record stored_account(uint32_t slot) {
    account_record account{};
    // The signature leads the record and is the search key; the retrieve then fills in the rest.
    std::memcpy(account.data(), session_of(slot).at(session_signature), 16);
    EXPECT_EQ(db_retrieve(server_tables[table_signature2], account.data(), account.size(),
                          search_equal, "signature"),
              0);
    return account;
  }
};

TEST(SessionNames, NameRecordCopyStopsAtTheFirstZeroUnit) {
  // A name record is copied up to its first zero unit, with its number.
  uint8_t source[52], destination[52];
  std::memset(source, 0x41, sizeof source);
  // Ends the name after three units. The source bytes from 8 to 47 stay 0x41, so zeros there in
  // the destination show that the copy stopped and cleared the rest.
  put_u16le(source + 6, 0);
  put_u32le(source + 48, 1234);
  std::memset(destination, 0xEE, sizeof destination);
  copy_avatar_name_record(destination, source);
  EXPECT_EQ(get_u16le(destination + 4), 0x4141);
  for (int i = 6; i < 48; ++i) EXPECT_EQ(destination[i], 0) << i;
  EXPECT_EQ(get_u32le(destination + 48), 1234u);
}

TEST_F(SessionTest, ValidityNeedsTheSlotTheConnectionAndALogin) {
  EXPECT_FALSE(is_session_valid(-1));
  EXPECT_FALSE(is_session_valid(1024));
  session_of(5).set_login_state(login_challenged);
  EXPECT_FALSE(is_session_valid(5));
  session_of(5).set_login_state(login_done);
  EXPECT_TRUE(is_session_valid(5));
  // The login is still done here, so the lost connection alone makes the slot invalid.
  io.active[5] = false;
  EXPECT_FALSE(is_session_valid(5));
  // A reset record is all zero.
  session_of(5).set_u32(session_activity_mask, 9);
  reset_session_state(5);
  EXPECT_EQ(session_of(5).login_state(), 0u);
  EXPECT_EQ(session_of(5).u32(session_activity_mask), 0u);
}

TEST_F(SessionTest, LeaveBeforeLoginOnlyResetsTheState) {
  int64_t before = get_transaction_count();
  session_of(3).set_login_state(login_challenged);
  session_leave(3);
  EXPECT_EQ(session_of(3).login_state(), login_new);
  EXPECT_EQ(get_transaction_count(), before);
}

TEST_F(SessionTest, LeaveSavesThePlaceAnnouncesOnceAndTraces) {
  log_in(7, 10);
  test::trace_capture trace;
  session_leave(7);
  EXPECT_EQ(session_of(7).login_state(), login_new);
  EXPECT_EQ(session_of(7).u8(session_departure_announced), 1);
  account_record account = stored_account(7);
  // The session's own place was never set and is zero, which replaces the 0x77 bytes.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(account[account_saved_place + i], 0) << i;
  EXPECT_NE(trace.text().find("           session=7 : close connection"), std::string::npos);
  // A hidden administrator leaves without a trace line.
  log_in(8, 40);
  session_of(8).set_u8(session_admin_flags + admin_flag_hidden, 1);
  test::trace_capture hidden;
  session_leave(8);
  EXPECT_EQ(hidden.text().find("session=8 : close"), std::string::npos);
  EXPECT_EQ(session_of(8).login_state(), login_new);
}

TEST_F(SessionTest, ActivityPassWindowsAndBudget) {
  activity_pass_state state;
  // Slot 2 did something; slot 3 is hidden; slot 4 did nothing.
  for (uint32_t slot : {2u, 3u, 4u}) session_of(slot).set_login_state(login_done);
  // The credited sessions need their accounts and their installation row.
  log_in(2, 10);
  log_in(1000, 50);
  uint8_t installation[68] = {};
  ASSERT_EQ(db_insert(server_tables[table_nlq], installation, sizeof installation), 0);
  session_of(2).set_u32(session_activity_mask, 0x1);
  session_of(3).set_u32(session_activity_mask, 0x1);
  session_of(3).set_u8(session_admin_flags + admin_flag_hidden, 1);
  int64_t before = get_transaction_count();
  // The budget grows by 16 a call on average (288 / 18), and 288 is not yet enough to handle a
  // window of 64 slots.
  for (int call = 1; call <= 18; ++call) run_activity_pass(state);
  EXPECT_EQ(session_of(2).u32(session_activity_mask), 0x1u);  // 18 calls: budget 288
  run_activity_pass(state);                                     // the 19th handles 0..63
  EXPECT_EQ(state.cursor, 64u);
  EXPECT_EQ(session_of(2).u32(session_activity_mask), 0u);
  EXPECT_EQ(session_of(3).u32(session_activity_mask), 0x1u);
  EXPECT_GT(get_transaction_count(), before);
  // With 100 slots used, the windows from 128 on are skipped until the
  // cursor wraps: the window that wraps to 0 runs.
  io.used = 100;
  // Slot 130 lies in the window 128 to 191 and slot 1000 in 960 to 1023. Only slot 1000 has a
  // stored account, which suffices because the window of slot 130 is skipped.
  for (uint32_t slot : {130u, 1000u}) {
    session_of(slot).set_login_state(login_done);
    session_of(slot).set_u32(session_activity_mask, 0x8);
  }
  state.cursor = 128;
  // Close enough to the limit that the next single call moves the cursor.
  state.budget = 299;
  run_activity_pass(state);
  EXPECT_EQ(state.cursor, 192u);
  EXPECT_EQ(session_of(130).u32(session_activity_mask), 0x8u);
  state.cursor = 960;
  state.budget = 299;
  run_activity_pass(state);
  EXPECT_EQ(state.cursor, 0u);
  EXPECT_EQ(session_of(1000).u32(session_activity_mask), 0u);
}

}  // namespace
}  // namespace tavrin
