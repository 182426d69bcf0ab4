// foundation/trace.h: the trace log, one text file of dated lines.
//
// write_trace is the one call by which the program logs. When no trace file
// is open it returns at once, before formatting, so a trace that is off
// costs almost nothing. Every line begins with the local date and time
// ("26/12/10 20:55:01.123 : "); a line built by several calls gets one
// prefix, since the prefix is written only after a format that ended in a
// line feed. Line feeds are written as CR LF. When the file reaches its size
// limit it is renamed with the extension ".old" and a fresh file begins.
//
// Any thread may call. One lock serialises each call from prefix to
// rotation, so two threads' calls never interleave inside a call.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/format.h"
#include "foundation/str_desc.h"
#include "platform/file.h"
#include "platform/sync.h"

namespace tavrin {

constexpr int64_t trace_size_limit = 268435456;  // 256 MiB

class trace_log {
 public:
  // Opens (or creates) the file and appends to it; does nothing when a file
  // is already open.
  void open(str_desc path, int64_t size_limit, bool date_stamp, bool time_stamp,
            bool millisecond_stamp);
  bool is_open() const { return file_.load(std::memory_order_acquire) >= 0; }
  // A format that does not match its arguments is a program error.
  void write(str_desc format, const fmt_arg* args, size_t count);
  // Closes the file (used by tests; the program's trace stays open).
  void close();
  ~trace_log() { close(); }

 private:
  void write_prefix();
  void put(const char* data, size_t size);
  void flush_line_buffer();
  void rotate_if_full();

  critical_section lock_;
  std::atomic<file_handle> file_{invalid_file};  // written under lock_
  std::string path_, old_path_;                  // guarded by lock_
  int64_t size_limit_ = trace_size_limit;
  bool date_stamp_ = false, time_stamp_ = false, millisecond_stamp_ = false;
  bool at_line_start_ = true;
  // The line buffer of the call being written (guarded by lock_).
  uint32_t buffered_ = 0;
  char buffer_[1024];
};

// The old path: the extension of the file name replaced by ".old" (or
// ".old" appended when the file name has no dot).
std::string trace_old_path(str_desc path);

// The process's trace.
trace_log& process_trace();

void open_trace(str_desc path, int64_t size_limit, bool date_stamp, bool time_stamp,
                bool millisecond_stamp);

template <class... Args>
void write_trace(str_desc format, const Args&... args) {
  trace_log& trace = process_trace();
  if (!trace.is_open()) return;
  if constexpr (sizeof...(Args) == 0) {
    trace.write(format, nullptr, 0);
  } else {
    const fmt_arg array[] = {make_fmt_arg(args)...};
    trace.write(format, array, sizeof...(Args));
  }
}

// A failure the user must see: `reason` as one line on standard error and
// as an "error: " line in the trace (when it is open).
void write_error_line(str_desc reason);

}  // namespace tavrin
