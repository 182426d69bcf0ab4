/*
 * Cuts a byte stream into a header and blocks of instructions, copying each instruction unchanged
 * while collecting what it implies. Waits add up to the block's duration, and the other stored
 * instructions clear the mask bit of the attribute they drive. build_program loops over
 * read_block, which loops over read_operands, all advancing one cursor; a false from either
 * refuses the whole program.
 */
#include "scene/resources/program_builder.h"

#include "foundation/bytes.h"
#include "scene/resources/byte_cursor.h"

namespace tavrin {

namespace {

// Bytes after the 4-byte opcode, indexed by opcode: an instruction 3 takes 4 + 9 = 13.
constexpr uint32_t operand_sizes[program_opcode_count] = {0, 4, 7, 9, 2, 4, 2, 7, 10, 12, 8, 8, 4, 2, 17};
constexpr uint32_t opcode_end = 0;
constexpr uint32_t opcode_wait = 1;
constexpr uint32_t no_attribute = 0xFF;

// The mask bit an opcode drives; no_attribute for the end and the wait.
uint32_t attribute_bit(uint32_t opcode) {
  // Opcodes 9, 10 and 11 share bits 0, 1 and 5 with 2, 3 and 7.
  constexpr uint32_t bits[program_opcode_count] = {no_attribute, no_attribute, 0, 1, 2, 3, 4, 5, 6, 0, 1, 5, 7, 8, 9};
  return bits[opcode];
}

bool drives_object(uint32_t opcode) { return opcode == 9 || opcode == 10; }

int32_t reduced_phase(int32_t phase, int32_t total) {
  // The remainder takes the sign of the phase, so negative ones are lifted: -30 in 100 gives 70.
  if (total <= 0) return 0;
  const int32_t r = phase % total;
  return r < 0 ? r + total : r;
}

// Reads one instruction's operands into the block and clears its mask bit.
bool read_operands(byte_cursor& cursor, uint32_t opcode, program_block& block, built_program& program) {
  const uint32_t size = operand_sizes[opcode];
  if (cursor.left() < size) return false;
  const uint8_t* operands = cursor.here();
  uint8_t code[4];
  put_u32le(code, opcode);
  block.instructions.insert(block.instructions.end(), code, code + 4);
  block.instructions.insert(block.instructions.end(), operands, operands + size);
  cursor.skip(size);
  if (opcode == opcode_wait) {
    // Added unsigned, so an oversized sum wraps instead of being undefined.
    block.total_duration = int32_t(uint32_t(block.total_duration) + get_u32le(operands));
    return true;
  }
  const uint32_t target = operands[0];
  if (target >= program_target_count) return false;
  const uint32_t mask = drives_object(opcode) ? 0 : target;
  program.masks[mask] = uint16_t(program.masks[mask] & ~(1u << attribute_bit(opcode)));
  return true;
}

// One block from its 6-byte head to its end instruction or the data's end.
bool read_block(byte_cursor& cursor, built_program& program) {
  program_block block;
  if (!cursor.copy(block.head.data(), block.head.size())) return false;
  while (!cursor.at_end()) {
    uint32_t opcode = 0;
    if (!cursor.u32(opcode)) return false;
    if (opcode >= program_opcode_count) return false;
    if (opcode == opcode_end) break;
    if (!read_operands(cursor, opcode, block, program)) return false;
  }
  // Has to wait for the block's end, since the duration is complete only then.
  if (block.head[1]) put_i32le(block.head.data() + 2, reduced_phase(get_i32le(block.head.data() + 2), block.total_duration));
  if (!block.instructions.empty()) program.blocks.push_back(std::move(block));
  return true;
}

}  // namespace

uint32_t program_operand_size(uint32_t opcode) { return opcode < program_opcode_count ? operand_sizes[opcode] : 0; }

bool build_program(built_program& program, const uint8_t* data, size_t size) {
  program = built_program{};
  program.masks.fill(0xFFFF);
  byte_cursor cursor(data, size);
  if (!cursor.copy(program.header.data(), program_header_size)) return false;
  // Another version is no failure: the program stays empty with all mask bits set.
  if (get_i32le(program.header.data()) != program_format_version) {
    program.blocks.clear();
    return true;
  }
  while (!cursor.at_end())
    if (!read_block(cursor, program)) return false;
  return true;
}

}  // namespace tavrin
