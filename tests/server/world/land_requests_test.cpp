// Abandoning and reassigning land: one table of (request, stored state) to
// what the land, the domains, the objects, the installation's allowance and
// the listeners look like afterwards; every event leaves after the commit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "object_request_fixture.h"
#include "server/core/tables/layout_nlq.h"
#include "server/world/container_references.h"
#include "server/world/land_requests.h"

namespace tavrin::test {
namespace {

// The owner of domains 7 and 8, senior builder (rank 5) of domain 9.
constexpr uint8_t landlord = 0x66;
constexpr uint32_t landlord_session = 6;
// Fills all 16 bytes of the serial, both in the landlord's session and in the allowance row; the
// two must agree for the request to reach that row.
constexpr uint8_t landlord_serial = 0x6A;
constexpr uint8_t sound_first = 0x5D;


// One row of the table: a request, the state it starts from and everything expected afterwards.
// The session lists are compared element by element, so both the order of sending and repeats
// count.
struct land_case {
  const char* name;
  // Runs after SetUp and may be null. Being a plain function pointer, it takes only lambdas
  // without captures, which reach the fixture through static members.
  void (*given)();
  uint32_t session;
  std::vector<uint8_t> job;
  int32_t rc;
  // Afterwards.
  uint32_t domain_of_a, domain_of_c;
  bool domain_8_kept;
  bool arrival_kept;  // domain 7 still listed with its arrival point in A
  bool objects_kept;  // objects 100 and 101 live, the sound of 100 referenced
  int32_t allowance;  // the landlord installation's areas_allowed (5 before)
  std::vector<uint32_t> told_all_gone;   // got DELETE_OBJECTS {0, 65535} of the area
  // Got AREA_SHORT_INFO_CHANGED of the area: once as the area itself, and
  // again when its territory changed hands.
  std::vector<uint32_t> told_short_info;
};

// Six bytes: the type, then the area's x and y. The test reads bytes 4 and 5 back to learn which
// area a case is about, so reassign keeps them in the same place.
std::vector<uint8_t> abandon(uint16_t area) {
  std::vector<uint8_t> job(6, 0);
  put_u32le(job.data(), REQUEST_TYPE_ABANDON_AREA);
  job[4] = area_x(area);
  job[5] = area_y(area);
  return job;
}

std::vector<uint8_t> reassign(uint16_t area, uint32_t domain_id) {
  std::vector<uint8_t> job(10, 0);
  put_u32le(job.data(), REQUEST_TYPE_REASSIGN_AREA);
  job[4] = area_x(area);
  job[5] = area_y(area);
  put_u32le(job.data() + 6, domain_id);
  return job;
}

// Writes a row that is zero apart from the serial and the allowance. That suits the row SetUp
// inserts, which has no other field set.
void set_allowance(int32_t allowed) {
  uint8_t row[nlq_row_size] = {};
  std::memset(row + nlq_serial, landlord_serial, 16);
  put_i32le(row + nlq_areas_allowed, allowed);
  // A failed ASSERT leaves only this function, not the test that called it; the failure is still
  // recorded.
  ASSERT_EQ(db_update(server_tables[table_nlq], row, sizeof row, "PRIMARY"), 0);
}

int32_t allowance() {
  uint8_t row[nlq_row_size] = {};
  std::memset(row + nlq_serial, landlord_serial, 16);
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(find_row(server_tables[table_nlq], row, sizeof row, search_equal, "PRIMARY"));
  return get_i32le(row + nlq_areas_allowed);
}

uint32_t domain_of(uint16_t area) {
  uint8_t row[area_quota_size];
  EXPECT_TRUE(read_area_row(area, row));
  return get_u32le(row + area_quota_domain_id);
}

// Land: A and B of domain 7 (arrival point in A, listed), C of domain 8,
// D of domain 9. Object 100 in A holds a reference on a sound container.
class LandRequests : public ObjectRequestWorld, public testing::WithParamInterface<land_case> {
 protected:
  void SetUp() override {
    ObjectRequestWorld::SetUp();
    put_member(7, landlord, 6);
    put_member(8, landlord, 6);
    // Domain 8 now has two members, the count the test expects while the domain exists and zero
    // once it is dissolved.
    put_member(8, visitor, 1);
    put_member(9, landlord, 5);
    log_in(landlord_session, landlord);
    std::memset(session_of(landlord_session).at(session_serial), landlord_serial, 16);
    uint8_t nlq[nlq_row_size] = {};
    std::memset(nlq + nlq_serial, landlord_serial, 16);
    put_i32le(nlq + nlq_areas_allowed, 5);
    ASSERT_EQ(db_insert(server_tables[table_nlq], nlq, sizeof nlq), 0);
    {
      server_transaction t;
      uint8_t domain[domain_row_size];
      // The row is read, changed and written back whole, so the domain's other fields survive the
      // update.
      ASSERT_TRUE(domain_exists(7, domain));
      domain[domain_listed] = 1;
      domain[domain_arrival_flag] = 1;
      // Area 10 in the top byte and position 5000 in the 16 bits below it. With y also 10 this
      // lies in A, so losing A costs domain 7 its arrival point.
      put_u32le(domain + domain_arrival_point, 10u << 24 | 5000u << 8);
      put_u32le(domain + domain_arrival_point + 4, 10u << 24 | 7000u << 8);
      ASSERT_EQ(db_update(server_tables[table_domain5], domain, sizeof domain, "primary"), 0);
      const uint8_t content[40] = {1, 2, 3};
      signature_of(sound, sound_first);
      store_container(sound_container_kind, sound, 0, sizeof content, content);
      update_server_container_references(sound_container_kind, sound, true);
    }
    // Only writes the signature into the object; the reference that goes with it was added above,
    // which gives the count of 1.
    change_object(100, [](uint8_t* r) { signature_of(r + object_sound_signature, sound_first); });
    build_territory_map();
  }

  uint8_t sound[16];
};

TEST_P(LandRequests, ChangesTheLandAndTellsTheListenersAfterTheCommit) {
  const land_case& c = GetParam();
  if (c.given) c.given();
  const uint16_t area = make_area(c.job[4], c.job[5]);
  // An ignored request returns 0 just like one carried out, so the checks below tell them apart.
  // The -1 is expected for session 9, which is not logged in.
  EXPECT_EQ(test::dispatched_result(c.session, c.job), c.rc);
  // True when A or C is expected to change domain. Reassigning A to its own domain 7 passes false,
  // although its listeners are still told.
  expect_events_published_after_commit(c.domain_of_a != 7 || c.domain_of_c != 8);

  // Opened only after the request has been dispatched, so the reads below see its finished result.
  server_transaction t;
  EXPECT_EQ(domain_of(area_a), c.domain_of_a);
  EXPECT_EQ(domain_of(area_b), 7u);
  EXPECT_EQ(domain_of(area_c), c.domain_of_c);
  uint8_t domain[domain_row_size];
  ASSERT_TRUE(domain_exists(7, domain));
  EXPECT_EQ(domain[domain_listed] != 0 && domain[domain_arrival_flag] != 0, c.arrival_kept);
  EXPECT_EQ(domain_exists(8, domain), c.domain_8_kept);
  EXPECT_EQ(member_count(8), c.domain_8_kept ? 2u : 0u);
  EXPECT_EQ(member_count(7), 5u);
  for (uint32_t id : {100u, 101u}) EXPECT_EQ(page_zero(id)[object_exists], c.objects_kept) << id;
  EXPECT_EQ(head_of(sound_container_kind, sound).count, c.objects_kept ? 1u : 0u);
  // An area without a domain must have both its used weight and its weight limit back at zero.
  // Among the cases only the abandoning of A, at (10, 10), gets here.
  if (c.domain_of_a == 0) {
    uint8_t row[area_quota_size];
    ASSERT_TRUE(area_row(10, 10, row));
    EXPECT_EQ(get_u32le(row + area_quota_weight_used), 0u);
    EXPECT_EQ(get_u32le(row + area_quota_weight_limit), 0u);
  }
  // Abandoning raises the allowance by one up to a ceiling: 5 becomes 6, 127 becomes 128 and 128
  // stays. Reassigning and ignored requests leave it alone.
  EXPECT_EQ(allowance(), c.allowance);

  std::vector<uint32_t> all_gone, short_info;
  for (const sent_job& j : rio.sent) {
    const uint32_t type = get_u32le(j.job.data());
    // Events about other areas are left out of the comparison, so a case says nothing about them.
    if (make_area(j.job[4], j.job[5]) != area) continue;
    if (type == EVENT_TYPE_DELETE_OBJECTS) {
      ASSERT_EQ(j.job.size(), 10u);
      EXPECT_EQ(get_u16le(j.job.data() + 6), 0u);
      EXPECT_EQ(get_u16le(j.job.data() + 8), 65535u);
      all_gone.push_back(j.session);
    }
    if (type == EVENT_TYPE_AREA_SHORT_INFO_CHANGED) short_info.push_back(j.session);
  }
  EXPECT_EQ(all_gone, c.told_all_gone);
  EXPECT_EQ(short_info, c.told_short_info);
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes, so it has to stay in the namespace of land_case.
void PrintTo(const land_case& c, std::ostream* out) { *out << c.name; }

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique,
// which limits what a case may be called.
std::string case_name(const testing::TestParamInfo<land_case>& param_info) { return param_info.param.name; }

const std::vector<uint32_t> listeners_of_a = {1, 2, 3, 4};
// Two full rounds, not each session twice in a row: every listener gets the first event before the
// second round begins.
const std::vector<uint32_t> listeners_of_a_twice = {1, 2, 3, 4, 1, 2, 3, 4};

// Built at start-up from the listener vectors above, which must stay defined before it, since
// objects in one file are initialised in order of definition. After the job come the result, the
// domains of A and C, the three kept flags, the allowance and the two session lists.
const land_case land_cases[] = {
    {"AbandoningOneOfTwoAreasDestroysItsObjectsAndLosesTheArrivalPoint", nullptr,
     landlord_session, abandon(area_a), 0, 0, 8, true, false, false, 6, listeners_of_a,
     listeners_of_a},
    {"AbandoningTheLastAreaDissolvesTheDomain",
     [] {
       // One below the ceiling, so this case takes the last step up to 128, while the next one
       // starts at 128 and must not move.
       set_allowance(127);
       // Puts session 1 in C, so that the events about C have a listener; the next case abandons C
       // without one and expects both lists empty.
       ObjectRequestWorld::put_listener(1, area_c);
     },
     landlord_session, abandon(area_c), 0, 7, 0, false, true, true, 128, {1}, {1, 1}},
    {"TheAllowanceNeverPasses128", [] { set_allowance(128); }, landlord_session, abandon(area_c),
     0, 7, 0, false, true, true, 128, {}, {}},
    {"ReassigningTheArrivalAreaKeepsItsObjects", nullptr, landlord_session, reassign(area_a, 8),
     0, 8, 8, true, false, true, 5, {}, listeners_of_a_twice},
    {"ReassigningToTheSameDomainKeepsTheArrivalPoint", nullptr, landlord_session,
     reassign(area_a, 7), 0, 7, 8, true, true, true, 5, {}, listeners_of_a},
    {"ReassigningToADomainOfRank5IsIgnored", nullptr, landlord_session, reassign(area_a, 9), 0, 7,
     8, true, true, true, 5, {}, {}},
    {"ReassigningToNoDomainIsIgnored", nullptr, landlord_session, reassign(area_a, 0), 0, 7, 8,
     true, true, true, 5, {}, {}},
    {"AMemberAbandoningIsIgnored", nullptr, 1, abandon(area_a), 0, 7, 8, true, true, true, 5, {},
     {}},
    {"AbandoningASeaAreaIsIgnored", nullptr, landlord_session, abandon(area_e), 0, 7, 8, true,
     true, true, 5, {}, {}},
    {"NotLoggedInDisconnects", nullptr, 9, abandon(area_a), -1, 7, 8, true, true, true, 5, {},
     {}},
    {"NotLoggedInReassignDisconnects", nullptr, 9, reassign(area_a, 8), -1, 7, 8, true, true,
     true, 5, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Land, LandRequests, testing::ValuesIn(land_cases), case_name);

}  // namespace
}  // namespace tavrin::test
