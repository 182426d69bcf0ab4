/*
 * Surrounds the built-in bodies with the work that depends on the slot. Before the body,
 * prepare_builtin_call completes the arguments in place and may refuse the call; after a status
 * body, after_status_call maps the status to a run result and sets the lengths of strings whose
 * units the body wrote. The two halves depend on each other: the minimum sizes tested before the
 * body are those that the lengths set afterwards need. The clothes wait goes through one function
 * pointer shared by all runs.
 */
#include "script/machine/call_preparation.h"

#include <cstring>

#include "script/machine/avatar_lookup.h"
#include "script/machine/builtin_contract.h"

namespace tavrin::script {

namespace {

// Defaults are stored as int32_t, so floats are given by their bit patterns.
constexpr int32_t float_one = 0x3F800000;     // 1.0f
constexpr int32_t float_twenty = 0x41A00000;  // 20.0f

// read_line, fetch and navigate write into their destination's units: a
// string(0) (its length word alone) has no room and is refused.
constexpr uint32_t text_destination_minimum = 4;

// While this is null, check_clothes_wait lets the calls through.
clothes_wait_entry clothes_wait = nullptr;

bool inside(float v, float low, float high) { return v >= low && v <= high; }  // a NaN is outside

// set_mesh_uv(mesh_nr, mode, u, v, ping_pong, one_shot, perlin): the
// passed count must suit the mode.
bool mesh_uv_arguments_fit(uint32_t count, int32_t mode) {
  if (mode < 0 || mode > 5) return false;
  // Mode 0 takes 2 or 7 values. By the tests that follow, modes 1 and 2 take 4 or 7, mode 3 takes
  // 4 to 7, and modes 4 and 5 take 4, 5 or 7.
  if (mode == 0) return count == 2 || count == 7;
  if (count < 4) return false;
  if ((count == 5 || count == 6) && mode < 3) return false;
  return count != 6 || mode == 3;
}

// The passed menu texts (address arguments 1..) joined without separators.
runtime_error_code join_menu_texts(machine& m, builtin_args& args) {
  // The text is built afresh for the call; address argument 0 is the avatar and is not part of it.
  args.joined_text.clear();
  for (uint32_t k = 1; k < args.address_count; k++) {
    const string_in_place text = string_at(m, args.addresses[k]);
    // The sum is tested before anything is appended, so the joined text stays within the limit;
    // exactly menu_text_limit units are still accepted. A refusal leaves no partial text behind.
    if (args.joined_text.size() + text.length > menu_text_limit) {
      args.joined_text.clear();
      return fail_with(m, E_BAD_ARGUMENT, "menu text is too long");
    }
    for (uint32_t i = 0; i < text.length; i++) args.joined_text.push_back(static_cast<char16_t>(get_u16le(text.units + 2 * i)));
  }
  return SUCCESS;
}

// The count of units before the first zero, at most `limit`.
uint32_t zero_ended_length(const uint8_t* units, uint32_t limit) {
  // The limit is tested before the unit is read, so a text without a zero is not read past its
  // room.
  uint32_t n = 0;
  while (n < limit && get_u16le(units + 2 * n) != 0) n++;
  return n;
}

// Sets the length of the string at `address` to the zero-ended text of its
// units, at most `limit` long.
void set_zero_ended_length(machine& m, uint32_t address, uint32_t limit) {
  // The whole room is checked, not just the length word, because the search for the zero may read
  // all of it: 66 bytes for a limit of 32.
  uint8_t* p = writable(m, address, 2 + 2 * uint64_t{limit});
  if (p) put_u16le(p, static_cast<uint16_t>(zero_ended_length(p + 2, limit)));
}

void set_length(machine& m, uint32_t address, uint32_t length) {
  // The range checked covers the units the new length lays claim to, though only the length word
  // is written.
  uint8_t* p = writable(m, address, 2 + 2 * uint64_t{length});
  if (p) put_u16le(p, static_cast<uint16_t>(length));
}

runtime_error_code check_clothes_wait(machine& m, const builtin_args& args) {
  // With no entry installed, no avatar argument or no readable key there is nobody to ask about,
  // and the call goes on.
  if (!clothes_wait || args.address_count == 0) return SUCCESS;
  const uint8_t* avatar = readable(m, args.addresses[0], 16);
  if (!avatar) return SUCCESS;
  return clothes_wait(m.context, avatar) ? E_WAITING_FOR_CLOTHES : SUCCESS;
}

}  // namespace

void set_left_out_defaults(std::span<builtin_declaration> all) {
  // The slot indexes the span unchecked, so the span must reach the highest slot set here.
  auto set = [&all](int slot, int index, int32_t value) { all[static_cast<size_t>(slot)].value_defaults[index] = value; };
  for (int opcode : {P_PLAY_SOUND, P_START_AMBIANT_SOUND}) {
    set(slot_of_opcode(opcode), 0, float_one);
    set(slot_of_opcode(opcode), 1, float_twenty);
  }
  set(slot_of_extended(P_UNWEAR_TEXTURE), 0, -1);
  set(slot_of_extended(P_UNWEAR_TEXTURE), 1, -1);
  set(slot_of_extended(P_ITEM_NAME), 0, 1);
  // set_mesh_uv, move_job, set_mesh_light, load_data_from_inventory, the
  // permanent flags of the wearing built-ins and teleport_to_tavrin2's
  // domain default to 0, as every other left-out value.
}

void set_clothes_wait_entry(clothes_wait_entry entry) { clothes_wait = entry; }

bool is_wearing_builtin(int slot, const builtin_args& args) {
  switch (slot) {
    case slot_of_opcode(P_WEAR_OBJECT0):
    case slot_of_extended(P_WEAR_OBJECT):
    case slot_of_extended(P_WEAR_TEXTURE):
    case slot_of_extended(P_UNWEAR_TEXTURE):
    case slot_of_extended(P_WEAR_OVERRIDE_ANIMATION):
    case slot_of_extended(P_WEAR_SHAPE):
    case slot_of_extended(P_UNWEAR_SHAPE):
    case slot_of_extended(P_NEXT_WORN_OBJECT): return true;
    case slot_of_extended(P_UNWEAR_OBJECT): return args.address_count == 2;  // without arguments: the script's own object
    default: return false;
  }
}

// Runs before the body and changes args in place, so the body sees the completed values. Cases
// that break go on to the clothes wait at the end; those that return skip it.
runtime_error_code prepare_builtin_call(machine& m, builtin_args& args) {
  switch (args.slot) {
    case slot_of_opcode(P_OBJECT_OWNER):
    case slot_of_opcode(P_OBJECT_OWNER_DATE):
    case slot_of_opcode(P_OBJECT_NAME):
      // Without an argument these built-ins ask about the script's own object.
      if (args.value_count == 0) args.values[0] = m.context.object_id;
      break;
    case slot_of_opcode(P_START_TIMER):
      if (int_arg(args, 0) < 0 || int_arg(args, 0) > 15) return E_BAD_ARGUMENT;
      break;
    case slot_of_opcode(P_SET_MESH_POSITION): {
      const uint8_t* p = readable(m, args.addresses[0], 12);
      if (!p) break;
      // The second and third components change places: (1, 2, 3) is handed on as (1, 3, 2). The
      // script's own vector stays as it was.
      args.swapped_vector[0] = as_float(get_u32le(p));
      args.swapped_vector[1] = as_float(get_u32le(p + 8));
      args.swapped_vector[2] = as_float(get_u32le(p + 4));
      break;
    }
    case slot_of_opcode(P_SET_MESH_UV):
      if (!mesh_uv_arguments_fit(args.value_count, int_arg(args, 1))) return E_BAD_ARGUMENT;
      break;
    case slot_of_opcode(P_SET_LISTEN_RANGE):
      // Both ends are allowed, and a NaN is refused because it fails both comparisons.
      if (!inside(float_arg(args, 0), 0.0f, 256.0f)) return E_BAD_ARGUMENT;
      break;
    case slot_of_opcode(P_READ_LINES):
      // The size test also protects after_status_call, which subtracts 2 from the destination
      // size.
      if (int_arg(args, 0) < 1 || args.destination_size < text_destination_minimum) return E_BAD_ARGUMENT;
      break;
    case slot_of_opcode(P_FETCH):
    case slot_of_extended(P_NAVIGATE):
      if (args.destination_size < text_destination_minimum) return E_BAD_ARGUMENT;
      break;
    case slot_of_opcode(P_PLAY_SOUND):
    case slot_of_opcode(P_START_AMBIANT_SOUND):
      if (!inside(float_arg(args, 0), 0.0f, 1.0f) || !inside(float_arg(args, 1), 0.0f, 1024.0f)) return E_BAD_ARGUMENT;
      // The flag is what tells the two sound built-ins apart in the arguments.
      args.ambient_flag = args.slot == slot_of_opcode(P_START_AMBIANT_SOUND) ? 1 : 0;
      break;
    case slot_of_opcode(P_DISPLAY_MENU_MULTIPLE): return join_menu_texts(m, args);
    case slot_of_opcode(P_COMPTE_EST_BON):
      // 66 bytes are a length word and 32 units, the limit after_status_call scans up to.
      if (args.address_sizes[2] < 66) return E_STRING_TOO_LONG;
      break;
    case slot_of_opcode(P_IMAGE):
      // 20 bytes are a length word and the 9 units that after_status_call announces.
      if (args.destination_size < 20) return E_STRING_TOO_LONG;
      break;
    case slot_of_extended(P_SUDOKU):
      // 164 bytes are a length word and 81 units, for each of the two strings.
      if (args.address_sizes[0] < 164 || args.address_sizes[1] < 164) return E_STRING_TOO_LONG;
      break;
    case slot_of_extended(P_CHESS_PLAY):
      // The first text must have exactly 4 units; 102 and 30 bytes are length words with 50 and 14
      // units.
      if (string_at(m, args.addresses[0]).length != 4 || args.address_sizes[1] < 102 || args.address_sizes[2] < 30)
        return E_STRING_TOO_LONG;
      break;
    case slot_of_extended(P_NEXT_WORN_OBJECT):
      if (args.destination_size < 66) return E_STRING_TOO_LONG;
      break;
    default: break;
  }
  return is_wearing_builtin(args.slot, args) ? check_clothes_wait(m, args) : SUCCESS;
}

// Answering false leaves the status to the common path of finish_status_call; answering true makes
// `result` final, so a value the script expects must be pushed here.
bool after_status_call(builtin_call& call, int32_t status, runtime_error_code& result) {
  machine& m = call.m;
  const builtin_args& args = call.args;
  result = SUCCESS;
  switch (args.slot) {
    case slot_of_opcode(P_READ_LINES):
    case slot_of_opcode(P_FETCH):
    case slot_of_extended(P_NAVIGATE):
      if (status < 0) {
        result = E_BAD_ARGUMENT;
      } else if (static_cast<uint32_t>(status) > (args.destination_size - 2) / 2) {
        report_internal_fault(call, "text result longer than its room");
        result = E_INTERN_ERROR;
      } else {
        set_length(m, args.destination, static_cast<uint32_t>(status));
      }
      return true;
    case slot_of_opcode(P_GIVE_INVENTORY):
      // Only a successful gift is charged.
      if (status < 0) result = E_BAD_ARGUMENT;
      else charge_slice(call, give_inventory_charge);
      return true;
    case slot_of_opcode(P_IMAGE):
      if (status < 0) result = E_BAD_ARGUMENT;
      else set_length(m, args.destination, 9);
      return true;
    case slot_of_extended(P_SUDOKU):
      if (status < 0) {
        result = E_INTERN_ERROR;
      } else {
        set_length(m, args.addresses[0], 81);
        set_length(m, args.addresses[1], 81);
      }
      return true;
    case slot_of_extended(P_CHESS_PLAY):
      // The lengths are set and the status is pushed whatever its sign: the script judges the
      // answer itself.
      set_zero_ended_length(m, args.addresses[1], 50);
      set_zero_ended_length(m, args.addresses[2], 14);
      push_value(m, static_cast<uint32_t>(status));
      return true;
    case slot_of_opcode(P_COMPTE_EST_BON):
      // The status has no influence on the run here; the text alone carries the answer.
      set_zero_ended_length(m, args.addresses[2], 32);
      return true;
    case slot_of_extended(P_NEXT_WORN_OBJECT):
      if (status < 0) result = E_BAD_ARGUMENT;
      else set_zero_ended_length(m, args.destination, 32);
      return true;
    case slot_of_extended(P_AVATAR_KEY):
      // Any other status goes through the common path.
      if (status != avatar_key_walk_unfinished) return false;
      result = E_TIME_SLICE_EXHAUSTED;  // the walk goes on in the next run
      return true;
    case slot_of_extended(P_CAST_RAY):
      // The script gets the reverse of the status: 0 pushes 1, and 1 pushes 0.
      if (status == 0 || status == 1) push_value(m, status == 0 ? 1 : 0);
      else if (status == 2) result = E_TIME_SLICE_EXHAUSTED;  // the call is made again in the next run
      else result = E_BAD_ARGUMENT;
      return true;
    default: return false;
  }
}

}  // namespace tavrin::script
