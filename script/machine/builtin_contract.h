// script/machine/builtin_contract.h: how a built-in's body meets the
// interpreter.
//
// A body is written in one of four forms, fixed per built-in:
//   status  int32_t body(builtin_call&): 0 (or a length) on success, a
//           negative value after one error line; a value result is given
//           through call.value, a record result through call.result();
//   scalar  uint32_t body(builtin_call&): the value pushed as it is; never
//           ends the run;
//   record  void body(builtin_call&, std::span<uint8_t>): fills the zeroed
//           result record; never ends the run;
//   text    void body(builtin_call&, std::span<char16_t>): fills a zeroed
//           buffer of a fixed number of units; the text ends at the first
//           zero; E_STRING_TOO_LONG when it does not fit its destination.
// The adapters below (status_builtin<body> ...) turn a body into the
// builtin_body the table holds.
//
// A body never chooses the run's result: a negative status ends the run
// with the code of its call site (call_site_code), or as the few built-ins
// tested against a value say (value_tested). One exception is the body's
// own inconsistency (the script's object gone, an index out of range):
// report_internal_fault ends the run with E_INTERN_ERROR.
//
// Bodies whose work grows with the world charge the run's slice with
// charge_slice: about one unit per row or item visited, 1000 per object
// created or item given, so that a loop of such calls suspends.
//
// Threads: the channel-6 thread, inside the run.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/format.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/machine.h"

namespace tavrin::script {

// Slice units charged by bodies whose work grows with the world.
constexpr uint32_t slice_cost_per_row = 1;
constexpr uint32_t slice_cost_per_object_created = 1000;
constexpr uint32_t slice_cost_per_item_given = 1000;

// What a body sees of its call.
struct builtin_call {
  machine& m;
  const builtin_args& args;
  uint32_t value = 0;           // a status body's value result
  bool internal_fault = false;  // set by report_internal_fault

  event_context& event() const { return m.context; }
  uint32_t object_id() const { return m.context.object_id; }
  bool worn() const { return static_cast<int32_t>(m.context.object_id) < 0; }
  int32_t int_at(int i) const { return int_arg(args, i); }
  float float_at(int i) const { return float_arg(args, i); }
  bool bool_at(int i) const { return (args.values[i] & 0xFF) != 0; }
  // A string argument (address argument i) read in place; empty when left out.
  string_in_place string_at(int i) const;
  // `size` bytes of a structure or out argument (address argument i); null
  // when it was left out or after a failed internal check.
  uint8_t* bytes_at(int i, uint32_t size) const;
  // A vector argument as three floats; the zero vector when left out.
  void vector_at(int i, float out[3]) const;
  // The record result's `size` bytes, or null.
  uint8_t* result(uint32_t size) const;
  // The units of a string result that the body writes itself, and their
  // room ((size - 2) / 2); null (room 0) when there is no room.
  uint8_t* result_units(uint32_t& room) const;
  // The same for a written string argument (address argument i).
  uint8_t* out_string_units(int i, uint32_t& room) const;
};

using status_body = int32_t (*)(builtin_call& call);
using scalar_body = uint32_t (*)(builtin_call& call);
using record_body = void (*)(builtin_call& call, std::span<uint8_t> result);
using text_body = void (*)(builtin_call& call, std::span<char16_t> buffer);

// Writes `line` (already "error: ...\n") into the event's zero-filled
// error text, cut to its 120 units.
void write_error_line(machine& m, std::string_view line);

// Formats "error: <format>\n" with the program's formatter and returns -1.
template <typename... Args>
int32_t report_failure(builtin_call& call, std::string_view format, const Args&... args) {
  std::string line = "error: ";
  line += format_string(format, args...);
  line += "\n";
  write_error_line(call.m, line);
  return -1;
}
// The body found itself inconsistent: "error: <text>\n" and E_INTERN_ERROR.
int32_t report_internal_fault(builtin_call& call, std::string_view text);
// The script's own object or attachment is gone while its event runs.
int32_t report_script_object_gone(builtin_call& call);

// Adds units to the run's slice count (saturating).
void charge_slice(builtin_call& call, uint32_t units);

// The run result of a failing body at the call site of `slot`.
runtime_error_code call_site_code(int slot);

// Built-ins whose int result is tested against a value: the failing test.
enum class value_test : uint8_t { sign, equals_minus_1024, below_minus_10, equals_minus_99 };
value_test value_tested(int slot);
// Whether `status` fails at `slot`.
bool status_fails(int slot, int32_t status);

// What follows a status body's answer (call_preparation.cpp holds the
// mappings of single built-ins).
runtime_error_code finish_status_call(builtin_call& call, int32_t status);
runtime_error_code finish_text_call(builtin_call& call, std::span<const char16_t> buffer);

template <status_body body>
runtime_error_code status_builtin(machine& m, const builtin_args& args) {
  builtin_call call{m, args};
  const int32_t status = body(call);
  return finish_status_call(call, status);
}

template <scalar_body body>
runtime_error_code scalar_builtin(machine& m, const builtin_args& args) {
  builtin_call call{m, args};
  push_value(m, body(call));
  return call.internal_fault ? E_INTERN_ERROR : SUCCESS;
}

template <uint32_t size, record_body body>
runtime_error_code record_builtin(machine& m, const builtin_args& args) {
  builtin_call call{m, args};
  uint8_t* out = call.result(size);
  if (!out) return SUCCESS;  // the failed check ends the run
  body(call, std::span<uint8_t>(out, size));
  return call.internal_fault ? E_INTERN_ERROR : SUCCESS;
}

template <uint32_t units, text_body body>
runtime_error_code text_builtin(machine& m, const builtin_args& args) {
  builtin_call call{m, args};
  char16_t buffer[units] = {};
  body(call, std::span<char16_t>(buffer, units));
  return finish_text_call(call, std::span<const char16_t>(buffer, units));
}

}  // namespace tavrin::script
