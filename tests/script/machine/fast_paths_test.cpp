// The interpreter loop's fast paths against the checked handlers alone
// (run_options::checked_steps_only): random instruction streams with small
// stacks and slices, compiled scripts, and compiled images with bytes
// flipped give, run after run, the same results, error texts, registers and
// bytes in every block.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "machine_test_support.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/check_code_image.h"
#include "script/machine/fused_code.h"
#include "test_assembler.h"

namespace tavrin::script::testing {
namespace {

// The first offset where two blocks differ, or -1.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  const auto where = std::mismatch(a.begin(), a.end(), b.begin());
  return where.first == a.end() ? -1 : static_cast<long>(where.first - a.begin());
}

// The machine's built-ins with those of the clock and the random source
// ending the run instead, so that both ways see the same values.
const builtin_table& repeatable_builtins() {
  static const builtin_table table = [] {
    builtin_table t = machine_builtins();
    const builtin_body stop = [](machine&, const builtin_args&) { return E_ABORT_FAILED; };
    for (int opcode : {P_RND, P_FRND, P_NOW_OBSOLETE}) t.bodies[opcode - first_builtin_opcode] = stop;
    t.bodies[first_extended_slot + P_NOW] = stop;
    return t;
  }();
  return table;
}

// Runs the image three ways (the loop with and without the image's decoded
// sequences, and the checked handlers alone), resuming after every
// suspension, and expects the same outcome of every run; returns the
// number of runs.
int expect_same_runs(const std::vector<uint8_t>& image, uint32_t slice_limit, int run_limit, const std::string& what) {
  // The compiled part of the state and room for its stacks; an image whose
  // header asks for more is refused alike by both.
  const uint32_t state_size = image.size() >= image_header_size ? get_u32le(image.data() + header_state_size) : 0;
  const uint32_t block = std::clamp<uint32_t>(state_size, 4096, 1 << 20);
  const fused_code decoded = decode_fused_code(image, instruction_starts(image));
  raw_run fast(image, block), fused(image, block), checked(image, block);
  run_options fast_options, fused_options, checked_options;
  fast_options.slice_limit = fused_options.slice_limit = checked_options.slice_limit = slice_limit;
  checked_options.checked_steps_only = true;
  fused_options.fused = &decoded;
  fast_options.builtins = fused_options.builtins = checked_options.builtins = &repeatable_builtins();
  for (int runs = 1; runs <= run_limit; runs++) {
    const runtime_error_code b = checked.run(checked_options);
    for (auto [run, options, way] : {std::tuple{&fast, &fast_options, " fast"}, std::tuple{&fused, &fused_options, " fused"}}) {
      const runtime_error_code a = run->run(*options);
      EXPECT_EQ(a, b) << what << way << " run " << runs;
      EXPECT_EQ(run->error_text(), checked.error_text()) << what << way << " run " << runs;
      EXPECT_EQ(first_difference(run->state, checked.state), -1) << what << way << " run " << runs << " state";
      EXPECT_EQ(first_difference(run->params, checked.params), -1) << what << way << " run " << runs << " params";
      EXPECT_EQ(first_difference(run->globals, checked.globals), -1) << what << way << " run " << runs << " globals";
      if (a != b) return runs;
    }
    if (::testing::Test::HasFailure()) return runs;
    if (b != E_TIME_SLICE_EXHAUSTED) return runs;
  }
  return run_limit;
}

// Opcodes with their operand bytes, the fast ones more often.
struct instruction_kind {
  uint8_t opcode;
  int operand_bytes;
};
constexpr instruction_kind kinds[] = {
    {P_ZERO, 0},          {P_ONE, 0},           {P_MIN_1, 0},         {P_16, 0},           {P_CTE1, 1},
    {P_CTE2, 2},          {P_CTE3, 3},          {P_CTE4, 4},          {PF_ONE, 0},         {PF_TWO, 0},
    {P_LOAD_CONST, 2},    {P_LOAD_GLOBAL1, 1},  {P_LOAD_GLOBAL2, 2},  {P_LOAD_LOCAL_I1, 1}, {P_LOAD_LOCAL_I2, 2},
    {P_LOAD_LOCAL_I3, 3}, {P_LOAD_LOCAL_A1, 1}, {P_LOAD_LOCAL_A2, 2}, {P_VALUE_I1, 0},     {P_VALUE_I4, 0},
    {P_VALUE_I4, 0},      {P_VALUE_A4, 0},      {P_STORE_I1, 0},      {P_STORE_I4, 0},     {P_STORE_I4, 0},
    {P_BTRUE, 2},         {P_BFALSE, 2},        {P_GOTO, 2},          {P_CAND, 2},         {P_COR, 2},
    {P_CMP_4, 1},         {P_CMP_4, 1},         {P_CALL, 2},          {P_RETURN, 0},       {P_NOT_BOOL, 0},
    {P_NEG4, 0},          {P_NOT4, 0},          {P_ADD4, 0},          {P_SUB4, 0},         {P_MUL4, 0},
    {P_DIV4, 0},          {P_MOD4, 0},          {P_BITAND4, 0},       {P_BITOR4, 0},       {P_BITXOR4, 0},
    {P_ASL4, 0},          {P_ASR4, 0},          {P_NEG_FLT4, 0},      {P_ADD_FLT4, 0},     {P_SUB_FLT4, 0},
    {P_MUL_FLT4, 0},      {P_DIV_FLT4, 0},      {P_ADD4_TO, 0},       {P_SUB4_TO, 0},      {P_DIV4_TO, 0},
    {P_MOD4_TO, 0},       {P_ASR4_TO, 0},       {P_ADD_TO_FLT4, 0},   {P_DIV_TO_FLT4, 0},  {P_INC4, 0},
    {P_DEC4, 0},          {P_DUP_ADDR, 0},      {P_INDEX, 6},         {P_ADD_OFFSET_1, 1}, {P_ADD_OFFSET_2, 2},
    {P_ADD_OFFSET_3, 3},  {P_STORE_A4, 0},      {P_ASSERT, 0},        {P_ITOS, 1},         {P_LEN, 0},
    {P_CMP_STR, 1},       {P_CMP_STR, 1},       {P_STORE_A4, 0},
};

// Operands mostly small, so that addresses fall inside their blocks and
// jumps inside the code; now and then anything.
uint32_t random_operand(std::mt19937& random, uint8_t opcode, int bytes) {
  const uint32_t any = bytes == 4 ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random()) & ((1u << (8 * bytes)) - 1);
  if (random() % 8 == 0) return any;
  switch (opcode) {
    case P_BTRUE: case P_BFALSE: case P_GOTO: case P_CAND: case P_COR: case P_CALL:
      return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int>(random() % 48) - 28));
    case P_CMP_4: return (random() % 2 ? compare_float : 0) | (1 + random() % 7);
    case P_ITOS: return 1;
    default: return random() % 40;
  }
}

std::vector<uint8_t> random_image(std::mt19937& random) {
  test_assembler a;
  a.value_cells = 1 + random() % 6;
  a.address_cells = 1 + random() % 6;
  a.return_cells = random() % 3;
  a.locals = 48;
  a.globals = 48;
  const int count = 4 + static_cast<int>(random() % 40);
  for (int i = 0; i < count; i++) {
    const instruction_kind& kind = kinds[random() % std::size(kinds)];
    a.op(kind.opcode);
    if (kind.opcode == P_INDEX) {
      a.u24(1 + random() % 8).u24(random() % 4 == 0 ? random() % 0x1000000 : 4);
    } else if (kind.operand_bytes) {
      a.bytes(random_operand(random, kind.opcode, kind.operand_bytes), kind.operand_bytes);
    }
  }
  if (random() % 2) a.op(P_RETURN);
  return a.image();
}

TEST(FastPaths, RandomInstructionStreamsMatchTheCheckedHandlers) {
  std::mt19937 random(20261213);
  for (int k = 0; k < 20000; k++) {
    const std::vector<uint8_t> image = random_image(random);
    const uint32_t slice_limit = random() % 3 == 0 ? default_slice_limit : random() % 64;
    expect_same_runs(image, slice_limit, 40, "stream " + std::to_string(k));
    if (::testing::Test::HasFailure()) break;
  }
}

// The instruction sequences the loop carries out together, as fragments
// strung at random: an address load of every kind with what follows it, a
// value read then used as an operand, a store, a step or an index, with or
// without a constant after it, a constant used as an index, and whole
// assignments whose operations and constants follow each other. Operands mostly name cells inside the blocks
// (the stacks' own cells among them), now and then anything; small stacks
// and slices make the fallbacks run too.
uint32_t fragment_operand(std::mt19937& random, int bytes, uint32_t usual) {
  if (random() % 8 == 0) return static_cast<uint32_t>(random()) & (bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1);
  return random() % usual;
}

void address_load(test_assembler& a, std::mt19937& random) {
  static constexpr std::pair<uint8_t, int> loads[] = {
      {P_LOAD_CONST, 2},    {P_LOAD_GLOBAL1, 1},  {P_LOAD_GLOBAL2, 2},  {P_LOAD_LOCAL_I1, 1},
      {P_LOAD_LOCAL_I2, 2}, {P_LOAD_LOCAL_I3, 3}, {P_LOAD_LOCAL_A1, 1}, {P_LOAD_LOCAL_A2, 2},
  };
  const auto& [opcode, bytes] = loads[random() % std::size(loads)];
  a.op(opcode).bytes(fragment_operand(random, bytes, 96), bytes);
}

// A local's address loaded half the time, else any address load.
void local_or_address_load(test_assembler& a, std::mt19937& random) {
  if (random() % 2) {
    a.op(P_LOAD_LOCAL_I1).byte(fragment_operand(random, 1, 48));
  } else {
    address_load(a, random);
  }
}

void constant(test_assembler& a, std::mt19937& random) {
  switch (random() % 6) {
    case 0: a.op(static_cast<uint8_t>(P_MIN_2 + random() % 19)); break;
    case 1: a.op(P_CTE1).byte(fragment_operand(random, 1, 12)); break;
    case 2: a.op(P_CTE2).u16(fragment_operand(random, 2, 12)); break;
    case 3: a.op(P_CTE3).u24(fragment_operand(random, 3, 12)); break;
    case 4: a.op(P_CTE4).u32(fragment_operand(random, 4, 12)); break;
    default: a.op(static_cast<uint8_t>(PF_MIN_ONE + random() % 3)); break;
  }
}

// What takes a value on top (with one more value or address under it).
void value_user(test_assembler& a, std::mt19937& random) {
  static constexpr uint8_t users[] = {
      P_ADD4,        P_SUB4,      P_MUL4,        P_DIV4,        P_MOD4,        P_BITAND4,     P_BITOR4,
      P_BITXOR4,     P_ASL4,      P_ASR4,        P_STORE_I4,    P_ADD_TO_FLT4, P_SUB_TO_FLT4, P_MUL_TO_FLT4,
      P_DIV_TO_FLT4, P_CMP_4,     P_INDEX,       P_ADD4_TO,     P_STORE_I1,    P_ADD_FLT4,    P_NEG4,
  };
  const uint8_t opcode = users[random() % std::size(users)];
  a.op(opcode);
  if (opcode == P_CMP_4) {
    a.byte((random() % 2 ? compare_float : 0) | (1 + random() % 7));
    static constexpr uint8_t jumps[] = {P_BTRUE, P_BFALSE, P_CAND, P_COR};
    if (random() % 2) a.raw_jump(jumps[random() % 4], static_cast<int16_t>(static_cast<int>(random() % 40) - 24));
  } else if (opcode == P_INDEX) {
    a.u24(1 + random() % 12).u24(random() % 6 == 0 ? fragment_operand(random, 3, 1 << 24) : 4);
    if (random() % 2) a.op(P_VALUE_I4);
    if (random() % 2) a.op(P_STORE_I4);
  } else if (opcode == P_ADD4 || opcode == P_MUL4 || opcode == P_BITAND4) {
    if (random() % 2) a.op(P_STORE_I4);
  }
}

std::vector<uint8_t> fragment_image(std::mt19937& random) {
  test_assembler a;
  a.value_cells = 1 + random() % 5;
  a.address_cells = 1 + random() % 5;
  a.return_cells = random() % 2;
  a.locals = 48;
  a.globals = 48;
  const int count = 2 + static_cast<int>(random() % 14);
  for (int i = 0; i < count; i++) {
    switch (random() % 11) {
      case 0:  // an address, then what takes it
        address_load(a, random);
        a.op(std::array<uint8_t, 5>{P_VALUE_I4, P_STORE_I4, P_INC4, P_DEC4, P_VALUE_A4}[random() % 5]);
        break;
      case 1:  // a value read, then what uses it, a constant between them or not
      case 2:
        address_load(a, random);
        a.op(P_VALUE_I4);
        if (random() % 2) constant(a, random);
        value_user(a, random);
        break;
      case 3:  // a constant, then what uses it
        constant(a, random);
        value_user(a, random);
        break;
      case 4:  // an assignment: the target, then a value read
        address_load(a, random);
        address_load(a, random);
        a.op(P_VALUE_I4);
        break;
      case 5:  // a whole assignment: the target, a local read, constants and
               // operations in a chain, another read or not, the store
        address_load(a, random);
        a.op(P_LOAD_LOCAL_I1).byte(fragment_operand(random, 1, 48)).op(P_VALUE_I4);
        for (int links = static_cast<int>(random() % 4); links > 0; links--) {
          if (random() % 3 == 0) a.op(P_LOAD_LOCAL_I1).byte(fragment_operand(random, 1, 48)).op(P_VALUE_I4);
          if (random() % 4 != 0) constant(a, random);
          value_user(a, random);
        }
        if (random() % 2) a.op(P_STORE_I4);
        break;
      case 6:  // an address, then a constant and what takes both
        address_load(a, random);
        constant(a, random);
        value_user(a, random);
        break;
      case 7:  // an element whose index is read, then compared with a value
               // read or a constant, with a jump or not
        address_load(a, random);
        address_load(a, random);
        a.op(P_VALUE_I4).op(P_INDEX).u24(1 + random() % 12).u24(random() % 6 == 0 ? fragment_operand(random, 3, 1 << 24) : 4);
        a.op(P_VALUE_I4);
        if (random() % 2) {
          address_load(a, random);
          a.op(P_VALUE_I4);
        } else {
          constant(a, random);
        }
        a.op(P_CMP_4).byte((random() % 2 ? compare_float : 0) | (1 + random() % 7));
        if (random() % 4) {
          static constexpr uint8_t jumps[] = {P_BTRUE, P_BFALSE, P_CAND, P_COR};
          a.raw_jump(jumps[random() % 4], static_cast<int16_t>(static_cast<int>(random() % 40) - 24));
        }
        break;
      case 8:  // an element whose index is a value read plus or minus a
               // constant, then an element read, a value read or nothing,
               // and a store or a read (its loads mostly of locals)
        local_or_address_load(a, random);
        local_or_address_load(a, random);
        a.op(P_VALUE_I4);
        constant(a, random);
        a.op(random() % 2 ? P_ADD4 : P_SUB4);
        a.op(P_INDEX).u24(1 + random() % 12).u24(random() % 6 == 0 ? fragment_operand(random, 3, 1 << 24) : 4);
        switch (random() % 3) {
          case 0:
            local_or_address_load(a, random);
            local_or_address_load(a, random);
            a.op(P_VALUE_I4).op(P_INDEX).u24(1 + random() % 12).u24(random() % 6 == 0 ? fragment_operand(random, 3, 1 << 24) : 4);
            a.op(P_VALUE_I4);
            break;
          case 1:
            address_load(a, random);
            a.op(P_VALUE_I4);
            break;
          default:
            break;
        }
        a.op(random() % 4 ? P_STORE_I4 : P_VALUE_I4);
        break;
      case 9:  // two strings compared, with a jump or not; an address
               // stored at another
        address_load(a, random);
        address_load(a, random);
        if (random() % 3 == 0) {
          a.op(P_STORE_A4);
          break;
        }
        a.op(P_CMP_STR).byte(1 + random() % 7);
        if (random() % 2) a.raw_jump(random() % 2 ? P_BTRUE : P_BFALSE, static_cast<int16_t>(static_cast<int>(random() % 40) - 24));
        break;
      default:
        constant(a, random);
        break;
    }
  }
  if (random() % 2) a.op(P_RETURN);
  return a.image();
}

TEST(FastPaths, FusedSequencesMatchTheCheckedHandlers) {
  std::mt19937 random(20261215);
  // The longer element steps are drawn too.
  std::map<fused_kind, int> drawn;
  for (int k = 0; k < 30000; k++) {
    const std::vector<uint8_t> image = fragment_image(random);
    for (const fused_step& step : decode_fused_code(image, instruction_starts(image)).steps) drawn[step.kind]++;
    const uint32_t slice_limit = random() % 3 == 0 ? default_slice_limit : random() % 48;
    expect_same_runs(image, slice_limit, 40, "fragments " + std::to_string(k));
    if (::testing::Test::HasFailure()) break;
  }
  for (fused_kind kind : {fused_kind::element_index, fused_kind::element_copy, fused_kind::element_read}) {
    EXPECT_GT(drawn[kind], 200) << static_cast<int>(kind);
  }
}

// Loops over the instructions the fast paths take, with built-in calls
// between them.
const char* const loop_script =
    "int g; float h; int[8] t;\n"
    "int add(int a, int b) { return a + b; }\n"
    "event start() { int i; int j; int x = 7; float f = 0.0; string(40) s = \"\";\n"
    "  for (i = 0; i < 30; i++) { x = (x * 1103515245 + 12345) & 2147483647; g = (g + x % 1000) & 1023; f += 0.5;\n"
    "    t[i % 8] = add(t[i % 8], x / 3 - 2); j = 7; while (j > 0 && t[j] >= t[j - 1]) j--;\n"
    "    if (i % 10 == 9 || g < 0) { s = s + itos(g); } h = f * 2.0 - 1.0; }\n"
    "  g = g + len(s) - t[3]; }\n";

TEST(FastPaths, CompiledLoopsMatchTheCheckedHandlersAtEverySlice) {
  script_instance instance;
  ASSERT_TRUE(load_utf8_script(loop_script, instance));
  for (uint32_t slice_limit : {0u, 1u, 5u, 13u, 64u, 400u, default_slice_limit}) {
    const int runs = expect_same_runs(instance.image, slice_limit, 100000, "slice " + std::to_string(slice_limit));
    if (slice_limit == 0) {
      EXPECT_GT(runs, 100);
    }
  }
}

// The loop's body, from its head to the jump back, is one decoded
// sequence of the longer steps, so that the tests around run them.
TEST(FastPaths, ACompiledLoopBodyIsOneSequence) {
  script_instance instance;
  ASSERT_TRUE(load_utf8_script("int g;\nevent start() { int i; int x = 1;\n"
                               "  for (i = 0; i < 10; i++) { x = (x * 1103515245 + 12345) & 2147483647; g = (g + x % 1000) & 1023; } }\n",
                               instance));
  const fused_code decoded = decode_fused_code(instance.image, instance.starts);
  // The sequence that jumps back to its own start: two assignments of
  // four steps each, i++, the read of i with the test and its jump.
  int loops = 0;
  for (size_t pc = 0; pc < decoded.sequence_at.size(); pc++) {
    if (decoded.sequence_at[pc] == fused_code::no_sequence) continue;
    size_t k = decoded.sequence(decoded.sequence_at[pc]).first_step;
    size_t steps = 1;
    const auto ends = [](fused_kind kind) {
      return kind == fused_kind::compare_branch || kind == fused_kind::read_compare_branch ||
             kind == fused_kind::compare_read_branch || kind == fused_kind::branch || kind == fused_kind::go_to ||
             kind == fused_kind::short_circuit || kind == fused_kind::end;
    };
    for (; !ends(decoded.steps[k].kind); k++) steps++;
    if (decoded.steps[k].constant == pc) {
      EXPECT_EQ(decoded.steps[k].kind, fused_kind::read_compare_branch);
      EXPECT_EQ(steps, 10u);
      EXPECT_TRUE(fused_code::loop_enters(decoded.sequence_at[pc]));
      loops++;
    }
  }
  EXPECT_EQ(loops, 1);
}

// The array elements of an insertion sort and of a binary search, and
// their comparisons, are taken into sequences too; the short sequences
// between the tests of a binary search are inner ones.
TEST(FastPaths, ArrayElementsAreDecodedIntoSequences) {
  script_instance instance;
  ASSERT_TRUE(load_utf8_script("int g;\nevent start() { int[16] a = {all => 0}; int i; int j; int v; int lo; int hi; int m;\n"
                               "  for (i = 1; i < 16; i++) { v = a[i]; j = i - 1; while (j >= 0 && a[j] > v) { a[j + 1] = a[j]; j--; } a[j + 1] = v; }\n"
                               "  lo = 0; hi = 15; while (lo <= hi) { m = (lo + hi) / 2; if (a[m] == 7) { break; } if (a[m] < 7) { lo = m + 1; } else { hi = m - 1; } } }\n",
                               instance));
  const fused_code decoded = decode_fused_code(instance.image, instance.starts);
  std::set<fused_kind> decoded_kinds;
  for (const fused_step& step : decoded.steps) decoded_kinds.insert(step.kind);
  for (fused_kind kind : {fused_kind::element_index, fused_kind::element_copy, fused_kind::element_read, fused_kind::store_at,
                          fused_kind::compare_read_branch, fused_kind::read_compare_branch}) {
    EXPECT_TRUE(decoded_kinds.count(kind)) << static_cast<int>(kind);
  }
  int inner = 0;
  for (uint16_t at : decoded.sequence_at) inner += at != fused_code::no_sequence && !fused_code::loop_enters(at);
  EXPECT_GT(inner, 0);
}

TEST(FastPaths, FlippedBytesOfACompiledLoopMatchTheCheckedHandlers) {
  script_instance instance;
  ASSERT_TRUE(load_utf8_script(loop_script, instance));
  for (size_t at = 0; at < instance.image.size(); at++) {
    for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x80}, uint8_t{0x10}}) {
      std::vector<uint8_t> image = instance.image;
      image[at] ^= mask;
      expect_same_runs(image, 200, 50, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every compiler corpus case that compiles runs the same both ways.
TEST(FastPaths, CompiledCorpusRunsMatchTheCheckedHandlers) {
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_COMPILER_CASES)) {
    std::ifstream in(entry.path());
    std::string line, script;
    bool ok_case = false;
    auto finish = [&] {
      script_instance instance;
      if (ok_case && load_utf8_script(script, instance)) {
        expect_same_runs(instance.image, 50, 400, entry.path().filename().string() + ":\n" + script);
        compared++;
      }
    };
    while (std::getline(in, line)) {
      if (line.rfind("=== ", 0) == 0) {
        finish();
        ok_case = line == "=== ok";
        script.clear();
      } else {
        script += line + "\n";
      }
    }
    finish();
  }
  EXPECT_GT(compared, 80);
}

// A float operation on NaNs passes on the first NaN operand, made quiet,
// in the loop and in the checked handlers alike.
TEST(FastPaths, FloatOperationsPassOnTheFirstNaNOperand) {
  struct row {
    uint8_t opcode;
    uint32_t a, b, expected;
  };
  const row rows[] = {
      {P_MUL_FLT4, 0xFFFFFF80u, 0xFFFFFFF4u, 0xFFFFFF80u},  // two quiet NaNs: the first
      {P_ADD_FLT4, 0x3F800000u, 0x7F800001u, 0x7FC00001u},  // a signalling NaN second, made quiet
      {P_SUB_FLT4, 0x7F800002u, 0x7FC00003u, 0x7FC00002u},  // a signalling NaN first
      {P_DIV_FLT4, 0x7FC00005u, 0x40000000u, 0x7FC00005u},
      {P_DIV_FLT4, 0x7FC00005u, 0x00000000u, 0x7FC00000u},  // NaN / 0 is the plain NaN
  };
  for (const row& r : rows) {
    test_assembler a;
    a.op(P_LOAD_GLOBAL1).byte(0).op(P_CTE4).u32(r.a).op(P_CTE4).u32(r.b).op(r.opcode).op(P_STORE_I4).op(P_RETURN);
    for (bool checked_only : {false, true}) {
      raw_run run(a.image(), 4096);
      run_options options;
      options.checked_steps_only = checked_only;
      ASSERT_EQ(run.run(options), SUCCESS);
      EXPECT_EQ(run.global_int(0), r.expected) << int{r.opcode} << (checked_only ? " checked" : " fast");
    }
  }
}

}  // namespace
}  // namespace tavrin::script::testing
