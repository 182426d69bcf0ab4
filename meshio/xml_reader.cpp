// meshio/xml_reader.cpp: elements, attributes and values over the lexer.
#include "meshio/xml_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "meshio/xml_reader_internal.h"

namespace tavrin {

namespace {

constexpr uint32_t open_marker_value = 0x4C4D5821;

// A default-constructed reader has marker 0, so close_xml_file, which assigns a fresh xml_reader,
// makes it count as not open again.
bool is_open(const xml_reader& r) { return r.open_marker == open_marker_value; }

int fail(xml_reader& r, const char* text) {
  xml_fail(r, text);
  return -1;
}

// Truncates without an error: "abcdef" in a 4-byte buffer leaves "abcd" and no zero. An empty span
// takes nothing, which is how skip_to_own_end discards names.
void copy_out(std::span<char> out, std::string_view text) {
  std::fill(out.begin(), out.end(), char(0));
  std::copy_n(text.begin(), std::min(out.size(), text.size()), out.begin());
}

bool is_space_token(const xml_reader& r) {
  return r.token_kind == xml_character && r.token_character == ' ';
}

// Also stops on an error token, so callers test for xml_error afterwards.
void skip_tag_spaces(xml_reader& r) {
  while (is_space_token(r)) read_xml_token(r, false);
}

int start_reading(xml_reader& r) {
  r.buffer = std::make_unique<uint8_t[]>(xml_buffer_size + 1);
  r.open_marker = open_marker_value;
  r.line = 1;
  r.column = 0;
  // The window must be filled before the first byte is taken, and that byte taken before the first
  // token is read. The result of that token is not checked here; get_xml_element looks at it.
  fill_xml_buffer(r);
  next_xml_char(r);
  read_xml_token(r, true);
  return 0;
}

// A declaration of the prolog up to its matching '>', nested ones counted.
void skip_declaration(xml_reader& r) {
  // The declaration token already read counts as 1. In <!DOCTYPE a [<!ELEMENT b ANY>]> the inner
  // declaration makes it 2, its '>' 1 and the last '>' 0.
  for (int depth = 1; depth > 0;) {
    read_xml_token(r, false);
    if (r.token_kind == xml_error) return;
    if (r.token_kind == xml_end_of_input) {
      xml_fail(r, "unexpected end of file");
      return;
    }
    if (r.token_kind == xml_declaration) ++depth;
    if (r.token_kind == xml_tag_close) --depth;
  }
  read_xml_token(r, true);
}

// Must be entered on a start-tag token. Leaves the reader on the first attribute name or on
// whatever ends the tag, with attributes_pending set for the calls that follow.
int start_element(xml_reader& r, std::span<char> name) {
  if (r.token_kind == xml_error) return -1;
  if (r.token_kind != xml_start_tag) return fail(r, "<tag expected");
  if (r.elements.size() >= xml_depth_limit) return fail(r, "too many nested tags");
  // The name is saved before the next token is read, because an attribute name arrives in the same
  // token_name.
  r.elements.push_back({std::string(r.token_name, r.token_name_length), {}});
  copy_out(name, r.elements.back().name);
  read_xml_token(r, false);
  skip_tag_spaces(r);
  if (r.token_kind == xml_error) return -1;
  r.attributes_pending = true;
  return 0;
}

// The next attribute of the start tag: 0, 1 when none is left, -1.
int read_attribute(xml_reader& r, std::string& name, std::string& value) {
  if (r.token_kind == xml_error) return -1;
  // The token that is not a name stays current, so that get_xml_element can check that it is '>'
  // or '/>'.
  if (r.token_kind != xml_name) return 1;
  name.assign(r.token_name, r.token_name_length);
  read_xml_token(r, false);
  skip_tag_spaces(r);
  if (r.token_kind == xml_error) return -1;
  if (r.token_kind != xml_character || r.token_character != '=') return fail(r, "'=' expected");
  read_xml_token(r, false);
  skip_tag_spaces(r);
  if (r.token_kind == xml_error) return -1;
  if (r.token_kind != xml_quote) return fail(r, "\" or ' expected");
  value.clear();
  for (;;) {
    read_xml_token(r, false);
    if (r.token_kind == xml_closing_quote) break;
    if (r.token_kind == xml_error) return -1;
    if (r.token_kind == xml_end_of_input) return fail(r, "unexpected end of file");
    const char c = char(r.token_character);
    // Drops leading spaces and repeated ones; the pop after the loop removes a last one. "  a  b "
    // becomes "a b".
    if (c == ' ' && (value.empty() || value.back() == ' ')) continue;
    // The limit counts the bytes as written, before entity references are decoded.
    if (value.size() >= xml_attribute_limit) return fail(r, "value is too long");
    value.push_back(c);
  }
  if (!value.empty() && value.back() == ' ') value.pop_back();
  // Decoding follows the collapsing, so a space written as &#32; is kept.
  decode_xml_entities(value);
  // Moves past the closing quote, so the next call starts on a name or on the end of the tag.
  read_xml_token(r, false);
  skip_tag_spaces(r);
  return r.token_kind == xml_error ? -1 : 0;
}

// Reads the attributes the caller did not ask for and drops them; their syntax is still checked.
int consume_attributes(xml_reader& r) {
  std::string name, value;
  int rc;
  while ((rc = read_attribute(r, name, value)) == 0) {
  }
  r.attributes_pending = false;
  return rc < 0 ? -1 : 0;
}

// A run of text into the current element's value.
struct text_run {
  // Ordinary text stays undecoded here until flush_run, since a reference such as &amp; can be
  // decoded only when all its characters are in.
  std::string bytes;
  bool cdata = false;
};

// open_values already includes the flushed part of this element's value but not the run, so the
// run is added to both sums.
bool run_too_long(const xml_reader& r, const text_run& run) {
  const xml_element_node& e = r.elements.back();
  return e.value.size() + run.bytes.size() >= xml_value_limit ||
         r.open_values + run.bytes.size() >= xml_open_values_limit;
}

// Bytes the run may still take before the element's value, or all open
// values together, would pass their limits.
size_t run_room(const xml_reader& r, const text_run& run) {
  const size_t value = r.elements.back().value.size() + run.bytes.size();
  const size_t open = r.open_values + run.bytes.size();
  // Tested before the subtractions, which are unsigned and would wrap past a limit.
  if (value >= xml_value_limit || open >= xml_open_values_limit) return 0;
  // With 16,777,000 bytes in the value, 216 remain, or fewer if the total of all open values is
  // closer to its limit.
  return std::min(xml_value_limit - value, xml_open_values_limit - open);
}

int add_run_character(xml_reader& r, text_run& run, char c) {
  if (!run.cdata && c == ' ') {
    const std::string& value = r.elements.back().value;
    // An empty run looks at the value collected so far. In "a <!-- x --> b" the comment flushes
    // "a" without its space; the next space is then kept because the value ends in 'a', giving "a
    // b".
    if (run.bytes.empty() ? value.empty() || value.back() == ' ' : run.bytes.back() == ' ') return 0;
  }
  if (run_too_long(r, run)) return fail(r, "value is too long");
  run.bytes.push_back(c);
  return 0;
}

// Moves the run into the element's value and leaves it empty for the next stretch of text. One pop
// is enough, as add_run_character never stores two spaces in a row outside CDATA. Trimming comes
// before decoding so that a decoded space survives.
void flush_run(xml_reader& r, text_run& run) {
  if (!run.cdata) {
    if (!run.bytes.empty() && run.bytes.back() == ' ') run.bytes.pop_back();
    decode_xml_entities(run.bytes);
  }
  std::string& value = r.elements.back().value;
  // Counts the decoded bytes, the same number that close_xml_element or take_value later
  // subtracts.
  r.open_values += run.bytes.size();
  if (value.empty()) value.swap(run.bytes);  // no copy of a long first run
  else value += run.bytes;
  run.bytes.clear();
}

// Element content up to a child's start tag (0) or an end tag (1).
int read_content(xml_reader& r, std::span<char> name) {
  text_run run;
  // The token is read at the end of each round, so the first round handles the one already
  // current.
  for (;; read_xml_token(r, true)) {
    switch (r.token_kind) {
      case xml_character:
        if (add_run_character(r, run, char(r.token_character)) < 0) return -1;
        // Takes the plain characters that follow in one go. When no room is left it adds nothing,
        // and the next character fails in add_run_character. CDATA goes character by character.
        if (!run.cdata) take_xml_plain_run(r, run.bytes, run_room(r, run));
        break;
      case xml_cdata_start:
        // Flushed before the flag changes, because flush_run decides by it whether to trim and
        // decode: &amp; becomes & outside CDATA and stays as written inside.
        flush_run(r, run);
        run.cdata = true;
        break;
      case xml_cdata_end:
        flush_run(r, run);
        run.cdata = false;
        break;
      case xml_comment:
      case xml_processing_instruction:
        flush_run(r, run);
        break;
      case xml_end_tag:
        flush_run(r, run);
        // The end tag stays current for close_xml_element to match.
        return 1;
      case xml_start_tag:
        // The parent's text so far is stored before the child is pushed, since flush_run writes to
        // the innermost element. Text after the child is appended later: <a>x<b/>y</a> gives a the
        // value "xy".
        flush_run(r, run);
        return start_element(r, name);
      case xml_end_of_input:
        return fail(r, "unexpected end of file");
      case xml_error:
        return -1;
      default:
        return fail(r, "intern error : unexpected token");
    }
  }
}

// Needs '/>' or an end tag as the current token, and ends on the token after it, read as the
// parent's content.
int close_xml_element(xml_reader& r) {
  if (r.token_kind == xml_error) return -1;
  if (r.token_kind == xml_empty_close) {
    read_xml_token(r, true);
  } else if (r.token_kind == xml_end_tag) {
    if (std::string_view(r.token_name, r.token_name_length) != r.elements.back().name)
      return fail(r, "name of end-tag does not match");
    read_xml_token(r, false);
    skip_tag_spaces(r);
    if (r.token_kind == xml_error) return -1;
    if (r.token_kind != xml_tag_close) return fail(r, "</name> expected");
    read_xml_token(r, true);
  } else {
    return fail(r, "end-tag expected");
  }
  // The bytes are given back while the node still exists. After take_value the value is empty and
  // this subtracts 0.
  r.open_values -= r.elements.back().value.size();
  r.elements.pop_back();
  return 0;
}

// Skips the current element's children; the element's value stays open.
int skip_to_own_end(xml_reader& r) {
  if (!is_open(r) || r.error_flag != 0) return -1;
  if (r.elements.empty()) return fail(r, "get_xml_end_element() : incorrect call order");
  // Tells the element's own end from a child's. At level 2 a child makes the size 3; the next
  // result of 1 closes that child, and a 1 at size 2 ends the loop. No recursion is used, so
  // nesting costs no stack.
  const size_t level = r.elements.size();
  for (;;) {
    const int rc = get_xml_element(r, {});
    if (rc < 0) return -1;
    if (rc == 0) continue;
    if (r.elements.size() == level) return 0;
    if (close_xml_element(r) < 0) return -1;
  }
}

std::string take_value(xml_reader& r) {
  std::string& value = r.elements.back().value;
  r.open_values -= value.size();
  std::string out = std::move(value);
  // A moved-from string has unspecified contents. Clearing it keeps close_xml_element from
  // subtracting the same bytes twice.
  value.clear();
  return out;
}

std::string position_prefix(const xml_reader& r) {
  char text[64];
  // Gives the position of the token, not of the byte read last. Two 32-bit numbers of up to 11
  // characters make at most 35 in all, so 64 bytes suffice.
  std::snprintf(text, sizeof text, "line %d col %d : ", r.token_line, r.token_column);
  return text;
}

}  // namespace

int open_xml_file(xml_reader& r, std::string_view path) {
  r = xml_reader{};
  const int file = file_open(path, file_access::read, file_disposition::open_existing);
  if (file < 0) {
    xml_fail(r, "cannot open file");
    return -1;
  }
  r.file = file;
  return start_reading(r);
}

int open_xml_memory(xml_reader& r, std::string_view bytes) {
  r = xml_reader{};
  r.memory = bytes;
  r.from_memory = true;
  return start_reading(r);
}

int close_xml_file(xml_reader& r) {
  if (!is_open(r)) return -1;
  // A reader over memory keeps invalid_file and has nothing to close.
  if (r.file != invalid_file) file_close(r.file);
  r = xml_reader{};
  return 0;
}

void skip_xml_prolog(xml_reader& r) {
  for (;;) {
    if (is_space_token(r) || r.token_kind == xml_processing_instruction || r.token_kind == xml_comment) {
      read_xml_token(r, true);
    } else if (r.token_kind == xml_declaration) {
      skip_declaration(r);
    } else {
      return;
    }
  }
}

int get_xml_element(xml_reader& r, std::span<char> name) {
  if (!is_open(r) || r.error_flag != 0) return -1;
  // No element is open before the root and again after it is closed, so comments after the root
  // are skipped like the prolog.
  if (r.elements.empty()) {
    r.attributes_pending = false;
    skip_xml_prolog(r);
    if (r.token_kind == xml_error) return -1;
    if (r.token_kind == xml_end_of_input) return 1;
    return start_element(r, name);
  }
  if (r.attributes_pending) {
    if (consume_attributes(r) < 0) return -1;
    if (r.token_kind == xml_empty_close) return 1;
    if (r.token_kind != xml_tag_close) return fail(r, "> or /> expected");
    read_xml_token(r, true);
  }
  // The closing token stays current until the element is closed, so repeated calls keep returning
  // 1.
  if (r.token_kind == xml_end_tag || r.token_kind == xml_empty_close) return 1;
  return read_content(r, name);
}

int get_xml_attribute(xml_reader& r, std::span<char> name, std::span<char> value) {
  if (!is_open(r) || r.error_flag != 0) return -1;
  if (!r.attributes_pending) return fail(r, "get_xml_attribute() : incorrect call order");
  std::string n, v;
  const int rc = read_attribute(r, n, v);
  if (rc != 0) return rc;
  // The outputs are written only on success; on 1 or -1 the caller's buffers keep what they held.
  copy_out(name, n);
  copy_out(value, v);
  return 0;
}

int get_xml_end_element(xml_reader& r, std::span<char> value) {
  if (skip_to_own_end(r) < 0) return -1;
  // A value exactly as long as the buffer is accepted, without a terminating zero. A longer one is
  // refused, where names and attribute values are cut.
  if (r.elements.back().value.size() > value.size())
    return fail(r, "get_xml_end_element() : tag value is too long");
  copy_out(value, r.elements.back().value);
  return close_xml_element(r);
}

int get_xml_end_element(xml_reader& r, std::string& value) {
  value.clear();
  if (skip_to_own_end(r) < 0) return -1;
  value = take_value(r);
  if (close_xml_element(r) < 0) {
    value.clear();
    return -1;
  }
  return 0;
}

void get_xml_error(const xml_reader& r, std::span<char> text) {
  if (!is_open(r)) {
    copy_out(text, "xml not open");
    return;
  }
  std::string out = position_prefix(r);
  if (r.error_flag != 0) out.append(r.error_text, strnlen(r.error_text, sizeof r.error_text));
  copy_out(text, out);
}

int expect_xml_tag(xml_reader& r, std::string_view tag, std::span<char> error) {
  char name[xml_name_limit + 1];
  const int rc = get_xml_element(r, name);
  // A missing child (1) fails too; the error text is then the bare position.
  if (rc != 0) {
    get_xml_error(r, error);
    return -1;
  }
  if (!equal_ignoring_ascii_case(xml_buffer_text(name), tag)) {
    copy_out(error, position_prefix(r) + "tag " + std::string(tag) + " expected");
    return -1;
  }
  copy_out(error, "");
  return 0;
}

int expect_xml_attribute(xml_reader& r, std::string_view attribute, std::span<char> value, std::span<char> error) {
  char name[xml_name_limit + 1];
  const int rc = get_xml_attribute(r, name, value);
  if (rc < 0) {
    get_xml_error(r, error);
    return -1;
  }
  // The result is tested first because name is not filled in when no attribute was left.
  if (rc == 1 || !equal_ignoring_ascii_case(xml_buffer_text(name), attribute)) {
    copy_out(error, position_prefix(r) + std::string(attribute) + " expected");
    return -1;
  }
  copy_out(error, "");
  return 0;
}

std::string_view xml_buffer_text(std::span<const char> buffer) {
  const auto zero = std::find(buffer.begin(), buffer.end(), char(0));
  return std::string_view(buffer.data(), size_t(zero - buffer.begin()));
}

// Folds only A to Z, whatever the locale; other bytes, UTF-8 ones included, must be equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tavrin
