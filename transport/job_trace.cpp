/*
 * Turns one job event into a line of text and hands it to the process trace. format_job_trace
 * checks the size, reads the type from the first four bytes, filters out the frequent types and
 * joins the parts of the line. An untraced type gives an empty text, which trace_job passes on
 * just the same.
 */
#include "transport/job_trace.h"

#include <atomic>

#include "foundation/bytes.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "transport/job_types.h"
#include "transport/trace_text.h"

namespace tavrin {

static std::atomic<bool> trace_is_client{false};

void set_job_trace_is_client(bool is_client) { trace_is_client.store(is_client); }

static bool is_untraced_type(uint32_t type) {
  static constexpr uint32_t frequent[] = {
      1000,    1100,    1200,    1300,    1410,    3000,    3100,
      3110,    6000000, 6000050, 6001100, 6950400, 6950401, 6950404,
      6950405, 7004000, 7004001, 7004010, 7004011, 7004020, 7004021};
  for (uint32_t t : frequent)
    if (t == type) return true;
  return false;
}

static std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string format_job_trace(bool is_client, bool is_begin, bool is_put, int32_t session,
                             uint32_t channel, const uint8_t* job, size_t size,
                             uint32_t elapsed_ms) {
  uint32_t size32 = uint32_t(size);
  // The type takes four bytes, so a shorter job is reported by its size alone and its bytes are
  // not read.
  if (size < 4)
    return format_string("channel=%u  session=%d  size=%-4u  %s\n", channel, session, size32,
                         is_put ? "put_job" : "receive_job") +
           "error: job has size < 4\n";
  uint32_t type = get_u32le(job);
  if (is_untraced_type(type)) return std::string();
  const job_type_row* row = find_job_type(type);
  if (!row) return format_string("error: job with untranslated type %u\n", type);
  std::string session_part =
      is_client && session == 0 ? std::string() : format_string("  session=%d", session);
  bool is_end = !is_put && !is_begin;
  // Size 42 gives "  size=42    ", 13 characters; an end line has 13 spaces instead, so what
  // follows keeps its place for sizes up to 999999.
  std::string size_part = is_end ? std::string(13, ' ') : format_string("  size=%-6u", size32);
  std::string_view kind = is_put ? "  put_job" : is_begin ? "begin  " : "end    ";
  std::string name(row->name.substr(0, 64));
  if (is_put) name = lower_case(name);
  std::string elapsed = is_end ? format_string("  (%u msecs)", elapsed_ms) : std::string();
  return format_string("channel=%u%s%s %s %s%s\n", channel, session_part, size_part, kind, name,
                       elapsed);
}

void trace_job(bool is_begin, bool is_put, int32_t session, uint32_t channel, const uint8_t* job,
               size_t size, uint32_t elapsed_ms) {
  // Tested first, so a closed trace costs no formatting.
  if (!process_trace().is_open()) return;
  std::string text = format_job_trace(trace_is_client.load(), is_begin, is_put, session, channel,
                                      job, size, elapsed_ms);
  write_trace_text(text);
}

}  // namespace tavrin
