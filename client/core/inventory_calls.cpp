#include "client/core/inventory_calls.h"

#include "client/core/cached_containers.h"
#include "client/core/client_login.h"
#include "client/core/container_download_queue.h"
#include "client/core/installation_keys.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"

namespace tavrin {

namespace {

void fetch_picture(const uint8_t signature[16]) {
  if (is_picture_level_cached(signature, best_picture_level)) return;
  download_queue().queue_container_request(cached_picture_kind, best_picture_level, signature);
}

}  // namespace

inventory_client_calls client_core_inventory_calls() {
  inventory_client_calls calls;
  calls.has_installation_keys = keys_ready;
  calls.has_valid_avatar_name = profile_has_valid_name;
  calls.profile_gender = get_profile_gender;
  calls.own_signature = get_own_signature;
  calls.connected_server_id = [] { return login_state().server_identity; };
  calls.send_server_job = put_server_job;
  calls.fetch_cached_picture = fetch_picture;
  return calls;
}

}  // namespace tavrin
