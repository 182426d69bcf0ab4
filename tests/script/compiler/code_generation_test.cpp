// Code generation: the opcode tables against the built-in declarations,
// the emitter's ranges and labels, the ranges a script can reach, and the
// digests that pin the corpus images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "compiler_test_support.h"
#include "foundation/crypto/sha256.h"
#include "script/compiler/emitter.h"
#include "script/compiler/front_end.h"
#include "script/compiler/image_listing.h"
#include "script/compiler/pcode_format.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/types.h"

namespace tavrin::script::testing {
namespace {

// Tests the code generator at three depths: its opcode tables against the built-in declarations,
// the emitter driven by hand on an empty script, and whole scripts compiled to images. The table
// tests keep the declared parameters, the stack letters and the count byte in step, so a new
// built-in has to agree in all of them. The emitter tests read the generated bytes and stack
// depths directly. The rest compiles scripts that reach the limits of the operands, and compares
// corpus images with stored digests.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Counts 'a' first and takes any other letter as 'i', so the order is lost: "aiaa" gives {3, 1}.
std::pair<int, int> letter_counts(const std::string& letters) {
  int a = 0, i = 0;
  for (char c : letters) (c == 'a' ? a : i)++;
  return {a, i};
}

TEST(OpcodeTable, LanguageNamesMatchTheDeclarations) {
  const predeclared_names& names = predeclared();
  for (int slot = 0; slot < builtin_count; slot++) {
    // The placeholder slot is skipped, as it stands for no declared built-in.
    if (slot == placeholder_slot) continue;
    EXPECT_EQ(narrow(names.builtin_slots[static_cast<size_t>(slot)]->name), builtin_language_names[static_cast<size_t>(slot)])
        << "slot " << slot;
  }
  for (int op = 0; op < 255; op++) EXPECT_NE(opcode_names[static_cast<size_t>(op)], nullptr) << op;
}

TEST(OpcodeTable, DerivedBuiltinRowsMatchTheExamples) {
  struct example {
    uint8_t opcode;
    int32_t extended;
    const char* in;
    const char* out;
  };
  const example examples[] = {
      {P_CONCAT, -1, "aiaa", ""}, {P_LEFT, -1, "aiai", ""}, {P_LEN, -1, "a", "i"},
      {P_RND, -1, "ii", "i"}, {P_MIN, -1, "", "i"}, {P_ITOS, -1, "ai", ""},
      {P_AVATAR_WORLD_POSITION, -1, "aa", ""}, {P_EXTENDED_FUNCTION, 0, "iaiai", ""},
      {P_EXTENDED_FUNCTION, 2, "a", "i"}, {P_EXTENDED_FUNCTION, 10, "aaiaiaa", "i"},
      {P_EXTENDED_FUNCTION, 66, "", "i"},
  };
  for (const example& e : examples) {
    const pcode_row& row = pcode_table_row(e.opcode, e.extended);
    // The inputs are compared by counts only, the outputs letter by letter.
    EXPECT_EQ(letter_counts(row.stack_in), letter_counts(e.in)) << opcode_names[e.opcode] << " " << e.extended;
    EXPECT_EQ(row.stack_out, e.out) << opcode_names[e.opcode] << " " << e.extended;
  }
  // The extended opcode without an index has no inputs of its own.
  EXPECT_EQ(pcode_table_row(P_EXTENDED_FUNCTION, -1).stack_in, "");
}

// Every argument count a call may have must fit the count byte and the
// machine's range; the two that do not are refused by the parser.
TEST(OpcodeTable, EveryAcceptedArgumentCountFitsTheCountByte) {
  const predeclared_names& names = predeclared();
  std::vector<std::string> misfits;
  for (int slot = 0; slot < builtin_count; slot++) {
    if (slot == placeholder_slot) continue;
    const node* f = names.builtin_slots[static_cast<size_t>(slot)];
    const builtin_call_code code = builtin_call_code_of(slot);
    const count_byte_range* range = find_count_byte_range(code.opcode, code.extended_index);
    // A built-in has a count byte range exactly when its required_arguments is not -1.
    EXPECT_EQ(range != nullptr, f->required_arguments != -1) << narrow(f->name);
    if (!range) continue;
    int values = 0, addresses = 0, given = 0;
    for (const node* p = f->parameters->first_node; p; p = p->next) {
      if (p->kind != nk_parameter) continue;
      given++;
      if (p->by_value) {
        values++;
      } else {
        addresses++;
        // An unsized string that is not a plain input takes a value besides its address, so it
        // adds to both counts.
        if (p->mode != mode_in && is_unsized_string(p->type)) values++;
      }
      // Counts below the required one cannot occur in a call and are not checked.
      if (given < f->required_arguments) continue;
      // Addresses go in the high four bits and values in the low four: two addresses and three
      // values give 35. Either count reaching 16 would spill over.
      const bool fits = values < 16 && addresses < 16 && count_byte_allowed(*range, static_cast<uint8_t>(addresses * 16 + values));
      if (!fits) misfits.push_back(narrow(f->name) + " " + std::to_string(given));
    }
    // The loop starts with one argument, so the call without arguments is checked here.
    if (f->required_arguments == 0 && !count_byte_allowed(*range, 0)) misfits.push_back(narrow(f->name) + " 0");
  }
  EXPECT_EQ(misfits, (std::vector<std::string>{"chr 16", "unwear_object 1"}));
  EXPECT_NE(compile_result("event start() { say(chr(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)); }"), "ok");
  EXPECT_NE(compile_result("event start() { key k = {all => 0}; unwear_object(k); }"), "ok");
}

// The members are built in this order because the context is read from source and the generator
// works on the context; they are destroyed in reverse.
struct emitter_fixture : ::testing::Test {
  std::u16string source = to_source("event start() { }");
  std::unique_ptr<compile_context> cx = read_script(source);
  code_generator g{*cx};
};

TEST_F(emitter_fixture, JumpsArePatchedBackwardAtOnceAndForwardAtTheirLabel) {
  const int32_t back = new_label(g);
  define_label(g, back);
  gen_pcode(g, P_GOTO);
  emit_jump_operand(g, back);
  EXPECT_EQ(g.code[1] | g.code[2] << 8, 0xFFFF);  // -1: the label is one byte before the operand
  const int32_t next = new_label(g);
  gen_pcode(g, P_GOTO);
  emit_jump_operand(g, next);
  // The forward jump has no target yet. Its operand is filled in by define_label.
  EXPECT_FALSE(labels_resolved(g));
  define_label(g, next);
  EXPECT_TRUE(labels_resolved(g));
  // Offsets count from the operand's first byte: the operand is at 4 and the label at 6, so 2.
  EXPECT_EQ(g.code[4] | g.code[5] << 8, 2);  // to the very next instruction
  // gen_pcode demands its arguments on the stack, so an address is accounted for before the opcode
  // that takes one.
  adjust_stack_depths(g, 0, 1);  // the key of is_null_key
  gen_pcode(g, P_EXTENDED_FUNCTION, 12);
  // The extended opcode, then its index 12 in two bytes, low byte first.
  EXPECT_EQ(std::vector<uint8_t>(g.code.end() - 3, g.code.end()), (std::vector<uint8_t>{254, 12, 0}));
  EXPECT_EQ(g.depth.value, 1);
}

TEST_F(emitter_fixture, CallAccountingRaisesTheMaxima) {
  adjust_stack_depths(g, 1, 0);
  // The callee needs 3 values on top of the 1 present, hence a maximum of at least 4; for returns
  // it is at least one more than the callee's 2. The current depths stay as they were.
  account_call_stacks(g, {3, 1, 2});
  EXPECT_GE(g.routine_maximum.value, 4);
  EXPECT_GE(g.routine_maximum.address, 1);
  EXPECT_GE(g.routine_maximum.returns, 3);
  EXPECT_EQ(g.depth.value, 1);
  EXPECT_EQ(g.depth.returns, 0);
}

// The limits themselves must pass: 16 bits signed, and 2^24 - 1 for the 24-bit operand. Death
// tests run in a child process, so the generator here survives the failing calls.
TEST_F(emitter_fixture, OperandRangesAndMissingStackArgumentsAreProgramErrors) {
  emit_i16(g, -32768);
  emit_i16(g, 32767);
  emit_u24(g, 16777215);
  EXPECT_DEATH(emit_i16(g, 32768), "emit_i16");
  EXPECT_DEATH(emit_u24(g, 16777216), "emit_u24");
  EXPECT_DEATH(gen_pcode(g, P_STORE_A4), "stack argument missing");
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(CodeRanges, JumpsCallsSwitchesAndOffsetsBeyondTheirOperands) {
  // Each script below is a single line and must fail with this same message, whichever operand
  // overflows.
  const std::string too_large = "line 1 col 1 : memory error : code too large";
  // A 40 KB loop body: the jump to the test is beyond 32767 bytes.
  EXPECT_EQ(compile_result("event start() { int x; x = 0; while (x < 1) { " + repeated("x = 1; ", 10000) + "} }"), too_large);
  // A call across 33 KB.
  EXPECT_EQ(compile_result("void f() { } event start() { int x; " + repeated("x = 1; ", 8300) + "f(); }"), too_large);
  // A switch of 33,000 labels.
  std::string cases;
  for (int i = 0; i < 33000; i++) cases += "case " + std::to_string(i) + ": ";
  EXPECT_EQ(compile_result("event start() { int x = 1; switch (x) { " + cases + "break; default: break; } }"), too_large);
  // 17,000 array parameters: address cells beyond 65535.
  std::string parameters;
  // The comma goes before each parameter but the first.
  for (int i = 0; i < 17000; i++) parameters += (i ? ", int[1] p" : "int[1] p") + std::to_string(i);
  EXPECT_EQ(compile_result("void f(" + parameters + ") { } event start() { }"), too_large);
}

// A constant's operand is its position in the image, read as unsigned, so unlike a jump it may go
// past 32767. The 8300 assignments make about 33 KB of code.
TEST(CodeRanges, AConstantLoadedPast32767IsPatched) {
  const std::vector<uint8_t> image =
      compile_image("event start() { int x; " + repeated("x = 1; ", 8300) + "say(\"far\"); }");
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(check_image(image), "");
  // P_LOAD_CONST, P_SAY, P_RETURN end the code; the constant follows it.
  const uint8_t far[] = {3, 0, 'f', 0, 'a', 0, 'r', 0};
  // The text is stored as its length 3 and then two bytes a character. If it is not found the
  // search yields image.size(), which the assertion catches.
  const size_t constant = static_cast<size_t>(std::search(image.begin(), image.end(), far, far + 8) - image.begin());
  ASSERT_LT(constant, image.size());
  const size_t operand = constant - 4;  // the operand, P_SAY, P_RETURN, then the constant
  EXPECT_EQ(image[operand - 1], P_LOAD_CONST);
  // Shows that the operand itself really lies beyond the signed 16-bit range.
  EXPECT_GT(operand, 32768u);
  EXPECT_EQ(image[operand] | image[operand + 1] << 8, static_cast<int>(constant));
}

std::string hex_digest(const std::vector<uint8_t>& bytes) {
  uint8_t digest[32];
  sha256(bytes.data(), bytes.size(), digest);
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // The high half of each byte comes first: 0xA5 gives "a5".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The digests of every compiled corpus image are pinned in one file, so
// that a change of the generated bytes is seen. With TAVRIN_WRITE_LISTINGS
// set the file is rewritten.
TEST(CompilerCorpus, ImagesKeepTheirPinnedDigests) {
  std::map<std::string, std::string> actual;
  for (const corpus_case& c : load_corpus()) {
    // Cases that expect an error have no image to digest.
    if (c.expected != "ok") continue;
    actual[c.file + ":" + std::to_string(c.line)] = hex_digest(compile_image(c.script));
  }
  std::ostringstream text;
  // The map is sorted by "file:line" as text, so the listing does not depend on the order in which
  // the corpus loads.
  for (const auto& [where, digest] : actual) text << where << " " << digest << "\n";
  // The temporary stream is closed at the end of this statement, before the file is opened for
  // reading, so a rewriting run compares the file with what it has just written. Binary mode keeps
  // the line ends alike on every platform.
  if (std::getenv("TAVRIN_WRITE_LISTINGS")) std::ofstream(TAVRIN_COMPILER_DIGESTS, std::ios::binary) << text.str();
  std::ifstream in(TAVRIN_COMPILER_DIGESTS, std::ios::binary);
  std::stringstream pinned;
  pinned << in.rdbuf();
  EXPECT_EQ(pinned.str(), text.str());
}

}  // namespace
}  // namespace tavrin::script::testing
