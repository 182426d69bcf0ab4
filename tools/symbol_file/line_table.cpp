/*
 * Turns the DWARF line programs of a 64-bit ELF image into one flat list of address rows and one
 * deduplicated list of paths. read_line_table finds the debug sections, then has read_unit consume
 * .debug_line one unit at a time until the cursor reaches its end. A unit's header yields its file
 * list, numbered through a table_builder shared by the units; its opcodes then drive address, file
 * and line registers that emit rows. A read error sticks to the cursor, so several values can be
 * read before ok() is tested once.
 */
#include "tools/symbol_file/line_table.h"

#include <cstring>
#include <elf.h>
#include <map>

namespace tavrin::tools {

namespace {

// Points into the caller's ELF bytes without owning them, so that vector must outlive it; null
// data means the section was not found.
struct section {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A bounds-checked reader over one section.
class cursor {
 public:
  cursor(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  bool at_end() const { return p_ >= end_; }
  const uint8_t* position() const { return p_; }
  void seek(const uint8_t* p) { p_ = p <= end_ ? p : (ok_ = false, end_); }

  // Little-endian whatever the host: bytes 34 12 give 0x1234. With too few bytes left it fails
  // instead of returning a partial value.
  uint64_t fixed(int n) {
    if (end_ - p_ < n) return fail();
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(p_[i]) << (8 * i);
    p_ += n;
    return v;
  }
  // Seven bits per byte, lowest group first, until a byte without the top bit: 80 01 gives 0 | 1
  // << 7 = 128. Groups from bit 64 up are consumed but dropped, which keeps the cursor in step.
  uint64_t uleb() {
    uint64_t v = 0;
    for (int shift = 0; p_ < end_; shift += 7) {
      uint8_t b = *p_++;
      if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return fail();
  }
  int64_t sleb() {
    int64_t v = 0;
    int shift = 0;
    uint8_t b = 0x80;
    while (p_ < end_ && (b & 0x80)) {
      b = *p_++;
      if (shift < 64) v |= int64_t(b & 0x7f) << shift;
      shift += 7;
    }
    if (b & 0x80) return int64_t(fail());
    // Bit 0x40 of the last byte is the sign and is extended upwards: 7f gives 0x7f | -128 = -1.
    if (shift < 64 && (b & 0x40)) v |= -(int64_t(1) << shift);
    return v;
  }
  std::string text() {
    const uint8_t* start = p_;
    while (p_ < end_ && *p_) ++p_;
    if (p_ >= end_) return fail(), std::string();
    std::string s(reinterpret_cast<const char*>(start), size_t(p_ - start));
    ++p_;
    return s;
  }
  void skip(uint64_t n) {
    if (uint64_t(end_ - p_) < n) fail();
    else p_ += n;
  }

 private:
  // Parking at the end makes loops over the input stop, and ok_ is never set back to true, so a
  // single later test covers a whole batch of reads.
  uint64_t fail() {
    ok_ = false;
    p_ = end_;
    return 0;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

std::string string_at(const section& s, uint64_t offset) {
  // An offset outside the section gives an empty string, which also covers a section that was not
  // found (size 0).
  if (offset >= s.size) return std::string();
  const char* p = reinterpret_cast<const char*>(s.data + offset);
  return std::string(p, strnlen(p, s.size - offset));
}

struct sections {
  section line, line_str, str;
};

bool find_sections(const std::vector<uint8_t>& elf, sections& out, std::string& error) {
  if (elf.size() < sizeof(Elf64_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 ||
      elf[EI_CLASS] != ELFCLASS64) {
    error = "not a 64-bit ELF file";
    return false;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, elf.data(), sizeof header);
  if (header.e_shoff == 0 || header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr) > elf.size()) {
    error = "no section table";
    return false;
  }
  std::vector<Elf64_Shdr> table(header.e_shnum);
  // Copied instead of cast, because e_shoff need not be aligned for Elf64_Shdr.
  std::memcpy(table.data(), elf.data() + header.e_shoff, table.size() * sizeof(Elf64_Shdr));
  if (header.e_shstrndx >= table.size()) {
    error = "no section names";
    return false;
  }
  section names{elf.data() + table[header.e_shstrndx].sh_offset, table[header.e_shstrndx].sh_size};
  for (const Elf64_Shdr& s : table) {
    if (s.sh_type == SHT_NOBITS || s.sh_offset + s.sh_size > elf.size()) continue;
    std::string name = string_at(names, s.sh_name);
    section found{elf.data() + s.sh_offset, s.sh_size};
    bool wanted = name == ".debug_line" || name == ".debug_line_str" || name == ".debug_str";
    if (wanted && (s.sh_flags & SHF_COMPRESSED)) {
      error = "compressed debug sections are not supported";
      return false;
    }
    if (name == ".debug_line") out.line = found;
    else if (name == ".debug_line_str") out.line_str = found;
    else if (name == ".debug_str") out.str = found;
  }
  // Only .debug_line is required; without the string sections, offsets into them read as empty
  // text.
  if (!out.line.data) {
    error = "no .debug_line section (build with line tables)";
    return false;
  }
  return true;
}

// One attribute value of a version-5 directory or file entry.
struct entry_value {
  std::string text;
  uint64_t number = 0;
};

// The value must be consumed even if the caller ignores its kind, or the next one would start at
// the wrong byte. An unknown form has an unknown length, so false gives up the unit. Running out
// of input still returns true; read_entries catches that through ok().
bool read_form(cursor& in, uint64_t form, bool offset64, const sections& s, entry_value& out) {
  switch (form) {
    case 0x08: out.text = in.text(); return true;                                      // string
    case 0x1f: out.text = string_at(s.line_str, in.fixed(offset64 ? 8 : 4)); return true;  // line_strp
    case 0x0e: out.text = string_at(s.str, in.fixed(offset64 ? 8 : 4)); return true;       // strp
    case 0x0f: out.number = in.uleb(); return true;                                    // udata
    case 0x0b: out.number = in.fixed(1); return true;
    case 0x05: out.number = in.fixed(2); return true;
    case 0x06: out.number = in.fixed(4); return true;
    case 0x07: out.number = in.fixed(8); return true;
    case 0x1e: in.skip(16); return true;               // data16 (MD5)
    case 0x09: in.skip(in.uleb()); return true;         // block
    default: return false;
  }
}

// Version-5 entry list: format pairs, then entries; path (1) and directory index (2) kept.
bool read_entries(cursor& in, bool offset64, const sections& s,
                  std::vector<std::pair<std::string, uint64_t>>& out) {
  uint8_t format_count = uint8_t(in.fixed(1));
  std::vector<std::pair<uint64_t, uint64_t>> formats;
  for (uint8_t i = 0; i < format_count; ++i) {
    uint64_t kind = in.uleb();
    formats.push_back({kind, in.uleb()});
  }
  uint64_t count = in.uleb();
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    std::pair<std::string, uint64_t> entry;
    for (auto [kind, form] : formats) {
      entry_value v;
      if (!read_form(in, form, offset64, s, v)) return false;
      if (kind == 1) entry.first = v.text;
      if (kind == 2) entry.second = v.number;
    }
    out.push_back(entry);
  }
  return in.ok();
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (name.empty() || name[0] == '/' || folder.empty()) return name;
  return folder + "/" + name;
}

class table_builder {
 public:
  explicit table_builder(line_table& out) : out_(out) {}
  uint32_t file_number(const std::string& path) {
    // The size is taken before the push, so a new path gets the index it is about to occupy; a
    // known path keeps its number.
    auto [it, added] = numbers_.emplace(path, uint32_t(out_.files.size()));
    if (added) out_.files.push_back(path);
    return it->second;
  }
  void row(uint64_t address, uint32_t file, uint32_t line, bool end) {
    out_.rows.push_back({address, file, line, end});
  }

 private:
  line_table& out_;
  std::map<std::string, uint32_t> numbers_;
};

bool read_unit(cursor& in, const sections& s, table_builder& builder) {
  uint64_t length = in.fixed(4);
  // 0xffffffff announces the 64-bit format: the real length follows in 8 bytes, and header_length
  // and string offsets widen from 4 to 8 bytes.
  bool offset64 = length == 0xffffffff;
  if (offset64) length = in.fixed(8);
  const uint8_t* unit_end = in.position() + length;
  uint16_t version = uint16_t(in.fixed(2));
  if (version < 2 || version > 5) return false;
  if (version >= 5) in.skip(2);  // address size, segment selector size
  uint64_t header_length = in.fixed(offset64 ? 8 : 4);
  const uint8_t* program = in.position() + header_length;
  uint8_t min_length = uint8_t(in.fixed(1));
  if (version >= 4) in.skip(1);  // maximum operations per instruction
  bool default_is_stmt = in.fixed(1) != 0;
  (void)default_is_stmt;
  int8_t line_base = int8_t(in.fixed(1));
  uint8_t line_range = uint8_t(in.fixed(1));
  uint8_t opcode_base = uint8_t(in.fixed(1));
  // Standard opcodes run from 1 to opcode_base - 1, so a base of 13 brings 12 lengths, and opcode
  // op finds its own at index op - 1.
  std::vector<uint8_t> opcode_lengths(opcode_base > 0 ? opcode_base - 1 : 0);
  for (uint8_t& n : opcode_lengths) n = uint8_t(in.fixed(1));
  if (line_range == 0) return false;

  std::vector<uint32_t> files;  // file register value -> builder number
  if (version >= 5) {
    std::vector<std::pair<std::string, uint64_t>> folders, names;
    if (!read_entries(in, offset64, s, folders) || !read_entries(in, offset64, s, names)) return false;
    for (auto& [name, folder] : names) {
      std::string base = folder < folders.size() ? folders[folder].first : std::string();
      files.push_back(builder.file_number(join_path(base, name)));
    }
  } else {
    std::vector<std::string> folders{""};
    for (std::string f = in.text(); !f.empty() && in.ok(); f = in.text()) folders.push_back(f);
    files.push_back(builder.file_number(""));  // file numbers start at 1
    for (std::string f = in.text(); !f.empty() && in.ok(); f = in.text()) {
      uint64_t folder = in.uleb();
      in.uleb();
      in.uleb();
      files.push_back(builder.file_number(join_path(folder < folders.size() ? folders[folder] : "", f)));
    }
  }
  if (!in.ok()) return false;
  // header_length decides where the program starts, not the last field read, so further header
  // data is stepped over.
  in.seek(program);

  uint64_t address = 0;
  uint64_t file = 1;
  int64_t line = 1;
  // A file register outside the list maps to the empty path, so the row is still kept.
  auto file_of = [&](uint64_t f) { return f < files.size() ? files[f] : builder.file_number(""); };
  auto emit = [&](bool end) { builder.row(address, file_of(file), uint32_t(line < 0 ? 0 : line), end); };
  auto reset = [&] {
    address = 0;
    file = 1;
    line = 1;
  };
  while (in.ok() && in.position() < unit_end) {
    uint8_t op = uint8_t(in.fixed(1));
    if (op >= opcode_base) {
      // One byte moves both registers and emits a row. With opcode_base 13, line_range 14,
      // line_base -5 and min_length 1, opcode 75 gives adjusted 62: address += 62 / 14 = 4, line
      // += -5 + 62 % 14 = 1.
      uint8_t adjusted = uint8_t(op - opcode_base);
      address += uint64_t(adjusted / line_range) * min_length;
      line += line_base + adjusted % line_range;
      emit(false);
      continue;
    }
    switch (op) {
      case 0: {
        uint64_t n = in.uleb();
        const uint8_t* next = in.position() + n;
        uint8_t sub = n ? uint8_t(in.fixed(1)) : 0;
        if (sub == 1) {
          emit(true);
          reset();
        } else if (sub == 2) {
          // n counts the sub-opcode byte too, so n = 9 leaves an 8-byte address.
          address = in.fixed(int(n - 1));
        }
        // Continues after the declared length whatever was read above, which skips unknown
        // sub-opcodes whole.
        in.seek(next);
        break;
      }
      case 1: emit(false); break;
      case 2: address += in.uleb() * min_length; break;
      case 3: line += in.sleb(); break;
      case 4: file = in.uleb(); break;
      // Advances the address as special opcode 255 would, but leaves the line alone and emits no
      // row: base 13 and range 14 give 242 / 14 = 17 steps.
      case 8: address += uint64_t((255 - opcode_base) / line_range) * min_length; break;
      case 9: address += in.fixed(2); break;
      default:
        // Opcodes that touch no register kept here, and unknown ones, are skipped by their
        // declared operand count.
        for (uint8_t i = 0; i < opcode_lengths[op - 1]; ++i) in.uleb();
        break;
    }
  }
  in.seek(unit_end);
  return in.ok();
}

}  // namespace

// When a later unit is malformed, out keeps the rows and files already added, so use it only after
// true.
bool read_line_table(const std::vector<uint8_t>& elf, line_table& out, std::string& error) {
  sections s;
  if (!find_sections(elf, s, error)) return false;
  table_builder builder(out);
  cursor in(s.line.data, s.line.size);
  while (!in.at_end()) {
    if (!read_unit(in, s, builder)) {
      error = "malformed .debug_line";
      return false;
    }
  }
  return true;
}

}  // namespace tavrin::tools
