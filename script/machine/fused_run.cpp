// The decoded sequences carried out step by step. Each step writes what
// the instructions it stands for write: the stack cells (dead ones too, so
// that the state matches byte for byte) and memory, in their order.
#include "script/machine/fused_run.h"

#include <algorithm>
#include <array>

#include "script/machine/arithmetic.h"
#include "script/machine/stack_cells.h"

namespace tavrin::script {

namespace {

constexpr uint8_t kind_code(fused_kind kind) { return static_cast<uint8_t>(kind); }

uint32_t unary_result(fused_unary op, uint32_t v) {
  switch (op) {
    case fused_unary::not_bool: return 1 - v;
    case fused_unary::neg: return 0u - v;
    case fused_unary::not_: return ~v;
    case fused_unary::neg_float: return v ^ 0x80000000u;
  }
  return v;
}
uint32_t float_cells(float_op op, uint32_t a, uint32_t b) { return float_bits(float_result(op, as_float(a), as_float(b))); }
// Whether the mask holds the bit of the cells' relation (compare_cells):
// the relation's bit number is 0 for less, 1 for equal (a NaN too) and 2
// for greater.
uint32_t compare_flag(uint8_t mask, uint32_t a, uint32_t b) {
  uint32_t k;
  if (mask & compare_float) {
    const float x = as_float(a), y = as_float(b);
    k = uint32_t{!(x < y)} + uint32_t{x > y};
  } else {
    const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    k = uint32_t{x >= y} + uint32_t{x > y};
  }
  return (mask >> k) & 1;
}

// The lengths of the blocks a sequence touches, copied once so that no
// store through a byte pointer makes them be read again, and whether they
// hold what every sequence needs.
struct machine_bounds {
  uint64_t block_size[2];  // the globals and the locals
  bool all_fit;
};

// Whether the sequence's start tests pass at these heights: room for its
// cells on both stacks and every address inside its block.
bool sequence_fits(const fused_sequence& s, const machine_bounds& b, size_t value_height, size_t address_height) {
  return value_height <= s.value_most && address_height <= s.address_most &&
         (b.all_fit || (s.globals_need <= b.block_size[0] && s.state_need <= b.block_size[1]));
}

// A jump taken out of a sequence: the heights after it, then the
// straight-line bytes up to it counted as at every transfer. True when the
// slice is used up (r.pc at the target).
bool take_jump(const fused_step* p, fused_registers& r) {
  r.value_height += p->value;
  r.address_height += p->address;
  const size_t here = p->pc + 1u;
  r.slice_used += here - std::min(r.last, here);
  r.pc = p->constant;
  if (r.slice_used > r.slice_limit) return true;
  r.last = r.pc;
  return false;
}

// The element an index names: the array's address word plus index times
// the element size, when the index is below the count and the offset stays
// inside its segment.
bool element_of(uint32_t count, uint32_t size, uint32_t i, uint32_t array, uint32_t& element) {
  if (i >= count) return false;
  const uint64_t offset = uint64_t{address_offset(array)} + uint64_t{i} * size;
  if (offset > 0xFFFFFF) return false;
  element = (array & 0xFF000000u) | static_cast<uint32_t>(offset);
  return true;
}
// An element's four bytes lie inside the globals or the locals (the only
// blocks whose arrays a sequence indexes).
bool element_inside(const machine_bounds& b, uint32_t element) {
  const uint32_t segment_number = address_segment(element);
  return (segment_number == segment_bss || segment_number == segment_state) &&
         uint64_t{address_offset(element)} + 4 <= b.block_size[segment_number - segment_bss];
}

// The length of an index instruction: its opcode, count and size.
constexpr uint32_t index_length = 7;

}  // namespace

fused_outcome run_fused_sequences(const fused_code& fused, const machine& m, fused_registers& registers) {
  // The registers in a local, handed back at every return.
  fused_registers r = registers;
  const machine_bounds bounds{{m.segment_size[segment_bss], m.segment_size[segment_state]},
                              fused.globals_need <= m.segment_size[segment_bss] && fused.state_need <= m.segment_size[segment_state]};
#define LEAVE(outcome)     \
  do {                     \
    registers = r;         \
    return (outcome);      \
  } while (0)
  uint8_t* const value_stack = const_cast<uint8_t*>(m.segment_data[segment_state]) + m.value_base;
  uint8_t* const address_stack = const_cast<uint8_t*>(m.segment_data[segment_params]) + m.address_base;
  uint8_t* const blocks[2] = {const_cast<uint8_t*>(m.segment_data[segment_bss]), const_cast<uint8_t*>(m.segment_data[segment_state])};
  // Only globals and locals: segment 1 or 2.
  const auto memory = [&](uint32_t word) { return blocks[address_segment(word) - segment_bss] + address_offset(word); };

  // Each step goes straight to the next one's handler: one indirect jump
  // per step, from its own place, instead of one shared switch.
#define FUSED_INT_LABELS(t, family, prefix)                                        \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::add)))] = &&prefix##_add;         \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::sub)))] = &&prefix##_sub;         \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::mul)))] = &&prefix##_mul;         \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::div)))] = &&prefix##_div;         \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::mod)))] = &&prefix##_mod;         \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::bitand_)))] = &&prefix##_bitand_; \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::bitor_)))] = &&prefix##_bitor_;   \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::bitxor_)))] = &&prefix##_bitxor_; \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::asl)))] = &&prefix##_asl;         \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(int_op::asr)))] = &&prefix##_asr;
#define FUSED_FLOAT_LABELS(t, family, prefix)                                                       \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(float_op::add)))] = &&prefix##_add; \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(float_op::sub)))] = &&prefix##_sub; \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(float_op::mul)))] = &&prefix##_mul; \
  t[kind_code(operation_kind(fused_kind::family, uint8_t(float_op::div)))] = &&prefix##_div;
  static const std::array<const void*, 256> handlers = ({
    std::array<const void*, 256> t;
    t.fill(&&never_decoded);
    t[kind_code(fused_kind::read)] = &&read;
    t[kind_code(fused_kind::push_address)] = &&push_address;
    t[kind_code(fused_kind::push_constant)] = &&push_constant;
    t[kind_code(fused_kind::store)] = &&store;
    t[kind_code(fused_kind::step)] = &&step;
    t[kind_code(fused_kind::unary)] = &&unary;
    t[kind_code(fused_kind::compare)] = &&compare;
    t[kind_code(fused_kind::compare_constant)] = &&compare_constant;
    t[kind_code(fused_kind::compare_branch)] = &&compare_branch;
    t[kind_code(fused_kind::branch)] = &&branch;
    t[kind_code(fused_kind::go_to)] = &&go_to;
    t[kind_code(fused_kind::assign_read)] = &&assign_read;
    t[kind_code(fused_kind::end)] = &&end;
    t[kind_code(fused_kind::index)] = &&index;
    t[kind_code(fused_kind::read_at)] = &&read_at;
    t[kind_code(fused_kind::store_at)] = &&store_at;
    t[kind_code(fused_kind::index_read)] = &&index_read;
    t[kind_code(fused_kind::short_circuit)] = &&short_circuit;
    t[kind_code(fused_kind::element_read)] = &&element_read;
    t[kind_code(fused_kind::compare_read)] = &&compare_read;
    t[kind_code(fused_kind::compare_read_branch)] = &&compare_read_branch;
    t[kind_code(fused_kind::read_compare_branch)] = &&read_compare_branch;
    t[kind_code(fused_kind::element_index)] = &&element_index;
    t[kind_code(fused_kind::element_copy)] = &&element_copy;
    FUSED_INT_LABELS(t, int_constant, int_constant)
    FUSED_INT_LABELS(t, int_binary, int_binary)
    FUSED_INT_LABELS(t, int_to, int_to)
    FUSED_INT_LABELS(t, read_constant, read_constant)
    FUSED_INT_LABELS(t, int_constant_store, int_constant_store)
    FUSED_FLOAT_LABELS(t, float_constant, float_constant)
    FUSED_FLOAT_LABELS(t, float_binary, float_binary)
    FUSED_FLOAT_LABELS(t, float_to, float_to)
    FUSED_FLOAT_LABELS(t, float_to_constant, float_to_constant)
    FUSED_FLOAT_LABELS(t, address_float_to_constant, address_float_to_constant)
    t;
  });
#undef FUSED_INT_LABELS
#undef FUSED_FLOAT_LABELS

  const fused_step* const steps = fused.steps.data();
  const fused_step* p = nullptr;
  uint8_t* values = nullptr;
  uint8_t* addresses = nullptr;
  const auto value = [&](uint32_t k) { return word_at(values + 4 * size_t{k}); };
  const auto set_value = [&](uint32_t k, uint32_t v) { set_word_at(values + 4 * size_t{k}, v); };
  const auto set_address = [&](uint32_t k, uint32_t v) { set_word_at(addresses + 4 * size_t{k}, v); };
#define NEXT_STEP()                         \
  do {                                      \
    p++;                                    \
    goto* handlers[kind_code(p->kind)];     \
  } while (0)

  // Sequences decoded for other stacks are not used.
  if (fused.value_cells != m.value_cells || fused.address_cells != m.address_cells) LEAVE(fused_outcome::went_on);

  // The sequence at r.pc, when there is one and its start tests pass.
next_sequence : {
  if (r.pc >= fused.sequence_at.size()) LEAVE(fused_outcome::went_on);
  const uint16_t at = fused.sequence_at[r.pc];
  if (at == fused_code::no_sequence) LEAVE(fused_outcome::went_on);
  const fused_sequence& s = fused.sequence(at);
  if (!sequence_fits(s, bounds, r.value_height, r.address_height)) LEAVE(fused_outcome::went_on);
  values = value_stack + 4 * r.value_height;
  addresses = address_stack + 4 * r.address_height;
  p = fused.steps.data() + s.first_step;
  goto* handlers[kind_code(p->kind)];
}

never_decoded:
  LEAVE(fused_outcome::went_on);
read:
  set_address(p->address, p->word);
  set_value(p->value, word_at(memory(p->word)));
  NEXT_STEP();
push_address:
  set_address(p->address, p->word);
  NEXT_STEP();
push_constant:
  set_value(p->value, p->constant);
  NEXT_STEP();
store:
  set_word_at(memory(p->word), value(p->value));
  NEXT_STEP();
step : {
  set_address(p->address, p->word);
  uint8_t* q = memory(p->word);
  set_word_at(q, word_at(q) + p->constant);
  NEXT_STEP();
}
  // A step that cannot go on (a division by zero, an index or an element
  // out of range) hands its instruction back to the loop at `at`, with the
  // stack heights before it, so that the checked handler reports the fault.
#define GIVE_BACK(at, values_above, addresses_above) \
  do {                                              \
    r.pc = (at);                                    \
    r.value_height += (values_above);               \
    r.address_height += (addresses_above);          \
    LEAVE(fused_outcome::went_on);                  \
  } while (0)
#define FUSED_INT_CASES(prefix, body)       \
  FUSED_CASE(prefix, int_op, add, body)     \
  FUSED_CASE(prefix, int_op, sub, body)     \
  FUSED_CASE(prefix, int_op, mul, body)     \
  FUSED_CASE(prefix, int_op, div, body)     \
  FUSED_CASE(prefix, int_op, mod, body)     \
  FUSED_CASE(prefix, int_op, bitand_, body) \
  FUSED_CASE(prefix, int_op, bitor_, body)  \
  FUSED_CASE(prefix, int_op, bitxor_, body) \
  FUSED_CASE(prefix, int_op, asl, body)     \
  FUSED_CASE(prefix, int_op, asr, body)
#define FUSED_FLOAT_CASES(prefix, body)   \
  FUSED_CASE(prefix, float_op, add, body) \
  FUSED_CASE(prefix, float_op, sub, body) \
  FUSED_CASE(prefix, float_op, mul, body) \
  FUSED_CASE(prefix, float_op, div, body)
#define FUSED_CASE(prefix, type, name, body) \
  prefix##_##name : {                        \
    constexpr type op = type::name;          \
    body                                     \
    NEXT_STEP();                             \
  }
  FUSED_INT_CASES(int_constant, {
    uint32_t out = 0;
    set_value(p->value + 1, p->constant);
    int_result(op, value(p->value), p->constant, out);  // never a division by zero
    set_value(p->value, out);
  })
  FUSED_INT_CASES(int_binary, {
    uint32_t out = 0;
    if (int_result(op, value(p->value), value(p->value + 1), out) != keep_going)
      GIVE_BACK(p->pc, p->value + 2u, p->address);
    set_value(p->value, out);
  })
  FUSED_INT_CASES(int_to, {
    uint8_t* q = memory(p->word);
    uint32_t out = 0;
    if (int_result(op, word_at(q), value(p->value), out) != keep_going)
      GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
    set_word_at(q, out);
  })
  FUSED_INT_CASES(read_constant, {
    uint32_t out = 0;
    set_address(p->address, p->word);
    set_value(p->value + 1, p->constant);
    int_result(op, word_at(memory(p->word)), p->constant, out);  // never a division by zero
    set_value(p->value, out);
  })
  FUSED_INT_CASES(int_constant_store, {
    uint32_t out = 0;
    set_value(p->value + 1, p->constant);
    int_result(op, value(p->value), p->constant, out);  // never a division by zero
    set_value(p->value, out);
    set_word_at(memory(p->word), out);
  })
  FUSED_FLOAT_CASES(float_constant, {
    set_value(p->value + 1, p->constant);
    set_value(p->value, float_cells(op, value(p->value), p->constant));
  })
  FUSED_FLOAT_CASES(float_binary, { set_value(p->value, float_cells(op, value(p->value), value(p->value + 1))); })
  FUSED_FLOAT_CASES(float_to, {
    uint8_t* q = memory(p->word);
    set_word_at(q, float_cells(op, word_at(q), value(p->value)));
  })
  FUSED_FLOAT_CASES(float_to_constant, {
    set_value(p->value, p->constant);
    uint8_t* q = memory(p->word);
    set_word_at(q, float_cells(op, word_at(q), p->constant));
  })
  FUSED_FLOAT_CASES(address_float_to_constant, {
    set_address(p->address, p->word);
    set_value(p->value, p->constant);
    uint8_t* q = memory(p->word);
    set_word_at(q, float_cells(op, word_at(q), p->constant));
  })
#undef FUSED_CASE
#undef FUSED_INT_CASES
#undef FUSED_FLOAT_CASES
unary:
  set_value(p->value, unary_result(static_cast<fused_unary>(p->op), value(p->value)));
  NEXT_STEP();
compare:
  set_value(p->value, compare_flag(p->op, value(p->value), value(p->value + 1)));
  NEXT_STEP();
compare_constant:
  set_value(p->value + 1, p->constant);
  set_value(p->value, compare_flag(p->op, value(p->value), p->constant));
  NEXT_STEP();
assign_read:
  set_address(p->address, p->constant);
  set_address(p->address + 1, p->word);
  set_value(p->value, word_at(memory(p->word)));
  NEXT_STEP();
compare_read : {
  const uint32_t b = word_at(memory(p->word));
  set_address(p->address, p->word);
  set_value(p->value + 1, b);
  set_value(p->value, compare_flag(p->op, value(p->value), b));
  NEXT_STEP();
}

  // Elements. An index or an element out of range hands its instruction
  // back to the loop, with the heights before it, to report the fault.
index : {
  uint32_t element = 0;
  if (!element_of(p->constant, p->word, value(p->value), word_at(addresses + 4 * size_t{p->address}), element)) {
    GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  }
  set_address(p->address, element);
  NEXT_STEP();
}
index_read : {
  uint32_t element = 0;
  if (!element_of(p->constant, p->word, value(p->value), word_at(addresses + 4 * size_t{p->address}), element)) {
    GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  }
  set_address(p->address, element);
  if (!element_inside(bounds, element)) GIVE_BACK(p->pc + index_length, p->value, p->address + 1u);
  set_value(p->value, word_at(memory(element)));
  NEXT_STEP();
}
element_read : {
  // The index read, then its element; the whole array lies inside its
  // block, so that the index is the only test. The index's cell is
  // written before the element is read, as the element may be that very
  // cell; the array's address cell only when the index is handed back.
  set_address(p->address + 1, p->word);
  const uint32_t i = word_at(memory(p->word));
  set_value(p->value, i);
  if (i >= p->constant) {
    set_address(p->address, p->array);
    GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  }
  const uint32_t offset = i * p->size;
  set_address(p->address, p->array + offset);
  set_value(p->value, word_at(memory(p->array) + offset));
  NEXT_STEP();
}
element_index:
element_copy : {
  // The index read, its constant added or taken away, then the element.
  // The index is read before any cell is written (it is never a stack
  // cell), and the cells are written as the three instructions would.
  const uint32_t j = word_at(memory(p->word));
  const uint32_t i = p->op == uint8_t(int_op::sub) ? j - p->constant : j + p->constant;
  set_address(p->address + 1, p->word);
  set_value(p->value, i);
  set_value(p->value + 1, p->constant);
  uint32_t element = 0;
  if (!element_of(p->count, p->size, i, p->array, element)) {
    set_address(p->address, p->array);
    GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  }
  set_address(p->address, element);
  if (p->kind == fused_kind::element_index) NEXT_STEP();
  // element_copy: the element read and the store that follow, as their
  // own steps would carry them out.
  const fused_step* const read = p + 1;
  set_address(read->address + 1, read->word);
  const uint32_t k = word_at(memory(read->word));
  set_value(read->value, k);
  if (k >= read->constant) {
    set_address(read->address, read->array);
    p = read;
    GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  }
  const uint32_t offset = k * read->size;
  set_address(read->address, read->array + offset);
  const uint32_t v = word_at(memory(read->array) + offset);
  set_value(read->value, v);
  p = read + 1;
  if (!element_inside(bounds, element)) GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  set_word_at(memory(element), v);
  NEXT_STEP();
}
read_at : {
  const uint32_t element = word_at(addresses + 4 * size_t{p->address});
  if (!element_inside(bounds, element)) GIVE_BACK(p->pc, p->value, p->address + 1u);
  set_value(p->value, word_at(memory(element)));
  NEXT_STEP();
}
store_at : {
  const uint32_t element = word_at(addresses + 4 * size_t{p->address});
  if (!element_inside(bounds, element)) GIVE_BACK(p->pc, p->value + 1u, p->address + 1u);
  set_word_at(memory(element), value(p->value));
  NEXT_STEP();
}
#undef GIVE_BACK

  // The jumps: when taken, the sequence is left (the jump may use up the
  // slice) for the one at the target; when not, the next step follows.
// A jump linked to its target's sequence (fused_code.h) goes straight to
// its first step: its start tests pass, as those of this one did.
#define JUMP_WHEN(taken)                                                      \
  do {                                                                        \
    if (!(taken)) NEXT_STEP();                                                \
    if (take_jump(p, r)) LEAVE(fused_outcome::slice_used_up);                 \
    if (p->count == 0) goto next_sequence;                                    \
    values = value_stack + 4 * r.value_height;                                \
    addresses = address_stack + 4 * r.address_height;                         \
    p = steps + (p->count - 1);                                               \
    goto* handlers[kind_code(p->kind)];                                       \
  } while (0)
compare_branch:
  set_value(p->value + 1, p->word);
  set_value(p->value, compare_flag(p->op & ~branch_sense, value(p->value), p->word));
  JUMP_WHEN((value(p->value) != 0) == ((p->op & branch_sense) != 0));
compare_read_branch : {
  const uint32_t b = word_at(memory(p->word));
  set_address(p->address, p->word);
  set_value(p->value + 1, b);
  const uint32_t flag = compare_flag(p->op & ~branch_sense, value(p->value), b);
  set_value(p->value, flag);
  JUMP_WHEN((flag != 0) == ((p->op & branch_sense) != 0));
}
read_compare_branch : {
  const uint32_t a = word_at(memory(p->word));
  set_address(p->address, p->word);
  set_value(p->value + 1, p->array);
  const uint32_t flag = compare_flag(p->op & ~branch_sense, a, p->array);
  set_value(p->value, flag);
  JUMP_WHEN((flag != 0) == ((p->op & branch_sense) != 0));
}
branch:
  JUMP_WHEN((value(p->value) != 0) == (p->op != 0));
go_to:
  JUMP_WHEN(true);
short_circuit : {
  // The value stays on the stack when the jump is taken.
  const bool taken = (value(p->value) != 0) == (p->op != 0);
  if (taken) r.value_height++;
  JUMP_WHEN(taken);
}
#undef JUMP_WHEN
  // The end of a sequence before an instruction it could not take.
end:
  r.value_height += p->value;
  r.address_height += p->address;
  r.pc = p->constant;
  goto next_sequence;
#undef NEXT_STEP
#undef LEAVE
}

}  // namespace tavrin::script
