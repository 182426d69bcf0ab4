// The one table of the world's handlers and of the world steps the server
// core calls, each next to the function that serves it.
#include "server/world/world_bindings.h"

#include "server/world/area_map_log.h"
#include "server/world/area_notification.h"
#include "server/world/domain_records.h"
#include "server/world/free_parcels.h"
#include "server/world/territory_map.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_world_rows(dispatch_table& table) {
  // Land and territory.
  table.bind(REQUEST_TYPE_GET_FREE_AREA_LIST, treat_request_get_free_area_list);
  table.bind(REQUEST_TYPE_AREA_SHORT_INFO_CHANGED, treat_request_area_short_info_changed);
}

void bind_world_hooks(server_hooks& hooks) {
  // Land and territory.
  TAVRIN_BIND_HOOK(hooks, update_area_grid, territory_changes);
  TAVRIN_BIND_HOOK(hooks, get_area_notification_info, get_area_notification_info);
  TAVRIN_BIND_HOOK(hooks, world_rented_fraction, world_rented_fraction);
  TAVRIN_BIND_HOOK(hooks, copy_free_area_list, copy_free_area_list);
  // Domains.
  TAVRIN_BIND_HOOK(hooks, domain_enter_info, build_domain_enter_info);
}

}  // namespace tavrin
