// server/services/log_fetch.h: an administrator's tool fetches the crash report
// and the server journal (LLG rows) over channel 6.
//
// GET_LOD_CHALLENGE draws a fresh 32-byte key, sends it enciphered under the
// built-in log key and makes it the connection's job key, so that only a
// holder of the log key's private half can go on talking on it. Each
// connection has a fetch state of its own (its slot's, marked with its
// session id) until it is dropped (forget_log_fetch) or challenges again; a
// challenge on one connection never touches another's. GET_LODS from a
// connection that was not challenged disconnects it and sends nothing.
//
// GET_LODS asks for the crash report ("CRASH-REPORT.TXT" in the current
// folder; day 1 deletes it first) or for the journal rows of one day from a
// sequence number on, at most 10485760 bytes of UTF-16 text per reply.
//
// Both handlers and forget_log_fetch run on the channel-6 thread.
#pragma once
#include <cstdint>

#include "foundation/crypto/public_key.h"
#include "protocol/jobs_operations.h"

namespace tavrin {

constexpr uint32_t log_reply_header_size = reply_get_lods::head_size;
constexpr uint32_t log_reply_max_data = 10485760;
constexpr const char* crash_report_file = "CRASH-REPORT.TXT";

int32_t treat_request_get_lod_challenge(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_lods(uint8_t channel, uint32_t session, const uint8_t* job);
// The connection of `session` was dropped.
void forget_log_fetch(uint32_t session);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: the challenge uses this key instead of the built-in one
// (nullptr restores it).
void set_log_key_for_tests(const public_key* key);
#endif

}  // namespace tavrin
