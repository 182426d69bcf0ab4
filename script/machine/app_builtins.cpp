// register_app and query_app: a worn object registers an app of its wearer
// on the wearer's home servers, or asks a user's home servers where his app
// runs; the answers come back as APP_RESPONSE and APP_FRIEND events.
#include <cstring>

#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/sessions.h"
#include "server/services/app_service.h"

namespace tavrin::script {

namespace {

constexpr uint32_t friend_list_size = 320;  // 20 keys
constexpr int32_t highest_app_status = 2;

// The app name of argument 0 for a worn object: 0 and its wearer, or -1
// after a line.
int32_t app_call(builtin_call& call, uint8_t app[script_name_size], uint32_t& wearer) {
  if (require_worn_object(call) < 0) return -1;
  const string_in_place text = call.string_at(0);
  if (make_item_name(app, script_text{text.units, text.length}) < 0) return report_failure(call, "app name invalid");
  const int32_t session = wearer_session(call.object_id());
  if (session < 0) return report_script_object_gone(call);
  wearer = static_cast<uint32_t>(session);
  return 0;
}

int32_t register_app(builtin_call& call) {
  uint8_t app[script_name_size];
  uint32_t wearer = 0;
  if (app_call(call, app, wearer) < 0) return -1;
  const int32_t status = call.int_at(0);
  if (status < 0 || status > highest_app_status) return report_failure(call, "bad status, must be 0, 1 or 2");
  uint8_t friends[friend_list_size] = {};
  if (const uint8_t* list = call.bytes_at(1, friend_list_size)) std::memcpy(friends, list, friend_list_size);
  session_state& session = session_of(wearer);
  session.set_u8(session_app_registered, 1);
  register_app_at_home_servers(app, static_cast<uint32_t>(status), friends, session.at(session_signature),
                               call.object_id());
  return 0;
}

int32_t query_app(builtin_call& call) {
  uint8_t app[script_name_size];
  uint32_t wearer = 0;
  if (app_call(call, app, wearer) < 0) return -1;
  uint8_t user[16] = {};
  if (const uint8_t* key = call.bytes_at(1, 16)) std::memcpy(user, key, 16);
  query_app_at_home_servers(app, user, call.object_id());
  return 0;
}

}  // namespace

void add_app_builtins(builtin_table& table) {
  table.bodies[slot_of_extended(P_REGISTER_APP)] = status_builtin<register_app>;
  table.bodies[slot_of_extended(P_QUERY_APP)] = status_builtin<query_app>;
}

}  // namespace tavrin::script
