/*
 * Books one session's activity on two rows: experience and a pass count on the account, credit and
 * rentable areas on the installation. credit_session_activity finds the account by the session's
 * signature, then the installation by the serial kept in that account row. Both rows are changed
 * in local buffers and written back only after both were found. recheck_session_ban works apart
 * from this, on the session's ban flags.
 */
#include "server/core/activity_credit.h"

#include <cstring>

#include "database/key_encoding.h"
#include "foundation/program_error.h"
#include "protocol/jobs_profiles.h"
#include "server/core/ban_flags.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "transport/job_types.h"

namespace tavrin {

// The groups do not add up: a mask of 0x10100 gives 12, not 18, because the highest test that
// holds returns first.
uint32_t activity_points(uint32_t mask) {
  if (mask >= 0x1000000u) return 24;
  if (mask >= 0x10000u) return 12;
  if (mask >= 0x100u) return 6;
  return 3;
}

uint32_t get_server_day() { return get_server_time(1); }

// The daily trade comes before this pass's own credit, and the day is stamped even when no trade
// follows. With 5 credits on the day's first pass nothing is traded; a mask from 0x10000 up then
// makes it 6, which wait for the next server day.
static void credit_installation(uint8_t* quota, uint32_t server_day, uint32_t mask,
                                uint32_t activity_passes) {
  if (get_u32le(quota + nlq_last_credited_day) != server_day) {
    put_u32le(quota + nlq_last_credited_day, server_day);
    uint32_t credit = get_u32le(quota + nlq_credit);
    if (credit >= 6) {
      put_u32le(quota + nlq_credit, credit - 6);
      int32_t allowed = int32_t(get_u32le(quota + nlq_areas_allowed));
      // At 128 areas or more the 6 credits are still spent but nothing is added. A grant of 2 at
      // 127 ends at 129.
      if (allowed < 128) {
        bool generous = core_hooks().world_rented_fraction() < 0.5f && activity_passes >= 32768;
        put_u32le(quota + nlq_areas_allowed, uint32_t(allowed + (generous ? 2 : 1)));
      }
    }
  }
  // Read again because the trade above may have lowered it; earning stops at 42.
  uint32_t credit = get_u32le(quota + nlq_credit);
  if (mask >= 0x10000u && credit < 42) put_u32le(quota + nlq_credit, credit + 1);
}

void credit_session_activity(uint32_t session, uint32_t server_day, uint32_t mask) {
  table_handle accounts = server_tables[table_signature2];
  account_record account{};
  std::memcpy(account.data(), session_of(session).at(session_signature), 16);
  if (!find_row(accounts, account.data(), account.size(), search_equal, "signature"))
    program_error("credit_session_activity: the session's account is missing");
  uint8_t* a = account.data();
  float experience = get_f32le(a + account_experience) + float(activity_points(mask)) / 12.0f;
  put_f32le(a + account_experience, experience);
  uint32_t passes = get_u32le(a + account_activity_passes) + 1;
  put_u32le(a + account_activity_passes, passes);

  table_handle quotas = server_tables[table_nlq];
  uint8_t quota[nlq_row_size] = {};
  std::memcpy(quota, a + account_last_serial, 16);
  if (!find_row(quotas, quota, sizeof quota, search_equal, "PRIMARY"))
    program_error("credit_session_activity: the installation row is missing");
  // The pass count passed here already includes this pass.
  credit_installation(quota, server_day, mask, passes);
  update_row(accounts, account.data(), account.size(), "signature");
  update_row(quotas, quota, sizeof quota, "PRIMARY");
}

void send_add_experience(uint32_t session) {
  uint8_t job[event_add_experience_to_profile::size];
  put_u32le(job, EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE);
  put_u64le(job + event_add_experience_to_profile::time, current_utc_filetime());
  server_io().put_job(channel_number{4}, connection_number{session}, job, sizeof job);
}

void recheck_session_ban(uint32_t session) {
  session_state& s = session_of(session);
  if (read_ban_flags(session) == 0) return;
  uint8_t ban[ban_row_size] = {};
  std::memcpy(ban, s.at(session_serial), 16);
  // Without a ban row the flags stay as they are; they are cleared only when a row's expiry lies
  // strictly before now.
  if (!find_row(server_tables[table_ban], ban, sizeof ban, search_equal, "PRIMARY")) return;
  if (get_u64le(ban + ban_expiry) < current_utc_filetime()) write_ban_flags(session, 0);
}

}  // namespace tavrin
