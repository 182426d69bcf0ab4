/*
 * Sets up domains, members, areas and sessions in a test database, hands raw request jobs to the
 * treat_request functions and compares the reply bytes at fixed offsets. A job starts as zeros
 * from job_of, the test writes in the fields it needs, the handler leaves its answer in io.sent,
 * and reply takes it out so that the next request starts from an empty list. The server id, the
 * domain directory and the relay records live outside the database, so the fixture resets them
 * around a test. Time comes from a fake clock, which lets traffic and rents be dated exactly.
 */
#include "server/world/domain_information.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/services/domain_directory.h"
#include "server/services/domain_words.h"
#include "server/services/member_roles.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/world/domain_members.h"
#include "server/world/domain_search.h"
#include "server/world/relay_records.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

constexpr uint8_t own_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint8_t other_id[8] = {9, 9, 9, 9, 9, 9, 9, 9};

// A 24.8 point: area a, millimetres m.
uint32_t axis(uint8_t area, uint32_t mm) { return (uint32_t(area) << 24) | (mm << 8); }

// Fills 14 bytes: x, y and z as 32-bit values, then the heading. In x and y the top byte is the
// area and the millimetres sit above 8 fraction bits, so they must stay below 65536 or they would
// change the area. Area 10 at 1000 mm gives 0x0A03E800.
void put_point(uint8_t* out, uint8_t x, uint8_t y, uint16_t heading = 0) {
  put_u32le(out, axis(x, 1000));
  put_u32le(out + 4, axis(y, 2000));
  put_u32le(out + 8, 64900u << 8);
  put_u16le(out + 12, heading);
}

// Writes no terminator. In a row the zeroed bytes after the text end it; in a search job the job's
// length does.
void put_text(uint8_t* out, const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) put_u16le(out + 2 * i, text[i]);
}

class DomainInformationTest : public test::WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    use_fake_date();
    // Rows and keys that carry own_id count as this server's own from here on, and those with
    // other_id as another server's.
    std::memcpy(server_id.data(), own_id, 8);
    reset_domain_directory(0);
  }
  void TearDown() override {
    server_id.fill(0);
    reset_domain_directory(0);
    // The relay records are not part of the database, so a position left by stand_at would
    // otherwise still be there in the next test.
    for (uint32_t s = 0; s < 64; ++s) relay_record(s) = session_relay_record{};
    WorldDatabaseTest::TearDown();
  }
  // The session's avatar stands at (x mm, y mm) of the world (24.8 axes).
  static void stand_at(uint32_t session, uint32_t x, uint32_t y) {
    // x and y are complete axis values with the area in the top byte, as axis returns them, not
    // plain millimetres.
    session_relay_record& r = relay_record(session);
    r.state = relay_in;
    put_u32le(r.move + move_x, x);
    put_u32le(r.move + move_y, y);
    put_u32le(r.move + move_z, 64900u << 8);
  }
  static void put_account_named(uint8_t who, const std::u16string& name, uint32_t login_day) {
    uint8_t row[account_record_size] = {};
    // A signature is one byte repeated 16 times. Key order then follows that byte, and the first
    // byte of a reply entry is enough to tell who it is.
    std::memset(row + account_signature, who, 16);
    put_text(row + account_current_name, name);
    put_u32le(row + account_last_login_day, login_day);
    server_transaction t;
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  static void update_member(uint32_t domain_id, uint8_t who, void (*change)(uint8_t*)) {
    server_transaction t;
    uint8_t row[member_row_size];
    // An ASSERT in a helper returns from the helper alone: a missing member is reported and the
    // test goes on with the row unchanged.
    ASSERT_TRUE(read_member_row(domain_id, std::vector<uint8_t>(16, who).data(), row));
    change(row);
    update_row(server_tables[table_members2], row, sizeof row, "primary");
  }
  // The one reply sent, cleared.
  std::vector<uint8_t> reply() {
    // Any count other than one is reported here, and the caller gets an empty job while io.sent
    // keeps its content. Calling reply after each answered request is what keeps the count at one.
    EXPECT_EQ(io.sent.size(), 1u);
    if (io.sent.size() != 1) return {};
    std::vector<uint8_t> job = io.sent[0].job;
    io.sent.clear();
    return job;
  }
  static std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
    // Bytes the test does not set stay zero. The size must be at least 4 to hold the type.
    std::vector<uint8_t> job(size, 0);
    put_u32le(job.data(), type);
    return job;
  }
};

TEST_F(DomainInformationTest, MembersAndAreasArePagedInKeyOrder) {
  // 205 members of domain 4 (one without account), one of domain 5.
  for (uint32_t i = 0; i < 205; ++i) put_member(4, uint8_t(i + 1), int8_t(i % 7));
  // This signature is also a member of domain 4, so a page that ran past its domain or mixed up
  // the two would show it.
  put_member(5, 0x02, 6);
  // The name and the last login day in a member's entry come from this account row. Member 0x02
  // has none, which the checks on the second entry use.
  put_account_named(0x01, u"Ann", 45000);
  log_in(3, 0x01);
  auto members_after = [&](uint8_t after) {
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_MEMBERS, 28);
    put_u32le(job.data() + 4, 4);
    // The request names the last signature already seen, and the page starts behind it. For 0
    // nothing is copied and the key stays zero, which starts at the first member.
    std::memset(job.data() + 8, after, after ? 16 : 0);
    put_u32le(job.data() + 24, 0x7A6);
    EXPECT_EQ(treat_request_get_members(4, 3, job.data()), 0);
    return reply();
  };
  std::vector<uint8_t> page = members_after(0);
  // A page stops at 200 entries of 129 bytes behind a 16-byte header, although 205 members exist.
  ASSERT_EQ(page.size(), 16u + 129u * 200u);
  EXPECT_EQ(get_u32le(page.data() + 8), 0x7A6u);
  EXPECT_EQ(get_u32le(page.data() + 12), 200u);
  const uint8_t* ann = page.data() + 16;
  EXPECT_EQ(ann[0], 0x01);
  EXPECT_EQ(get_u16le(ann + 16), u'A');
  EXPECT_EQ(get_u32le(ann + 125), 45000u);
  const uint8_t* unknown = ann + 129;
  EXPECT_EQ(unknown[0], 0x02);
  // Member 0x02 was put in with i = 1, so its rank is 1 % 7 = 1. The rank comes from the member
  // row and is there even without an account.
  EXPECT_EQ(int8_t(unknown[120]), 1);
  // An entry has two name fields, and both fall back to the same nine characters.
  for (uint32_t at : {16u, 68u}) {
    std::u16string name;
    for (uint32_t u = 0; u < 9; ++u) name += char16_t(get_u16le(unknown + at + 2 * u));
    EXPECT_EQ(name, u"(unknown)");
  }
  EXPECT_EQ(get_u32le(unknown + 125), 0u);
  // Members 201 to 205 are left after 200. Asking after the last one gives a bare header with no
  // entries, not an error.
  EXPECT_EQ(get_u32le(members_after(200).data() + 12), 5u);
  EXPECT_EQ(members_after(205).size(), 16u);

  // 250 areas of domain 9 in (x, y) order, and areas of its neighbours.
  for (uint32_t i = 0; i < 250; ++i)
    put_area(uint8_t(i / 16), uint8_t(i % 16), 1, 9, i, 2000);
  // Domains 8 and 10 are the neighbours of 9 in key order, so a walk that started too early or ran
  // on too far would pick up these areas.
  put_area(200, 0, 1, 8);
  put_area(201, 0, 1, 10);
  {
    server_transaction t;
    uint8_t row[area_quota_size];
    ASSERT_TRUE(area_row(0, 0, row));
    put_f32le(row + area_quota_traffic, 8.0f);
    // 288 units of five minutes make one day, so this traffic of 8 is one day old. The reply must
    // show it decayed to 4, while the row itself still holds 8 when the request comes.
    put_u32le(row + area_quota_traffic_stamp, get_server_time(288) - 288);
    row[area_quota_level] = 5;
    update_row(server_tables[table_area_quotas], row, sizeof row, "area");
  }
  // Unlike the member request, this one includes the position it names: the next page is asked
  // with the first area not yet received.
  auto areas_from = [&](uint8_t x, uint8_t y) {
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_AREAS, 14);
    put_u32le(job.data() + 4, 9);
    job[8] = x;
    job[9] = y;
    put_u32le(job.data() + 10, 0xA2);
    EXPECT_EQ(treat_request_get_areas(4, 3, job.data()), 0);
    return reply();
  };
  std::vector<uint8_t> first = areas_from(0, 0);
  ASSERT_EQ(first.size(), 16u + 15u * 200u);
  EXPECT_EQ(get_u32le(first.data() + 8), 0xA2u);
  const uint8_t* a = first.data() + 16;
  EXPECT_EQ(get_u32le(a + 6), 3000u);
  EXPECT_EQ(a[10], 5);
  EXPECT_FLOAT_EQ(get_f32le(a + 11), 4.0f);  // one server day later
  // Area 199 lies at x = 199 / 16 = 12 and y = 199 % 16 = 7, which confirms that the page runs
  // along y before it moves on in x.
  const uint8_t* last = first.data() + 16 + 15 * 199;
  EXPECT_EQ(last[0], 199 / 16);
  EXPECT_EQ(last[1], 199 % 16);
  EXPECT_EQ(get_u32le(last + 2), 199u);
  // Area 200 is at (12, 8). The page starts with it and holds the 50 areas from 200 to 249.
  std::vector<uint8_t> second = areas_from(200 / 16, 200 % 16);
  ASSERT_EQ(get_u32le(second.data() + 12), 50u);
  EXPECT_EQ(get_u32le(second.data() + 16 + 2), 200u);

  // Not logged in.
  EXPECT_EQ(test::dispatched_result(12, job_of(REQUEST_TYPE_GET_MEMBERS, 28)), -1);
  EXPECT_EQ(test::dispatched_result(12, job_of(REQUEST_TYPE_GET_AREAS, 14)), -1);
}

TEST_F(DomainInformationTest, NearbyMembersStandWithin128Metres) {
  put_domain(4, u"Near");
  struct who {
    uint32_t session;
    uint8_t signature;
    int32_t metres_tenths;  // east of the requester
    bool member, observer;
    bool listed;
  };
  const who cases[] = {
      {3, 0x30, 0, true, false, true},        // the requester itself
      {5, 0x50, 1279, true, false, true},     // 127.9 m
      {6, 0x60, 1281, true, false, false},    // 128.1 m
      {7, 0x70, 10, false, false, false},     // no member
      {8, 0x80, 10, true, true, false},       // an observer
      {9, 0x90, -1279, true, false, true},    // 127.9 m west, over the area edge
  };
  // An area is 65536 mm wide, so from 30000 mm both 127.9 m east and 127.9 m west end in another
  // area. The distance has to be taken over the whole axis, not within one area.
  const uint32_t origin = axis(100, 30000);
  for (const who& w : cases) {
    log_in(w.session, w.signature);
    // Odd sessions get rank -1 and even ones 2. The three expected in the reply, 3, 5 and 9, all
    // have -1, so that rank does not keep a member off the list.
    if (w.member) put_member(4, w.signature, int8_t(w.session % 2 ? -1 : 2));
    if (w.observer) session_of(w.session).set_u8(session_admin_flags + admin_flag_hidden, 1);
    put_text(session_of(w.session).at(session_current_name), u"N");
    // Tenths of a metre times 100 are millimetres, and times 256 they are axis units. A negative
    // offset wraps as unsigned and the sum still comes out right: -1279 lands in area 98 at 33172
    // mm.
    stand_at(w.session, origin + uint32_t(w.metres_tenths * 100 * 256), axis(50, 0));
  }
  std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_NEARBY_MEMBERS, 12);
  put_u32le(job.data() + 4, 4);
  put_u32le(job.data() + 8, 0x77);
  ASSERT_EQ(treat_request_get_nearby_members(4, 3, job.data()), 0);
  std::vector<uint8_t> near = reply();
  std::vector<std::pair<uint8_t, uint32_t>> got;
  for (uint32_t i = 0; i < get_u32le(near.data() + 12); ++i) {
    const uint8_t* e = near.data() + 16 + 124 * i;
    // Offset 120 holds the distance in centimetres: 127.9 m reads as 12790, to the east and to the
    // west alike.
    got.push_back({e[0], get_u32le(e + 120)});
    EXPECT_EQ(get_u16le(e + 16), u'N');
  }
  EXPECT_EQ(near.size(), 16 + 124 * got.size());
  EXPECT_EQ(got, (std::vector<std::pair<uint8_t, uint32_t>>{{0x30, 0}, {0x50, 12790}, {0x90, 12790}}));
}

// Domains of the directory: words of name and description, traffic, flag.
struct listed_domain {
  const uint8_t* server;
  uint32_t domain_id;
  std::u16string name, description;
  float traffic;
  // A domain with this set is found only when the request includes flagged ones.
  uint8_t flag;
};

TEST_F(DomainInformationTest, SearchMatchesWordStartsInDirectoryOrder) {
  const listed_domain domains[] = {
      {own_id, 1, u"Sunny beach", u"", 50, 0},
      {own_id, 2, u"Harbour", u"Watch the sunset", 40, 0},
      {own_id, 3, u"Asun", u"", 30, 0},
      {own_id, 4, u"Sunflower fields", u"", 20, 1},
      {other_id, 5, u"Sunrise", u"", 10, 0},
      {own_id, 6, u"", u"", 5, 0},
  };
  {
    server_transaction t;
    for (const listed_domain& d : domains) {
      // The buffers are zeroed because put_text writes no terminator and extract_domain_words is
      // given no text length.
      uint8_t name[64] = {}, description[256] = {};
      put_text(name, d.name);
      put_text(description, d.description);
      uint16_t words[domain_word_capacity];
      uint32_t count = 0;
      // The directory is searched by words, so they are extracted here from name and description
      // and stored with the entry. An empty name and description leave domain 6 without any, and
      // it can turn up only in a search that has no word itself.
      extract_domain_words(name, description, domain_word_capacity, words, count);
      directory_entry e{};
      std::memcpy(e.server_id, d.server, 8);
      e.domain_id = d.domain_id;
      e.traffic = d.traffic;
      e.flag = d.flag;
      insert_directory_entry(e, words, count);
    }
  }
  struct search_case {
    std::u16string text;
    uint8_t include_flagged, this_server_only;
    std::vector<uint32_t> found;
  };
  // A search word must be the start of a stored word, in any letter case: "sun" finds Sunny,
  // sunset and Sunrise but not Asun, and "sunsets" is longer than sunset. With several words each
  // must match, so "sun bea" leaves domain 1. Traffic falls as the ids rise, which is why the
  // expected ids ascend.
  const search_case cases[] = {
      {u"sun", 0, 0, {1, 2, 5}},
      {u"sun", 1, 0, {1, 2, 4, 5}},
      {u"SUN", 1, 1, {1, 2, 4}},
      {u"sun bea", 0, 0, {1}},
      {u"sunsets", 0, 0, {}},
      {u"a", 0, 0, {1, 2, 3, 5, 6}},  // no word: every unflagged domain
      {u"", 0, 1, {1, 2, 3, 6}},
  };
  for (const search_case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // Six bytes precede the text: the type and the two option bytes. An empty text gives a job of
    // just these six.
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_SEARCH_DOMAINS, 6 + 2 * c.text.size());
    job[4] = c.include_flagged;
    job[5] = c.this_server_only;
    put_text(job.data() + 6, c.text);
    ASSERT_EQ(treat_request_search_domains(4, 12, uint32_t(job.size()), job.data()), 0);
    std::vector<uint8_t> keys = reply();
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < get_u32le(keys.data() + 4); ++i) {
      const uint8_t* key = keys.data() + 8 + 12 * i;
      // A key is the 8-byte server id and the domain id. Domain 5 is the one entry that belongs to
      // the other server.
      EXPECT_EQ(0, std::memcmp(key, get_u32le(key + 8) == 5 ? other_id : own_id, 8));
      found.push_back(get_u32le(key + 8));
    }
    EXPECT_EQ(keys.size(), 8 + 12 * found.size());
    EXPECT_EQ(found, c.found);
  }
  // Five bytes cannot hold the type and both options, so the job is refused.
  EXPECT_EQ(treat_request_search_domains(4, 12, 5, job_of(0, 5).data()), -1);
}

TEST_F(DomainInformationTest, ShortInformationOfOwnAndImportedDomains) {
  // The traffic is dated one day back, so this domain's 6 must be reported as 3.
  put_domain(7, u"Seven", [](uint8_t* row) {
    put_f32le(row + domain_traffic, 6.0f);
    put_u32le(row + domain_traffic_stamp, get_server_time(288) - 288);
  });
  {
    server_transaction t;
    uint8_t row[ext2_dom_row_size] = {};
    std::memcpy(row + ext2_dom_server_id, other_id, 8);
    // The same domain id as the own domain, under another server: the lookup must go by both parts
    // of the key. This row's traffic is reported as stored, 6, without decay.
    put_u32le(row + ext2_dom_domain_id, 7);
    put_text(row + ext2_dom_name, u"Far");
    put_f32le(row + ext2_dom_traffic, 6.0f);
    insert_row(server_tables[table_ext2_dom], row, sizeof row);
  }
  // Four keys asked, three sent: the fourth reads as zeros.
  std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, 12 + 3 * 12);
  put_u32le(job.data() + 4, 0x5151);
  put_u32le(job.data() + 8, 4);
  const uint8_t* servers[] = {own_id, other_id, own_id};
  const uint32_t ids[] = {7, 7, 8};
  for (uint32_t i = 0; i < 3; ++i) {
    std::memcpy(job.data() + 12 + 12 * i, servers[i], 8);
    put_u32le(job.data() + 20 + 12 * i, ids[i]);
  }
  ASSERT_EQ(treat_request_get_domains_short_info(4, 12, uint32_t(job.size()), job.data()), 0);
  std::vector<uint8_t> info = reply();
  ASSERT_EQ(info.size(), 12u + 80u * 4u);
  EXPECT_EQ(get_u32le(info.data() + 4), 0x5151u);
  EXPECT_EQ(get_u32le(info.data() + 8), 4u);
  const uint8_t* e = info.data() + 12;
  EXPECT_EQ(get_u16le(e + 12), u'S');
  EXPECT_FLOAT_EQ(get_f32le(e + 76), 3.0f);
  EXPECT_EQ(get_u16le(e + 80 + 12), u'F');
  EXPECT_FLOAT_EQ(get_f32le(e + 80 + 76), 6.0f);
  // Own domain 8 does not exist. Its entry keeps the key and has an empty name, so the entries
  // stay in step with the keys asked for.
  EXPECT_EQ(get_u32le(e + 160 + 8), 8u);
  EXPECT_EQ(get_u16le(e + 160 + 12), 0u);
  EXPECT_EQ(std::vector<uint8_t>(e + 240, e + 320), std::vector<uint8_t>(80, 0));
  // The count is checked on its own: 129 is refused.
  put_u32le(job.data() + 8, 129);
  EXPECT_EQ(treat_request_get_domains_short_info(4, 12, uint32_t(job.size()), job.data()), -1);
}

TEST_F(DomainInformationTest, InformationTellsWhereAVisitOrTeleportLands) {
  // Domain 4 rents (10, 10) and (11, 10); its arrival point is in (11, 10).
  put_area(10, 10, 1, 4);
  put_area(11, 10, 1, 4);
  put_area(12, 10, 1, 0);
  put_domain(4, u"Port", [](uint8_t* row) {
    row[domain_listed] = 1;
    row[domain_arrival_flag] = 1;
    put_point(row + domain_arrival_point, 11, 10, 7);
    std::memset(row + domain_picture, 0x11, 16);
    // This byte of the domain row comes back at offset 352 of the information.
    row[398] = 0x3C;
  });
  put_member(4, 0x40, 0);   // visitor with its own point in (10, 10)
  put_member(4, 0x41, -1);  // banned
  put_member(4, 0x42, 2);   // its own point in the free (12, 10)
  update_member(4, 0x40, [](uint8_t* row) {
    row[member_has_arrival] = 1;
    put_point(row + member_own_arrival_point, 10, 10, 3);
  });
  update_member(4, 0x42, [](uint8_t* row) {
    row[member_has_arrival] = 1;
    put_point(row + member_own_arrival_point, 12, 10, 3);
  });
  // Accounts 0x40 to 0x43 get sessions 3 to 6. 0x43 has no member row and plays the visitor who is
  // no member.
  for (uint8_t who : {0x40, 0x41, 0x42, 0x43}) log_in(who - 0x40 + 3, who);
  uint8_t own_point[14], arrival[14], free_point[14], centre[14];
  put_point(own_point, 10, 10, 3);
  put_point(arrival, 11, 10, 7);
  put_point(free_point, 12, 10, 3);
  // 32768 is half of 65536 mm, so this is the middle of area (10, 10), which the domain still
  // rents. It is expected when the arrival point is on land the domain no longer has.
  put_u32le(centre, (10u << 24) + (32768u << 8));
  put_u32le(centre + 4, (10u << 24) + (32768u << 8));
  put_u32le(centre + 8, 64900u << 8);
  put_u16le(centre + 12, 0);

  struct info_case {
    const char* what;
    // The change is written to the domain row before the request and stays for the cases after it;
    // nullptr leaves the row as it is.
    void (*change)(uint8_t* domain);
    uint32_t session, kind;
    int8_t rank;
    uint8_t allowed;
    const uint8_t* position;
  };
  // The order matters, as changes add up: the last case runs with listed still cleared, and a
  // visit is allowed where the teleport before it was not. Kind 1 lands on the domain's arrival
  // point even for session 3, which has a point of its own; kind 2 uses that point.
  const info_case cases[] = {
      {"teleport of a visitor", nullptr, 3, 1, 0, 1, arrival},
      {"teleport of a banned member", nullptr, 4, 1, -1, 0, arrival},
      {"visit to its own point", nullptr, 3, 2, 0, 1, own_point},
      {"own point on land let go", nullptr, 5, 0, 2, 1, arrival},
      {"no member", nullptr, 6, 2, 0, 1, arrival},
      {"teleport after listed was cleared",
       [](uint8_t* d) { d[domain_listed] = 0; }, 6, 1, 0, 0, arrival},
      {"visit when the arrival lies on land let go",
       [](uint8_t* d) { put_point(d + domain_arrival_point, 12, 10); }, 6, 2, 0, 1, centre},
  };
  for (const info_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.change) {
      server_transaction t;
      uint8_t row[domain_row_size];
      ASSERT_TRUE(domain_exists(4, row));
      c.change(row);
      update_row(server_tables[table_domain5], row, sizeof row, "primary");
    }
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_DOMAIN_INFORMATION, 20);
    put_u32le(job.data() + 4, c.kind);
    std::memcpy(job.data() + 8, own_id, 8);
    put_u32le(job.data() + 16, 4);
    ASSERT_EQ(treat_request_get_domain_information(4, c.session, job.data()), 0);
    std::vector<uint8_t> event = reply();
    // The information is 388 bytes behind the type and the kind: the position fills 334 to 347,
    // the picture 356 to 371 and the wallpaper 372 to 387.
    ASSERT_EQ(event.size(), 396u);
    const uint8_t* info = event.data() + 8;
    EXPECT_EQ(get_u32le(event.data() + 4), c.kind);
    EXPECT_EQ(get_u32le(info + 8), 4u);
    EXPECT_EQ(get_u16le(info + 12), u'P');
    EXPECT_EQ(int8_t(info[332]), c.rank);
    EXPECT_EQ(info[333], c.allowed);
    EXPECT_EQ(0, std::memcmp(info + 334, c.position, 14));
    EXPECT_EQ(info[352], 0x3C);
    EXPECT_EQ(info[356], 0x11);
    EXPECT_EQ(info[372], 0x11);  // no wallpaper: the picture
  }
  // The administrator's block hides the pictures; an unknown domain and an
  // unknown server get nothing; an imported domain answers from its row.
  {
    server_transaction t;
    uint8_t row[domain_row_size];
    ASSERT_TRUE(domain_exists(4, row));
    row[domain_blocked] = 1;
    update_row(server_tables[table_domain5], row, sizeof row, "primary");
    uint8_t ext[ext2_dom_row_size] = {};
    std::memcpy(ext + ext2_dom_server_id, other_id, 8);
    // The imported row has the id of the own domain 4, so the server id in the request decides
    // which of the two answers.
    put_u32le(ext + ext2_dom_domain_id, 4);
    ext[ext2_dom_flag_a] = 0;
    ext[ext2_dom_flag_b] = 0x5D;
    std::memset(ext + ext2_dom_photo, 0x66, 16);
    insert_row(server_tables[table_ext2_dom], ext, sizeof ext);
  }
  // Leaves the reply in io.sent rather than taking it, because two of the requests below must send
  // nothing while still returning 0.
  auto ask = [&](const uint8_t* server, uint32_t domain_id, uint32_t kind) {
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_DOMAIN_INFORMATION, 20);
    put_u32le(job.data() + 4, kind);
    std::memcpy(job.data() + 8, server, 8);
    put_u32le(job.data() + 16, domain_id);
    EXPECT_EQ(treat_request_get_domain_information(4, 3, job.data()), 0);
  };
  ask(own_id, 4, 2);
  std::vector<uint8_t> blocked = reply();
  // The 32 bytes from offset 356 to the end are both pictures, and the block zeroes them together.
  EXPECT_EQ(std::vector<uint8_t>(blocked.begin() + 8 + 356, blocked.end()),
            std::vector<uint8_t>(32, 0));
  ask(own_id, 5, 2);
  ask(other_id, 9, 2);
  EXPECT_TRUE(io.sent.empty());
  ask(other_id, 4, 1);
  std::vector<uint8_t> far = reply();
  // Flag a of the imported row is 0 and a teleport is not allowed; the same domain asked with kind
  // 2 below is.
  EXPECT_EQ(far[8 + 333], 0);
  EXPECT_EQ(far[8 + 352], 0x5D);
  EXPECT_EQ(far[8 + 356], 0x66);
  // An imported domain's photo does not stand in for the wallpaper, unlike the picture of an own
  // domain.
  EXPECT_EQ(far[8 + 372], 0);
  ask(other_id, 4, 2);
  EXPECT_EQ(reply()[8 + 333], 1);
}

TEST_F(DomainInformationTest, RolesComeHighestRankFirstWithTheirRentExpiry) {
  const uint32_t now = get_server_time(288);
  // Rents are stored in server time and reported in UTC units, so a rent of now + 100 must come
  // out as c + 100.
  const uint32_t c = utc_five_minute_units(test::fake_filetime);
  struct role_case {
    uint32_t domain_id;
    int8_t rank;
    uint32_t rent;
  };
  const role_case roles[] = {
      {3, 2, now + 100}, {4, 6, now - 36}, {5, -1, now + 100}, {6, 2, now + 5}};
  for (const role_case& r : roles) {
    put_area(uint8_t(r.domain_id), 1, 1, r.domain_id);
    uint32_t rent = r.rent;
    put_domain(r.domain_id, u"R", nullptr);
    server_transaction t;
    uint8_t row[domain_row_size];
    ASSERT_TRUE(domain_exists(r.domain_id, row));
    // The rent differs from role to role, so it is written into the finished domain row in a
    // second step.
    put_u32le(row + domain_rent, rent);
    update_row(server_tables[table_domain5], row, sizeof row, "primary");
  }
  for (const role_case& r : roles) put_member(r.domain_id, 0x70, r.rank);
  // Another member's higher rank in domain 3. The reply must still give 2 there, the requester's
  // own.
  put_member(3, 0x71, 6);
  log_in(3, 0x70);
  std::vector<uint8_t> job = job_of(REQUEST_TYPE_GET_MY_ROLES, 8);
  put_u32le(job.data() + 4, 0x1234);
  ASSERT_EQ(treat_request_get_my_roles(4, 3, job.data()), 0);
  std::vector<uint8_t> list = reply();
  EXPECT_EQ(get_u32le(list.data() + 4), 0x1234u);
  EXPECT_EQ(0, std::memcmp(list.data() + 8, own_id, 8));
  // Of the four memberships the one with rank -1 is left out.
  ASSERT_EQ(get_u32le(list.data() + 16), 3u);
  ASSERT_EQ(list.size(), 20u + 370u * 3u);
  // Holds the three checked values of an entry, so that content and order are compared in one
  // step.
  struct seen {
    uint32_t domain_id;
    int8_t rank;
    uint32_t paid_until;
    bool operator==(const seen&) const = default;
  };
  std::vector<seen> got;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t* e = list.data() + 20 + 370 * i;
    got.push_back({get_u32le(e + 8), int8_t(e[12]), get_u32le(e + 366)});
  }
  // The rent that ran out 3 hours ago shows one day back.
  EXPECT_EQ(got, (std::vector<seen>{{4, 6, c - 288}, {6, 2, c + 5}, {3, 2, c + 100}}));
  // Session 12 is not logged in, and the dispatcher turns the same job down.
  EXPECT_EQ(test::dispatched_result(12, job), -1);
}

TEST_F(DomainInformationTest, TeleportPointIsSetOnlyOnTheDomainsLand) {
  put_area(10, 10, 1, 4);
  put_area(12, 10, 1, 0);
  put_domain(4, u"Port");
  put_member(4, 0x40, 0);
  put_member(4, 0x41, -1);
  log_in(3, 0x40);
  log_in(4, 0x41);
  log_in(5, 0x42);
  struct point_case {
    uint32_t session;
    uint8_t area_x;
    bool set;
  };
  // Session 3 succeeds last. Its first case expects no arrival point in the same member row, which
  // would fail once the point had been set. The other two stand on the domain's land but are
  // banned or no member.
  const point_case cases[] = {{3, 12, false}, {4, 10, false}, {5, 10, false}, {3, 10, true}};
  for (const point_case& c : cases) {
    SCOPED_TRACE(c.session);
    stand_at(c.session, axis(c.area_x, 1234), axis(10, 4321));
    // Cleared for each case, so that the 0x80 found below comes from this request. It is set even
    // when the point is not.
    session_of(c.session).set_u32(session_activity_mask, 0);
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_SET_TELEPORT_POSITION, 8);
    put_u32le(job.data() + 4, 4);
    ASSERT_EQ(treat_request_set_teleport_position(4, c.session, job.data()), 0);
    EXPECT_EQ(session_of(c.session).u32(session_activity_mask), 0x80u);
    uint8_t row[member_row_size];
    server_transaction t;
    // For a session without membership the read fails and row stays unfilled; the && below keeps
    // it from being looked at.
    bool member = read_member_row(4, session_of(c.session).at(session_signature), row);
    EXPECT_EQ(member && row[member_has_arrival] == 1, c.set);
    if (c.set) {
      // The stored point is where the avatar stands, since the request itself carries just the
      // domain id.
      EXPECT_EQ(get_u32le(row + member_own_arrival_point), axis(10, 1234));
    }
  }
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(DomainInformationTest, ExternActionNamesTheServersAddressOfTheRequestersFamily) {
  {
    server_transaction t;
    struct url {
      uint8_t checksum;
      const char* host;
      uint16_t port;
      uint32_t info_time;
    };
    // The three addresses belong to one server. An IPv4 requester must get the newer host name,
    // time 10 over 5, and not the IPv6 literal although that is newer still.
    for (url u : {url{1, "old.example", 13001, 5}, url{2, "new.example", 13002, 10},
                  url{3, "[2001:db8::2]", 13003, 20}}) {
      uint8_t row[server_url_row_size] = {};
      std::memset(row + server_url_checksum, u.checksum, 16);
      std::memcpy(row + server_url_server_id, other_id, 8);
      std::memcpy(row + server_url_host, u.host, std::strlen(u.host));
      put_u16le(row + server_url_port, u.port);
      put_u32le(row + server_url_info_time, u.info_time);
      insert_row(server_tables[table_server_url2], row, sizeof row);
    }
  }
  // The first byte is not zero, so this address is outside the IPv4-mapped range and the requester
  // counts as IPv6.
  net_address ipv6{};
  ipv6.bytes[0] = 0x20;
  ipv6.bytes[15] = 7;
  struct action_case {
    net_address requester;
    const uint8_t* server;
    const char* host;  // nullptr: no answer
    uint16_t port;
  };
  // No address row carries own_id, so the third request is accepted and sends nothing.
  const action_case cases[] = {
      {make_ipv4_mapped(192, 0, 2, 1), other_id, "new.example", 13002},
      {ipv6, other_id, "[2001:db8::2]", 13003},
      {make_ipv4_mapped(192, 0, 2, 1), own_id, nullptr, 0},
  };
  for (const action_case& c : cases) {
    // The address family is read from the connection of session 12, not from the job.
    io.addresses[12] = {c.requester, 5000};
    std::vector<uint8_t> job = job_of(REQUEST_TYPE_EXTERN_ACTION, 20);
    put_u32le(job.data() + 4, 0x44);
    std::memcpy(job.data() + 8, c.server, 8);
    put_u32le(job.data() + 16, 0x99);
    ASSERT_EQ(treat_request_extern_action(4, 12, job.data()), 0);
    if (!c.host) {
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    std::vector<uint8_t> event = reply();
    // 278 bytes are the type, 16 bytes of the request, a host field of 256 and the port.
    ASSERT_EQ(event.size(), 278u);
    EXPECT_EQ(get_u32le(event.data()), uint32_t(EVENT_TYPE_EXTERN_ACTION));
    // Everything after the type comes back unchanged: the value at 4, the server id and the value
    // at 16.
    EXPECT_EQ(std::vector<uint8_t>(event.begin() + 4, event.begin() + 20),
              std::vector<uint8_t>(job.begin() + 4, job.end()));
    EXPECT_STREQ(reinterpret_cast<const char*>(event.data() + 20), c.host);
    EXPECT_EQ(get_u16le(event.data() + 276), c.port);
  }
}

}  // namespace
}  // namespace tavrin
