// script/machine/fused_code.h: a code image decoded once into straight-line
// sequences of whole steps, kept beside its instruction starts.
//
// A sequence stands for the instructions from one start up to the first one
// it cannot take, or up to and including a P_GOTO; a conditional jump leaves
// it when taken and goes on with the next step when not. It takes the
// instructions of int and float expressions over locals and globals at
// fixed addresses: address loads, reads, constants, operations, stores,
// steps, comparisons and jumps, and the elements of arrays at fixed
// addresses. Every other address it touches is known when it is decoded,
// so its checks come down to a few tests at its start (room on both
// stacks, the blocks long enough) and one at each element; each step
// leaves the stack cells (dead ones too) and memory as the instructions
// it stands for would.
// Locals inside the stacks' own cells are never taken, so that no memory
// a fixed-address step uses is a stack cell; an element is always in the
// globals or the locals, never in the address stack's block. A step that
// could fail (a division by a value, an index or an element out of range)
// hands its instruction back to the loop before that instruction changes
// anything.
//
// The loop carries out the sequence found at the target of a transfer
// (sequence_at), then those that follow it at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin::script {

// The operation of a step with one (int_op or float_op) is part of its
// kind, counted from the family's first kind, so that a step is one
// dispatch.
enum class fused_kind : uint8_t {
  read,               // address cell = word; value cell = the int at word
  push_address,       // address cell = word
  push_constant,      // value cell = constant
  store,              // the int at word = value cell
  step,               // address cell = word; the int at word += constant
  unary,              // value cell = op (value cell)
  compare,            // value cell = the comparison of value cell and value cell + 1
  compare_constant,   // value cell + 1 = constant; then as compare
  branch,             // pops value cell; taken when (cell != 0) == op: jump to constant, else the next step
  go_to,              // jump to constant
  end,                // the sequence ends before the instruction at constant
  assign_read,        // address cell = constant; address cell + 1 = word; value cell = the int at word
  compare_branch,     // value cell + 1 = word; value cell = the comparison (mask: op & 0x87); then
                      // as branch, taken when (flag != 0) == (op & branch_sense)
  int_constant = 16,  // value cell + 1 = constant; value cell op= constant
  int_binary = 32,    // value cell op= value cell + 1 (a division by zero falls back)
  int_to = 48,        // the int at word op= value cell (a division by zero falls back)
  float_constant = 64,     // as int_constant, float operations
  float_binary = 72,       // as int_binary, float operations
  float_to = 80,           // the float at word op= value cell
  float_to_constant = 88,  // value cell = constant; the float at word op= constant
  read_constant = 96,        // read, then int_constant
  int_constant_store = 112,  // int_constant, then store
  address_float_to_constant = 128,  // push_address, then float_to_constant at that address
  index = 136,   // address cell = its element number value cell of constant, each word bytes (the value is popped)
  read_at,       // value cell = the int at the address in address cell (popped)
  store_at,      // the int at the address in address cell (popped) = value cell
  index_read,    // index, then read_at of that element
  short_circuit,  // jump to constant when (value cell != 0) == op, the value staying; else popped
  element_read,   // address cell + 1 = word; value cell = the int at word; then index_read of the array at
                  // `array` (count constant, each `size` bytes, all inside the sequence's needs) with that
                  // index, at address cell
  compare_read,   // address cell = word; value cell + 1 = the int at word; then as compare
  compare_read_branch,  // compare_read, then as compare_branch's branch
  read_compare_branch,  // read at value cell, then as compare_branch, its constant in `array`
  element_index,  // address cell = `array`; address cell + 1 = word; value cell = the int at word; value cell + 1 =
                  // constant; value cell op= constant (op: int_op add or sub); then index of the array (`count`
                  // elements of `size` bytes) at address cell with that index
  element_copy,   // element_index, then the element_read and the store_at after it (this step and those two)
};
// The single kinds lie below the first family, and each family below the next.
static_assert(static_cast<uint8_t>(fused_kind::compare_branch) < static_cast<uint8_t>(fused_kind::int_constant));
static_assert(static_cast<uint8_t>(fused_kind::address_float_to_constant) + 4 <= static_cast<uint8_t>(fused_kind::index));
constexpr fused_kind operation_kind(fused_kind family, uint8_t op) { return static_cast<fused_kind>(static_cast<uint8_t>(family) + op); }

// The sense bit of a compare_branch's op (its compare mask uses 0x87).
constexpr uint8_t branch_sense = 0x40;

// The unary operations (fused_step::op of a unary step).
enum class fused_unary : uint8_t { not_bool, neg, not_, neg_float };

// One step. Cells are counted from the heights at the sequence's start.
struct fused_step {
  fused_kind kind;
  uint8_t op = 0;       // int_op, float_op, compare mask, branch sense, fused_unary
  uint8_t value = 0;    // the value cell it works on; for the jumps and end, the value height after
  uint8_t address = 0;  // the address cell it writes; for int_binary, the jumps and end, the address height
  uint32_t word = 0;    // the address word of the memory it uses
  uint32_t constant = 0;
  uint32_t pc = 0;      // the instruction it may hand back or jumps from, else the first it stands for
  uint32_t array = 0;   // element_read: the array's address word; read_compare_branch: the constant compared with
  uint32_t size = 0;    // element_read, element_index: the element size
  uint32_t count = 0;   // element_index: the array's element count; the jumps: the target's first step + 1, or 0
};

struct fused_sequence {
  uint32_t first_step = 0;
  uint32_t value_room = 0, address_room = 0;  // the most cells above the start heights
  uint32_t value_most = 0, address_most = 0;  // the highest start heights that leave that room
  uint64_t globals_need = 0, state_need = 0;  // the block lengths its addresses need
};
// A jump taken to a sequence whose start tests follow from those of the
// sequence it leaves (room at the heights after the jump whenever there was
// room at the start, and blocks it needs no longer) goes straight to its
// first step: each jump step's `count` is that step + 1, else 0.

// A sequence too short to be worth the loop's hand-over is still kept when
// it ends at a jump, as an inner one: only another sequence goes on to it,
// so that a run of sequences goes on through it without going back to the
// loop.
struct fused_code {
  std::vector<uint16_t> sequence_at;  // by code position (inner ones with inner_sequence set); no_sequence elsewhere
  std::vector<fused_sequence> sequences;
  std::vector<fused_step> steps;
  uint32_t value_cells = 0, address_cells = 0;  // the stacks' capacities, from the image's header
  uint64_t globals_need = 0, state_need = 0;    // the most any sequence needs
  static constexpr uint16_t no_sequence = 0xFFFF;
  static constexpr uint16_t inner_sequence = 0x8000;
  static constexpr size_t max_sequences = inner_sequence - 1;
  // Whether the loop carries out a sequence at this position.
  static bool loop_enters(uint16_t at) { return at < inner_sequence; }
  const fused_sequence& sequence(uint16_t at) const { return sequences[at & ~inner_sequence]; }
};

// Decodes the sequences of an image at its instruction starts (any bytes:
// an image too short or damaged gives fewer sequences, or none).
fused_code decode_fused_code(std::span<const uint8_t> image, const std::vector<bool>& starts);

}  // namespace tavrin::script
