// Decoding an image into straight-line sequences: a walk over the
// instructions from a start that keeps the address stack's words (each one
// pushed by a load at a fixed address), stopping at the first instruction
// whose operands or addresses are not known.
#include "script/machine/fused_code.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/arithmetic.h"
#include "script/machine/jump_target.h"

namespace tavrin::script {

namespace {

// The most steps in a sequence and the most cells above its start heights.
// A sequence of fewer instructions than min_instructions is not entered
// from the loop, whose own fused paths carry those out for less than the
// hand-over costs; it is kept as an inner one when it holds a jump.
constexpr size_t max_steps = 64;
constexpr int min_instructions = 8;
constexpr uint32_t max_cells = 200;

bool is_int_binary(uint8_t opcode) { return opcode >= P_ADD4 && opcode <= P_ASR4; }
bool is_float_binary(uint8_t opcode) { return opcode >= P_ADD_FLT4 && opcode <= P_DIV_FLT4; }
bool is_int_to(uint8_t opcode) { return opcode >= P_ADD4_TO && opcode <= P_ASR4_TO; }
bool is_float_to(uint8_t opcode) { return opcode >= P_ADD_TO_FLT4 && opcode <= P_DIV_TO_FLT4; }
uint8_t int_op_of(uint8_t opcode) { return static_cast<uint8_t>(opcode - (opcode >= P_ADD4_TO ? P_ADD4_TO : P_ADD4)); }
uint8_t float_op_of(uint8_t opcode) {
  return static_cast<uint8_t>(opcode - (opcode >= P_ADD_TO_FLT4 ? P_ADD_TO_FLT4 : P_ADD_FLT4));
}
// Whether the bytes [begin, end) lie outside the byte range.
bool outside(uint64_t begin, uint64_t end, std::pair<uint64_t, uint64_t> range) {
  return end <= range.first || begin >= range.second;
}
bool may_divide_by(uint8_t opcode, uint32_t divisor) {
  const int_op op = static_cast<int_op>(int_op_of(opcode));
  return divisor != 0 || (op != int_op::div && op != int_op::mod);
}

class sequence_decoder {
 public:
  sequence_decoder(std::span<const uint8_t> image, fused_code& out) : image_(image), out_(out) {
    value_stack_ = {get_u32le(image.data() + header_value_stack_offset),
                    uint64_t{get_u32le(image.data() + header_value_stack_offset)} +
                        4 * uint64_t{get_u32le(image.data() + header_value_stack_cells)}};
    return_stack_ = {get_u32le(image.data() + header_return_stack_offset),
                     uint64_t{get_u32le(image.data() + header_return_stack_offset)} +
                         4 * uint64_t{get_u32le(image.data() + header_return_stack_cells)}};
    out_.value_cells = get_u32le(image.data() + header_value_stack_cells);
    out_.address_cells = get_u32le(image.data() + header_address_stack_cells);
  }

  // Decodes the sequence at `start`; its end position, or 0 when it would
  // stand for fewer than min_instructions (nothing is kept then).
  size_t decode(size_t start) {
    sequence_ = fused_sequence{static_cast<uint32_t>(out_.steps.size())};
    addresses_.clear();
    values_ = 0;
    instructions_ = 0;
    has_jump_ = false;
    size_t pc = start;
    while (out_.steps.size() - sequence_.first_step < max_steps - 1 && values_ < max_cells &&
           addresses_.size() < max_cells) {
      const size_t next = take(pc);
      if (next == 0) break;
      if (next == SIZE_MAX) return finish(start, pc_after_end_, true);
      pc = next;
    }
    add({fused_kind::end, 0, cell(values_), cell(addresses_.size()), 0, static_cast<uint32_t>(pc), static_cast<uint32_t>(pc)});
    return finish(start, pc, has_jump_);
  }

 private:
  static uint8_t cell(size_t k) { return static_cast<uint8_t>(k); }

  size_t finish(size_t start, size_t end, bool at_jump) {
    const bool inner = instructions_ < min_instructions;
    // One whose cells never fit on the stacks is not kept either.
    if ((inner && !at_jump) || sequence_.value_room > out_.value_cells || sequence_.address_room > out_.address_cells) {
      out_.steps.resize(sequence_.first_step);
      return 0;
    }
    sequence_.value_most = out_.value_cells - sequence_.value_room;
    sequence_.address_most = out_.address_cells - sequence_.address_room;
    out_.globals_need = std::max(out_.globals_need, sequence_.globals_need);
    out_.state_need = std::max(out_.state_need, sequence_.state_need);
    out_.sequence_at[start] = static_cast<uint16_t>(out_.sequences.size() | (inner ? fused_code::inner_sequence : 0u));
    out_.sequences.push_back(sequence_);
    return end;
  }

  // Adds a step, or folds it into the one before when the two make one of
  // the longer steps (each writes what both would, in the same order), and
  // then what that made into the one before it, and so on.
  void add(const fused_step& step) {
    if (fold_three(step)) return;
    if (out_.steps.size() > sequence_.first_step && fold(out_.steps.back(), step)) {
      while (out_.steps.size() >= sequence_.first_step + 2 && fold(out_.steps[out_.steps.size() - 2], out_.steps.back())) {
        out_.steps.pop_back();
      }
      return;
    }
    out_.steps.push_back(step);
  }
  // The steps that fold only three at a time: an element whose index is a
  // value read plus or minus a constant (`a[j + 1]`), and such an element
  // given the element read after it (`a[j + 1] = a[j]`).
  bool fold_three(const fused_step& step) {
    if (out_.steps.size() < sequence_.first_step + 2) return false;
    fused_step& first = out_.steps[out_.steps.size() - 2];
    const fused_step& second = out_.steps.back();
    if (step.kind == fused_kind::index && first.kind == fused_kind::assign_read &&
        (second.kind == operation_kind(fused_kind::int_constant, uint8_t(int_op::add)) ||
         second.kind == operation_kind(fused_kind::int_constant, uint8_t(int_op::sub))) &&
        second.value == first.value && step.value == first.value && step.address == first.address) {
      first = {fused_kind::element_index, second.op, first.value, first.address, first.word, second.constant, step.pc, first.constant,
               step.word, step.constant};
      out_.steps.pop_back();
      return true;
    }
    // The store is kept as the step after the element read, which
    // element_copy carries out with it.
    if (step.kind == fused_kind::store_at && first.kind == fused_kind::element_index && second.kind == fused_kind::element_read &&
        second.address == first.address + 1 && second.value == first.value && step.address == first.address &&
        step.value == first.value) {
      first.kind = fused_kind::element_copy;
      out_.steps.push_back(step);
      return true;
    }
    return false;
  }
  static bool in_family(fused_kind kind, fused_kind family, int count) {
    return static_cast<uint8_t>(kind) >= static_cast<uint8_t>(family) && static_cast<uint8_t>(kind) < static_cast<uint8_t>(family) + count;
  }
  bool fold(fused_step& before, const fused_step& step) {
    if (before.kind == fused_kind::read && in_family(step.kind, fused_kind::int_constant, 10) && step.value == before.value) {
      before = {operation_kind(fused_kind::read_constant, step.op), step.op, before.value, before.address, before.word, step.constant, before.pc};
      return true;
    }
    if (in_family(before.kind, fused_kind::int_constant, 10) && step.kind == fused_kind::store && step.value == before.value) {
      before = {operation_kind(fused_kind::int_constant_store, before.op), before.op, before.value, 0, step.word, before.constant, before.pc};
      return true;
    }
    if (before.kind == fused_kind::push_address && step.kind == fused_kind::read && step.address == before.address + 1) {
      before = {fused_kind::assign_read, 0, step.value, before.address, step.word, before.word, before.pc};
      return true;
    }
    if (before.kind == fused_kind::push_address && in_family(step.kind, fused_kind::float_to_constant, 4) &&
        step.address == before.address) {
      before = {operation_kind(fused_kind::address_float_to_constant, step.op), step.op, step.value, before.address, before.word,
                step.constant, before.pc};
      return true;
    }
    if (before.kind == fused_kind::index && step.kind == fused_kind::read_at && step.address == before.address &&
        step.value == before.value) {
      before.kind = fused_kind::index_read;
      return true;
    }
    if (before.kind == fused_kind::compare_constant && step.kind == fused_kind::branch && step.value == before.value &&
        (before.op & branch_sense) == 0) {
      before = {fused_kind::compare_branch, static_cast<uint8_t>(before.op | (step.op ? branch_sense : 0)), step.value, step.address,
                before.constant, step.constant, step.pc};
      return true;
    }
    // An element whose index is a value just read: the array's address is
    // the assignment's first cell, the index read above it.
    if (before.kind == fused_kind::assign_read && step.kind == fused_kind::index_read && step.address == before.address &&
        step.value == before.value && holds_whole_array(before.constant, step.constant, step.word)) {
      before = {fused_kind::element_read, 0, step.value, step.address, before.word, step.constant, step.pc, before.constant, step.word};
      return true;
    }
    // A comparison whose right operand is a value just read.
    if (before.kind == fused_kind::read && step.kind == fused_kind::compare && step.value + 1 == before.value) {
      before = {fused_kind::compare_read, step.op, step.value, before.address, before.word, 0, before.pc};
      return true;
    }
    if (before.kind == fused_kind::compare_read && step.kind == fused_kind::branch && step.value == before.value &&
        step.address == before.address && (before.op & branch_sense) == 0) {
      before = {fused_kind::compare_read_branch, static_cast<uint8_t>(before.op | (step.op ? branch_sense : 0)), step.value,
                step.address, before.word, step.constant, step.pc};
      return true;
    }
    // A comparison with a constant whose left operand is a value just read.
    if (before.kind == fused_kind::read && step.kind == fused_kind::compare_branch && step.value == before.value &&
        step.address == before.address) {
      before = {fused_kind::read_compare_branch, step.op, step.value, step.address, before.word, step.constant, step.pc, step.word};
      return true;
    }
    return false;
  }
  // Whether every element of the array at this address word, `count` of
  // `size` bytes, lies inside its segment's offsets; its last one's four
  // bytes are then needed in its block, so that an index below the count
  // is the only test left.
  bool holds_whole_array(uint32_t array, uint32_t count, uint32_t size) {
    if (count == 0) return false;
    const uint64_t last = uint64_t{address_offset(array)} + uint64_t{count - 1} * size;
    if (last > 0xFFFFFF) return false;
    uint64_t& need = address_segment(array) == segment_bss ? sequence_.globals_need : sequence_.state_need;
    need = std::max(need, last + 4);
    return true;
  }
  void room(uint32_t values, size_t addresses) {
    sequence_.value_room = std::max(sequence_.value_room, values);
    sequence_.address_room = std::max<uint32_t>(sequence_.address_room, static_cast<uint32_t>(addresses));
  }

  bool has(size_t pc, size_t bytes) const { return pc + bytes <= image_.size(); }
  // The opcode at pc; past the code, 255, which no sequence takes.
  uint8_t opcode_at(size_t pc) const { return has(pc, 1) ? image_[pc] : 0xFF; }

  // The 3-byte operand at pos (inside the code).
  uint32_t u24_at(size_t pos) const { return image_[pos] | uint32_t{image_[pos + 1]} << 8 | uint32_t{image_[pos + 2]} << 16; }

  // A constant instruction at pc: its value and length.
  bool constant_at(size_t pc, uint32_t& value, size_t& length) const {
    const uint8_t opcode = opcode_at(pc);
    if (opcode <= P_16) {
      value = static_cast<uint32_t>(int32_t{opcode} - 2), length = 1;
      return true;
    }
    switch (opcode) {
      case PF_MIN_ONE: value = 0xBF800000u, length = 1; return true;
      case PF_ONE: value = 0x3F800000u, length = 1; return true;
      case PF_TWO: value = 0x40000000u, length = 1; return true;
      default: break;
    }
    if (opcode < P_CTE1 || opcode > P_CTE4) return false;
    const uint32_t width = opcode - P_CTE1 + 1u;
    if (!has(pc, 1 + width)) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= uint32_t{image_[pc + 1 + i]} << (8 * i);
    const uint32_t sign = 1u << (8 * width - 1);
    value = width == 4 ? v : (v ^ sign) - sign;
    length = 1 + width;
    return true;
  }

  // An address load of a local or a global at pc whose four bytes the
  // sequence may use: its address word and length.
  bool address_load_at(size_t pc, uint32_t& word, size_t& length) {
    const uint8_t opcode = opcode_at(pc);
    uint32_t segment_number = segment_state, width = 0;
    switch (opcode) {
      case P_LOAD_GLOBAL1: segment_number = segment_bss, width = 1; break;
      case P_LOAD_GLOBAL2: segment_number = segment_bss, width = 2; break;
      case P_LOAD_LOCAL_I1: width = 1; break;
      case P_LOAD_LOCAL_I2: width = 2; break;
      case P_LOAD_LOCAL_I3: width = 3; break;
      default: return false;
    }
    if (!has(pc, 1 + width)) return false;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < width; i++) offset |= uint32_t{image_[pc + 1 + i]} << (8 * i);
    const uint64_t end = uint64_t{offset} + 4;
    if (segment_number == segment_bss) {
      sequence_.globals_need = std::max(sequence_.globals_need, end);
    } else {
      // Never a cell of the value or return stack.
      const bool apart = outside(offset, end, value_stack_) && outside(offset, end, return_stack_);
      if (!apart) return false;
      sequence_.state_need = std::max(sequence_.state_need, end);
    }
    word = address_word(segment_number, offset);
    length = 1 + width;
    return true;
  }

  // Takes the instruction at pc (and those it is fused with): the next pc,
  // 0 when it cannot be taken, SIZE_MAX after a P_GOTO, which ends the
  // sequence.
  size_t take(size_t pc) {
    uint32_t word = 0, constant = 0;
    size_t length = 0;
    const uint32_t at = static_cast<uint32_t>(pc);
    if (address_load_at(pc, word, length)) return take_address_load(pc, word, length);
    if (constant_at(pc, constant, length)) return take_constant(pc, constant, length);
    const uint8_t opcode = opcode_at(pc);
    const uint32_t v = values_;
    const size_t a = addresses_.size();
    instructions_++;
    if (opcode == P_INDEX && a >= 1 && v >= 1 && has(pc, 7) && addresses_.back() != element_address) {
      add({fused_kind::index, 0, cell(v - 1), cell(a - 1), u24_at(pc + 4), u24_at(pc + 1), at});
      addresses_.back() = element_address;
      values_--;
      return pc + 7;
    }
    if ((opcode == P_VALUE_I4 || opcode == P_STORE_I4) && a >= 1 && addresses_.back() == element_address &&
        (opcode == P_VALUE_I4 || v >= 1)) {
      addresses_.pop_back();
      if (opcode == P_VALUE_I4) {
        add({fused_kind::read_at, 0, cell(v), cell(a - 1), 0, 0, at});
        values_++;
        room(values_, a);
      } else {
        add({fused_kind::store_at, 0, cell(v - 1), cell(a - 1), 0, 0, at});
        values_--;
      }
      return pc + 1;
    }
    const bool uses_top_address = opcode == P_INC4 || opcode == P_DEC4 || is_int_to(opcode) || is_float_to(opcode);
    if (a >= 1 && addresses_.back() == element_address && uses_top_address) {
      instructions_--;
      return 0;
    }
    if ((opcode == P_VALUE_I4 || opcode == P_INC4 || opcode == P_DEC4) && a >= 1) {
      const uint32_t top = addresses_.back();
      addresses_.pop_back();
      if (opcode == P_VALUE_I4) {
        add({fused_kind::read, 0, cell(v), cell(a - 1), top, 0, at});
        values_++;
        room(values_, a);
      } else {
        add({fused_kind::step, 0, 0, cell(a - 1), top, opcode == P_INC4 ? 1u : ~0u, at});
      }
      return pc + 1;
    }
    if ((opcode == P_STORE_I4 || is_int_to(opcode) || is_float_to(opcode)) && a >= 1 && v >= 1) {
      const uint32_t top = addresses_.back();
      addresses_.pop_back();
      const fused_kind kind = opcode == P_STORE_I4 ? fused_kind::store
                              : is_int_to(opcode) ? operation_kind(fused_kind::int_to, int_op_of(opcode))
                                                  : operation_kind(fused_kind::float_to, float_op_of(opcode));
      add({kind, opcode == P_STORE_I4 ? uint8_t{0} : is_int_to(opcode) ? int_op_of(opcode) : float_op_of(opcode), cell(v - 1),
           cell(a - 1), top, 0, at});
      values_--;
      return pc + 1;
    }
    if ((is_int_binary(opcode) || is_float_binary(opcode)) && v >= 2) {
      add({is_int_binary(opcode) ? operation_kind(fused_kind::int_binary, int_op_of(opcode))
                                 : operation_kind(fused_kind::float_binary, float_op_of(opcode)),
           is_int_binary(opcode) ? int_op_of(opcode) : float_op_of(opcode), cell(v - 2), cell(a), 0, 0, at});
      values_--;
      return pc + 1;
    }
    if (opcode >= P_NOT_BOOL && opcode <= P_NEG_FLT4 && (opcode <= P_NOT4 || opcode == P_NEG_FLT4) && v >= 1) {
      const fused_unary op = opcode == P_NOT_BOOL ? fused_unary::not_bool
                             : opcode == P_NEG4   ? fused_unary::neg
                             : opcode == P_NOT4   ? fused_unary::not_
                                                  : fused_unary::neg_float;
      add({fused_kind::unary, static_cast<uint8_t>(op), cell(v - 1), 0, 0, 0, at});
      return pc + 1;
    }
    if (opcode == P_CMP_4 && v >= 2 && has(pc, 2)) {
      add({fused_kind::compare, image_[pc + 1], cell(v - 2), 0, 0, 0, at});
      values_--;
      return pc + 2;
    }
    if ((opcode == P_CAND || opcode == P_COR) && v >= 1 && has(pc, 3)) {
      const int64_t target = jump_target(image_.data(), image_.size(), pc);
      if (target >= 0) {
        add({fused_kind::short_circuit, opcode == P_COR ? uint8_t{1} : uint8_t{0}, cell(v - 1), cell(a), 0, static_cast<uint32_t>(target), at});
        values_--;
        has_jump_ = true;
        return pc + 3;
      }
    }
    if ((opcode == P_BTRUE || opcode == P_BFALSE || opcode == P_GOTO) && has(pc, 3)) {
      const int64_t target = jump_target(image_.data(), image_.size(), pc);
      const bool conditional = opcode != P_GOTO;
      if (target >= 0 && (!conditional || v >= 1)) {
        const uint32_t height = conditional ? v - 1 : v;
        add({conditional ? fused_kind::branch : fused_kind::go_to, opcode == P_BTRUE ? uint8_t{1} : uint8_t{0}, cell(height), cell(a),
             0, static_cast<uint32_t>(target), at});
        // A conditional jump not taken goes on with the instruction after it.
        values_ = height;
        has_jump_ = true;
        if (conditional) return pc + 3;
        pc_after_end_ = pc + 3;
        return SIZE_MAX;
      }
    }
    instructions_--;
    return 0;
  }

  size_t take_address_load(size_t pc, uint32_t word, size_t length) {
    const uint32_t at = static_cast<uint32_t>(pc);
    const size_t next = pc + length;
    const uint8_t following = opcode_at(next);
    const size_t a = addresses_.size();
    instructions_ += 2;
    room(values_, a + 1);
    if (following == P_VALUE_I4) {
      add({fused_kind::read, 0, cell(values_), cell(a), word, 0, at});
      values_++;
      room(values_, a + 1);
      return next + 1;
    }
    if (following == P_INC4 || following == P_DEC4) {
      add({fused_kind::step, 0, 0, cell(a), word, following == P_INC4 ? 1u : ~0u, at});
      return next + 1;
    }
    instructions_--;
    add({fused_kind::push_address, 0, 0, cell(a), word, 0, at});
    addresses_.push_back(word);
    return next;
  }

  size_t take_constant(size_t pc, uint32_t constant, size_t length) {
    const uint32_t at = static_cast<uint32_t>(pc);
    const size_t next = pc + length;
    const uint8_t following = opcode_at(next);
    const uint32_t v = values_;
    instructions_ += 2;
    room(v + 1, addresses_.size());
    if (v >= 1 && is_int_binary(following) && may_divide_by(following, constant)) {
      add({operation_kind(fused_kind::int_constant, int_op_of(following)), int_op_of(following), cell(v - 1), 0, 0, constant, at});
      return next + 1;
    }
    if (v >= 1 && is_float_binary(following)) {
      add({operation_kind(fused_kind::float_constant, float_op_of(following)), float_op_of(following), cell(v - 1), 0, 0, constant, at});
      return next + 1;
    }
    if (v >= 1 && following == P_CMP_4 && has(next, 2)) {
      add({fused_kind::compare_constant, image_[next + 1], cell(v - 1), 0, 0, constant, at});
      return next + 2;
    }
    if (!addresses_.empty() && addresses_.back() != element_address && is_float_to(following)) {
      add({operation_kind(fused_kind::float_to_constant, float_op_of(following)), float_op_of(following), cell(v), cell(addresses_.size() - 1), addresses_.back(), constant,
           at});
      addresses_.pop_back();
      return next + 1;
    }
    instructions_--;
    add({fused_kind::push_constant, 0, cell(v), 0, 0, constant, at});
    values_++;
    return next;
  }

  std::span<const uint8_t> image_;
  fused_code& out_;
  std::pair<uint64_t, uint64_t> value_stack_, return_stack_;  // byte ranges in the state block
  fused_sequence sequence_;
  // The words of the address cells above the start height; an element's
  // address, known only when it runs, as element_address.
  static constexpr uint32_t element_address = 0xFFFFFFFFu;
  std::vector<uint32_t> addresses_;
  uint32_t values_ = 0;              // the value height above the start height
  int instructions_ = 0;
  size_t pc_after_end_ = 0;
  bool has_jump_ = false;  // whether the sequence holds a jump (it may go on to another)
};

// The targets of the jumps and calls at instruction starts.
std::vector<bool> jump_targets(std::span<const uint8_t> image, const std::vector<bool>& starts) {
  std::vector<bool> targets(image.size(), false);
  for (size_t pc = 0; pc + 3 <= image.size() && pc < starts.size(); pc++) {
    if (!starts[pc]) continue;
    const uint8_t opcode = image[pc];
    if (opcode != P_BTRUE && opcode != P_BFALSE && opcode != P_GOTO && opcode != P_CAND && opcode != P_COR && opcode != P_CALL) continue;
    const int64_t target = jump_target(image.data(), image.size(), pc);
    if (target >= 0) targets[static_cast<size_t>(target)] = true;
  }
  return targets;
}

// Links each jump to the sequence at its target when that sequence's start
// tests follow from those of the sequence the jump leaves.
void link_jumps(fused_code& out) {
  for (size_t k = 0; k < out.sequences.size(); k++) {
    const fused_sequence& from = out.sequences[k];
    const size_t end = k + 1 < out.sequences.size() ? out.sequences[k + 1].first_step : out.steps.size();
    for (size_t i = from.first_step; i < end; i++) {
      fused_step& step = out.steps[i];
      const bool jump = step.kind == fused_kind::branch || step.kind == fused_kind::go_to || step.kind == fused_kind::compare_branch ||
                        step.kind == fused_kind::compare_read_branch || step.kind == fused_kind::read_compare_branch ||
                        step.kind == fused_kind::short_circuit;
      if (!jump || step.constant >= out.sequence_at.size() || out.sequence_at[step.constant] == fused_code::no_sequence) continue;
      const fused_sequence& to = out.sequence(out.sequence_at[step.constant]);
      // A short circuit taken leaves its value on the stack.
      const uint64_t values_after = uint64_t{from.value_most} + step.value + (step.kind == fused_kind::short_circuit ? 1 : 0);
      const uint64_t addresses_after = uint64_t{from.address_most} + step.address;
      if (values_after <= to.value_most && addresses_after <= to.address_most && to.globals_need <= from.globals_need &&
          to.state_need <= from.state_need) {
        step.count = to.first_step + 1;
      }
    }
  }
}

}  // namespace

fused_code decode_fused_code(std::span<const uint8_t> image, const std::vector<bool>& starts) {
  fused_code out;
  out.sequence_at.assign(image.size(), fused_code::no_sequence);
  if (image.size() < image_header_size) return out;
  const std::vector<bool> targets = jump_targets(image, starts);
  sequence_decoder decoder(image, out);
  // A sequence starts at each jump target and wherever the one before has
  // ended (reached after a jump not taken).
  size_t covered_until = 0;
  for (size_t pc = 0; pc < image.size() && pc < starts.size(); pc++) {
    if (!starts[pc] || (pc < covered_until && !targets[pc])) continue;
    if (out.sequences.size() >= fused_code::max_sequences) continue;
    const size_t end = decoder.decode(pc);
    if (end == 0) continue;
    covered_until = std::max(covered_until, end);
  }
  link_jumps(out);
  return out;
}

}  // namespace tavrin::script
