// Hostile images and states: refusals of check_code_image with their
// texts, internal checks of run_pcode on unchecked images and damaged
// states, and every byte of compiled images flipped in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "machine_test_support.h"
#include "script/machine/check_code_image.h"
#include "test_assembler.h"

namespace tavrin::script::testing {
namespace {

// Each small program has one fault, and the fault text must match exactly. Code starts at byte 52
// of these images, so the addresses in the texts follow from the instruction sizes.
TEST(HostileInput, FaultyImagesAreRefusedWithTheirFault) {
  struct row {
    const char* what;
    std::vector<uint8_t> image;
    std::string fault;
  };
  std::vector<row> rows;
  {
    test_assembler a;
    // The distance counts from the byte after the opcode: 52 + 1 + 400 = 453.
    a.raw_jump(P_GOTO, 400).op(P_RETURN);
    rows.push_back({"jump out of the code", a.image(), "target 453 of the instruction at 52 is not an instruction"});
  }
  {
    test_assembler a;
    a.extended(67).op(P_RETURN);
    rows.push_back({"extended index 67", a.image(), "extended index 67 at 52"});
  }
  {
    test_assembler a;
    // P_ONE is at 52 and P_MIN at 53, with its count byte at 54. The fault names the instruction,
    // not the byte.
    a.op(P_ONE).op(P_MIN).byte(0x01).op(P_RETURN);
    rows.push_back({"count byte below the range", a.image(), "count byte 0x1 out of range at 53"});
  }
  {
    test_assembler a;
    a.op(P_ONE).op(255).op(P_RETURN);
    rows.push_back({"opcode 255", a.image(), "opcode 255 at 53"});
  }
  {
    test_assembler a;
    // One cell more than the 16384 allowed.
    a.return_cells = 16385;
    a.op(P_RETURN);
    rows.push_back({"return stack too deep", a.image(), "return stack holds more than 16384 cells"});
  }
  {
    test_assembler a;
    // The locals alone take the full 1 MiB, so the registers and stacks that share the state push
    // it over.
    a.locals = 1048576;
    a.op(P_RETURN);
    rows.push_back({"state over 1 MiB", a.image(), "state_size exceeds 1 MiB"});
  }
  {
    test_assembler a;
    a.globals = 65536;
    a.op(P_RETURN);
    rows.push_back({"blocks over 64 KiB", a.image(), "image blocks exceed 65536 bytes"});
  }
  {
    test_assembler a;
    a.op(P_RETURN);
    std::vector<uint8_t> image = a.image();
    // The saved registers lie at the start of the state, so a value stack at offset 0 would
    // overwrite them.
    put_u32le(image.data() + header_value_stack_offset, 0);
    rows.push_back({"value stack over the registers", image, "bad value_stack_offset"});
  }
  {
    test_assembler a;
    // The branch at 53 takes three bytes and P_ONE is at 56, so the label is at 57. The jump
    // arrives there with an empty stack, the fall-through with one cell.
    a.op(P_ZERO).jump(P_BFALSE, 1).op(P_ONE).label(1).op(P_RETURN);
    rows.push_back({"depths differ at a join", a.image(), "value stack depth differs at 00057"});
  }
  {
    test_assembler a;
    // The routine at 56 calls itself, so no return stack size would be enough for it.
    a.jump(P_CALL, 1).op(P_RETURN).label(1).jump(P_CALL, 1).op(P_RETURN);
    rows.push_back({"call cycle", a.image(), "call cycle at 00056"});
  }
  {
    test_assembler a;
    a.op(P_ADD4).op(P_ASSERT).op(P_RETURN);
    rows.push_back({"underflow", a.image(), "stack underflow in the handler at 00052"});
  }
  {
    test_assembler a;
    a.op(P_ONE).op(P_RETURN);
    rows.push_back({"cell left at the end", a.image(), "stacks not empty at the final P_RETURN of the handler at 00052"});
  }
  {
    test_assembler a;
    // The two P_ONE need two cells where the image declares one. The fault names the start of the
    // handler, not the instruction that passes the limit.
    a.value_cells = 1;
    a.op(P_ONE).op(P_ONE).op(P_ADD4).op(P_ASSERT).op(P_RETURN);
    rows.push_back({"capacity passed", a.image(), "value stack capacity passed by the handler at 00052"});
  }
  {
    test_assembler a;
    // The handler calls routine 1, which calls routine 2, so two return cells are in use at once
    // and one is declared.
    a.return_cells = 1;
    a.jump(P_CALL, 1).op(P_RETURN).label(1).jump(P_CALL, 2).op(P_RETURN).label(2).op(P_RETURN);
    rows.push_back({"calls deeper than the return stack", a.image(), "return stack capacity passed by the handler at 00052"});
  }
  for (const row& r : rows) {
    EXPECT_EQ(check_code_image(r.image), r.fault) << r.what;
  }
  // An image without faults gives an empty text and the instruction starts: three one-byte
  // instructions at 52, 53 and 54, and none at 55.
  test_assembler good;
  good.op(P_ONE).op(P_ASSERT).op(P_RETURN);
  std::vector<bool> starts;
  EXPECT_EQ(check_code_image(good.image(), &starts), "");
  EXPECT_TRUE(starts[52] && starts[53] && starts[54] && !starts[55]);
}

// Every compiler corpus case that compiles gives an image the machine accepts.
TEST(HostileInput, CompiledCorpusImagesPassTheMachineCheck) {
  // A corpus file is a run of sections opened by "=== " lines. The lines after a header gather in
  // script until the next header, and a section counts when its header is exactly "=== ok".
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_COMPILER_CASES)) {
    std::ifstream in(entry.path());
    std::string line, script;
    bool ok_case = false;
    // Called before a header replaces ok_case and script, since both still describe the section
    // just read. Text before the first header is skipped because ok_case starts false.
    auto finish = [&] {
      if (ok_case) {
        script_instance instance;
        std::string fault;
        EXPECT_TRUE(load_utf8_script(script, instance, &fault)) << fault << "\n" << script;
        checked++;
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
    // The last section has no header after it to close it.
    finish();
  }
  // Guards against a pass in which few or no cases were found, such as from an empty directory.
  EXPECT_GT(checked, 80);
}

// These programs run without check_code_image and without instruction starts, so the machine
// itself must notice the fault. The texts give the address of the instruction at which it stops.
TEST(HostileInput, UncheckedImagesEndWithAnInternalCheck) {
  struct row {
    const char* what;
    test_assembler code;
    std::string text;
  };
  std::vector<row> rows;
  // The returned reference points into rows and is good until the next add, whose push_back may
  // move the elements. Each program is therefore finished before the next row is added.
  auto add = [&rows](const char* what, const std::string& text) -> test_assembler& {
    rows.push_back({what, test_assembler{}, text});
    return rows.back().code;
  };
  add("value stack underflow", "value stack underflow at 00052").op(P_ADD4).op(P_RETURN);
  add("address stack underflow", "address stack underflow at 00052").op(P_VALUE_I4).op(P_RETURN);
  {
    test_assembler& a = add("value stack overflow", "value stack overflow at 00060");
    // The value stack has 8 cells here. The instructions are one byte long from 52, so the ninth
    // P_ONE is at 60.
    for (int i = 0; i < 9; i++) a.op(P_ONE);
    a.op(P_RETURN);
  }
  // P_LOAD_CONST gives an address in the image itself, which may be read but not written. The
  // store is at 52 + 3 + 1 = 56.
  add("store into the code", "store into the code image at 00056").op(P_LOAD_CONST).u16(0).op(P_ZERO).op(P_STORE_I4).op(P_RETURN);
  // The globals hold 16 bytes. A four-byte read at 13 would end at 17.
  add("read past the globals", "address outside its block at 00054").op(P_LOAD_GLOBAL1).byte(13).op(P_VALUE_I4).op(P_RETURN);
  {
    test_assembler& a = add("value stack full before a read", "value stack overflow at 00062");
    // Eight cells fill the stack without a fault. The read at 62 has a good address but no room
    // for its value.
    for (int i = 0; i < 8; i++) a.op(P_ONE);
    a.op(P_LOAD_GLOBAL1).byte(0).op(P_VALUE_I4).op(P_RETURN);
  }
  {
    test_assembler& a = add("address stack full before a read", "address stack overflow at 00068");
    // The loads take two bytes each, so the ninth is at 52 + 8 * 2 = 68. It fails there, before
    // the read at 70 is reached.
    for (int i = 0; i < 9; i++) a.op(P_LOAD_GLOBAL1).byte(0);
    a.op(P_VALUE_I4).op(P_RETURN);
  }
  // The program stores 0x05000000 in a global and loads it back as an address. The high byte
  // selects the segment, and 5 is not one; the fault comes when the address is read through, at
  // 63.
  add("bad segment", "bad segment at 00063")
      .op(P_LOAD_GLOBAL1).byte(0).op(P_CTE4).u32(0x05000000).op(P_STORE_I4)
      .op(P_LOAD_GLOBAL1).byte(0).op(P_VALUE_A4).op(P_VALUE_I4).op(P_RETURN);
  // P_INDEX at 64 works on the bad address without complaint, and the read at 71 reports it.
  add("indexed read in a bad segment", "bad segment at 00071")
      .op(P_LOAD_GLOBAL1).byte(0).op(P_CTE4).u32(0x05000000).op(P_STORE_I4)
      .op(P_LOAD_GLOBAL1).byte(0).op(P_VALUE_A4).op(P_ZERO).op(P_INDEX).u24(4).u24(4).op(P_VALUE_I4).op(P_RETURN);
  add("stacks not empty at the end", "stacks not empty at the final P_RETURN at 00053").op(P_ONE).op(P_RETURN);
  // The index 0x10000 is below the bound 0xFFFFFF, but times 0x1000 it gives 0x10000000, which no
  // longer fits the 24 bits of an offset.
  add("index carrying into the segment", "address offset overflows at 00059")
      .op(P_LOAD_GLOBAL1).byte(0).op(P_CTE4).u32(0x10000).op(P_INDEX).u24(0xFFFFFF).u24(0x1000).op(P_RETURN);
  // 0xFFFFF0 + 0x20 = 0x1000010, one bit too long for the offset; carried on, it would change the
  // segment.
  add("offset carrying into the segment", "address offset overflows at 00056")
      .op(P_LOAD_LOCAL_I3).u24(0xFFFFF0).op(P_ADD_OFFSET_1).byte(0x20).op(P_RETURN);
  // Nine bytes from offset 8 would end at 17, past the 16 bytes of globals.
  add("block copy past the globals", "address outside its block at 00058")
      .op(P_LOAD_GLOBAL1).byte(8).op(P_LOAD_GLOBAL1).byte(0).op(P_CTE1).byte(9).op(P_STORE_BLOCK).op(P_RETURN);
  add("clear past the globals", "address outside its block at 00056")
      .op(P_LOAD_GLOBAL1).byte(1).op(P_CTE1).byte(16).op(P_CLEAR).op(P_RETURN);
  // Expanding to 4 * 5 = 20 bytes passes the end of the globals although the start address is
  // good.
  add("expansion past the globals", "address outside its block at 00054")
      .op(P_LOAD_GLOBAL1).byte(0).op(P_EXPAND_UNC_AGGREGATE).u32(4).u32(5).op(P_RETURN);
  add("extended index 67", "extended index out of range at 00052").extended(67).op(P_RETURN);
  add("count byte out of range", "count byte out of range at 00054").op(P_ONE).op(P_ONE).op(P_MIN).byte(0x09).op(P_RETURN);
  add("opcode 255", "opcode 255 at 00052").op(255).op(P_RETURN);
  add("return from nowhere", "jump leaves the code at 00052").raw_jump(P_GOTO, 1000).op(P_RETURN);
  {
    test_assembler& a = add("running off the end", "pc outside the code at 00064");
    a.value_cells = 16;  // the zero padding runs as P_MIN_2
    // No P_RETURN follows, so the run goes on into the padding from 54 until the code ends at 64.
    a.op(P_ONE).op(P_ASSERT);
  }
  for (row& r : rows) {
    raw_run run(r.code.image());
    EXPECT_EQ(run.run(), E_INTERN_ERROR) << r.what;
    EXPECT_EQ(run.error_text(), "error: internal check failed: " + r.text + "\n") << r.what;
  }
}

// A saved state may come back changed, so the registers are checked before the first instruction
// runs. The image is good and passes the check; each row damages one part of a new state.
TEST(HostileInput, DamagedResumedStatesEndWithAnInternalCheck) {
  test_assembler a;
  // P_CTE2 is at 52 with its operand at 53 and 54, P_ASSERT at 55 and the call at 56. A true
  // return cell would be 59, the byte after the three-byte call. Cell 56 does not follow a call,
  // and below 3 there is no room for one.
  a.label(1).op(P_CTE2).u16(300).op(P_ASSERT).jump(P_CALL, 2).op(P_RETURN).label(2).op(P_RETURN);
  const std::vector<uint8_t> image = a.image();
  std::vector<bool> starts;
  ASSERT_EQ(check_code_image(image, &starts), "");
  // The place of the return stack depends on the image's layout, so it is read from the header.
  const uint32_t return_offset = get_u32le(image.data() + header_return_stack_offset);
  struct row {
    const char* what;
    uint32_t pc, value_height, return_height, return_cell;
    std::string text;
  } rows[] = {
      {"pc inside an instruction", 53, 0, 0, 0, "pc off an instruction start at 00053"},
      {"pc past the code", 5000, 0, 0, 0, "pc off an instruction start at 05000"},
      {"value height above capacity", 52, 9, 0, 0, "stack height above capacity at 00052"},
      {"return height above capacity", 52, 0, 5, 0, "stack height above capacity at 00052"},
      {"return cell not after a call", 52, 0, 1, 56, "return cell not after a P_CALL at 00052"},
      {"return cell below 3", 52, 0, 1, 1, "return cell not after a P_CALL at 00052"},
  };
  run_options options;
  // With the starts given, a pc of 53 is known to lie inside P_CTE2 and is refused.
  options.instruction_starts = &starts;
  for (const row& r : rows) {
    raw_run run(image);
    put_u32le(run.state.data() + register_pc, r.pc);
    put_u32le(run.state.data() + register_value_height, r.value_height);
    put_u32le(run.state.data() + register_return_height, r.return_height);
    put_u32le(run.state.data() + return_offset, r.return_cell);
    EXPECT_EQ(run.run(options), E_INTERN_ERROR) << r.what;
    EXPECT_EQ(run.error_text(), "error: internal check failed: " + r.text + "\n") << r.what;
  }
  // The same image with an undamaged state succeeds, so the refusals above come from the damage.
  raw_run good(image);
  EXPECT_EQ(good.run(options), SUCCESS);
}

// A changed image may be refused or accepted, and a run may give any result in the valid range.
// What must hold is that the machine stays in control whatever byte was hit.
TEST(HostileInput, EveryByteOfCompiledImagesFlippedIsRefusedOrRuns) {
  const char* scripts[] = {
      "int g; event start() { int i; for (i = 0; i < 5; i++) g += i; say(itos(g)); }",
      "struct pt { int x; int y; } int f(int a, int b) { return a * b; } event start() { pt p = pt{1, 2}; string(20) s = \"ab\"; "
      "int[4] a = {all => 3}; s = s + mid(s, 1, 1) + itos(f(p.x, a[2])); if (s == \"x\") say(s); switch (p.y) { case 2: say(\"two\"); break; default: break; } }",
      "event start() { float f = 1.5; date_time d = date_time{2024, 1, 1, 0, 0, 0, 0}; say(ftos(sqrt(f) + itof(weekday(d)))); }",
  };
  for (const char* script : scripts) {
    script_instance instance;
    ASSERT_TRUE(load_utf8_script(script, instance)) << script;
    for (size_t at = 0; at < instance.image.size(); at++) {
      // The masks turn over the whole byte, its lowest bit or its highest: 0x05 becomes 0xFA, 0x04
      // or 0x85.
      for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x80}}) {
        std::vector<uint8_t> image = instance.image;
        image[at] ^= mask;
        std::vector<bool> starts;
        const bool accepted = check_code_image(image, &starts).empty();
        // Checked or not, a run ends in a result within a bounded number of runs.
        raw_run run(image, 4096);  // the compiled parts of these states are small
        run_options options;
        // A refused image runs without starts, which takes it through the checks used for
        // unchecked code.
        if (accepted) options.instruction_starts = &starts;
        // A changed jump can make an endless loop. Such a run ends with its time slice and is
        // resumed, and after 50 rounds the loop lets it go without calling that a failure.
        for (int runs = 0; runs < 50; runs++) {
          const runtime_error_code r = run.run(options);
          ASSERT_GE(r, 0);
          ASSERT_LT(r, runtime_result_count);
          if (r != E_TIME_SLICE_EXHAUSTED) break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::script::testing
