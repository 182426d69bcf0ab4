// script/machine/machine.h: the interpreter's working state during one run
// and the checked accessors that instructions and built-in bodies use.
//
// Every accessor checks before it touches memory; a failed check records
// what failed in `fault` and returns a neutral value, and the loop ends the
// run with E_INTERN_ERROR at the next instruction boundary. Heights are
// checked against the stack capacities, which run_pcode has checked to lie
// inside their blocks.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "script/machine/run_pcode.h"
#include "script/machine/stack_cells.h"

namespace tavrin::script {

struct machine {
  // Built member by member, so that its fields are written in place rather
  // than cleared as a block first, and each span is read as its pointer and
  // its length (the caller has just written them so).
  machine(const run_blocks& run, event_context& event, const builtin_table& table)
      : blocks{{run.code.data(), run.code.size()},
               {run.globals.data(), run.globals.size()},
               {run.state.data(), run.state.size()},
               {run.params.data(), run.params.size()}},
        context(event),
        builtins(table) {}

  run_blocks blocks;
  event_context& context;
  const builtin_table& builtins;
  // The four segments by number, for the address checks.
  const uint8_t* segment_data[4] = {blocks.code.data(), blocks.globals.data(), blocks.state.data(), blocks.params.data()};
  uint64_t segment_size[4] = {blocks.code.size(), blocks.globals.size(), blocks.state.size(), blocks.params.size()};
  // Registers, copied in at the start and written back at every exit.
  uint32_t pc = 0;
  uint32_t value_height = 0;
  uint32_t return_height = 0;
  uint32_t address_height = 0;
  // Stack places from the image header.
  uint32_t value_base = 0, value_cells = 0;
  uint32_t return_base = 0, return_cells = 0;
  uint32_t address_base = 0, address_cells = 0;
  // Time slice.
  uint32_t slice_used = 0;
  uint32_t slice_limit = default_slice_limit;
  uint32_t last = 0;
  uint32_t instruction_start = 0;  // pc of the instruction being carried out
  const char* fault = nullptr;     // set by a failed internal check
};

// --- internal checks ---------------------------------------------------------

inline void fail_check(machine& m, const char* what) {
  if (!m.fault) m.fault = what;
}

// --- stacks ------------------------------------------------------------------

// A pushed cell is written as one 4-byte store (stack_cells.h), never as
// parts, so that the loop's next read of it is served from that store.

inline void push_value(machine& m, uint32_t v) {
  if (m.value_height >= m.value_cells) return fail_check(m, "value stack overflow");
  set_cell(m.blocks.state.data() + m.value_base, m.value_height, v);
  m.value_height++;
}
inline uint32_t pop_value(machine& m) {
  if (m.value_height == 0) {
    fail_check(m, "value stack underflow");
    return 0;
  }
  m.value_height--;
  return get_u32le(m.blocks.state.data() + m.value_base + 4 * size_t{m.value_height});
}
inline uint32_t top_value(machine& m) {
  if (m.value_height == 0) {
    fail_check(m, "value stack underflow");
    return 0;
  }
  return get_u32le(m.blocks.state.data() + m.value_base + 4 * size_t{m.value_height - 1});
}
inline void push_address(machine& m, uint32_t a) {
  if (m.address_height >= m.address_cells) return fail_check(m, "address stack overflow");
  set_cell(m.blocks.params.data() + m.address_base, m.address_height, a);
  m.address_height++;
}
inline uint32_t pop_address(machine& m) {
  if (m.address_height == 0) {
    fail_check(m, "address stack underflow");
    return 0;
  }
  m.address_height--;
  return get_u32le(m.blocks.params.data() + m.address_base + 4 * size_t{m.address_height});
}
inline void push_return(machine& m, uint32_t r) {
  if (m.return_height >= m.return_cells) return fail_check(m, "return stack overflow");
  set_cell(m.blocks.state.data() + m.return_base, m.return_height, r);
  m.return_height++;
}
inline uint32_t pop_return(machine& m) {
  m.return_height--;  // the caller has checked the height
  return get_u32le(m.blocks.state.data() + m.return_base + 4 * size_t{m.return_height});
}

inline float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// --- memory ------------------------------------------------------------------

// The segment's bytes, or an empty span for a segment number of 4 or more.
inline std::span<const uint8_t> segment_bytes(const machine& m, uint32_t segment_number) {
  switch (segment_number) {
    case segment_code: return m.blocks.code;
    case segment_bss: return m.blocks.globals;
    case segment_state: return m.blocks.state;
    case segment_params: return m.blocks.params;
    default: return {};
  }
}

// Pointer to `size` readable bytes at the address, or null after a failed
// check (bad segment, offset + size past the segment).
inline const uint8_t* readable(machine& m, uint32_t address, uint64_t size) {
  const uint32_t segment_number = address_segment(address);
  if (segment_number > segment_params) {
    fail_check(m, "bad segment");
    return nullptr;
  }
  const uint64_t offset = address_offset(address);
  if (offset + size > m.segment_size[segment_number]) {
    fail_check(m, "address outside its block");
    return nullptr;
  }
  return m.segment_data[segment_number] + offset;
}
// As readable, and the code segment is refused.
inline uint8_t* writable(machine& m, uint32_t address, uint64_t size) {
  if (address_segment(address) == segment_code) {
    fail_check(m, "store into the code image");
    return nullptr;
  }
  return const_cast<uint8_t*>(readable(m, address, size));
}

inline uint32_t load_u32(machine& m, uint32_t address) {
  const uint8_t* p = readable(m, address, 4);
  return p ? get_u32le(p) : 0;
}
inline void store_u32(machine& m, uint32_t address, uint32_t v) {
  if (uint8_t* p = writable(m, address, 4)) put_u32le(p, v);
}

// A string object: its length and a copy of its units.
std::u16string load_string(machine& m, uint32_t address);
// Writes a string result into a destination of `size` bytes:
// E_STRING_TOO_LONG (destination unchanged) when 2 + 2 x length > size.
runtime_error_code store_string(machine& m, uint32_t destination, uint32_t size, std::u16string_view text);
// A string object read in place: its length and its little-endian units,
// checked inside their block (units null and length 0 after a failed check).
struct string_in_place {
  const uint8_t* units = nullptr;
  uint32_t length = 0;
};
string_in_place string_at(machine& m, uint32_t address);
// As store_string, from little-endian units that may overlap the destination.
runtime_error_code store_units(machine& m, uint32_t destination, uint32_t size, const uint8_t* units, uint32_t length);
// Writes "error: <text>\n" into the event's error text.
void set_error_text(machine& m, std::string_view text);

// Adds a straight address offset; the result may not carry into the segment byte.
inline uint32_t offset_address(machine& m, uint32_t address, uint64_t add) {
  const uint64_t offset = uint64_t{address_offset(address)} + add;
  if (offset > 0xFFFFFF) {
    fail_check(m, "address offset overflows");
    return address;
  }
  return (address & 0xFF000000u) | static_cast<uint32_t>(offset);
}

}  // namespace tavrin::script
