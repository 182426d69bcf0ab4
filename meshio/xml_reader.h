// meshio/xml_reader.h: a pull reader over one XML file.
//
// The caller asks for the next child element (get_xml_element), then for
// the attributes of its start tag one by one (get_xml_attribute), then for
// the element's text (get_xml_end_element), which skips what is left of it
// and closes it. The file streams through a 64 KiB window, so files of any
// size are read. Bytes are not decoded: UTF-8 passes through (a leading
// byte order mark is skipped), names are matched byte for byte, character
// references above 255 stay as written, and the document defines no
// entity: declarations are passed over, never expanded or fetched.
//
// Element values have whitespace runs collapsed to one space and trimmed,
// entity references decoded and CDATA taken literally. Limits: names and
// attribute values of 4,096 bytes, element values of 16 MiB, 64 MiB of
// values held by all open elements together, 1,000 open elements.
//
// Every operation returns 0 on success, -1 on an error whose text
// get_xml_error gives with its position; an error is final. Text outputs
// are caller buffers: zero-filled, then at most their length in bytes
// (no terminating zero when full). One reader belongs to one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace tavrin {

enum xml_token : int32_t {
  xml_processing_instruction = 0,
  xml_comment = 1,
  xml_cdata_start = 2,
  xml_declaration = 3,
  xml_start_tag = 4,
  xml_end_tag = 5,
  xml_tag_close = 6,
  xml_empty_close = 7,
  xml_name = 8,
  xml_quote = 9,
  xml_character = 10,
  xml_closing_quote = 11,
  xml_cdata_end = 12,
  xml_end_of_input = 13,
  xml_error = 14,
};

enum xml_mode : int32_t { xml_mode_markup = 0, xml_mode_attribute = 1, xml_mode_cdata = 2 };

inline constexpr size_t xml_buffer_size = 65536;
inline constexpr size_t xml_refill_margin = 4112;
inline constexpr size_t xml_name_limit = 4096;
inline constexpr size_t xml_attribute_limit = 4096;
inline constexpr size_t xml_value_limit = 16777216;
inline constexpr size_t xml_open_values_limit = size_t(64) << 20;
inline constexpr uint32_t xml_depth_limit = 1000;
inline constexpr size_t xml_error_size = 80;

struct xml_element_node {
  std::string name;
  std::string value;
};

struct xml_reader {
  uint32_t open_marker = 0;
  int32_t error_flag = 0;
  char error_text[xml_error_size] = {};
  // The input: a file read from `file_offset` on, or bytes in memory.
  file_handle file = invalid_file;
  int64_t file_offset = 0;
  std::string_view memory;
  bool from_memory = false;
  bool end_of_input = false;
  int32_t column = 0, line = 1;
  std::unique_ptr<uint8_t[]> buffer;  // xml_buffer_size + 1, buffer[end] == 0
  uint32_t end = 0, next = 0;
  int32_t current = ' ';
  int32_t quote = 0;
  int32_t mode = xml_mode_markup;
  int32_t token_column = 0, token_line = 0;
  int32_t token_kind = xml_end_of_input;
  uint8_t token_character = 0;
  char token_name[xml_name_limit + 1] = {};
  size_t token_name_length = 0;
  std::vector<xml_element_node> elements;  // open elements, innermost last
  size_t open_values = 0;                  // bytes of their values together
  bool attributes_pending = false;
};

int open_xml_file(xml_reader& r, std::string_view path);
// The same reader over bytes in memory, which must outlive the reader.
int open_xml_memory(xml_reader& r, std::string_view bytes);
int close_xml_file(xml_reader& r);

// 0 a child element started (its name copied out), 1 no further child
// (also at the end of input before a root element), -1 an error.
int get_xml_element(xml_reader& r, std::span<char> name);
// 0 the next attribute, 1 none left, -1 an error.
int get_xml_attribute(xml_reader& r, std::span<char> name, std::span<char> value);
// Skips the rest of the current element, copies its value out and closes
// it; a value longer than the buffer is an error.
int get_xml_end_element(xml_reader& r, std::span<char> value);
// The same, giving the value whole.
int get_xml_end_element(xml_reader& r, std::string& value);

// "line %d col %d : <error>", the bare prefix without an error, or
// "xml not open".
void get_xml_error(const xml_reader& r, std::span<char> text);
int expect_xml_tag(xml_reader& r, std::string_view tag, std::span<char> error);
int expect_xml_attribute(xml_reader& r, std::string_view attribute, std::span<char> value, std::span<char> error);

// The lexer: the next token (in r.token_kind); `content` is true in
// element content, false inside a tag.
int32_t read_xml_token(xml_reader& r, bool content);
void skip_xml_prolog(xml_reader& r);
// The five named references and numeric ones of 1..255, in place.
void decode_xml_entities(std::string& text);

// The text of a caller buffer up to its first zero byte.
std::string_view xml_buffer_text(std::span<const char> buffer);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tavrin
