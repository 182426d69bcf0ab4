// The decoded sequences carried out step by step. Each step writes what
// the instructions it stands for write: the stack cells (dead ones too, so
// that the state matches byte for byte) and memory, in their order.
#include "script/machine/fused_run.h"

#include <algorithm>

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
uint32_t compare_flag(uint8_t mask, uint32_t a, uint32_t b) { return (mask & compare_cells(mask, a, b)) ? 1 : 0; }

// Whether the sequence's start tests pass at these heights: room for its
// cells on both stacks and every address inside its block.
bool sequence_fits(const fused_sequence& s, const machine& m, size_t value_height, size_t address_height) {
  return value_height + s.value_room <= m.value_cells && address_height + s.address_room <= m.address_cells &&
         s.globals_need <= m.segment_size[segment_bss] && s.state_need <= m.segment_size[segment_state];
}

// A jump at the end of a sequence: the heights after it, then, when taken
// (flag == sense), the straight-line bytes up to it counted as at every
// transfer. True when the slice is used up (r.pc at the target).
bool take_jump(const fused_step* p, bool flag, bool sense, fused_registers& r) {
  r.value_height += p->value;
  r.address_height += p->address;
  if (flag != sense) {
    r.pc = p->pc + 3u;
    return false;
  }
  const size_t here = p->pc + 1u;
  r.slice_used += here - std::min(r.last, here);
  r.pc = p->constant;
  if (r.slice_used > r.slice_limit) return true;
  r.last = r.pc;
  return false;
}

}  // namespace

fused_outcome run_fused_sequences(const fused_code& fused, const machine& m, fused_registers& r) {
  uint8_t* const value_stack = const_cast<uint8_t*>(m.segment_data[segment_state]) + m.value_base;
  uint8_t* const address_stack = const_cast<uint8_t*>(m.segment_data[segment_params]) + m.address_base;
  uint8_t* const blocks[2] = {const_cast<uint8_t*>(m.segment_data[segment_bss]), const_cast<uint8_t*>(m.segment_data[segment_state])};
  // Only globals and locals: segment 1 or 2.
  const auto memory = [&](uint32_t word) { return blocks[address_segment(word) - segment_bss] + address_offset(word); };
  for (;;) {
    if (r.pc >= fused.sequence_at.size()) return fused_outcome::went_on;
    const uint16_t index = fused.sequence_at[r.pc];
    if (index == fused_code::no_sequence) return fused_outcome::went_on;
    const fused_sequence& s = fused.sequences[index];
    if (!sequence_fits(s, m, r.value_height, r.address_height)) return fused_outcome::went_on;
    uint8_t* const values = value_stack + 4 * r.value_height;
    uint8_t* const addresses = address_stack + 4 * r.address_height;
    const auto value = [&](uint32_t k) { return word_at(values + 4 * size_t{k}); };
    const auto set_value = [&](uint32_t k, uint32_t v) { set_word_at(values + 4 * size_t{k}, v); };
    const auto set_address = [&](uint32_t k, uint32_t v) { set_word_at(addresses + 4 * size_t{k}, v); };
    for (const fused_step* p = fused.steps.data() + s.first_step;; p++) {
      switch (kind_code(p->kind)) {
        default: return fused_outcome::went_on;  // never decoded
        case kind_code(fused_kind::read):
          set_address(p->address, p->word);
          set_value(p->value, word_at(memory(p->word)));
          continue;
        case kind_code(fused_kind::push_address): set_address(p->address, p->word); continue;
        case kind_code(fused_kind::push_constant): set_value(p->value, p->constant); continue;
        case kind_code(fused_kind::store): set_word_at(memory(p->word), value(p->value)); continue;
        case kind_code(fused_kind::step): {
          set_address(p->address, p->word);
          uint8_t* q = memory(p->word);
          set_word_at(q, word_at(q) + p->constant);
          continue;
        }
#define FUSED_INT_CASES(family, body)                                   \
  FUSED_CASE(family, int_op, add, body)                                \
  FUSED_CASE(family, int_op, sub, body)                                \
  FUSED_CASE(family, int_op, mul, body)                                \
  FUSED_CASE(family, int_op, div, body)                                \
  FUSED_CASE(family, int_op, mod, body)                                \
  FUSED_CASE(family, int_op, bitand_, body)                            \
  FUSED_CASE(family, int_op, bitor_, body)                             \
  FUSED_CASE(family, int_op, bitxor_, body)                            \
  FUSED_CASE(family, int_op, asl, body)                                \
  FUSED_CASE(family, int_op, asr, body)
#define FUSED_FLOAT_CASES(family, body)    \
  FUSED_CASE(family, float_op, add, body)  \
  FUSED_CASE(family, float_op, sub, body)  \
  FUSED_CASE(family, float_op, mul, body)  \
  FUSED_CASE(family, float_op, div, body)
#define FUSED_CASE(family, type, name, body)                                       \
  case kind_code(fused_kind::family) + static_cast<uint8_t>(type::name): {      \
    constexpr type op = type::name;                                                \
    body                                                                           \
    continue;                                                                      \
  }
        FUSED_INT_CASES(int_constant, {
          uint32_t out = 0;
          set_value(p->value + 1, p->constant);
          int_result(op, value(p->value), p->constant, out);  // never a division by zero
          set_value(p->value, out);
        })
        FUSED_INT_CASES(int_binary, {
          uint32_t out = 0;
          if (int_result(op, value(p->value), value(p->value + 1), out) != keep_going) {
            r.pc = p->pc;
            r.value_height += p->value + 2u;
            r.address_height += p->address;
            return fused_outcome::went_on;
          }
          set_value(p->value, out);
        })
        FUSED_INT_CASES(int_to, {
          uint8_t* q = memory(p->word);
          uint32_t out = 0;
          if (int_result(op, word_at(q), value(p->value), out) != keep_going) {
            r.pc = p->pc;
            r.value_height += p->value + 1u;
            r.address_height += p->address + 1u;
            return fused_outcome::went_on;
          }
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
#undef FUSED_CASE
#undef FUSED_INT_CASES
#undef FUSED_FLOAT_CASES
        case kind_code(fused_kind::unary): set_value(p->value, unary_result(static_cast<fused_unary>(p->op), value(p->value))); continue;
        case kind_code(fused_kind::compare): set_value(p->value, compare_flag(p->op, value(p->value), value(p->value + 1))); continue;
        case kind_code(fused_kind::compare_constant):
          set_value(p->value + 1, p->constant);
          set_value(p->value, compare_flag(p->op, value(p->value), p->constant));
          continue;
        case kind_code(fused_kind::compare_branch):
          set_value(p->value + 1, p->word);
          set_value(p->value, compare_flag(p->op & ~branch_sense, value(p->value), p->word));
          if (take_jump(p, value(p->value) != 0, (p->op & branch_sense) != 0, r)) return fused_outcome::slice_used_up;
          break;
        case kind_code(fused_kind::branch):
          if (take_jump(p, value(p->value) != 0, p->op != 0, r)) return fused_outcome::slice_used_up;
          break;
        case kind_code(fused_kind::go_to):
          if (take_jump(p, true, true, r)) return fused_outcome::slice_used_up;
          break;
        case kind_code(fused_kind::assign_read):
          set_address(p->address, p->constant);
          set_address(p->address + 1, p->word);
          set_value(p->value, word_at(memory(p->word)));
          continue;
        case kind_code(fused_kind::end):
          r.value_height += p->value;
          r.address_height += p->address;
          r.pc = p->constant;
          break;
      }
      break;
    }
  }
}

}  // namespace tavrin::script
