/*
 * Parses the signatures of the built-in list into declarations and uses them to take a call's
 * arguments off the machine's value and address stacks. The declarations are made once, on first
 * use; stack letters, cell counts and popping all read them, so they agree on the layout. Popping
 * checks the count byte and both stack heights before it reads or removes a cell. The string
 * helpers work on machine memory, where a string is a 16-bit length followed by its 16-bit units.
 */
#include "script/machine/builtin_calls.h"

#include <array>
#include <string>
#include <string_view>

#include "script/compiler/builtin_list.h"
#include "script/machine/call_preparation.h"

namespace tavrin::script {

namespace {

struct builtin_source {
  int slot;
  const char* name;
  const char* result;
  const char* parameters;
};

constexpr builtin_source builtin_sources[] = {
#define TAVRIN_BUILTIN_SOURCE(slot, name, result, required, parameters) {slot, name, result, parameters},
    TAVRIN_BUILTINS(TAVRIN_BUILTIN_SOURCE)
#undef TAVRIN_BUILTIN_SOURCE
};
// Only the number of entries is checked here. builtin_name also needs them in slot order, since it
// uses the slot as the index.
static_assert(sizeof builtin_sources / sizeof builtin_sources[0] == builtin_count);

bool is_scalar_type(std::string_view type) { return type == "int" || type == "float" || type == "bool"; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One parameter "mode type name" or "type name".
void add_parameter(builtin_declaration& d, std::string_view text) {
  text = trim_spaces(text);
  bool written = false;
  // The space is part of each mode, so a type whose name merely starts with "out" or "ref" is not
  // cut.
  for (std::string_view mode : {"out ", "ref "}) {
    if (text.substr(0, mode.size()) == mode) {
      written = true;
      text.remove_prefix(mode.size());
    }
  }
  const std::string_view type = text.substr(0, text.find(' '));
  const int k = d.parameter_count++;
  // "int n" takes one value cell and "ref int n" an address cell; "string s" takes an address
  // cell, and "out string s" an address cell and a value cell for the size.
  d.by_value[k] = !written && is_scalar_type(type);
  d.with_size[k] = written && type == "string";
}

builtin_declaration parse_declaration(const builtin_source& source) {
  builtin_declaration d;
  const std::string_view result = source.result;
  if (result == "void") {
    d.result = builtin_result::none;
  } else if (is_scalar_type(result)) {
    // Only the first six characters are compared, so a longer type text that starts with "string"
    // is a string result too.
    d.result = builtin_result::value;
  } else if (result.substr(0, 6) == "string") {
    d.result = builtin_result::string;
  } else {
    d.result = builtin_result::record;
  }
  std::string_view rest = source.parameters;
  while (!trim_spaces(rest).empty()) {
    const size_t comma = rest.find(',');
    add_parameter(d, rest.substr(0, comma));
    // The last parameter has no comma after it. Without this break, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return d;
}

// Defaults of value arguments that may be left out, by slot.
void set_defaults(std::array<builtin_declaration, builtin_count>& all) {
  // The second index counts value arguments only, as value_index does in pop_builtin_args;
  // parameters passed by address do not count.
  all[P_ITOS - first_builtin_opcode].value_defaults[1] = 0;  // width
  all[P_FTOS - first_builtin_opcode].value_defaults[1] = 0;  // width
  all[P_FTOS - first_builtin_opcode].value_defaults[2] = 5;  // decimals
  all[P_BTOS - first_builtin_opcode].value_defaults[1] = 0;  // width
  all[P_ASC - first_builtin_opcode].value_defaults[0] = 1;   // index
  set_left_out_defaults(all);
}

const std::array<builtin_declaration, builtin_count>& declarations() {
  static const std::array<builtin_declaration, builtin_count> all = [] {
    std::array<builtin_declaration, builtin_count> built;
    for (const builtin_source& s : builtin_sources) built[static_cast<size_t>(s.slot)] = parse_declaration(s);
    // This must follow the loop, which assigns whole declarations and would wipe the defaults.
    set_defaults(built);
    return built;
  }();
  return all;
}

}  // namespace

// The slot must be within 0..builtin_count - 1; unlike builtin_name, this does not check it.
const builtin_declaration& declaration_of(int slot) { return declarations()[static_cast<size_t>(slot)]; }

const char* builtin_name(int slot) {
  if (slot < 0 || slot >= builtin_count) return "?";
  return builtin_sources[slot].name;
}

// A string result with the parameters "int n, out string s" gives "ai", then "i", then "ai":
// "aiiai".
std::string builtin_stack_letters(int slot) {
  const builtin_declaration& d = declaration_of(slot);
  std::string letters;
  if (d.result == builtin_result::string) letters += "ai";
  if (d.result == builtin_result::record) letters += "a";
  for (int k = 0; k < d.parameter_count; k++) {
    letters += d.by_value[k] ? "i" : "a";
    if (d.with_size[k]) letters += "i";
  }
  return letters;
}

// The byte 0x21 passes one value and two addresses. For a record result, with one of the two
// addresses a written unsized string, that makes 2 value cells (the value and the size) and 3
// address cells (the destination and both addresses).
bool builtin_cell_counts(int slot, int count_byte, uint32_t& value_cells, uint32_t& address_cells) {
  const builtin_declaration& d = declaration_of(slot);
  int values_passed = 0, addresses_passed = 0;
  for (int k = 0; k < d.parameter_count; k++) (d.by_value[k] ? values_passed : addresses_passed)++;
  if (count_byte >= 0) {
    values_passed = count_byte & 15;
    addresses_passed = count_byte >> 4;
  }
  value_cells = d.result == builtin_result::string ? 1 : 0;
  address_cells = d.result == builtin_result::string || d.result == builtin_result::record ? 1 : 0;
  int values_seen = 0, addresses_seen = 0;
  for (int k = 0; k < d.parameter_count; k++) {
    if (d.by_value[k]) {
      // The seen count rises for left-out arguments as well, so at the end it is the number
      // declared, which the return compares with the number passed.
      if (values_seen++ < values_passed) value_cells++;
    } else if (addresses_seen++ < addresses_passed) {
      address_cells += 1;
      value_cells += d.with_size[k] ? 1 : 0;
    }
  }
  return values_seen >= values_passed && addresses_seen >= addresses_passed;
}

bool pop_builtin_args(machine& m, int slot, int count_byte, builtin_args& args) {
  const builtin_declaration& d = declaration_of(slot);
  args.slot = slot;
  int values_passed = 0, addresses_passed = 0;
  for (int k = 0; k < d.parameter_count; k++) (d.by_value[k] ? values_passed : addresses_passed)++;
  if (count_byte >= 0) {
    values_passed = count_byte & 15;
    addresses_passed = count_byte >> 4;
  }
  uint32_t value_cells = 0, address_cells = 0;
  if (!builtin_cell_counts(slot, count_byte, value_cells, address_cells)) {
    fail_check(m, "count byte out of range");
    return false;
  }
  if (m.value_height < value_cells) {
    fail_check(m, "value stack underflow");
    return false;
  }
  if (m.address_height < address_cells) {
    fail_check(m, "address stack underflow");
    return false;
  }
  // Reading starts at the deepest cell of the call and goes up, which yields declaration order.
  // With a height of 10 and 3 cells to take, it starts 28 bytes above the base.
  const uint8_t* v = m.blocks.state.data() + m.value_base + 4 * size_t{m.value_height - value_cells};
  const uint8_t* a = m.blocks.params.data() + m.address_base + 4 * size_t{m.address_height - address_cells};
  auto next_value = [&v] {
    const uint32_t x = get_u32le(v);
    v += 4;
    return x;
  };
  auto next_address = [&a] {
    const uint32_t x = get_u32le(a);
    a += 4;
    return x;
  };
  // The destination and its size lie below the arguments, so they must be read before the loop.
  if (d.result == builtin_result::string || d.result == builtin_result::record) args.destination = next_address();
  if (d.result == builtin_result::string) args.destination_size = next_value();
  int value_index = 0, address_index = 0;
  for (int k = 0; k < d.parameter_count; k++) {
    if (d.by_value[k]) {
      const bool passed = value_index < values_passed;
      args.values[value_index] = passed ? next_value() : static_cast<uint32_t>(d.value_defaults[value_index]);
      value_index++;
    } else {
      // A left-out address is not written and keeps what args came with, which is 0 in a newly
      // made one.
      if (address_index < addresses_passed) {
        args.addresses[address_index] = next_address();
        if (d.with_size[k]) args.address_sizes[address_index] = next_value();
      }
      address_index++;
    }
  }
  args.value_count = static_cast<uint32_t>(values_passed);
  args.address_count = static_cast<uint32_t>(addresses_passed);
  // The heights drop only now, after the last check, by exactly the cells counted above.
  m.value_height -= value_cells;
  m.address_height -= address_cells;
  return true;
}

runtime_error_code fail_with(machine& m, runtime_error_code code, std::string_view text) {
  set_error_text(m, text);
  return code;
}

void set_error_text(machine& m, std::string_view text) {
  const std::string line = "error: " + std::string(text) + "\n";
  char16_t* out = m.context.error_text;
  size_t n = 0;
  // The loop leaves room for a closing zero. The unsigned cast keeps bytes above 127 from turning
  // into units such as 0xFFE9.
  for (; n < line.size() && n + 1 < error_text_units; n++) out[n] = static_cast<unsigned char>(line[n]);
  // A text that was cut still ends its line: its last kept unit gives way to the newline.
  if (n < line.size() && n > 0) out[n - 1] = u'\n';
  for (; n < error_text_units; n++) out[n] = 0;
}

std::u16string load_string(machine& m, uint32_t address) {
  // The length must be read before the extent of the string is known, so the address is checked
  // twice: for the two head bytes, then for the whole string. When either check fails the result
  // is empty, just as for a string of length 0.
  const uint8_t* head = readable(m, address, 2);
  if (!head) return {};
  const uint32_t length = get_u16le(head);
  const uint8_t* units = readable(m, address, 2 + 2 * uint64_t{length});
  if (!units) return {};
  std::u16string text(length, u'\0');
  for (uint32_t i = 0; i < length; i++) text[i] = static_cast<char16_t>(get_u16le(units + 2 + 2 * size_t{i}));
  return text;
}

// The result points into the machine's memory instead of copying it, so a later write to that
// memory shows through it.
string_in_place string_at(machine& m, uint32_t address) {
  const uint8_t* head = readable(m, address, 2);
  if (!head) return {};
  const uint32_t length = get_u16le(head);
  const uint8_t* whole = readable(m, address, 2 + 2 * uint64_t{length});
  if (!whole) return {};
  return {whole + 2, length};
}

runtime_error_code store_units(machine& m, uint32_t destination, uint32_t size, const uint8_t* units, uint32_t length) {
  const uint64_t bytes = 2 + 2 * uint64_t{length};
  // size counts bytes and includes the two of the length: 66 bytes hold at most 32 units. Nothing
  // is written when the text does not fit.
  if (bytes > size || length > 0xFFFF) return E_STRING_TOO_LONG;
  uint8_t* out = writable(m, destination, bytes);
  if (!out) return SUCCESS;
  if (length) std::memmove(out + 2, units, 2 * size_t{length});
  put_u16le(out, static_cast<uint16_t>(length));  // after the units: the head may overlap them
  return SUCCESS;
}

// The head is written first and the units one by one, so text must not lie within the destination;
// store_units is the one that copes with overlap.
runtime_error_code store_string(machine& m, uint32_t destination, uint32_t size, std::u16string_view text) {
  const uint64_t bytes = 2 + 2 * uint64_t{text.size()};
  if (bytes > size || text.size() > 0xFFFF) return E_STRING_TOO_LONG;
  uint8_t* out = writable(m, destination, bytes);
  if (!out) return SUCCESS;
  put_u16le(out, static_cast<uint16_t>(text.size()));
  for (size_t i = 0; i < text.size(); i++) put_u16le(out + 2 + 2 * i, text[i]);
  return SUCCESS;
}

const builtin_table& machine_builtins() {
  // Made once on the first call; concurrent first callers wait until the table is complete.
  static const builtin_table table = [] {
    builtin_table built;
    add_text_builtins(built);
    add_conversion_builtins(built);
    add_number_builtins(built);
    add_date_key_builtins(built);
    add_event_accessor_builtins(built);
    return built;
  }();
  return table;
}

}  // namespace tavrin::script
