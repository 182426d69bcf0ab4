// The teleport built-ins run by scripts: URLs checked before anything is
// sent, and URLs built from the best address row of a server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_server_url2.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Stored both in the address rows and in the script's context, so that get_tavrin_id() leads to
// the rows put here.
const uint8_t far_server[8] = {1, 2, 3, 4, 5, 6, 7, 8};

class TeleportBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  }
  // The checksum byte fills 16 bytes and keeps the rows apart, as they share one server id. The
  // row starts zeroed, so the host ends in a zero without copying one.
  static void put_server_url(uint8_t checksum, const char* host, uint16_t port, uint32_t info_time) {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, checksum, 16);
    std::memcpy(row + server_url_server_id, far_server, 8);
    std::memcpy(row + server_url_host, host, std::strlen(host));
    put_u16le(row + server_url_port, port);
    put_u32le(row + server_url_info_time, info_time);
    insert_row(server_tables[table_server_url2], row, sizeof row);
  }
  // Touched by the avatar 0x22; the script's server id is the far one.
  static std::string touched(const std::string& body) {
    script::script_instance instance;
    if (!load("event touch() { key k = touched_avatar(); " + body + " }", 100, instance)) return "compile error";
    // The avatar's 16-byte key is written where the event's parameters lie, and touched_avatar()
    // reads it from there. This has to come after load, which sets up the instance.
    std::memset(instance.context->parameters, 0x22, 16);
    std::memcpy(instance.context->server_id, far_server, 8);
    const script::event_outcome outcome = script::run_event(instance, 2);
    std::string line = script::testing::outcome_line(instance, outcome);
    // "| globals" is 9 characters long, so the line is cut just behind it and the values of the
    // globals stay out of the comparison. The error text is added afterwards.
    line.resize(line.find("| globals") + 9);
    if (!outcome.error_text.empty()) line += " | " + outcome.error_text;
    return line;
  }
  // Demands exactly one job on channel 4: 4 bytes of type and a field of 256 bytes for the URL.
  std::string sent_url() const {
    if (io.sent.size() != 1 || io.sent[0].job.size() != 260 || io.sent[0].channel != 4 ||
        get_u32le(io.sent[0].job.data()) != EVENT_TYPE_TELEPORT_TO_TAVRIN)
      return "(no teleport)";
    const char* url = reinterpret_cast<const char*>(io.sent[0].job.data() + 4);
    // A URL of 256 characters fills the field and leaves no closing zero, so the read is bounded
    // by the field.
    return std::string(url, strnlen(url, 256));
  }
};

TEST_F(TeleportBuiltinsTest, UrlsAreCheckedWhateverTheAvatar) {
  const std::string long_path = "tavrin://h/" + std::string(245, 'p');  // 256 characters
  struct url_case {
    std::string url;
    bool online;
    std::string outcome, url_sent;
  };
  const url_case cases[] = {
      {"tavrin://isle.example:13001/x", true, "SUCCESS | globals", "tavrin://isle.example:13001/x"},
      {"http://isle.example/", false, "E_BAD_ARGUMENT | globals | error: bad url\n", "(no teleport)"},
      {"tavrin:/nohost", true, "E_BAD_ARGUMENT | globals | error: bad url\n", "(no teleport)"},
      {long_path, true, "SUCCESS | globals", long_path},
      {long_path + "p", true, "E_BAD_ARGUMENT | globals | error: bad url\n", "(no teleport)"},
      {"tavrin://isle.example/", false, "SUCCESS | globals", "(no teleport)"},
  };
  for (const url_case& c : cases) {
    io.sent.clear();
    // Ends the login left by the row before, so that an offline row really is offline.
    session_of(2).clear();
    if (c.online) log_in(2, 0x22);
    EXPECT_EQ(touched("teleport_to_tavrin(k, \"" + c.url + "\");"), c.outcome) << c.url;
    EXPECT_EQ(sent_url(), c.url_sent) << c.url;
  }
}

TEST_F(TeleportBuiltinsTest, ServerUrlsLeaveOutTheDefaultPortAndDomainZero) {
  log_in(2, 0x22);
  // Bytes 10 and 11 set to 0xFFFF make the address an IPv4-mapped IPv6 one (::ffff:a.b.c.d);
  // setting them to 0 below turns the same client into an IPv6 one.
  put_u16le(session_of(2).at(session_client_address) + 10, 0xFFFF);  // an IPv4 client
  // For the IPv4 client time 50 beats time 10, so "old.example" loses, and the IPv6 row is passed
  // over although its 90 is the latest. Port 13000 is the default and is left out of the URL;
  // 13002 is written.
  put_server_url(1, "isle.example", 13000, 50);
  put_server_url(2, "[2001:db8::1]", 13002, 90);
  put_server_url(3, "old.example", 13005, 10);
  const std::pair<std::string, std::string> cases[] = {
      {"teleport_to_tavrin2(k, get_tavrin_id());", "tavrin://isle.example"},
      {"teleport_to_tavrin2(k, get_tavrin_id(), 0);", "tavrin://isle.example"},
      {"teleport_to_tavrin2(k, get_tavrin_id(), 12);", "tavrin://isle.example/domain12"},
  };
  for (const auto& [call, url] : cases) {
    io.sent.clear();
    EXPECT_EQ(touched(call), "SUCCESS | globals") << call;
    EXPECT_EQ(sent_url(), url) << call;
  }
  // An IPv6 client gets the IPv6 row and its port.
  put_u16le(session_of(2).at(session_client_address) + 10, 0);
  io.sent.clear();
  EXPECT_EQ(touched("teleport_to_tavrin2(k, get_tavrin_id(), 3);"), "SUCCESS | globals");
  EXPECT_EQ(sent_url(), "tavrin://[2001:db8::1]:13002/domain3");
}

TEST_F(TeleportBuiltinsTest, AvatarsTheScriptMayNotMoveStay) {
  // 0x33 stands by the object but is neither the event's avatar nor the
  // owner, and the owner has no rank there.
  log_in(3, 0x33);
  {
    // Position records are read and written under the session lock. The block releases it before
    // the script runs.
    section_guard guard(session_lock());
    // The top byte of a coordinate is the area, so this puts the avatar in area (3, 4), where the
    // object is.
    put_u32le(relay_record(3).move + move_x, 3u << 24);
    put_u32le(relay_record(3).move + move_y, 4u << 24);
  }
  put_server_url(1, "isle.example", 13000, 50);
  script::script_instance instance;
  ASSERT_TRUE(load("event start() { int n = 0; key k = next_avatar(ref n); teleport_to_tavrin2(k, get_tavrin_id()); "
                   "teleport_to_tavrin(k, \"tavrin://isle.example\"); say(btos(avatar_online(k))); }",
                   100, instance));
  std::memcpy(instance.context->server_id, far_server, 8);
  const script::event_outcome outcome = script::run_event(instance, 0);
  EXPECT_EQ(outcome.result, script::SUCCESS);
  // The 23 characters reach just past "said true", which shows that next_avatar found an avatar
  // that is online. The empty send list below is then a refusal and not a missing avatar.
  EXPECT_EQ(script::testing::outcome_line(instance, outcome).substr(0, 23), "SUCCESS | said true | g");
  EXPECT_TRUE(io.sent.empty());
}

// Moves within this world: same domain, another domain by its arrival
// point or by the owner's rank, and the refusals that send nothing.
class WorldTeleportTest : public TeleportBuiltinsTest {
 protected:
  // Each area leads to one rule: (5, 5) shares domain 9 with the object, (6, 6) has an arrival
  // point, (7, 7) has none, (8, 8) is free land and (9, 9) is for adults. The test rows depend on
  // this layout.
  void SetUp() override {
    TeleportBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9);
    put_area(5, 5, 1, 9);
    put_area(6, 6, 1, 7);
    put_area(7, 7, 1, 8);
    put_area(8, 8, 1, 0);
    put_area(9, 9, 1, 6);
    put_domain(9, u"Home");
    put_domain(7, u"Gate", with_arrival);
    put_domain(8, u"Closed");
    put_domain(6, u"Adults", [](uint8_t* row) {
      with_arrival(row);
      row[domain_card_byte] = 1;
    });
    // with_arrival sets the listed flag, so it must run before the flag is cleared; the other way
    // round the domain would be listed.
    put_domain(5, u"Unlisted", [](uint8_t* row) {
      with_arrival(row);
      row[domain_listed] = 0;
    });
    put_area(10, 10, 1, 5);
    put_area(11, 11, 1, 4);  // a domain without a row
  }
  static void with_arrival(uint8_t* row) {
    row[domain_listed] = 1;
    row[domain_arrival_flag] = 1;
    // A coordinate holds the area in its top byte, millimetres in the middle 16 bits and a
    // fraction in the low byte. The point lies in area (6, 6) for every domain that uses this
    // helper.
    put_u32le(row + domain_arrival_point, 6u << 24 | 500u << 8);
    put_u32le(row + domain_arrival_point + 4, 6u << 24 | 600u << 8);
    put_u32le(row + domain_arrival_point + 8, 700u << 8);
    put_u16le(row + domain_arrival_point + 12, 0x1234);
  }
  static void put_account(uint8_t who, uint8_t adult) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    row[account_profile_login_flag] = adult;
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  static void stand(uint32_t session, uint8_t x, uint8_t y) {
    section_guard guard(session_lock());
    put_u32le(relay_record(session).move + move_x, uint32_t{x} << 24 | 1000u << 8);
    put_u32le(relay_record(session).move + move_y, uint32_t{y} << 24 | 1000u << 8);
  }
  // The teleport sent, as "x y z heading" with x and y as area.mm, or
  // "(none)".
  std::string sent_place() const {
    // No job and several jobs give different texts, so a double send does not pass for a refusal.
    if (io.sent.size() != 1) return io.sent.empty() ? "(none)" : "(several)";
    const std::vector<uint8_t>& job = io.sent[0].job;
    // 18 bytes: 4 of type, three coordinates of 4, and a heading of 2 at offset 16.
    if (job.size() != 18 || io.sent[0].channel != 4 || get_u32le(job.data()) != EVENT_TYPE_TELEPORT) return "(other)";
    // For example 5 << 24 | 100 << 8 becomes "5.100.0".
    auto part = [&](int i) {
      const uint32_t v = get_u32le(job.data() + 4 + 4 * i);
      return std::to_string(v >> 24) + "." + std::to_string((v >> 8) & 0xFFFF) + "." + std::to_string(v & 0xFF);
    };
    return part(0) + " " + part(1) + " " + part(2) + " " + std::to_string(static_cast<int16_t>(get_u16le(job.data() + 16)));
  }
};

TEST_F(WorldTeleportTest, AvatarsMoveWithinTheDomainOrEnterOthersByTheirRules) {
  put_account(0x22, 0);
  // This rank is what lets the avatar into area (7, 7), whose domain has no arrival point.
  put_member(8, 0x11, 1);  // the owner has a rank in "Closed"
  struct move_case {
    uint8_t x, y;
    int angle;
    std::string sent;
  };
  // A full turn is 65536, so 90 degrees is 16384, and 180 degrees is 32768, which reads as -32768
  // in 16 signed bits. The height is 300 + 900 = 1200. At an arrival point the requested place and
  // angle give way to the stored ones, hence heading 0x1234 = 4660 and not 45 degrees.
  const move_case cases[] = {
      {5, 5, 90, "5.100.0 5.200.0 0.1200.0 16384"},   // same domain: target raised by 900 mm
      {5, 5, -90, "5.100.0 5.200.0 0.1200.0 -16384"},
      {5, 5, 180, "5.100.0 5.200.0 0.1200.0 -32768"},
      {6, 6, 45, "6.500.0 6.600.0 0.700.0 4660"},      // another domain: its arrival point
      {7, 7, 0, "7.100.0 7.200.0 0.1200.0 0"},         // the owner's rank lets the target stand
      {8, 8, 0, "(none)"},                              // free land
      {9, 9, 0, "(none)"},                              // adults only
      {10, 10, 0, "(none)"},                            // an arrival point but not listed
      {11, 11, 0, "(none)"},                            // no domain row
  };
  log_in(2, 0x22);
  stand(2, 3, 4);
  for (const move_case& c : cases) {
    io.sent.clear();
    // 16777216 is 2^24 and 256 is 2^8, so x = 5 gives area 5 and 100 mm, in the layout that
    // sent_place takes apart.
    const std::string call = "world_position p = avatar_world_position(k); p.x = " + std::to_string(c.x) + " * 16777216 + 100 * 256; p.y = " +
                             std::to_string(c.y) + " * 16777216 + 200 * 256; p.z = 300 * 256; "
                             "set_avatar_world_position_and_angle(k, p, " + std::to_string(c.angle) + ");";
    // The refused moves succeed as well: the script gets no error, and only the missing job tells
    // them apart.
    EXPECT_EQ(touched(call), "SUCCESS | globals") << call;
    EXPECT_EQ(sent_place(), c.sent) << call;
  }
}

TEST_F(WorldTeleportTest, AdultsEnterAdultDomainsAndOfflineAvatarsStay) {
  put_account(0x22, 1);
  // The target is area (9, 9) in the adults' domain, yet the avatar lands at the arrival point in
  // area (6, 6).
  const std::string call = "world_position p = avatar_world_position(k); p.x = 9 * 16777216; p.y = 9 * 16777216; p.z = 0; "
                           "set_avatar_world_position_and_angle(k, p, 0);";
  EXPECT_EQ(touched(call), "SUCCESS | globals");
  EXPECT_EQ(sent_place(), "(none)");  // offline: only a trace line
  log_in(2, 0x22);
  stand(2, 3, 4);
  io.sent.clear();
  EXPECT_EQ(touched(call), "SUCCESS | globals");
  EXPECT_EQ(sent_place(), "6.500.0 6.600.0 0.700.0 4660");
  // Someone the script may not act on stays where it is.
  log_in(3, 0x33);
  stand(3, 3, 4);
  io.sent.clear();
  // Area (5, 5) is in the object's own domain and open to the touching avatar in the test above,
  // so it is the choice of avatar that is refused here, not the place. A start event has no
  // touching avatar.
  EXPECT_EQ(run("event start() { int n = 0; key k = next_avatar(ref n); world_position p = avatar_world_position(k); p.x = 5 * 16777216; "
                "p.y = 5 * 16777216; set_avatar_world_position_and_angle(k, p, 0); }",
                100),
            "SUCCESS | globals");
  EXPECT_EQ(sent_place(), "(none)");
}

}  // namespace
}  // namespace tavrin::test
