#include "script/machine/text_lines.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/containers.h"

namespace tavrin::script {

namespace {

constexpr uint8_t text_level = 0;
constexpr uint8_t index_level = 1;

table_handle container_table() { return server_tables[table_container2]; }

// Reads one page: false when it is not stored.
bool read_container_page(std::vector<uint8_t>& row, uint8_t kind, const uint8_t signature[16], uint8_t level,
                         uint16_t page) {
  row.assign(container_row_size, 0);
  set_container_page_key(row.data(), kind, signature, level, page);
  return find_row(container_table(), row.data(), container_row_size, search_equal, "PRIMARY");
}

// Reads content bytes [offset, offset + length) of a level from the pages
// that hold them; `first_page`, when given, is page 0 already read. False
// when a page is not stored.
bool read_pages(uint8_t* out, uint32_t length, uint32_t offset, uint8_t level, const uint8_t signature[16],
                uint8_t kind, const std::vector<uint8_t>* first_page) {
  std::vector<uint8_t> row;
  uint32_t done = 0;
  int32_t page_held = -1;
  while (done < length) {
    const uint32_t at = offset + done;
    uint16_t page = 0;
    uint32_t inside = at;
    if (at >= container_first_page_content) {
      page = static_cast<uint16_t>(1 + (at - container_first_page_content) / container_page_content);
      inside = (at - container_first_page_content) % container_page_content;
    }
    const uint32_t page_room = page == 0 ? container_first_page_content : container_page_content;
    const uint32_t take = std::min(length - done, page_room - inside);
    const std::vector<uint8_t>* source = &row;
    if (page == 0 && first_page) {
      source = first_page;
    } else if (page_held != page) {
      if (!read_container_page(row, kind, signature, level, page)) return false;
      page_held = page;
    }
    const uint32_t content = page == 0 ? uint32_t{container_first_content} : uint32_t{container_data};
    std::memcpy(out + done, source->data() + content + inside, take);
    done += take;
  }
  return true;
}

// Deletes every page of a stored level.
void drop_level(uint8_t kind, const uint8_t signature[16], uint8_t level) {
  std::vector<uint8_t> row;
  for (uint16_t page = 0; read_container_page(row, kind, signature, level, page); page++)
    delete_row(container_table(), row.data(), container_row_size, "PRIMARY");
}

bool is_line_end(const std::vector<uint8_t>& text, size_t at) { return text[at] == 10 && text[at + 1] == 0; }

// Page 0 of the text's line index, built first when it is not stored.
bool read_index_head(const uint8_t signature[16], std::vector<uint8_t>& row) {
  if (read_container_page(row, text_container_kind, signature, index_level, 0)) return true;
  ensure_line_index(signature, text_container_kind);
  return read_container_page(row, text_container_kind, signature, index_level, 0);
}

// The number of lines of an index whose page 0 is `row`.
uint32_t index_line_count(const std::vector<uint8_t>& row) { return get_u32le(row.data() + container_first_content); }

// The byte offsets of line `line` from the index (empty outside 1..n):
// false when the index is damaged (its offsets out of order or missing).
bool line_bounds(const uint8_t signature[16], int32_t line, uint32_t& start, uint32_t& end) {
  start = end = 0;
  std::vector<uint8_t> head;
  if (!read_index_head(signature, head)) return true;  // no text: no lines
  const uint32_t n = index_line_count(head);
  if (line < 1 || static_cast<uint32_t>(line) > n) return true;
  const uint64_t pair_end = 4 * uint64_t(static_cast<uint32_t>(line)) + 8;
  if (pair_end > get_u32le(head.data() + container_length)) return false;
  uint8_t pair[8];
  if (!read_pages(pair, 8, 4 * static_cast<uint32_t>(line), index_level, signature, text_container_kind, &head))
    return false;
  start = get_u32le(pair);
  end = get_u32le(pair + 4);
  return start <= end && start % 2 == 0;
}

// The characters of line `line`, at most `room`: false when the index or
// the text is damaged.
bool read_line_units(const uint8_t signature[16], int32_t line, uint32_t room, char16_t* out, uint32_t& count) {
  count = 0;
  uint32_t start = 0, end = 0;
  if (!line_bounds(signature, line, start, end)) return false;
  const uint32_t units = std::min((end - start) / 2, room);
  if (units == 0) return true;
  // The line must lie inside the text, whose length page 0 holds.
  std::vector<uint8_t> first_page;
  if (!read_container_page(first_page, text_container_kind, signature, text_level, 0) ||
      end > get_u32le(first_page.data() + container_length))
    return false;
  std::vector<uint8_t> bytes(2 * size_t{units});
  if (!read_pages(bytes.data(), 2 * units, start, text_level, signature, text_container_kind, &first_page))
    return false;
  for (uint32_t i = 0; i < units; i++) out[i] = static_cast<char16_t>(get_u16le(bytes.data() + 2 * i));
  count = units;
  return true;
}

}  // namespace

bool container_lod1_exists(const uint8_t signature[16], uint8_t kind) {
  std::vector<uint8_t> row;
  return read_container_page(row, kind, signature, index_level, 0);
}

bool retrieve_container_slice(uint8_t* out, uint32_t length, uint32_t offset, uint8_t level,
                              const uint8_t signature[16], uint8_t kind) {
  std::memset(out, 0, length);
  std::vector<uint8_t> first_page;
  if (!read_container_page(first_page, kind, signature, level, 0)) {
    write_trace("error: retrieve_container_slice() : db_retrieve(1) returned %d\n", int32_t{db_error_not_found});
    return false;
  }
  if (uint64_t{offset} + length > get_u32le(first_page.data() + container_length)) return false;
  if (read_pages(out, length, offset, level, signature, kind, &first_page)) return true;
  write_trace("error: retrieve_container_slice() : db_retrieve(2) returned %d\n", int32_t{db_error_not_found});
  std::memset(out, 0, length);
  return false;
}

std::vector<uint32_t> build_line_index(const std::vector<uint8_t>& text) {
  const size_t length = text.size() & ~size_t{1};
  std::vector<uint32_t> starts = {0};
  // A line end as the last character starts no further line.
  for (size_t at = 0; at + 2 < length; at += 2)
    if (is_line_end(text, at)) starts.push_back(static_cast<uint32_t>(at + 2));
  std::vector<uint32_t> index;
  index.push_back(static_cast<uint32_t>(starts.size()));
  index.insert(index.end(), starts.begin(), starts.end());
  index.push_back(static_cast<uint32_t>(text.size()));
  return index;
}

void ensure_line_index(const uint8_t signature[16], uint8_t kind) {
  if (container_lod1_exists(signature, kind)) return;
  std::vector<uint8_t> head;
  if (!read_container_page(head, kind, signature, text_level, 0)) return;
  const std::vector<uint32_t> index = build_line_index(retrieve_container(kind, signature, text_level));
  std::vector<uint8_t> bytes(4 * index.size());
  for (size_t i = 0; i < index.size(); i++) put_u32le(bytes.data() + 4 * i, index[i]);
  store_container(kind, signature, index_level, static_cast<uint32_t>(bytes.size()), bytes.data());
}

uint32_t count_text_lines(const uint8_t signature[16]) {
  std::vector<uint8_t> head;
  return read_index_head(signature, head) ? index_line_count(head) : 0;
}

void read_text_line(const uint8_t signature[16], int32_t line, uint32_t room, char16_t* out, uint32_t& count) {
  if (read_line_units(signature, line, room, out, count)) {
    while (count > 0 && out[count - 1] < 32) count--;
    return;
  }
  // A damaged index is built again once; a line it still cannot give is empty.
  drop_level(text_container_kind, signature, index_level);
  if (!read_line_units(signature, line, room, out, count)) count = 0;
  while (count > 0 && out[count - 1] < 32) count--;
}

}  // namespace tavrin::script
