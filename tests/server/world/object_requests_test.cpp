// The object editor's requests: one table per handler of (stored state,
// request) to (rows written or not, events per session, refusal code,
// activity), then the rows of a created object, the attribute rule, and a
// commit that fails after the events were queued.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/object_rights.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch.h"
#include "server/world/object_ids.h"
#include "server/world/object_requests.h"
#include "server/world/world_bindings.h"
#include "object_request_fixture.h"
#include "tests/server/core/trace_capture.h"

namespace tavrin::test {
namespace {

// Sends hand-built jobs to the object editor's handlers and compares the whole effect: table rows,
// events per session, result and activity. The case tables go through the dispatcher and share one
// test body, which takes a snapshot before and after the request; the single tests call handlers,
// hooks or the attribute rule directly where rows or bytes have to be looked at closely. They
// share the fixture's world and its recorder rio, whose list of sent jobs is emptied by
// take_events(). An event counts as published only when its batch ends, and that has to come after
// the commit.
constexpr uint32_t fixed_part = EVENT_TYPE_LOAD_OBJECTS_FIXED_PART,
                   attributes = EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, edit = EVENT_TYPE_EDIT_OBJECT,
                   error = EVENT_TYPE_OBJECT_ERROR;

// Builds 21 bytes: type, area, three 16-bit offsets from byte 6, eight rotation bytes from 12 and
// the level at 20. The values all differ, so a swapped or shifted field shows up. Bytes 6 to 20
// are the 15 that must reach the object's row unchanged.
std::vector<uint8_t> create_request(uint16_t area) {
  std::vector<uint8_t> job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_CREATE_OBJECT);
  job[4] = area_x(area);
  job[5] = area_y(area);
  put_u16le(job.data() + 6, 4100);
  put_u16le(job.data() + 8, 4200);
  put_u16le(job.data() + 10, 4300);
  for (int i = 0; i < 8; ++i) job[12 + i] = uint8_t(0xA0 + i);
  job[20] = 0xFF;  // level -1
  return job;
}
std::vector<uint8_t> open_request(uint32_t id) { return id_request(REQUEST_TYPE_OPEN_OBJECT, id); }
std::vector<uint8_t> delete_request(uint32_t id) {
  return id_request(REQUEST_TYPE_DELETE_OBJECT, id);
}
// The name field takes the 32 bytes after type and id; what "Chair" leaves free stays zero.
std::vector<uint8_t> name_request(uint32_t id) {
  std::vector<uint8_t> job = id_request(REQUEST_TYPE_SET_OBJECT_NAME, id, 40);
  std::memcpy(job.data() + 8, "Chair", 5);
  return job;
}
// Bits are 16 wide at byte 8 and the price 32 wide at byte 10, which gives 14 bytes in all.
std::vector<uint8_t> terms_request(uint32_t id, uint16_t bits, uint32_t price) {
  std::vector<uint8_t> job = id_request(REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, id, 14);
  put_u16le(job.data() + 8, bits);
  put_u32le(job.data() + 10, price);
  return job;
}

// Makes the session an observer. The tables show what that means: create and delete requests are
// ignored without an answer, while opening and renaming still work.
void observer(uint32_t session) { session_of(session).set_u8(session_admin_flags + 3, 1); }

// One request and all it may cause. A refusal is no failure of the handler: `rc` stays 0 and the
// reason travels as the code of an error event, whereas a dropped request has rc 0 and no events
// at all. The value -1 is expected for a session that is not logged in.
struct request_case {
  const char* name;
  void (*given)();  // stored state beyond the common world, or nullptr
  uint32_t session;
  std::vector<uint8_t> job;
  int32_t rc;
  std::vector<seen_event> events;
  bool writes;
  uint32_t activity;           // the session's activity mask afterwards
  const char* trace = nullptr;  // a line the handler traces
};
// Lets googletest print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const request_case& c) { return out << c.name; }

class ObjectRequestTable : public ObjectRequestWorld,
                           public testing::WithParamInterface<request_case> {};

// The shared body of all the tables. Sending goes through the dispatcher, so the size check and
// the binding of each request type are exercised along with the handler.
TEST_P(ObjectRequestTable, WritesAnswersAndPublishes) {
  const request_case& c = GetParam();
  if (c.given) c.given();
  // Taken after `given`, so the state a case prepares does not count as written by the request.
  const auto before = snapshot();
  trace_capture trace;
  EXPECT_EQ(test::dispatched_result(c.session, c.job), c.rc);
  // Has to come before take_events(), which clears the jobs this check walks through.
  expect_events_published_after_commit(c.writes);
  EXPECT_EQ(take_events(), c.events);
  // Works in both directions: a refusal must leave every row of the listed tables alone, and a
  // success must change at least one.
  EXPECT_EQ(snapshot() != before, c.writes);
  // In the cases with -1, session 9 was never logged in, so there is no activity mask to compare.
  if (c.rc == 0) {
    EXPECT_EQ(activity(c.session), c.activity);
  }
  if (c.trace) {
    EXPECT_NE(trace.text().find(c.trace), std::string::npos) << c.trace;
  }
  for (const sent_job& j : rio.sent) EXPECT_EQ(j.channel, 6);
}

std::string case_name(const testing::TestParamInfo<request_case>& param_info) { return param_info.param.name; }

// Code 3 answers a session that has not entered the area or a blocked domain, 2 a user without a
// rank there, and 1 an area without room, be it in weight or in object numbers. A refusal goes to
// the asking session alone. On success all four listeners of the area get the fixed part first,
// and then only the creator gets the attributes and the editor event.
const request_case create_cases[] = {
    {"ResidentCreates", nullptr, 1, create_request(area_a), 0,
     {{1, fixed_part}, {2, fixed_part}, {3, fixed_part}, {4, fixed_part}, {1, attributes},
      {1, edit}},
     true, activity_object_created},
    {"AreaNotEntered", nullptr, 5, create_request(area_a), 0, {{5, error, 3}}, false, 0},
    {"BlockedDomain", [] { ObjectRequestWorld::put_listener(1, area_d); }, 1,
     create_request(area_d), 0, {{1, error, 3}}, false, 0},
    {"NoRankInTheDomain", nullptr, 3, create_request(area_a), 0, {{3, error, 2}}, false, 0},
    {"SeaAreaHasNoDomain", [] { ObjectRequestWorld::put_listener(1, area_e); }, 1,
     create_request(area_e), 0, {{1, error, 2}}, false, 0},
    {"QuotaFull", [] { ObjectRequestWorld::put_area(10, 10, 1, 7, 10000, 9000); }, 1,
     create_request(area_a), 0, {{1, error, 1}}, false, 0},
    {"NumbersUsedUp",
     [] {
       // Without a tombstone to reuse, the next number would wrap to 0.
       ObjectRequestWorld::put_object(ObjectRequestWorld::live_object(
           area_b, 65535, 150, resident, resident, new_object_attributes, 1));
     },
     1, create_request(area_b), 0, {{1, error, 1}}, false, 0},
    {"ObserverIgnored", [] { observer(1); }, 1, create_request(area_a), 0, {}, false, 0},
    {"BanIgnored", [] { write_ban_flags(1, ban_objects_ignored); }, 1, create_request(area_a), 0,
     {}, false, 0},
    {"InvalidSession", nullptr, 9, create_request(area_a), -1, {}, false, 0},
};
// All the tables instantiate the same suite, so each needs its own prefix; names such as
// InvalidSession occur in several of them.
INSTANTIATE_TEST_SUITE_P(Create, ObjectRequestTable, testing::ValuesIn(create_cases), case_name);

// Opening writes nothing and asks for no rank, so a visitor and an observer both succeed, but the
// area must have been entered. Code 4 stands for an id without a row and 5 for a tombstone. Only
// the session that opens the object gets events.
const request_case open_cases[] = {
    {"VisitorOpens", nullptr, 3, open_request(100), 0, {{3, attributes}, {3, edit}}, false,
     activity_object_opened},
    {"ObserverOpens", [] { observer(1); }, 1, open_request(101), 0, {{1, attributes}, {1, edit}},
     false, activity_object_opened},
    {"Missing", nullptr, 1, open_request(999), 0, {{1, error, 4}}, false, 0},
    {"Tombstone", nullptr, 1, open_request(102), 0, {{1, error, 5}}, false, 0},
    {"AreaNotEntered", nullptr, 5, open_request(100), 0, {{5, error, 3}}, false, 0},
    {"BanIgnored", [] { write_ban_flags(3, ban_objects_ignored); }, 3, open_request(100), 0, {},
     false, 0},
    {"InvalidSession", nullptr, 9, open_request(100), -1, {}, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Open, ObjectRequestTable, testing::ValuesIn(open_cases), case_name);

// The deletion itself belongs to delete_object; these are the refusals.
const request_case delete_cases[] = {
    {"Missing", nullptr, 1, delete_request(999), 0, {{1, error, 4}}, false, 0,
     "warning: treat_request_delete_object() : object 999 was not found\r\n"},
    {"AlreadyDeleted", nullptr, 1, delete_request(102), 0, {{1, error, 5}}, false, 0,
     "warning: treat_request_delete_object() : object 102 was already deleted\r\n"},
    {"AreaNotEntered", nullptr, 5, delete_request(100), 0, {{5, error, 3}}, false, 0},
    {"NotTheOwner", nullptr, 4, delete_request(100), 0, {{4, error, 2}}, false, 0},
    {"VisitorOnAnyoneMove", nullptr, 3, delete_request(101), 0, {{3, error, 2}}, false, 0},
    {"Locked",
     [] {
       // Bit 0 is the lock. While it is set, even the owner's deletion is refused with code 2.
       ObjectRequestWorld::change_object(100, [](uint8_t* r) { r[object_attribute_bits] |= 1; });
     },
     1, delete_request(100), 0, {{1, error, 2}}, false, 0},
    {"ObserverIgnored", [] { observer(1); }, 1, delete_request(100), 0, {}, false, 0},
    {"InvalidSession", nullptr, 9, delete_request(100), -1, {}, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Delete, ObjectRequestTable, testing::ValuesIn(delete_cases), case_name);

// The four listeners of area A in session order, the one who made the change included. It has to
// be defined above the tables that copy it, since objects in one source file are initialised from
// top to bottom.
const std::vector<seen_event> attributes_to_area_a = {
    {1, attributes}, {2, attributes}, {3, attributes}, {4, attributes}};

// The owner or a senior builder may rename. Unlike opening, a rename from a session that has not
// entered the area is dropped without an error event, so that case expects no events instead of
// code 3.
const request_case name_cases[] = {
    {"OwnerRenames", nullptr, 1, name_request(100), 0, attributes_to_area_a, true,
     activity_object_changed},
    {"SeniorBuilderRenames", nullptr, 2, name_request(101), 0, attributes_to_area_a, true,
     activity_object_changed},
    {"ObserverRenames", [] { observer(1); }, 1, name_request(100), 0, attributes_to_area_a, true,
     activity_object_changed},
    {"Missing", nullptr, 1, name_request(999), 0, {{1, error, 4}}, false, 0,
     "warning: treat_request_set_object_name() : object 999 was not found\r\n"},
    {"Deleted", nullptr, 1, name_request(102), 0, {{1, error, 5}}, false, 0,
     "warning: treat_request_set_object_name() : object 102 was deleted\r\n"},
    {"AreaNotEnteredDropped", nullptr, 5, name_request(100), 0, {}, false, 0},
    {"NotTheOwner", nullptr, 4, name_request(100), 0, {{4, error, 2}}, false, 0},
    {"OwnerWithoutOwnerModify",
     [] {
       // 0x03D0 is 0x03F0 without bit 0x20, the one that lets the owner modify the object; without
       // it the owner is refused like a stranger.
       ObjectRequestWorld::change_object(
           100, [](uint8_t* r) { put_u16le(r + object_attribute_bits, 0x03D0); });
     },
     1, name_request(100), 0, {{1, error, 2}}, false, 0},
    {"InvalidSession", nullptr, 9, name_request(100), -1, {}, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Name, ObjectRequestTable, testing::ValuesIn(name_cases), case_name);

// Object 100 starts at 0x03F0 with price 0, and 101 at 0x03F2 because anyone may move it. So
// 0x03F4 with 50 adds a sale bit and a price, and 0x03F3 adds the lock. When the rule yields what
// is already stored, as for a senior builder who sends only a new price, nothing is written and
// nobody is told. A visitor's attempt ends the same way, without an error.
const request_case terms_cases[] = {
    {"OwnerPutsOnSale", nullptr, 1, terms_request(100, 0x03F4, 50), 0, attributes_to_area_a, true,
     activity_object_changed},
    {"SeniorBuilderLocks", nullptr, 2, terms_request(101, 0x03F3, 0), 0, attributes_to_area_a,
     true, activity_object_changed},
    {"NothingChangesDropped", nullptr, 1, terms_request(100, 0x03F0, 0), 0, {}, false, 0},
    {"SeniorBuilderPriceOnlyDropped", nullptr, 2, terms_request(101, 0x03F2, 99), 0, {}, false, 0},
    {"VisitorDropped", nullptr, 3, terms_request(100, 0x03F1, 0), 0, {}, false, 0},
    {"Missing", nullptr, 1, terms_request(999, 0, 0), 0, {{1, error, 4}}, false, 0,
     "warning: treat_request_set_object_attributes() : object 999 was not found\r\n"},
    {"Deleted", nullptr, 1, terms_request(102, 0, 0), 0, {{1, error, 5}}, false, 0,
     "warning: treat_request_set_object_attributes() : object 102 was deleted\r\n"},
    {"AreaNotEnteredDropped", nullptr, 5, terms_request(100, 0x03F1, 0), 0, {}, false, 0},
    {"InvalidSession", nullptr, 9, terms_request(100, 0x03F1, 0), -1, {}, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Attributes, ObjectRequestTable, testing::ValuesIn(terms_cases),
                         case_name);

using ObjectRequests = ObjectRequestWorld;

// Calls the handler directly and then goes through the stored row field by field, followed by the
// bytes of the three kinds of events.
TEST_F(ObjectRequests, ACreatedObjectTakesTheLowestTombstoneAndAFreshId) {
  const std::vector<uint8_t> job = create_request(area_a);
  const time_stamp before = new_time_stamp();
  ASSERT_EQ(treat_request_create_object(6, 1, job.data()), 0);
  // Tombstone 102 (nr 2) is reused and its id freed; the new id is counted.
  EXPECT_TRUE(page_zero(102).empty());
  // The freed id 102 must turn up in the interval table, filed under the current day number.
  uint8_t pool[id_interval_row_size] = {};
  put_u32le(pool + id_interval_pool, day_number());
  put_u32le(pool + id_interval_b, 102);
  EXPECT_TRUE(find_row(server_tables[table_id_interval2], pool, sizeof pool, search_equal,
                       "PRIMARY"));
  // The counter stood at 200, so the next id handed out is 201.
  const std::vector<uint8_t> row = page_zero(201);
  ASSERT_FALSE(row.empty());
  const uint8_t* r = row.data();
  // Found by place as well, at number 2 where the tombstone was, and identical to the row found by
  // id.
  EXPECT_EQ(row_at(area_a, 1, 2), row);
  EXPECT_EQ(get_u16le(r + object_weight), 1);
  // Area A starts with 4 used, 3 for object 100 and 1 for 101, and the new object adds 1.
  EXPECT_EQ(weight_used(area_a), 5u);
  EXPECT_EQ(get_u16le(r + object_attribute_bits), new_object_attributes);
  EXPECT_EQ(get_u32le(r + object_price), 0u);
  EXPECT_EQ(std::vector<uint8_t>(r + object_creator, r + object_creator + 16),
            std::vector<uint8_t>(16, resident));
  EXPECT_EQ(std::memcmp(r + object_owner, r + object_creator, 16), 0);
  EXPECT_EQ(get_u16le(r + object_creator_day), object_day());
  EXPECT_EQ(get_u16le(r + object_owner_day), object_day());
  // A new object has had no earlier owner, so this day stays 0 while the other two are set.
  EXPECT_EQ(get_u16le(r + object_previous_owner_day), 0);
  // The three stamps must be strictly increasing and all later than one drawn before the request,
  // so no two parts of the object may share a stamp.
  EXPECT_GT(get_i64le(r + object_fixed_stamp), before);
  EXPECT_GT(get_i64le(r + object_position_stamp), get_i64le(r + object_fixed_stamp));
  EXPECT_GT(get_i64le(r + object_attributes_stamp), get_i64le(r + object_position_stamp));
  // The place of the request, 15 bytes from x_mm on.
  EXPECT_EQ(std::vector<uint8_t>(r + object_x_mm, r + object_z_level + 1),
            std::vector<uint8_t>(job.begin() + 6, job.end()));
  EXPECT_EQ(r[object_mesh_part_count], 0);

  // Every listener gets the fixed part; only the creator the block and the editor.
  std::vector<uint8_t> fixed = {0, 0, 0, 0, 10, 10, 2, 0, 201, 0, 0, 0};
  // Only the type is filled in here. Area 10, 10, number 2 as 16 bits and id 201 as 32 bits are
  // already in place, little-endian; with the 15 bytes of the request appended the event has 27.
  put_u32le(fixed.data(), fixed_part);
  fixed.insert(fixed.end(), job.begin() + 6, job.end());
  EXPECT_EQ(*sent_to(3, fixed_part), fixed);
  // The event carries the 94 bytes of the attribute block as they are stored, after a header of 8
  // bytes.
  std::vector<uint8_t> block(r + object_attribute_block, r + object_attribute_block + 94);
  EXPECT_EQ(std::vector<uint8_t>(sent_to(1, attributes)->begin() + 8, sent_to(1, attributes)->end()),
            block);
  // The editor event is that header alone: it names the object by area and number, not by id.
  std::vector<uint8_t> editor = {0, 0, 0, 0, 10, 10, 2, 0};
  put_u32le(editor.data(), edit);
  EXPECT_EQ(*sent_to(1, edit), editor);
  EXPECT_EQ(sent_to(2, attributes), nullptr);
}

// A refused create must leave neither a gap in the numbers nor a spent id.
TEST_F(ObjectRequests, AQuotaRefusalConsumesNothingAndTheNextCreateGetsTheSameNumberAndId) {
  put_area(10, 10, 1, 7, 9999, 9000);  // room for exactly one unit
  ASSERT_EQ(treat_request_create_object(6, 1, create_request(area_a).data()), 0);
  // The first create takes the tombstone's number 2 and id 201 and fills the area to 10000.
  ASSERT_FALSE(page_zero(201).empty());
  ASSERT_EQ(treat_request_create_object(6, 1, create_request(area_a).data()), 0);
  EXPECT_EQ(take_events().back(), (seen_event{1, error, 1}));
  // The refused request must not leave a row under the id that would have come next.
  EXPECT_TRUE(page_zero(202).empty());
  EXPECT_EQ(weight_used(area_a), 10000u);
  // The second object would have had nr 3, and still can.
  put_area(10, 10, 1, 7, 0, 9000);
  ASSERT_EQ(treat_request_create_object(6, 1, create_request(area_a).data()), 0);
  // With room again, the third request gets number 3 and id 202, just what the refused one would
  // have had.
  EXPECT_EQ(row_at(area_a, 1, 3), page_zero(202));
}

// Looks at how the deletion is wrapped, not at what it removes: one batch for each request, no
// error event, and the activity noted.
TEST_F(ObjectRequests, DeletingHandsTheObjectOverInsideTheBatchAndEndsItAfterTheCommit) {
  for (uint32_t session : {1u, 2u}) {
    // Session 1 deletes its own object; session 2 is not the owner of 101 and succeeds through its
    // rank in the domain.
    const uint32_t id = session == 1 ? 100 : 101;  // owner, then a senior builder
    // Cleared in each round, so that exactly one batch end is counted for each deletion.
    rio.writes_at_batch_end.clear();
    ASSERT_EQ(treat_request_delete_object(6, session, delete_request(id).data()), 0);
    EXPECT_EQ(rio.writes_at_batch_end.size(), 1u) << session;
    for (const seen_event& e : take_events()) EXPECT_NE(e.type, error) << session;
    EXPECT_EQ(activity(session), activity_object_moved_or_deleted);
  }
}

// Job sizes are checked before a handler runs, so handlers may read their fixed offsets without
// testing the length themselves.
TEST_F(ObjectRequests, AWrongSizeDisconnectsBeforeTheHandler) {
  dispatch_table table;
  bind_world_rows(table);
  const std::vector<uint8_t> jobs[] = {create_request(area_a), open_request(100),
                                       delete_request(100),   name_request(100),
                                       terms_request(100, 0x03F1, 0),
                                       id_request(REQUEST_TYPE_MOVE_OBJECT, 100, 28)};
  for (const std::vector<uint8_t>& job : jobs) {
    // One byte too few and one too many: the size must match exactly, not merely suffice.
    for (size_t size : {job.size() - 1, job.size() + 1}) {
      std::vector<uint8_t> sized = job;
      sized.resize(size, 0);
      dispatch_outcome out = handle_job(table, 6, 1, sized.data(), uint32_t(size));
      EXPECT_LT(out.result, 0) << get_u32le(job.data()) << " size " << size;
      EXPECT_FALSE(out.handler_called);
    }
    // At the right size only the call itself matters. The jobs run one after another on the same
    // world, so later ones may meet an object that an earlier one has deleted.
    EXPECT_TRUE(handle_job(table, 6, 1, job.data(), uint32_t(job.size())).handler_called);
  }
  // Six requests with two wrong sizes each; the six of the right size must add no disconnect.
  EXPECT_EQ(rio.disconnects.size(), 12u);
}

// The hook returns the user's rank in the domain that rents the area: 4 for the senior builder, 1
// for the resident, and 0 in domain 8, where the user is not a member.
TEST_F(ObjectRequests, TheCoreAsksTheWorldForARankInAnAreasDomain) {
  server_hooks hooks;
  bind_world_hooks(hooks);
  uint8_t user[16];
  std::memset(user, senior, 16);
  // No request surrounds these calls, so the test opens the transaction itself.
  server_transaction t;
  EXPECT_EQ(hooks.find_domain_of_area(user, area_a), 4);
  EXPECT_EQ(hooks.find_domain_of_area(user, area_c), 0);
  std::memset(user, resident, 16);
  EXPECT_EQ(hooks.find_domain_of_area(user, area_b), 1);
}

// A pure function of stored terms, wanted terms and roles, so no database is needed.
TEST(ObjectTerms, OwnersAndManagersChangeWhatTheirRoleAllows) {
  struct row {
    const char* what;
    object_terms stored, wanted;
    bool owner, creator, manager;
    object_terms result;
  };
  // Each row gives bits and price before, as wanted and as allowed. In the second, the owner wants
  // 0x07CE and gets 0x07FE, because 0x10 and 0x20 are kept from the stored bits. A manager changes
  // only the lowest two: 0x03F1 with 0x0002 wanted gives 0x03F2, and the price stays 5. Setting
  // the lock overrides everything else in the request, so 0x03F7 with price 9 ends as 0x03F1 with
  // price 0.
  const row rows[] = {
      {"locking keeps every other bit", {0x03F0, 0}, {0x03F7, 9}, true, true, false, {0x03F1, 0}},
      {"owner unlocks and sets all", {0x03F1, 0}, {0x07CE, 9}, true, true, false, {0x07FE, 9}},
      {"manager locks", {0x03F0, 0}, {0x0001, 0}, false, false, true, {0x03F1, 0}},
      {"manager unlocks, moves, no owner bits", {0x03F1, 5}, {0x0002, 9}, false, false, true,
       {0x03F2, 5}},
      {"manager changing only the price", {0x03F0, 5}, {0x03F0, 9}, false, false, true,
       {0x03F0, 5}},
      {"no owner_sell: no sale bits, no price", {0x03E0, 0}, {0x03E4, 10}, true, true, false,
       {0x03E0, 0}},
      {"no owner_modify: no modify bits", {0x0210, 0}, {0x0090, 0}, true, true, false,
       {0x0210, 0}},
      {"owner not creator: scripts_protected kept", {0x03F0, 0}, {0x07F0, 0}, true, false, false,
       {0x03F0, 0}},
      {"owner clears what it may", {0x03F8, 3}, {0x0000, 0}, true, false, false, {0x0030, 0}},
      {"neither owner nor manager", {0x03F0, 0}, {0x0003, 7}, false, false, false, {0x03F0, 0}},
  };
  for (const row& r : rows)
    EXPECT_EQ(requested_object_terms(r.stored, r.wanted, r.owner, r.creator, r.manager), r.result)
        << r.what;
}

// A server_io that tells on standard error what was queued, and ends the
// process with status 0 (which a death test counts as survival) when a batch
// is published.
class telling_io : public recording_io {
 public:
  // Prints to standard error because that is the output a death test matches against its pattern.
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    recording_io::put_job(channel, connection, job, size);
    std::fprintf(stderr, "queued %u\n", get_u32le(job));
  }
  // Leaves by _exit, so no destructors or exit handlers run and nothing more can be printed after
  // the publication.
  void end_job_batch(channel_number) override {
    std::fprintf(stderr, "batch published\n");
    _exit(0);
  }
};

// Fails only the two kinds of write and lets every other step pass, so the handler gets through
// its work and queues its events before the commit breaks.
int fail_writes(void*, const char* step, int64_t) {
  return std::strcmp(step, "write") == 0 || std::strcmp(step, "companion write") == 0 ? -5 : 0;
}

using ObjectRequestsDeathTest = ObjectRequests;

// googletest runs suites whose names end in DeathTest ahead of the others.
TEST_F(ObjectRequestsDeathTest, AFailedCommitPublishesNothing) {
  const std::vector<uint8_t> job = create_request(area_a);
  // The statement runs in a child process, so the fault hook set there does not reach other tests.
  // The pattern asks for an order: events queued first, then the failed end of the transaction.
  // Had the batch been published, the child would have exited with 0 and the test would fail.
  EXPECT_DEATH(
      {
        telling_io teller;
        for (uint32_t i = 0; i < session_count; ++i) teller.active[i] = rio.active[i];
        set_db_fault_hook(fail_writes, nullptr);
        treat_request_create_object(6, 1, job.data());
      },
      "queued 6000200.*queued 6500000.*db_end_transaction failed");
}

}  // namespace
}  // namespace tavrin::test
