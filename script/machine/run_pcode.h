// script/machine/run_pcode.h: the p-code interpreter's one entry.
//
// run_pcode continues a script from the saved registers at the start of its
// state block for one time slice and returns one of the 19 run results. It
// has no memory of its own between runs: the registers, the three stacks and
// the locals live in the state and parameter blocks, which the caller keeps
// (and stores while the script is suspended).
//
//   first run of an event: pc = entry, heights 0, parameters pushed
//        |
//        v
//   run_pcode --E_TIME_SLICE_EXHAUSTED / E_WAITING_FOR_CLOTHES--> suspended
//        |   ^--------------------- next run ---------------------'
//        +--SUCCESS-----------> event done (globals stored)
//        '--any other result--> run over (error report from pc)
//
// Every address, height and offset read from the blocks is checked: a
// damaged image or state ends the run with E_INTERN_ERROR and the text
// "error: internal check failed: <what> at <pc>\n", never a crash or an
// endless run. Threads: the server's channel-6 thread, one run at a time.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "script/compiler/pcode_format.h"

namespace tavrin::script {

// Lengths of the blocks the caller provides for a run.
constexpr uint32_t state_block_size = 1051044;  // the compiled first MiB, then the event area
constexpr uint32_t param_block_size = 65536;
constexpr uint32_t event_parameter_limit = 2464;
constexpr uint32_t error_text_units = 120;
constexpr uint32_t default_slice_limit = 4000;
constexpr uint32_t give_inventory_charge = 1000;

// The move job a script builds between begin_move and end_move.
struct open_move_job {
  bool open = false;
  std::vector<uint8_t> bytes;
};

// The event being run: what the built-ins read of it and write into it.
struct event_context {
  uint32_t object_id = 0;  // 0x80000000 and above: an object worn by an avatar
  uint32_t item_number = 0;
  uint32_t event_number = 0;
  uint8_t parameters[event_parameter_limit] = {};
  uint32_t parameter_length = 0;
  bool remove_object_flag = false;
  char16_t error_text[error_text_units] = {};  // "error: ...\n", zero-padded
  open_move_job move;
  uint8_t server_id[8] = {};
  uint32_t udp_port = 0;
  void* host = nullptr;  // for the bodies of the host that runs the machine
};

// The four blocks of a running script (segments 0..3).
struct run_blocks {
  std::span<const uint8_t> code;
  std::span<uint8_t> globals;
  std::span<uint8_t> state;
  std::span<uint8_t> params;
};

struct machine;
struct builtin_args;
struct fused_code;
// A built-in's body: reads its popped arguments and returns a result
// (SUCCESS to go on). Bodies of the host are filled into a builtin_table.
using builtin_body = runtime_error_code (*)(machine& m, const builtin_args& args);
struct builtin_table {
  builtin_body bodies[223] = {};
};
// The machine's own built-ins (text, conversions, numbers, dates, keys);
// the other slots are empty.
const builtin_table& machine_builtins();

struct run_options {
  const builtin_table* builtins = nullptr;  // null: machine_builtins()
  uint32_t slice_limit = default_slice_limit;
  // The instruction starts of the checked image (check_code_image); when
  // given, a resumed pc and return positions must be starts.
  const std::vector<bool>* instruction_starts = nullptr;
  // The same image decoded into straight-line sequences (fused_code.h),
  // carried out whole where they start; null: none.
  const fused_code* fused = nullptr;
  // Every instruction by the checked handlers alone, without the loop's
  // fast paths: the reference those are compared with.
  bool checked_steps_only = false;
};

runtime_error_code run_pcode(const run_blocks& blocks, event_context& context, const run_options& options = {});

// The name of a built-in slot in the language ("itos", "$concat", ...).
const char* builtin_name(int slot);

}  // namespace tavrin::script
