// script/machine/call_preparation.h: what the machine does around some
// built-in bodies: the values of left-out arguments, the checks made before
// the body is called (a refusal ends the run before the body runs), the
// records and texts built for the body, and the treatment of its answer.
//
// prepare_builtin_call runs for every call, between popping the arguments
// and the body; after_status_call runs inside finish_status_call
// (builtin_contract.h) once a status body has answered.
//
// Threads: the channel-6 thread, inside the run.
#pragma once
#include <cstdint>
#include <span>

#include "script/machine/builtin_calls.h"
#include "script/machine/machine.h"

namespace tavrin::script {

// display_menu's joined texts hold at most this many units.
constexpr uint32_t menu_text_limit = 10240;

// The slot of a one-byte built-in opcode and of an extended index.
constexpr int slot_of_opcode(int opcode) { return opcode - first_builtin_opcode; }
constexpr int slot_of_extended(int index) { return first_extended_slot + index; }

// The constant defaults of left-out value arguments, by slot.
void set_left_out_defaults(std::span<builtin_declaration> declarations);

// The clothes wait before the wearing built-ins: true when the avatar's
// worn items are still on their way, and the run must wait for them. The
// machine answers "no wait" until the world installs its entry.
using clothes_wait_entry = bool (*)(const event_context& event, const uint8_t avatar[16]);
void set_clothes_wait_entry(clothes_wait_entry entry);
bool is_wearing_builtin(int slot, const builtin_args& args);

// Fills the defaults that depend on the run and makes the checks and
// preparations of the slot: SUCCESS to call the body, else the run's
// result (E_WAITING_FOR_CLOTHES: the call is made again later).
runtime_error_code prepare_builtin_call(machine& m, builtin_args& args);

struct builtin_call;
// The slot's own treatment of a status body's answer: true when it
// applied one and set `result`.
bool after_status_call(builtin_call& call, int32_t status, runtime_error_code& result);

}  // namespace tavrin::script
