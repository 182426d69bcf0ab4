/*
 * Connects job types and hooks to the functions that serve them; it holds no state of its own.
 */
#include "server/core/backup_bindings.h"

#include "server/core/lag_report.h"
#include "server/core/log_fetch.h"
#include "server/core/money_history.h"
#include "server/core/remote_backup.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_backup_rows(dispatch_table& table) {
  table.bind(REQUEST_TYPE_GET_SERVER_BACKUP, treat_request_get_server_backup);
  table.bind(REQUEST_TYPE_GET_LOD_CHALLENGE, treat_request_get_lod_challenge);
  table.bind(REQUEST_TYPE_GET_LODS, treat_request_get_lods);
  table.bind(REQUEST_TYPE_MONEY_TRIM1, treat_request_money_trim1);
  table.bind(REQUEST_TYPE_MONEY_TRANS2, treat_request_money_trans2);
  table.bind(REQUEST_TYPE_MONEY_TRANS_ACK1, treat_request_money_trans_ack1);
  table.bind(REQUEST_TYPE_GET_LAG_INFO, treat_request_get_lag_info);
}

// The channel loop's constructor checks that every hook is bound, so these have to be set before a
// channel_loop is made.
void bind_backup_hooks(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, send_event_get_backup, send_event_get_backup);
  // Channel 7 calls this as the second step when a session has room to send, after
  // reply_load_containers_slow has succeeded.
  TAVRIN_BIND_HOOK(hooks, end_backup_transfer, end_backup_transfer);
  TAVRIN_BIND_HOOK(hooks, release_money_intervals, release_money_intervals);
}

}  // namespace tavrin
