// platform/crash_io.h: the system calls that the crash writer may make
// while a fault is being reported. Every function below the "signal-safe"
// line is async-signal-safe: no allocation, no lock, only open, read,
// write, close, clock_gettime, nanosleep and _exit. The facts that need
// more (the command line, the program image's range) are taken once by
// capture_process_facts, when the crash handler is installed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

struct process_facts {
  char command_line[264];      // arguments joined by blanks, cut to 260 bytes
  uint64_t image_base = 0;     // load base of the program (addresses in the symbol file are relative to it)
  uint64_t image_start = 0;    // first byte of its code
  uint64_t image_end = 0;      // end of its global data
};

// Fills the record; call outside signal handlers.
void capture_process_facts(process_facts& out);

// ---- signal-safe from here on ----

// Opens for appending (created with mode 0644 when missing); -1 on failure.
int raw_open_append(const char* path);
int raw_open_read(const char* path);
// Writes everything (retrying short writes); false on failure.
bool raw_write(int file, const void* data, size_t size);
// Reads up to size bytes; 0 at the end, negative on failure.
long raw_read(int file, void* data, size_t size);
void raw_close(int file);
void raw_sync(int file);

// Seconds since 1970-01-01 UTC.
int64_t raw_unix_time();
void raw_sleep_ms(uint32_t milliseconds);
[[noreturn]] void raw_exit(int code);

// A mapping of /proc/self/maps: [start, end) and its path (empty when anonymous).
struct memory_mapping {
  uint64_t start;
  uint64_t end;
  char path[256];
};
// Calls visit for each mapping in address order; stops when visit returns false.
using mapping_visitor = bool (*)(const memory_mapping& mapping, void* context);
void for_each_mapping(mapping_visitor visit, void* context);

}  // namespace tavrin
