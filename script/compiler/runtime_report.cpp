/*
 * Turns the memory blocks of a failed run into a readable listing of variables while the script is
 * compiled a second time. build_error_positions takes code positions from the saved registers and
 * the return stack. begin_report has to run before code is generated, because the dumps climb the
 * frame and owner links it sets. report_positions then runs at each instruction, and when the one
 * just finished covers a listed position, the variables in scope at its statement are printed.
 * report_state carries the text, the cut flag and the previous instruction from call to call.
 */
#include "script/compiler/runtime_report.h"

#include <algorithm>
#include <cstring>

#include "foundation/format.h"
#include "foundation/program_error.h"
#include "script/compiler/emitter.h"
#include "script/compiler/pcode_format.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

// Little-endian and without a range check, so the caller makes sure that four bytes exist at `at`.
// The bytes 10 02 00 00 (hex) give 528. The cast keeps the top byte's shift out of the sign bit of
// int.
uint32_t read_u32(std::span<const uint8_t> b, uint64_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

const char* result_name(int32_t code) {
  if (code < 0 || code >= runtime_result_count) program_error("runtime report: bad run result");
  return runtime_result_names[static_cast<size_t>(code)];
}

// ---- Appending to the report ----

void append_units(report_state& r, std::u16string_view units) {
  // After the cut further text is dropped here, so callers need no check of their own; the loops
  // test `cut` just to stop early.
  if (r.cut) return;
  if (r.text->size() + units.size() > report_unit_limit) {
    // Fills the text up to the limit: with 262140 units present and 10 to add, the first 4 go in
    // and then the notice. The inner min keeps the subtraction from wrapping if the text is
    // already longer than the limit.
    r.text->append(units.substr(0, report_unit_limit - std::min(report_unit_limit, r.text->size())));
    static constexpr char notice[] = "\n*** REPORT CUT: TOO LONG ***\n";
    // The - 1 leaves out the literal's terminating zero.
    r.text->append(std::begin(notice), std::end(notice) - 1);
    r.cut = true;
    return;
  }
  r.text->append(units);
}

// The report's own texts are ASCII.
void append_ascii(report_state& r, const std::string& text) {
  append_units(r, std::u16string(text.begin(), text.end()));
}

// ---- Linking frames ----

void link_frame(frame* f, node* owner);

// Descends into the frames a statement can own. Frames that are absent are null, and link_frame
// ignores those, so no test of the statement kind is needed except for `body`.
void link_statement(node* n) {
  link_frame(n->inner, n);
  link_frame(n->then_frame, n);
  link_frame(n->else_frame, n);
  link_frame(n->init_frame, n);
  link_frame(n->condition_frame, n);
  link_frame(n->step_frame, n);
  if (n->kind == nk_while || n->kind == nk_for || n->kind == nk_function || n->kind == nk_event) link_frame(n->body, n);
  link_frame(n->parameters, n);
  for (case_group& group : n->groups) link_frame(group.statements, n);
}

// Sets the two links that the scope walk climbs: node to frame, and frame to owner. It recurses
// with link_statement, so the call depth follows the nesting of the script.
void link_frame(frame* f, node* owner) {
  if (!f) return;
  f->owner = owner;
  for (node* n = f->first_node; n; n = n->next) {
    n->containing_frame = f;
    if (is_statement_kind(n->kind) || n->kind == nk_function || n->kind == nk_event) link_statement(n);
  }
}

// ---- Reading values ----

// The bytes of a segment named by an address word, or empty.
std::span<const uint8_t> segment_of(const failed_run& run, uint32_t segment_number) {
  switch (segment_number) {
    case segment_code: return run.code;
    case segment_bss: return run.globals;
    case segment_state: return run.state;
    case segment_params: return run.params;
    default: return {};
  }
}

// `size` bytes at `offset` of a block, or empty when they do not lie inside it.
std::span<const uint8_t> bytes_at(std::span<const uint8_t> block, uint64_t offset, uint64_t size) {
  // The offset is tested first so that the subtraction cannot wrap. In a block of 100 bytes,
  // offset 98 and size 4 fail because 4 > 2, with no sum that could overflow.
  if (offset > block.size() || size > block.size() - offset) return {};
  return block.subspan(offset, size);
}

// Climbs from frame to owner until a function or event is met. A node outside routines reaches the
// program node, whose frame is null, and gives null.
const node* routine_of(const node* n) {
  for (const frame* f = n->containing_frame; f && f->owner; f = f->owner->containing_frame) {
    if (f->owner->kind == nk_function || f->owner->kind == nk_event) return f->owner;
  }
  return nullptr;
}

// ---- Printing ----

void print_value(report_state& r, const node* type, std::span<const uint8_t> bytes, int indent);

void print_string(report_state& r, const node* t, std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) {
    append_ascii(r, "<undefined>");
    return;
  }
  const uint32_t length = bytes[0] | bytes[1] << 8;
  // The length counts 16-bit units after a 2-byte prefix, so 5 units need 12 bytes. A stored
  // length beyond the declared maximum or the bytes at hand is treated as damaged data, not
  // shortened.
  if ((t->kind == nk_sized_string && length > t->max_length) || 2 + 2 * uint64_t{length} > bytes.size()) {
    append_ascii(r, "<undefined>");
    return;
  }
  std::string text = "\"";
  for (uint32_t i = 0; i < length; i++) {
    const uint32_t unit = bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8;
    // Units outside printable ASCII appear as their number, a line feed as <10>, which keeps the
    // report ASCII here.
    if (unit >= 32 && unit <= 126) {
      text += static_cast<char>(unit);
    } else {
      text += format_string("<%u>", unit);
    }
  }
  append_ascii(r, text + "\"");
}

void print_value(report_state& r, const node* type, std::span<const uint8_t> bytes, int indent) {
  const node* t = resolve_type(const_cast<node*>(type));
  if (r.cut) return;
  // An unsized string is let through because its length varies with the value; print_string does
  // its own check. For other types this test is what allows the reads below to index without
  // checking again.
  if (bytes.size() < t->size && t->kind != nk_string) {
    append_ascii(r, "<undefined>");
    return;
  }
  switch (t->kind) {
    case nk_bool:
      append_ascii(r, bytes[0] == 1 ? "true" : bytes[0] == 0 ? "false" : "<undefined>");
      break;
    case nk_int: append_ascii(r, format_string("%d", static_cast<int32_t>(read_u32(bytes, 0)))); break;
    case nk_float: {
      const uint32_t bits = read_u32(bytes, 0);
      float f;
      std::memcpy(&f, &bits, 4);
      append_ascii(r, format_string("%f", static_cast<double>(f)));
      break;
    }
    case nk_string:
    case nk_sized_string: print_string(r, t, bytes); break;
    case nk_array: {
      append_ascii(r, "\n");
      const node* element = resolve_type(t->element);
      for (uint32_t i = 0; i < t->count && !r.cut; i++) {
        // The precision after the dot is zero, so "%*.s" prints no text, just indent + 4 spaces.
        // Nested values go in by 8.
        append_ascii(r, format_string("%*.s [%d] => ", indent + 4, "", static_cast<int32_t>(i)));
        print_value(r, element, bytes.subspan(uint64_t{i} * element->size, element->size), indent + 8);
        append_ascii(r, "\n");
      }
      break;
    }
    case nk_struct:
      append_ascii(r, "\n");
      for (const node* field = t->fields->first_node; field && !r.cut; field = field->next) {
        if (field->kind != nk_field) continue;
        append_ascii(r, format_string("%*.s ", indent + 4, ""));
        append_units(r, field->name);
        append_ascii(r, " => ");
        const uint32_t size = resolve_type(field->type)->size;
        print_value(r, field->type, bytes_at(bytes, field->offset, size), indent + 8);
        append_ascii(r, "\n");
      }
      break;
    default: append_ascii(r, "<undefined>"); break;
  }
}

void variable_head(report_state& r, const node* n, uint32_t line) {
  append_ascii(r, format_string("line %d : ", static_cast<int32_t>(line)));
  append_units(r, n->name);
  append_ascii(r, " = ");
}

// Must agree with int_local_base in generate_routine: the state block begins with the saved
// registers, and the routine's value area is counted from behind them.
uint64_t value_area_start(const node* routine) { return uint64_t{saved_registers_size} + routine->value_area_base; }

void dump_parameter(report_state& r, const node* p, const failed_run& run) {
  const node* routine = routine_of(p);
  variable_head(r, p, p->position.line);
  const node* t = resolve_type(p->type);
  if (!routine) {
    append_ascii(r, "<undefined>\n");
    return;
  }
  if (p->by_value) {
    print_value(r, t, bytes_at(run.state, value_area_start(routine) + p->slot, t->size), 0);
    append_ascii(r, "\n");
    return;
  }
  // A parameter held by address has a 4-byte cell in the params block with an address word. The
  // word names a segment and an offset in it, and the value is read from there; an unknown segment
  // gives an empty block and so "<undefined>".
  const std::span<const uint8_t> cell = bytes_at(run.params, uint64_t{routine->address_area_base} + p->slot, 4);
  std::span<const uint8_t> value;
  if (!cell.empty()) {
    const uint32_t word = read_u32(cell, 0);
    const std::span<const uint8_t> block = segment_of(run, address_segment(word));
    if (t->kind == nk_string) {
      // An unsized string has no size in its type, so the length prefix is read first and then
      // gives the number of bytes to fetch.
      const std::span<const uint8_t> length = bytes_at(block, address_offset(word), 2);
      if (!length.empty()) value = bytes_at(block, address_offset(word), 2 + 2 * static_cast<uint64_t>(length[0] | length[1] << 8));
    } else {
      value = bytes_at(block, address_offset(word), t->size);
    }
  }
  print_value(r, t, value, 0);
  if (t->kind == nk_string && p->mode != mode_in && p->string_slot >= 0) {
    const std::span<const uint8_t> cap = bytes_at(run.state, value_area_start(routine) + p->string_slot, 4);
    if (cap.empty()) {
      append_ascii(r, " (max string length = <undefined>) ");
    } else {
      const int32_t bytes = static_cast<int32_t>(read_u32(cap, 0));
      // The slot holds the capacity in bytes including the 2-byte length, so 66 bytes print as 32
      // units.
      append_ascii(r, format_string(" (max string length = %d) ", (bytes - 2) / 2));
    }
  }
  append_ascii(r, "\n");
}

void dump_variable(report_state& r, const node* n, const failed_run& run) {
  if (n->kind == nk_parameter) {
    dump_parameter(r, n, run);
    return;
  }
  const node* t = resolve_type(n->type);
  std::span<const uint8_t> value;
  if (n->kind == nk_global) {
    value = bytes_at(run.globals, n->address, t->size);
  } else if (const node* routine = routine_of(n)) {
    value = bytes_at(run.state, value_area_start(routine) + n->address, t->size);
  }
  variable_head(r, n, n->line);
  print_value(r, t, value, 0);
  append_ascii(r, "\n");
}

void dump_declarations(report_state& r, const frame* f, const node* stop, const failed_run& run) {
  if (!f) return;
  // Stopping at the statement leaves out variables declared after it, and also a variable whose
  // own initialiser was running.
  for (const node* n = f->first_node; n && n != stop && !r.cut; n = n->next) {
    if (n->name.empty()) continue;
    if (n->kind == nk_global || n->kind == nk_local || n->kind == nk_parameter) dump_variable(r, n, run);
  }
}

void dump_scope_variables(report_state& r, bool is_last, const node* n, const failed_run& run, uint32_t depth) {
  if (!n || depth > 10000) return;
  if (is_last && n->kind == nk_program) return;
  // The walk for a calling routine ends here with its parameters. The walk for the failing
  // position goes on to the globals declared before the routine, so globals are printed for that
  // position alone.
  if (!is_last && (n->kind == nk_function || n->kind == nk_event)) {
    dump_declarations(r, n->parameters, nullptr, run);
    return;
  }
  const frame* f = n->containing_frame;
  if (!f) return;
  // The recursion comes before the dump, so outer scopes are printed first and the innermost last.
  dump_scope_variables(r, is_last, f->owner, run, depth + 1);
  dump_declarations(r, f, n, run);
}

void report_runtime_error_position(report_state& r, bool is_last, const node* statement, uint32_t line) {
  dump_scope_variables(r, is_last, statement, r.context->run, 0);
  if (is_last) {
    append_ascii(r, format_string("line %d : *** SCRIPT EXECUTION RUNTIME ERROR : %s ***\n", static_cast<int32_t>(line),
                                  result_name(r.error_code)));
  }
}

}  // namespace

std::vector<uint32_t> build_error_positions(const failed_run& run) {
  std::vector<uint32_t> positions;
  if (run.state.size() < saved_registers_size) return positions;
  const uint32_t pc = read_u32(run.state, register_pc);
  uint32_t height = read_u32(run.state, register_return_height);
  if (run.code.size() >= image_header_size) {
    const uint32_t offset = read_u32(run.code, header_return_stack_offset);
    const uint32_t cells = read_u32(run.code, header_return_stack_cells);
    // The saved height comes from stored data, so it is held to the stack's capacity and to a
    // fixed ceiling before it drives the loop.
    height = std::min({height, cells, uint32_t{16384}});
    for (uint32_t i = 0; i < height; i++) {
      const std::span<const uint8_t> cell = bytes_at(run.state, uint64_t{offset} + 4 * uint64_t{i}, 4);
      if (cell.empty()) break;
      // A return position lies behind its call, and pc behind the failing opcode, so both are
      // moved back into the instruction. Return cells 40 and 95 with pc 131 give 37, 92 and 130.
      positions.push_back(read_u32(cell, 0) - 3);
    }
  }
  positions.push_back(pc - 1);
  return positions;
}

void begin_report(compile_context& cx, report_state& report) {
  // The null frame ends the upward walks at the program node.
  cx.program_node->containing_frame = nullptr;
  link_frame(cx.program_node->globals, cx.program_node);
  append_ascii(report, format_string("\n*** SCRIPT EXECUTION RUNTIME ERROR : %s ***\n\n", result_name(report.error_code)));
}

void report_positions(code_generator& g) {
  report_state& r = *g.report;
  const std::vector<uint32_t>& positions = r.context->positions;
  const uint32_t end = code_position(g);
  // The range is half-open: with instructions starting at 90 and 95, position 92 matches when the
  // hook runs at 95. Matches are printed in code order, not call order, and a position listed
  // twice through recursion is printed twice.
  for (size_t i = 0; i < positions.size(); i++) {
    if (positions[i] >= r.previous_start && positions[i] < end && r.saved_statement) {
      report_runtime_error_position(r, i + 1 == positions.size(), r.saved_statement, r.saved_line);
    }
  }
  // Saved for the next call, because by then g already describes the following instruction, which
  // may belong to another statement.
  r.previous_start = end;
  r.saved_statement = g.statement_node;
  r.saved_line = g.statement_line;
}

}  // namespace tavrin::script
