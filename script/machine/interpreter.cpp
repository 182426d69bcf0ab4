// The interpreter loop: one handler per opcode in a dispatch table, the
// time slice counted at every taken transfer, and the registers written
// back at every exit.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script/machine/arithmetic.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/call_preparation.h"
#include "script/machine/checked_step.h"
#include "script/machine/fast_loop.h"
#include "script/machine/machine.h"
#include "script/machine/run_pcode.h"
#include "script/machine/string_order.h"

namespace tavrin::script {

namespace {

using handler = int32_t (*)(machine&);

// --- operands ----------------------------------------------------------------

bool operand_fits(machine& m, uint32_t n) {
  // The sum is made in 64 bits, so a large pc plus n cannot wrap round to a small number and pass.
  if (uint64_t{m.pc} + n > m.blocks.code.size()) {
    fail_check(m, "instruction runs past the code");
    return false;
  }
  return true;
}
// Reads n bytes, lowest first: 34 12 (hex) gives 0x1234. Past the end of the code it returns 0,
// leaves pc where it was and records the failure. Many handlers simply carry on with that 0,
// because run_checked_step looks at m.fault before it uses their result.
uint32_t read_operand(machine& m, uint32_t n) {
  if (!operand_fits(m, n)) return 0;
  const uint8_t* p = m.blocks.code.data() + m.pc;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) v |= uint32_t{p[i]} << (8 * i);
  m.pc += n;
  return v;
}
// Flipping the sign bit and subtracting it again carries it upwards: 0xFE in 8 bits becomes 0x7E,
// and 0x7E - 0x80 is -2. The bits above `bits` must be zero, as read_operand leaves them.
int32_t sign_extend(uint32_t v, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

// --- transfers ---------------------------------------------------------------

// Counts the straight-line bytes up to this opcode and moves to `target`;
// suspends when the slice is used up.
int32_t transfer(machine& m, int64_t target) {
  // The target comes in 64 bits so that a jump before the start is still negative here and not a
  // large unsigned position.
  if (target < 0 || target >= static_cast<int64_t>(m.blocks.code.size())) {
    fail_check(m, "jump leaves the code");
    return keep_going;
  }
  // The count runs from the last landing place up to and including this opcode: landing at 100 and
  // jumping from 120 counts 21. The min keeps the difference from going below zero.
  const uint32_t counted = m.instruction_start + 1 - std::min(m.last, m.instruction_start + 1);
  // The sum stops at UINT32_MAX, since a wrapped count would give the script a fresh slice.
  m.slice_used = m.slice_used > UINT32_MAX - counted ? UINT32_MAX : m.slice_used + counted;
  m.pc = static_cast<uint32_t>(target);
  // pc is already at the target, so a suspended run resumes there and the jump is not made twice.
  // Using exactly slice_limit bytes does not suspend yet.
  if (m.slice_used > m.slice_limit) return E_TIME_SLICE_EXHAUSTED;
  m.last = m.pc;
  return keep_going;
}
// A displacement operand's target: its own position plus its value.
int64_t read_jump(machine& m) {
  // The position is taken before read_operand moves pc. An operand at 51 that holds -11 leads to
  // 40.
  const int64_t position = m.pc;
  return position + sign_extend(read_operand(m, 2), 16);
}

// --- handlers ----------------------------------------------------------------

int32_t bad_opcode(machine& m) {
  fail_check(m, "opcode 255");
  return keep_going;
}

template <int32_t k>
int32_t small_constant(machine& m) {
  push_value(m, static_cast<uint32_t>(k));
  return keep_going;
}
// The comma pushes first and then yields keep_going. The operand is signed, so the byte 0xFF
// pushes -1; cte4 needs no extension because it fills the cell.
int32_t cte1(machine& m) { return push_value(m, static_cast<uint32_t>(sign_extend(read_operand(m, 1), 8))), keep_going; }
int32_t cte2(machine& m) { return push_value(m, static_cast<uint32_t>(sign_extend(read_operand(m, 2), 16))), keep_going; }
int32_t cte3(machine& m) { return push_value(m, static_cast<uint32_t>(sign_extend(read_operand(m, 3), 24))), keep_going; }
int32_t cte4(machine& m) { return push_value(m, read_operand(m, 4)), keep_going; }
template <uint32_t bits>
int32_t float_constant(machine& m) {
  push_value(m, bits);
  return keep_going;
}

// An address load or index followed at once by P_VALUE_I4 pushes the value straight
// when no check of the pair can fail: the same value, the same stacks (the
// address cell is written as the pair would leave it) and the same pc.
bool read_value_at_once(machine& m, uint32_t address) {
  // The bounds test comes first because the load may be the last instruction of the code.
  if (m.pc >= m.blocks.code.size() || m.blocks.code[m.pc] != P_VALUE_I4) return false;
  // Both stacks need a free cell, because the pair would push an address and then a value. If
  // either is full, the two instructions run one by one and the failure is reported at the right
  // one.
  if (m.address_height >= m.address_cells || m.value_height >= m.value_cells) return false;
  const uint32_t segment_number = address_segment(address);
  const uint64_t offset = address_offset(address);
  // The segment number is tested before it indexes segment_size, and the 64-bit offset keeps
  // offset + 4 from wrapping.
  if (segment_number > segment_params || offset + 4 > m.segment_size[segment_number]) return false;
  // The address is written before the value is read, as in the pair, in case the value overlaps
  // that very cell. address_height stays as it is, since the pair's push and pop cancel out.
  put_u32le(m.blocks.params.data() + m.address_base + 4 * size_t{m.address_height}, address);
  push_value(m, get_u32le(m.segment_data[segment_number] + offset));
  m.pc++;
  return true;
}

template <uint32_t segment_number, uint32_t width>
int32_t load_address(machine& m) {
  const uint32_t address = address_word(segment_number, read_operand(m, width));
  // After a failed operand the address is built from a 0 that was never in the code, so the
  // shortcut is not tried.
  if (!m.fault && read_value_at_once(m, address)) return keep_going;
  push_address(m, address);
  return keep_going;
}

int32_t value_i1(machine& m) {
  const uint8_t* p = readable(m, pop_address(m), 1);
  // The byte is widened without a sign: 0xFF pushes 255.
  push_value(m, p ? *p : 0);
  return keep_going;
}
int32_t value_i4(machine& m) {
  push_value(m, load_u32(m, pop_address(m)));
  return keep_going;
}
int32_t value_a4(machine& m) {
  push_address(m, load_u32(m, pop_address(m)));
  return keep_going;
}
int32_t store_i1(machine& m) {
  const uint32_t v = pop_value(m);
  if (uint8_t* p = writable(m, pop_address(m), 1)) *p = static_cast<uint8_t>(v);
  return keep_going;
}
int32_t store_i4(machine& m) {
  const uint32_t v = pop_value(m);
  store_u32(m, pop_address(m), v);
  return keep_going;
}
int32_t store_a4(machine& m) {
  // Here the target lies on top and the address to be stored beneath it. In the string and block
  // stores it is the other way round, with the source on top.
  const uint32_t target = pop_address(m);
  const uint32_t y = pop_address(m);
  store_u32(m, target, y);
  return keep_going;
}

// Copies the string at `source` to `destination` of `size` bytes.
int32_t copy_string(machine& m, uint32_t destination, uint32_t source, uint32_t size) {
  // The two length bytes are checked alone first, since the full size is not known until they are
  // read.
  const uint8_t* head = readable(m, source, 2);
  if (!head) return keep_going;
  // The size counts the length field and two bytes a unit: "abc" takes 8 bytes, so it fits a
  // destination of 8 and fails with E_STRING_TOO_LONG in one of 7.
  const uint64_t bytes = 2 + 2 * uint64_t{get_u16le(head)};
  if (bytes > size) return E_STRING_TOO_LONG;
  const uint8_t* from = readable(m, source, bytes);
  uint8_t* to = writable(m, destination, bytes);
  // Source and destination may overlap, hence memmove. Bytes of the destination after the string
  // keep their old content.
  if (from && to) std::memmove(to, from, bytes);
  return keep_going;
}
int32_t copy_block(machine& m, uint32_t destination, uint32_t source, uint32_t size) {
  const uint8_t* from = readable(m, source, size);
  uint8_t* to = writable(m, destination, size);
  if (from && to && size) std::memmove(to, from, size);
  return keep_going;
}
int32_t store_string_op(machine& m) {
  const uint32_t size = pop_value(m);
  const uint32_t source = pop_address(m);
  const uint32_t destination = pop_address(m);
  // The pops are judged together before anything is copied, so a size or address from a failed pop
  // is not used.
  return m.fault ? keep_going : copy_string(m, destination, source, size);
}
int32_t store_block_op(machine& m) {
  const uint32_t size = pop_value(m);
  const uint32_t source = pop_address(m);
  const uint32_t destination = pop_address(m);
  return m.fault ? keep_going : copy_block(m, destination, source, size);
}
int32_t store_field_i1(machine& m) {
  const uint32_t v = pop_value(m);
  const uint32_t x = pop_address(m);
  if (uint8_t* p = writable(m, x, 1)) *p = static_cast<uint8_t>(v);
  // The address goes back moved past the field, so the next field can be stored without loading
  // the address again.
  push_address(m, offset_address(m, x, 1));
  return keep_going;
}
int32_t store_field_i4(machine& m) {
  const uint32_t v = pop_value(m);
  const uint32_t x = pop_address(m);
  store_u32(m, x, v);
  push_address(m, offset_address(m, x, 4));
  return keep_going;
}
int32_t store_field_string(machine& m) {
  const uint32_t size = pop_value(m);
  const uint32_t source = pop_address(m);
  const uint32_t x = pop_address(m);
  if (m.fault) return keep_going;
  const int32_t r = copy_string(m, x, source, size);
  // A string that is too long ends the run before the moved address is pushed.
  if (r != keep_going) return r;
  // The address moves by the field's full size and not by the string's length: "abc" in a field of
  // 20 bytes moves it by 20.
  push_address(m, offset_address(m, x, size));
  return keep_going;
}
int32_t store_field_block(machine& m) {
  const uint32_t size = pop_value(m);
  const uint32_t source = pop_address(m);
  const uint32_t x = pop_address(m);
  if (m.fault) return keep_going;
  copy_block(m, x, source, size);
  push_address(m, offset_address(m, x, size));
  return keep_going;
}
// Repeats the element at x until `count` of them stand in a row. The first one must already be
// there, as it is the source of all the copies.
int32_t expand_aggregate(machine& m) {
  const uint32_t element = read_operand(m, 4);
  const uint32_t count = read_operand(m, 4);
  const uint32_t x = pop_address(m);
  // With one element or none there is nothing to copy, but the address has been popped all the
  // same.
  if (m.fault || element == 0 || count <= 1) return keep_going;
  const uint64_t total = uint64_t{element} * count;
  uint8_t* p = writable(m, x, total);
  if (!p) return keep_going;
  // Each round copies what is already filled, so the filled part doubles. With an element of 4 and
  // a count of 5 the chunks are 4, 8 and 4 bytes. A chunk is at most `done` long, so source and
  // destination do not overlap and memcpy is allowed.
  for (uint64_t done = element; done < total;) {
    const uint64_t chunk = std::min(done, total - done);
    std::memcpy(p + done, p, chunk);
    done += chunk;
  }
  return keep_going;
}
int32_t clear(machine& m) {
  const uint32_t size = pop_value(m);
  const uint32_t x = pop_address(m);
  if (m.fault) return keep_going;
  if (uint8_t* p = writable(m, x, size); p && size) std::memset(p, 0, size);
  return keep_going;
}

int32_t dup_addr(machine& m) {
  const uint32_t x = pop_address(m);
  push_address(m, x);
  push_address(m, x);
  return keep_going;
}
int32_t index_op(machine& m) {
  const uint32_t count = read_operand(m, 3);
  const uint32_t size = read_operand(m, 3);
  const uint32_t i = pop_value(m);
  const uint32_t x = pop_address(m);
  if (m.fault) return keep_going;
  // The index is unsigned, so -1 is seen as 4294967295 and this one test refuses it too.
  if (i >= count) return E_ARRAY_INDEX_OUT_OF_RANGE;
  // The product is made in 64 bits, as two 24-bit operands can pass 32 bits. Index 3 with a size
  // of 12 moves the address by 36.
  const uint32_t element = offset_address(m, x, uint64_t{i} * size);
  if (!m.fault && read_value_at_once(m, element)) return keep_going;
  push_address(m, element);
  return keep_going;
}
template <uint32_t width>
int32_t add_offset(machine& m) {
  // The offset is not sign-extended, so it is never negative.
  const uint32_t n = read_operand(m, width);
  push_address(m, offset_address(m, pop_address(m), n));
  return keep_going;
}

// --- control -----------------------------------------------------------------

int32_t branch_true(machine& m) {
  // The displacement is read even when the branch is not taken, since that read is what moves pc
  // past it.
  const int64_t target = read_jump(m);
  return pop_value(m) != 0 ? transfer(m, target) : keep_going;
}
int32_t branch_false(machine& m) {
  const int64_t target = read_jump(m);
  return pop_value(m) == 0 ? transfer(m, target) : keep_going;
}
int32_t go_to(machine& m) { return transfer(m, read_jump(m)); }
// Short-circuit "and": a zero on top stays there as the result and the right side is jumped over.
// Any other value is popped, and the right side then leaves the result in its place.
int32_t cand(machine& m) {
  const int64_t target = read_jump(m);
  // m.fault is tested before the jump, so that a failed operand or an empty stack does not count
  // against the slice or move pc.
  if (top_value(m) == 0) return m.fault ? keep_going : transfer(m, target);
  pop_value(m);
  return keep_going;
}
// The mirror of cand: a value other than zero stays as the result, so 5 on top skips the right
// side and leaves 5, not 1.
int32_t cor(machine& m) {
  const int64_t target = read_jump(m);
  if (top_value(m) != 0) return transfer(m, target);
  pop_value(m);
  return keep_going;
}
int32_t switch_op(machine& m) {
  const uint32_t n = read_operand(m, 2);
  // The table holds n values of 4 bytes and then n + 1 displacements of 2. Checking it whole lets
  // the search below read without tests. n has 16 bits, so the size fits easily in 32.
  if (!operand_fits(m, 4 * n + 2 * (n + 1))) return keep_going;
  const uint32_t v = pop_value(m);
  const uint8_t* cases = m.blocks.code.data() + m.pc;
  // With no match k ends at n, which picks the last displacement as the default. If a value is
  // listed twice, the first one wins.
  uint32_t k = 0;
  while (k < n && get_u32le(cases + 4 * size_t{k}) != v) k++;
  // A displacement counts from its own position. With the table at 100, n = 3 and a match at k =
  // 1, it is read at 100 + 12 + 2 = 114.
  const uint32_t displacement_at = m.pc + 4 * n + 2 * k;
  const int64_t target = int64_t{displacement_at} + get_i16le(m.blocks.code.data() + displacement_at);
  return transfer(m, target);
}
int32_t call(machine& m) {
  const int64_t target = read_jump(m);
  // The return cell points just past the three bytes of the call, and check_resumed_state relies
  // on that distance. It is pushed before the transfer, so a run suspended by this jump already
  // has its way back.
  push_return(m, m.pc);
  return m.fault ? keep_going : transfer(m, target);
}
int32_t return_op(machine& m) {
  // A return from a call is a transfer like any other and counts against the slice. With no return
  // cell left, this is the end of the run.
  if (m.return_height > 0) return transfer(m, pop_return(m));
  if (m.value_height != 0 || m.address_height != 0) {
    fail_check(m, "stacks not empty at the final P_RETURN");
    return keep_going;
  }
  return SUCCESS;
}
int32_t abort_op(machine&) { return E_ABORT_FAILED; }
// The fault test keeps a failed pop from being reported as a failed assertion.
int32_t assert_op(machine& m) { return pop_value(m) == 0 && !m.fault ? E_ASSERT_FAILED : keep_going; }

// --- comparisons -------------------------------------------------------------

int32_t compare4(machine& m) {
  const uint32_t mask = read_operand(m, 1);
  // The right operand was pushed last and so comes off first; the order matters for less and
  // greater.
  const uint32_t b = pop_value(m);
  const uint32_t a = pop_value(m);
  push_value(m, (mask & compare_cells(mask, a, b)) ? 1 : 0);
  return keep_going;
}
// The units of the string at `address`, checked inside its block.
const uint8_t* string_units(machine& m, uint32_t address, uint32_t& length) {
  const uint8_t* head = readable(m, address, 2);
  length = head ? get_u16le(head) : 0;
  // The second check covers the length field and all the units, so a length that runs out of the
  // block gives a null pointer and length 0.
  const uint8_t* whole = head ? readable(m, address, 2 + 2 * uint64_t{length}) : nullptr;
  if (!whole) length = 0;
  return whole ? whole + 2 : nullptr;
}
int32_t compare_strings(machine& m) {
  const uint32_t mask = read_operand(m, 1);
  const uint32_t b = pop_address(m);
  const uint32_t a = pop_address(m);
  uint32_t length_a = 0, length_b = 0;
  const uint8_t* x = string_units(m, a, length_a);
  const uint8_t* y = string_units(m, b, length_b);
  push_value(m, (mask & relation_bit(unit_order(x, length_a, y, length_b))) ? 1 : 0);
  return keep_going;
}

// --- arithmetic ----------------------------------------------------------------

template <int_op op>
int32_t int_binary(machine& m) {
  // The right operand is on top: 7 - 2 is pushed as 7, then 2, and gives a = 7 and b = 2.
  const uint32_t b = pop_value(m);
  const uint32_t a = pop_value(m);
  uint32_t out = 0;
  const int32_t r = int_result(op, a, b, out);
  // A failed pop takes precedence, so a damaged stack is not reported as an arithmetic error such
  // as a division by zero.
  if (r != keep_going) return m.fault ? keep_going : r;
  push_value(m, out);
  return keep_going;
}
template <int_op op>
int32_t int_to(machine& m) {
  const uint32_t v = pop_value(m);
  const uint32_t x = pop_address(m);
  uint8_t* p = writable(m, x, 4);
  if (!p) return keep_going;
  uint32_t out = 0;
  const int32_t r = int_result(op, get_u32le(p), v, out);
  // When the operation fails, the variable keeps its old value, because the result is written back
  // only afterwards.
  if (r != keep_going) return r;
  put_u32le(p, out);
  return keep_going;
}
// The operand must be 0 or 1 for a truth value to come out: 5 would give -4.
int32_t not_bool(machine& m) { return push_value(m, 1 - pop_value(m)), keep_going; }
// Unsigned subtraction makes the smallest integer negate to itself without a signed overflow.
int32_t neg4(machine& m) { return push_value(m, 0u - pop_value(m)), keep_going; }
int32_t not4(machine& m) { return push_value(m, ~pop_value(m)), keep_going; }
template <int32_t delta>
int32_t step4(machine& m) {
  // The step is added as an unsigned number, so it wraps: 2147483647 plus 1 becomes -2147483648,
  // and -1 is added as 0xFFFFFFFF.
  if (uint8_t* p = writable(m, pop_address(m), 4)) put_u32le(p, get_u32le(p) + static_cast<uint32_t>(delta));
  return keep_going;
}

template <float_op op>
int32_t float_binary(machine& m) {
  const float b = as_float(pop_value(m));
  const float a = as_float(pop_value(m));
  push_value(m, float_bits(float_result(op, a, b)));
  return keep_going;
}
template <float_op op>
int32_t float_to(machine& m) {
  const float v = as_float(pop_value(m));
  if (uint8_t* p = writable(m, pop_address(m), 4)) put_u32le(p, float_bits(float_result(op, as_float(get_u32le(p)), v)));
  return keep_going;
}
// Only the sign bit is flipped, which turns 0.0 into -0.0; subtracting from 0.0 would not.
int32_t neg_float(machine& m) { return push_value(m, pop_value(m) ^ 0x80000000u), keep_going; }

// --- built-in calls ----------------------------------------------------------

int32_t call_builtin_slot(machine& m, int slot, int count_byte) {
  // Both heights are kept from before the arguments are popped, so that a call which has to wait
  // can put them back.
  const uint32_t value_height = m.value_height;
  const uint32_t address_height = m.address_height;
  builtin_args args;
  if (!pop_builtin_args(m, slot, count_byte, args)) return keep_going;
  const builtin_body body = m.builtins.bodies[slot];
  if (!body) {
    set_error_text(m, std::string(builtin_name(slot)) + " is not served yet");
    // The error is returned with its own text and without setting m.fault, because internal_error
    // would write its own text over it.
    return E_INTERN_ERROR;
  }
  runtime_error_code r = prepare_builtin_call(m, args);
  // The body runs only on arguments that passed the preparation.
  if (r == SUCCESS && !m.fault) r = body(m, args);
  if (m.fault) return keep_going;
  if (r == E_WAITING_FOR_CLOTHES || r == E_TIME_SLICE_EXHAUSTED) {
    // The call is made anew in the next run, from its opcode.
    m.value_height = value_height;
    m.address_height = address_height;
    m.pc = m.instruction_start;
    return r;
  }
  // With remove_object_flag set, a successful call returns SUCCESS to the loop. That ends the
  // whole run cleanly, even in the middle of a script.
  return r == SUCCESS && !m.context.remove_object_flag ? keep_going : r;
}
// The count-byte range of each one-byte opcode (the first listed), found
// once rather than searched at every call.
constexpr std::array<const count_byte_range*, 256> count_byte_range_of_opcode = [] {
  std::array<const count_byte_range*, 256> t{};
  for (const count_byte_range& r : count_byte_ranges) {
    // The extended opcode is left out because its range also depends on the function index.
    // Opcodes without a range keep a null pointer.
    if (r.opcode != P_EXTENDED_FUNCTION && !t[r.opcode]) t[r.opcode] = &r;
  }
  return t;
}();

int32_t read_count_byte(machine& m, uint8_t opcode, int extended_index) {
  const count_byte_range* range =
      opcode == P_EXTENDED_FUNCTION ? find_count_byte_range(opcode, extended_index) : count_byte_range_of_opcode[opcode];
  // -1 stands for a call without a count byte, and nothing is read from the code then. A refused
  // count gives -1 as well, but with m.fault set, which both callers test first.
  if (!range) return -1;
  const uint32_t count = read_operand(m, 1);
  if (!m.fault && !count_byte_allowed(*range, static_cast<uint8_t>(count))) {
    fail_check(m, "count byte out of range");
    return -1;
  }
  return static_cast<int32_t>(count);
}
int32_t builtin_call(machine& m) {
  // One handler serves many opcodes and is not told which one it runs for, so it reads the opcode
  // again from the start of the instruction.
  const uint8_t opcode = m.blocks.code[m.instruction_start];
  const int32_t count_byte = read_count_byte(m, opcode, -1);
  if (m.fault) return keep_going;
  return call_builtin_slot(m, opcode - first_builtin_opcode, count_byte);
}
int32_t extended_call(machine& m) {
  const uint32_t index = read_operand(m, 2);
  if (m.fault) return keep_going;
  // The index is checked before it takes part in a slot number, since slots are used as array
  // indexes without another test.
  if (index >= static_cast<uint32_t>(extended_function_count)) {
    fail_check(m, "extended index out of range");
    return keep_going;
  }
  const int32_t count_byte = read_count_byte(m, P_EXTENDED_FUNCTION, static_cast<int>(index));
  if (m.fault) return keep_going;
  return call_builtin_slot(m, first_extended_slot + static_cast<int>(index), count_byte);
}

// --- the table ---------------------------------------------------------------

template <int k>
constexpr void set_small_constants(std::array<handler, 256>& t) {
  // Opcodes 0 to 18 push the constants -2 to 16, so opcode 2 pushes 0.
  if constexpr (k <= 18) {
    t[k] = small_constant<k - 2>;
    set_small_constants<k + 1>(t);
  }
}

const std::array<handler, 256> dispatch = [] {
  std::array<handler, 256> t{};
  // An opcode without an entry of its own below is treated as a built-in call, so a new plain
  // instruction must be entered here.
  t.fill(builtin_call);
  t[255] = bad_opcode;
  set_small_constants<0>(t);
  t[P_CTE1] = cte1;
  t[P_CTE2] = cte2;
  t[P_CTE3] = cte3;
  t[P_CTE4] = cte4;
  // The constants are given as IEEE 754 bit patterns, since a value cell holds raw bits: these
  // three are -1.0, 1.0 and 2.0.
  t[PF_MIN_ONE] = float_constant<0xBF800000u>;
  t[PF_ONE] = float_constant<0x3F800000u>;
  t[PF_TWO] = float_constant<0x40000000u>;
  t[P_LOAD_CONST] = load_address<segment_code, 2>;
  t[P_LOAD_GLOBAL1] = load_address<segment_bss, 1>;
  t[P_LOAD_GLOBAL2] = load_address<segment_bss, 2>;
  t[P_LOAD_LOCAL_I1] = load_address<segment_state, 1>;
  t[P_LOAD_LOCAL_I2] = load_address<segment_state, 2>;
  t[P_LOAD_LOCAL_I3] = load_address<segment_state, 3>;
  t[P_LOAD_LOCAL_A1] = load_address<segment_params, 1>;
  t[P_LOAD_LOCAL_A2] = load_address<segment_params, 2>;
  t[P_VALUE_I1] = value_i1;
  t[P_VALUE_I4] = value_i4;
  t[P_VALUE_A4] = value_a4;
  t[P_STORE_I1] = store_i1;
  t[P_STORE_I4] = store_i4;
  t[P_STORE_A4] = store_a4;
  t[P_STORE_STRING] = store_string_op;
  t[P_STORE_BLOCK] = store_block_op;
  t[P_BTRUE] = branch_true;
  t[P_BFALSE] = branch_false;
  t[P_GOTO] = go_to;
  t[P_CAND] = cand;
  t[P_COR] = cor;
  t[P_CMP_4] = compare4;
  t[P_CMP_STR] = compare_strings;
  t[P_SWITCH] = switch_op;
  t[P_CALL] = call;
  t[P_RETURN] = return_op;
  t[P_NOT_BOOL] = not_bool;
  t[P_NEG4] = neg4;
  t[P_NOT4] = not4;
  t[P_ADD4] = int_binary<int_op::add>;
  t[P_SUB4] = int_binary<int_op::sub>;
  t[P_MUL4] = int_binary<int_op::mul>;
  t[P_DIV4] = int_binary<int_op::div>;
  t[P_MOD4] = int_binary<int_op::mod>;
  t[P_BITAND4] = int_binary<int_op::bitand_>;
  t[P_BITOR4] = int_binary<int_op::bitor_>;
  t[P_BITXOR4] = int_binary<int_op::bitxor_>;
  t[P_ASL4] = int_binary<int_op::asl>;
  t[P_ASR4] = int_binary<int_op::asr>;
  t[P_NEG_FLT4] = neg_float;
  t[P_ADD_FLT4] = float_binary<float_op::add>;
  t[P_SUB_FLT4] = float_binary<float_op::sub>;
  t[P_MUL_FLT4] = float_binary<float_op::mul>;
  t[P_DIV_FLT4] = float_binary<float_op::div>;
  t[P_ADD4_TO] = int_to<int_op::add>;
  t[P_SUB4_TO] = int_to<int_op::sub>;
  t[P_MUL4_TO] = int_to<int_op::mul>;
  t[P_DIV4_TO] = int_to<int_op::div>;
  t[P_MOD4_TO] = int_to<int_op::mod>;
  t[P_BITAND4_TO] = int_to<int_op::bitand_>;
  t[P_BITOR4_TO] = int_to<int_op::bitor_>;
  t[P_BITXOR4_TO] = int_to<int_op::bitxor_>;
  t[P_ASL4_TO] = int_to<int_op::asl>;
  t[P_ASR4_TO] = int_to<int_op::asr>;
  t[P_ADD_TO_FLT4] = float_to<float_op::add>;
  t[P_SUB_TO_FLT4] = float_to<float_op::sub>;
  t[P_MUL_TO_FLT4] = float_to<float_op::mul>;
  t[P_DIV_TO_FLT4] = float_to<float_op::div>;
  t[P_INC4] = step4<1>;
  t[P_DEC4] = step4<-1>;
  t[P_DUP_ADDR] = dup_addr;
  t[P_INDEX] = index_op;
  t[P_ADD_OFFSET_1] = add_offset<1>;
  t[P_ADD_OFFSET_2] = add_offset<2>;
  t[P_ADD_OFFSET_3] = add_offset<3>;
  t[P_STORE_FIELD_I1] = store_field_i1;
  t[P_STORE_FIELD_I4] = store_field_i4;
  t[P_STORE_FIELD_STRING] = store_field_string;
  t[P_STORE_FIELD_BLOCK] = store_field_block;
  t[P_EXPAND_UNC_AGGREGATE] = expand_aggregate;
  t[P_CLEAR] = clear;
  t[P_ABORT] = abort_op;
  t[P_ASSERT] = assert_op;
  t[P_EXTENDED_FUNCTION] = extended_call;
  return t;
}();

// --- entry and exit ------------------------------------------------------------

runtime_error_code internal_error(machine& m) {
  char text[96];
  std::snprintf(text, sizeof text, "internal check failed: %s at %05u", m.fault, m.instruction_start);
  set_error_text(m, text);
  // pc is set just past the opcode, so the saved position does not depend on how many operand
  // bytes had been read.
  m.pc = m.instruction_start + 1;
  save_registers(m);
  return E_INTERN_ERROR;
}

// A stack of `cells` at `base` inside a block of `size` bytes, after `low`.
bool stack_fits(uint64_t base, uint64_t cells, uint64_t low, uint64_t size) {
  // The ends are computed in 64 bits, since 4 * cells may pass 32 bits with sizes taken from the
  // image.
  return base >= low && base + 4 * cells <= size;
}

// Places the stacks from the image header; false when they do not lie
// inside their blocks apart from each other.
bool place_stacks(machine& m) {
  const std::span<const uint8_t> code = m.blocks.code;
  // The header and the saved registers must both be there in full before any field is read.
  if (code.size() < image_header_size || m.blocks.state.size() < saved_registers_size) return false;
  m.value_base = get_u32le(code.data() + header_value_stack_offset);
  m.value_cells = get_u32le(code.data() + header_value_stack_cells);
  m.return_base = get_u32le(code.data() + header_return_stack_offset);
  m.return_cells = get_u32le(code.data() + header_return_stack_cells);
  m.address_base = get_u32le(code.data() + header_address_stack_offset);
  m.address_cells = get_u32le(code.data() + header_address_stack_cells);
  const uint64_t state_size = m.blocks.state.size();
  // In the state block the order is saved registers, value stack, return stack, with gaps allowed.
  // The address stack lies in the params block and may begin at 0. The stack accesses build on
  // these bounds and test heights against cells.
  return stack_fits(m.value_base, m.value_cells, saved_registers_size, state_size) &&
         stack_fits(m.return_base, m.return_cells, m.value_base + 4 * uint64_t{m.value_cells}, state_size) &&
         stack_fits(m.address_base, m.address_cells, 0, m.blocks.params.size());
}

bool is_start(const machine& m, const std::vector<bool>* starts, uint32_t position) {
  if (position >= m.blocks.code.size()) return false;
  // Without a table of starts, any position inside the code is accepted.
  return !starts || (position < starts->size() && (*starts)[position]);
}

// A resumed state: pc on an instruction, heights within capacity, and
// every return cell just after a P_CALL.
const char* check_resumed_state(machine& m, const std::vector<bool>* starts) {
  if (!is_start(m, starts, m.pc)) return "pc off an instruction start";
  // The heights are tested before the loop below, which would otherwise read return cells beyond
  // their stack.
  if (m.value_height > m.value_cells || m.return_height > m.return_cells || m.address_height > m.address_cells) {
    return "stack height above capacity";
  }
  for (uint32_t k = 0; k < m.return_height; k++) {
    const uint32_t r = get_u32le(m.blocks.state.data() + m.return_base + 4 * size_t{k});
    // A P_CALL takes 3 bytes, its opcode and a 2-byte displacement, so it must stand at r - 3. The
    // test r < 3 keeps that from wrapping, and is_start bounds it before the code is read there.
    if (r < 3 || !is_start(m, starts, r - 3) || m.blocks.code[r - 3] != P_CALL) return "return cell not after a P_CALL";
  }
  return nullptr;
}

// A run refused at its start: the text, and the registers as they were.
[[gnu::noinline, gnu::cold]] runtime_error_code refuse_start(machine& m) {
  char text[96];
  std::snprintf(text, sizeof text, "internal check failed: %s at %05u", m.fault, m.pc);
  set_error_text(m, text);
  return E_INTERN_ERROR;
}

}  // namespace

// The entries of every run and of every checked instruction start on a
// cache line of their own, so that their speed does not hang on where the
// code before them ends.
[[gnu::aligned(64)]] runtime_error_code run_pcode(const run_blocks& blocks, event_context& context, const run_options& options) {
  machine m{blocks, context, options.builtins ? *options.builtins : machine_builtins()};
  m.slice_limit = options.slice_limit;
  // With a state block this short the registers cannot be read at all, so the run is refused
  // without an error text.
  if (blocks.state.size() < saved_registers_size) return E_INTERN_ERROR;
  const uint8_t* s = blocks.state.data();
  m.pc = get_u32le(s + register_pc);
  m.value_height = get_u32le(s + register_value_height);
  m.return_height = get_u32le(s + register_return_height);
  m.address_height = get_u32le(s + register_address_height);
  m.instruction_start = m.pc;
  // The stacks must be placed first, because check_resumed_state reads the return cells through
  // return_base.
  if (!place_stacks(m)) {
    fail_check(m, "stacks outside their blocks");
  } else if (const char* what = check_resumed_state(m, options.instruction_starts)) {
    fail_check(m, what);
  }
  if (m.fault) [[unlikely]]
    return refuse_start(m);
  // Slice counting starts at the resumed position, so bytes that an earlier run went through are
  // not counted again.
  m.last = m.pc;
#if defined(__GNUC__)
  if (!options.checked_steps_only) {
    // Sequences decoded from another image are not used.
    const bool fused_fits = options.fused && options.fused->sequence_at.size() == blocks.code.size();
    // A null pointer here means there are no decoded sequences to use. The match is judged by code
    // size alone, so the caller must pass sequences made from this same code.
    return run_fast_loop(m, fused_fits ? options.fused : nullptr);
  }
#endif
  // This loop needs no saving of its own, because run_checked_step writes the registers back
  // before it returns anything but keep_going.
  for (;;) {
    const int32_t r = run_checked_step(m);
    if (r != keep_going) return static_cast<runtime_error_code>(r);
  }
}

// Carries out one instruction and tells whether to go on. The registers are live in the machine
// between steps and reach the state block only when a run stops.
[[gnu::aligned(64)]] int32_t run_checked_step(machine& m) {
  // Needed at every step: transfer checks the targets of jumps, but straight-line code can also
  // run off the end.
  if (m.pc >= m.blocks.code.size()) {
    m.instruction_start = m.pc;
    fail_check(m, "pc outside the code");
    return internal_error(m);
  }
  // Set before pc moves on, since error positions, slice counts and repeated calls all refer to
  // the opcode and not to its operands.
  m.instruction_start = m.pc;
  const int32_t r = dispatch[m.blocks.code[m.pc++]](m);
  // A fault outweighs whatever the handler returned, which is usually keep_going.
  if (m.fault) return internal_error(m);
  if (r == keep_going) return keep_going;
  const auto result = static_cast<runtime_error_code>(r);
  const bool ended_cleanly = result == SUCCESS || result == E_TIME_SLICE_EXHAUSTED || result == E_WAITING_FOR_CLOTHES;
  // After a clean end pc is where the next run must begin: past the instruction, at a jump's
  // target, or on a call to be repeated. After an error it is put just behind the opcode, however
  // far the handler had read.
  if (!ended_cleanly) m.pc = m.instruction_start + 1;
  save_registers(m);
  return result;
}

// These four are all that a later run_pcode reads back as registers; the stack cells already lie
// in the blocks. The state block must hold saved_registers_size bytes, which run_pcode checks at
// its start.
void save_registers(machine& m) {
  uint8_t* s = m.blocks.state.data();
  put_u32le(s + register_pc, m.pc);
  put_u32le(s + register_value_height, m.value_height);
  put_u32le(s + register_return_height, m.return_height);
  put_u32le(s + register_address_height, m.address_height);
}

}  // namespace tavrin::script
