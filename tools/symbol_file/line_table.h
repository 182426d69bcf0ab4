// tools/symbol_file/line_table.h: the rows of an ELF file's DWARF line
// tables (.debug_line, versions 2 to 5), for the symbol file writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::tools {

struct line_row {
  uint64_t address;
  uint32_t file;  // index into line_table::files
  uint32_t line;
  bool end_sequence;
};

struct line_table {
  std::vector<std::string> files;  // full paths, deduplicated
  std::vector<line_row> rows;      // in table order; each sequence ends with end_sequence
};

// Reads the ELF image's line tables; false with a message on failure.
bool read_line_table(const std::vector<uint8_t>& elf, line_table& out, std::string& error);

}  // namespace tavrin::tools
