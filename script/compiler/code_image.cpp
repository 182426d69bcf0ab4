/*
 * Wraps generated code into a finished image in three steps that share the code generator.
 * reserve_image_head puts a zeroed head at the front of g.code, place_constants appends the
 * constants behind the code and patches the references to them, and finish_code_image checks the
 * sizes and overwrites the zeros with real values. The head must be in place before any code,
 * because the entry table is patched at a fixed offset, and g.event_defined must not change
 * between the first step and the last, which both size the table from it.
 */
#include "script/compiler/code_image.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

#include "foundation/program_error.h"
#include "script/compiler/compile_errors.h"

namespace tavrin::script {

namespace {

constexpr std::string_view image_too_large =
    "out of memory : script code + constants + global variables + parameters are too large";
constexpr std::string_view locals_too_large = "out of memory : local variables are too large";

// Adding 15 and clearing the low four bits rounds up: 0 stays 0, 1 and 16 give 16, 17 gives 32.
uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

struct placed_constant {
  // One pool constant with the code positions of all 16-bit operands that must receive its offset.
  pool_constant* constant;
  std::vector<uint32_t> references;
};

// The referenced constants, longest first, equal lengths by creation number.
std::vector<placed_constant> constants_to_place(const code_generator& g) {
  // The ordered map merges repeated uses of a constant and yields creation order, which the stable
  // sort below keeps among equal lengths.
  std::map<int32_t, placed_constant> by_number;
  for (const constant_reference& r : g.constant_references) {
    placed_constant& p = by_number[r.constant->number];
    p.constant = r.constant;
    p.references.push_back(r.position);
  }
  std::vector<placed_constant> list;
  for (auto& entry : by_number) list.push_back(std::move(entry.second));
  // Longer constants go first so that a shorter one can reuse part of them: with bytes 1 2 3 4
  // placed at 200, a constant 2 3 resolves to 201.
  std::stable_sort(list.begin(), list.end(), [](const placed_constant& a, const placed_constant& b) {
    return a.constant->bytes.size() > b.constant->bytes.size();
  });
  return list;
}

// The first offset in [start, end) of the code where `bytes` occur, or -1.
int64_t find_in_region(const std::vector<uint8_t>& code, size_t start, const std::vector<uint8_t>& bytes) {
  // An empty pattern would match at the region start. With -1 the caller gives it the current end
  // of the code and appends nothing.
  if (bytes.empty()) return -1;
  const auto region_begin = code.begin() + static_cast<std::ptrdiff_t>(start);
  const auto found = std::search(region_begin, code.end(),
                                 std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end()));
  // The result counts from the start of the code, not of the region, so it serves directly as an
  // image offset.
  return found == code.end() ? -1 : static_cast<int64_t>(found - code.begin());
}

// Stores the low 32 bits with the lowest byte first, whatever the host's byte order: 0x1234
// becomes 34 12 00 00.
void put_u32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t event_entry_count(const std::array<bool, event_count>& defined) {
  // Stops at 1 because an unsigned k would wrap below 0; event 0 alone and no event at all both
  // give the minimum of 2.
  for (uint32_t k = event_count - 1; k >= 1; k--) {
    // k + 1 entries rounded up to even: k = 3 gives 4, k = 4 gives 6.
    if (defined[k]) return (k + 2) & ~1u;
  }
  return 2;
}

void reserve_image_head(code_generator& g) {
  const uint32_t entries = event_entry_count(g.event_defined);
  // Two bytes per entry; entries of events without a handler keep this 0.
  const std::vector<uint8_t> zeros(image_header_size + 2 * entries, 0);
  emit_bytes(g, zeros.data(), zeros.size());
}

void place_constants(code_generator& g, const source_position& end_of_text) {
  // Code that alone overflows the image gets its error before any search.
  if (g.code.size() > max_image_block) {
    memory_error(g.cx, image_too_large, end_of_text);
    return;
  }
  // The search starts behind the instructions, so a constant is shared only with other constants
  // and never with matching code bytes.
  const size_t region_start = g.code.size();
  std::map<std::vector<uint8_t>, uint32_t> placed;  // exact bytes already placed
  for (const placed_constant& p : constants_to_place(g)) {
    const std::vector<uint8_t>& bytes = p.constant->bytes;
    uint64_t offset;
    const auto same = placed.find(bytes);
    // Constants with different numbers can hold the same bytes; they share one offset without
    // another search.
    if (same != placed.end()) {
      offset = same->second;
    } else {
      const int64_t found = find_in_region(g.code, region_start, bytes);
      if (found >= 0) {
        offset = static_cast<uint64_t>(found);
      } else {
        offset = g.code.size();
        emit_bytes(g, bytes.data(), bytes.size());
      }
      placed.emplace(bytes, static_cast<uint32_t>(offset));
    }
    // References are 16 bits wide, so an offset of 65536 would wrap to 0. Only the start is tested
    // here; the total size is tested in finish_code_image.
    if (offset > 65535) {
      memory_error(g.cx, image_too_large, end_of_text);
      return;
    }
    for (uint32_t position : p.references) patch_u16(g, position, static_cast<uint16_t>(offset));
  }
}

void finish_code_image(code_generator& g, const source_position& end_of_text) {
  const compile_context& cx = g.cx;
  // The sizes are 64-bit so that the products and sums below cannot wrap before they meet the
  // limits.
  const uint64_t code_size = round16(g.code.size());
  const uint64_t bss_size = round16(cx.globals_size);
  // The state block holds locals with saved registers, then the value stack at a, then the return
  // stack at a + v. The parameter block holds the address area, then the address stack at d. Stack
  // cells take 4 bytes, so 5 value cells need 20 bytes, rounded to 32.
  const uint64_t a = round16(uint64_t{cx.locals_size} + saved_registers_size);
  const uint64_t v = round16(4 * static_cast<uint64_t>(g.program_maximum.value));
  const uint64_t r = round16(4 * static_cast<uint64_t>(g.program_maximum.returns));
  const uint64_t d = round16(cx.address_area_size);
  const uint64_t s = round16(4 * static_cast<uint64_t>(g.program_maximum.address));
  const uint64_t state_size = a + v + r;
  const uint64_t param_size = d + s;
  // Code, globals and parameters share one limit; the state block has its own limit and message
  // below.
  if (code_size > max_image_block || bss_size > max_image_block || param_size > max_image_block ||
      code_size + bss_size + param_size > max_image_block) {
    memory_error(g.cx, image_too_large, end_of_text);
    return;
  }
  if (state_size > max_state_size) {
    memory_error(g.cx, locals_too_large, end_of_text);
    return;
  }
  const uint32_t entries = event_entry_count(g.event_defined);
  uint8_t header[image_header_size] = {};
  put_u32(header + header_format, image_format);
  put_u32(header + header_code_size, code_size);
  put_u32(header + header_bss_size, bss_size);
  put_u32(header + header_state_size, state_size);
  put_u32(header + header_param_block_size, param_size);
  put_u32(header + header_value_stack_offset, a);
  put_u32(header + header_return_stack_offset, a + v);
  put_u32(header + header_address_stack_offset, d);
  put_u32(header + header_value_stack_cells, static_cast<uint64_t>(g.program_maximum.value));
  put_u32(header + header_return_stack_cells, static_cast<uint64_t>(g.program_maximum.returns));
  put_u32(header + header_address_stack_cells, static_cast<uint64_t>(g.program_maximum.address));
  put_u32(header + header_event_entries, entries);
  patch_bytes(g, header, sizeof header, 0);
  for (uint32_t k = 0; k < static_cast<uint32_t>(event_count); k++) {
    if (!g.event_defined[k]) continue;
    // A slot beyond the table would overwrite the first instructions.
    if (k >= entries) program_error("finish_code_image: event beyond the entry table");
    patch_u16(g, event_table_offset + 2 * k, static_cast<uint16_t>(g.event_entry[k]));
  }
  // Pads with zeros to the rounded size already written in the header, so the two agree.
  g.code.resize(code_size, 0);
  g.code.shrink_to_fit();
}

}  // namespace tavrin::script
