/*
 * Turns constants too large for an expression into bytes and back again. A constant starts as a
 * zeroed block from new_pool_constant, is filled with its value, and stays in cx.pool, which also
 * holds the byte and number budgets its constants share. Storing picks the byte form by the
 * resolved type and loading reverses it, so the two switches must agree on the layout: multi-byte
 * values go low byte first whatever the host's order. A refused allocation reports a memory error
 * and gives null, which callers test before touching the bytes.
 */
#include "script/compiler/constant_pool.h"

#include <cstring>

#include "foundation/program_error.h"
#include "script/compiler/compile_context.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/expressions.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/single_precision.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

// The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap round to
// a small one. A range that ends exactly at the last byte passes.
void check_inside(const pool_constant* c, uint32_t offset, uint32_t size) {
  if (static_cast<uint64_t>(offset) + size > c->bytes.size()) program_error("pool constant accessed outside");
}

}  // namespace

pool_constant* new_pool_constant(compile_context& cx, uint32_t size, uint32_t alignment,
                                 const source_position& position) {
  constant_pool& pool = cx.pool;
  // The test below leaves the alignment out while the charge includes it, so reserved_bytes can
  // end slightly above the limit. Without the clamp to 0 the next unsigned subtraction would wrap
  // to a huge remainder.
  const uint64_t left = pool.reserved_bytes > pool_byte_limit ? 0 : pool_byte_limit - pool.reserved_bytes;
  if (left < size || pool.next_number >= pool_constant_limit) {
    memory_error(cx, "too many large constants", position);
    return nullptr;
  }
  pool.reserved_bytes += static_cast<uint64_t>(size) + alignment;
  pool_constant& c = pool.constants.emplace_back();
  c.bytes.assign(size, 0);
  c.alignment = static_cast<int32_t>(alignment);
  // Numbers run from 0 to 32766 and equal the constant's index in the deque.
  c.number = static_cast<int32_t>(pool.next_number++);
  // A deque does not move its elements when it grows at the end, so this pointer and those handed
  // out earlier stay valid.
  return &c;
}

void write_pool_bytes(pool_constant* c, uint32_t offset, uint32_t size, const void* source) {
  check_inside(c, offset, size);
  if (size) std::memcpy(c->bytes.data() + offset, source, size);
}

void read_pool_bytes(const pool_constant* c, uint32_t offset, uint32_t size, void* destination) {
  check_inside(c, offset, size);
  if (size) std::memcpy(destination, c->bytes.data() + offset, size);
}

uint16_t constant_string_length(const pool_constant* c) {
  uint8_t bytes[2];
  read_pool_bytes(c, 0, 2, bytes);
  // Low byte first: the bytes 2C 01 give 300.
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

std::u16string constant_string(const pool_constant* c) {
  const uint16_t length = constant_string_length(c);
  std::u16string text(length, u'\0');
  for (uint32_t i = 0; i < length; i++) {
    uint8_t unit[2];
    // Unit i starts at 2 + 2 * i, just past the length: unit 3 is at byte 8.
    read_pool_bytes(c, 2 + 2 * i, 2, unit);
    text[i] = static_cast<char16_t>(unit[0] | unit[1] << 8);
  }
  return text;
}

pool_constant* make_string_constant(compile_context& cx, std::u16string_view text, uint32_t alignment,
                                    const source_position& position) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  pool_constant* c = new_pool_constant(cx, 2 + 2 * length, alignment, position);
  if (!c) return nullptr;
  c->bytes[0] = static_cast<uint8_t>(length);
  c->bytes[1] = static_cast<uint8_t>(length >> 8);
  for (uint32_t i = 0; i < length; i++) {
    c->bytes[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    c->bytes[3 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
  }
  return c;
}

void store_constant_value_in_pool(compile_context& cx, const expression* value, pool_constant* c, uint32_t offset,
                                  uint32_t size, node* type, const source_position& position) {
  node* t = resolve_type(type);
  switch (t->kind) {
    case nk_bool: {
      const uint8_t byte = static_cast<uint8_t>(value->int_value);
      write_pool_bytes(c, offset, 1, &byte);
      return;
    }
    case nk_int: {
      // Keeps the low 32 bits in two's complement, so -1 is stored as FF FF FF FF.
      const uint32_t word = static_cast<uint32_t>(static_cast<uint64_t>(value->int_value));
      const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
      write_pool_bytes(c, offset, 4, bytes);
      return;
    }
    case nk_float: {
      float single;
      to_single(value->float_value, single);
      uint32_t word;
      // Copies the bit pattern rather than converting the number: 1.0 becomes 3F800000 and is
      // stored as 00 00 80 3F.
      std::memcpy(&word, &single, 4);
      const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
      write_pool_bytes(c, offset, 4, bytes);
      return;
    }
    case nk_array:
    case nk_struct:
      if (value->kind != ek_pool) program_error("store_constant_value_in_pool: not a pool constant");
      write_pool_bytes(c, offset, size, value->constant->bytes.data());
      return;
    case nk_sized_string: {
      if (value->kind != ek_pool) program_error("store_constant_value_in_pool: not a pool constant");
      const uint16_t length = constant_string_length(value->constant);
      if (length > t->max_length) {
        semantic_error(cx, "string is too long", position);
        return;
      }
      // Only the length and the units in use are copied; the rest of the field keeps its bytes.
      // Three units write 8 bytes, however large max_length is.
      write_pool_bytes(c, offset, 2 + 2u * length, value->constant->bytes.data());
      return;
    }
    default:
      compiler_error(cx, "store_constant_value_in_pool() bad type", position);
  }
}

expression* load_constant_object_from_pool(compile_context& cx, const pool_constant* c, uint32_t offset,
                                           uint32_t size, uint32_t alignment, node* type,
                                           const source_position& position) {
  // The resolved type picks the case, but the pool expression below keeps the type as the caller
  // gave it.
  node* t = resolve_type(type);
  uint8_t bytes[4] = {};
  switch (t->kind) {
    case nk_bool:
      read_pool_bytes(c, offset, 1, bytes);
      return bool_constant(cx, bytes[0] != 0, position);
    case nk_int: {
      read_pool_bytes(c, offset, 4, bytes);
      // The top byte is widened to unsigned before the shift, since 0x80 or more would otherwise
      // reach the sign bit of an int.
      const uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
      return int_constant(cx, static_cast<int32_t>(word), position);
    }
    case nk_float: {
      read_pool_bytes(c, offset, 4, bytes);
      const uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
      float single;
      std::memcpy(&single, &word, 4);
      return float_constant(cx, single, position);
    }
    case nk_sized_string:
    case nk_array:
    case nk_struct: {
      // The part becomes a constant of its own, with its own number and its own charge against the
      // pool limits.
      pool_constant* copy = new_pool_constant(cx, size, alignment, position);
      if (!copy) return error_expression(cx);
      read_pool_bytes(c, offset, size, copy->bytes.data());
      return pool_expression(cx, copy, type, position);
    }
    default:
      compiler_error(cx, "load_constant_object_from_pool() bad type", position);
      return error_expression(cx);
  }
}

}  // namespace tavrin::script
