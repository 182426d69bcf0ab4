// script/compiler/constant_pool.h: the constants that do not fit an
// expression (strings, arrays, structs), in their run-time layout.
//
// A string constant is a u16 length followed by its UTF-16 units. The pool
// holds at most 32 MiB (sizes plus alignments) and 32767 constants.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "script/compiler/tokens.h"

namespace tavrin::script {

struct compile_context;
struct expression;
struct node;

struct pool_constant {
  std::vector<uint8_t> bytes;
  int32_t alignment = 1;
  int32_t number = 0;
};

struct constant_pool {
  std::deque<pool_constant> constants;
  uint64_t reserved_bytes = 0;
  uint32_t next_number = 0;
};

constexpr uint64_t pool_byte_limit = 33554432;
constexpr uint32_t pool_constant_limit = 32767;

// Null after the memory error "too many large constants".
pool_constant* new_pool_constant(compile_context& cx, uint32_t size, uint32_t alignment,
                                 const source_position& position);
void write_pool_bytes(pool_constant* c, uint32_t offset, uint32_t size, const void* source);
void read_pool_bytes(const pool_constant* c, uint32_t offset, uint32_t size, void* destination);
uint16_t constant_string_length(const pool_constant* c);
std::u16string constant_string(const pool_constant* c);
// A string constant of the text; null when the pool refuses it.
pool_constant* make_string_constant(compile_context& cx, std::u16string_view text, uint32_t alignment,
                                    const source_position& position);
void store_constant_value_in_pool(compile_context& cx, const expression* value, pool_constant* c, uint32_t offset,
                                  uint32_t size, node* type, const source_position& position);
expression* load_constant_object_from_pool(compile_context& cx, const pool_constant* c, uint32_t offset,
                                           uint32_t size, uint32_t alignment, node* type,
                                           const source_position& position);

}  // namespace tavrin::script
