// meshio/xml_lexer.cpp: the XML reader's input window, characters, tokens
// and entity references.
#include <algorithm>
#include <cstring>

#include "meshio/xml_reader.h"
#include "meshio/xml_reader_internal.h"

namespace tavrin {

namespace {

// Splits XML input into tokens, working on bytes through a sliding window with one current
// character. read_xml_token tops up the window, then chooses a reader by the mode (markup,
// attribute value or CDATA) and the current character; quotes and CDATA marks switch the mode for
// the calls that follow. take_xml_plain_run is a faster path for text that must give the same
// bytes and positions as the tokens would. The first error is kept and ends all further reading.
// Entity references stay in the text until decode_xml_entities is run over it.
bool is_name_start(int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}

bool is_name_char(int32_t c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 0xB7;
}

// Control bytes and zero count as space; the -1 of end of input does not, so loops over whitespace
// end there.
bool is_space(int32_t c) { return c >= 0 && c <= 32; }

// The byte `k` places after the current character, -1 past the window.
int32_t peek(const xml_reader& r, uint32_t k) {
  // Added in 64 bits so the sum cannot wrap. The current character has already left the window, so
  // k = 0 is the byte after it.
  const uint64_t at = uint64_t(r.next) + k;
  return at < r.end ? r.buffer[at] : -1;
}

// Returns fewer bytes than asked at the end of the input and a negative value on a file error;
// fill_xml_buffer relies on both.
int64_t read_input(xml_reader& r, uint8_t* into, size_t size) {
  if (r.from_memory) {
    const size_t n = std::min(size, r.memory.size());
    std::memcpy(into, r.memory.data(), n);
    r.memory.remove_prefix(n);
    return int64_t(n);
  }
  const int64_t n = file_read_at(r.file, into, size, r.file_offset);
  if (n > 0) r.file_offset += n;
  return n;
}

int32_t token(xml_reader& r, int32_t kind) {
  r.token_kind = kind;
  return kind;
}

int32_t character_token(xml_reader& r, uint8_t c) {
  r.token_character = c;
  return token(r, xml_character);
}

// The current character and the following bytes equal `text`.
bool looking_at(const xml_reader& r, std::string_view text) {
  // text must not be empty. Its first byte is compared with the current character, so text[k] is
  // found at peek k - 1.
  if (r.current != uint8_t(text[0])) return false;
  for (size_t k = 1; k < text.size(); ++k)
    if (peek(r, uint32_t(k - 1)) != uint8_t(text[k])) return false;
  return true;
}

void skip_chars(xml_reader& r, size_t n) {
  for (size_t k = 0; k < n; ++k) next_xml_char(r);
}

// A whitespace run as one space.
int32_t space_token(xml_reader& r) {
  while (is_space(r.current)) {
    // Refilling for each character lets a run be longer than the window.
    fill_xml_buffer(r);
    next_xml_char(r);
  }
  return character_token(r, ' ');
}

// Skips past the next `terminator`.
int32_t skip_to(xml_reader& r, std::string_view terminator, int32_t kind) {
  for (;;) {
    fill_xml_buffer(r);
    if (r.current < 0) return xml_fail(r, "unexpected end-of-file");
    // Tested at every byte, so the "-->" inside "--->" is found one step later. The refill above
    // keeps a terminator from being cut by the window's end.
    if (looking_at(r, terminator)) {
      skip_chars(r, terminator.size());
      return token(r, kind);
    }
    next_xml_char(r);
  }
}

// A name from the current character into the token name.
int32_t read_name(xml_reader& r, int32_t kind, const char* too_long) {
  size_t n = 0;
  while (is_name_char(r.current)) {
    // Checked before the write; token_name needs one byte beyond the limit for the closing zero.
    if (n == xml_name_limit) return xml_fail(r, too_long);
    r.token_name[n++] = char(r.current);
    next_xml_char(r);
  }
  r.token_name[n] = 0;
  r.token_name_length = n;
  return token(r, kind);
}

int32_t read_markup(xml_reader& r) {
  if (peek(r, 0) == '?') {
    skip_chars(r, 2);
    return skip_to(r, "?>", xml_processing_instruction);
  }
  if (peek(r, 0) == '!') {
    if (peek(r, 1) == '-') {
      if (peek(r, 2) != '-') return xml_fail(r, "<!-- expected");
      // Passes the whole "<!--", so its own dashes cannot serve as part of the closing "-->".
      skip_chars(r, 4);
      return skip_to(r, "-->", xml_comment);
    }
    if (peek(r, 1) == '[') {
      // Only "<![" is passed first, which makes the expected 'C' current for looking_at.
      skip_chars(r, 3);
      if (!looking_at(r, "CDATA[")) return xml_fail(r, "<![CDATA[ expected");
      skip_chars(r, 6);
      r.mode = xml_mode_cdata;
      return token(r, xml_cdata_start);
    }
    // Only the name is read here; the rest of the declaration comes as later tokens.
    skip_chars(r, 2);
    if (!is_name_start(r.current)) return xml_fail(r, "<!-- , <![CDATA or [!name expected");
    return read_name(r, xml_declaration, "<!name is too long");
  }
  if (peek(r, 0) == '/') {
    skip_chars(r, 2);
    if (!is_name_start(r.current)) return xml_fail(r, "</name expected");
    return read_name(r, xml_end_tag, "</name is too long");
  }
  next_xml_char(r);
  if (!is_name_start(r.current)) return xml_fail(r, "illegal tag");
  return read_name(r, xml_start_tag, "<name is too long");
}

int32_t read_in_tag(xml_reader& r) {
  if (r.current == '>') {
    next_xml_char(r);
    return token(r, xml_tag_close);
  }
  if (r.current == '/') {
    next_xml_char(r);
    if (r.current != '>') return xml_fail(r, "/> expected");
    next_xml_char(r);
    return token(r, xml_empty_close);
  }
  if (r.current == '\'' || r.current == '"') {
    // Remembered so that the other kind of quote is ordinary text within the value.
    r.quote = r.current;
    r.mode = xml_mode_attribute;
    next_xml_char(r);
    return token(r, xml_quote);
  }
  // read_xml_token lets only a name start reach this point.
  return read_name(r, xml_name, "name is too long");
}

int32_t read_plain(xml_reader& r) {
  if (is_space(r.current)) return space_token(r);
  // Must precede the cast, which would turn -1 into the byte 255.
  if (r.current < 0) return token(r, xml_end_of_input);
  const uint8_t c = uint8_t(r.current);
  next_xml_char(r);
  return character_token(r, c);
}

int32_t read_attribute_value(xml_reader& r) {
  if (r.current == r.quote) {
    r.mode = xml_mode_markup;
    next_xml_char(r);
    return token(r, xml_closing_quote);
  }
  return read_plain(r);
}

// Unlike plain text, CDATA keeps each space. CR LF and a lone CR become one LF, a zero byte
// becomes a space, and of the references only "&gt;" is replaced.
int32_t read_cdata(xml_reader& r) {
  if (looking_at(r, "]]>")) {
    skip_chars(r, 3);
    r.mode = xml_mode_markup;
    return token(r, xml_cdata_end);
  }
  if (looking_at(r, "&gt;")) {
    skip_chars(r, 4);
    return character_token(r, '>');
  }
  if (r.current == '\r') {
    next_xml_char(r);
    if (r.current == '\n') next_xml_char(r);
    return character_token(r, '\n');
  }
  if (r.current < 0) return token(r, xml_end_of_input);
  const uint8_t c = r.current == 0 ? uint8_t(' ') : uint8_t(r.current);
  next_xml_char(r);
  return character_token(r, c);
}

int hex_digit(char c) {
  // Knows nothing of the base; numeric_reference rejects digits too large for it, such as the A in
  // "&#6A;".
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "&#65;" or "&#x41;" at `at`: the byte and the reference's length, or 0.
size_t numeric_reference(std::string_view text, size_t at, uint8_t& byte) {
  // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, and the length returned is 6. Only a
  // lower-case x marks hexadecimal.
  size_t k = at + 2;
  int base = 10;
  if (k < text.size() && text[k] == 'x') {
    base = 16;
    ++k;
  }
  uint32_t value = 0;
  size_t digits = 0;
  for (; k < text.size() && text[k] != ';'; ++k, ++digits) {
    const int d = hex_digit(text[k]);
    if (d < 0 || d >= base) return 0;
    value = value * uint32_t(base) + uint32_t(d);
    // Tested after each digit, so a long number cannot overflow value.
    if (value > 255) return 0;
  }
  // Without a semicolon or digits, or with value zero, it is no reference and the text stays as
  // written.
  if (k == text.size() || digits == 0 || value == 0) return 0;
  byte = uint8_t(value);
  return k + 1 - at;
}

}  // namespace

int32_t xml_fail(xml_reader& r, const char* text) {
  // Later failures keep the first message, which names the original cause; the text is cut to the
  // size of the array.
  if (r.error_flag == 0) {
    r.error_flag = -1;
    std::memset(r.error_text, 0, sizeof r.error_text);
    std::memcpy(r.error_text, text, std::min(std::strlen(text), sizeof r.error_text));
  }
  return token(r, xml_error);
}

// Does nothing while more than the margin is unread. Otherwise it moves the unread bytes to the
// front and fills the rest, so positions in the window taken before the call are no longer valid.
void fill_xml_buffer(xml_reader& r) {
  const uint32_t unread = r.end - r.next;
  if (r.end_of_input || unread > xml_refill_margin) return;
  std::memmove(r.buffer.get(), r.buffer.get() + r.next, unread);
  r.end = unread;
  r.next = 0;
  const size_t wanted = xml_buffer_size - unread;
  const int64_t got = read_input(r, r.buffer.get() + unread, wanted);
  if (got < 0) {
    // Stops further reads after an error; the bytes already in the window stay.
    r.end_of_input = true;
    xml_fail(r, "file read error");
  } else {
    r.end += uint32_t(got);
    // A short read is taken as the end of the input.
    if (size_t(got) < wanted) r.end_of_input = true;
  }
  // The end can equal xml_buffer_size, so the buffer needs one byte more than that.
  r.buffer[r.end] = 0;
  if (r.line == 1 && r.column == 0 && r.end - r.next >= 3 && r.buffer[r.next] == 0xEF &&
      r.buffer[r.next + 1] == 0xBB && r.buffer[r.next + 2] == 0xBF)
    r.next += 3;
}

void next_xml_char(xml_reader& r) {
  if (r.current == '\n') {
    r.column = 0;
    ++r.line;
  }
  if (r.next < r.end) {
    r.current = r.buffer[r.next++];
    ++r.column;
  } else {
    r.current = -1;
  }
}

namespace {

// '&' is plain, so references are copied unchanged.
bool is_plain(uint8_t c) { return c > 32 && c != '<'; }

// Where the whitespace at `k` ends if a plain byte follows it inside the
// window up to `stop`, else 0 (the run is left to the token path).
uint32_t end_of_inner_space(const uint8_t* b, uint32_t k, uint32_t stop) {
  uint32_t w = k;
  while (w < stop && b[w] <= 32) ++w;
  // Zero can mean "none" because k is at whitespace and a real end lies beyond it.
  return w < stop && is_plain(b[w]) ? w : 0;
}

// Makes the window's byte `to - 1` current, counting lines and columns over
// the bytes passed as next_xml_char would one byte at a time. The current
// character is a plain byte (not a line end), which a refill may have
// moved out of the window.
void pass_plain_current_to(xml_reader& r, uint32_t to) {
  const uint8_t* b = r.buffer.get();
  // The step onto the first byte; the current one is plain, so there is no line end to count. The
  // loop makes the remaining steps.
  ++r.column;
  for (uint32_t k = r.next; k + 1 < to; ++k) {
    if (b[k] == '\n') {
      r.column = 0;
      ++r.line;
    }
    ++r.column;
  }
  r.current = b[to - 1];
  r.next = to;
}

}  // namespace

// Returns the number of bytes added, at most room, and leaves the first byte not taken as current.
// From "ab  cd<" it adds "ab cd", returns 5 and stops at '<'.
size_t take_xml_plain_run(xml_reader& r, std::string& out, size_t room) {
  size_t taken = 0;
  while (taken < room && r.current > 32 && r.current != '<') {
    out.push_back(char(r.current));
    ++taken;
    // May move the window, so stop, b and k are set only afterwards. Unless the input has ended,
    // more than the margin is then unread, so stop lies beyond next.
    fill_xml_buffer(r);
    // Past `stop` a refill would be due; the window always holds the byte
    // that becomes current below.
    const uint32_t stop = r.end_of_input ? r.end : r.end - uint32_t(xml_refill_margin);
    const uint8_t* b = r.buffer.get();
    uint32_t k = r.next;
    for (;;) {
      while (k < stop && taken < room && is_plain(b[k])) {
        ++k;
        ++taken;
      }
      if (k >= stop || taken >= room || b[k] > 32) break;
      // Whitespace with a plain byte after it: the one space and the byte
      // the token path would add (the run ends in a plain byte, so the
      // space is kept), passing the bytes between as it would.
      const uint32_t w = end_of_inner_space(b, k, stop);
      if (w == 0) break;
      out.append(reinterpret_cast<const char*>(b) + r.next, k - r.next);
      out.push_back(' ');
      ++taken;
      pass_plain_current_to(r, w + 1);
      // The space took the last room. The plain byte after it is current but not yet added, so the
      // next call begins with it.
      if (taken >= room) return taken;
      out.push_back(char(r.current));
      ++taken;
      k = r.next;
    }
    out.append(reinterpret_cast<const char*>(b) + r.next, k - r.next);
    // These bytes are all plain, so only columns need counting; next_xml_char then counts the step
    // onto the byte at k.
    r.column += int32_t(k - r.next);
    r.next = k;
    next_xml_char(r);
  }
  return taken;
}

// With content false, the tag a b="c" between angle brackets gives start tag, space, name, '=',
// quote, 'c', closing quote and tag close. With content true, '>', '/', quotes and names come as
// single characters.
int32_t read_xml_token(xml_reader& r, bool content) {
  if (r.error_flag != 0) return token(r, xml_error);
  // Recorded before reading, so the position is that of the token's first character.
  r.token_column = r.column;
  r.token_line = r.line;
  fill_xml_buffer(r);
  if (r.error_flag != 0) return token(r, xml_error);
  // The modes come before the test for '<', which is ordinary text in a value or CDATA.
  if (r.mode == xml_mode_attribute) return read_attribute_value(r);
  if (r.mode == xml_mode_cdata) return read_cdata(r);
  if (r.current == '<') return read_markup(r);
  if (!content && (r.current == '>' || r.current == '/' || r.current == '\'' || r.current == '"' ||
                   is_name_start(r.current)))
    return read_in_tag(r);
  return read_plain(r);
}

// Works in place: a reference is longer than its byte, so writing never overtakes reading. One
// pass only, so "&amp;lt;" becomes "&lt;" and not '<'.
void decode_xml_entities(std::string& text) {
  static constexpr struct {
    std::string_view reference;
    char byte;
  } named[] = {{"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
  // Bytes before the first reference stay where they are.
  const size_t first = text.find('&');
  if (first == std::string::npos) return;
  size_t out = first;
  for (size_t in = first; in < text.size();) {
    if (text[in] != '&') {
      text[out++] = text[in++];
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(in);
    size_t used = 0;
    // Kept when nothing matches: an unknown reference stays in the text, and only its '&' is
    // passed in this step.
    char byte = '&';
    for (const auto& n : named) {
      if (rest.starts_with(n.reference)) {
        used = n.reference.size();
        byte = n.byte;
        break;
      }
    }
    uint8_t numeric = 0;
    if (used == 0 && rest.starts_with("&#")) {
      used = numeric_reference(text, in, numeric);
      if (used > 0) byte = char(numeric);
    }
    text[out++] = byte;
    in += used == 0 ? 1 : used;
  }
  text.resize(out);
}

}  // namespace tavrin
