/*
 * Plants objects, scripts, areas and worn attachments in a fresh server database and checks which
 * of them a lag request lists, with what activity, name and owner. SetUp prepares three sessions,
 * one account and four areas; the tests add rows with the helpers, and report() sends the request
 * and decodes the reply into entry values that compare directly with the expected ones. Two
 * further tests cover a session that is not logged in and the handing over of the database lock to
 * a waiting thread, which needs a real second thread.
 */
#include "server/services/lag_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/global_lock.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_signature2.h"
#include "tests/server/core/core_db_fixture.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t asker = 2;
constexpr uint32_t wearer = 3;
constexpr uint32_t hidden_wearer = 4;
constexpr uint8_t ch = 7;
constexpr uint32_t domain = 7;

const uint8_t owner_sig[16] = {0x51, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Packs the wearer and the attachment slot into one id, the slot in the low eight bits and the
// session above it. Session 3 with slot 1 gives the marker bit plus 3 * 256 + 1 = 769.
uint32_t attachment_id(uint32_t session, uint32_t slot) {
  return attachment_id_bit + (session << 8) + slot;
}

// One decoded entry of the reply. The defaulted comparison includes the activity as an exact
// float, so expected values must be ones that come out without rounding differences.
struct entry {
  uint32_t id;
  uint8_t x, y;
  float activity;
  std::string name;
  std::u16string owner;
  bool operator==(const entry&) const = default;
};

// Writes the text through a zeroed record, so the units after it stay zero. There is no length
// check here: the text must fit the record's name.
void name_record(uint8_t* out, std::u16string_view text) {
  avatar_name_record r;
  std::copy(text.begin(), text.end(), r.name.begin());
  r.write(out);
}

class LagReportTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    now_ = get_server_time(24);
    for (uint32_t s : {asker, wearer, hidden_wearer}) {
      session_of(s).clear();
      session_of(s).set_login_state(login_done);
    }
    name_record(session_of(wearer).at(session_current_name), u"Wendy");
    name_record(session_of(hidden_wearer).at(session_current_name), u"Hidden");
    // This flag is all that sets the wearer apart as hidden; in login state and name record it is
    // prepared like the other one.
    session_of(hidden_wearer).set_u8(session_admin_flags + admin_flag_hidden, 1);
    server_transaction t;
    account_record owner{};
    // The account row carries the same 16 signature bytes that object() puts in the owner field,
    // which is how an object's owner can be turned into a name.
    std::memcpy(owner.data(), owner_sig, 16);
    name_record(owner.data() + account_current_name, u"Oscar the owner of things");
    insert_row(server_tables[table_signature2], owner.data(), owner.size());
    // (5,5) and (6,6) are not rented; (10,10) and (10,11) are the domain's.
    area(5, 5, 0);
    area(6, 6, 0);
    area(10, 10, domain);
    area(10, 11, domain);
  }
  void TearDown() override {
    for (uint32_t s : {asker, wearer, hidden_wearer}) session_of(s).clear();
    // The relays are started again with an all-zero place, so that the places set by wear_at() do
    // not stay behind for the next test.
    uint8_t zero[16] = {};
    for (uint32_t s : {wearer, hidden_wearer}) start_session_relay(s, zero);
    CoreDatabaseTest::TearDown();
  }
  // Unlike object() and script(), this opens no transaction itself; SetUp calls it while its own
  // is still open.
  void area(uint8_t x, uint8_t y, uint32_t d) {
    uint8_t row[area_quota_size] = {};
    row[area_quota_x] = x;
    row[area_quota_y] = y;
    put_u32le(row + area_quota_domain_id, d);
    insert_row(server_tables[table_area_quotas], row, sizeof row);
  }
  void object(uint32_t id, uint8_t x, uint8_t y, uint16_t nr, const char* name) {
    server_transaction t;
    bytes row(object_row_size, 0);
    row[object_x] = x;
    row[object_y] = y;
    row[object_exists] = 1;
    put_u16le(row.data() + object_nr, nr);
    put_u32le(row.data() + object_row_id, id);
    // Copies at most 32 bytes and fills the rest with zeros. A name of exactly 32 bytes would have
    // no terminator, which is why report() reads names with a bounded length.
    std::strncpy(reinterpret_cast<char*>(row.data() + object_name), name, 32);
    std::memcpy(row.data() + object_owner, owner_sig, 16);
    insert_row(server_tables[table_object4], row.data(), row.size());
  }
  // Adds one script to an object or, when given an attachment id, to something worn. In these
  // tests state 2 is a running script and 3 a stopped one. The counter is stamped with the time
  // taken in SetUp, and the expected activities are the planted counters themselves.
  void script(uint32_t object_id, uint32_t nr, uint8_t state, float counter) {
    server_transaction t;
    bytes row(item_row_size, 0);
    put_u32le(row.data() + item_object_id, object_id);
    put_u32le(row.data() + item_number, nr);
    row[item_type] = 4;
    row[item_name] = uint8_t('a' + nr);  // unique within the object
    row[item_state] = state;
    put_f32le(row.data() + item_event_counter, counter);
    put_u32le(row.data() + item_event_counter_time, now_);
    insert_row(server_tables[table_object_item2], row.data(), row.size());
  }
  void wear_at(uint32_t session, uint8_t x, uint8_t y) {
    uint8_t place[16] = {};
    // The area number sits in the top byte of each 32-bit coordinate: x = 10 becomes 0x0A000000,
    // stored as the bytes 0, 0, 0, 10.
    put_u32le(place, uint32_t(x) << 24);
    put_u32le(place + 4, uint32_t(y) << 24);
    start_session_relay(session, place);
  }
  // Calls the handler directly as the asker and decodes its single reply. The job is the type, x,
  // y and a byte that asks for the whole world. Earlier replies are dropped first, so the reply
  // found is the one to this request.
  std::vector<entry> report(uint8_t x, uint8_t y, bool all) {
    uint8_t job[7] = {};
    put_u32le(job, REQUEST_TYPE_GET_LAG_INFO);
    job[4] = x;
    job[5] = y;
    job[6] = all;
    io.sent.clear();
    EXPECT_EQ(treat_request_get_lag_info(ch, asker, job), 0);
    std::vector<entry> out;
    if (io.sent.size() != 1) {
      ADD_FAILURE() << "no reply";
      return out;
    }
    const bytes& r = io.sent[0].job;
    EXPECT_EQ(get_u32le(r.data()), uint32_t(EVENT_TYPE_GET_LAG_INFO));
    uint32_t n = get_u32le(r.data() + 4);
    EXPECT_EQ(r.size(), 8 + size_t(n) * lag_entry_size);
    // The second condition keeps the reads inside the reply if its count promises more entries
    // than it holds, because a failed EXPECT does not stop the function.
    for (uint32_t i = 0; i < n && r.size() >= 8 + size_t(i + 1) * lag_entry_size; ++i) {
      const uint8_t* e = r.data() + 8 + size_t(i) * lag_entry_size;
      // Within an entry the id is at 0, the name at 4 (32 bytes), x and y at 36 and 37, the owner
      // at 38 (16 units) and the activity at 70.
      entry v{get_u32le(e), e[36], e[37], get_f32le(e + 70),
              std::string(reinterpret_cast<const char*>(e + 4), strnlen(reinterpret_cast<const char*>(e + 4), 32)),
              {}};
      for (int k = 0; k < 16 && get_u16le(e + 38 + 2 * k); ++k) v.owner += char16_t(get_u16le(e + 38 + 2 * k));
      out.push_back(v);
    }
    return out;
  }

  uint32_t now_ = 0;
};

TEST_F(LagReportTest, AreasDomainsAndTheWholeWorld) {
  object(100, 5, 5, 1, "lamp");
  script(100, 1, 2, 2.0f);
  script(100, 2, 2, 3.0f);  // two running scripts: one entry, summed
  object(101, 5, 5, 2, "quiet");
  script(101, 1, 2, 0.25f);
  object(102, 6, 6, 1, "elsewhere");
  script(102, 1, 3, 9.0f);  // stopped
  object(103, 10, 11, 1, "domain door");
  // Two equal floats add up without rounding, so 0.6f + 0.6f is exactly the 1.2f expected below.
  script(103, 1, 2, 0.6f);
  script(103, 2, 2, 0.6f);
  object(104, 10, 10, 1, "no scripts");
  wear_at(wearer, 10, 10);
  // The hidden wearer stands in the first area that is asked for. Its attachment, though the
  // busiest one running with 8.0, must be missing from that list and from the whole world's.
  wear_at(hidden_wearer, 5, 5);
  script(attachment_id(wearer, 1), 1, 2, 4.0f);
  script(attachment_id(hidden_wearer, 2), 1, 2, 8.0f);

  const std::u16string oscar = u"Oscar the owner ";  // the first 16 units
  entry lamp{100, 5, 5, 5.0f, "lamp", oscar};
  entry quiet{101, 5, 5, 0.25f, "quiet", oscar};
  // With no running script the activity is -1, not the 9.0 left in the stopped script's counter.
  entry elsewhere{102, 6, 6, -1.0f, "elsewhere", oscar};
  entry door{103, 10, 11, 1.2f, "domain door", oscar};
  // No object row is planted for the attachment, so its name is empty; the owner is the wearer's
  // current name and the area is where the wearer stands.
  entry worn{attachment_id(wearer, 1), 10, 10, 4.0f, "", u"Wendy"};
  // An unrented area: its own objects, and attachments worn there only.
  EXPECT_EQ(report(5, 5, false), (std::vector<entry>{lamp, quiet}));
  // A domain's area: every area of the domain, and the attachments worn in it.
  EXPECT_EQ(report(10, 10, false), (std::vector<entry>{door, worn}));
  // The whole world: quiet objects left out, stopped ones and summed ones kept.
  EXPECT_EQ(report(0, 0, true), (std::vector<entry>{lamp, elsewhere, door, worn}));
}

TEST_F(LagReportTest, NotLoggedInDisconnects) {
  session_of(asker).set_login_state(login_challenged);
  uint8_t job[7] = {};
  put_u32le(job, REQUEST_TYPE_GET_LAG_INFO);
  // Goes through the dispatcher instead of calling the handler as report() does, so the result is
  // that of the whole path a job takes.
  EXPECT_EQ(test::dispatched_result(asker, job, sizeof job), -1);
  EXPECT_TRUE(io.sent.empty());
  // Checks the way back from id to session with a large pair: 1023 * 256 + 31 = 261919 plus the
  // marker bit must still yield 1023.
  EXPECT_EQ(attachment_session_of_id(attachment_id(1023, 31)), 1023u);
  uint8_t name[32];
  // The buffer is filled with a non-zero byte so that the 32 zeros expected below can only come
  // from the lookup, which has no such attachment to find here.
  std::memset(name, 0xEE, sizeof name);
  find_attachment_record(attachment_id(wearer, 0), name);
  EXPECT_EQ(bytes(name, name + 32), bytes(32, 0));
}

TEST_F(LagReportTest, YieldsTheLockToAWaitingThread) {
  // This thread holds the transaction throughout, so the second thread can get in only while
  // yield_database_lock() lets go.
  begin_server_transaction();
  {
    trace_capture trace;
    yield_database_lock();  // nobody waits
    EXPECT_EQ(trace.text().find("slag.c"), std::string::npos);
  }
  std::atomic<bool> done{false};
  std::thread other([&] {
    server_transaction t;
    done = true;
  });
  // Waits until the other thread is counted as waiting. Yielding earlier could find nobody in the
  // queue and return at once, as in the block above.
  for (wait_deadline d; d.open() && db_lock_waiters() < 1;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(db_lock_waiters(), 1);
  trace_capture trace;
  yield_database_lock();
  // Checked before this thread ends its transaction, which shows that the other thread had its
  // turn during the yield and not afterwards.
  EXPECT_TRUE(done.load());
  end_server_transaction();
  other.join();
  std::string text = trace.text();
  size_t give = text.find("info: slag.c : give time slice to other thread");
  size_t cont = text.find("info: slag.c : continue with this thread");
  EXPECT_NE(give, std::string::npos);
  EXPECT_NE(cont, std::string::npos);
  EXPECT_LT(give, cont);
}

}  // namespace
}  // namespace tavrin::test
