/*
 * Decodes a code image back into instructions, either to print it or to find its first
 * inconsistency. Both uses take the same path: check_header tests the fixed fields, decode walks
 * the code and collects instructions and constants, and check_decoded compares entries, targets
 * and constants with that result. The order matters, since decode reads the entry count only after
 * the header has passed, and check_decoded needs a complete walk. Faults travel as text, with an
 * empty string for none.
 */
#include "script/compiler/image_listing.h"

#include <algorithm>
#include <set>
#include <vector>

#include "foundation/format.h"
#include "script/compiler/pcode_format.h"

namespace tavrin::script {

namespace {

// Little-endian; the caller must have checked that the bytes are there. The top byte is widened to
// unsigned first, as shifting it into bit 31 of an int would touch the sign.
uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t read_u16(std::span<const uint8_t> b, size_t at) { return b[at] | b[at + 1] << 8; }
// The cast carries the sign: the bytes fe ff read as 65534 and become -2.
int32_t read_i16(std::span<const uint8_t> b, size_t at) { return static_cast<int16_t>(read_u16(b, at)); }
uint32_t read_u24(std::span<const uint8_t> b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16; }

// Rounds up to a multiple of 16: 20 gives 35 & ~15 = 32, and 32 stays 32.
uint32_t round16(uint64_t n) { return static_cast<uint32_t>((n + 15) & ~uint64_t{15}); }

// One decoded instruction, covering the bytes from start up to but not including end. Targets are
// absolute offsets in the image, not displacements.
struct instruction {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string text;
  std::vector<uint32_t> targets;  // jump, call and switch targets
  int64_t constant = -1;          // P_LOAD_CONST operand
};

// After a fault, code and constants hold what the walk had decoded before it. The set is ordered,
// so its first element is the lowest constant, which bounds the code.
struct decoded_image {
  std::string error;
  uint32_t entries = 0;
  uint32_t code_start = 0;
  uint32_t code_end = 0;
  std::vector<instruction> code;
  std::set<uint32_t> constants;
};

const char* header_names[12] = {"format", "code_size", "bss_size", "state_size", "param_block_size",
                                "value_stack_offset", "return_stack_offset", "address_stack_offset",
                                "value_stack_cells", "return_stack_cells", "address_stack_cells",
                                "event_entries"};

// The end of the code: the lowest P_LOAD_CONST operand found by a first
// walk, or after the last non-zero byte.
uint32_t last_nonzero_end(std::span<const uint8_t> b, uint32_t from) {
  uint32_t end = static_cast<uint32_t>(b.size());
  while (end > from && b[end - 1] == 0) end--;
  return end;
}

// Decodes one instruction at `at`; false with `error` set when it does not decode.
bool decode_one(std::span<const uint8_t> b, uint32_t at, instruction& in, std::string& error) {
  const size_t size = b.size();
  // in.end serves as the cursor: operand bytes are checked with need, read at in.end and then
  // passed over.
  auto need = [&](uint32_t n) {
    if (in.end + n > size) {
      error = format_string("instruction at %u runs past the image", at);
      return false;
    }
    return true;
  };
  in.start = at;
  in.end = at + 1;
  const uint8_t op = b[at];
  if (op == 255) {
    error = format_string("opcode 255 at %u", at);
    return false;
  }
  std::string text = format_string("%05u  %s", at, opcode_names[op]);
  auto jump = [&](const char* prefix) {
    const uint32_t position = in.end;
    // A displacement counts from its own position, not from the start or end of the instruction:
    // -5 stored at 101 leads to 96. The caller must have checked its two bytes with need.
    const int64_t target = int64_t{position} + read_i16(b, position);
    in.end += 2;
    if (target < 0) {
      error = format_string("jump at %u before the image", at);
      return false;
    }
    in.targets.push_back(static_cast<uint32_t>(target));
    text += format_string("%s-> %u", prefix, static_cast<uint32_t>(target));
    return true;
  };
  // core_rows is consulted only for opcodes below the builtins and for P_EXTENDED_FUNCTION; the
  // rest share one builtin layout.
  switch (op < first_builtin_opcode || op == P_EXTENDED_FUNCTION ? core_rows[op].layout : op_builtin) {
    case op_none: break;
    case op_i8:
      if (!need(1)) return false;
      text += format_string(" %d", static_cast<int32_t>(static_cast<int8_t>(b[in.end])));
      in.end += 1;
      break;
    case op_u8:
      if (!need(1)) return false;
      text += format_string(op == P_CMP_4 || op == P_CMP_STR ? " mask 0x%x" : " %u", uint32_t{b[in.end]});
      in.end += 1;
      break;
    case op_i16:
      if (!need(2)) return false;
      text += format_string(" %d", read_i16(b, in.end));
      in.end += 2;
      break;
    case op_u16:
      if (!need(2)) return false;
      if (op == P_EXTENDED_FUNCTION) {
        const uint32_t index = read_u16(b, in.end);
        if (index >= static_cast<uint32_t>(extended_function_count)) {
          error = format_string("extended index %u at %u", index, at);
          return false;
        }
        text += format_string(" %u %s", index, extended_names[index]);
        in.end += 2;
        if (const count_byte_range* r = find_count_byte_range(op, static_cast<int>(index))) {
          if (!need(1)) return false;
          if (!count_byte_allowed(*r, b[in.end])) {
            error = format_string("count byte 0x%x out of range at %u", uint32_t{b[in.end]}, at);
            return false;
          }
          text += format_string(" count 0x%x", uint32_t{b[in.end]});
          in.end += 1;
        }
        break;
      }
      text += format_string(" %u", read_u16(b, in.end));
      in.end += 2;
      break;
    case op_i24: {
      if (!need(3)) return false;
      int32_t v = static_cast<int32_t>(read_u24(b, in.end));
      // Bit 23 is the sign: ffffff reads as 16777215, and less 16777216 that is -1.
      if (v & 0x800000) v -= 0x1000000;
      text += format_string(" %d", v);
      in.end += 3;
      break;
    }
    case op_u24:
      if (!need(3)) return false;
      text += format_string(" %u", read_u24(b, in.end));
      in.end += 3;
      break;
    case op_u32:
      if (!need(4)) return false;
      text += format_string(" 0x%x", read_u32(b, in.end));
      in.end += 4;
      break;
    case op_constant:
      if (!need(2)) return false;
      in.constant = read_u16(b, in.end);
      text += format_string(" @%u", read_u16(b, in.end));
      in.end += 2;
      break;
    case op_jump:
      if (!need(2) || !jump(" ")) return false;
      break;
    case op_index:
      if (!need(6)) return false;
      text += format_string(" count %u size %u", read_u24(b, in.end), read_u24(b, in.end + 3));
      in.end += 6;
      break;
    case op_expand:
      if (!need(8)) return false;
      text += format_string(" size %u count %u", read_u32(b, in.end), read_u32(b, in.end + 4));
      in.end += 8;
      break;
    case op_switch: {
      if (!need(2)) return false;
      const int32_t n = read_i16(b, in.end);
      in.end += 2;
      // After the count follow n case values of 4 bytes and n + 1 displacements of 2, the last for
      // the default: 6n + 2 bytes, or 20 for n = 3. A negative count is caught before it is
      // converted to unsigned; it leaves error empty, whereas need has already filled it.
      if (n < 0 || !need(static_cast<uint32_t>(n) * 6 + 2)) {
        if (error.empty()) error = format_string("bad switch count at %u", at);
        return false;
      }
      text += format_string(" %d:", n);
      for (int32_t k = 0; k < n; k++) {
        text += format_string(" %d", static_cast<int32_t>(read_u32(b, in.end)));
        in.end += 4;
      }
      // Each displacement is relative to its own field, so jump has to run on them in order.
      for (int32_t k = 0; k <= n; k++) {
        if (!jump(k == n ? " default " : " ")) return false;
      }
      break;
    }
    case op_builtin:
      if (const count_byte_range* r = find_count_byte_range(op, -1)) {
        if (!need(1)) return false;
        if (!count_byte_allowed(*r, b[in.end])) {
          error = format_string("count byte 0x%x out of range at %u", uint32_t{b[in.end]}, at);
          return false;
        }
        text += format_string(" count 0x%x", uint32_t{b[in.end]});
        in.end += 1;
      }
      break;
  }
  in.text = std::move(text);
  return true;
}

std::string check_header(std::span<const uint8_t> b) {
  // Leaves room for the smallest entry table, two entries of 2 bytes, and makes the header words
  // readable.
  if (b.size() < image_header_size + 4) return "image shorter than its head";
  if (b.size() % 16 != 0) return "image size is not a multiple of 16";
  uint32_t h[12];
  for (int i = 0; i < 12; i++) h[i] = read_u32(b, 4 * static_cast<size_t>(i));
  if (h[0] != image_format) return "format is not 1";
  if (h[1] != b.size()) return "code_size differs from the image size";
  const uint32_t entries = h[11];
  if (entries < 2 || entries > 30 || entries % 2 != 0) return "bad event_entries";
  if (image_header_size + 2 * entries > b.size()) return "entry table beyond the image";
  if (h[2] % 16 != 0) return "bss_size is not a multiple of 16";
  const uint32_t a = h[5];
  if (a % 16 != 0 || a < saved_registers_size) return "bad value_stack_offset";
  // The return stack follows the value stack, whose size is rounded up to 16 bytes: 10 value cells
  // need 40 bytes and take up 48, so it must start at a + 48.
  if (h[6] != a + round16(4 * uint64_t{h[8]})) return "return_stack_offset does not follow";
  if (h[3] != h[6] + round16(4 * uint64_t{h[9]})) return "state_size does not follow";
  if (h[7] % 16 != 0) return "bad address_stack_offset";
  if (h[4] != h[7] + round16(4 * uint64_t{h[10]})) return "param_block_size does not follow";
  // Summed in 64 bits so that large fields cannot wrap round to a small total.
  if (uint64_t{h[1]} + h[2] + h[4] > max_image_block) return "image blocks exceed 65536 bytes";
  if (h[3] > max_state_size) return "state_size exceeds 1 MiB";
  return "";
}

decoded_image decode(std::span<const uint8_t> b) {
  decoded_image d;
  d.error = check_header(b);
  if (!d.error.empty()) return d;
  d.entries = read_u32(b, header_event_entries);
  d.code_start = image_header_size + 2 * d.entries;
  // First walk: find the constants to know where the code ends.
  uint32_t end = last_nonzero_end(b, d.code_start);
  // The second walk runs up to the lowest constant itself. This can lie beyond the last non-zero
  // byte, the bound of the first walk, if the code ends in zero bytes and the constants are zero
  // as well.
  for (int pass = 0; pass < 2; pass++) {
    d.code.clear();
    d.constants.clear();
    uint32_t at = d.code_start;
    while (at < end) {
      instruction in;
      std::string error;
      if (!decode_one(b, at, in, error)) {
        d.error = error;
        return d;
      }
      if (in.constant >= 0) d.constants.insert(static_cast<uint32_t>(in.constant));
      at = in.end;
      d.code.push_back(std::move(in));
      // A later instruction can lower the bound, so it is looked up anew after each one; what
      // starts there is data.
      if (!d.constants.empty() && at >= *d.constants.begin()) break;
    }
    d.code_end = at;
    if (d.constants.empty() || *d.constants.begin() == end) break;
    // A damaged constant operand may point past the image.
    end = std::min(*d.constants.begin(), static_cast<uint32_t>(b.size()));
  }
  return d;
}

std::string check_decoded(std::span<const uint8_t> b, const decoded_image& d) {
  std::set<uint32_t> starts;
  for (const instruction& in : d.code) starts.insert(in.start);
  for (uint32_t k = 0; k < d.entries; k++) {
    const uint32_t entry = read_u16(b, event_table_offset + 2 * k);
    // An entry of 0 counts as absent, which is accepted for all but the first.
    if (k == 0 && entry == 0) return "no START entry";
    if (entry != 0 && !starts.count(entry)) return format_string("entry %u is not an instruction", k);
  }
  // Catches a last instruction that reaches into the constants.
  if (!d.constants.empty() && d.code_end != *d.constants.begin()) return "code does not end at the first constant";
  for (const instruction& in : d.code) {
    for (uint32_t t : in.targets) {
      if (!starts.count(t)) return format_string("target %u of the instruction at %u is not an instruction", t, in.start);
    }
    if (in.constant >= 0 && (in.constant < d.code_end || in.constant >= static_cast<int64_t>(b.size()))) {
      return format_string("constant @%u outside the constant region", static_cast<uint32_t>(in.constant));
    }
  }
  const uint32_t used = last_nonzero_end(b, 0);
  if (d.constants.empty() && used > d.code_end) return "bytes after the code";
  return "";
}

}  // namespace

std::string check_image(std::span<const uint8_t> image) {
  const decoded_image d = decode(image);
  if (!d.error.empty()) return d.error;
  return check_decoded(image, d);
}

std::string list_image(std::span<const uint8_t> b) {
  std::string out;
  const std::string header_error = check_header(b);
  // The fields are printed even when the header check failed, so long as all twelve are there.
  if (b.size() >= image_header_size) {
    for (int i = 0; i < 12; i++) out += format_string("%s %u\n", header_names[i], read_u32(b, 4 * static_cast<size_t>(i)));
  }
  if (!header_error.empty()) return out + "error: " + header_error + "\n";
  const decoded_image d = decode(b);
  for (uint32_t k = 0; k < d.entries; k++) {
    out += format_string("entry %u %u\n", k, read_u16(b, event_table_offset + 2 * k));
  }
  for (const instruction& in : d.code) out += in.text + "\n";
  if (!d.error.empty()) return out + "error: " + d.error + "\n";
  out += "constants\n";
  for (uint32_t c : d.constants) {
    if (c + 2 > b.size()) continue;
    const uint32_t length = read_u16(b, c);
    std::string text;
    // A constant is a 2-byte count of units followed by the units, so 3 units take 8 bytes. One
    // that passes the end of the image, or holds a quote or a unit outside 32 to 126, is listed by
    // its offset alone.
    bool printable = c + 2 + 2 * uint64_t{length} <= b.size();
    for (uint32_t i = 0; printable && i < length; i++) {
      const uint32_t unit = read_u16(b, c + 2 + 2 * i);
      if (unit < 32 || unit > 126 || unit == '"') printable = false;
      text += static_cast<char>(unit);
    }
    out += printable ? format_string("@%u \"%s\"\n", c, text) : format_string("@%u\n", c);
  }
  // The raw bytes from the end of the code on, 16 to a line counted from code_end, also show the
  // constants not printed as text.
  for (uint32_t at = d.code_end; at < b.size(); at += 16) {
    std::string line = format_string("%05u ", at);
    for (uint32_t i = at; i < at + 16 && i < b.size(); i++) line += format_string(" %02x", uint32_t{b[i]});
    out += line + "\n";
  }
  // Comes last so that an inconsistent image is still listed in full.
  const std::string error = check_decoded(b, d);
  if (!error.empty()) out += "error: " + error + "\n";
  return out;
}

}  // namespace tavrin::script
