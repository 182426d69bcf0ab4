// tools/symbol_file/symbol_file_writer.h: the symbol file's bytes (layout in
// foundation/symbol_file.h) from a line table. Sequences that start at
// address 0 (code the linker dropped) or beyond 32 bits are left out; rows
// that share an address keep the last one; a record of line 0 closes each
// run before a file change and at the end of a sequence.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/symbol_file/line_table.h"

namespace tavrin::tools {

std::vector<uint8_t> build_symbol_file(const line_table& table);

}  // namespace tavrin::tools
