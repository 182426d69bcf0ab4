// The interpreter loop. pc, the value and address stack heights and the
// slice counters live in locals and reach the machine record only when an
// instruction goes to the checked handlers and when the run ends; the return
// height, used at calls and returns only, stays in the record. Each fast
// path first tests everything its checked handler would check and changes
// nothing until all of it passed; when anything would fail, the instruction
// is carried out from its start by run_checked_step, which then reports the
// same fault, error or result the handlers always did.
#include "script/machine/fast_loop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "script/machine/arithmetic.h"
#include "script/machine/checked_step.h"
#include "script/machine/fused_run.h"
#include "script/machine/jump_target.h"
#include "script/machine/stack_cells.h"
#include "script/machine/string_order.h"

namespace tavrin::script {

namespace {

// A little-endian operand of `width` bytes, read as one word: the fast
// paths run only where four bytes after the operand's start lie inside the
// code.
uint32_t operand(const uint8_t* p, uint32_t width) {
  const uint32_t v = word_at(p);
  return width >= 4 ? v : v & ((1u << (8 * width)) - 1);
}
uint32_t sign_extended(uint32_t v, uint32_t width) {
  const uint32_t sign = 1u << (8 * width - 1);
  return (v ^ sign) - sign;
}

// Whether `size` bytes at the address pass the checked handlers' tests (a
// segment that exists, bytes inside it; for writing, not the code), and
// the bytes themselves once they did.
bool holds_bytes(const machine& m, uint32_t address, uint64_t size) {
  const uint32_t segment_number = address_segment(address);
  return segment_number <= segment_params && address_offset(address) + size <= m.segment_size[segment_number];
}
bool takes_bytes(const machine& m, uint32_t address, uint64_t size) {
  return address_segment(address) != segment_code && holds_bytes(m, address, size);
}
uint8_t* bytes_at(const machine& m, uint32_t address) {
  return const_cast<uint8_t*>(m.segment_data[address_segment(address)]) + address_offset(address);
}

// For an address whose segment the opcode names: whether `size` bytes at
// its offset lie inside the segment (and, for writing, that it is not the
// code).
bool segment_holds(const machine& m, uint32_t segment_number, uint32_t address, uint64_t size) {
  return address_offset(address) + size <= m.segment_size[segment_number];
}
bool segment_takes(const machine& m, uint32_t segment_number, uint32_t address, uint64_t size) {
  return segment_number != segment_code && segment_holds(m, segment_number, address, size);
}
uint8_t* segment_at(const machine& m, uint32_t segment_number, uint32_t address) {
  return const_cast<uint8_t*>(m.segment_data[segment_number]) + address_offset(address);
}

// The comparison flag of two string objects under the mask, when both
// lengths and all units lie inside their blocks (else false: the checked
// handler reports the failed check). Kept out of the loop, whose
// registers its own loop would disturb.
[[gnu::noinline]] bool string_flag(const machine& m, uint32_t a, uint32_t b, uint32_t mask, uint32_t& flag) {
  if (!holds_bytes(m, a, 2) || !holds_bytes(m, b, 2)) return false;
  const uint8_t* x = bytes_at(m, a);
  const uint8_t* y = bytes_at(m, b);
  const uint32_t length_a = get_u16le(x), length_b = get_u16le(y);
  if (!holds_bytes(m, a, 2 + 2 * uint64_t{length_a}) || !holds_bytes(m, b, 2 + 2 * uint64_t{length_b})) return false;
  flag = (mask & relation_bit(unit_order(x + 2, length_a, y + 2, length_b))) ? 1 : 0;
  return true;
}

}  // namespace

runtime_error_code run_fast_loop(machine& m, const fused_code* fused) {
  const uint8_t* const code = m.blocks.code.data();
  const uint32_t code_size = static_cast<uint32_t>(m.blocks.code.size());
  // Where the decoded sequences start, tested at every transfer.
  const uint16_t* const sequence_at = fused ? fused->sequence_at.data() : nullptr;
  uint8_t* const values = m.blocks.state.data() + m.value_base;
  uint8_t* const addresses = m.blocks.params.data() + m.address_base;
  const uint32_t value_cells = m.value_cells, address_cells = m.address_cells;
  // The most bytes the fast paths read after an instruction start: P_INDEX
  // and P_VALUE_I4 taken together, and the opcode after them.
  constexpr uint32_t fast_margin = 8;
  const size_t fast_end = code_size > fast_margin ? code_size - fast_margin : 0;
  // Held as machine words, so that they index memory as they are.
  size_t pc = m.pc;
  size_t vh = m.value_height, ah = m.address_height;
  // The slice count and the last transfer target, kept as wide words and
  // handed to the record around the checked handlers, which count too. The
  // record's count stops at UINT32_MAX, so that limit is never passed; a
  // wide count passes any other limit exactly when the record's would.
  uint64_t slice_used = m.slice_used;
  size_t last = m.last;
  const uint64_t slice_limit = m.slice_limit == UINT32_MAX ? UINT64_MAX : m.slice_limit;

  // Every opcode without a fast path goes to the checked handlers.
  static const std::array<const void*, 256> labels = ({
    std::array<const void*, 256> t;
    t.fill(&&checked);
    for (int k = P_MIN_2; k <= P_16; k++) t[k] = &&small_constant;
    t[P_CTE1] = &&cte1;
    t[P_CTE2] = &&cte2;
    t[P_CTE3] = &&cte3;
    t[P_CTE4] = &&cte4;
    t[PF_MIN_ONE] = &&float_min_one;
    t[PF_ONE] = &&float_one;
    t[PF_TWO] = &&float_two;
    t[P_LOAD_CONST] = &&load_const;
    t[P_LOAD_GLOBAL1] = &&load_global1;
    t[P_LOAD_GLOBAL2] = &&load_global2;
    t[P_LOAD_LOCAL_I1] = &&load_local_i1;
    t[P_LOAD_LOCAL_I2] = &&load_local_i2;
    t[P_LOAD_LOCAL_I3] = &&load_local_i3;
    t[P_LOAD_LOCAL_A1] = &&load_local_a1;
    t[P_LOAD_LOCAL_A2] = &&load_local_a2;
    t[P_VALUE_I1] = &&value_i1;
    t[P_VALUE_I4] = &&value_i4;
    t[P_VALUE_A4] = &&value_a4;
    t[P_STORE_I1] = &&store_i1;
    t[P_STORE_I4] = &&store_i4;
    t[P_STORE_A4] = &&store_a4;
    t[P_BTRUE] = &&branch_true;
    t[P_BFALSE] = &&branch_false;
    t[P_GOTO] = &&go_to;
    t[P_CAND] = &&cand;
    t[P_COR] = &&cor;
    t[P_CMP_4] = &&compare4;
    t[P_CMP_STR] = &&compare_strings;
    t[P_CALL] = &&call;
    t[P_RETURN] = &&return_op;
    t[P_NOT_BOOL] = &&not_bool;
    t[P_NEG4] = &&neg4;
    t[P_NOT4] = &&not4;
    t[P_ADD4] = &&add4;
    t[P_SUB4] = &&sub4;
    t[P_MUL4] = &&mul4;
    t[P_DIV4] = &&div4;
    t[P_MOD4] = &&mod4;
    t[P_BITAND4] = &&bitand4;
    t[P_BITOR4] = &&bitor4;
    t[P_BITXOR4] = &&bitxor4;
    t[P_ASL4] = &&asl4;
    t[P_ASR4] = &&asr4;
    t[P_NEG_FLT4] = &&neg_float;
    t[P_ADD_FLT4] = &&add_float;
    t[P_SUB_FLT4] = &&sub_float;
    t[P_MUL_FLT4] = &&mul_float;
    t[P_DIV_FLT4] = &&div_float;
    t[P_ADD4_TO] = &&add4_to;
    t[P_SUB4_TO] = &&sub4_to;
    t[P_MUL4_TO] = &&mul4_to;
    t[P_DIV4_TO] = &&div4_to;
    t[P_MOD4_TO] = &&mod4_to;
    t[P_BITAND4_TO] = &&bitand4_to;
    t[P_BITOR4_TO] = &&bitor4_to;
    t[P_BITXOR4_TO] = &&bitxor4_to;
    t[P_ASL4_TO] = &&asl4_to;
    t[P_ASR4_TO] = &&asr4_to;
    t[P_ADD_TO_FLT4] = &&add_to_float;
    t[P_SUB_TO_FLT4] = &&sub_to_float;
    t[P_MUL_TO_FLT4] = &&mul_to_float;
    t[P_DIV_TO_FLT4] = &&div_to_float;
    t[P_INC4] = &&inc4;
    t[P_DEC4] = &&dec4;
    t[P_DUP_ADDR] = &&dup_addr;
    t[P_INDEX] = &&index;
    t[P_ADD_OFFSET_1] = &&add_offset_1;
    t[P_ADD_OFFSET_2] = &&add_offset_2;
    t[P_ADD_OFFSET_3] = &&add_offset_3;
    t;
  });

  // What an instruction does with the constant before it.
  static const std::array<const void*, 256> after_constant = ({
    std::array<const void*, 256> t;
    t.fill(&&push_constant);
    t[P_ADD4] = &&constant_add4;
    t[P_SUB4] = &&constant_sub4;
    t[P_MUL4] = &&constant_mul4;
    t[P_DIV4] = &&constant_div4;
    t[P_MOD4] = &&constant_mod4;
    t[P_BITAND4] = &&constant_bitand4;
    t[P_BITOR4] = &&constant_bitor4;
    t[P_BITXOR4] = &&constant_bitxor4;
    t[P_ASL4] = &&constant_asl4;
    t[P_ASR4] = &&constant_asr4;
    t[P_CMP_4] = &&constant_compare4;
    t[P_ADD_TO_FLT4] = &&constant_add_to_float;
    t[P_SUB_TO_FLT4] = &&constant_sub_to_float;
    t[P_MUL_TO_FLT4] = &&constant_mul_to_float;
    t[P_DIV_TO_FLT4] = &&constant_div_to_float;
    t[P_STORE_I4] = &&constant_store_i4;
    t[P_INDEX] = &&constant_index;
    t;
  });
  // The same for a value just read, whose room on the stack is known; an
  // int constant after it is read at once too.
  static const std::array<const void*, 256> after_value = ({
    std::array<const void*, 256> t = after_constant;
    for (const void*& to : t) {
      if (to == &&push_constant) to = &&push_value_read;
    }
    for (int k = P_MIN_2; k <= P_16; k++) t[k] = &&value_then_small_constant;
    t[P_CTE1] = &&value_then_cte1;
    t[P_CTE2] = &&value_then_cte2;
    t[P_CTE3] = &&value_then_cte3;
    t[P_CTE4] = &&value_then_cte4;
    t[P_LOAD_LOCAL_I1] = &&value_then_local;
    t;
  });
  uint32_t pending = 0;
  size_t after = 0;

// The next instruction. The fast paths start only before `fast_end`, so
// that what they read (see fast_margin) lies inside the code and their
// operands need no check; the last bytes of the code go to the checked
// handlers.
#define NEXT()                        \
  do {                                \
    if (pc >= fast_end) goto checked; \
    goto* labels[code[pc]];           \
  } while (0)
// Counts the straight-line bytes up to this opcode and moves to `target`
// (inside the code); the slice ends when it is used up. A decoded sequence
// starting at the target is carried out whole.
#define TRANSFER(target)                                                                 \
  do {                                                                                   \
    const size_t here = pc + 1;                                                          \
    slice_used += here - std::min(last, here);                                           \
    pc = static_cast<size_t>(target);                                                    \
    if (slice_used > slice_limit) goto slice_used_up;                                    \
    last = pc;                                                                           \
    if (sequence_at && fused_code::loop_enters(sequence_at[pc])) goto fused_sequences;  \
  } while (0)

// A value just left on top is stored at once by a P_STORE_I4 after it
// when that store's checks pass.
#define THEN_STORE(value)                                  \
  do {                                                     \
    if (code[pc] == P_STORE_I4 && ah != 0) {               \
      if (takes_bytes(m, cell(addresses, ah - 1), 4)) {    \
        uint8_t* q = bytes_at(m, cell(addresses, ah - 1)); \
        set_word_at(q, value);                             \
        vh--;                                              \
        ah--;                                              \
        pc += 1;                                           \
      }                                                    \
    }                                                      \
    NEXT();                                                \
  } while (0)
// A flag just left on top is taken at once by a P_BTRUE or P_BFALSE after it.
#define THEN_BRANCH(flag)                                                   \
  do {                                                                      \
    if (pc < fast_end && (code[pc] == P_BTRUE || code[pc] == P_BFALSE)) {   \
      if (((flag) != 0) == (code[pc] == P_BTRUE)) {                         \
        const int64_t target = jump_target(code, code_size, pc);            \
        if (target < 0) goto checked;                                       \
        vh--;                                                               \
        TRANSFER(target);                                                   \
        NEXT();                                                             \
      }                                                                     \
      vh--;                                                                 \
      pc += 3;                                                              \
    }                                                                       \
    NEXT();                                                                 \
  } while (0)

  // A run may start (or resume) at a sequence start, as at a loop's head
  // after a slice ended at its jump back.
  if (sequence_at && pc < code_size && fused_code::loop_enters(sequence_at[pc])) goto fused_sequences;
  NEXT();

  // --- constants ---------------------------------------------------------------

  // A constant keeps its value in `pending` and goes to what the opcode at
  // `after` does with it: an instruction that takes it straight, or else
  // the push and the next instruction. Instructions taken together leave
  // every cell as they would one by one.
#define WITH_PENDING(table) goto* table[code[after]]

small_constant:
  pending = static_cast<uint32_t>(int32_t{code[pc]} - 2);
  after = pc + 1;
  WITH_PENDING(after_constant);

#define CONSTANT(label, width)                                            \
  label:                                                                  \
  pending = sign_extended(operand(code + pc + 1, width), width);          \
  after = pc + 1 + (width);                                               \
  WITH_PENDING(after_constant);
  CONSTANT(cte1, 1)
  CONSTANT(cte2, 2)
  CONSTANT(cte3, 3)
  CONSTANT(cte4, 4)

#define FLOAT_CONSTANT(label, bits) \
  label:                            \
  pending = bits;                   \
  after = pc + 1;                   \
  WITH_PENDING(after_constant);
  FLOAT_CONSTANT(float_min_one, 0xBF800000u)
  FLOAT_CONSTANT(float_one, 0x3F800000u)
  FLOAT_CONSTANT(float_two, 0x40000000u)

push_constant:
  if (vh >= value_cells) goto checked;
push_value_read:
  set_cell(values, vh++, pending);
  pc = after;
  NEXT();

  // A value just read, then a constant: the value is pushed, and the
  // constant goes on from its own start as constants do. A small constant
  // and the two bytes after it lie within the read's own margin; a wider
  // one is taken here only where it starts before `fast_end`.
value_then_small_constant:
  set_cell(values, vh++, pending);
  pc = after;
  pending = static_cast<uint32_t>(int32_t{code[pc]} - 2);
  after = pc + 1;
  WITH_PENDING(after_constant);

#define VALUE_THEN_CONSTANT(label, width)                        \
  label:                                                         \
  if (after >= fast_end) goto push_value_read;                   \
  set_cell(values, vh++, pending);                               \
  pc = after;                                                    \
  pending = sign_extended(operand(code + pc + 1, width), width); \
  after = pc + 1 + (width);                                      \
  WITH_PENDING(after_constant);
  VALUE_THEN_CONSTANT(value_then_cte1, 1)
  VALUE_THEN_CONSTANT(value_then_cte2, 2)
  VALUE_THEN_CONSTANT(value_then_cte3, 3)
  VALUE_THEN_CONSTANT(value_then_cte4, 4)

  // The constant as the right operand: the pair needs room for the
  // constant and one value under it.
#define CONSTANT_BINARY(label, op)                                                            \
  label : {                                                                                   \
    if (vh == 0 || vh >= value_cells) goto push_constant;                                     \
    uint32_t out = 0;                                                                         \
    if (int_result(op, cell(values, vh - 1), pending, out) != keep_going) goto push_constant; \
    set_cell(values, vh, pending);                                                            \
    set_cell(values, vh - 1, out);                                                            \
    pc = after + 1;                                                                           \
    THEN_STORE(out);                                                                          \
  }
  CONSTANT_BINARY(constant_add4, int_op::add)
  CONSTANT_BINARY(constant_sub4, int_op::sub)
  CONSTANT_BINARY(constant_mul4, int_op::mul)
  CONSTANT_BINARY(constant_div4, int_op::div)
  CONSTANT_BINARY(constant_mod4, int_op::mod)
  CONSTANT_BINARY(constant_bitand4, int_op::bitand_)
  CONSTANT_BINARY(constant_bitor4, int_op::bitor_)
  CONSTANT_BINARY(constant_bitxor4, int_op::bitxor_)
  CONSTANT_BINARY(constant_asl4, int_op::asl)
  CONSTANT_BINARY(constant_asr4, int_op::asr)

constant_compare4 : {
  if (vh == 0 || vh >= value_cells) goto push_constant;
  const uint32_t mask = code[after + 1];
  set_cell(values, vh, pending);
  const uint32_t flag = (mask & compare_cells(mask, cell(values, vh - 1), pending)) ? 1 : 0;
  set_cell(values, vh - 1, flag);
  pc = after + 2;
  THEN_BRANCH(flag);
}

#define CONSTANT_FLOAT_TO(label, op)                                                       \
  label : {                                                                                \
    if (ah == 0 || vh >= value_cells) goto push_constant;                                  \
    if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto push_constant;                   \
    uint8_t* p = bytes_at(m, cell(addresses, ah - 1));                                     \
    set_cell(values, vh, pending);                                                         \
    set_word_at(p, float_bits(float_result(op, as_float(word_at(p)), as_float(pending)))); \
    ah--;                                                                                  \
    pc = after + 1;                                                                        \
    NEXT();                                                                                \
  }
  CONSTANT_FLOAT_TO(constant_add_to_float, float_op::add)
  CONSTANT_FLOAT_TO(constant_sub_to_float, float_op::sub)
  CONSTANT_FLOAT_TO(constant_mul_to_float, float_op::mul)
  CONSTANT_FLOAT_TO(constant_div_to_float, float_op::div)

  // The constant stored at once.
constant_store_i4 : {
  if (ah == 0 || vh >= value_cells) goto push_constant;
  if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto push_constant;
  uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  set_cell(values, vh, pending);
  set_word_at(p, pending);
  ah--;
  pc = after + 1;
  NEXT();
}

  // The constant as the index of the address on top; the element is read
  // at once when P_VALUE_I4 follows, as after P_INDEX.
constant_index : {
  if (ah == 0 || vh >= value_cells || after >= fast_end) goto push_constant;
  const uint32_t count = operand(code + after + 1, 3);
  const uint32_t size = operand(code + after + 4, 3);
  const uint32_t x = cell(addresses, ah - 1);
  if (pending >= count) goto push_constant;
  const uint64_t offset = uint64_t{address_offset(x)} + uint64_t{pending} * size;
  if (offset > 0xFFFFFF) goto push_constant;
  const uint32_t element = (x & 0xFF000000u) | static_cast<uint32_t>(offset);
  set_cell(values, vh, pending);
  set_cell(addresses, ah - 1, element);
  after += 7;
  if (code[after] == P_VALUE_I4) {
    if (holds_bytes(m, element, 4)) {
      const uint8_t* p = bytes_at(m, element);
      const uint32_t v = word_at(p);
      set_cell(values, vh++, v);
      ah--;
      pc = after + 1;
      THEN_STORE(v);
    }
  }
  pc = after;
  NEXT();
}

  // --- addresses and memory ----------------------------------------------------

// The few instructions that take an address load straight are told apart
// by plain tests, which predict better here than one more table jump. Each
// has one path per segment, so that the bounds test reads that segment's
// size alone.
#define THEN_TAKE_ADDRESS(segment_number)                               \
  do {                                                                  \
    const uint8_t next = code[after];                                   \
    if (next == P_VALUE_I4) goto address_value_i4_##segment_number;     \
    if (next == P_STORE_I4) goto address_store_i4_##segment_number;     \
    if (next == P_INC4) goto address_inc4_##segment_number;             \
    if (next == P_DEC4) goto address_dec4_##segment_number;             \
    goto push_address;                                                  \
  } while (0)
#define LOAD_ADDRESS(label, segment_number, width)                                        \
  label:                                                                                  \
  pending = address_word(segment_number, operand(code + pc + 1, width));                  \
  after = pc + 1 + (width);                                                               \
  THEN_TAKE_ADDRESS(segment_number);
  LOAD_ADDRESS(load_const, segment_code, 2)
  LOAD_ADDRESS(load_global1, segment_bss, 1)
  LOAD_ADDRESS(load_global2, segment_bss, 2)
  LOAD_ADDRESS(load_local_i1, segment_state, 1)
  LOAD_ADDRESS(load_local_i2, segment_state, 2)
  LOAD_ADDRESS(load_local_i3, segment_state, 3)
  LOAD_ADDRESS(load_local_a1, segment_params, 1)
  LOAD_ADDRESS(load_local_a2, segment_params, 2)

  // An address pushed; a local's address loaded after it (the target of
  // an assignment, then its first operand) is taken at once.
push_address:
  if (ah >= address_cells) goto checked;
  set_cell(addresses, ah++, pending);
  pc = after;
  if (code[pc] != P_LOAD_LOCAL_I1) NEXT();
  if (pc >= fast_end) goto checked;
  pending = address_word(segment_state, code[pc + 1]);
  after = pc + 2;
  THEN_TAKE_ADDRESS(segment_state);

  // A value just read (its room known), then a local's address loaded.
value_then_local:
  if (after >= fast_end) goto push_value_read;
  set_cell(values, vh++, pending);
  pc = after;
  pending = address_word(segment_state, code[pc + 1]);
  after = pc + 2;
  THEN_TAKE_ADDRESS(segment_state);

// What the instruction after an address load does with it at once.
#define ADDRESS_TAKEN(segment_number)                                                \
  /* The address read by P_VALUE_I4; the value then goes on as a constant */         \
  /* would, to the instruction after it. */                                          \
  address_value_i4_##segment_number : {                                              \
    if (ah >= address_cells || vh >= value_cells) goto push_address;                 \
    if (!segment_holds(m, segment_number, pending, 4)) goto push_address;            \
    set_cell(addresses, ah, pending); /* first: the address may name its own cell */ \
    pending = word_at(segment_at(m, segment_number, pending));                       \
    after += 1;                                                                      \
    WITH_PENDING(after_value);                                                       \
  }                                                                                  \
  /* The value on top stored at the address. */                                      \
  address_store_i4_##segment_number : {                                              \
    if (ah >= address_cells || vh == 0) goto push_address;                           \
    if (!segment_takes(m, segment_number, pending, 4)) goto push_address;            \
    set_cell(addresses, ah, pending);                                                \
    set_word_at(segment_at(m, segment_number, pending), cell(values, vh - 1));       \
    vh--;                                                                            \
    pc = after + 1;                                                                  \
    NEXT();                                                                          \
  }                                                                                  \
  /* The address stepped by P_INC4 or P_DEC4. */                                     \
  address_inc4_##segment_number : {                                                  \
    if (ah >= address_cells) goto push_address;                                      \
    if (!segment_takes(m, segment_number, pending, 4)) goto push_address;            \
    set_cell(addresses, ah, pending);                                                \
    uint8_t* p = segment_at(m, segment_number, pending);                             \
    set_word_at(p, word_at(p) + 1);                                                  \
    pc = after + 1;                                                                  \
    NEXT();                                                                          \
  }                                                                                  \
  address_dec4_##segment_number : {                                                  \
    if (ah >= address_cells) goto push_address;                                      \
    if (!segment_takes(m, segment_number, pending, 4)) goto push_address;            \
    set_cell(addresses, ah, pending);                                                \
    uint8_t* p = segment_at(m, segment_number, pending);                             \
    set_word_at(p, word_at(p) - 1);                                                  \
    pc = after + 1;                                                                  \
    NEXT();                                                                          \
  }
  ADDRESS_TAKEN(segment_code)
  ADDRESS_TAKEN(segment_bss)
  ADDRESS_TAKEN(segment_state)
  ADDRESS_TAKEN(segment_params)

value_i1 : {
  if (ah == 0 || vh >= value_cells) goto checked;
  if (!holds_bytes(m, cell(addresses, ah - 1), 1)) goto checked;
  const uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  ah--;
  set_cell(values, vh++, *p);
  pc += 1;
  NEXT();
}
value_i4 : {
  if (ah == 0 || vh >= value_cells) goto checked;
  if (!holds_bytes(m, cell(addresses, ah - 1), 4)) goto checked;
  const uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  ah--;
  set_cell(values, vh++, word_at(p));
  pc += 1;
  NEXT();
}
value_a4 : {
  if (ah == 0) goto checked;
  if (!holds_bytes(m, cell(addresses, ah - 1), 4)) goto checked;
  const uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  set_cell(addresses, ah - 1, word_at(p));
  pc += 1;
  NEXT();
}
store_i1 : {
  if (vh == 0 || ah == 0) goto checked;
  if (!takes_bytes(m, cell(addresses, ah - 1), 1)) goto checked;
  uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  *p = static_cast<uint8_t>(cell(values, vh - 1));
  vh--;
  ah--;
  pc += 1;
  NEXT();
}
store_i4 : {
  if (vh == 0 || ah == 0) goto checked;
  if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto checked;
  uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  set_word_at(p, cell(values, vh - 1));
  vh--;
  ah--;
  pc += 1;
  NEXT();
}
  // The address under the top one stored at the top one.
store_a4 : {
  if (ah < 2) goto checked;
  if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto checked;
  uint8_t* p = bytes_at(m, cell(addresses, ah - 1));
  set_word_at(p, cell(addresses, ah - 2));
  ah -= 2;
  pc += 1;
  NEXT();
}
dup_addr:
  if (ah == 0 || ah >= address_cells) goto checked;
  set_cell(addresses, ah, cell(addresses, ah - 1));
  ah++;
  pc += 1;
  NEXT();

  // An element read at once when P_VALUE_I4 follows, as for address loads.
index : {
  if (vh == 0 || ah == 0) goto checked;
  const uint32_t count = operand(code + pc + 1, 3);
  const uint32_t size = operand(code + pc + 4, 3);
  const uint32_t i = cell(values, vh - 1);
  const uint32_t x = cell(addresses, ah - 1);
  if (i >= count) goto checked;
  const uint64_t offset = uint64_t{address_offset(x)} + uint64_t{i} * size;
  if (offset > 0xFFFFFF) goto checked;
  const uint32_t element = (x & 0xFF000000u) | static_cast<uint32_t>(offset);
  after = pc + 7;
  set_cell(addresses, ah - 1, element);
  if (code[after] == P_VALUE_I4) {
    if (holds_bytes(m, element, 4)) {
      const uint8_t* p = bytes_at(m, element);
      const uint32_t v = word_at(p);
      set_cell(values, vh - 1, v);
      ah--;
      pc = after + 1;
      THEN_STORE(v);
    }
  }
  vh--;
  pc = after;
  NEXT();
}

#define ADD_OFFSET(label, width)                                                         \
  label : {                                                                              \
    if (ah == 0) goto checked;                                                           \
    const uint32_t x = cell(addresses, ah - 1);                                          \
    const uint64_t offset = uint64_t{address_offset(x)} + operand(code + pc + 1, width); \
    if (offset > 0xFFFFFF) goto checked;                                                 \
    set_cell(addresses, ah - 1, (x & 0xFF000000u) | static_cast<uint32_t>(offset));      \
    pc += 1 + (width);                                                                   \
    NEXT();                                                                              \
  }
  ADD_OFFSET(add_offset_1, 1)
  ADD_OFFSET(add_offset_2, 2)
  ADD_OFFSET(add_offset_3, 3)

  // --- control -------------------------------------------------------------------

#define CONDITIONAL_BRANCH(label, taken_when)                  \
  label : {                                                    \
    if (vh == 0) goto checked;                                 \
    if (cell(values, vh - 1) taken_when) {                     \
      const int64_t target = jump_target(code, code_size, pc); \
      if (target < 0) goto checked;                            \
      vh--;                                                    \
      TRANSFER(target);                                        \
      NEXT();                                                  \
    }                                                          \
    vh--;                                                      \
    pc += 3;                                                   \
    NEXT();                                                    \
  }
  CONDITIONAL_BRANCH(branch_true, != 0)
  CONDITIONAL_BRANCH(branch_false, == 0)

go_to : {
  const int64_t target = jump_target(code, code_size, pc);
  if (target < 0) goto checked;
  TRANSFER(target);
  NEXT();
}

  // The value stays when the jump is taken, else it is popped.
#define SHORT_CIRCUIT(label, taken_when)                       \
  label : {                                                    \
    if (vh == 0) goto checked;                                 \
    if (cell(values, vh - 1) taken_when) {                     \
      const int64_t target = jump_target(code, code_size, pc); \
      if (target < 0) goto checked;                            \
      TRANSFER(target);                                        \
      NEXT();                                                  \
    }                                                          \
    vh--;                                                      \
    pc += 3;                                                   \
    NEXT();                                                    \
  }
  SHORT_CIRCUIT(cand, == 0)
  SHORT_CIRCUIT(cor, != 0)

call : {
  if (m.return_height >= m.return_cells) goto checked;
  const int64_t target = jump_target(code, code_size, pc);
  if (target < 0) goto checked;
  set_cell(m.blocks.state.data() + m.return_base, m.return_height++, pc + 3);
  TRANSFER(target);
  NEXT();
}
return_op : {
  // The final return checks the stacks in the checked handler.
  if (m.return_height == 0) goto checked;
  const uint32_t target = cell(m.blocks.state.data() + m.return_base, m.return_height - 1);
  if (target >= code_size) goto checked;
  m.return_height--;
  TRANSFER(target);
  NEXT();
}

compare4 : {
  if (vh < 2) goto checked;
  const uint32_t mask = code[pc + 1];
  const uint32_t flag = (mask & compare_cells(mask, cell(values, vh - 2), cell(values, vh - 1))) ? 1 : 0;
  set_cell(values, vh - 2, flag);
  vh--;
  pc += 2;
  THEN_BRANCH(flag);
}

  // Two strings whose lengths and units lie inside their blocks; any other
  // goes to the checked handler, which reports the failed check.
compare_strings : {
  if (ah < 2 || vh >= value_cells) goto checked;
  uint32_t flag = 0;
  if (!string_flag(m, cell(addresses, ah - 2), cell(addresses, ah - 1), code[pc + 1], flag)) goto checked;
  set_cell(values, vh++, flag);
  ah -= 2;
  pc += 2;
  THEN_BRANCH(flag);
}

  // --- arithmetic ----------------------------------------------------------------

#define UNARY(label, expression)             \
  label : {                                  \
    if (vh == 0) goto checked;               \
    const uint32_t v = cell(values, vh - 1); \
    set_cell(values, vh - 1, expression);    \
    pc += 1;                                 \
    NEXT();                                  \
  }
  UNARY(not_bool, 1 - v)
  UNARY(neg4, 0u - v)
  UNARY(not4, ~v)
  UNARY(neg_float, v ^ 0x80000000u)

  // A division by zero goes to the checked handler, which reports it.
#define INT_BINARY(label, op)                                                                        \
  label : {                                                                                          \
    if (vh < 2) goto checked;                                                                        \
    uint32_t out = 0;                                                                                \
    if (int_result(op, cell(values, vh - 2), cell(values, vh - 1), out) != keep_going) goto checked; \
    set_cell(values, vh - 2, out);                                                                   \
    vh--;                                                                                            \
    pc += 1;                                                                                         \
    THEN_STORE(out);                                                                                 \
  }
  INT_BINARY(add4, int_op::add)
  INT_BINARY(sub4, int_op::sub)
  INT_BINARY(mul4, int_op::mul)
  INT_BINARY(div4, int_op::div)
  INT_BINARY(mod4, int_op::mod)
  INT_BINARY(bitand4, int_op::bitand_)
  INT_BINARY(bitor4, int_op::bitor_)
  INT_BINARY(bitxor4, int_op::bitxor_)
  INT_BINARY(asl4, int_op::asl)
  INT_BINARY(asr4, int_op::asr)

#define INT_TO(label, op)                                                                  \
  label : {                                                                                \
    if (vh == 0 || ah == 0) goto checked;                                                  \
    if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto checked;                         \
    uint8_t* p = bytes_at(m, cell(addresses, ah - 1));                                     \
    uint32_t out = 0;                                                                      \
    if (int_result(op, word_at(p), cell(values, vh - 1), out) != keep_going) goto checked; \
    set_word_at(p, out);                                                                   \
    vh--;                                                                                  \
    ah--;                                                                                  \
    pc += 1;                                                                               \
    NEXT();                                                                                \
  }
  INT_TO(add4_to, int_op::add)
  INT_TO(sub4_to, int_op::sub)
  INT_TO(mul4_to, int_op::mul)
  INT_TO(div4_to, int_op::div)
  INT_TO(mod4_to, int_op::mod)
  INT_TO(bitand4_to, int_op::bitand_)
  INT_TO(bitor4_to, int_op::bitor_)
  INT_TO(bitxor4_to, int_op::bitxor_)
  INT_TO(asl4_to, int_op::asl)
  INT_TO(asr4_to, int_op::asr)

#define STEP(label, delta)                                         \
  label : {                                                        \
    if (ah == 0) goto checked;                                     \
    if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto checked; \
    uint8_t* p = bytes_at(m, cell(addresses, ah - 1));             \
    set_word_at(p, word_at(p) + static_cast<uint32_t>(delta));     \
    ah--;                                                          \
    pc += 1;                                                       \
    NEXT();                                                        \
  }
  STEP(inc4, 1)
  STEP(dec4, -1)

#define FLOAT_BINARY(label, op)                                                         \
  label : {                                                                             \
    if (vh < 2) goto checked;                                                           \
    const float a = as_float(cell(values, vh - 2)), b = as_float(cell(values, vh - 1)); \
    const uint32_t out = float_bits(float_result(op, a, b));                            \
    set_cell(values, vh - 2, out);                                                      \
    vh--;                                                                               \
    pc += 1;                                                                            \
    THEN_STORE(out);                                                                    \
  }
  FLOAT_BINARY(add_float, float_op::add)
  FLOAT_BINARY(sub_float, float_op::sub)
  FLOAT_BINARY(mul_float, float_op::mul)
  FLOAT_BINARY(div_float, float_op::div)

#define FLOAT_TO(label, op)                                                                             \
  label : {                                                                                             \
    if (vh == 0 || ah == 0) goto checked;                                                               \
    if (!takes_bytes(m, cell(addresses, ah - 1), 4)) goto checked;                                      \
    uint8_t* p = bytes_at(m, cell(addresses, ah - 1));                                                  \
    set_word_at(p, float_bits(float_result(op, as_float(word_at(p)), as_float(cell(values, vh - 1))))); \
    vh--;                                                                                               \
    ah--;                                                                                               \
    pc += 1;                                                                                            \
    NEXT();                                                                                             \
  }
  FLOAT_TO(add_to_float, float_op::add)
  FLOAT_TO(sub_to_float, float_op::sub)
  FLOAT_TO(mul_to_float, float_op::mul)
  FLOAT_TO(div_to_float, float_op::div)

  // --- decoded sequences -----------------------------------------------------------

  // A sequence start reached by a transfer. After the sequences, the
  // instruction at pc is dispatched by its own opcode.
fused_sequences : {
  fused_registers r{pc, vh, ah, slice_used, last, slice_limit};
  const fused_outcome outcome = run_fused_sequences(*fused, m, r);
  pc = r.pc;
  vh = r.value_height;
  ah = r.address_height;
  slice_used = r.slice_used;
  last = r.last;
  if (outcome == fused_outcome::slice_used_up) goto slice_used_up;
  NEXT();
}

  // --- the checked handlers and the ends ------------------------------------------

checked : {
  m.pc = static_cast<uint32_t>(pc);
  m.value_height = static_cast<uint32_t>(vh);
  m.address_height = static_cast<uint32_t>(ah);
  m.slice_used = static_cast<uint32_t>(std::min<uint64_t>(slice_used, UINT32_MAX));
  m.last = static_cast<uint32_t>(last);
  const int32_t r = run_checked_step(m);
  if (r != keep_going) return static_cast<runtime_error_code>(r);
  pc = m.pc;
  vh = m.value_height;
  ah = m.address_height;
  slice_used = m.slice_used;
  last = m.last;
  NEXT();
}

slice_used_up:
  m.pc = static_cast<uint32_t>(pc);
  m.value_height = static_cast<uint32_t>(vh);
  m.address_height = static_cast<uint32_t>(ah);
  m.slice_used = static_cast<uint32_t>(std::min<uint64_t>(slice_used, UINT32_MAX));
  save_registers(m);
  return E_TIME_SLICE_EXHAUSTED;

#undef NEXT
#undef TRANSFER
#undef WITH_PENDING
#undef THEN_TAKE_ADDRESS
#undef THEN_STORE
#undef THEN_BRANCH
#undef CONSTANT
#undef VALUE_THEN_CONSTANT
#undef CONSTANT_BINARY
#undef CONSTANT_FLOAT_TO
#undef ADDRESS_TAKEN
#undef FLOAT_CONSTANT
#undef LOAD_ADDRESS
#undef ADD_OFFSET
#undef CONDITIONAL_BRANCH
#undef SHORT_CIRCUIT
#undef UNARY
#undef INT_BINARY
#undef INT_TO
#undef STEP
#undef FLOAT_BINARY
#undef FLOAT_TO
}

}  // namespace tavrin::script
