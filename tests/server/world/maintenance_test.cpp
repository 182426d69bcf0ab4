// The world's maintenance under fake clocks: one table of stored states to
// what is left after a complete run, then the channel-6 tick running it in
// 16 ms slices, 112 ms apart, until the work is done.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "server/core/channel_threads.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_nlq.h"
#include "server/core/tables/layout_parameter.h"
#include "server/core/tables/layout_sn.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/core/tables/layout_srv_tri.h"
#include "server/world/container_references.h"
#include "server/world/maintenance.h"
#include "server/world/money_summaries.h"
#include "tests/server/core/trace_capture.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

constexpr uint32_t first_server_day = 1000;

// The server clock at day 1000 of its own count, whatever the date.
void start_server_clock_at_day_1000() {
  // The stored counter is one day short, 999, and the first reading under the fake date moves it
  // on to 1000. The record therefore has to be in the table before the clock is read.
  uint8_t record[parameter_record_size] = {};
  put_u32le(record + parameter_kind, parameter_kind_server_time);
  put_u32le(record + server_time_counter_offset, first_server_day - 1);
  ASSERT_EQ(db_insert(server_tables[table_parameter], record, sizeof record), 0);
  WorldDatabaseTest::use_fake_date();
  ASSERT_EQ(get_server_time(1), first_server_day);
}

// The server clock in the unit that a domain's rent is compared in; argument 1 reads the same
// clock in days.
uint32_t rent_now() { return get_server_time(288); }

// Signatures and serials here are 16 equal bytes, so a single byte names one and comparing the
// first byte is enough to recognise it.
void fill(uint8_t* out, uint8_t who) { std::memset(out, who, 16); }

// An account last used `days_ago` server days ago, seen with an
// installation (SN and NLQ rows).
void put_user(uint8_t who, uint32_t days_ago, uint8_t serial) {
  uint8_t row[account_record_size] = {};
  fill(row + account_signature, who);
  // With 1000 as today, 365 days ago is stored as 635 and 366 days ago as 634.
  put_u32le(row + account_server_day_last_login, first_server_day - days_ago);
  fill(row + account_last_serial, serial);
  insert_row(server_tables[table_signature2], row, sizeof row);
  uint8_t sn[sn_row_size];
  fill(sn + sn_serial, serial);
  fill(sn + sn_signature, who);
  insert_row(server_tables[table_sn], sn, sizeof sn);
  uint8_t nlq[nlq_row_size] = {};
  fill(nlq + nlq_serial, serial);
  // Two users may share a serial. Each gets an SN row of their own, but the installation has one
  // NLQ row.
  insert_row_unless_present(server_tables[table_nlq], nlq, sizeof nlq);
}

bool has_user(uint8_t who) {
  uint8_t row[account_record_size] = {};
  fill(row + account_signature, who);
  return find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature");
}

bool has_installation_row(uint8_t serial) {
  uint8_t row[nlq_row_size] = {};
  fill(row + nlq_serial, serial);
  return find_row(server_tables[table_nlq], row, sizeof row, search_equal, "PRIMARY");
}

bool has_sn_row(uint8_t serial, uint8_t who) {
  uint8_t row[sn_row_size];
  fill(row + sn_serial, serial);
  fill(row + sn_signature, who);
  return find_row(server_tables[table_sn], row, sizeof row, search_equal, "sn");
}

// A domain paid until `rent` renting the areas (x, 20), with its owners.
void put_rented_domain(uint32_t domain_id, uint32_t rent, std::vector<uint8_t> xs,
                       std::vector<uint8_t> owners) {
  // put_domain takes no rent, so the row is read back, given its rent and updated. The owners join
  // with rank 6; members of other ranks are added by the cases themselves.
  WorldDatabaseTest::put_domain(domain_id, u"Land");
  uint8_t row[domain_row_size];
  ASSERT_TRUE(WorldDatabaseTest::domain_exists(domain_id, row));
  put_u32le(row + domain_rent, rent);
  update_row(server_tables[table_domain5], row, sizeof row, "primary");
  for (uint8_t x : xs) WorldDatabaseTest::put_area(x, 20, 1, domain_id, 7, 2000);
  for (uint8_t who : owners) WorldDatabaseTest::put_member(domain_id, who, 6);
}

bool rented(uint8_t x) { return find_area_quota(make_area(x, 20)) != 0; }

bool domain_kept(uint32_t domain_id) {
  uint8_t row[domain_row_size];
  return WorldDatabaseTest::domain_exists(domain_id, row);
}

void put_cheatout(uint32_t domain_id, int64_t stamp) {
  uint8_t row[cheatout_row_size] = {};
  put_u32le(row + cheatout_domain_id, domain_id);
  put_i64le(row + cheatout_stamp, stamp);
  insert_row(server_tables[table_cheatout], row, sizeof row);
}

std::vector<int64_t> cheatout_stamps() {
  std::vector<int64_t> out;
  uint8_t row[cheatout_row_size];
  uint16_t mode = search_first;
  // The row just read serves as the key for the next search, so the stamps come out in the order
  // of the dtf index.
  while (find_row(server_tables[table_cheatout], row, sizeof row, mode, "dtf")) {
    out.push_back(get_i64le(row + cheatout_stamp));
    mode = search_greater;
  }
  return out;
}

// A transaction stamped `stamp` from `payer` to `payee` (0: nobody), in
// both parties' period summaries.
void put_payment(int64_t stamp, uint8_t payer, uint8_t payee) {
  uint8_t row[transaction_row_size] = {};
  put_i64le(row + transaction_due, stamp);
  // A side given as 0 keeps its zeroed signature, which stands for nobody.
  if (payer != 0) fill(row + transaction_debit, payer);
  if (payee != 0) fill(row + transaction_credit, payee);
  put_i32le(row + transaction_amount, 5);
  // Goes through the server's own function instead of a plain insert, because that also writes the
  // period summaries that summarised() reads.
  store_received_transaction(row);
}

std::vector<int64_t> payment_stamps() {
  std::vector<int64_t> out;
  uint8_t row[transaction_row_size];
  uint16_t mode = search_first;
  while (find_row(server_tables[table_srv_trans], row, sizeof row, mode, "dtf")) {
    out.push_back(get_i64le(row + transaction_due));
    mode = search_greater;
  }
  return out;
}

// How many transactions the party's period summaries count.
uint64_t summarised(uint8_t who) {
  uint64_t n = 0;
  uint8_t row[srv_tri_row_size] = {};
  fill(row + srv_tri_signature, who);
  // Buckets are signed, so the search starts from the smallest int32 to reach the party's first
  // bucket. From there it moves up until the index ends or a row belongs to another signature.
  put_i32le(row + srv_tri_bucket, std::numeric_limits<int32_t>::min());
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_srv_tri], row, sizeof row, mode, "PRIMARY") &&
         row[srv_tri_signature] == who) {
    n += get_u64le(row + srv_tri_count);
    mode = search_greater;
  }
  return n;
}

using W = WorldDatabaseTest;

// Shared by the two halves of one case: they are plain function pointers and cannot hand anything
// on through captures.
uint8_t photo_of_0x32[16];

struct maintenance_case {
  const char* name;
  void (*given)();  // inside a transaction, the server clock at day 1000
  void (*then)();
};

// Runs one stored state through a complete cleanup. The database is set up first, because starting
// the clock inserts a record into it.
class Maintenance : public WorldDatabaseTest,
                    public testing::WithParamInterface<maintenance_case> {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    start_server_clock_at_day_1000();
  }
};

// Storing, cleaning and checking have a transaction each, so the cleanup works on finished data
// and the checks read what it left. One call has to report that the work is done; how the work is
// cut into slices is tested further down.
TEST_P(Maintenance, LeavesWhatIsStillInUse) {
  const maintenance_case& c = GetParam();
  {
    server_transaction t;
    c.given();
  }
  {
    server_transaction t;
    io.begin_job_batch(channel_number{6});
    EXPECT_TRUE(periodic_cleanup_server());
    io.end_job_batch(channel_number{6});
  }
  server_transaction t;
  c.then();
}

// Makes a failure message show the case's name in place of the bytes of its struct.
void PrintTo(const maintenance_case& c, std::ostream* out) { *out << c.name; }

std::string case_name(const testing::TestParamInfo<maintenance_case>& param_info) {
  return param_info.param.name;
}

const maintenance_case maintenance_cases[] = {
    {"RentOneUnitPastLosesEveryAreaAndTheDomain",
     [] {
       // Domain 1 is one unit behind the clock and domain 2 is paid exactly up to it, which puts
       // the two on either side of the limit: a rent equal to the present still holds.
       put_rented_domain(1, rent_now() - 1, {20, 21}, {0x11});
       W::put_member(1, 0x12, 1);
       W::put_object(W::object_record(make_area(20, 20), 0, 500));
       put_cheatout(1, int64_t(fake_filetime));
       put_rented_domain(2, rent_now(), {30}, {0x11});
       put_cheatout(2, int64_t(fake_filetime) + 1);
     },
     [] {
       EXPECT_FALSE(rented(20));
       EXPECT_FALSE(rented(21));
       EXPECT_FALSE(domain_kept(1));
       EXPECT_EQ(W::member_count(1), 0u);
       // The object's row stays in the table with its exists field at 0; deleting it does not
       // remove the row. One page, number 0, is still found for it.
       EXPECT_EQ(W::object_pages_of(500), std::vector<uint8_t>{0});
       std::vector<uint8_t> row(object_row_size, 0);
       put_u32le(row.data() + object_row_id, 500);
       ASSERT_TRUE(find_row(server_tables[table_object4], row.data(), row.size(), search_equal,
                            "id"));
       EXPECT_EQ(row[object_exists], 0);
       EXPECT_TRUE(rented(30));
       EXPECT_TRUE(domain_kept(2));
       // Domain 1's cheatout is as good as new, so it goes because its domain goes and not because
       // of its age.
       EXPECT_EQ(cheatout_stamps(), std::vector<int64_t>{int64_t(fake_filetime) + 1});
     }},
    {"AnAccountOf365DaysStaysOneOf366Goes",
     [] {
       // 365 days is the last age that is kept. 0x33 goes but shares serial 0xA1 with 0x31, who
       // stays, so that installation row has to survive; 0xA2 loses its one user and goes.
       put_user(0x31, 365, 0xA1);
       put_user(0x32, 366, 0xA2);
       put_user(0x33, 366, 0xA1);  // shares the installation of 0x31
       uint8_t blocking[blocking_row_size] = {};
       fill(blocking + blocking_avatar, 0x32);
       put_u32le(blocking + blocking_object, 77);
       insert_row(server_tables[table_blocking], blocking, sizeof blocking);
       W::signature_of(photo_of_0x32, 0x32);
       // Gives the account a photo: the container is stored, its reference is counted, and the
       // account row names it. Deleting the account has to take the reference back, which the
       // check sees as a count of 0.
       const uint8_t picture[30] = {9};
       store_container(11, photo_of_0x32, 0, sizeof picture, picture);
       update_server_container_references(11, photo_of_0x32, true);
       uint8_t account[account_record_size] = {};
       fill(account + account_signature, 0x32);
       ASSERT_TRUE(find_row(server_tables[table_signature2], account, sizeof account,
                            search_equal, "signature"));
       std::memcpy(account + account_photo, photo_of_0x32, 16);
       update_row(server_tables[table_signature2], account, sizeof account, "signature");
     },
     [] {
       EXPECT_TRUE(has_user(0x31));
       EXPECT_FALSE(has_user(0x32));
       EXPECT_FALSE(has_user(0x33));
       EXPECT_TRUE(has_sn_row(0xA1, 0x31));
       EXPECT_FALSE(has_sn_row(0xA1, 0x33));
       EXPECT_FALSE(has_sn_row(0xA2, 0x32));
       EXPECT_TRUE(has_installation_row(0xA1));
       EXPECT_FALSE(has_installation_row(0xA2));
       uint8_t blocking[blocking_row_size] = {};
       fill(blocking + blocking_avatar, 0x32);
       // The search may stop at the row of a later avatar, so a hit counts as 0x32's only if the
       // avatar byte matches as well.
       EXPECT_FALSE(find_row(server_tables[table_blocking], blocking, sizeof blocking,
                             search_greater_or_equal, "avatar") &&
                    blocking[blocking_avatar] == 0x32);
       EXPECT_EQ(W::head_of(11, photo_of_0x32).count, 0u);
     }},
    {"TheLastOwnersAccountFreesPaidLand",
     [] {
       // Both domains are paid well ahead, so rent plays no part. Domain 3 loses its one owner and
       // is freed although member 0x42 still has an account; domain 4 loses 0x43 and is kept by
       // its second owner, 0x44.
       put_user(0x41, 366, 0xB1);
       put_user(0x42, 10, 0xB2);
       put_rented_domain(3, rent_now() + 5000, {40}, {0x41});
       W::put_member(3, 0x42, 1);
       put_user(0x43, 400, 0xB3);
       put_user(0x44, 10, 0xB4);
       put_rented_domain(4, rent_now() + 5000, {50}, {0x43, 0x44});
       W::put_member(4, 0x41, -3);  // banned: goes with the account too
     },
     [] {
       EXPECT_FALSE(rented(40));
       EXPECT_FALSE(domain_kept(3));
       EXPECT_EQ(W::member_count(3), 0u);
       EXPECT_TRUE(has_user(0x42));
       EXPECT_TRUE(rented(50));
       EXPECT_TRUE(domain_kept(4));
       EXPECT_EQ(W::member_count(4), 1u);  // 0x44's
     }},
    {"ATransactionBetweenTwoDeletedAccountsGoes",
     [] {
       // Of the four payments, only 1002 has a party that stays, 0x55. 1001 lies between two
       // deleted accounts, 1003 has nobody on the other side and 1004 has 0x52 on both sides, so
       // those three go.
       put_user(0x55, 10, 0xC5);
       put_rented_domain(5, rent_now() + 5000, {60}, {0x55});
       put_user(0x51, 366, 0xC1);
       put_user(0x52, 367, 0xC2);
       W::put_member(5, 0x51, 1);
       W::put_member(5, 0x52, 1);
       put_payment(1001, 0x51, 0x52);
       put_payment(1002, 0x51, 0x55);
       put_payment(1003, 0x52, 0);
       put_payment(1004, 0x52, 0x52);
     },
     [] {
       EXPECT_EQ(payment_stamps(), std::vector<int64_t>{1002});
       // The payment that stays is still counted for 0x51, although the account is gone; the
       // summaries follow the transactions.
       EXPECT_EQ(summarised(0x51), 1u);
       EXPECT_EQ(summarised(0x52), 0u);
       EXPECT_EQ(summarised(0x55), 1u);
       EXPECT_TRUE(domain_kept(5));
       EXPECT_EQ(W::member_count(5), 1u);
     }},
    {"AnAccountWithoutMembershipsLosesItsTransactionsToo",
     [] {
       // 0x61 belongs to no domain, so its transactions have to be found without going through a
       // membership. A party that never had an account counts like a deleted one: 2001 goes, while
       // 2002 stays for 0x63.
       put_user(0x61, 366, 0xD1);
       put_user(0x63, 10, 0xD3);
       put_payment(2001, 0x61, 0x62);  // 0x62 never had an account
       put_payment(2002, 0x63, 0x61);
     },
     [] {
       EXPECT_EQ(payment_stamps(), std::vector<int64_t>{2002});
       EXPECT_EQ(summarised(0x61), 1u);
       EXPECT_EQ(summarised(0x62), 0u);
       EXPECT_EQ(summarised(0x63), 1u);
     }},
    {"CheatoutsOf30DaysGo",
     [] {
       // The domain is paid ahead so that its cheatouts are not removed along with it. One is
       // exactly as old as the lifetime and goes; the other is one clock unit younger and stays.
       put_rented_domain(6, rent_now() + 5000, {70}, {});
       put_cheatout(6, int64_t(fake_filetime) - cheatout_lifetime);
       put_cheatout(6, int64_t(fake_filetime) - cheatout_lifetime + 1);
     },
     [] {
       EXPECT_EQ(cheatout_stamps(),
                 std::vector<int64_t>{int64_t(fake_filetime) - cheatout_lifetime + 1});
     }},
    {"ContainersUnusedFor7DaysGo",
     [] {
       const uint8_t content[50] = {4};
       uint8_t old_one[16], new_one[16];
       W::signature_of(old_one, 1);
       W::signature_of(new_one, 2);
       store_container(12, old_one, 0, sizeof content, content);
       // The first container ends up unused for seven days and one clock unit, the second for six
       // days and one unit, so just the first is past the limit.
       fake_filetime += one_day;
       store_container(12, new_one, 0, sizeof content, content);
       fake_filetime += 6 * one_day + 1;
     },
     [] {
       uint8_t old_one[16], new_one[16];
       W::signature_of(old_one, 1);
       W::signature_of(new_one, 2);
       EXPECT_FALSE(W::head_of(12, old_one).stored);
       EXPECT_TRUE(W::head_of(12, new_one).stored);
     }},
};
INSTANTIATE_TEST_SUITE_P(Passes, Maintenance, testing::ValuesIn(maintenance_cases), case_name);

// A clock that moves on by `cost` at every reading, so that work takes time.
class costly_clock_io : public fake_server_io {
 public:
  // The step is added before the value is returned, so two readings are never equal while cost is
  // above 0.
  uint32_t tick_count() override { return now += cost; }
  uint32_t cost = 0;
};

// The cleanup hook is a lambda without captures and reaches the running test's clock and list
// through these two pointers, which SetUp fills in.
costly_clock_io* clock_ = nullptr;
std::vector<std::pair<uint32_t, uint32_t>>* slices_ = nullptr;  // (start, end) of each call

// The process's hooks with every tick step but the cleanup doing nothing;
// the tick's transaction stays the real one.
server_hooks cleanup_only_hooks() {
  server_hooks s = core_hooks();
  s.treat_some_events = [] {};
  s.flush_journal = [] {};
  s.deliver_chat_lines_to_scripts = [] {};
  s.step_script_tcp_slots = [] {};
  s.treat_elapsed_timers = [] {};
  s.expire_member_bans = [] {};
  s.expire_loaded_areas = [](uint32_t) {};
  s.sweep_sea_objects = [] { return true; };
  s.run_object_moves = [] {};
  s.stop_due_particles = [] {};
  s.flush_vehicle_moves = [] {};
  s.send_queued_messages_and_timeouts = [] {};
  s.step_avatar_appearance = [] {};
  s.periodic_cleanup_server = [] {
    // Reads the field and not tick_count(), because a reading through the function would itself
    // move the clock and distort the slice.
    const uint32_t start = clock_->now;
    const bool done = periodic_cleanup_server();
    slices_->push_back({start, clock_->now});
    return done;
  };
  return s;
}

// Prepares the database, then points the hook's two pointers at this test's own clock and list, so
// slices start out empty in each test.
class MaintenanceSlices : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    clock_ = &clock;
    slices_ = &slices;
  }
  costly_clock_io clock;
  std::vector<std::pair<uint32_t, uint32_t>> slices;
};

size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST_F(MaintenanceSlices, TheTickRunsSlicesOf16Ms112MsApartUntilTheWorkIsDone) {
  {
    server_transaction t;
    const uint8_t content[20] = {7};
    // 38 containers at five a slice fill seven slices and leave three for an eighth, which is
    // where the expected 8 comes from. Eight days on, they are all past the seven days.
    for (uint8_t i = 0; i < 38; ++i) {
      uint8_t signature[16];
      signature_of(signature, uint8_t(i + 1));
      store_container(12, signature, 0, sizeof content, content);
    }
  }
  fake_filetime += 8 * one_day;
  clock.cost = 4;  // each unit of work reads the clock once: 5 units a slice
  trace_capture trace;
  channel_loop loop(6, cleanup_only_hooks());
  // The first slice comes no sooner than 300000 ms after this point, and seven gaps of less than
  // 160 ms follow, so 302000 ms is enough for all eight. The signed difference keeps the
  // comparison right even if the 32-bit clock wraps.
  const uint32_t start = clock.now;
  while (int32_t(clock.now - (start + 302000)) < 0) loop.pass();

  ASSERT_EQ(slices.size(), 8u);
  EXPECT_GE(slices[0].first - start, 300000u);
  for (size_t i = 0; i < slices.size(); ++i) {
    // A slice notices the end of its time at a clock reading, so it may run over the 16 ms by up
    // to two readings, 24 ms in all.
    EXPECT_LE(slices[i].second - slices[i].first, maintenance_slice_ms + 2 * clock.cost) << i;
    if (i == 0) continue;
    // Measured from start to start, so the length of the slice is part of the gap. The 48 ms on
    // top allow for the steps in which the loop moves the clock.
    const uint32_t gap = slices[i].first - slices[i - 1].first;
    EXPECT_GE(gap, 112u) << i;
    EXPECT_LT(gap, 112u + 48u) << i;
  }
  EXPECT_EQ(listings().size(), 0u);
  const std::string text = trace.text();
  EXPECT_EQ(count_of(text, "info: start periodic_cleanup_server() ..."), 8u);
  EXPECT_EQ(count_of(text, "info: end periodic_cleanup_server() ..."), 8u);

  // Then nothing until five minutes after the slice that finished.
  const uint32_t done_at = slices.back().first;
  while (int32_t(clock.now - (done_at + 299000)) < 0) loop.pass();
  EXPECT_EQ(slices.size(), 8u);
  while (int32_t(clock.now - (done_at + 300200)) < 0) loop.pass();
  EXPECT_EQ(slices.size(), 9u);
}

}  // namespace
}  // namespace tavrin::test
