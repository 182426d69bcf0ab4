// Strangers on the real transport over loopback: first datagrams from many
// forged sources that never answer the server do not keep their slots, and
// a real client still logs in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/bignum.h"
#include "foundation/crypto/md5.h"
#include "login_fixture.h"
#include "loopback_login.h"
#include "server/core/login_settings.h"
#include "server/core/server_clock.h"
#include "server/services/log_fetch.h"
#include "tests/server/core/core_db_fixture.h"
#include "tests/server/core/trace_capture.h"
#include "transport/frame_format.h"
#include "transport/frame_header.h"
#include "transport/job_framing.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t flood_addresses = 44;
constexpr uint32_t flood_datagrams = 1100;  // 25 sources on each address

// Waits for `done` with a ceiling of minutes; the result says whether it held.
template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 240000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// A source that sends datagrams of its own making from 127.0.1.<a> and reads
// nothing.
class raw_source {
 public:
  bool open(uint8_t address) {
    return port_.open(0, udp_families::ipv4_only, (127u << 24) | (1u << 8) | address) == 0;
  }
  // The first frame of connection `id`: one job on `channel`.
  void send_first_frame(uint16_t server_port, uint32_t id, uint8_t channel,
                        const std::vector<uint8_t>& job) {
    uint8_t zero_key[16] = {};
    job_framer framer;
    std::vector<uint8_t> record;
    job_record_context context{id | opener_id_bit, 0, channel, channel_table[channel].encrypted,
                               zero_key, zero_key};
    framer.build_record(context, job.data(), uint32_t(job.size()), record);
    send(server_port, {id | opener_id_bit, 0, 0, channel}, record);
  }
  // A datagram too short for a frame: the server drops it, but it wakes.
  void send_short(uint16_t server_port) {
    packet_info none{};
    port_.send(make_ipv4_mapped(127, 0, 0, 1), server_port, none,
               reinterpret_cast<const uint8_t*>(punch_hole_datagram.data()), punch_hole_datagram.size());
  }
  // An acknowledgement of `ack` bytes of the server's stream, sent blind.
  void send_ack(uint16_t server_port, uint32_t id, uint8_t channel, uint32_t seq, uint32_t ack) {
    send(server_port, {id | opener_id_bit, seq, ack, channel}, {});
  }

 private:
  void send(uint16_t server_port, const frame_header& header, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(frame_header_size + payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + frame_header_size);
    seal_frame_header(header, frame.data() + frame_header_size, uint32_t(payload.size()), frame.data());
    packet_info none{};
    port_.send(make_ipv4_mapped(127, 0, 0, 1), server_port, none, frame.data(), frame.size());
  }
  udp_datagram_port port_;
};

// One kind of flood: the job of every first datagram, and the reply record
// a blind source expects (0: it sends no acknowledgement).
struct flood_kind {
  const char* name;
  uint32_t type;
  uint32_t expected_reply;
};

std::vector<uint8_t> flood_job(uint32_t type) {
  if (type == REQUEST_TYPE_CLIENT_LOGIN) return test::client_login_job(test::shared_account(1).sig);
  std::vector<uint8_t> job(4);
  put_u32le(job.data(), type);
  return job;
}

class StrangersLoopback : public test::CoreDatabaseTest,
                          public ::testing::WithParamInterface<flood_kind> {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    load_server_id();
    set_login_settings_file((folder_ / "none.ini").string());
    set_log_key_for_tests(&test::shared_account(2).pub);  // the challenge is answered
    ASSERT_EQ(server.start(folder_.string(), &clock_offset, {2, 6}), 0);
    for (uint32_t a = 0; a < flood_addresses; ++a) ASSERT_TRUE(sources[a].open(uint8_t(a + 1)));
  }
  void TearDown() override {
    server.stop();
    set_log_key_for_tests(nullptr);
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  // Active connections whose peer is on 127.0.1.x (the flood), or on
  // 127.0.0.1 and established (the client).
  uint32_t count_connections(bool flood) {
    connection_table& table = server.net().table();
    uint32_t count = 0;
    section_guard guard(table.lock());
    for (uint32_t n = 0; n < table.used_count(); ++n) {
      const connection_record& r = table.record(n);
      if (!r.in_use || !table.is_active(n)) continue;
      if (flood ? r.address.bytes[14] == 1 : r.address.bytes[14] == 0 && !r.half_open.load()) ++count;
    }
    return count;
  }

  std::atomic<uint32_t> clock_offset{0};
  test::loopback_server server;
  raw_source sources[flood_addresses];
};

TEST_P(StrangersLoopback, AFloodThatNeverAnswersLeavesNoConnectionAndALoginSucceeds) {
  const flood_kind& kind = GetParam();
  const std::vector<uint8_t> job = flood_job(kind.type);
  const uint8_t channel = uint8_t(job_type_channel(kind.type));
  for (uint32_t i = 0; i < flood_datagrams; ++i) {
    raw_source& source = sources[i % flood_addresses];
    source.send_first_frame(server.port(), 1000 + i, channel, job);
    if (kind.expected_reply) source.send_ack(server.port(), 1000 + i, channel, 0, kind.expected_reply);
    // Paced, so that the server's socket keeps the datagrams.
    if (i % flood_addresses == flood_addresses - 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  wait_for([&] { return count_connections(true) >= 1000; });

  // A login from another address succeeds while the flood holds the slots.
  test::loopback_client client;
  ASSERT_EQ(client.connect(folder_.string(), server.port()), 0);
  ASSERT_EQ(client.log_in(test::shared_account(0), {}).size(), 604u);
  EXPECT_EQ(count_connections(false), 1u);

  // 15 s later (the server's clock moves on; a datagram wakes its net
  // thread) no connection of the flood is left; the client's stays.
  clock_offset += half_open_limit_ms;
  sources[0].send_short(server.port());
  EXPECT_TRUE(wait_for([&] { return count_connections(true) == 0; })) << count_connections(true);
  EXPECT_EQ(count_connections(false), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StrangersLoopback,
    ::testing::Values(flood_kind{"ClientLogin", REQUEST_TYPE_CLIENT_LOGIN, 0},
                      flood_kind{"LogChallenge", REQUEST_TYPE_GET_LOD_CHALLENGE, 0},
                      // PUBLIC_KEY_NEEDED and the challenge, as whole records.
                      flood_kind{"ClientLoginAcknowledgedBlind", REQUEST_TYPE_CLIENT_LOGIN,
                                 job_record_overhead + 1 + 4},
                      flood_kind{"LogChallengeAcknowledgedBlind", REQUEST_TYPE_GET_LOD_CHALLENGE,
                                 job_record_overhead + 1 + 260}),
    [](const ::testing::TestParamInfo<flood_kind>& param_info) { return std::string(param_info.param.name); });


// Requests trusted by address, from a source that never answers and from
// a peer that does (its transport acknowledges the server's probe).
std::vector<uint8_t> page_job(const std::string& url) {
  const std::vector<uint8_t> content = {1, 2, 3, 4, 5};
  std::vector<uint8_t> job(112 + content.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_WEBSITE_PAGE);
  std::memcpy(job.data() + 4, url.data(), url.size());
  put_u64le(job.data() + 84, 7);
  put_u32le(job.data() + 108, uint32_t(content.size()));
  std::memcpy(job.data() + 112, content.data(), content.size());
  std::vector<uint8_t> digested(job.begin() + 4, job.begin() + 92);
  digested.insert(digested.end(), content.begin(), content.end());
  md5(digested.data(), digested.size(), job.data() + 92);
  return job;
}

std::vector<uint8_t> message_job() {
  std::vector<uint8_t> job(82, 0);
  put_u32le(job.data(), REQUEST_TYPE_INTERTAVRIN_MESSAGE);
  put_u32le(job.data() + 4, 1000);
  job[8] = 0x42;  // a server id nobody lists
  return job;
}

class TrustedByAddress : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    test::captured_trace_path();
    load_server_id();
    set_login_settings_file((folder_ / "none.ini").string());
    ASSERT_EQ(server.start(folder_.string(), &clock_offset, {2, 6, 7}), 0);
    ASSERT_TRUE(silent.open(1));
  }
  void TearDown() override {
    server.stop();
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  // The server's connection number of the peer on 127.0.<third>.x, or -1.
  int connection_from(uint8_t third) {
    connection_table& table = server.net().table();
    section_guard guard(table.lock());
    for (uint32_t n = 0; n < table.used_count(); ++n)
      if (table.record(n).in_use && table.is_active(n) && table.record(n).address.bytes[14] == third)
        return int(n);
    return -1;
  }

  std::atomic<uint32_t> clock_offset{0};
  test::loopback_server server;
  raw_source silent;
};

TEST_F(TrustedByAddress, OnlyAPeerThatAnswersGetsItsRequestsHandled) {
  test::trace_capture trace;
  // The silent source asks first; its connection is held in the table.
  silent.send_first_frame(server.port(), 77, 7, page_job("/silent.html"));
  silent.send_first_frame(server.port(), 78, 6, message_job());
  ASSERT_TRUE(wait_for([&] { return connection_from(1) >= 0; }));

  // The administration tool (its transport answers) gets its page stored
  // and acknowledged; a peer server's message is handled (and refused, for
  // nobody lists its sender).
  test::loopback_client tool;
  ASSERT_EQ(tool.connect(folder_.string(), server.port()), 0);
  tool.send(7, page_job("/answered.html"));
  std::vector<uint8_t> ack = tool.receive(7, 120000);
  ASSERT_EQ(ack.size(), 8u);
  EXPECT_EQ(get_u32le(ack.data()), uint32_t(EVENT_TYPE_PUT_WEBSITE_PAGE));
  test::loopback_client peer;
  ASSERT_EQ(peer.connect(folder_.string(), server.port()), 0);
  peer.send(6, message_job());
  EXPECT_TRUE(wait_for([&] { return trace.text().find("intertavrin message refused") != std::string::npos; }));

  // 15 s on, the silent source's connections go with their held jobs,
  // never handled.
  clock_offset += half_open_limit_ms;
  silent.send_short(server.port());
  EXPECT_TRUE(wait_for([&] { return connection_from(1) < 0; }));
  EXPECT_TRUE(wait_for([&] { return trace.text().find("never proved its address") != std::string::npos; }));
  std::string text = trace.text();
  EXPECT_NE(text.find("url=/answered.html"), std::string::npos);
  EXPECT_EQ(text.find("url=/silent.html"), std::string::npos);
  size_t refusals = 0;
  for (size_t at = 0; (at = text.find("intertavrin message refused", at)) != std::string::npos; ++at)
    ++refusals;
  EXPECT_EQ(refusals, 1u) << text;
}

TEST_F(TrustedByAddress, AJournalFetchGoesOnPast15Seconds) {
  const test::client_account& log = test::shared_account(2);
  set_log_key_for_tests(&log.pub);
  test::loopback_client tool;
  ASSERT_EQ(tool.connect(folder_.string(), server.port()), 0);
  std::vector<uint8_t> ask(4);
  put_u32le(ask.data(), REQUEST_TYPE_GET_LOD_CHALLENGE);
  tool.send(6, ask);
  std::vector<uint8_t> challenge = tool.receive(6, 120000);
  ASSERT_EQ(challenge.size(), 260u);
  auto c = std::make_unique<bignum>();
  auto m = std::make_unique<bignum>();
  bignum_set_bytes(256, challenge.data() + 4, *c);
  ASSERT_EQ(rsa_private_op(*c, *m, log.priv), 0);
  uint8_t secret[32];
  unpad_key_block(*m, log.priv, secret);
  tool.set_keys(secret);

  // The fetch outlasts a stranger's 15 s: the tool's connection stays.
  clock_offset += half_open_limit_ms + 1000;
  silent.send_short(server.port());
  std::vector<uint8_t> fetch(16, 0);
  put_u32le(fetch.data(), REQUEST_TYPE_GET_LODS);
  put_u32le(fetch.data() + 4, 1);
  tool.send(6, fetch);
  std::vector<uint8_t> journal = tool.receive(6, 120000);
  ASSERT_GE(journal.size(), 4u);
  EXPECT_EQ(get_u32le(journal.data()), uint32_t(REPLY_TYPE_GET_LODS));
  set_log_key_for_tests(nullptr);
}

}  // namespace
}  // namespace tavrin
