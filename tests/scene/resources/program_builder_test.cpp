// Object programs read from containers of kind 8.
#include <gtest/gtest.h>

#include "scene/resources/program_builder.h"
#include "tests/scene/resources/builder_test_bytes.h"

namespace tavrin::test {
namespace {

// The tests write object programs byte by byte and check what build_program makes of them. A
// program is a 32-byte header opening with the version, then blocks; a block is a six-byte head
// followed by instructions, each a 32-bit opcode with its operands, and opcode 0 closes it.
// Version 2 is read into blocks, while the masks start at 0xFFFF and lose a bit for what an
// instruction drives. Malformed content makes the build return false.
byte_writer program_header(uint32_t version) {
  byte_writer w;
  w.u32(version).zeros(28);
  return w;
}

// The phase sits at offset 2 of the head, where the phase test reads it back. The cast keeps the
// bits of a negative phase.
byte_writer& block_head(byte_writer& w, uint8_t loop, int32_t phase) { return w.u8(0).u8(loop).u32(uint32_t(phase)); }

byte_writer& wait(byte_writer& w, int32_t ms) { return w.u32(1).u32(uint32_t(ms)); }

TEST(ProgramBuilder, OtherVersionsGiveAnEmptyProgram) {
  byte_writer w = program_header(1);
  block_head(w, 1, 0);
  wait(w, 100);
  built_program program;
  // Another version counts as success, not failure: the build returns true and ignores the block
  // that follows the header.
  ASSERT_TRUE(build_program(program, w.bytes.data(), w.bytes.size()));
  EXPECT_TRUE(program.blocks.empty());
  for (uint16_t mask : program.masks) EXPECT_EQ(mask, 0xFFFF);
}

TEST(ProgramBuilder, LoopingPhaseIsReducedIntoTheTotal) {
  struct phase_case {
    int32_t phase;
    uint8_t loop;
    std::vector<int32_t> waits;
    int32_t expected;
  };
  // The total is the sum of the block's waits. A looping phase is wrapped into it: -30 + 100 = 70,
  // and 250 - 2 * 100 = 50. A total of 0 needs its own case, as no remainder can be taken by it.
  const phase_case cases[] = {
      {-30, 1, {40, 60}, 70},  // total 100
      {250, 1, {100}, 50},
      {-30, 0, {100}, -30},    // not looping: kept
      {-30, 1, {0}, 0},        // total 0: phase 0
  };
  for (const phase_case& c : cases) {
    byte_writer w = program_header(2);
    block_head(w, c.loop, c.phase);
    for (int32_t ms : c.waits) wait(w, ms);
    w.u32(0);
    built_program program;
    ASSERT_TRUE(build_program(program, w.bytes.data(), w.bytes.size()));
    ASSERT_EQ(program.blocks.size(), 1u);
    EXPECT_EQ(get_i32le(program.blocks[0].head.data() + 2), c.expected) << c.phase;
  }
}

TEST(ProgramBuilder, InstructionsClearTheMaskBitsOfTheirTargets) {
  byte_writer w = program_header(2);
  block_head(w, 0, 0);
  // The byte after the opcode is the target, and it picks the mask: this instruction clears a bit
  // in masks[3] and the next one a bit in masks[5].
  w.u32(2).u8(3).zeros(6);     // part 3 position: bit 0
  w.u32(14).u8(5).zeros(16);   // part 5 texture: bit 9
  w.u32(9).u8(0).zeros(11);    // object position: object mask bit 0
  w.u32(0);
  block_head(w, 0, 0);         // a block without instructions is dropped
  w.u32(0);
  built_program program;
  ASSERT_TRUE(build_program(program, w.bytes.data(), w.bytes.size()));
  ASSERT_EQ(program.blocks.size(), 1u);
  // Three opcodes of 4 bytes plus operands of 7, 17 and 12 make 48. The closing zero opcode is not
  // stored, or the size would be 52.
  EXPECT_EQ(program.blocks[0].instructions.size(), 4u * 3 + 7 + 17 + 12);
  EXPECT_EQ(program.masks[3], 0xFFFE);
  // Bit 9 is 0x200, so the texture instruction leaves the position bit of part 5 set.
  EXPECT_EQ(program.masks[5], 0xFFFF & ~0x200);
  EXPECT_EQ(program.masks[0], 0xFFFE);
  EXPECT_EQ(program.masks[1], 0xFFFF);
}

TEST(ProgramBuilder, BadContentIsRefused) {
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back(std::vector<uint8_t>(31, 0));  // shorter than the header
  {
    byte_writer w = program_header(2);
    block_head(w, 0, 0);
    w.u32(15);  // opcode out of range
    bad.push_back(w.bytes);
  }
  {
    byte_writer w = program_header(2);
    block_head(w, 0, 0);
    w.u32(2).u8(33).zeros(6);  // target out of range
    bad.push_back(w.bytes);
  }
  {
    byte_writer w = program_header(2);
    block_head(w, 0, 0);
    // The target and three bytes follow the opcode, and then the input ends, so the reader has to
    // check the remaining length before taking operands.
    w.u32(3).u8(1).zeros(3);  // operands cut short
    bad.push_back(w.bytes);
  }
  {
    byte_writer w = program_header(2);
    // Two of the head's six bytes are present. Leftover bytes too few for a head are an error, not
    // the end of the program.
    w.u8(0).u8(0);  // block head cut short
    bad.push_back(w.bytes);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    built_program program;
    EXPECT_FALSE(build_program(program, bad[i].data(), bad[i].size())) << i;
  }
}

}  // namespace
}  // namespace tavrin::test
