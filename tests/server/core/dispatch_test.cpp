/*
 * Feeds made-up jobs to handle_job and checks the row it chose, whether the handler ran and with
 * which arguments, and what the fake transport recorded. Probe handlers bound by bind_probes
 * append what they saw to the file-wide calls list and answer with probe_result, so a test sets
 * that result first, feeds a job and then reads both records. Constructing a fake_server_io makes
 * it the server's transport until it is destroyed, so one has to be alive while jobs are handled.
 * The size expectations are a separate list in this file rather than values read from the dispatch
 * rows, so a changed row shows up as a difference.
 */
#include "server/core/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/not_served_yet.h"
#include "fake_server_io.h"
#include "foundation/bytes.h"
#include "server/core/sessions.h"
#include "trace_capture.h"

namespace tavrin {
namespace {

using test::fake_server_io;
using test::trace_capture;

// What a probe handler saw.
struct probe_call {
  // Set by the probe itself, so it tells which probe ran, not what the row claims. Fields that a
  // form does not pass to its handler are recorded as 0.
  handler_form form;
  uint8_t channel;
  uint32_t session;
  uint32_t value;
  uint8_t kind;
  uint32_t size;
  // The pointer exactly as the handler got it, not a copy of the bytes. It may be compared or read
  // only while the job that was fed still exists.
  const uint8_t* bytes;
};
// Shared by all the probes. DispatchTest::feed empties it before each job; a test without that
// fixture has to clear it itself, or calls from an earlier job are counted again.
std::vector<probe_call> calls;
// What the probes answer. It keeps its value from one job to the next until a test or SetUp sets
// it again.
int32_t probe_result = 0;

// A fixed-form handler is not told the size, since its row's size rule has already settled it; the
// probe records 0.
int32_t probe_fixed(uint8_t c, uint32_t s, const uint8_t* b) {
  calls.push_back({handler_form::fixed, c, s, 0, 0, 0, b});
  return probe_result;
}
int32_t probe_sized(uint8_t c, uint32_t s, uint32_t n, const uint8_t* b) {
  calls.push_back({handler_form::sized, c, s, 0, 0, n, b});
  return probe_result;
}
// Has the same signature as probe_sized, so overloading cannot tell the two forms apart. That is
// why this one is bound with bind_after_type, and why the form recorded here matters.
int32_t probe_after_type(uint8_t c, uint32_t s, uint32_t n, const uint8_t* b) {
  calls.push_back({handler_form::after_type, c, s, 0, 0, n, b});
  return probe_result;
}
int32_t probe_kind_byte(uint8_t c, uint32_t s, uint8_t k, uint32_t n, const uint8_t* b) {
  calls.push_back({handler_form::kind_byte, c, s, 0, k, n, b});
  return probe_result;
}
int32_t probe_value_and_kind(uint8_t c, uint32_t s, uint32_t v, uint8_t k, uint32_t n,
                             const uint8_t* b) {
  calls.push_back({handler_form::value_and_kind, c, s, v, k, n, b});
  return probe_result;
}
// This form gets neither channel nor job, so channel 0 and a null pointer are recorded as
// placeholders, not as something the dispatcher passed.
int32_t probe_session_only(uint32_t s) {
  calls.push_back({handler_form::session_only, 0, s, 0, 0, 0, nullptr});
  return probe_result;
}

bool admit_every_peer(uint32_t) { return true; }

// Binds the probe of its form to every row of the server's rows; every
// sender passes every peer rule.
void bind_probes(dispatch_table& table) {
  // A table counts as fully bound only when the peer rules its rows use have a check as well as a
  // handler for each row, so both checks are set here.
  table.bind_peer_check(dispatch_peer::session, admit_every_peer);
  table.bind_peer_check(dispatch_peer::server, admit_every_peer);
  for (const dispatch_row& row : table.rows()) {
    // The probe has to match the row's form, because binding a handler of another form ends the
    // process. A form without a case here would leave its rows unbound.
    switch (row.form) {
      case handler_form::fixed: table.bind(row.type, probe_fixed); break;
      case handler_form::sized: table.bind(row.type, probe_sized); break;
      case handler_form::after_type: table.bind_after_type(row.type, probe_after_type); break;
      case handler_form::kind_byte: table.bind(row.type, probe_kind_byte); break;
      case handler_form::value_and_kind: table.bind(row.type, probe_value_and_kind); break;
      case handler_form::session_only: table.bind(row.type, probe_session_only); break;
    }
  }
}

// Byte i holds i * 7 + 1 cut to eight bits, so neighbouring bytes differ: byte 4 is 29, byte 5 is
// 36, byte 8 is 57. A handler argument taken from a wrong offset therefore shows up as a wrong
// value.
std::vector<uint8_t> make_job(uint32_t type, uint32_t size) {
  std::vector<uint8_t> job(size);
  for (uint32_t i = 0; i < size; ++i) job[i] = uint8_t(i * 7 + 1);
  // A job under four bytes has no room for the type code; writing it would run past the vector's
  // end. Such a job keeps only the pattern bytes.
  if (size >= 4) put_u32le(job.data(), type);
  return job;
}

// The framework builds a new fixture object for each test, so each starts with an unbound table of
// its own. Binding the probes here leaves the table returned by server_dispatch_table alone.
class DispatchTest : public ::testing::Test {
 protected:
  // Clears both records first, so afterwards they describe this one job only. The job is passed by
  // pointer: a caller that wants to look at the recorded bytes has to keep its vector.
  dispatch_outcome feed(uint8_t channel, uint32_t session, const std::vector<uint8_t>& job) {
    io.disconnects.clear();
    calls.clear();
    return handle_job(table, channel, session, job.data(), uint32_t(job.size()));
  }
  void SetUp() override {
    calls.clear();
    probe_result = 0;
    test::captured_trace_path();
    bind_probes(table);
  }
  dispatch_table table;
  fake_server_io io;
};

// Every type the server handles with the smallest and the largest size it
// accepts (type code included), as the protocol sets them.
constexpr uint32_t any_size = 0xFFFFFFFFu;
// Both bounds are inclusive. With any_size as the largest there is no upper limit, as no 32-bit
// size exceeds it.
struct accepted_sizes {
  uint32_t code;
  uint32_t smallest, largest;
  // For {1300, 8, 278} the sizes 8 and 278 are accepted, 7 and 279 are not.
  bool accepts(uint32_t size) const { return size >= smallest && size <= largest; }
};
// Kept in the order of server_dispatch_rows, because the table test compares the two index by
// index. A new row needs its entry at the same position.
constexpr accepted_sizes expected_sizes[] = {
    {1000, 52, 52}, {1200, 4, any_size}, {1300, 8, 278}, {1420, 10, 10}, {1900, 21, 21},
    {2000, 18, 18}, {2010, 32, 32}, {3000, 12, any_size}, {1000010, 12, 12}, {2000010, 22, 22},
    {2000011, 22, 22}, {2000030, 269, 269}, {2000050, 592, 592}, {2000100, 6, 6},
    {2000170, 12, 12}, {2000180, 10, 10}, {2000190, 12, 12}, {2000230, 376, 376},
    {2000240, 25, 25}, {2000250, 28, 28}, {2000260, 28, 28}, {2000270, 12, 12}, {2002010, 7, 7},
    {2002110, 8, 8}, {2003050, 0, any_size}, {2003060, 8, 8}, {2003070, 10, 10},
    {2100000, 33, 33}, {2100020, 9, 9}, {2100030, 21, 21}, {2100050, 16, 16}, {2100200, 28, 28},
    {2100300, 32, 32}, {3000100, 0, any_size}, {4000010, 6, 6}, {4000020, 20, 20},
    {4000100, 28, 28}, {4000200, 14, 14}, {4000300, 12, 12}, {4000500, 0, 166},
    {4000600, 4, 1548}, {4000700, 20, 20}, {4000720, 20, 20}, {4000870, 0, any_size},
    {4000900, 581, 581}, {4000950, 20, 20}, {4000955, 34, 34}, {4000960, 24, 24},
    {4000961, 0, any_size}, {4000966, 0, any_size}, {4001000, 8, 8}, {4001100, 8, 8},
    {4002100, 12, 12}, {4003000, 5, 5}, {4003100, 7, 7}, {4200100, 8, 8}, {4200200, 4, 4},
    {6000000, 14, 14}, {6000010, 8, any_size}, {6001140, 6, 6}, {6001200, 4, any_size},
    {6001400, 14, 14}, {6002100, 5, any_size}, {6002200, 23, 23}, {6500100, 21, 21},
    {6500200, 8, 8}, {6500300, 8, 8}, {6500400, 28, 28}, {6500500, 40, 40}, {6500505, 14, 14},
    {6500540, 9, 9}, {6500545, 9, 9}, {6500550, 9, any_size}, {6500600, 5, any_size},
    {6500700, 26, 26}, {6500800, 23, 23}, {6500830, 41, 41}, {6500900, 8, 8}, {6500920, 8, 8},
    {6500930, 13, 13}, {6500940, 0, any_size}, {6600000, 12, 12}, {6600010, 77, 77},
    {6600020, 81, 81}, {6600030, 12, 12}, {6600050, 16, 16}, {6700100, 12, 12}, {6800210, 16, 16},
    {6800220, 16, 16}, {6800230, 16, 16}, {6900000, 24, 24}, {6900020, 20, 20}, {6900030, 24, 24},
    {6900040, 39, 39}, {6900051, 6, 6}, {6950000, 6, 6}, {6950050, 10, 10}, {6950100, 60, 60},
    {6950200, 0, any_size}, {6950250, 4, 4}, {6950307, 2164, 2164}, {6950400, 4, 4},
    {6950404, 16, 16}, {6950412, 48, 48}, {6950420, 49, 49}, {6950450, 0, any_size},
    {6950460, 7, 7}, {6950470, 0, any_size}, {6950480, 4, 4}, {6950483, 168, 168},
    {6950485, 12, 12}, {6950490, 175, 175}, {6950495, 17, 17}, {7000100, 8, 8}, {7000300, 8, 8},
    {7000500, 0, any_size}, {7002100, 5, any_size}, {7003101, 0, any_size}, {7004010, 10, 10},
    {7004021, 0, any_size}, {7005001, 520, 520}, {7005100, 0, any_size}, {7005115, 0, any_size},
    {7005121, 12, 12}, {7005200, 24, 24}, {7005201, 0, any_size}, {7005301, 84, 84},
    {7005311, 0, any_size}, {7005321, 12, 12}, {7005322, 0, any_size}, {7005350, 0, any_size},
    {7005360, 12, 12}, {7005361, 0, any_size}, {7005400, 7, 7},
};

// Compares the type codes and their order with the expected list. The sizes in that list are tried
// out by the size-edge test below.
TEST(DispatchTable, HoldsEveryHandledTypeWithItsSizeRule) {
  // Has to stop the test on a mismatch: the loop indexes both arrays with the row count and would
  // otherwise read past the shorter one.
  ASSERT_EQ(server_dispatch_row_count, std::size(expected_sizes));
  for (size_t i = 0; i < server_dispatch_row_count; ++i) {
    const dispatch_row& row = server_dispatch_rows[i];
    EXPECT_EQ(row.type, expected_sizes[i].code);
    EXPECT_NE(find_job_type(row.type), nullptr) << row.type;
  }
  // Channel 5 has no handler; the 32-bit login goes to the same handler.
  for (const dispatch_row& row : server_dispatch_rows) EXPECT_NE(row.channel(), 5u);
  // Here the server's own table is needed, as the question is which real handler the two login
  // rows share.
  const dispatch_table& table = server_dispatch_table();
  const dispatch_row* a = table.find(2, 2000010);
  const dispatch_row* b = table.find(2, 2000011);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(table.handler_of(*a).fixed, table.handler_of(*b).fixed);
  // Two rows without a handler would also compare equal, so the shared pointer is checked for null
  // too.
  EXPECT_NE(table.handler_of(*a).fixed, nullptr);
}

// The sizes worth trying around the accepted range.
std::vector<uint32_t> edge_sizes(const accepted_sizes& expected) {
  // Tried for every row whatever its range. 3000 lies above the largest bounded size in the list,
  // 2164, so it is refused by every row that has an upper limit.
  std::vector<uint32_t> sizes = {4, 5, 3000};
  // Computed in 64 bits because the ends would wrap in 32: a smallest of 0 minus 1 would become
  // the highest value, and any_size plus 1 would become 0. The filter then drops sizes too short
  // for a type code and those too big to build. For {1300, 8, 278} it adds 7, 8, 9, 277, 278 and
  // 279; an exact size gives some values twice, which does no harm.
  for (int64_t n : {int64_t(expected.smallest) - 1, int64_t(expected.smallest),
                    int64_t(expected.smallest) + 1, int64_t(expected.largest) - 1,
                    int64_t(expected.largest), int64_t(expected.largest) + 1})
    if (n >= 4 && n <= 70000) sizes.push_back(uint32_t(n));
  return sizes;
}

TEST_F(DispatchTest, EveryRowAcceptsOrDisconnectsAtItsSizeEdges) {
  trace_capture trace;
  for (const accepted_sizes& expected : expected_sizes) {
    const dispatch_row* row = table.find(job_type_channel(expected.code), expected.code);
    ASSERT_NE(row, nullptr) << expected.code;
    for (uint32_t size : edge_sizes(expected)) {
      SCOPED_TRACE(std::to_string(expected.code) + " size " + std::to_string(size));
      bool fits = expected.accepts(size);
      dispatch_outcome out = feed(uint8_t(row->channel()), 17, make_job(expected.code, size));
      // A job refused for its size still reports the row that was found, unlike an illegal job,
      // whose outcome has a null row.
      ASSERT_EQ(out.row, row);
      EXPECT_EQ(out.handler_called, fits);
      EXPECT_EQ(calls.size(), fits ? 1u : 0u);
      // With probe_result at 0 a handler's answer never causes a disconnect here. What remains is
      // the row that ends the session in any case, and a wrong size on a row that does not just
      // drop such jobs.
      bool disconnected = row->special == row_special::disconnect_after ||
                          (!fits && row->special != row_special::drop_bad_size);
      // Stops the test on a mismatch, since the next line reads the first entry.
      ASSERT_EQ(io.disconnects.size(), disconnected ? 1u : 0u);
      if (disconnected) { EXPECT_EQ(io.disconnects[0], std::make_pair(17u, false)); }
    }
  }
  // A wrong size disconnects without a trace line.
  EXPECT_EQ(trace.text().find("illegal"), std::string::npos);
}

// Checks where in the job each form's arguments come from, using jobs whose size fits their row so
// that the probe runs.
TEST_F(DispatchTest, HandlersGetTheirArgumentShapes) {
  struct shape_case {
    uint32_t type;
    uint32_t size;
    handler_form form;
    // What is left after the parts passed separately: after_type gives 30 - 4 = 26, kind_byte 40 -
    // 5 = 35, value_and_kind 20 - 9 = 11. It is not compared for the fixed form, which gets no
    // size.
    uint32_t expect_size;
    uint32_t bytes_offset;
  };
  const shape_case cases[] = {
      {REQUEST_TYPE_MOVE_OBJECT, 28, handler_form::fixed, 0, 0},
      {REQUEST_TYPE_MY_VEHICLE_MOVE, 100, handler_form::sized, 100, 0},
      {REQUEST_TYPE_AVATAR_MOVE_ACK, 30, handler_form::after_type, 26, 4},
      {REQUEST_TYPE_LOAD_CONTAINERS, 40, handler_form::kind_byte, 35, 5},
      {REQUEST_TYPE_PUT_CONTAINER, 5, handler_form::kind_byte, 0, 5},
      {REQUEST_TYPE_LOAD_CONTAINERS_SLOW, 6, handler_form::kind_byte, 1, 5},
      {REQUEST_TYPE_TEST_CONTAINERS_EXIST, 20, handler_form::value_and_kind, 11, 9},
      {REQUEST_TYPE_ALL_CLOTHES_SENT, 50, handler_form::session_only, 0, 0},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.type);
    // Kept in a variable because the recorded pointer is compared with its data after the call.
    std::vector<uint8_t> job = make_job(c.type, c.size);
    feed(uint8_t(job_type_channel(c.type)), 33, job);
    ASSERT_EQ(calls.size(), 1u);
    const probe_call& call = calls[0];
    EXPECT_EQ(call.form, c.form);
    EXPECT_EQ(call.session, 33u);
    // The checks below do not apply to this form: its probe records a channel of 0 and no bytes.
    if (c.form == handler_form::session_only) continue;
    EXPECT_EQ(call.channel, job_type_channel(c.type));
    // Compares addresses, not contents: handlers read the job in place, at an offset into the
    // caller's buffer. For the 5-byte kind_byte job that address is one past the end, with size 0.
    EXPECT_EQ(call.bytes, job.data() + c.bytes_offset);
    if (c.form != handler_form::fixed) { EXPECT_EQ(call.size, c.expect_size); }
    if (c.form == handler_form::kind_byte || c.form == handler_form::value_and_kind) {
      // In the kind_byte form the kind follows the type code directly, at byte 4. In
      // value_and_kind a four-byte value fills bytes 4 to 7 and moves the kind to byte 8.
      EXPECT_EQ(call.kind, c.form == handler_form::kind_byte ? job[4] : job[8]);
    }
    if (c.form == handler_form::value_and_kind) { EXPECT_EQ(call.value, get_u32le(job.data() + 4)); }
  }
}

TEST_F(DispatchTest, HandlerResultsAndSpecialRows) {
  // Stays in force for the two acknowledgements below as well; with a result of 0 they would prove
  // nothing about ignoring it.
  probe_result = -1;
  // A negative result disconnects, not immediately.
  dispatch_outcome out = feed(6, 4, make_job(REQUEST_TYPE_MOVE_OBJECT, 28));
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(io.disconnects, (std::vector<std::pair<uint32_t, bool>>{{4, false}}));
  // The two acknowledgements ignore their handler's result.
  feed(0, 4, make_job(REQUEST_TYPE_AVATAR_MOVE_ACK, 4));
  // Shows that the handler did run and answer -1, so the missing disconnect is not due to a job
  // that was skipped.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(io.disconnects.empty());
  feed(0, 4, make_job(REQUEST_TYPE_VEHICLE_MOVED_ACK, 10));
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(io.disconnects.empty());
  probe_result = 0;
  // The announced departure ends the session whatever the result or size.
  feed(0, 4, make_job(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, 21));
  // The probe answers 0 here, so the one disconnect below comes from the row and not from the
  // result.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(io.disconnects.size(), 1u);
  // A positive result is handled like 0.
  probe_result = 5;
  out = feed(2, 4, make_job(REQUEST_TYPE_GET_AREA_INFO, 6));
  // The handler's value is handed back unchanged, not reduced to 0.
  EXPECT_EQ(out.result, 5);
  EXPECT_TRUE(io.disconnects.empty());
}

TEST_F(DispatchTest, IllegalJobsAreTracedAndDisconnect) {
  struct illegal_case {
    uint8_t channel;
    std::vector<uint8_t> job;
    // The type the trace line has to name; 0 for a job too short to carry one, whatever bytes it
    // holds.
    uint32_t traced_type;
  };
  std::vector<illegal_case> cases;
  // Eight channels with sizes 0 to 3 give 32 jobs that end before a full type code.
  for (uint8_t channel = 0; channel < 8; ++channel)
    for (uint32_t size = 0; size < 4; ++size) cases.push_back({channel, make_job(0, size), 0});
  cases.push_back({5, make_job(5000000, 8), 5000000});           // channel 5 has no handler
  // A known type on a channel without handlers: the lookup goes by channel and type together, so
  // knowing the type is not enough.
  cases.push_back({5, make_job(REQUEST_TYPE_SHOT, 7), REQUEST_TYPE_SHOT});
  cases.push_back({2, make_job(REQUEST_TYPE_SHOT, 7), REQUEST_TYPE_SHOT});  // wrong channel
  cases.push_back({6, make_job(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED, 251), 6500910});  // not handled
  cases.push_back({7, make_job(7999999, 12), 7999999});          // not in the vocabulary
  for (const illegal_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.job.size()));
    trace_capture trace;
    dispatch_outcome out = feed(c.channel, 9, c.job);
    // No row was found, so neither a size rule nor a row's special treatment applies to these
    // jobs.
    EXPECT_EQ(out.row, nullptr);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(io.disconnects, (std::vector<std::pair<uint32_t, bool>>{{9, false}}));
    std::string line = "channel=" + std::to_string(c.channel) +
                       "  session=9 : received illegal job type " +
                       std::to_string(c.traced_type) + " - disconnect";
    EXPECT_NE(trace.text().find(line), std::string::npos) << trace.text();
  }
}

// What the peer checks of a table were asked, and what they answer.
std::vector<std::pair<dispatch_peer, uint32_t>> peer_questions;
// The answer both checks below give; the test sets it before each job.
bool peer_answer = false;
// Records its own rule next to the session number, so the test can tell which of the two checks
// was asked, not just that one was.
bool session_peer(uint32_t s) {
  peer_questions.push_back({dispatch_peer::session, s});
  return peer_answer;
}
bool server_peer(uint32_t s) {
  peer_questions.push_back({dispatch_peer::server, s});
  return peer_answer;
}

class established_io : public fake_server_io {
 public:
  void mark_connection_established(connection_number connection) override {
    established.push_back(to_index(connection));
  }
  // Hides the base class's member of the same name, so io.established in the test below means this
  // one.
  std::vector<uint32_t> established;
};

// Each case feeds one job and follows how far it gets: size rule, peer check, handler, then the
// connection marked as established.
TEST(DispatchPeers, ThePeerRuleIsCheckedAfterTheSizeAndBeforeTheHandler) {
  struct peer_case {
    uint32_t type;
    uint32_t size;
    bool admitted;
    bool asked;      // the row's peer check was consulted
    bool called;     // the handler ran
    // Where no handler ran, this is the dispatcher's own answer: -1 for a refusal, or 0 on a row
    // whose refusals are ignored.
    int32_t result;  // the dispatcher's result (the probe answers 0)
  };
  const peer_case cases[] = {
      // A session row: refused like an unexpected job, the handler untouched.
      {REQUEST_TYPE_MOVE_OBJECT, 28, false, true, false, -1},
      {REQUEST_TYPE_MOVE_OBJECT, 28, true, true, true, 0},
      // The size rule comes first: a wrong size never reaches the check.
      {REQUEST_TYPE_MOVE_OBJECT, 29, false, false, false, -1},
      // A refused acknowledgement keeps its row's treatment: no disconnect.
      {REQUEST_TYPE_AVATAR_MOVE_ACK, 10, false, true, false, 0},
      {REQUEST_TYPE_AVATAR_MOVE_ACK, 10, true, true, true, 0},
      // The stand-in of a row not served yet is behind the same rule.
      {REQUEST_TYPE_SHOT, 7, false, true, false, -1},
      // A row of the polled server's replies.
      {REPLY_TYPE_CHANGED_HOME_SERVERS, 12, false, true, false, -1},
      {REPLY_TYPE_CHANGED_HOME_SERVERS, 12, true, true, true, 0},
      // Rows open to any sender ask nothing.
      {REQUEST_TYPE_CLIENT_LOGIN, 22, false, false, true, 0},
      {REQUEST_TYPE_STATISTICS_KEEP_ALIVE, 12, false, false, true, 0},
  };
  established_io io;
  dispatch_table table;
  bind_probes(table);
  // Replaces the checks that bind_probes set. A peer check may be bound again, unlike a handler,
  // whose second binding ends the process.
  table.bind_peer_check(dispatch_peer::session, session_peer);
  table.bind_peer_check(dispatch_peer::server, server_peer);
  test::captured_trace_path();
  for (const peer_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.admitted ? " admitted" : " refused"));
    const dispatch_row* row = table.find(job_type_channel(c.type), c.type);
    ASSERT_NE(row, nullptr);
    calls.clear();
    peer_questions.clear();
    io.disconnects.clear();
    io.established.clear();
    peer_answer = c.admitted;
    probe_result = 0;
    trace_capture trace;
    std::vector<uint8_t> job = make_job(c.type, c.size);
    dispatch_outcome out = handle_job(table, uint8_t(row->channel()), 21, job.data(), c.size);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.handler_called, c.called);
    EXPECT_EQ(calls.size(), c.called ? 1u : 0u);
    // Stops the test on a mismatch, as the first question is read just below.
    ASSERT_EQ(peer_questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(peer_questions[0], std::make_pair(row->peer, 21u));
    }
    EXPECT_EQ(io.disconnects.size(), c.result < 0 ? 1u : 0u);
    // Only a job its handler accepted establishes the connection; the
    // keep-alive, whose sender closes at once, never does.
    bool establishes = c.called && c.type != REQUEST_TYPE_STATISTICS_KEEP_ALIVE;
    EXPECT_EQ(io.established.size(), establishes ? 1u : 0u);
    bool traced = trace.text().find("on a connection that was not polled") != std::string::npos;
    // Only a refusal by the server rule leaves this trace line; a refused session row is turned
    // away without it.
    EXPECT_EQ(traced, row->peer == dispatch_peer::server && c.asked && !c.admitted);
  }
}

TEST(DispatchTable, RowsNotServedYetNeedASessionAndAreTracedOncePerType) {
  // A handler of a logged-in request and the stand-in of a row that is not
  // served yet both refuse a session that is not logged in.
  fake_server_io io;
  for (uint32_t type : {uint32_t(REQUEST_TYPE_LEAVE_DOMAIN), uint32_t(REQUEST_TYPE_GET_MY_DOMAINS)}) {
    io.disconnects.clear();
    const dispatch_row* row = server_dispatch_table().find(job_type_channel(type), type);
    ASSERT_NE(row, nullptr);
    // The row's lowest size passes its size rule, so the -1 below has to come from the missing
    // login.
    std::vector<uint8_t> job = make_job(type, row->low);
    EXPECT_EQ(handle_server_job(uint8_t(row->channel()), 3, job).result, -1) << type;
    EXPECT_EQ(io.disconnects.size(), 1u);
  }
  // A logged-in session: the stand-in accepts, and traces the first job of
  // each type only.
  io.disconnects.clear();
  io.active[3] = true;
  session_of(3).set_login_state(login_done);
  trace_capture trace;
  // A table whose voice row is not served yet.
  dispatch_table table;
  // Binds this single row and leaves the others unbound, which is enough because only voice jobs
  // are fed to this table.
  table.bind_stand_in(REQUEST_TYPE_VOICE_DATA, not_served_yet);
  const dispatch_row* unserved_row =
      table.find(job_type_channel(REQUEST_TYPE_VOICE_DATA), REQUEST_TYPE_VOICE_DATA);
  ASSERT_NE(unserved_row, nullptr);
  std::vector<uint8_t> unserved = make_job(REQUEST_TYPE_VOICE_DATA, unserved_row->low);
  const uint8_t unserved_channel = uint8_t(job_type_channel(REQUEST_TYPE_VOICE_DATA));
  // Feeds the same job each time, so a second trace line could only come from the repetition.
  auto handled = [&] {
    return handle_job(table, unserved_channel, 3, unserved.data(), uint32_t(unserved.size())).result;
  };
  EXPECT_EQ(handled(), 0);
  EXPECT_EQ(handled(), 0);
  EXPECT_TRUE(io.disconnects.empty());
  std::string text = trace.text();
  const std::string line = "REQUEST_TYPE_VOICE_DATA is not served yet";
  // Finds the line once, then searches again from one character further on; the second search has
  // to find nothing.
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  // The session's state is not local to this test, so the login is undone for tests that expect
  // session 3 to be logged out.
  session_of(3).clear();
}

// Only offered as a second binding, which ends the process before it could be called.
int32_t stand_in(const dispatch_row&, uint8_t, uint32_t) { return 0; }

// EXPECT_DEATH runs its statement in a child process, so the failing binds below do not change the
// tables that the following lines use.
TEST(DispatchBindingDeathTest, EveryRowIsBoundExactlyOnceWithItsForm) {
  dispatch_table table;
  // With nothing bound, the search stops at the first row of the table.
  EXPECT_EQ(table.first_unbound_type(), server_dispatch_rows[0].type);
  EXPECT_DEATH(table.require_every_row_bound(), "has no handler");
  bind_probes(table);
  // 0 means that nothing is missing; no row in the expected list has that type code.
  EXPECT_EQ(table.first_unbound_type(), 0u);
  // A peer rule that some row needs has no check.
  table.bind_peer_check(dispatch_peer::server, nullptr);
  // All handlers are still bound, so the type reported now is that of the first row whose peer
  // rule lost its check.
  EXPECT_EQ(table.first_unbound_type(), uint32_t(EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST));
  EXPECT_DEATH(table.require_every_row_bound(), "no peer check");
  // Put back so that the table is complete again before the double bindings are tried.
  table.bind_peer_check(dispatch_peer::server, admit_every_peer);
  EXPECT_DEATH(table.bind(REQUEST_TYPE_MOVE_OBJECT, probe_fixed), "bound twice");
  EXPECT_DEATH(table.bind_stand_in(REQUEST_TYPE_MOVE_OBJECT, stand_in), "bound twice");
  // The form mismatch needs a row that is still free; in the table above this type is already
  // bound.
  dispatch_table fresh;
  EXPECT_DEATH(fresh.bind(REQUEST_TYPE_MOVE_OBJECT, probe_sized), "another form");
  EXPECT_DEATH(fresh.bind(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED, probe_fixed), "without a dispatch row");
}

}  // namespace
}  // namespace tavrin
