/*
 * Drives the server's login with scripted client jobs and checks the replies, the session states
 * and the stored records. Most tests go through the fixture: a login job, a public key if the
 * account is unknown, the challenge, then the response that either brings the PROCEED job or a
 * refusal. Database and settings last through a test while sessions do not, so a test that logs in
 * again on a session first returns it to login_new and sends a new token the account does not hold
 * yet. The last two tests call the arrival functions directly, without a login.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "database/database.h"
#include "foundation/crypto/aes.h"
#include "foundation/format.h"
#include "foundation/settings.h"
#include "login_fixture.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/services/account_names.h"
#include "server/services/intertavrin_queue.h"
#include "server/services/login_arrival.h"
#include "server/services/teleport_invites.h"
#include "server/services/upgrade_notices.h"
#include "tests/server/core/trace_capture.h"

namespace tavrin {
namespace {

using test::LoginTest;
using test::response_fields;
using test::shared_account;

TEST_F(LoginTest, NewAccountWalksTheWholeHandshake) {
  const auto& a = shared_account(0);
  // Empties the queue so that the count of one message at the end of the test covers this login
  // alone.
  take_intertavrin_messages();
  test::trace_capture trace;
  ASSERT_EQ(send(5, test::client_login_job(a.sig)), 0);
  // The signature is not in the database yet, so the server must ask for the public key before it
  // can make a challenge.
  EXPECT_EQ(sent_of(2000025, 5).size(), 1u);
  EXPECT_EQ(session_of(5).login_state(), login_key_needed);

  ASSERT_EQ(send(5, test::public_key_job(a, 0xABCD, 1)), 0);
  auto challenges = sent_of(2000040, 5);
  ASSERT_EQ(challenges.size(), 1u);
  const auto& challenge = challenges[0];
  // Three 16-byte login tokens start at offset 262 of the challenge. A new account has none
  // stored, so all 48 bytes are zero.
  uint8_t zero[48] = {};
  EXPECT_EQ(std::memcmp(challenge.data() + 262, zero, 48), 0);
  EXPECT_EQ(get_u16le(challenge.data() + 260), session_id(5));
  // The low ten bits of a session id are the session's number; the bits above them tell apart
  // successive uses of the same session.
  EXPECT_EQ(session_id(5) & 1023u, 5u);
  // Only the key's owner reads the secret, and the connection is keyed with it.
  uint8_t secret[32];
  ASSERT_TRUE(test::read_challenge_secret(a, challenge, secret));
  ASSERT_EQ(lio.keys[5].size(), 32u);
  EXPECT_EQ(std::memcmp(lio.keys[5].data(), secret, 32), 0);
  EXPECT_EQ(session_of(5).login_state(), login_challenged);

  response_fields f;
  // This token is looked for again below, as the first byte of the account's stored tokens.
  std::memset(f.new_token, 0x42, 16);
  ASSERT_EQ(send(5, test::response_job(f)), 0);
  auto proceed = sent_of(2000062, 5);
  ASSERT_EQ(proceed.size(), 1u);
  ASSERT_EQ(proceed[0].size(), 604u);
  EXPECT_EQ(session_of(5).login_state(), login_done);
  EXPECT_EQ(get_u16le(proceed[0].data() + 4), u'A');
  EXPECT_EQ(get_u32le(proceed[0].data() + 52), 0u);  // name number
  EXPECT_EQ(get_u32le(proceed[0].data() + 108), 0x8000u);
  EXPECT_EQ(get_u32le(proceed[0].data() + 116), 0x2000u);
  EXPECT_EQ(std::memcmp(proceed[0].data() + 144, server_id.data(), 8), 0);
  EXPECT_EQ(get_u32le(proceed[0].data() + 258), 0xFFFFFFFFu);  // crash reports not stored
  // After PROCEED: the blockings (none) on channel 2 and the colours on 6.
  EXPECT_EQ(sent_of(2002000, 5).size(), 1u);
  EXPECT_EQ(sent_of(6950481, 5).size(), 1u);

  account_record account = stored_account(a);
  const uint8_t* p = account.data();
  EXPECT_EQ(get_u16le(p + account_current_name), u'A');
  EXPECT_EQ(p[account_gender], 1);
  EXPECT_EQ(get_u32le(p + account_profile_word), 0xABCDu);
  EXPECT_EQ(get_u32le(p + account_login_day_count), 1u);
  EXPECT_EQ(get_u32le(p + account_activity_passes), 77u);
  EXPECT_EQ(p[account_login_tokens], 0x42);
  EXPECT_EQ(std::memcmp(p + account_public_key, a.key_bytes, 260), 0);
  // The buffer carries the search key in and the found record out, so the key byte is set before
  // the call and the fields are read from the same array after it.
  uint8_t nlq[68] = {0x5E};
  ASSERT_EQ(db_retrieve(server_tables[table_nlq], nlq, sizeof nlq, search_equal, "PRIMARY"), 0);
  EXPECT_EQ(get_u32le(nlq + 20), 4u);
  uint8_t sn[32] = {0x5E};
  // The "sn" key also takes in the signature at offset 16; finding the row proves that it was
  // stored for this account.
  std::memcpy(sn + 16, a.sig, 16);
  EXPECT_EQ(db_retrieve(server_tables[table_sn], sn, sizeof sn, search_equal, "sn"), 0);
  EXPECT_NE(trace.text().find("info: session 5 : (USER=Anna IP=10.0.0.5:40005 DOMAIN=sea/)"),
            std::string::npos)
      << trace.text();
  // The arrival is announced to the own app service.
  auto messages = take_intertavrin_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, 9u);
}

// The stored signature lets the server skip the public key step, so the challenge comes straight
// from the login job and carries the token saved by the earlier login.
TEST_F(LoginTest, KnownAccountIsChallengedAtOnceWithItsTokens) {
  const auto& a = shared_account(0);
  response_fields f;
  std::memset(f.new_token, 0x11, 16);
  ASSERT_FALSE(log_in(3, a, f).empty());
  // Puts the session back to login_new, the state in which a login job is accepted; the account
  // record stays in the database.
  reset_session_state(3);
  ASSERT_EQ(send(3, test::client_login_job(a.sig)), 0);
  auto first = sent_of(2000040, 3);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][262], 0x11);  // token 0
  reset_session_state(3);
  ASSERT_EQ(send(3, test::client_login_job(a.sig)), 0);
  auto second = sent_of(2000040, 3);
  ASSERT_EQ(second.size(), 1u);
  // The session's number is the same in both ids, so they differ by one step above the low ten
  // bits. The cast keeps the difference right when the id wraps: 0x0003 - 0xFC03 is 1024 in 16
  // bits.
  EXPECT_EQ(uint16_t(get_u16le(second[0].data() + 260) - get_u16le(first[0].data() + 260)),
            1024u);
}

// Each row forces a login state and sends a job that does not belong there. The dispatcher must
// give a negative result, disconnect exactly once and send no PROCEED.
TEST_F(LoginTest, RequestsOutOfOrderDisconnect) {
  const auto& a = shared_account(0);
  const auto& b = shared_account(1);
  response_fields f;
  struct step {
    const char* what;
    uint32_t state;
    std::vector<uint8_t> job;
  };
  // In the last row the state is right but the key is not: the session holds the signature of
  // account a while the job brings the key of account b.
  const step steps[] = {
      {"public key before login", login_new, test::public_key_job(a)},
      {"response before login", login_new, test::response_job(f)},
      {"response while key needed", login_key_needed, test::response_job(f)},
      {"login while key needed", login_key_needed, test::client_login_job(a.sig)},
      {"login while challenged", login_challenged, test::client_login_job(a.sig)},
      {"public key while challenged", login_challenged, test::public_key_job(a)},
      {"login when logged in", login_done, test::client_login_job(a.sig)},
      {"another account's key", login_key_needed, test::public_key_job(b)},
  };
  for (const step& s : steps) {
    session_of(7).clear();
    // The signature is set in every row, so the last one fails on the mismatch of the key and not
    // on an empty signature.
    std::memcpy(session_of(7).at(session_signature), a.sig, 16);
    session_of(7).set_login_state(s.state);
    // send() clears only the sent jobs; disconnects add up across rows unless they are cleared
    // here.
    lio.disconnects.clear();
    EXPECT_LT(send(7, s.job), 0) << s.what;
    EXPECT_EQ(lio.disconnects.size(), 1u) << s.what;
    EXPECT_TRUE(sent_of(2000062, 7).empty()) << s.what;
  }
}

TEST_F(LoginTest, TokensRotateAndBadTokensDisconnect) {
  const auto& a = shared_account(0);
  response_fields f;
  // This login creates the account record that set_tokens changes for each row.
  std::memset(f.new_token, 0xA0, 16);
  ASSERT_FALSE(log_in(1, a, f).empty());
  // Fill the stored tokens with t0 = B0, t1 = C0, t2 = D0.
  auto set_tokens = [&](uint8_t t0, uint8_t t1, uint8_t t2) {
    // Reads the whole record and writes it back, so that only the three 16-byte tokens change.
    account_record account = stored_account(a);
    std::memset(account.data() + account_login_tokens, t0, 16);
    std::memset(account.data() + account_login_tokens + 16, t1, 16);
    std::memset(account.data() + account_login_tokens + 32, t2, 16);
    ASSERT_EQ(db_update(server_tables[table_signature2], account.data(), account.size(), "signature"), 0);
  };
  struct row {
    uint8_t number;
    uint8_t new_token;
    bool accepted;
    uint8_t t0, t1, t2;
    const char* trace;
  };
  // An accepted login puts the new token first, drops the one that was used and keeps the others
  // in order: using number 1 on B0, C0, D0 gives 01, B0, D0. Number 255 names no token, so the
  // last one falls out. A number of 3 or a new token that is already stored is refused and leaves
  // all three as they were.
  const row rows[] = {
      {1, 0x01, true, 0x01, 0xB0, 0xD0, nullptr},
      {0, 0x02, true, 0x02, 0xC0, 0xD0, nullptr},
      {2, 0x03, true, 0x03, 0xB0, 0xC0, nullptr},
      {255, 0x04, true, 0x04, 0xB0, 0xC0, nullptr},
      {3, 0x05, false, 0xB0, 0xC0, 0xD0, "error: request.token_nr has bad value 3"},
      {0, 0xC0, false, 0xB0, 0xC0, 0xD0, "error: request.new_token already exists"},
  };
  for (const row& r : rows) {
    // Every row starts from the same tokens, so no result depends on the rotation of the row
    // before.
    set_tokens(0xB0, 0xC0, 0xD0);
    reset_session_state(1);
    test::trace_capture trace;
    response_fields g;
    std::memset(g.new_token, r.new_token, 16);
    g.token_number = r.number;
    bool proceeded = !log_in(1, a, g).empty();
    EXPECT_EQ(proceeded, r.accepted) << int(r.number);
    account_record account = stored_account(a);
    const uint8_t* t = account.data() + account_login_tokens;
    EXPECT_EQ(t[0], r.t0) << int(r.number);
    EXPECT_EQ(t[16], r.t1) << int(r.number);
    EXPECT_EQ(t[32], r.t2) << int(r.number);
    if (r.trace) {
      EXPECT_NE(trace.text().find(r.trace), std::string::npos) << trace.text();
    }
  }
}

TEST_F(LoginTest, SecondLoginReplacesTheFirstAtItsPlace) {
  const auto& a = shared_account(0);
  ASSERT_FALSE(log_in(2, a).empty());
  uint8_t place[16] = {};
  // The 16 bytes are x, y and z as 32-bit values, then the 16-bit heading; the motion after it
  // stays zero.
  put_u32le(place, 0x05001000);
  put_u32le(place + 4, 0x06002000);
  put_u32le(place + 8, 0x00003000);
  put_u16le(place + 12, 0x4000);
  report_place(2, place);
  // Removes the arrival message of the first login, so that the check at the end sees only what
  // the second login adds.
  take_intertavrin_messages();

  response_fields f;
  // The first login stored its new token, and a token that is already stored would be refused.
  f.new_token[0] = 9;
  reach_challenge(9, a);
  ASSERT_EQ(send(9, test::response_job(f)), 0);
  auto kicked = sent_of(1905, 2);
  ASSERT_EQ(kicked.size(), 1u);
  // The kick is the first job that the response causes, ahead of the PROCEED for the new session.
  EXPECT_EQ(lio.sent[0].channel, 0);
  EXPECT_EQ(kicked[0].size(), 4u);
  ASSERT_FALSE(lio.closes.empty());
  EXPECT_EQ(lio.closes.back(), std::make_pair(2u, 0u));
  EXPECT_EQ(session_of(2).login_state(), login_new);
  EXPECT_EQ(session_of(9).login_state(), login_done);
  auto proceed = sent_of(2000062, 9);
  ASSERT_EQ(proceed.size(), 1u);
  // PROCEED carries the arrival place at offset 108 in the layout of the client's report, so the
  // new session starts exactly where the old one stood.
  EXPECT_EQ(std::memcmp(proceed[0].data() + 108, place, 16), 0);
  // The account never left: no second arrival for the scripts.
  EXPECT_TRUE(take_intertavrin_messages().empty());
}

// Equal names are told apart by a number: three accounts called "Anna" get 0, 1 and 2 in the order
// of their logins.
TEST_F(LoginTest, NamesTakeTheLowestFreeNumber) {
  response_fields f;
  f.name = u"Anna";
  for (int n = 0; n < 3; ++n) {
    f.new_token[0] = uint8_t(n + 1);
    auto proceed = log_in(uint32_t(10 + n), shared_account(n), f);
    ASSERT_FALSE(proceed.empty());
    EXPECT_EQ(get_u32le(proceed.data() + 52), uint32_t(n)) << n;
  }
  // Account 0 renames to "Bob": "Anna" (number 0) is still its previous
  // name, so it stays taken.
  session_of(10).clear();
  f.name = u"Bob";
  f.new_token[0] = 0x77;
  auto renamed = log_in(10, shared_account(0), f);
  ASSERT_FALSE(renamed.empty());
  EXPECT_EQ(get_u16le(renamed.data() + 4), u'B');
  EXPECT_EQ(get_u16le(renamed.data() + 56), u'A');  // previous name
  // The record is the name in UTF-16 in the first 48 bytes and its number at offset 48, here still
  // 0.
  uint8_t record[52] = {};
  put_u16le(record, u'A');
  put_u16le(record + 2, u'n');
  put_u16le(record + 4, u'n');
  put_u16le(record + 6, u'a');
  begin_server_transaction();
  EXPECT_TRUE(is_avatar_name_taken(record));
  // Only 0 to 2 were given out, so number 3 is free.
  put_u32le(record + 48, 3);
  EXPECT_FALSE(is_avatar_name_taken(record));
  // Number 1 belongs to the second account as "Anna", so only the lower-case first letter can make
  // this lookup fail.
  put_u32le(record + 48, 1);
  put_u16le(record, u'a');  // case counts
  EXPECT_FALSE(is_avatar_name_taken(record));
  end_server_transaction();
}

TEST_F(LoginTest, AdministratorCodesComeFromTheSettings) {
  uint8_t code[16];
  for (int i = 0; i < 16; ++i) code[i] = uint8_t(0x30 + i);
  uint8_t reference[16];
  // The settings hold no code itself but the code encrypted with itself as the key, written in
  // hex.
  aes_encrypt_block(reference, code, code, 16);
  std::string hex;
  for (uint8_t b : reference) hex += format_string("%02x", uint32_t(b));
  response_fields f;
  // The code goes into slot 2 of the response yet matches reference 4 below: a code's slot need
  // not equal the number of its reference.
  std::memcpy(f.admin_codes + 16 * 2, code, 16);
  // Without references nothing matches.
  auto plain = log_in(4, shared_account(0), f);
  ASSERT_FALSE(plain.empty());
  // Bytes 216 to 223 of PROCEED hold one flag per reference; byte 603 tells whether the account is
  // an administrator at all.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(plain[216 + j], 0) << j;
  EXPECT_EQ(plain[603], 0);
  // Reference 4 (server administrator) matches the code.
  write_settings("admin_code_4 = " + hex + "\n");
  // The file has just been rewritten; without the flush the login could still see the cached
  // settings.
  flush_ini_cache();
  session_of(4).clear();
  f.new_token[0] = 2;
  auto admin = log_in(4, shared_account(0), f);
  ASSERT_FALSE(admin.empty());
  EXPECT_EQ(admin[216 + 4], 1);
  EXPECT_EQ(admin[603], 1);
  // A zero code never matches, whatever the reference.
  uint8_t zero[16] = {}, zero_reference[16];
  aes_encrypt_block(zero_reference, zero, zero, 16);
  hex.clear();
  for (uint8_t b : zero_reference) hex += format_string("%02x", uint32_t(b));
  // Writing replaces the whole file, so reference 4 is gone and only the name can make this login
  // an administrator.
  write_settings("admin_code_3 = " + hex + "\nadmin = Anna\n");
  flush_ini_cache();
  session_of(4).clear();
  f.new_token[0] = 3;
  std::memset(f.admin_codes, 0, sizeof f.admin_codes);
  auto named = log_in(4, shared_account(0), f);
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named[216 + 3], 0);
  EXPECT_EQ(named[603], 1);  // named in the settings
}

TEST_F(LoginTest, SameAddressLinksAccountsUnlessHidden) {
  // Sessions 30 and 31 come from one address; 32 too, but logs in hidden.
  for (uint32_t s : {30u, 31u, 32u}) lio.addresses[s] = make_ipv4_mapped(81, 2, 3, 4);
  response_fields f;
  ASSERT_FALSE(log_in(30, shared_account(0), f).empty());
  f.name = u"Ben";
  ASSERT_FALSE(log_in(31, shared_account(1), f).empty());
  account_record first = stored_account(shared_account(0));
  account_record second = stored_account(shared_account(1));
  // The first account was stored before the second existed, so its link shows that a later login
  // also updates the records of older accounts.
  EXPECT_EQ(std::memcmp(first.data() + account_related_accounts + 16, shared_account(1).sig, 16), 0);
  EXPECT_EQ(std::memcmp(second.data() + account_related_accounts + 16, shared_account(0).sig, 16), 0);

  uint8_t code[16] = {9, 8, 7};
  uint8_t reference[16];
  aes_encrypt_block(reference, code, code, 16);
  std::string hex;
  for (uint8_t b : reference) hex += format_string("%02x", uint32_t(b));
  write_settings("admin_code_3 = " + hex + "\n");
  flush_ini_cache();
  // A code that matches reference 3 makes the login hidden: no session line in the trace and no
  // links, although the address is the same.
  std::memcpy(f.admin_codes, code, 16);
  f.name = u"Cid";
  test::trace_capture trace;
  ASSERT_FALSE(log_in(32, shared_account(2), f).empty());
  EXPECT_EQ(trace.text().find("info: session 32"), std::string::npos) << trace.text();
  account_record hidden = stored_account(shared_account(2));
  uint8_t zero[32] = {};
  EXPECT_EQ(std::memcmp(hidden.data() + account_related_accounts, zero, 32), 0);
}

TEST_F(LoginTest, BannedInstallationIsRefused) {
  uint8_t ban[48] = {0x5E};
  // The time counts units of 100 ns, so the ban ends 10,000,000,000 units, or 1000 seconds, from
  // now.
  put_u64le(ban + 24, current_utc_filetime() + 10000000000ull);
  put_u32le(ban + 32, 1);
  ASSERT_EQ(db_insert(server_tables[table_ban], ban, sizeof ban), 0);
  test::trace_capture trace;
  // log_in() expects a challenge before it sends the response, so the ban takes effect only at the
  // response, which also brings the name seen in the trace.
  EXPECT_TRUE(log_in(6, shared_account(0)).empty());
  EXPECT_NE(trace.text().find("info: session 6 : Anna BANNED"), std::string::npos) << trace.text();
  EXPECT_NE(session_of(6).login_state(), login_done);
  // A ban that has run out only leaves nothing behind.
  put_u64le(ban + 24, current_utc_filetime() - 1);
  // The flags stay nonzero, so a zero in the session afterwards shows that the end time was
  // checked and the flags were not merely copied.
  put_u32le(ban + 32, 3);
  ASSERT_EQ(db_update(server_tables[table_ban], ban, sizeof ban, "PRIMARY"), 0);
  session_of(6).clear();
  response_fields f;
  f.new_token[0] = 5;
  EXPECT_FALSE(log_in(6, shared_account(0), f).empty());
  EXPECT_EQ(session_of(6).u32(session_ban_flags), 0u);
}

TEST_F(LoginTest, ArrivalDomainFromSettingsAndPath) {
  uint8_t domain[732] = {};
  put_u32le(domain, 42);
  put_u16le(domain + 8, u'D');
  domain[328] = domain[329] = 1;
  put_u32le(domain + 330, 0x03008000);
  put_u32le(domain + 334, 0x04008000);
  put_u32le(domain + 338, 0x00001000);
  put_u16le(domain + 342, 0x1234);
  domain[376] = 0xEE;
  ASSERT_EQ(db_insert(server_tables[table_domain5], domain, sizeof domain), 0);
  uint8_t quota[456] = {3, 4};
  // The quota row refers to the domain by its number, 42, at offset 2.
  put_u32le(quota + 2, 42);
  quota[10] = 1;
  ASSERT_EQ(db_insert(server_tables[table_area_quotas], quota, sizeof quota), 0);
  // The setting names the domain's number; its place at offset 330 then becomes the arrival place
  // at offset 108 of PROCEED.
  write_settings("arrival_3d = 42\n");
  auto proceed = log_in(8, shared_account(0));
  ASSERT_FALSE(proceed.empty());
  EXPECT_EQ(get_u32le(proceed.data() + 108), 0x03008000u);
  EXPECT_EQ(get_u16le(proceed.data() + 120), 0x1234u);
  EXPECT_EQ(get_u32le(proceed.data() + 124), 42u);
  EXPECT_EQ(proceed[128], 0xEE);
  EXPECT_EQ(proceed[262], 0);  // no path, no card
  // Logging in again through "/domain42" brings the domain's card.
  session_of(8).clear();
  response_fields f;
  f.path = "/domain42";
  f.new_token[0] = 2;
  auto again = log_in(8, shared_account(0), f);
  ASSERT_FALSE(again.empty());
  // Byte 262 says that a card follows. Its name starts at 263, and the domain's byte 0xEE comes at
  // 262 + 321.
  EXPECT_EQ(again[262], 1);
  EXPECT_EQ(get_u16le(again.data() + 263), u'D');
  EXPECT_EQ(again[262 + 321], 0xEE);
}

TEST(LoginArrival, InvitationPlacesBesideTheInviter) {
  struct row {
    uint16_t heading;
    uint32_t uses;
    int32_t dx, dy;
  };
  // Odd use counts land at positive x and even ones at negative x, and each pair stands 256000
  // further out: use 3 is in the second pair, so y is 512000 + 256000 = 768000.
  const row rows[] = {{0, 3, 127999, 768000}, {0, 0, -127999, 512000}, {0, 1, 127999, 512000}};
  for (const row& r : rows) {
    invitation_place p{0x10000000, 0x20000000, 0x1000, r.heading};
    uint8_t out[16];
    invitation_arrival(p, r.uses, out);
    // The unsigned difference wraps for a place below the inviter's, and the cast turns it back
    // into a negative offset.
    EXPECT_EQ(int32_t(get_u32le(out) - p.x), r.dx) << r.uses;
    EXPECT_EQ(int32_t(get_u32le(out + 4) - p.y), r.dy) << r.uses;
    EXPECT_EQ(get_u32le(out + 8), p.z + 128000) << r.uses;
    // The guest's heading is turned by 0x8000, half of the 16-bit range, from the inviter's
    // heading of 0.
    EXPECT_EQ(get_u16le(out + 12), 0x8000) << r.uses;
  }
  // An invitation used twice gives use counts 0 and 1.
  clear_teleport_invites();
  add_teleport_invite(17, {1, 2, 3, 0});
  invitation_place p;
  // Starts at a value that no use here gives, so the 0 below must have been written by the call.
  uint32_t uses = 99;
  EXPECT_TRUE(take_teleport_invite(17, p, uses));
  EXPECT_EQ(uses, 0u);
  EXPECT_TRUE(take_teleport_invite(17, p, uses));
  EXPECT_EQ(uses, 1u);
  EXPECT_FALSE(take_teleport_invite(18, p, uses));
  clear_teleport_invites();
}

TEST(LoginArrival, PathsAreRead) {
  struct row {
    const char* text;
    arrival_kind kind;
    int64_t number;
  };
  // A kind needs its number: "/domain" alone gives none, as does an unknown word. The number may
  // be negative, and a lone "/" is the root, unlike an empty path.
  const row rows[] = {{"/domain17", arrival_kind::domain, 17},
                      {"/role4", arrival_kind::role, 4},
                      {"/invite-3", arrival_kind::invite, -3},
                      {"/", arrival_kind::root, 0},
                      {"", arrival_kind::none, 0},
                      {"/domain", arrival_kind::none, 0},
                      {"/other5", arrival_kind::none, 0}};
  for (const row& r : rows) {
    // The zero fill ends the text, as the longest row takes 9 of the 16 bytes.
    uint8_t field[16] = {};
    std::memcpy(field, r.text, std::strlen(r.text));
    arrival_path path = parse_arrival_path(field);
    EXPECT_EQ(path.kind, r.kind) << r.text;
    EXPECT_EQ(path.number, r.number) << r.text;
  }
}

}  // namespace
}  // namespace tavrin
