// foundation/symbol_file.h: source locations of the program's code, read
// from the symbol file beside the executable ("<executable>.dbg").
//
// Layout, every number a little-endian u32:
//   header       0xf2761287, 0xd5016423
//   line records {address, value}: address 0 sets the current file number
//                to value; otherwise the code that starts at `address`
//                (relative to the program's load base) belongs to line
//                `value` (0: to no line). Records ascend by address within
//                one file's run. {any, 0x80000000} ends the list.
//   file names   {file number, length 1, text 1, length 2, text 2 (the
//                file name)} until a file number 0 or the end.
//
// The lookup streams the file through a fixed buffer and allocates
// nothing, so the crash writer may call it while a fault is reported; it is
// not reentrant (one report at a time).
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t symbol_file_magic1 = 0xf2761287;
constexpr uint32_t symbol_file_magic2 = 0xd5016423;
constexpr uint32_t symbol_file_end_of_lines = 0x80000000;

struct source_location {
  char text[33];  // the last 32 characters of the file name, zero-terminated
  int32_t line;
};

// Looks up the relative address; false (and an empty location) when the
// file is missing, foreign, or holds no line for the address.
bool find_source_location(const char* symbol_path, uint32_t address, source_location& out);

}  // namespace tavrin
