/*
 * Exercises the requests that read and replace the colours of the world and of a domain, and the
 * one that changes the web settings byte. The handlers are called directly with hand-built jobs,
 * and their answers are read from the jobs captured in `io.sent`. A colour set begins with two
 * picture signatures, so the tests also follow the reference counts of the stored textures as sets
 * replace one another. Steps within a test build on the state left by earlier ones, so their order
 * matters.
 */
#include "server/world/colours.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/core/tables/layout_domain_notif.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "transport/job_types.h"
#include "web/web_settings.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

constexpr uint32_t admin = 2, member = 3, visitor = 4;
constexpr uint8_t texture = 1;

// The three sessions differ in rights: `admin` carries the server administrator flag, while
// `member` and `visitor` are plain users whose signature bytes 0x35 and 0x36 are used again for
// their domain ranks.
class ColourTest : public test::WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    log_in(admin, 0xAD);
    session_of(admin).set_u8(session_admin_flags + admin_flag_server_admin, 1);
    log_in(member, 0x35);
    log_in(visitor, 0x36);
  }
  // A stored texture whose signature is 16 bytes `first`, referenced `refs`
  // times.
  static void store_texture(uint8_t first, uint32_t refs) {
    uint8_t sig[16];
    std::memset(sig, first, 16);
    server_transaction t;
    // The container has to exist before references to it can be counted. With `refs` 0 it is
    // stored but unreferenced, which still makes it a picture that a colour set may name.
    store_container(texture, sig, 0, 4, bytes_of(4, first).data());
    for (uint32_t i = 0; i < refs; ++i) update_server_container_references(texture, sig, true);
  }
  static uint32_t references_of(uint8_t first) {
    uint8_t sig[16];
    std::memset(sig, first, 16);
    server_transaction t;
    return head_of(texture, sig).count;
  }
  // A colour set naming pictures `a` and `b` (0: none), the rest `fill`.
  static std::vector<uint8_t> colour_set(uint8_t a, uint8_t b, uint8_t fill, uint32_t size) {
    // The fill goes in first and the signatures overwrite the first 32 bytes. For (0x21, 0x22, 7,
    // 164) that leaves 16 bytes of 0x21, 16 of 0x22 and 132 of 7.
    std::vector<uint8_t> set(size, fill);
    std::memset(set.data(), a, 16);
    std::memset(set.data() + 16, b, 16);
    return set;
  }
  static std::vector<uint8_t> put_world_request(const std::vector<uint8_t>& set) {
    std::vector<uint8_t> job(4);
    put_u32le(job.data(), REQUEST_TYPE_PUT_TAVRIN_COLORS);
    job.insert(job.end(), set.begin(), set.end());
    return job;
  }
  static std::vector<uint8_t> put_domain_request(uint32_t domain_id,
                                                 const std::vector<uint8_t>& set) {
    // The set starts at 8, after the type and the domain id, so a 167-byte set makes a job of 175
    // bytes. The world request has no id and its set starts at 4.
    std::vector<uint8_t> job(8);
    put_u32le(job.data(), REQUEST_TYPE_PUT_DOMAIN_COLORS);
    put_u32le(job.data() + 4, domain_id);
    job.insert(job.end(), set.begin(), set.end());
    return job;
  }
  // Empties `io.sent` before and after the request, so the single answer can be told apart and a
  // caller's later checks do not see it. Callers must look at earlier sent jobs before calling
  // this.
  std::vector<uint8_t> world_colours_seen_by(uint32_t session) {
    io.sent.clear();
    uint8_t job[4];
    put_u32le(job, REQUEST_TYPE_GET_TAVRIN_COLORS);
    EXPECT_EQ(treat_request_get_tavrin_colors(6, session, job), 0);
    // An expectation and not an assertion, because ASSERT macros cannot be used in a function that
    // returns a value. The next line therefore handles an empty list itself.
    EXPECT_EQ(io.sent.size(), 1u);
    std::vector<uint8_t> event = io.sent.empty() ? std::vector<uint8_t>() : io.sent[0].job;
    io.sent.clear();
    return event;
  }
};

TEST_F(ColourTest, WorldColoursAreTheDefaultUntilAnAdministratorPutsNewOnes) {
  std::vector<uint8_t> fresh = world_colours_seen_by(12);  // any session may ask
  // 4 bytes of type, two 16-byte signatures, a 32-bit number and 32 floats: 4 + 32 + 4 + 128 =
  // 168.
  ASSERT_EQ(fresh.size(), 168u);
  EXPECT_EQ(get_u32le(fresh.data()), uint32_t(EVENT_TYPE_GET_TAVRIN_COLORS));
  EXPECT_EQ(std::vector<uint8_t>(fresh.begin() + 4, fresh.begin() + 36), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(get_u32le(fresh.data() + 36), 2u);
  const float expected[32] = {1.0f, 1.0f, 1.0f, 200 / 255.0f, 200 / 255.0f, 200 / 255.0f,
                              32 / 255.0f, 32 / 255.0f, 96 / 255.0f, 170 / 255.0f, 220 / 255.0f,
                              1.0f, 1.0f, 1.0f, 1.0f, 250 / 255.0f, 250 / 255.0f, 250 / 255.0f,
                              160 / 255.0f, 160 / 255.0f, 160 / 255.0f, 0.0f, 1.0f, 1.0f, 0.0f,
                              0.0f, 0.0f, 160 / 255.0f, 180 / 255.0f, 0.0f, 0.9f, 9.0f};
  // Compared exactly, without a tolerance, so the defaults have to be the same float values as the
  // quotients written above.
  for (uint32_t i = 0; i < 32; ++i)
    EXPECT_EQ(get_f32le(fresh.data() + 40 + 4 * i), expected[i]) << i;

  // Stored without references, so the counts checked below come from the put requests alone.
  store_texture(0x21, 0);
  store_texture(0x22, 0);
  store_texture(0x23, 0);
  // A non-administrator, and a picture that is not stored: nothing changes.
  EXPECT_EQ(treat_request_put_tavrin_colors(6, member, put_world_request(colour_set(0x21, 0x22, 7, 164)).data()), 0);
  // Here 0x21 is stored and 0x99 is not. The zero count checked for 0x21 below shows that a
  // refused set leaves no reference behind for its valid half.
  EXPECT_EQ(treat_request_put_tavrin_colors(6, admin, put_world_request(colour_set(0x21, 0x99, 7, 164)).data()), 0);
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(world_colours_seen_by(member), fresh);
  EXPECT_EQ(references_of(0x21), 0u);

  // The administrator's set reaches every logged-in session and is kept.
  std::vector<uint8_t> first = colour_set(0x21, 0x22, 7, 164);
  EXPECT_EQ(treat_request_put_tavrin_colors(6, admin, put_world_request(first).data()), 0);
  std::vector<uint32_t> told;
  for (const test::sent_job& s : io.sent) {
    EXPECT_EQ(s.channel, 6);
    EXPECT_EQ(std::vector<uint8_t>(s.job.begin() + 4, s.job.end()), first);
    told.push_back(s.session);
  }
  // The sender is told as well, and the sessions are told in slot order: 2, 3, 4.
  EXPECT_EQ(told, (std::vector<uint32_t>{admin, member, visitor}));
  std::vector<uint8_t> kept = world_colours_seen_by(member);
  EXPECT_EQ(std::vector<uint8_t>(kept.begin() + 4, kept.end()), first);
  // Replacing one picture moves its reference; the other stays counted once.
  EXPECT_EQ(treat_request_put_tavrin_colors(6, admin, put_world_request(colour_set(0x23, 0x22, 8, 164)).data()), 0);
  // From the set (0x21, 0x22) to (0x23, 0x22): 0x21 drops from 1 to 0, 0x23 rises from 0 to 1, and
  // 0x22 neither gains nor loses.
  EXPECT_EQ(references_of(0x21), 0u);
  EXPECT_EQ(references_of(0x22), 1u);
  EXPECT_EQ(references_of(0x23), 1u);
}

TEST_F(ColourTest, DomainColoursChangeForRankFiveAndUpAndTellTheDomain) {
  // The starting counts agree with the domain row below, which names 0x31 and 0x32 once each.
  // Without them, replacing a picture would have no reference to take away.
  store_texture(0x31, 1);
  store_texture(0x32, 1);
  store_texture(0x33, 0);
  put_domain(5, u"Hue", [](uint8_t* row) {
    std::memset(row + domain_colour_textures, 0x31, 16);
    std::memset(row + domain_colour_textures + 16, 0x32, 16);
    for (uint32_t i = 0; i < 11; ++i) row[domain_owner_settings + i] = uint8_t(0x60 + i);
  });
  put_member(5, 0x35, 5);  // member: rank 5
  put_member(5, 0x36, 4);  // visitor: rank 4
  {
    uint8_t row[domain_notif_record_size] = {};
    // Ties the visitor's session to domain 5 as a listener. The member has no such row, which is
    // why the change event is expected at the visitor and not at the member who made the change.
    put_u32le(row + domain_notif_domain_id, 5);
    put_i32le(row + domain_notif_session, int32_t(visitor));
    server_transaction t;
    insert_row(server_tables[table_domain_notif], row, sizeof row);
  }
  // Returns the row from the options up to the end of the 167 colour bytes. The options are the
  // first 11 bytes of the result and the colours its last 167, whatever lies between them.
  auto stored = []() {
    uint8_t row[domain_row_size];
    EXPECT_TRUE(domain_exists(5, row));
    return std::vector<uint8_t>(row + domain_owner_settings, row + domain_colour_textures + 167);
  };
  const std::vector<uint8_t> before = stored();

  struct put_case {
    const char* what;
    uint32_t session, domain_id;
    std::vector<uint8_t> colours;
    bool changes;
    uint32_t refs_31, refs_32, refs_33;
  };
  // The rows run against one domain, so the counts are those after the row. The fourth keeps both
  // pictures and changes just the fill, so the event goes out while the counts stay at 1, 1, 0.
  // The fifth swaps 0x31 for 0x33, which moves one reference and gives 0, 1, 1.
  const put_case cases[] = {
      {"rank 4", visitor, 5, colour_set(0x33, 0x32, 9, 167), false, 1, 1, 0},
      {"unknown domain", member, 6, colour_set(0x33, 0x32, 9, 167), false, 1, 1, 0},
      {"a picture not stored", member, 5, colour_set(0x44, 0x32, 9, 167), false, 1, 1, 0},
      {"the same pictures", member, 5, colour_set(0x31, 0x32, 9, 167), true, 1, 1, 0},
      {"one picture replaced", member, 5, colour_set(0x33, 0x32, 10, 167), true, 0, 1, 1},
  };
  for (const put_case& c : cases) {
    SCOPED_TRACE(c.what);
    io.sent.clear();
    EXPECT_EQ(treat_request_put_domain_colors(6, c.session, put_domain_request(c.domain_id, c.colours).data()), 0);
    std::vector<uint8_t> now = stored();
    // The options stay; only the colours change.
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 11),
              std::vector<uint8_t>(before.begin(), before.begin() + 11));
    if (c.changes) {
      EXPECT_EQ(std::vector<uint8_t>(now.end() - 167, now.end()), c.colours);
      // Asserted, since the lines below index the first sent job.
      ASSERT_EQ(io.sent.size(), 1u);
      EXPECT_EQ(io.sent[0].session, visitor);
      EXPECT_EQ(get_u32le(io.sent[0].job.data()), uint32_t(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED));
      // The 167 colour bytes sit at 20 to 186 of the event.
      EXPECT_EQ(std::vector<uint8_t>(io.sent[0].job.begin() + 20, io.sent[0].job.begin() + 187), c.colours);
    } else {
      EXPECT_TRUE(io.sent.empty());
    }
    EXPECT_EQ(references_of(0x31), c.refs_31);
    EXPECT_EQ(references_of(0x32), c.refs_32);
    EXPECT_EQ(references_of(0x33), c.refs_33);
  }
  EXPECT_EQ(test::dispatched_result(12, put_domain_request(5, colour_set(0, 0, 0, 167))), -1);

  // Reading: the domain's set and the tag; the activity bit in every case.
  io.sent.clear();
  uint8_t job[12];
  put_u32le(job, REQUEST_TYPE_GET_DOMAIN_COLORS);
  put_u32le(job + 8, 0xBEEF);
  // Domain 6 does not exist. That request still returns 0 and sets the activity bit but sends no
  // answer, so one event is expected after the two requests.
  for (uint32_t domain_id : {5u, 6u}) {
    put_u32le(job + 4, domain_id);
    // Cleared for each request, or the bit left by domain 5 would hide a missing one for domain 6.
    session_of(visitor).set_u32(session_activity_mask, 0);
    EXPECT_EQ(treat_request_get_domain_colors(6, visitor, job), 0);
    EXPECT_EQ(session_of(visitor).u32(session_activity_mask), 0x20u);
  }
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& event = io.sent[0].job;
  // Type, domain id, 167 colour bytes and the tag: 4 + 4 + 167 + 4 = 179.
  ASSERT_EQ(event.size(), 179u);
  EXPECT_EQ(get_u32le(event.data() + 4), 5u);
  // The set of the last table row above, the latest one that was accepted.
  EXPECT_EQ(std::vector<uint8_t>(event.begin() + 8, event.begin() + 175), colour_set(0x33, 0x32, 10, 167));
  EXPECT_EQ(get_u32le(event.data() + 175), 0xBEEFu);
  EXPECT_EQ(test::dispatched_result(12, job, sizeof job), -1);
}

TEST_F(ColourTest, SettingsChangeOnlyForAnAdministrator) {
  struct settings_case {
    const char* what;
    uint32_t session;
    net_address address;
    uint8_t value;
    uint8_t expected;
  };
  // Either the administrator flag or a loopback address is enough; a login without the flag is
  // not. The byte carries over from row to row: the refused rows ask for 0, so the 5 that remains
  // shows that they changed nothing.
  const settings_case cases[] = {
      {"administrator flag 4", admin, make_ipv4_mapped(192, 0, 2, 7), 1, 1},
      {"loopback, not logged in", 12, make_ipv4_mapped(127, 0, 0, 1), 0, 0},
      {"loopback again", 12, make_ipv4_mapped(127, 0, 0, 1), 5, 5},
      {"a user elsewhere", member, make_ipv4_mapped(192, 0, 2, 8), 0, 5},
      {"a stranger elsewhere", 13, make_ipv4_mapped(192, 0, 2, 9), 0, 5},
  };
  set_web_settings_byte(0);
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler judges a session by its address, so this must be set before the call.
    io.addresses[c.session] = {c.address, 4000};
    uint8_t job[17] = {};
    put_u32le(job, REQUEST_TYPE_CHANGE_SETTINGS);
    job[4] = c.value;
    EXPECT_EQ(treat_request_change_settings(6, c.session, job), 0);
    EXPECT_EQ(web_settings_byte(), c.expected);
  }
  // Puts the byte back to 0, so the 5 left by the table does not reach later readers.
  set_web_settings_byte(0);
  EXPECT_TRUE(io.sent.empty());
}

}  // namespace
}  // namespace tavrin
