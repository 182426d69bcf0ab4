/*
 * Serialises a line table into 32-bit little-endian words and raw path bytes. build_symbol_file
 * cuts the rows at their end_sequence marks, passes each run to put_sequence, then appends the
 * file list that the file records refer to.
 */
#include "tools/symbol_file/symbol_file_writer.h"

#include "foundation/symbol_file.h"

namespace tavrin::tools {

namespace {

void put(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_record(std::vector<uint8_t>& out, uint32_t address, uint32_t value) {
  put(out, address);
  put(out, value);
}

void put_sequence(std::vector<uint8_t>& out, const line_row* rows, size_t count) {
  const line_row& end = rows[count - 1];
  if (rows[0].address == 0 || end.address > UINT32_MAX) return;
  bool have_file = false;
  uint32_t file = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    const line_row& row = rows[i];
    // The row before the end is kept even at the end's own address, since the end row carries no
    // line to replace it.
    if (!rows[i + 1].end_sequence && rows[i + 1].address == row.address) continue;
    if (!have_file || row.file != file) {
      if (have_file) put_record(out, uint32_t(row.address), 0);
      put_record(out, 0, row.file + 1);
      have_file = true;
      file = row.file;
    }
    put_record(out, uint32_t(row.address), row.line);
  }
  if (have_file) put_record(out, uint32_t(end.address), 0);
}

std::string folder_of_path(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<uint8_t> build_symbol_file(const line_table& table) {
  std::vector<uint8_t> out;
  put(out, symbol_file_magic1);
  put(out, symbol_file_magic2);
  size_t begin = 0;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    if (!table.rows[i].end_sequence) continue;
    put_sequence(out, table.rows.data() + begin, i + 1 - begin);
    begin = i + 1;
  }
  put_record(out, UINT32_MAX, symbol_file_end_of_lines);
  for (size_t f = 0; f < table.files.size(); ++f) {
    const std::string& path = table.files[f];
    std::string folder = folder_of_path(path);
    put(out, uint32_t(f + 1));
    put(out, uint32_t(folder.size()));
    out.insert(out.end(), folder.begin(), folder.end());
    put(out, uint32_t(path.size()));
    out.insert(out.end(), path.begin(), path.end());
  }
  // Written file numbers start at 1, so 0 can end the list.
  put(out, 0);
  return out;
}

}  // namespace tavrin::tools
