/*
 * Compiles a script from source, runs its events in memory and renders the outcome as text.
 * load_script has to succeed first: it fills the image, the instruction starts, the fused code and
 * the memory blocks that run_event hands to run_pcode. Those blocks stay in the instance, so a
 * later event sees the globals an earlier one left. Said lines gather there too, across events,
 * until describe_outcome prints them with the globals.
 */
#include "script/machine/script_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"
#include "script/compiler/compiler.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/check_code_image.h"

namespace tavrin::script {

namespace {

// Finds the instance through the context's host pointer, which load_script sets, so an instance
// must stay at its address once it is loaded.
runtime_error_code keep_said_line(machine& m, const builtin_args& a) {
  auto* instance = static_cast<script_instance*>(m.context.host);
  instance->said.push_back(load_string(m, a.addresses[0]));
  return SUCCESS;
}

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 32 && unit < 127) {
      out.push_back(static_cast<char>(unit));
    } else {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned{unit});
      out += escape;
    }
  }
  return out;
}

// What a stored suspension keeps: the globals, the compiled part of the
// state block and the parameter block's used part. The working blocks are
// scrambled in between, so that a run relies on nothing else.
void store_and_reload(script_instance& instance) {
  // The sizes in the image header are capped at the real block sizes, so the copies below stay
  // inside the blocks.
  const size_t state_used = std::min<size_t>(get_u32le(instance.image.data() + header_state_size), instance.state.size());
  const size_t params_used = std::min<size_t>(get_u32le(instance.image.data() + header_param_block_size), instance.params.size());
  const std::vector<uint8_t> globals = instance.globals;
  const std::vector<uint8_t> state(instance.state.begin(), instance.state.begin() + static_cast<std::ptrdiff_t>(state_used));
  const std::vector<uint8_t> params(instance.params.begin(), instance.params.begin() + static_cast<std::ptrdiff_t>(params_used));
  std::fill(instance.globals.begin(), instance.globals.end(), 0xA5);
  std::fill(instance.state.begin(), instance.state.begin() + static_cast<std::ptrdiff_t>(state_used), 0xA5);
  std::fill(instance.params.begin(), instance.params.begin() + static_cast<std::ptrdiff_t>(params_used), 0xA5);
  std::copy(globals.begin(), globals.end(), instance.globals.begin());
  std::copy(state.begin(), state.end(), instance.state.begin());
  std::copy(params.begin(), params.end(), instance.params.begin());
}

}  // namespace

std::string load_script(std::u16string_view source, script_instance& instance, bool compiled_by_owner) {
  char error_line[compile_error_line_size] = {};
  std::unique_ptr<compiled_script> image;
  if (compile_script(source, error_line, nullptr, 0, nullptr, &image, compiled_by_owner) != 0) {
    // strnlen bounds the read by the buffer, and the trailing line break goes so that the caller
    // gets a bare message.
    std::string line(error_line, strnlen(error_line, sizeof error_line));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  instance.image = image->bytes;
  // The check also fills the instruction starts that decode_fused_code reads, so decoding has to
  // come after it.
  const std::string fault = check_code_image(instance.image, &instance.starts);
  if (!fault.empty()) return "refused: " + fault;
  instance.fused = decode_fused_code(instance.image, instance.starts);
  instance.globals.assign(get_u32le(instance.image.data() + header_bss_size), 0);
  instance.state.assign(state_block_size, 0);
  instance.params.assign(param_block_size, 0);
  instance.builtins = machine_builtins();
  // Bodies are indexed from the first built-in opcode. This has to follow the assignment of the
  // whole table, which would otherwise put the machine's own body back.
  instance.builtins.bodies[P_SAY - first_builtin_opcode] = keep_said_line;
  instance.context->host = &instance;
  return "";
}

event_outcome run_event(script_instance& instance, uint32_t event_number, uint32_t slice_limit, bool copy_between_runs,
                        uint32_t run_limit) {
  event_outcome outcome;
  const uint32_t entries = get_u32le(instance.image.data() + header_event_entries);
  // The event table holds one 16-bit entry per event, so event 3 is read 6 bytes into it. Numbers
  // past the table and entries of 0 both mean no handler, and the outcome then keeps its defaults:
  // SUCCESS with 0 runs.
  const uint32_t entry = event_number < entries ? get_u16le(instance.image.data() + event_table_offset + 2 * event_number) : 0;
  if (entry == 0) return outcome;
  put_u32le(instance.state.data() + register_pc, entry);
  // Each event starts with empty stacks, even when the event before it stopped with an error
  // halfway.
  for (uint32_t r : {register_value_height, register_return_height, register_address_height}) {
    put_u32le(instance.state.data() + r, 0);
  }
  event_context& context = *instance.context;
  context.event_number = event_number;
  context.remove_object_flag = false;
  std::fill(std::begin(context.error_text), std::end(context.error_text), u'\0');
  run_options options;
  options.builtins = &instance.builtins;
  options.slice_limit = slice_limit;
  options.instruction_starts = &instance.starts;
  options.fused = &instance.fused;
  for (;;) {
    const runtime_error_code result =
        run_pcode({instance.image, instance.globals, instance.state, instance.params}, context, options);
    if (copy_between_runs) store_and_reload(instance);
    outcome.runs++;
    outcome.result = result;
    // Only these two results are suspensions; any other ends the event. The limit is tested after
    // a run, so at least one run takes place, and an event cut off by it reports the suspension as
    // its result.
    if ((result != E_TIME_SLICE_EXHAUSTED && result != E_WAITING_FOR_CLOTHES) || outcome.runs >= run_limit) break;
  }
  for (char16_t unit : context.error_text) {
    if (unit == 0) break;
    outcome.error_text.push_back(static_cast<char>(unit < 128 ? unit : '?'));
  }
  return outcome;
}

std::string describe_outcome(const script_instance& instance, const event_outcome& outcome) {
  std::string out = "result ";
  out += runtime_result_names[static_cast<size_t>(outcome.result)];
  out += "\n";
  for (const std::u16string& line : instance.said) out += "said " + narrow(line) + "\n";
  // The globals up to their last non-zero int.
  size_t used = instance.globals.size();
  while (used > 0 && instance.globals[used - 1] == 0) used--;
  // Rounds up to whole 4-byte ints: a last non-zero byte at index 4 gives used 5, which becomes 8.
  // The cap matters when the global memory is not a multiple of 4 bytes.
  used = std::min(instance.globals.size(), (used + 3) / 4 * 4);
  out += "globals";
  if (used) out += " ";
  for (size_t i = 0; i < used; i++) {
    const uint8_t byte = instance.globals[i];
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", unsigned{byte});
    out += hex;
  }
  return out + "\n";
}

}  // namespace tavrin::script
