/*
 * Gives built-in bodies access to their arguments and results in the machine's memory, and turns a
 * body's answer into the result of the run. The accessors treat an index past the passed addresses
 * as an argument left out. A status body's answer passes through finish_status_call, which looks
 * at the internal fault flag, then at the slot's own treatment, then at the slot's failing test; a
 * text body's buffer goes to finish_text_call, which stores it in the destination.
 */
#include "script/machine/builtin_contract.h"

#include <cstring>

#include "script/machine/call_preparation.h"

namespace tavrin::script {

string_in_place builtin_call::string_at(int i) const {
  if (i < 0 || static_cast<uint32_t>(i) >= args.address_count) return {};
  return script::string_at(m, args.addresses[i]);
}

uint8_t* builtin_call::bytes_at(int i, uint32_t size) const {
  if (i < 0 || static_cast<uint32_t>(i) >= args.address_count) return nullptr;
  return writable(m, args.addresses[i], size);
}

void builtin_call::vector_at(int i, float out[3]) const {
  out[0] = out[1] = out[2] = 0;
  if (i < 0 || static_cast<uint32_t>(i) >= args.address_count) return;
  const uint8_t* p = readable(m, args.addresses[i], 12);
  if (!p) return;
  for (int k = 0; k < 3; k++) out[k] = as_float(get_u32le(p + 4 * k));
}

uint8_t* builtin_call::result(uint32_t size) const { return writable(m, args.destination, size); }

namespace {
uint8_t* string_units(machine& m, uint32_t address, uint32_t size, uint32_t& room) {
  // A string is a 16-bit length word followed by two-byte units, so a size of 66 gives room for
  // (66 - 2) / 2 = 32 units. The test keeps a size below 2 from wrapping in the unsigned
  // subtraction.
  room = size >= 2 ? (size - 2) / 2 : 0;
  if (room == 0) return nullptr;
  uint8_t* whole = writable(m, address, 2 + 2 * uint64_t{room});
  // The room is cleared with the pointer, so that a caller looping up to the room writes nothing.
  if (!whole) room = 0;
  return whole ? whole + 2 : nullptr;
}
}  // namespace

uint8_t* builtin_call::result_units(uint32_t& room) const {
  return string_units(m, args.destination, args.destination_size, room);
}

uint8_t* builtin_call::out_string_units(int i, uint32_t& room) const {
  room = 0;
  if (i < 0 || static_cast<uint32_t>(i) >= args.address_count) return nullptr;
  return string_units(m, args.addresses[i], args.address_sizes[i], room);
}

void write_error_line(machine& m, std::string_view line) {
  char16_t* out = m.context.error_text;
  size_t n = 0;
  // At most error_text_units - 1 units are copied, which leaves a closing zero. The cast to
  // unsigned char keeps a byte above 127 from being sign-extended into a wrong unit.
  for (; n < line.size() && n + 1 < error_text_units; n++) out[n] = static_cast<unsigned char>(line[n]);
  // A cut line gives up its last copied unit for the newline, so it still ends as a line.
  if (n < line.size() && n > 0) out[n - 1] = u'\n';
  for (; n < error_text_units; n++) out[n] = 0;
}

int32_t report_internal_fault(builtin_call& call, std::string_view text) {
  // The flag outranks the returned -1: the finishing functions test it first and answer
  // E_INTERN_ERROR instead of the slot's code.
  call.internal_fault = true;
  set_error_text(call.m, text);
  return -1;
}

int32_t report_script_object_gone(builtin_call& call) {
  return report_internal_fault(call, "object of the script is gone");
}

void charge_slice(builtin_call& call, uint32_t units) {
  machine& m = call.m;
  // The comparison is made before the addition because a wrapped sum would make a long run look
  // like one that has hardly begun.
  m.slice_used = m.slice_used > UINT32_MAX - units ? UINT32_MAX : m.slice_used + units;
}

runtime_error_code call_site_code(int slot) {
  switch (slot) {
    case slot_of_opcode(P_TOUCHED_AVATAR):
    case slot_of_opcode(P_TOUCHED_MESH_NR):
    case slot_of_opcode(P_TOUCHED_WORLD_POSITION):
    case slot_of_opcode(P_TOUCHED_MESH_POSITION): return E_ONLY_IN_EVENT_TOUCH;
    case slot_of_opcode(P_CLICKING_AVATAR):
    case slot_of_opcode(P_CLICKED_AVATAR): return E_ONLY_IN_EVENT_CLICK_AVATAR;
    case slot_of_opcode(P_COLLISION_AVATAR):
    case slot_of_opcode(P_COLLISION_MESH_NR):
    case slot_of_opcode(P_COLLISION_NORMAL):
    case slot_of_extended(P_COLLISION_FORCE):
    case slot_of_extended(P_COLLISION_OBJECT_ID): return E_ONLY_IN_EVENT_COLLISION;
    case slot_of_opcode(P_SENDER_OBJECT_OWNER): return E_NOT_ALLOWED_IN_THIS_EVENT;
    case slot_of_opcode(P_BEGIN_MOVE): return E_MISSING_END_MOVE;
    case slot_of_opcode(P_MOVE_JOB_OBSOLETE):
    case slot_of_opcode(P_END_MOVE):
    case slot_of_opcode(P_STOP_MOVE):
    case slot_of_opcode(P_JOB_DURATION):
    case slot_of_opcode(P_MOVE_JOB):
    case slot_of_opcode(P_SET_LISTEN_RANGE):
    case slot_of_extended(P_SET_ARM_POWER):
    case slot_of_extended(P_SET_ARM_RANGE): return E_BAD_SEQUENCE;
    case slot_of_extended(P_SUDOKU): return E_INTERN_ERROR;
    case slot_of_extended(P_SET_WEATHER): return E_NO_ACCESS_RIGHTS;
    case slot_of_extended(P_CAMERA_FOCUS_CHECK):
    case slot_of_extended(P_NEW_TELEPORT_INVITE_CODE): return E_ALLOWED_ONLY_FOR_WORN_OBJECT;
    default: return E_BAD_ARGUMENT;
  }
}

value_test value_tested(int slot) {
  switch (slot) {
    // At these slots a negative number can be a plain answer: -5 from P_REZZ_OBJECT_RELATIVE
    // passes, -11 fails.
    case slot_of_opcode(P_SET_OBJECT_WORLD_POSITION): return value_test::equals_minus_1024;
    case slot_of_opcode(P_REZZ_OBJECT_RELATIVE):
    case slot_of_opcode(P_REZZ_OBJECT_ABSOLUTE): return value_test::below_minus_10;
    case slot_of_opcode(P_END_MOVE2): return value_test::equals_minus_99;
    default: return value_test::sign;
  }
}

bool status_fails(int slot, int32_t status) {
  switch (value_tested(slot)) {
    case value_test::equals_minus_1024: return status == -1024;
    case value_test::below_minus_10: return status < -10;
    case value_test::equals_minus_99: return status == -99;
    case value_test::sign: break;
  }
  return status < 0;
}

runtime_error_code finish_status_call(builtin_call& call, int32_t status) {
  if (call.internal_fault) return E_INTERN_ERROR;
  runtime_error_code result = SUCCESS;
  // When the slot has its own treatment, its result is final and nothing is pushed below; a
  // treatment whose built-in yields a value pushes it itself.
  if (after_status_call(call, status, result)) return result;
  const int slot = call.args.slot;
  if (status_fails(slot, status)) return call_site_code(slot);
  if (declaration_of(slot).result == builtin_result::value) {
    // At the slots tested against a value the status is itself the script's value; the others
    // deliver theirs through call.value.
    const bool tested = value_tested(slot) != value_test::sign;
    push_value(call.m, tested ? static_cast<uint32_t>(status) : call.value);
  }
  return SUCCESS;
}

runtime_error_code finish_text_call(builtin_call& call, std::span<const char16_t> buffer) {
  if (call.internal_fault) return E_INTERN_ERROR;
  // A buffer without a zero counts in full.
  size_t length = 0;
  while (length < buffer.size() && buffer[length] != 0) length++;
  return store_string(call.m, call.args.destination, call.args.destination_size,
                      std::u16string_view(buffer.data(), length));
}

}  // namespace tavrin::script
