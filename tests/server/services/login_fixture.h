// tests/server/services/login_fixture.h: a server database, a fake transport
// that also records the login's key and encryption calls, a settings file
// of the test's own, and helpers that walk the login of a scripted client.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "login_client.h"
#include "server/core/dispatch.h"
#include "server/core/login_settings.h"
#include "server/core/server_clock.h"
#include "server/core/sessions.h"
#include "server/services/login_handshake.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {

class login_io : public fake_server_io {
 public:
  void set_connection_keys(connection_number connection,
                           const uint8_t secret[connection_keys_size]) override {
    keys[to_index(connection)].assign(secret, secret + connection_keys_size);
  }
  void set_connection_no_encryption(connection_number connection) override {
    unencrypted.push_back(to_index(connection));
  }
  void get_connection_address(connection_number connection, net_address& address,
                              uint16_t& port) override {
    uint32_t session = to_index(connection);
    address = make_ipv4_mapped(10, 0, 0, uint8_t(session));
    port = uint16_t(40000 + session);
    auto it = addresses.find(session);
    if (it != addresses.end()) address = it->second;
  }
  std::map<uint32_t, std::vector<uint8_t>> keys;
  std::map<uint32_t, net_address> addresses;
  std::vector<uint32_t> unencrypted;
};

// Key pairs are slow to make: every test shares the same three.
inline const client_account& shared_account(int n) {
  static std::unique_ptr<client_account> accounts[3];
  if (!accounts[n]) accounts[n] = make_client_account(1024);
  return *accounts[n];
}

class LoginTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    for (uint32_t i = 0; i < 64; ++i) lio.active[i] = true;
    lio.used = 64;
    load_server_id();
    settings_path_ = (folder_ / "login.ini").string();
    write_settings("");
    set_login_settings_file(settings_path_);
    set_login_modes_override(&modes);
  }
  void TearDown() override {
    set_login_modes_override(nullptr);
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  void write_settings(const std::string& lines) {
    std::ofstream(settings_path_) << "[settings]\n" << lines;
  }
  // Runs one job through the dispatcher; the handler's result.
  int32_t send(uint32_t session, const std::vector<uint8_t>& job) {
    lio.sent.clear();
    return handle_server_job(2, session, job).result;
  }
  // The client reports its avatar at a place (x, y, z, heading, motion) on
  // channel 0, as the relay takes it.
  void report_place(uint32_t session, const uint8_t place[16]) {
    std::vector<uint8_t> job(52, 0);
    put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
    std::memcpy(job.data() + 4, place, 16);
    EXPECT_EQ(handle_server_job(0, session, job).result, 0);
  }
  // The jobs sent on a channel since the last send(), of one type.
  std::vector<std::vector<uint8_t>> sent_of(uint32_t type, uint32_t session) const {
    std::vector<std::vector<uint8_t>> out;
    for (const sent_job& j : lio.sent)
      if (j.session == session && j.job.size() >= 4 && get_u32le(j.job.data()) == type)
        out.push_back(j.job);
    return out;
  }
  // CLIENT_LOGIN (and PUBLIC_KEY when asked for): the challenge.
  std::vector<uint8_t> reach_challenge(uint32_t session, const client_account& a) {
    EXPECT_EQ(send(session, client_login_job(a.sig)), 0);
    if (!sent_of(2000025, session).empty()) {
      EXPECT_EQ(send(session, public_key_job(a)), 0);
    }
    auto challenges = sent_of(2000040, session);
    EXPECT_EQ(challenges.size(), 1u);
    return challenges.empty() ? std::vector<uint8_t>() : challenges[0];
  }
  // The whole login: the PROCEED job (empty when refused).
  std::vector<uint8_t> log_in(uint32_t session, const client_account& a,
                              const response_fields& f = {}) {
    reach_challenge(session, a);
    if (send(session, response_job(f)) < 0) return {};
    auto proceed = sent_of(2000062, session);
    return proceed.empty() ? std::vector<uint8_t>() : proceed[0];
  }
  account_record stored_account(const client_account& a) {
    account_record account{};
    std::memcpy(account.data(), a.sig, 16);
    EXPECT_EQ(db_retrieve(server_tables[table_signature2], account.data(), account.size(),
                          search_equal, "signature"),
              0);
    return account;
  }

  login_io lio;
  login_modes modes;
  std::string settings_path_;
};

}  // namespace tavrin::test
