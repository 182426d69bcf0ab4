/*
 * Finds the source line and file name of an address in one forward pass over the symbol file.
 * find_source_location checks the two magic numbers, find_line reads the line records up to their
 * end marker, and find_file_name goes on from there, so the calls must keep this order. The byte
 * buffer and the name buffer are static and shared by all lookups.
 */
#include "foundation/symbol_file.h"

#include <cstring>

#include "platform/crash_io.h"

namespace tavrin {

namespace {

// Reads u32 values and byte runs of one file through a static buffer.
class symbol_reader {
 public:
  explicit symbol_reader(const char* path) : file_(raw_open_read(path)) {}
  ~symbol_reader() {
    if (file_ >= 0) raw_close(file_);
  }
  bool ok() const { return file_ >= 0; }

  bool u32(uint32_t& out) {
    uint8_t b[4];
    if (!bytes(b, 4)) return false;
    out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  // Copies up to `capacity` of the next n bytes to out (nullptr skips them).
  bool bytes(void* out, uint32_t n, uint32_t capacity = UINT32_MAX) {
    auto p = static_cast<uint8_t*>(out);
    // Bytes past the capacity are still consumed, so the reader stands at the next field even when
    // the text was cut.
    for (uint32_t i = 0; i < n; ++i) {
      if (next_ == held_ && !refill()) return false;
      uint8_t c = buffer_[next_++];
      if (p && i < capacity) p[i] = c;
    }
    return true;
  }

 private:
  bool refill() {
    long n = raw_read(file_, buffer_, sizeof buffer_);
    if (n <= 0) return false;
    held_ = uint32_t(n);
    next_ = 0;
    return true;
  }

  int file_;
  // Static, so that these 64 KiB do not weigh on the stack of a faulting thread.
  static inline uint8_t buffer_[65536];
  uint32_t held_ = 0, next_ = 0;
};

struct line_match {
  uint32_t file = 0;
  int32_t line = 0;
};

// Walks the line records; leaves the reader after the end of the list.
bool find_line(symbol_reader& in, uint32_t address, line_match& out) {
  uint32_t file = 0, a = 0, v = 0;
  bool have = in.u32(a) && in.u32(v);
  bool found = false;
  while (have && v != symbol_file_end_of_lines) {
    if (a == 0) {
      file = v;
    } else if (!found && a <= address && v != 0) {
      uint32_t next_a = 0, next_v = 0;
      have = in.u32(next_a) && in.u32(next_v);
      if (!have) break;
      if (next_a > address) {
        out.file = file;
        out.line = int32_t(v);
        // The walk continues after a match, because the file names start only behind the end
        // marker.
        found = true;
      }
      // The reader cannot go back, so the record read ahead becomes the current one.
      a = next_a;
      v = next_v;
      continue;
    }
    have = in.u32(a) && in.u32(v);
  }
  return found;
}

bool find_file_name(symbol_reader& in, uint32_t wanted, char (&tail)[33]) {
  static char name[261];
  uint32_t number = 0, length = 0;
  while (in.u32(number) && number != 0) {
    if (!in.u32(length) || !in.bytes(nullptr, length)) return false;
    if (!in.u32(length)) return false;
    uint32_t kept = length < 260 ? length : 260;
    if (!in.bytes(name, length, kept)) return false;
    if (number != wanted) continue;
    // A 40-character name starts at 8, which leaves 32 characters and room for the zero in
    // tail[32].
    uint32_t start = kept > 32 ? kept - 32 : 0;
    std::memcpy(tail, name + start, kept - start);
    tail[kept - start] = 0;
    return true;
  }
  return false;
}

}  // namespace

bool find_source_location(const char* symbol_path, uint32_t address, source_location& out) {
  out.text[0] = 0;
  out.line = 0;
  symbol_reader in(symbol_path);
  if (!in.ok()) return false;
  uint32_t m1 = 0, m2 = 0;
  if (!in.u32(m1) || !in.u32(m2) || m1 != symbol_file_magic1 || m2 != symbol_file_magic2)
    return false;
  line_match match;
  if (!find_line(in, address, match)) return false;
  if (!find_file_name(in, match.file, out.text)) return false;
  out.line = match.line;
  return true;
}

}  // namespace tavrin
