// scene/resources/program_builder.h: the object program of a container of
// kind 8, read into blocks of instructions and the attribute masks that the
// objects in view merge with.
//
// Container: a 32-byte header whose first i32 is the format version (2; any
// other version gives an empty program), then blocks until the end: 6 bytes
// {byte, loop byte, i32 phase}, then instructions {i32 opcode 0..14, operand
// bytes}; opcode 0 ends a block and is not kept, the data may also end after
// a block's last instruction. Opcode 1 adds its i32 to the block's total
// duration. A looping block's phase is brought into 0..total-1 (kept at 0
// when the total is 0). Masks: 0 the object, 1..32 the parts; a bit stays
// set while no instruction drives that attribute.
//
// Content comes from other users: reading past the data, an opcode of 15 or
// more or a target of 33 or more refuses the container (false). Any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "scene/resources/built_resources.h"

namespace tavrin {

constexpr int32_t program_format_version = 2;
constexpr uint32_t program_opcode_count = 15;

// Operand bytes of each opcode.
uint32_t program_operand_size(uint32_t opcode);

bool build_program(built_program& program, const uint8_t* data, size_t size);

}  // namespace tavrin
