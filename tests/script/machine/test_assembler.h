// A small assembler for machine tests: instructions by their opcode names,
// labels for jumps, and an image header that the image check accepts.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/bytes.h"
#include "script/compiler/pcode_format.h"

namespace tavrin::script::testing {

class test_assembler {
 public:
  uint32_t locals = 16;  // bytes of locals after the registers
  uint32_t value_cells = 8;
  uint32_t return_cells = 4;
  uint32_t address_cells = 8;
  uint32_t globals = 16;

  static constexpr uint32_t code_start = image_header_size + 4;  // two entries

  uint32_t here() const { return code_start + static_cast<uint32_t>(code_.size()); }
  test_assembler& op(uint8_t opcode) { return byte(opcode); }
  test_assembler& byte(uint32_t v) { return bytes(v, 1); }
  test_assembler& u16(uint32_t v) { return bytes(v, 2); }
  test_assembler& u24(uint32_t v) { return bytes(v, 3); }
  test_assembler& u32(uint32_t v) { return bytes(v, 4); }
  test_assembler& bytes(uint32_t v, int n) {
    for (int i = 0; i < n; i++) code_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // An extended call: 254 then the index.
  test_assembler& extended(uint32_t index) { return op(P_EXTENDED_FUNCTION).u16(index); }
  // A jump, call or branch to a label defined before or after.
  test_assembler& jump(uint8_t opcode, int label) {
    op(opcode);
    fixups_.push_back({static_cast<uint32_t>(code_.size()), label});
    return u16(0);
  }
  test_assembler& label(int name) {
    labels_[name] = here();
    return *this;
  }
  // A jump whose displacement is given as it stands.
  test_assembler& raw_jump(uint8_t opcode, int16_t displacement) { return op(opcode).u16(static_cast<uint16_t>(displacement)); }

  std::vector<uint8_t> image() const {
    std::vector<uint8_t> code = code_;
    for (const fixup& f : fixups_) {
      const int32_t displacement = static_cast<int32_t>(labels_.at(f.label)) - static_cast<int32_t>(code_start + f.at);
      put_u16le(code.data() + f.at, static_cast<uint16_t>(displacement));
    }
    std::vector<uint8_t> b(round16(code_start + code.size()), 0);
    const uint32_t value_offset = round16(saved_registers_size + locals);
    const uint32_t return_offset = value_offset + round16(4 * value_cells);
    const uint32_t header[12] = {image_format, static_cast<uint32_t>(b.size()), round16(globals),
                                 return_offset + round16(4 * return_cells), round16(4 * address_cells), value_offset,
                                 return_offset, 0, value_cells, return_cells, address_cells, 2};
    for (int i = 0; i < 12; i++) put_u32le(b.data() + 4 * i, header[i]);
    put_u16le(b.data() + event_table_offset, code_start);
    std::copy(code.begin(), code.end(), b.begin() + code_start);
    return b;
  }

 private:
  static uint32_t round16(uint64_t n) { return static_cast<uint32_t>((n + 15) & ~uint64_t{15}); }
  struct fixup {
    uint32_t at;
    int label;
  };
  std::vector<uint8_t> code_;
  std::vector<fixup> fixups_;
  std::map<int, uint32_t> labels_;
};

}  // namespace tavrin::script::testing
