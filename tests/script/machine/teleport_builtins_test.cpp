// The teleport built-ins run by scripts: URLs checked before anything is
// sent, and URLs built from the best address row of a server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/tables/layout_server_url2.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

const uint8_t far_server[8] = {1, 2, 3, 4, 5, 6, 7, 8};

class TeleportBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  }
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
    std::memset(instance.context->parameters, 0x22, 16);
    std::memcpy(instance.context->server_id, far_server, 8);
    const script::event_outcome outcome = script::run_event(instance, 2);
    std::string line = script::testing::outcome_line(instance, outcome);
    line.resize(line.find("| globals") + 9);
    if (!outcome.error_text.empty()) line += " | " + outcome.error_text;
    return line;
  }
  std::string sent_url() const {
    if (io.sent.size() != 1 || io.sent[0].job.size() != 260 || io.sent[0].channel != 4 ||
        get_u32le(io.sent[0].job.data()) != EVENT_TYPE_TELEPORT_TO_TAVRIN)
      return "(no teleport)";
    const char* url = reinterpret_cast<const char*>(io.sent[0].job.data() + 4);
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
    session_of(2).clear();
    if (c.online) log_in(2, 0x22);
    EXPECT_EQ(touched("teleport_to_tavrin(k, \"" + c.url + "\");"), c.outcome) << c.url;
    EXPECT_EQ(sent_url(), c.url_sent) << c.url;
  }
}

TEST_F(TeleportBuiltinsTest, ServerUrlsLeaveOutTheDefaultPortAndDomainZero) {
  log_in(2, 0x22);
  put_u16le(session_of(2).at(session_client_address) + 10, 0xFFFF);  // an IPv4 client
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
    section_guard guard(session_lock());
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
  EXPECT_EQ(script::testing::outcome_line(instance, outcome).substr(0, 23), "SUCCESS | said true | g");
  EXPECT_TRUE(io.sent.empty());
}

}  // namespace
}  // namespace tavrin::test
