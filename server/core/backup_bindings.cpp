#include "server/core/backup_bindings.h"

#include "server/core/remote_backup.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_backup_rows(dispatch_table& table) {
  table.bind(REQUEST_TYPE_GET_SERVER_BACKUP, treat_request_get_server_backup);
}

void bind_backup_hooks(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, send_event_get_backup, send_event_get_backup);
  TAVRIN_BIND_HOOK(hooks, end_backup_transfer, end_backup_transfer);
}

}  // namespace tavrin
