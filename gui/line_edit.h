// gui/line_edit.h: the one-line text model shared by the edit, the combo
// and the multi-line editbox's current line. A fixed-capacity UTF-16 buffer
// with a used length, a cursor that may stand past the used length (the
// slots between are virtual spaces until a character is typed there), an
// optional selection and the insert/overwrite mode. The operations change
// nothing but the record; painting, undo and events belong to the controls.
// Trailing spaces never count in `used` after typing and deleting.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

struct optional_position {
  uint8_t set = 0;
  int32_t position = 0;
};

struct line_edit_record {
  std::u16string buffer;  // size() is the capacity (1..512)
  int32_t used = 0;
  int32_t cursor = 0;
  uint8_t editable = 1;
  uint8_t insert_mode = 1;
  uint8_t insert_toggle_allowed = 1;
  uint8_t select_all_allowed = 1;
  uint8_t changed = 0;
  uint8_t selection_changed = 0;
  optional_position selection_start;
  optional_position selection_end;

  int32_t capacity() const { return int32_t(buffer.size()); }
};

// An empty line of `capacity` characters.
line_edit_record make_line_edit(int32_t capacity, uint8_t insert_mode);

// c with its neighbour n (next when scanning right, previous when scanning
// left, 0 at the ends): letters, digits, '_', codes from 0x80, and a '.'
// beside a digit.
bool is_word_char(char16_t c, char16_t n);

void move_home(line_edit_record& line);
void move_end(line_edit_record& line);
void move_left(line_edit_record& line);
void move_right(line_edit_record& line);
void type_char(line_edit_record& line, char16_t c);
void delete_char(line_edit_record& line);
void backspace(line_edit_record& line);
void delete_word(line_edit_record& line);
// All or nothing: false when the text does not fit. Characters below 0x20
// become spaces.
bool insert_at_cursor(line_edit_record& line, std::u16string_view text);
// The selected characters (slots past `used` as spaces), or empty.
std::u16string selected_text(const line_edit_record& line);
void delete_selection(line_edit_record& line);
void clear_selection(line_edit_record& line);
void set_selection(line_edit_record& line, int32_t start, int32_t end);
bool has_selection(const line_edit_record& line);

// Word moves: to the start of a word or to the end of one.
enum class word_flavour { starts, ends };
void word_left(line_edit_record& line, word_flavour flavour);
void word_right(line_edit_record& line, word_flavour flavour);

// The character at i with the slots past `used` as spaces.
char16_t char_at(const line_edit_record& line, int32_t i);
// Characters [from, to) with the slots past `used` as spaces.
std::u16string text_span(const line_edit_record& line, int32_t from, int32_t to);
// The used characters.
std::u16string_view used_text(const line_edit_record& line);

}  // namespace tavrin
