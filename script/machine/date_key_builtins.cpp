// The machine's date, key and machine built-ins: the calendar on date_time
// records (seven ints; the obsolete $date_time has six), comparisons of keys
// and world ids, the server's id and ports, and the built-ins that end the
// run for the removal of the script's object.
#include <cstring>

#include "platform/clock.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/calendar.h"

namespace tavrin::script {

namespace {

// Object ids with the top bit set are those of worn objects; is_worn_object compares against this
// value.
constexpr uint32_t worn_object_bit = 0x80000000u;

// Reads `count` ints of a record; false after a failed internal check.
bool read_ints(machine& m, uint32_t address, int32_t* out, uint32_t count) {
  // The size is computed in 64 bits so that a large count cannot wrap to a small one. On failure
  // `out` keeps what the caller put there.
  const uint8_t* p = readable(m, address, 4 * uint64_t{count});
  if (!p) return false;
  for (uint32_t k = 0; k < count; k++) out[k] = get_i32le(p + 4 * k);
  return true;
}
void write_ints(machine& m, uint32_t address, const int32_t* values, uint32_t count) {
  uint8_t* p = writable(m, address, 4 * uint64_t{count});
  if (!p) return;
  for (uint32_t k = 0; k < count; k++) put_u32le(p + 4 * k, static_cast<uint32_t>(values[k]));
}

// `fields` is the record size: all seven values are prepared, and the six-int form leaves off the
// milliseconds at the end.
template <uint32_t fields>
runtime_error_code current_time(machine& m, const builtin_args& a) {
  const calendar_time t = utc_time();
  const int32_t values[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds};
  write_ints(m, a.destination, values, fields);
  return SUCCESS;
}

// The day number of the date argument, or -1 when the date is not valid.
int64_t day_of_argument(machine& m, const builtin_args& a) {
  // Only year, month and day are read, so the argument may be either record size, and its time of
  // day plays no part.
  int32_t ymd[3] = {};
  if (!read_ints(m, a.addresses[0], ymd, 3)) return -1;
  const calendar_date date{ymd[0], ymd[1], ymd[2]};
  return is_valid_date(date) ? days_since_1901(date) : -1;
}

runtime_error_code weekday(machine& m, const builtin_args& a) {
  const int64_t day = day_of_argument(m, a);
  if (day < 0) return E_BAD_ARGUMENT;
  // Gives 1 to 7 in a cycle: day 0 gives 2, day 5 gives 7 and day 6 gives 1. The callers' check
  // for a negative day has to come first, as % would otherwise yield a negative remainder.
  push_value(m, static_cast<uint32_t>((day + 1) % 7 + 1));
  return SUCCESS;
}

runtime_error_code nb_days_since_1901(machine& m, const builtin_args& a) {
  const int64_t day = day_of_argument(m, a);
  if (day < 0) return E_BAD_ARGUMENT;
  push_value(m, static_cast<uint32_t>(day));
  return SUCCESS;
}

template <uint32_t fields>
runtime_error_code add_seconds(machine& m, const builtin_args& a) {
  // In the six-int form v[6] stays 0, and it is neither checked nor written back.
  int32_t v[7] = {};
  if (!read_ints(m, a.addresses[0], v, fields)) return SUCCESS;
  const calendar_date date{v[0], v[1], v[2]};
  if (!is_valid_date(date)) return E_BAD_ARGUMENT;
  if (v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59 || v[5] < 0 || v[5] > 59) return E_BAD_ARGUMENT;
  if (fields == 7 && (v[6] < 0 || v[6] > 999)) return E_BAD_ARGUMENT;
  // The first operand makes the whole sum 64-bit; days times 86400 would soon overflow an int. The
  // seconds argument may be negative.
  const int64_t moment = int64_t{days_since_1901(date)} * 86400 + v[3] * 3600 + v[4] * 60 + v[5] + int_arg(a, 0);
  int64_t day = moment / 86400, second_of_day = moment % 86400;
  // Division truncates towards zero, so a moment before day 0 needs a borrow: -1 splits into day 0
  // and second -1, which becomes day -1 and second 86399.
  if (second_of_day < 0) {
    second_of_day += 86400;
    day--;
  }
  calendar_date result;
  // The sum may land on a day the calendar does not cover; the call then fails before anything is
  // written.
  if (!date_of_day(day, result)) return E_BAD_ARGUMENT;
  // Second 3661 of the day becomes 1:01:01. Whole seconds are added, so the milliseconds pass
  // through unchanged.
  const int32_t out[7] = {result.year, result.month, result.day, static_cast<int32_t>(second_of_day / 3600),
                          static_cast<int32_t>(second_of_day / 60 % 60), static_cast<int32_t>(second_of_day % 60), v[6]};
  write_ints(m, a.destination, out, fields);
  return SUCCESS;
}

// Serves keys with 16 bytes and world ids with 8. If either side cannot be read the answer is 0,
// not a match.
template <uint32_t size>
runtime_error_code same_bytes(machine& m, const builtin_args& a) {
  const uint8_t* x = readable(m, a.addresses[0], size);
  const uint8_t* y = readable(m, a.addresses[1], size);
  push_value(m, x && y && std::memcmp(x, y, size) == 0 ? 1 : 0);
  return SUCCESS;
}

runtime_error_code is_null_key(machine& m, const builtin_args& a) {
  const uint8_t* k = readable(m, a.addresses[0], 16);
  // Starts as true and is cleared by the first nonzero byte; a key that cannot be read skips the
  // loop and so counts as null, in contrast to same_bytes.
  bool zero = true;
  for (int i = 0; k && i < 16; i++) zero = zero && k[i] == 0;
  push_value(m, zero ? 1 : 0);
  return SUCCESS;
}

runtime_error_code get_tavrin_id(machine& m, const builtin_args& a) {
  if (uint8_t* p = writable(m, a.destination, 8)) std::memcpy(p, m.context.server_id, 8);
  return SUCCESS;
}

runtime_error_code server_udp_port(machine& m, const builtin_args&) {
  push_value(m, m.context.udp_port);
  return SUCCESS;
}
runtime_error_code server_tcp_port(machine& m, const builtin_args&) {
  // There is no separate TCP setting here: the answer is derived from the UDP port, with 13000
  // giving 80 and any other port returned as it is.
  push_value(m, m.context.udp_port == 13000 ? 80 : m.context.udp_port);
  return SUCCESS;
}

bool is_worn_object(const machine& m) { return m.context.object_id >= worn_object_bit; }

// Only raises the flag in the machine's context; the object is not removed inside the call.
runtime_error_code delete_object(machine& m, const builtin_args&) {
  m.context.remove_object_flag = true;
  return SUCCESS;
}
runtime_error_code is_worn(machine& m, const builtin_args&) {
  push_value(m, is_worn_object(m) ? 1 : 0);
  return SUCCESS;
}
runtime_error_code unwear_self(machine& m, const builtin_args&) {
  // The check comes before the flag is set, so a call from an object that is not worn has no
  // effect beyond the error.
  if (!is_worn_object(m)) return E_ALLOWED_ONLY_FOR_WORN_OBJECT;
  m.context.remove_object_flag = true;
  return SUCCESS;
}
// unwear_object(): the script's own object; with an avatar and an item
// name it belongs to the wearing built-ins.
runtime_error_code unwear_object(machine& m, const builtin_args& a) {
  if (a.address_count == 0) return unwear_self(m, a);
  return fail_with(m, E_INTERN_ERROR, "unwear_object is not served yet");
}

// Shared bodies for entries with a fixed answer: P_BLOCK_AVATAR succeeds and does nothing,
// P_MOVE_JOB_OBSOLETE gives E_BAD_SEQUENCE and P_CV_OBSOLETE gives E_BAD_ARGUMENT.
runtime_error_code no_effect(machine&, const builtin_args&) { return SUCCESS; }
runtime_error_code bad_sequence(machine&, const builtin_args&) { return E_BAD_SEQUENCE; }
runtime_error_code bad_argument(machine&, const builtin_args&) { return E_BAD_ARGUMENT; }

}  // namespace

void add_date_key_builtins(builtin_table& table) {
  // Opcodes and extended functions are numbered separately but share one array. Opcodes count from
  // first_builtin_opcode and extended functions start at first_extended_slot, so a number given to
  // the wrong setter would land in another built-in's slot.
  auto set = [&table](uint8_t opcode, builtin_body body) { table.bodies[opcode - first_builtin_opcode] = body; };
  auto set_extended = [&table](extended_function index, builtin_body body) {
    table.bodies[first_extended_slot + index] = body;
  };
  set(P_NOW_OBSOLETE, current_time<6>);
  set(P_WEEKDAY, weekday);
  set(P_ADD_SECONDS_OBSOLETE, add_seconds<6>);
  set(P_NB_DAYS_SINCE_1901, nb_days_since_1901);
  set(P_DELETE_OBJECT, delete_object);
  set(P_MOVE_JOB_OBSOLETE, bad_sequence);
  set(P_SAME_KEY, same_bytes<16>);
  set(P_BLOCK_AVATAR, no_effect);
  set(P_IS_WORN, is_worn);
  set(P_UNWEAR_OBJECT0, unwear_self);
  set_extended(P_IS_NULL_KEY, is_null_key);
  set_extended(P_SERVER_UDP_PORT, server_udp_port);
  set_extended(P_SERVER_TCP_PORT, server_tcp_port);
  set_extended(P_UNWEAR_OBJECT, unwear_object);
  set_extended(P_CV_OBSOLETE, bad_argument);
  set_extended(P_GET_TAVRIN_ID, get_tavrin_id);
  set_extended(P_SAME_TID, same_bytes<8>);
  // The seven-int forms are extended functions, while the six-int forms keep their own opcodes;
  // both come from the same templates.
  set_extended(P_NOW, current_time<7>);
  set_extended(P_ADD_SECONDS, add_seconds<7>);
}

}  // namespace tavrin::script
