// The report writer. Everything reached from write_report runs while a
// fault is being reported, often inside a signal handler on the alternate
// stack: no allocation, no lock, no C library formatting; the facts that
// need more were taken when the handler was installed.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/build_stamp.h"
#include "foundation/calendar.h"
#include "foundation/crash_report.h"
#include "foundation/fixed_text.h"
#include "foundation/program_error.h"
#include "foundation/repeat_detector.h"
#include "foundation/symbol_file.h"
#include "platform/crash_io.h"
#include "platform/fault_signals.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

constexpr uint32_t path_capacity = 4096;
constexpr uint32_t max_frames = 1024;
constexpr uint32_t summary_capacity = 128;
constexpr uint32_t frame_line_width = 80;

// Everything a report needs from outside the fault itself. The paths sit in fixed arrays so that a
// signal handler can read them without allocating. lock goes from 0 to 1 once and is never given
// back, because the report ends the process.
struct crash_state {
  std::atomic<bool> write_report{false};
  std::atomic<bool> fatal_box{false};
  std::atomic<int> lock{0};
  std::atomic<bool> facts_ready{false};
  std::mutex facts_lock;                  // taking the facts, never while reporting
  process_facts facts{};
  char application[path_capacity] = {};  // the executable's path
  char symbol_path[path_capacity] = {};  // "<resolved executable>.dbg"
  char report_path[path_capacity] = {};  // where the report goes
};

crash_state state;

std::mutex folder_lock;
std::string folder_override;  // guarded by folder_lock

std::atomic<bool> storage_enabled{false};

void copy_text(char (&out)[path_capacity], const std::string& text) {
  // Longer text is cut to 4095 bytes, which leaves room for the terminating zero.
  size_t n = text.size() < path_capacity - 1 ? text.size() : path_capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string here = current_folder();
  // Only a leading "./" is dropped: in /srv, "./bin/app" becomes "/srv/bin/app", while "../app"
  // becomes "/srv/../app".
  std::string rest = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  return here + "/" + rest;
}

void take_process_facts() {
  std::lock_guard<std::mutex> guard(state.facts_lock);
  capture_process_facts(state.facts);
  copy_text(state.application, absolute(invocation_path()));
  copy_text(state.symbol_path, executable_path() + ".dbg");
  // crash_report_path takes folder_lock while facts_lock is held; code that holds folder_lock must
  // therefore never call this function.
  copy_text(state.report_path, crash_report_path());
  // Set last, so whoever sees it true finds the paths filled in.
  state.facts_ready.store(true);
}

// ---- the report itself: async-signal-safe from here ----

const char* fault_name(fault_kind kind) {
  switch (kind) {
    case fault_kind::guard_page_violation: return "GUARD_PAGE_VIOLATION";
    case fault_kind::datatype_misalignment: return "DATATYPE_MISALIGNMENT";
    case fault_kind::access_violation: return "ACCESS_VIOLATION";
    case fault_kind::out_of_heap_memory: return "OUT_OF_HEAP_MEMORY";
    case fault_kind::illegal_instruction: return "ILLEGAL_INSTRUCTION";
    case fault_kind::divide_by_zero: return "DIVIDE_BY_ZERO";
    case fault_kind::privileged_instruction: return "PRIV_INSTRUCTION";
    case fault_kind::stack_overflow: return "STACK_OVERFLOW";
    case fault_kind::program_error: return "PROGRAM_ERROR";
  }
  return "UNKNOWN";
}

// The report's bytes on their way to the file (or nowhere).
class report_output {
 public:
  explicit report_output(int file) : file_(file) {}
  void put(const char* data, size_t size) {
    if (buffer_.size() + size > sizeof(buffer_)) flush();
    // Such a piece has already caused the flush above, so the earlier bytes still reach the file
    // first.
    if (size > sizeof(buffer_)) {
      if (file_ >= 0) raw_write(file_, data, size);
      return;
    }
    buffer_.text(data, size);
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  template <size_t N>
  void put(const fixed_text<N>& text) { put(text.data(), text.size()); }
  void flush() {
    if (file_ >= 0 && buffer_.size() > 0) raw_write(file_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void sync() {
    flush();
    if (file_ >= 0) raw_sync(file_);
  }
  void close() {
    flush();
    if (file_ >= 0) raw_close(file_);
    file_ = -1;
  }

 private:
  int file_;
  // Static, so the 8 KB do not burden the small alternate stack. All report_output objects share
  // it, which works because state.lock lets one report run.
  static inline fixed_text<8192> buffer_;
};

struct module_search {
  uint64_t address;
  char name[33];
};

// Returns true to go on to the next mapping and false to stop. A mapping that holds the address
// but has no file path ends the search with the name left empty.
bool match_module(const memory_mapping& mapping, void* context) {
  auto& search = *static_cast<module_search*>(context);
  if (search.address < mapping.start || search.address >= mapping.end) return true;
  if (mapping.path[0] != '/') return false;
  // The path begins with '/', so strrchr cannot return null here.
  const char* base = std::strrchr(mapping.path, '/') + 1;
  size_t n = std::strlen(base);
  if (n > 32) n = 32;
  std::memcpy(search.name, base, n);
  search.name[n] = 0;
  return false;
}

bool in_image(uint64_t address) {
  return address >= state.facts.image_start && address < state.facts.image_end;
}

source_location locate(uint64_t address) {
  source_location where{};
  if (in_image(address)) {
    find_source_location(state.symbol_path, uint32_t(address - state.facts.image_base), where);
    return where;
  }
  module_search search{address, {}};
  for_each_mapping(match_module, &search);
  std::memcpy(where.text, search.name, sizeof where.text);
  return where;
}

template <size_t N>
void put_location(fixed_text<N>& out, uint64_t address, const source_location& where) {
  if (where.line > 0) out.text(where.text).text(":").decimal(where.line);
  else if (where.text[0]) out.hex(address).text(" (").text(where.text).text(")");
  else out.hex(address);
}

void put_frame_line(report_output& out, uint64_t address) {
  source_location where = locate(address);
  fixed_text<frame_line_width> line;
  line.hex(address, 16);
  if (where.line > 0) line.text("  ").text(where.text).text(" line ").decimal(where.line);
  else if (where.text[0]) line.text("  (").text(where.text).text(")");
  out.put(line);
  out.put("\r\n");
}

// Receives the output of repeat_detector: addresses become frame lines, and text the detector
// makes itself goes out as it is.
class frame_writer : public frame_listing {
 public:
  explicit frame_writer(report_output& out) : out_(out) {}
  void frame(uint64_t address) override { put_frame_line(out_, address); }
  void line(const char* text, uint32_t size) override { out_.put(text, size); }

 private:
  report_output& out_;
};

// end stays 0 when no mapping holds the address; write_call_stack relies on that.
struct region_search {
  uint64_t address;
  uint64_t start = 0, end = 0;
};

bool match_region(const memory_mapping& mapping, void* context) {
  auto& search = *static_cast<region_search*>(context);
  if (search.address < mapping.start || search.address >= mapping.end) return true;
  search.start = mapping.start;
  search.end = mapping.end;
  return false;
}

// Reads the stack directly, so callers must first check that all eight bytes lie inside the region
// found.
uint64_t read_word(uint64_t address) {
  uint64_t value;
  std::memcpy(&value, reinterpret_cast<const void*>(uintptr_t(address)), sizeof value);
  return value;
}

void write_header(report_output& out) {
  utc_fields now = utc_from_unix_seconds(raw_unix_time());
  utc_fields built = utc_from_unix_seconds(build_time_stamp());
  fixed_text<512> line;
  line.text("crash date   : ").decimal(now.day, 2).text("/").decimal(now.month, 2).text("/");
  line.decimal(now.year, 4).text(" ").decimal(now.hour, 2).text(":").decimal(now.minute, 2);
  line.text(":").decimal(now.second, 2).text(" (gmt)\r\napplication  : ");
  // The application path and the command line go straight to the output, since either may be
  // longer than the 512 characters of line.
  out.put(line);
  out.put(state.application);
  out.put("\r\ncommand line : ");
  out.put(state.facts.command_line);
  line.clear();
  line.text("\r\ncompile date : ").decimal(built.day, 2).text("/").decimal(built.month, 2);
  line.text("/").decimal(built.year, 4).text(" ").decimal(built.hour, 2).text(":");
  line.decimal(built.minute, 2).text(":").decimal(built.second, 2).text("\r\n\r\n");
  out.put(line);
}

void write_fault_line(report_output& out, const fault_info& fault, const char* name) {
  out.put(name);
  // Other kinds leave the line open; the line break in front of "Call stack:" ends it.
  if (fault.kind != fault_kind::access_violation) return;
  fixed_text<96> line;
  line.text(" attempted ");
  line.text(fault.access == access_read    ? "READ"
            : fault.access == access_write ? "WRITE"
            : fault.access == access_execute ? "EXECUTE"
                                             : "ACCESS");
  line.text(" at address ").hex(fault.address).text("\r\n");
  out.put(line);
}

// Used where the frame pointer cannot be relied on: scans the stack for values that point into the
// executable and takes them for return addresses. Some may be leftovers of finished calls, hence
// "guessed".
void walk_guessed(frame_writer& frames, repeat_detector& repeats, const fault_info& fault,
                  const region_search& region) {
  uint64_t top = fault.registers.rbp;
  if (top < region.start || top >= region.end) top = region.end - 16;
  // The x86-64 calling convention aligns the stack to 16 bytes at a call, so return addresses lie
  // 8 bytes off a multiple of 16. An rsp of 0x7f10 gives slots 0x7f08, 0x7f18, 0x7f28 and so on.
  uint64_t slot = (fault.registers.rsp & ~uint64_t(15)) - 8;
  for (uint32_t n = 0; n < max_frames && slot >= region.start && slot + 8 <= region.end &&
                       slot < top;
       ++n, slot += 16) {
    // A return address points behind its call; two bytes back lies inside the call instruction, so
    // the lookup finds the calling line and not the one after it.
    uint64_t value = read_word(slot) - 2;
    if (in_image(value)) repeats.add(value, frames);
  }
}

// Follows the saved frame pointers: each frame holds the caller's rbp and, eight bytes above, the
// return address. Both words must lie in the region, or the walk ends. The addresses go to the
// detector and, while there is room, to the one-line summary.
template <size_t N>
void walk_frame_chain(frame_writer& frames, repeat_detector& repeats, const fault_info& fault,
                      const region_search& region, fixed_text<N>& summary) {
  uint64_t frame = fault.registers.rbp;
  for (uint32_t n = 0; n < max_frames; ++n) {
    if (frame < region.start || frame + 16 > region.end) break;
    uint64_t address = read_word(frame + 8) - 2;
    uint64_t next = read_word(frame);
    if (summary.size() < summary_capacity - 1) {
      fixed_text<summary_capacity + 64> piece;
      piece.text(", ");
      put_location(piece, address, locate(address));
      summary.text(piece.data(), piece.size());
    }
    uint32_t given_back = repeats.add(address, frames);
    // Frames the detector gives back do not count towards max_frames, so deep recursion does not
    // use up the limit: at n = 10 with 4 given back, n falls to 6. The cap at n keeps the unsigned
    // counter from wrapping. The walk still ends, because each frame must lie above the last.
    n -= given_back < n ? given_back : n;
    if (next <= frame) break;  // a chain must climb the stack
    frame = next;
  }
}

void write_call_stack(report_output& out, const fault_info& fault,
                      fixed_text<summary_capacity>& summary) {
  out.put("\r\nCall stack:\r\n");
  put_frame_line(out, fault.registers.rip);
  source_location where = locate(fault.registers.rip);
  put_location(summary, fault.registers.rip, where);
  // The stack's mapping. After an overflow the stack pointer may already
  // lie below it, in the guard gap; the frame pointer still lies inside.
  region_search region{fault.registers.rsp};
  for_each_mapping(match_region, &region);
  if (region.end == 0) {
    region.address = fault.registers.rbp;
    for_each_mapping(match_region, &region);
  }
  // Static to spare the alternate stack; the assignment below starts it afresh.
  static repeat_detector repeats;
  repeats = repeat_detector();
  frame_writer frames(out);
  if (region.end != 0) {
    // A name without a line means code such as a shared library, which may use rbp for other
    // things, so the stack is scanned instead.
    if (where.text[0] && where.line == 0) {
      out.put("    --- begin guessed ips ---\r\n");
      walk_guessed(frames, repeats, fault, region);
      out.put("    --- end guessed ips ---\r\n");
    } else {
      walk_frame_chain(frames, repeats, fault, region, summary);
    }
  }
  repeats.finish(frames);
  out.put("\r\n");
}

// Values below 2^32 are read as signed 32-bit numbers: 0xFFFFFFFF shows as -1, 0x10 as 16. Zero
// gets no decimal form. Cutting and padding to 48 characters keeps the two columns aligned.
void put_register(fixed_text<128>& line, const char* name, uint64_t value) {
  fixed_text<64> entry;
  entry.text(name).text("=").hex(value, 16);
  int64_t as_signed = value < (uint64_t(1) << 32) ? int64_t(int32_t(uint32_t(value))) : int64_t(value);
  if (as_signed != 0) entry.text("   (= ").decimal(as_signed).text(")");
  entry.cut(48);
  line.text("    ").text(entry.data(), entry.size()).repeat(' ', 48 - entry.size());
}

void write_registers(report_output& out, const fault_registers& r) {
  out.put("Registers:\r\n");
  const struct {
    const char* left;
    uint64_t left_value;
    const char* right;
    uint64_t right_value;
  } pairs[] = {{"RAX", r.rax, "R8 ", r.r8},   {"RBX", r.rbx, "R9 ", r.r9},
               {"RCX", r.rcx, "R10", r.r10},  {"RDX", r.rdx, "R11", r.r11},
               {"RSI", r.rsi, "R12", r.r12},  {"RDI", r.rdi, "R13", r.r13},
               {"RBP", r.rbp, "R14", r.r14},  {"RSP", r.rsp, "R15", r.r15}};
  for (const auto& p : pairs) {
    fixed_text<128> line;
    put_register(line, p.left, p.left_value);
    put_register(line, p.right, p.right_value);
    line.text("\r\n");
    out.put(line);
  }
}

// Joins neighbouring mappings of one file into a single line. A line is written only when the next
// module begins, so the caller must call emit once more after the last mapping.
struct module_lister {
  report_output* out;
  uint64_t start = 0, end = 0;
  char path[256] = {};

  void emit() {
    if (path[0] == 0) return;
    fixed_text<320> line;
    line.hex(start, 16).text(" to ").hex(end, 16).text(" ").text(path).text("\r\n");
    out->put(line);
    path[0] = 0;
  }
};

bool list_module(const memory_mapping& mapping, void* context) {
  auto& lister = *static_cast<module_lister*>(context);
  if (mapping.path[0] != '/') return true;
  // Segments of one file up to 2 MB apart count as one module: 0x1000 to 0x3000 and 0x4000 to
  // 0x6000 are listed as 0x1000 to 0x6000.
  if (std::strcmp(mapping.path, lister.path) == 0 && mapping.start <= lister.end + 0x200000) {
    lister.end = mapping.end;
    return true;
  }
  lister.emit();
  lister.start = mapping.start;
  lister.end = mapping.end;
  // Copies a fixed 256 bytes, so the path array in memory_mapping must not be made shorter than
  // that.
  std::memcpy(lister.path, mapping.path, sizeof lister.path);
  return true;
}

[[noreturn]] void write_report(const fault_info& fault, const char* name) {
  // The first thread to arrive gets 0 and reports; later ones sleep in day-long steps until the
  // process ends.
  if (state.lock.exchange(1) != 0) {
    for (;;) raw_sleep_ms(86400000);
  }
  bool to_file = state.write_report.load();
  // With file -1 the text is still formatted but dropped, because the walk also builds the summary
  // for fatal_box.
  report_output out(to_file ? raw_open_append(state.report_path) : -1);
  write_header(out);
  write_fault_line(out, fault, name);
  fixed_text<summary_capacity> summary;
  summary.text(name).text(" at ");
  write_call_stack(out, fault, summary);
  write_registers(out, fault.registers);
  if (to_file) {
    // Hands the call stack and registers to the file before the mappings are walked, so a fault in
    // that last part cannot lose them in the buffer.
    out.sync();
    out.put("\r\nMemory modules:\r\n");
    static module_lister lister;
    lister.out = &out;
    lister.path[0] = 0;
    for_each_mapping(list_module, &lister);
    lister.emit();
  }
  fixed_text<104> dashes;
  dashes.repeat('-', 100).text("\r\n");
  out.put(dashes);
  out.close();
  if (state.fatal_box.load()) {
    raw_write(2, summary.data(), summary.size());
    raw_write(2, "\n", 1);
    // Signal 6, SIGABRT on Linux, is used when the fault carries no signal number.
    end_with_default_action(fault.signal_number > 0 ? fault.signal_number : 6);
  }
  raw_exit(-1);
}

void on_fault(const fault_info& fault) { write_report(fault, fault_name(fault.kind)); }

// operator new calls its handler again and again until memory is found; this one never returns, so
// the first failed allocation ends the process.
void on_heap_exhausted() {
  fault_info fault;
  capture_fault_context(fault_kind::out_of_heap_memory, fault);
  write_report(fault, fault_name(fault.kind));
}

}  // namespace

void install_crash_handler(const crash_options& options) {
  state.write_report.store(options.write_report);
  state.fatal_box.store(options.fatal_box);
  // The facts must be ready before the handlers go in, since a handler cannot collect them itself.
  take_process_facts();
  install_fault_handler(on_fault);
  std::set_new_handler(on_heap_exhausted);
}

void report_program_error(const char* what) {
  // The fault is where program_error was called: two frames up.
  fault_info fault;
  capture_fault_context(fault_kind::program_error, fault, 2);
  // Covers a program error before install_crash_handler has run. Once a report is under way the
  // facts are left alone, and this thread goes on to wait in write_report. Without an install both
  // options are still false, so the process just exits with -1.
  if (!state.facts_ready.load() && state.lock.load() == 0) take_process_facts();
  write_report(fault, what);
}

std::string crash_report_path() {
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(folder_lock);
    // Copied under the lock, so the path is put together without holding it.
    folder = folder_override;
  }
  if (folder.empty()) folder = folder_of(absolute(invocation_path()));
  return folder + "/CRASH-REPORT.TXT";
}

void set_crash_report_folder(std::string_view folder) {
  {
    std::lock_guard<std::mutex> guard(folder_lock);
    folder_override.assign(folder);
  }
  // folder_lock must be free by now, because crash_report_path takes it again. Before the facts
  // are taken there is nothing to refresh; take_process_facts will read the new folder.
  if (state.facts_ready.load()) copy_text(state.report_path, crash_report_path());
}

// Allocates and locks, so it is for ordinary code and not for the fault path.
void append_crash_report_file(std::string_view text) {
  int file = file_open(crash_report_path(), file_access::read_write, file_disposition::open_always,
                       0644);
  if (file < 0) return;
  (void)file_append(file, text.data(), text.size());
  file_close(file);
}

void write_crash_report_args(std::string_view format, const fmt_arg* args, size_t count) {
  std::string text;
  if (format_to(text, format, args, count) < 0) program_error("write_crash_report_text: bad format");
  append_crash_report_file(text);
}

void create_crash_report_folder() {
  folder_create("CRASH-REPORTS");
  storage_enabled.store(true);
}

bool crash_report_storage_enabled() { return storage_enabled.load(); }
// Clears only the flag; the folder and the reports in it stay.
void disable_crash_report_storage() { storage_enabled.store(false); }

}  // namespace tavrin
