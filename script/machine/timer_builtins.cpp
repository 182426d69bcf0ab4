// start_timer and area_time_offset: a timer row for the running script,
// and the local time of the script's area.
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/mesh_builtins.h"
#include "script/machine/move_builtins.h"
#include "script/machine/particle_builtins.h"
#include "script/machine/placement_builtins.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "script/machine/timers.h"
#include "server/world/area_quotas.h"

namespace tavrin::script {

namespace {

// start_timer(nr, seconds): the machine has checked nr (0..15); a timer of
// the same number is started again.
int32_t start_timer(builtin_call& call) {
  // The object id fills the low 32 bits and the item number the high ones: object 5, item 2 gives
  // 0x0000000200000005. Scripts of different items in one object thus keep separate timers.
  const script_key key = uint64_t{call.event().object_id} | uint64_t{call.event().item_number} << 32;
  // The index counts the numeric arguments whatever their type: 0 is the timer number, 1 the
  // seconds.
  start_script_timer(key, call.float_at(1), static_cast<uint32_t>(call.int_at(0)));
  // Starting a timer again costs the same as starting a new one.
  charge_slice(call, slice_cost_per_row);
  return 0;
}

int32_t area_time_offset(builtin_call& call) {
  uint16_t area = 0;
  if (!script_object_area(call.event(), area)) return report_script_object_gone(call);
  // The result travels in call.value; the return value is only the status. Just the low 8 bits of
  // the area count, so areas that differ only in the high byte share one local time.
  call.value = static_cast<uint32_t>(area_local_time(static_cast<uint8_t>(area)));
  return 0;
}

}  // namespace

void add_timer_builtins(builtin_table& table) {
  table.bodies[slot_of_opcode(P_START_TIMER)] = status_builtin<start_timer>;
  table.bodies[slot_of_opcode(P_AREA_TIME_OFFSET)] = status_builtin<area_time_offset>;
}

const builtin_table& server_builtins() {
  // Built once, at the first call, and constant afterwards; C++ makes that first initialization
  // thread-safe. The returned reference stays valid while the program runs.
  static const builtin_table table = [] {
    // Starts from the machine's own table. Each add function writes its bodies into slots of this
    // copy, so where two write the same slot the later call wins.
    builtin_table built = machine_builtins();
    add_timer_builtins(built);
    add_move_builtins(built);
    add_mesh_builtins(built);
    add_placement_builtins(built);
    add_particle_builtins(built);
    add_object_world_builtins(built);
    add_item_builtins(built);
    add_storage_builtins(built);
    add_money_builtins(built);
    add_world_builtins(built);
    add_weather_builtins(built);
    add_clone_builtins(built);
    add_app_builtins(built);
    add_ray_builtins(built);
    add_avatar_builtins(built);
    add_seat_builtins(built);
    add_chat_builtins(built);
    add_teleport_builtins(built);
    add_blocking_builtins(built);
    add_sound_builtins(built);
    add_wearing_builtins(built);
    add_animation_builtins(built);
    add_game_builtins(built);
    add_tcp_builtins(built);
    return built;
  }();
  return table;
}

}  // namespace tavrin::script
