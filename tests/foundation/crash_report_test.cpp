// Crash reports of a small probe program, each fault in its own process.
#include "foundation/crash_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/calendar.h"
#include "foundation/repeat_detector.h"
#include "foundation/symbol_file.h"
#include "platform/fault_signals.h"
#include "tests/support/file_text.h"
#include "tests/support/text_shape.h"

namespace tavrin {
namespace {

// Collects only standard output. A pipe that can't be opened gives an empty string, just like a
// command that prints nothing.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The search moves on by one character, so overlapping occurrences count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A copy of the probe and its symbol file in a fresh folder.
class crash_probe : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tavrin_crash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string copy = "cp " CRASH_PROBE_PATH " " CRASH_PROBE_PATH ".dbg " + folder_ + "/";
    ASSERT_EQ(std::system(copy.c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  // Runs the probe; the wait status.
  int run(const std::string& arguments) {
    // With exec the probe takes the shell's place, so a fatal signal appears as such in the wait
    // status; otherwise the shell would turn it into an ordinary exit code. The arguments reach
    // the shell unquoted, so "two_threads quiet" becomes two of them. The folder becomes the
    // working directory, and report() looks for the file there.
    std::string command = "cd " + folder_ + " && ASAN_OPTIONS=detect_leaks=0 exec ./crash_probe " +
                          arguments + " 2>stderr.txt >/dev/null";
    return std::system(command.c_str());
  }
  std::string report() { return read_text(folder_ + "/CRASH-REPORT.TXT"); }
  std::string standard_error() { return read_text(folder_ + "/stderr.txt"); }

  // addr2line's "file:line" for the runtime address, given the probe's load base.
  std::string addr2line(uint64_t address, uint64_t base) {
    char hex[32];
    // addr2line is given the offset within the module, so the load base is taken off the runtime
    // address.
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address - base));
    std::string out = run_output("addr2line -e " + folder_ + "/crash_probe " + hex);
    // Cuts at the first space or line end, which drops notes such as a discriminator that
    // addr2line may add after the line number.
    return out.substr(0, out.find_first_of(" \n"));
  }

  std::string folder_;
};

// The first frame of the report's call stack: "<hex address>  <file> line <n>".
struct stack_frame {
  uint64_t address = 0;
  std::string file_tail, line;
};
// Parses only the first line under the heading, so a missing field fails the read and isn't taken
// from the next frame. The hex setting affects the address alone, because the line number is read
// as text.
bool first_frame(const std::string& text, stack_frame& frame) {
  const std::string heading = "Call stack:\r\n";
  size_t at = text.find(heading);
  if (at == std::string::npos) return false;
  at += heading.size();
  std::istringstream in(text.substr(at, text.find("\r\n", at) - at));
  std::string word;
  in >> std::hex >> frame.address >> frame.file_tail >> word >> frame.line;
  return !in.fail() && word == "line" && !frame.line.empty() &&
         test::matches_shape(frame.line, "%");
}

// The load address of the module that ends in `path`, from its line
// "<hex start> to <hex end> <path>".
bool module_base(const std::string& text, const std::string& path, uint64_t& base) {
  // The space in front and the line end behind make the whole path match, not just a part of a
  // longer one.
  const std::string ending = " " + path + "\r\n";
  // The report's "application" line ends in the same path, so the first hit need not be the
  // module. There the hex read takes the "a" of "application", the next word is "pplication", and
  // the colon then fails as a number, so the search goes on.
  for (size_t end = text.find(ending); end != std::string::npos; end = text.find(ending, end + 1)) {
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    std::istringstream in(text.substr(start, end - start));
    std::string to, rest;
    uint64_t last = 0;
    in >> std::hex >> base >> to >> last;
    // Nothing may follow the second address within the part before the path.
    if (!in.fail() && to == "to" && !(in >> rest)) return true;
  }
  return false;
}

// The expected fault_line comes directly after the report's header; signal_number is the signal
// that must end the probe.
struct fault_case {
  const char* argument;
  const char* fault_line;
  int signal_number;
};

TEST_F(crash_probe, each_fault_writes_header_fault_stack_registers_and_modules) {
  const fault_case cases[] = {
      {"divide", "DIVIDE_BY_ZERO\r\nCall stack:", SIGFPE},
      {"read", "ACCESS_VIOLATION attempted READ at address 0\r\n\r\nCall stack:", SIGSEGV},
      {"write", "ACCESS_VIOLATION attempted WRITE at address 0\r\n\r\nCall stack:", SIGSEGV},
      {"execute", "ACCESS_VIOLATION attempted EXECUTE at address 0\r\n\r\nCall stack:", SIGSEGV},
      {"program_error", "probe check failed\r\nCall stack:", SIGABRT},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Reports append to an existing file, so the previous one has to go, or the text would begin
    // with the header of another fault.
    std::remove((folder_ + "/CRASH-REPORT.TXT").c_str());
    int status = run(c.argument);
    // Without "quiet" the probe must die from a signal, not exit with a code of its own.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    std::string text = report();
    // The # places cover the digits of dates and times, which differ between runs and builds; the
    // rest must match as written.
    std::string header =
        "crash date   : ##/##/#### ##:##:## (gmt)\r\n"
        "application  : " + folder_ + "/crash_probe\r\n"
        "command line : ./crash_probe " + c.argument + "\r\n"
        "compile date : ##/##/#### ##:##:##\r\n\r\n" + c.fault_line;
    EXPECT_TRUE(test::starts_with_shape(text, header)) << text;
    EXPECT_NE(text.find("Registers:\r\n    RAX="), std::string::npos);
    EXPECT_NE(text.find("\r\nMemory modules:\r\n"), std::string::npos);
    // The report closes with 100 dashes and "\r\n", 102 characters together.
    EXPECT_EQ(text.substr(text.size() - 102), std::string(100, '-') + "\r\n");
    // The summary goes to standard error before the signal.
    EXPECT_NE(standard_error().find(std::string(c.argument) == "program_error"
                                        ? "probe check failed at "
                                        : " at "),
              std::string::npos);
  }
}

// Checks the report's file and line against a second, separate lookup: the address in the report
// is made relative to the module and handed to addr2line.
TEST_F(crash_probe, faulting_frame_names_the_same_file_and_line_as_addr2line) {
  for (const char* fault : {"divide", "read", "recurse", "program_error"}) {
    SCOPED_TRACE(fault);
    std::remove((folder_ + "/CRASH-REPORT.TXT").c_str());
    run(fault);
    std::string text = report();
    stack_frame frame;
    uint64_t base = 0;
    // Both values feed the addr2line call, so the test stops here if either can't be read from the
    // report.
    ASSERT_TRUE(first_frame(text, frame)) << text;
    ASSERT_TRUE(module_base(text, folder_ + "/crash_probe", base)) << text;
    std::string expected = addr2line(frame.address, base);
    const std::string& file_tail = frame.file_tail;
    const std::string& line = frame.line;
    // addr2line prints the whole path; the report keeps its last 32 characters.
    std::string path = expected.substr(0, expected.rfind(':'));
    EXPECT_EQ(file_tail, path.substr(path.size() > 32 ? path.size() - 32 : 0));
    EXPECT_EQ(line, expected.substr(expected.rfind(':') + 1));
  }
}

// The three runs cover a function calling itself, two functions calling each other, and the first
// kind again on a second thread, which the probe prepares with prepare_thread_fault_stack before
// it recurses.
TEST_F(crash_probe, recursion_collapses_into_one_repeat_line) {
  run("recurse");
  std::string text = report();
  EXPECT_NE(text.find("STACK_OVERFLOW\r\nCall stack:"), std::string::npos) << text.substr(0, 600);
  EXPECT_TRUE(test::contains_shape(text, "\r\n    (previous line repeated % times)\r\n"))
      << text.substr(0, 2000);
  // Without collapsing, each recursive call listed would have its own line naming this source
  // file; with it only a handful remain.
  EXPECT_LT(count_of(text, "crash_probe.cpp line"), 12u);

  std::remove((folder_ + "/CRASH-REPORT.TXT").c_str());
  // The calls alternate between bounce_a and bounce_b, so the repeated unit is two lines long.
  run("mutual");
  text = report();
  EXPECT_TRUE(test::contains_shape(text, "\r\n    (previous 2 lines repeated % times)\r\n"))
      << text.substr(0, 2000);

  std::remove((folder_ + "/CRASH-REPORT.TXT").c_str());
  run("thread_recurse");
  text = report();
  EXPECT_NE(text.find("STACK_OVERFLOW\r\nCall stack:"), std::string::npos) << text.substr(0, 600);
}

// The three runs share one file that is deliberately not removed in between. The note must come
// first, followed by one report from the pair of threads and one from the division, which makes
// two headers.
TEST_F(crash_probe, reports_append_and_only_the_first_faulting_thread_reports) {
  ASSERT_EQ(run("text"), 0);
  // Both threads wait for each other and then read address 0, yet only one READ fault may be
  // reported.
  int status = run("two_threads quiet");
  ASSERT_TRUE(WIFEXITED(status));
  // An exit with -1 keeps only its low eight bits, which gives 255.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  run("divide");
  std::string text = report();
  EXPECT_EQ(text.find("note 5: appended\r\ncrash date   : "), 0u) << text.substr(0, 200);
  EXPECT_EQ(count_of(text, "crash date   : "), 2u);
  EXPECT_EQ(count_of(text, "ACCESS_VIOLATION attempted READ"), 1u);
  EXPECT_NE(text.find("DIVIDE_BY_ZERO"), std::string::npos);
}

// The detector's output for a sequence of frame addresses.
class listing : public frame_listing {
 public:
  // Frames get a plain "\n" while line() text is kept exactly as passed, so the expected strings
  // show which call wrote each part.
  void frame(uint64_t address) override { text += std::to_string(address) + "\n"; }
  void line(const char* p, uint32_t n) override { text.append(p, n); }
  std::string text;
};

// The number given back counts the frames of whole repeats. For 1, 2, 1, 2, 1, 2, 1 there are two
// repeats of two frames, which makes 4, and the last 1 is listed as the start of an unfinished
// cycle. In 1, 5, 5 the single repeat counts as 1 although it's written out as a frame.
TEST(repeat_detector, collapses_cycles_and_keeps_unfinished_ones) {
  struct row {
    std::vector<uint64_t> frames;
    const char* expected;
    uint32_t given_back;
  };
  const row rows[] = {
      {{1, 2, 3}, "1\n2\n3\n", 0},
      {{1, 5, 5}, "1\n5\n5\n", 1},
      {{1, 5, 5, 5, 5, 9}, "1\n5\n    (previous line repeated 3 times)\r\n9\n", 3},
      {{5, 5, 5}, "5\n    (previous line repeated 2 times)\r\n", 2},
      {{1, 2, 1, 2, 1, 2, 1}, "1\n2\n    (previous 2 lines repeated 2 times)\r\n1\n", 4},
      {{1, 2, 1, 2, 7}, "1\n2\n    (previous 2 lines repeated 1 time)\r\n7\n", 2},
      {{1, 2, 3, 1, 7}, "1\n2\n3\n1\n7\n", 0},
  };
  for (const row& r : rows) {
    repeat_detector detector;
    listing out;
    uint32_t given_back = 0;
    for (uint64_t a : r.frames) given_back += detector.add(a, out);
    // How often a cycle repeats isn't known until it ends, so finish must follow the last frame;
    // 5, 5, 5 ends while still repeating.
    detector.finish(out);
    EXPECT_EQ(out.text, r.expected);
    EXPECT_EQ(given_back, r.given_back) << r.expected;
  }
}

TEST(symbol_file, lookup_follows_records_files_and_foreign_headers) {
  std::string path = testing::TempDir() + "/lookup_test.dbg";
  // Writes the low byte first: 0x110 becomes 10 01 00 00.
  auto put = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  };
  std::string bytes;
  put(bytes, symbol_file_magic1);
  put(bytes, symbol_file_magic2);
  for (uint32_t v : {0u, 1u, 0x100u, 10u, 0x110u, 11u, 0x120u, 0u, 0u, 2u, 0x200u, 20u, 0x210u, 0u})
    put(bytes, v);
  put(bytes, 0xffffffff);
  put(bytes, symbol_file_end_of_lines);
  std::string long_name = "/some/very/long/folder/name/for/the/source/alpha.cpp";
  // Each file entry holds its number, then a folder and a name, each preceded by its length;
  // number 0 ends the list. The lookups expect the name without the folder.
  for (auto [number, name] : {std::pair<uint32_t, std::string>{1, long_name}, {2, "b.cpp"}}) {
    put(bytes, number);
    put(bytes, 3);
    bytes += "dir";
    put(bytes, uint32_t(name.size()));
    bytes += name;
  }
  put(bytes, 0);
  std::ofstream(path, std::ios::binary) << bytes;
  struct row {
    uint32_t address;
    bool found;
    const char* text;
    int32_t line;
  };
  const row rows[] = {{0x0ff, false, "", 0},      {0x100, true, long_name.c_str() + long_name.size() - 32, 10},
                      {0x10f, true, nullptr, 10}, {0x115, true, nullptr, 11},
                      {0x120, false, "", 0},      {0x205, true, "b.cpp", 20},
                      {0x210, false, "", 0}};
  for (const row& r : rows) {
    source_location where;
    EXPECT_EQ(find_source_location(path.c_str(), r.address, where), r.found) << r.address;
    EXPECT_EQ(where.line, r.line) << r.address;
    if (r.text) { EXPECT_STREQ(where.text, r.text) << r.address; }
  }
  // Overwrites a byte of the first magic number, so the same address that was found before must
  // now fail, as must a file that doesn't exist.
  bytes[0] = 0;
  std::ofstream(path, std::ios::binary) << bytes;
  source_location where;
  EXPECT_FALSE(find_source_location(path.c_str(), 0x100, where));
  EXPECT_FALSE(find_source_location("/nonexistent.dbg", 0x100, where));
}

TEST(calendar, utc_fields_match_known_dates) {
  struct row {
    int64_t seconds;
    utc_fields expected;
  };
  // The year 2000 is a leap year because 400 divides it. Second -1 must round down to the previous
  // day, not toward zero, to give 23:59:59 on 31 December 1969.
  const row rows[] = {{0, {1970, 1, 1, 0, 0, 0}},
                      {951782400, {2000, 2, 29, 0, 0, 0}},
                      {1798761599, {2026, 12, 31, 23, 59, 59}},
                      {-1, {1969, 12, 31, 23, 59, 59}}};
  for (const row& r : rows) {
    utc_fields f = utc_from_unix_seconds(r.seconds);
    EXPECT_EQ(f.year, r.expected.year);
    EXPECT_EQ(f.month, r.expected.month);
    EXPECT_EQ(f.day, r.expected.day);
    // The time is compared as seconds of the day, so 23:59:59 is 86399.
    EXPECT_EQ(f.hour * 3600 + f.minute * 60 + f.second,
              r.expected.hour * 3600 + r.expected.minute * 60 + r.expected.second);
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(classify_fault, signals_become_fault_kinds) {
  // The first value is the lowest address of the stack: a fault 8 bytes below it counts as an
  // overflow, while one 0x20000 below is an ordinary access violation.
  const stack_bounds stack{0x7f0000100000, 0x10000};
  struct row {
    int signal_number, code;
    uint64_t address, error_code;
    bool reported;
    fault_kind kind;
    uint32_t access;
  };
  // For SIGSEGV the error code follows the x86 page fault bits: 0x2 marks a write and 0x10 an
  // instruction fetch, so 0x4 is a read, 0x6 a write and 0x14 an execute.
  const row rows[] = {
      {SIGFPE, FPE_INTDIV, 0, 0, true, fault_kind::divide_by_zero, 0},
      {SIGFPE, FPE_FLTDIV, 0, 0, false, fault_kind::divide_by_zero, 0},
      {SIGILL, ILL_ILLOPC, 0, 0, true, fault_kind::illegal_instruction, 0},
      {SIGILL, ILL_PRVOPC, 0, 0, true, fault_kind::privileged_instruction, 0},
      {SIGBUS, BUS_ADRALN, 0, 0, true, fault_kind::datatype_misalignment, 0},
      {SIGBUS, BUS_ADRERR, 0, 0, false, fault_kind::datatype_misalignment, 0},
      {SIGSEGV, SEGV_MAPERR, 0, 0x4, true, fault_kind::access_violation, access_read},
      {SIGSEGV, SEGV_MAPERR, 0x10, 0x6, true, fault_kind::access_violation, access_write},
      {SIGSEGV, SEGV_MAPERR, 0, 0x14, true, fault_kind::access_violation, access_execute},
      {SIGSEGV, SEGV_ACCERR, 0x7f0000100000 - 8, 0x6, true, fault_kind::stack_overflow, 0},
      {SIGSEGV, SEGV_ACCERR, 0x7f0000100000 - 0x20000, 0x6, true, fault_kind::access_violation,
       access_write},
  };
  for (const row& r : rows) {
    fault_info fault{};
    SCOPED_TRACE(::testing::Message() << r.signal_number << "/" << r.code << "/" << r.address);
    ASSERT_EQ(classify_fault(r.signal_number, r.code, r.address, r.error_code, stack, fault),
              r.reported);
    // For a signal that isn't reported, the kind and access in the row are only fillers.
    if (!r.reported) continue;
    EXPECT_EQ(fault.kind, r.kind);
    EXPECT_EQ(fault.access, r.access);
    if (r.kind == fault_kind::access_violation) { EXPECT_EQ(fault.address, r.address); }
  }
}

}  // namespace
}  // namespace tavrin
