// The first three steps of the login: CLIENT_LOGIN, PUBLIC_KEY and the
// challenge; the journal texts of the entry.
#include "server/services/login_handshake.h"

#include <cstring>

#include "database/key_encoding.h"
#include "foundation/assert.h"
#include "foundation/bytes.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/public_key.h"
#include "foundation/crypto/random.h"
#include "foundation/crypto/signature.h"
#include "protocol/jobs_login.h"
#include "server/core/login_settings.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/upgrade_notices.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

void send_type_only(uint8_t channel, uint32_t session, uint32_t type) {
  uint8_t job[4];
  put_u32le(job, type);
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
}

void send_server_upgrade_needed(uint8_t channel, uint32_t session) {
  uint8_t job[reply_server_upgrade_needed::size];
  put_u32le(job, REPLY_TYPE_SERVER_UPGRADE_NEEDED);
  put_u16le(job + reply_server_upgrade_needed::version, uint16_t(login_protocol_version));
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
}

void send_client_upgrade_needed_32bit(uint8_t channel, uint32_t session) {
  // Size 0 is sent whatever the client's version; only the wide login goes through
  // send_client_upgrade_needed.
  uint8_t job[reply_client_upgrade_needed::size];
  put_u32le(job, REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
  put_u32le(job + reply_client_upgrade_needed::executable_size, 0);
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
}

// 32 random bytes whose last 16 become the signature enciphered under them.
void make_session_secret(session_state& s) {
  // The session's signature must already be set, since it is the block enciphered here.
  uint8_t* secret = s.at(session_secret);
  gen_random(32, secret);
  uint8_t key[16];
  // The key is copied out first because the cipher writes its result over the same 16 bytes.
  std::memcpy(key, secret + 16, 16);
  aes_encrypt_block(secret + 16, s.at(session_signature), key, 16);
}

int32_t answer_other_version(uint8_t channel, uint32_t session, uint32_t type, uint32_t version) {
  // Called only for a version other than 305. The type separates the two login variants: the
  // 32-bit twin gets a plain notice in both directions, the wide one a server upgrade when it is
  // newer or a client upgrade when it is older.
  bool wide = type == REQUEST_TYPE_CLIENT_LOGIN;
  if (version > login_protocol_version) {
    if (!wide) {
      send_server_upgrade_needed(channel, session);
      return 0;
    }
    return start_server_upgrade(session, channel) < 0 ? -1 : 0;
  }
  if (!wide) {
    send_client_upgrade_needed_32bit(channel, session);
    return 0;
  }
  // Version 211 loses encryption here, 212 keeps it. The switch comes before the notice so that it
  // is in force when the notice is sent.
  if (version < oldest_encrypted_version) server_io().set_connection_no_encryption(connection_number{session});
  send_client_upgrade_needed(session, channel);
  return 0;
}

}  // namespace

int32_t treat_request_client_login(uint8_t channel, uint32_t session, const uint8_t* job) {
  session_state& s = session_of(session);
  // A second CLIENT_LOGIN on a connection already under way is refused before anything in its
  // session is wiped.
  if (s.login_state() != login_new) return -1;
  s.clear();
  uint32_t type = get_u32le(job);
  uint32_t version = get_u16le(job + request_client_login::version);
  if (version != login_protocol_version) return answer_other_version(channel, session, type, version);
  // In upgrade-only mode the client's own job is echoed as the answer and no login begins; the
  // state does not advance.
  if (current_login_modes().upgrade_only) {
    server_io().put_job(channel_number{channel}, connection_number{session}, job, client_login_size);
    return 0;
  }
  // Set before make_session_secret, which enciphers it into the secret.
  std::memcpy(s.at(session_signature), job + request_client_login::signature, 16);
  make_session_secret(s);
  account_record account{};
  // The signature at the start of the record is the search key; the found row then fills the rest.
  std::memcpy(account.data(), job + request_client_login::signature, 16);
  if (!find_row(server_tables[table_signature2], account.data(), account.size(), search_equal,
                "signature")) {
    send_type_only(channel, session, REPLY_TYPE_PUBLIC_KEY_NEEDED);
    TAVRIN_ASSERT(s.login_state() == login_new);
    s.set_login_state(login_key_needed);
    return 0;
  }
  // For a known account the stored key is used, so the client skips the PUBLIC_KEY step and gets
  // its stored tokens back in the challenge.
  std::memcpy(s.at(session_public_key), account.data() + account_public_key, public_key_size);
  return send_challenge(account.data() + account_login_tokens, session, channel);
}

int32_t treat_request_public_key(uint8_t channel, uint32_t session, const uint8_t* job) {
  session_state& s = session_of(session);
  if (s.login_state() != login_key_needed) return -1;
  signature digest;
  compute_signature_of_pair(job + request_public_key::public_key, digest);
  // The key must hash to the signature claimed in CLIENT_LOGIN; otherwise a client could name one
  // account and be challenged under another key.
  if (std::memcmp(digest.bytes, s.at(session_signature), 16) != 0) return -1;
  std::memcpy(s.at(session_public_key), job + request_public_key::public_key, public_key_size);
  // Kept in the session because the account row is not created until the RESPONSE, where
  // create_account picks up both values.
  s.set_u32(session_profile_word, get_u32le(job + request_public_key::profile_word));
  s.set_u8(session_gender, job[request_public_key::gender]);
  // An account without a row has no tokens yet, so the challenge carries 48 zero bytes.
  static const uint8_t no_tokens[48] = {};
  return send_challenge(no_tokens, session, channel);
}

int32_t send_challenge(const uint8_t tokens[48], uint32_t session, uint8_t channel) {
  session_state& s = session_of(session);
  public_key key;
  public_key_from_bytes(s.at(session_public_key), key);
  if (!public_key_is_valid(key)) return -1;
  bignum enciphered;
  if (compute_challenge_key(s.at(session_secret), enciphered, key) < 0) return -1;
  uint8_t job[challenge_size] = {};
  put_u32le(job, REPLY_TYPE_CHALLENGE);
  bignum_to_bytes(enciphered, 256, job + reply_challenge::enciphered_secret);
  std::atomic<uint16_t>& generation = session_generation(session);
  // Each challenge adds 1024, so the low ten bits never change and the value repeats after 64
  // challenges (64 * 1024 = 65536). The step is made before session_id is read, so the reply
  // carries the id valid after it.
  generation.store(uint16_t(generation.load() + 1024));
  put_u16le(job + reply_challenge::session_id, session_id(session));
  std::memcpy(job + reply_challenge::tokens, tokens, 48);
  put_u64le(job + reply_challenge::time, current_utc_filetime());
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
  // The keys change only after the challenge is queued: the client has to read the secret from
  // that job before it can use the new keys.
  server_io().set_connection_keys(connection_number{session}, s.at(session_secret));
  // Two steps lead here: CLIENT_LOGIN for a known account, PUBLIC_KEY for a new one.
  TAVRIN_ASSERT(s.login_state() == login_new || s.login_state() == login_key_needed);
  s.set_login_state(login_challenged);
  return 0;
}

const char* application_name(uint8_t kind) {
  static const char* const names[] = {"S", "3D", "2d", "android"};
  // The kind is a byte taken from the client's job, so values from 4 up must not index the table.
  return kind < 4 ? names[kind] : "?";
}

std::string field_text(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && bytes[i] != 0; ++i)
    out += bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : char(bytes[i]);
  return out;
}

static void append_ascii(std::u16string& out, std::string_view text) {
  // Each byte becomes one unit, with no UTF-8 decoding. The cast through uint8_t keeps bytes above
  // 0x7F from being sign-extended: 0xE9 becomes U+00E9, not U+FFE9.
  for (char c : text) out += char16_t(uint8_t(c));
}

// Each alias is either empty or brings its own leading blank, so the parts join without
// separators. Build 12 is shown as VERSION=305.12.
std::u16string format_entry_line(const entry_line_parts& p) {
  std::u16string line = p.full_name + p.alias_1 + p.alias_2;
  append_ascii(line, " ENTERS (IP=" + p.address + ":" + std::to_string(p.port) + " DOMAIN=");
  line += p.area;
  append_ascii(line, " ACCOUNT=" + p.account + " COMPUTER=" + p.computer + " APP=" +
                         p.application + " VERSION=" + std::to_string(login_protocol_version) +
                         "." + std::to_string(p.build) + ")");
  return line;
}

}  // namespace tavrin
