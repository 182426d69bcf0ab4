// The report of a failed run: scripts compiled in report mode against
// blocks filled by hand, as a failed run would leave them.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "compiler_test_support.h"
#include "script/compiler/compiler.h"
#include "script/compiler/image_listing.h"
#include "script/compiler/pcode_format.h"
#include "script/compiler/runtime_report.h"

namespace tavrin::script::testing {
namespace {

// Builds the memory of a stopped run by hand and compares the report made from it. A failed_blocks
// compiles the script and sizes zeroed blocks from the image header; a test then writes values
// into them, calls stop_at to set the registers and return cells, and calls report, which compiles
// the same script again with the blocks as context. Offsets of instructions are taken from the
// image's listing, so the tests name an instruction instead of a number.
uint32_t header_field(const std::vector<uint8_t>& image, uint32_t offset) {
  // The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or
  // more would be shifted into the sign bit.
  return image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 | static_cast<uint32_t>(image[offset + 3]) << 24;
}

// Stores the value low byte first, the order header_field reads. The checked at() throws when a
// test's offset lies outside the block, instead of writing past it.
void put_u32(std::vector<uint8_t>& block, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) block.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// The offset of the n-th instruction named `name` in the image's listing.
uint32_t find_instruction(const std::vector<uint8_t>& image, const std::string& name, int n = 0) {
  std::istringstream listing(list_image(image));
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    uint32_t offset;
    std::string op;
    // n counts down only on lines whose name matches, since && stops before n-- otherwise. Lines
    // that do not begin with a number fail the extraction and are passed over.
    if (fields >> offset >> op && op == name && n-- == 0) return offset;
  }
  ADD_FAILURE() << "no " << name;
  return 0;
}

// The operand of the n-th instruction named `name`.
uint32_t operand_of(const std::vector<uint8_t>& image, const std::string& name, int n = 0) {
  std::istringstream listing(list_image(image));
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    uint32_t offset, operand;
    std::string op;
    // Only lines with a numeric operand take part in the count, so n can differ from the n of
    // find_instruction for the same name.
    if (fields >> offset >> op >> operand && op == name && n-- == 0) return operand;
  }
  ADD_FAILURE() << "no " << name;
  return 0;
}

// The script, its image and the three blocks of a run that stopped. The script is declared before
// the code because members are initialised in that order and the code is compiled from the script.
struct failed_blocks {
  std::string script;
  std::vector<uint8_t> code, globals, state, params;

  explicit failed_blocks(std::string text) : script(std::move(text)), code(compile_image(script)) {
    EXPECT_FALSE(code.empty()) << compile_result(script);
    // With no image there is no header to read sizes from, so the blocks stay empty and the failed
    // expectation above is the result.
    if (code.empty()) return;
    globals.assign(header_field(code, header_bss_size), 0);
    state.assign(header_field(code, header_state_size), 0);
    params.assign(header_field(code, header_param_block_size), 0);
  }
  // The run failed in `failing` with the calls at `calls` active (outermost first).
  void stop_at(uint32_t failing, const std::vector<uint32_t>& calls = {}) {
    // The pc register is left one byte past the start of the failing instruction, not on it.
    put_u32(state, register_pc, failing + 1);
    put_u32(state, register_return_height, static_cast<uint32_t>(calls.size()));
    const uint32_t base = header_field(code, header_return_stack_offset);
    // A return cell holds the offset three bytes past the start of its call: a call at 40 leaves
    // 43. Cell 0 belongs to the outermost call.
    for (size_t i = 0; i < calls.size(); i++) put_u32(state, base + 4 * i, calls[i] + 3);
  }
  std::u16string report(int32_t error_code, int32_t* result = nullptr) const {
    runtime_error_context context;
    context.run = {code, globals, state, params};
    // The positions are worked out from the run, so the run has to be filled in first.
    context.positions = build_error_positions(context.run);
    std::u16string text;
    char line[compile_error_line_size];
    const int32_t rc = compile_script(to_source(script), line, &context, error_code, &text, nullptr);
    if (result) *result = rc;
    return text;
  }
};

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(RuntimeReport, DivisionByZeroInAnEvent) {
  failed_blocks run("\nint a = 1;\nint b = 0;\nevent start() {\n  int c = 5; int d;\n  c = a / b;\n}\n");
  put_u32(run.globals, 0, 1);
  // The event's locals are in the state block: c at 16 and d at 20. The report has to show these
  // values, not the ones the source assigns.
  put_u32(run.state, 16, 5);
  put_u32(run.state, 20, -3);
  run.stop_at(find_instruction(run.code, "P_DIV4"));
  EXPECT_EQ(narrow(run.report(E_DIVISION_BY_ZERO)),
            "\n*** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***\n\n"
            "line 2 : a = 1\nline 3 : b = 0\nline 5 : c = 5\nline 5 : d = -3\n"
            "line 6 : *** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***\n");
}

// The expected reports count the lines of this text, so a line added here shifts the numbers in
// the tests below.
const char* const values_script =
    "struct holder { int n; int[2] pair; }\n"
    "string(10) text;\n"
    "bool flag;\n"
    "string(4) short_text;\n"
    "int[3] numbers;\n"
    "holder h;\n"
    "float f;\n"
    "void fail(int k, out string s) {\n"
    "  int local = 7;\n"
    "  s = \"x\";\n"
    "  assert k == 0;\n"
    "}\n"
    "event start() {\n"
    "  string(6) out_text;\n"
    "  fail(3, out out_text);\n"
    "}\n";

TEST(RuntimeReport, ValuesOfEveryKindAndAnActiveCall) {
  failed_blocks run(values_script);
  // Globals: text at 0 (22 bytes), flag at 22, short_text at 24 (10 bytes),
  // numbers at 36, h at 48, f at 60.
  const uint8_t text[] = {3, 0, 'a', 0, 'b', 0, 10, 0};
  // A string is a 16-bit length and then 16-bit units: 3 units here, of which the last, 10, is not
  // printable and must appear as <10>. A string(10) thus takes 2 + 20 = 22 bytes.
  std::copy(std::begin(text), std::end(text), run.globals.begin());
  // A bool is 0 or 1, so 2 must print as <undefined>.
  run.globals[22] = 2;
  // A length of 9 does not fit a string(4), so the text must not be read at all.
  run.globals[24] = 9;
  put_u32(run.globals, 36, 1);
  put_u32(run.globals, 40, 2);
  put_u32(run.globals, 44, -3);
  put_u32(run.globals, 48, 4);
  put_u32(run.globals, 52, 5);
  put_u32(run.globals, 56, 6);
  put_u32(run.globals, 60, 0x3FC00000);  // 1.5
    run.stop_at(find_instruction(run.code, "P_ASSERT"), {find_instruction(run.code, "P_CALL")});
  const std::string report = narrow(run.report(E_ASSERT_FAILED));
  EXPECT_NE(report.find("line 2 : text = \"ab<10>\"\n"), std::string::npos) << report;
  EXPECT_NE(report.find("line 3 : flag = <undefined>\n"), std::string::npos) << report;
  EXPECT_NE(report.find("line 4 : short_text = <undefined>\n"), std::string::npos) << report;
  EXPECT_NE(report.find("line 5 : numbers = \n     [0] => 1\n     [1] => 2\n     [2] => -3\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("line 6 : h = \n     n => 4\n     pair => \n             [0] => 5\n             [1] => 6\n\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("line 7 : f = 1.500000\n"), std::string::npos) << report;
  EXPECT_NE(report.find("line 14 : out_text = "), std::string::npos) << report;
  // The source sets local to 7, but the state block was left at zero, and the report goes by the
  // block.
  EXPECT_NE(report.find("line 9 : local = 0\nline 11 : *** SCRIPT EXECUTION RUNTIME ERROR : E_ASSERT_FAILED ***\n"),
            std::string::npos)
      << report;
  // The parts come in the order of the code: the function, then the event's call.
  EXPECT_TRUE(report.ends_with("line 14 : out_text = \"\"\n")) << report;
}

// Comparing the whole text also pins down what is absent: the routine that failed gives no line
// for its parameter s, while the caller's t is listed.
TEST(RuntimeReport, OutStringParametersShowTheirCapacity) {
  failed_blocks run("void fail(out string s) {\n  s = \"x\";\n  abort;\n}\nevent start() { string(6) t; fail(out t); }\n");
  const uint32_t call = find_instruction(run.code, "P_CALL");
  run.stop_at(find_instruction(run.code, "P_ABORT"), {call});
  const std::string report = narrow(run.report(E_ABORT_FAILED));
  EXPECT_EQ(report, "\n*** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n\n"
                    "line 3 : *** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n"
                    "line 5 : t = \"\"\n");
}

TEST(RuntimeReport, CallersShowTheirParametersWithTheCapacityOfOutStrings) {
  failed_blocks run("void inner() {\n  abort;\n}\nvoid outer(ref string s) {\n  inner();\n}\n"
                    "event start() { string(6) t = \"\"; outer(ref t); }\n");
  // outer's prologue stores the address of s, then its capacity.
  const uint32_t address_cell = operand_of(run.code, "P_LOAD_LOCAL_A1");
  // The two cells live in different blocks: the address goes into the parameter block, the
  // capacity into the state block.
  const uint32_t capacity_cell = operand_of(run.code, "P_LOAD_LOCAL_I1");
  // The text is put at the start of the value stack, away from the area of t, so s can show "hi"
  // while t stays empty.
  const uint32_t text_at = header_field(run.code, header_value_stack_offset);
  put_u32(run.params, address_cell, address_word(segment_state, text_at));
  // The capacity is held in bytes with the length word included: (14 - 2) / 2 gives the 6
  // characters that the report names.
  put_u32(run.state, capacity_cell, 14);
  const uint8_t hi[] = {2, 0, 'h', 0, 'i', 0};
  std::copy(std::begin(hi), std::end(hi), run.state.begin() + text_at);
  // The listing follows the source, so P_CALL number 0 is outer calling inner and number 1 is the
  // event calling outer. stop_at wants the outermost first, hence 1 before 0.
  run.stop_at(find_instruction(run.code, "P_ABORT"),
              {find_instruction(run.code, "P_CALL", 1), find_instruction(run.code, "P_CALL", 0)});
  EXPECT_EQ(narrow(run.report(E_ABORT_FAILED)),
            "\n*** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n\n"
            "line 2 : *** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n"
            "line 4 : s = \"hi\" (max string length = 6) \n"
            "line 7 : t = \"\"\n");
  // An address word into no block prints <undefined>.
  put_u32(run.params, address_cell, address_word(7, 0));
  // The capacity still prints, because it is read from its own cell and not through the address.
  EXPECT_NE(narrow(run.report(E_ABORT_FAILED)).find("line 4 : s = <undefined> (max string length = 6) \n"),
            std::string::npos);
}

// With an empty run there is nothing to describe, so the text is the heading alone, and the image
// must match the one from a plain compile byte for byte.
TEST(RuntimeReport, ReportModeMakesTheSameImage) {
  for (const corpus_case& c : load_corpus()) {
    if (c.expected != "ok") continue;
    const std::vector<uint8_t> image = compile_image(c.script);
    runtime_error_context context;
    context.positions = {};
    std::u16string text;
    char line[compile_error_line_size];
    std::unique_ptr<compiled_script> again;
    // This must stop the test on failure, since the next line reads through the image pointer.
    ASSERT_EQ(compile_script(to_source(c.script), line, &context, E_BAD_ARGUMENT, &text, &again), 0) << c.line;
    EXPECT_EQ(again->bytes, image) << c.file << ":" << c.line;
    EXPECT_EQ(narrow(text), "\n*** SCRIPT EXECUTION RUNTIME ERROR : E_BAD_ARGUMENT ***\n\n");
  }
}

// The text is filled beforehand to show that a failed compile returns -1 and leaves it exactly as
// it was.
TEST(RuntimeReport, ASourceThatNoLongerCompilesGetsNoHeader) {
  runtime_error_context context;
  std::u16string text = u"error: x\n";
  char line[compile_error_line_size];
  EXPECT_EQ(compile_script(to_source("event start() { x = 1; }"), line, &context, E_BAD_ARGUMENT, &text, nullptr), -1);
  EXPECT_EQ(narrow(text), "error: x\n");
}

TEST(RuntimeReport, DamagedBlocksGiveAReportWithoutEndingTheProcess) {
  // A fixed seed makes each run of the test try the same bytes, so a failure can be repeated.
  std::mt19937 random(1234);
  for (const char* script : {values_script, "int a = 1;\nevent start() { int c = 5; c = a / c; }\n"}) {
    failed_blocks run(script);
    const uint32_t failing = find_instruction(run.code, std::string(script) == values_script ? "P_ASSERT" : "P_DIV4");
    for (int round = 0; round < 50; round++) {
      for (auto* block : {&run.globals, &run.state, &run.params}) {
        // The image itself is not touched, so the header offsets that stop_at uses stay valid.
        for (uint8_t& b : *block) b = static_cast<uint8_t>(random());
      }
      run.report(E_INTERN_ERROR);  // any registers, any return cells
      // Restores a known pc and sets the number of active calls to 0, so no caller's part can
      // follow and the error line must come last, whatever the values are.
      run.stop_at(failing);
      EXPECT_TRUE(narrow(run.report(E_INTERN_ERROR)).ends_with("*** SCRIPT EXECUTION RUNTIME ERROR : E_INTERN_ERROR ***\n"));
    }
  }
}

TEST(RuntimeReport, ALongReportIsCut) {
  failed_blocks locals("event start() { int x = 0; int[200000] big; x = x / x; }\n");
  locals.stop_at(find_instruction(locals.code, "P_DIV4"));
  const std::u16string report = locals.report(E_DIVISION_BY_ZERO);
  // The 64 units beyond the limit leave room for the closing line, which takes 29.
  EXPECT_LE(report.size(), report_unit_limit + 64);
  EXPECT_TRUE(narrow(report).ends_with("*** REPORT CUT: TOO LONG ***\n"));
}

}  // namespace
}  // namespace tavrin::script::testing
