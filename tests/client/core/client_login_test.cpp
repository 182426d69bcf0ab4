// The client's login: the RESPONSE's bytes, the SERVER rows and their
// tokens, the challenge's key, the upgrade replies and the remembered URL.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>

#include "client/core/admin_settings.h"
#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/executable_exchange.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/installation_keys.h"
#include "client/core/layout_cache_server.h"
#include "client/core/own_position.h"
#include "client/core/profile.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/public_key.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The trace's lines end with CR LF; the checks look for "\n" alone.
std::string without_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Mostly distinct, non-zero values, so a field that lands at a wrong offset or overlaps its
// neighbour shows up as a byte mismatch in the layout test below. Tests that care about one input
// change it in the returned copy.
response_inputs fixed_inputs() {
  response_inputs in;
  const char16_t name[] = u"Anna Lise";
  // The name is UTF-16LE from byte 12 of the profile, two bytes a unit: the ninth letter lies at
  // 12 + 2 * 8 = 28. The response carries the same units from byte 4.
  for (size_t i = 0; name[i]; ++i) put_u16le(&in.profile[12 + 2 * i], name[i]);
  in.profile[641] = 1;
  put_u32le(&in.profile[63], 4321);
  std::memcpy(in.invite_text.data(), "meet", 4);
  for (uint8_t i = 0; i < 16; ++i) in.new_token[i] = uint8_t(0xA0 + i);
  in.token_index = 2;
  in.time_zone_bias_minutes = -90;
  in.host = "world.example";
  in.port = 13001;
  in.resolved.address = make_ipv4_mapped(192, 0, 2, 7);
  in.resolved.port = 13001;
  for (uint8_t i = 0; i < 16; ++i) in.identity[i] = uint8_t(0x10 + i);
  in.voice_volume = 150;
  in.admin_digests[0] = 0xD1;
  in.admin_digests[127] = 0xD2;
  in.computer = "a-very-long-computer-name";
  in.user = "anna";
  in.best_servers[2][0] = 0x33;
  in.best_servers[3][7] = 0x44;
  in.role = 2;
  return in;
}

// The expected job starts as zeros and is filled by hand, so bytes not named here, such as the
// padding behind short texts, must be zero too. Comparing byte by byte names each wrong offset
// instead of failing once for the whole block.
TEST(LoginResponse, FieldsSitAtTheirOffsets) {
  std::array<uint8_t, 592> job = build_response(fixed_inputs());
  std::array<uint8_t, 592> expected{};
  uint8_t* e = expected.data();
  put_u32le(e, 2000050);
  const char* name = "Anna Lise";
  for (size_t i = 0; name[i]; ++i) e[4 + 2 * i] = uint8_t(name[i]);
  std::memcpy(e + 52, "meet", 4);
  for (uint8_t i = 0; i < 16; ++i) e[68 + i] = uint8_t(0xA0 + i);
  e[84] = 2;
  e[85] = 0xFF;  // -90 minutes: -1 hour, truncated toward zero
  e[87] = 1;
  put_u32le(e + 88, 4321);
  std::memcpy(e + 92, "world.example", 13);
  put_u16le(e + 348, 13001);
  // An IPv4 address takes the mapped IPv6 form: ten zero bytes from 350, two bytes of 0xFF at 360,
  // then the four address bytes, followed by the port at 366.
  e[360] = e[361] = 0xFF;
  e[362] = 192, e[363] = 0, e[364] = 2, e[365] = 7;
  put_u16le(e + 366, 13001);
  for (uint8_t i = 0; i < 16; ++i) e[368 + i] = uint8_t(0x10 + i);
  put_u32le(e + 384, 150);
  // The digests fill 128 bytes, so the first sits at 388 and the last at 388 + 127 = 515.
  e[388] = 0xD1;
  e[515] = 0xD2;
  // The computer name is cut to 16 bytes and fills its field with no terminator; the user name
  // follows at once at 524 + 16 = 540. A reader must therefore stop at the field's width.
  std::memcpy(e + 524, "a-very-long-comp", 16);
  std::memcpy(e + 540, "anna", 4);
  // Four entries of eight bytes start at 556: entry 2, byte 0 is at 2 * 8 = 16, and entry 3, byte
  // 7 is at 3 * 8 + 7 = 31.
  e[556 + 16] = 0x33;
  e[556 + 31] = 0x44;
  e[588] = 2;
  put_u16le(e + 590, 119);
  for (size_t i = 0; i < job.size(); ++i) EXPECT_EQ(job[i], expected[i]) << "byte " << i;
}

TEST(LoginResponse, TheTimeZoneIsTruncatedTowardZero) {
  // The negative cases tell truncation from rounding down: -59 / 60 must give 0, not -1, and -90 /
  // 60 must give -1, not -2. The 330 case drops a half hour, 5.5 to 5.
  const std::pair<int32_t, int8_t> cases[] = {{-90, -1}, {90, 1}, {-59, 0}, {-600, -10}, {330, 5}};
  for (auto [minutes, hours] : cases) {
    response_inputs in = fixed_inputs();
    in.time_zone_bias_minutes = minutes;
    // The byte is read back as signed, since -10 hours is stored as 0xF6.
    EXPECT_EQ(int8_t(build_response(in)[85]), hours) << minutes;
  }
}

TEST(LoginUrl, ACommandLineUrlIsRememberedWithoutItsPath) {
  // With the flag set, the text is cut after the first slash behind the host and port, and that
  // slash is kept. The last case has no such slash: the two in the scheme must not be taken for
  // the start of a path.
  EXPECT_EQ(url_to_remember("tavrin://world.example:13001/one/two", true), "tavrin://world.example:13001/");
  EXPECT_EQ(url_to_remember("tavrin://world.example:13001/one/two", false),
            "tavrin://world.example:13001/one/two");
  EXPECT_EQ(url_to_remember("tavrin://world.example", true), "tavrin://world.example");
}

TEST(LoginAdmin, OnlyListedServersReceiveTheDigests) {
  admin_digests = {};
  admin_digests[0][0] = 0x5A;
  // The eight digests of 16 bytes are laid end to end, so digest 7, byte 15 comes out at 7 * 16 +
  // 15 = 127. Marking the first and last byte checks the whole span.
  admin_digests[7][15] = 0x5B;
  admin_servers = {"admin.example"};
  std::array<uint8_t, 128> listed = admin_digests_for("admin.example");
  EXPECT_EQ(listed[0], 0x5A);
  EXPECT_EQ(listed[127], 0x5B);
  EXPECT_EQ(admin_digests_for("other.example"), (std::array<uint8_t, 128>{}));
  // Both lists are globals; left filled, they would reach tests that run later in the same
  // process.
  admin_digests = {};
  admin_servers.clear();
}

// Plays the server's side first: the public key is read from the start of the keys record and
// enciphers a known secret. The client's answer_challenge then gets the 256-byte result and the
// full record, and must return the same 32 bytes.
TEST(LoginChallenge, ThePrivateKeyRecoversTheServersSecret) {
  keys_record keys = make_keys_record(1024);
  auto pub = std::make_unique<public_key>();
  public_key_from_bytes(keys.data(), *pub);
  uint8_t secret[32];
  for (uint8_t i = 0; i < 32; ++i) secret[i] = uint8_t(3 * i + 1);
  auto c = std::make_unique<bignum>();
  ASSERT_EQ(compute_challenge_key(secret, *c, *pub), 0);
  uint8_t enciphered[256] = {};
  bignum_to_bytes(*c, 256, enciphered);
  uint8_t out[32];
  ASSERT_TRUE(answer_challenge(enciphered, keys, out));
  EXPECT_EQ(std::memcmp(out, secret, 32), 0);
}

// Gives each test an open cache database in its own folder and short helpers for SERVER rows. A
// token here is one byte repeated 16 times, so a single number names it.
class LoginRows : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
  }
  static std::array<uint8_t, 16> token(uint8_t value) {
    std::array<uint8_t, 16> t{};
    t.fill(value);
    return t;
  }
  static void insert_row(uint32_t id, uint8_t value) {
    uint8_t row[cache_server_row_size] = {};
    put_u32le(row, id);
    std::memset(row + 4, value, 16);
    ASSERT_EQ(db_insert(cache_tables[cache_server], row, sizeof row), 0);
  }
  // The row buffer is both search key and result: the token is put at byte 4, and the found record
  // brings its id into the first four bytes. 0 means no match, so rows in these tests need ids
  // above 0.
  static uint32_t id_of_token(uint8_t value) {
    uint8_t row[cache_server_row_size] = {};
    std::memset(row + 4, value, 16);
    if (db_retrieve(cache_tables[cache_server], row, sizeof row, search_equal, "token") != 0) return 0;
    return get_u32le(row);
  }
  // Three tokens of 16 bytes back to back; the index reported by choose_server_row counts these
  // slots from 0.
  static std::array<uint8_t, 48> offered(uint8_t a, uint8_t b, uint8_t c) {
    std::array<uint8_t, 48> tokens{};
    std::memset(tokens.data(), a, 16);
    std::memset(tokens.data() + 16, b, 16);
    std::memset(tokens.data() + 32, c, 16);
    return tokens;
  }
};

TEST_F(LoginRows, AFirstLoginMakesRowOne) {
  token_choice choice = choose_server_row(offered(1, 2, 3).data(), token(9));
  // 255 says that none of the offered tokens is known. The new token is then stored under a fresh
  // id, which is 1 in an empty table.
  EXPECT_EQ(choice.token_index, 255);
  EXPECT_EQ(choice.local_server_id, 1u);
  EXPECT_EQ(id_of_token(9), 1u);
}

TEST_F(LoginRows, AKnownTokenInTheThirdSlotKeepsItsRow) {
  insert_row(4, 0x33);
  insert_row(7, 0x44);
  // Slot 2 matches row 7, so the row keeps its id while its token changes from 0x44 to 0x55. The
  // old token must no longer find a row afterwards.
  token_choice choice = choose_server_row(offered(1, 2, 0x44).data(), token(0x55));
  EXPECT_EQ(choice.token_index, 2);
  EXPECT_EQ(choice.local_server_id, 7u);
  EXPECT_EQ(id_of_token(0x55), 7u);
  EXPECT_EQ(id_of_token(0x44), 0u);
  token_choice fresh = choose_server_row(offered(1, 2, 3).data(), token(0x66));
  EXPECT_EQ(fresh.local_server_id, 8u);  // one above the highest
}

class LoginUpgrade : public CacheFolder {
 protected:
  fake_client_io io;
  // Declared after io because it takes a reference to it: io is built first and destroyed last.
  fake_io_scope scope{io};
};

TEST_F(LoginUpgrade, UpgradeRepliesAreTakenOnlyWhileTheLoginWaits) {
  login_state().server_url = "tavrin://world.example/";
  std::vector<uint8_t> reply(8);
  put_u32le(reply.data(), REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
  put_u32le(reply.data() + 4, 5000);
  // In the world both upgrade replies must fail and leave io.unencrypted empty; the same bytes are
  // handled once the state is LOGIN_SENT.
  set_client_state(IN_WORLD);
  EXPECT_EQ(dispatch_client_job(2, 3, reply), client_job_outcome::failed);
  std::vector<uint8_t> legacy(4);
  put_u32le(legacy.data(), REPLY_TYPE_LEGACY_SERVER_UPGRADE_NEEDED);
  EXPECT_EQ(dispatch_client_job(2, 3, legacy), client_job_outcome::failed);
  EXPECT_TRUE(io.unencrypted.empty());
  take_stand_in_calls();
  set_client_state(LOGIN_SENT);
  EXPECT_EQ(dispatch_client_job(2, 3, reply), client_job_outcome::handled);
  EXPECT_EQ(client_state.load(), uint32_t(UPGRADE_REQUIRED));
  std::vector<std::vector<uint8_t>> asked = io.jobs_of(REQUEST_TYPE_GET_CLIENT_EXECUTABLE2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(get_u32le(asked[0].data() + 4), 0u);
  // The first reply moved the state to UPGRADE_REQUIRED, so the login must be waiting again before
  // the second kind is tried.
  set_client_state(LOGIN_SENT);
  set_uploaded_executable("own");
  EXPECT_EQ(dispatch_client_job(2, 3, legacy), client_job_outcome::handled);
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_PUT_CLIENT_EXECUTABLE).size(), 1u);
  set_uploaded_executable("");
  EXPECT_EQ(io.unencrypted, std::vector<uint32_t>{3});
  set_client_state(CHECK_KEYS);
}

TEST_F(LoginUpgrade, StateChangesAreTraced) {
  start_trace();
  set_client_state(LOGIN_SENT);
  // move_client_state acts just when the current state equals its first argument. This one takes
  // 10 to 14; the next finds 14 instead of 10 and must neither change the state nor write a trace
  // line.
  move_client_state(LOGIN_SENT, IN_WORLD);
  move_client_state(LOGIN_SENT, WORLD_RUNNING);  // not from 10: nothing
  set_client_state(CHECK_KEYS);
  std::string trace = without_returns(stop_trace());
  EXPECT_NE(trace.find("info: client_state 14 -> 0\n"), std::string::npos);
  EXPECT_NE(trace.find("info: client_state 10 -> 14\n"), std::string::npos);
  EXPECT_EQ(trace.find("-> 16"), std::string::npos);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// Stores a profile with save counter 12 before each test. The counter in the PROCEED reply then
// decides whether the client sends its profile: equal sends nothing, 11 makes it send.
class LoginProceed : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    profile_block block{};
    put_u16le(&block[profile::avatar_name], u'A');
    put_u16le(&block[profile::save_counter], 12);
    block[profile::login_flag] = 1;
    ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
    save_profile(block);
    ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
    take_stand_in_calls();
  }
  void TearDown() override {
    // The tests end in the world, and the state is a global that outlives the fixture.
    set_client_state(CHECK_KEYS);
    CacheFolder::TearDown();
  }
  std::vector<uint8_t> proceed(uint32_t domain, uint16_t save_counter) {
    std::vector<uint8_t> job(604, 0);
    put_u32le(job.data(), REPLY_TYPE_PROCEED);
    // The top byte is the area and the rest counts 1/256 mm: 0x8000 is 32768, and 32768 / 256 =
    // 128.
    put_u32le(job.data() + 108, 0x05008000);  // area 5, 128 mm
    put_u32le(job.data() + 112, 0x06008000);
    put_u32le(job.data() + 116, 0x00001000);
    put_u32le(job.data() + 124, domain);
    put_u64le(job.data() + 144, 0x1122334455667788ull);
    job[152] = 0xC3;
    job[216] = 1;
    put_u16le(job.data() + 224, save_counter);
    put_i32le(job.data() + 258, -1);
    return job;
  }
  fake_client_io io;
  fake_io_scope scope{io};
};

TEST_F(LoginProceed, EntersTheWorldAndAsksForItsRoles) {
  login_state().server_url = "tavrin://world.example:13001/x/y";
  login_state().url_from_command_line = true;
  set_client_state(LOGIN_SENT);
  ASSERT_EQ(dispatch_client_job(2, 3, proceed(0, 12)), client_job_outcome::handled);
  EXPECT_EQ(client_state.load(), uint32_t(IN_WORLD));
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_GET_MY_ROLES).size(), 1u);
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_PUT_PROFILE_INFO).empty()) << "the server's copy is current";
  EXPECT_EQ(login_state().nearness_range, 2147483647);
  EXPECT_EQ(login_state().server_identity, 0x1122334455667788ull);
  EXPECT_EQ(login_state().profile_login_flag, 1);
  own_position_state position = copy_own_position();
  EXPECT_EQ(position.current.area_x, 5);
  EXPECT_EQ(position.current.area_z, 6);
  EXPECT_FLOAT_EQ(position.current.x, 128.0f);
  EXPECT_TRUE(position.changed) << "domain 0: the default place";
  EXPECT_FLOAT_EQ(position.target.y, 0.0f);
  // The first eight bytes hold the server's identity as the key; the retrieve fills in the rest.
  // Byte 8 must then be the 0xC3 the reply carried at byte 152.
  uint8_t row[328] = {};
  put_u64le(row, 0x1122334455667788ull);
  ASSERT_EQ(db_retrieve(inventory_tables.tables[inventory_tv_info], row, sizeof row, search_equal, "PRIMARY"), 0);
  EXPECT_EQ(row[8], 0xC3);
  std::vector<std::string> calls = take_stand_in_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "create_own_avatar(0)"), calls.end());
}

TEST_F(LoginProceed, AStaleServerProfileIsSentAgain) {
  set_client_state(LOGIN_SENT);
  ASSERT_EQ(dispatch_client_job(2, 3, proceed(7, 11)), client_job_outcome::handled);
  // The reply says 11 while the stored profile says 12, so one profile job goes out, with the
  // stored counter right behind the four-byte job type.
  auto sent = io.jobs_of(REQUEST_TYPE_PUT_PROFILE_INFO);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 581u);
  EXPECT_EQ(get_u16le(sent[0].data() + 4), 12);
  EXPECT_EQ(sent[0][580], 1);
}

}  // namespace
}  // namespace tavrin
