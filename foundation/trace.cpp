/*
 * Formats each message piece by piece through a fixed buffer and appends it to one file. write
 * holds the lock while put collects the prefix and the text, flush_line_buffer appends them, and
 * rotate_if_full changes files at the end. The file handle is atomic so that is_open can be asked
 * without the lock.
 */
#include "foundation/trace.h"

#include <cstdio>

#include "foundation/program_error.h"
#include "platform/clock.h"

namespace tavrin {

std::string trace_old_path(str_desc path) {
  size_t cut = path.size();
  // Searches backwards and stops at a separator, so a dot in a folder name does not count:
  // "logs.d/app" gives "logs.d/app.old", "logs/app.txt" gives "logs/app.old".
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      cut = i - 1;
      break;
    }
  }
  return std::string(path.substr(0, cut)) + ".old";
}

void trace_log::open(str_desc path, int64_t size_limit, bool date_stamp, bool time_stamp,
                     bool millisecond_stamp) {
  section_guard guard(lock_);
  if (is_open()) return;
  path_ = std::string(path);
  old_path_ = trace_old_path(path);
  size_limit_ = size_limit;
  date_stamp_ = date_stamp;
  time_stamp_ = time_stamp;
  millisecond_stamp_ = millisecond_stamp;
  at_line_start_ = true;
  int file = file_open(path_, file_access::read_write, file_disposition::open_always, 0644);
  file_.store(file >= 0 ? file : invalid_file, std::memory_order_release);
}

void trace_log::close() {
  section_guard guard(lock_);
  // The handle is withdrawn before the file is closed, so is_open never reports a handle that is
  // already closed.
  file_handle file = file_.exchange(invalid_file);
  if (file >= 0) file_close(file);
}

void trace_log::flush_line_buffer() {
  if (buffered_ == 0) return;
  file_append(file_.load(std::memory_order_relaxed), buffer_, buffered_);  // failures ignored
  buffered_ = 0;
}

void trace_log::put(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      // Room is checked before each byte, so a message may be longer than the buffer. A flush may
      // fall between CR and LF without changing their order.
      if (buffered_ == sizeof buffer_) flush_line_buffer();
      buffer_[buffered_++] = '\r';
    }
    if (buffered_ == sizeof buffer_) flush_line_buffer();
    buffer_[buffered_++] = data[i];
  }
}

void trace_log::write_prefix() {
  if (!date_stamp_ && !time_stamp_ && !millisecond_stamp_) return;
  calendar_time now = local_time();
  char prefix[64];
  int n = 0;
  if (date_stamp_)
    n += std::snprintf(prefix + n, sizeof prefix - size_t(n), "%02u/%02u/%02u ",
                       unsigned(now.year % 100), unsigned(now.month), unsigned(now.day));
  if (time_stamp_)
    n += std::snprintf(prefix + n, sizeof prefix - size_t(n), "%02u:%02u:%02u",
                       unsigned(now.hour), unsigned(now.minute), unsigned(now.second));
  if (millisecond_stamp_)
    n += std::snprintf(prefix + n, sizeof prefix - size_t(n), ".%03u", unsigned(now.milliseconds));
  n += std::snprintf(prefix + n, sizeof prefix - size_t(n), " : ");
  put(prefix, size_t(n));
}

void trace_log::rotate_if_full() {
  file_handle file = file_.load(std::memory_order_relaxed);
  // Checked after the whole message is written, so rotation does not split a message, and the file
  // can pass the limit by the last one.
  if (file_size(file) < size_limit_) return;
  file_close(file);
  // Removes the previous old file to free its name, so one older log is kept at most.
  file_delete(old_path_);
  file_rename(path_, old_path_);
  int fresh = file_open(path_, file_access::read_write, file_disposition::create_always, 0644);
  // If the fresh file cannot be opened, the trace counts as closed and later writes return at
  // once.
  file_.store(fresh >= 0 ? fresh : invalid_file, std::memory_order_release);
}

void trace_log::write(str_desc format, const fmt_arg* args, size_t count) {
  if (!is_open()) return;
  section_guard guard(lock_);
  // Asked again under the lock, since another thread may have closed the file after the first
  // check.
  if (!is_open()) return;
  buffered_ = 0;
  if (at_line_start_) write_prefix();
  auto sink = [](void* self, const char* data, size_t size) {
    static_cast<trace_log*>(self)->put(data, size);
  };
  if (format_text(format, args, count, sink, this) < 0)
    program_error("write_trace: the format does not match its arguments");
  flush_line_buffer();
  // Judged by the format alone: a line feed at the end of a "%s" argument does not start a new
  // prefix.
  at_line_start_ = !format.empty() && format.back() == '\n';
  rotate_if_full();
}

trace_log& process_trace() {
  static trace_log trace;
  return trace;
}

void open_trace(str_desc path, int64_t size_limit, bool date_stamp, bool time_stamp,
                bool millisecond_stamp) {
  process_trace().open(path, size_limit, date_stamp, time_stamp, millisecond_stamp);
}

void write_error_line(str_desc reason) {
  // The length is passed as precision because the text need not end in a zero.
  std::fprintf(stderr, "%.*s\n", int(reason.size()), reason.data());
  std::fflush(stderr);
  write_trace("error: %s\n", reason);
}

}  // namespace tavrin
