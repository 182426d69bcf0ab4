/*
 * Decides whether a code image may be run and finds where its instructions begin. check_code_image
 * runs check_image, the block layout test, a linear walk over the code and last the stack depth
 * check, which needs the marks left by the walk. The first fault ends the sequence and its text is
 * the result. instruction_starts repeats the walk alone.
 */
#include "script/machine/check_code_image.h"

#include <algorithm>
#include <cstdio>

#include "foundation/bytes.h"
#include "script/compiler/image_listing.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/stack_depths.h"

namespace tavrin::script {

namespace {

std::string fault_at(const char* what, uint32_t at) {
  char text[96];
  std::snprintf(text, sizeof text, "%s at %05u", what, at);
  return text;
}

}  // namespace

// The position must lie inside b, since the opcode is read before any test. Callers must stop on
// 0, because adding it to a position would never advance.
uint32_t instruction_length(std::span<const uint8_t> b, uint32_t at) {
  const uint8_t op = b[at];
  if (op == 255) return 0;
  uint32_t n = 1;
  // The extended call is left to the table below, as its count byte depends on the index in its
  // operand.
  if (op >= first_builtin_opcode && op != P_EXTENDED_FUNCTION) return find_count_byte_range(op, -1) ? 2 : 1;
  switch (core_rows[op].layout) {
    case op_none: break;
    case op_i8:
    case op_u8: n += 1; break;
    case op_i16:
    case op_constant:
    case op_jump: n += 2; break;
    case op_u16:
      n += 2;
      if (op == P_EXTENDED_FUNCTION) {
        if (at + 3 > b.size()) return 0;
        const int index = get_u16le(b.data() + at + 1);
        if (index >= extended_function_count) return 0;
        if (find_count_byte_range(op, index)) n += 1;
      }
      break;
    case op_i24:
    case op_u24: n += 3; break;
    case op_u32: n += 4; break;
    case op_index: n += 6; break;
    case op_expand: n += 8; break;
    case op_switch:
      if (at + 3 > b.size()) return 0;
      // A count of 3 gives 1 + 2 + 18 + 2 = 23 bytes.
      n += 2 + 6 * get_u16le(b.data() + at + 1) + 2;
      break;
    case op_builtin: break;
  }
  return at + n <= b.size() ? n : 0;
}

namespace {

// Walks the code from the entry table to the first constant and marks the
// instruction starts; the code ends at the lowest P_LOAD_CONST operand.
std::string mark_starts(std::span<const uint8_t> b, std::vector<bool>& starts) {
  const uint32_t entries = get_u32le(b.data() + header_event_entries);
  // Without constants the code ends after its last non-zero byte.
  uint32_t end = static_cast<uint32_t>(b.size());
  while (end > 0 && b[end - 1] == 0) end--;
  for (uint32_t at = image_header_size + 2 * entries; at < end;) {
    const uint32_t n = instruction_length(b, at);
    if (n == 0) return fault_at("instruction does not decode", at);
    // Where the constants begin is learnt only from operands met on the way, so end can only drop
    // while the loop runs.
    if (b[at] == P_LOAD_CONST) end = std::min<uint32_t>(end, get_u16le(b.data() + at + 1));
    starts[at] = true;
    at += n;
  }
  return "";
}

std::string check_blocks(std::span<const uint8_t> b) {
  // The sums are taken in 64 bits so that an offset plus four times a cell count cannot wrap and
  // slip under a limit.
  const uint64_t state_size = get_u32le(b.data() + header_state_size);
  const uint64_t value_offset = get_u32le(b.data() + header_value_stack_offset);
  const uint64_t value_cells = get_u32le(b.data() + header_value_stack_cells);
  const uint64_t return_offset = get_u32le(b.data() + header_return_stack_offset);
  const uint64_t return_cells = get_u32le(b.data() + header_return_stack_cells);
  const uint64_t address_offset = get_u32le(b.data() + header_address_stack_offset);
  const uint64_t address_cells = get_u32le(b.data() + header_address_stack_cells);
  const uint64_t params = get_u32le(b.data() + header_param_block_size);
  if (value_offset < saved_registers_size) return "value stack overlaps the registers";
  if (return_offset < value_offset + 4 * value_cells) return "return stack overlaps the value stack";
  if (return_offset + 4 * return_cells > state_size) return "return stack leaves the state block";
  if (address_offset + 4 * address_cells > params) return "address stack leaves the parameter block";
  if (return_cells > return_cell_limit) return "return stack holds more than 16384 cells";
  if (state_size > max_state_size) return "state exceeds 1 MiB";
  const uint64_t sum = uint64_t{get_u32le(b.data() + header_code_size)} + get_u32le(b.data() + header_bss_size) + params;
  if (sum > max_image_block) return "code, globals and parameters exceed 64 KiB";
  return "";
}

}  // namespace

// check_blocks and mark_starts read header fields with no length test of their own, so check_image
// has to come first. On a fault the caller's vector stays as it was.
std::string check_code_image(std::span<const uint8_t> image, std::vector<bool>* starts) {
  std::string fault = check_image(image);
  if (!fault.empty()) return fault;
  fault = check_blocks(image);
  if (!fault.empty()) return fault;
  std::vector<bool> marks(image.size(), false);
  fault = mark_starts(image, marks);
  if (!fault.empty()) return fault;
  fault = check_stack_depths(image, marks);
  if (!fault.empty()) return fault;
  if (starts) *starts = std::move(marks);
  return "";
}

// The walk's fault text is dropped: an image shorter than the header gives all-false marks, and a
// walk that fails part way keeps those set so far.
std::vector<bool> instruction_starts(std::span<const uint8_t> image) {
  std::vector<bool> marks(image.size(), false);
  if (image.size() >= image_header_size) mark_starts(image, marks);
  return marks;
}

}  // namespace tavrin::script
