// The blocking built-ins: a placed object keeps avatars out of a space
// around it, tells how it blocks one avatar, and lists the avatars it
// blocks.
#include <cstring>
#include <span>

#include "foundation/bytes.h"
#include "script/machine/avatar_blocking.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/server_builtins.h"
#include "server/core/tables/layout_blocking.h"

namespace tavrin::script {

namespace {

constexpr uint32_t key_size = 16;
constexpr float space_bound = 256.0f;
// The options within read_blocking's 40 bytes.
constexpr uint32_t entry_options = 12;

const uint8_t zero_key[key_size] = {};

const uint8_t* key_at(builtin_call& call, int i) {
  const uint8_t* key = call.bytes_at(i, key_size);
  return key ? key : zero_key;
}

// Each coordinate within -256..256 metres (a NaN is outside).
bool read_space(const uint8_t* bytes, float space[6]) {
  if (!bytes) return false;
  for (int i = 0; i < 6; i++) {
    space[i] = get_f32le(bytes + 4 * i);
    if (!(space[i] >= -space_bound && space[i] <= space_bound)) return false;
  }
  return true;
}

int32_t block_avatar_options(builtin_call& call) {
  if (refuse_worn_object(call) < 0) return -1;
  float space[6];
  if (!read_space(call.bytes_at(1, space_size), space)) return -1;
  if (!block_avatars(call.event(), key_at(call, 0), call.object_id(), call.int_at(0), space))
    return report_script_object_gone(call);
  return 0;
}

uint32_t avatar_block_options(builtin_call& call) {
  if (call.worn()) return 0;
  uint8_t entry[blocking_entry_size];
  read_blocking(key_at(call, 0), call.object_id(), entry);
  return get_u32le(entry + entry_options);
}

void next_avatar_blocked(builtin_call& call, std::span<uint8_t> out) {
  if (call.worn()) return;
  next_blocked_avatar(call.object_id(), key_at(call, 0), out.data());
}

}  // namespace

void add_blocking_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_BLOCK_AVATAR_OPTIONS), status_builtin<block_avatar_options>);
  set(slot_of_opcode(P_AVATAR_BLOCK_OPTIONS), scalar_builtin<avatar_block_options>);
  set(slot_of_opcode(P_NEXT_AVATAR_BLOCKED), record_builtin<key_size, next_avatar_blocked>);
}

}  // namespace tavrin::script
