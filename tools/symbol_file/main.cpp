// tavrin_symbol_file <executable> [<output>]: writes the executable's symbol
// file, by default "<executable>.dbg", from its DWARF line tables.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/symbol_file/line_table.h"
#include "tools/symbol_file/symbol_file_writer.h"

// Reads the whole executable into memory, converts it and writes the result; the output is opened
// only after parsing succeeded, so a rejected input leaves an existing symbol file untouched.
// Exits with 2 for wrong usage and 1 for a failure.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <executable> [<output>]\n", argv[0]);
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::vector<uint8_t> elf((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  // Catches a failed open, which sets failbit without eofbit. An empty file passes and is rejected
  // by read_line_table.
  if (!input.good() && !input.eof()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  tavrin::tools::line_table table;
  std::string error;
  if (!tavrin::tools::read_line_table(elf, table, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes = tavrin::tools::build_symbol_file(table);
  std::string output = argc == 3 ? argv[2] : std::string(argv[1]) + ".dbg";
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the test below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
    return 1;
  }
  return 0;
}
