#include "ui/script_menu_text.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "ui/menu_entries.h"

namespace tavrin {

namespace {

constexpr int64_t largest_magnitude = 2147483648;

// The text up to its first zero unit.
std::u16string_view menu_text_of(std::u16string_view text) {
  const size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

// A reader over the menu text: the position never passes the end.
struct menu_reader {
  std::u16string_view text;
  size_t& position;

  bool at_end() const { return position >= text.size(); }
  char16_t unit() const { return text[position]; }
  bool sees(char16_t wanted) const { return !at_end() && unit() == wanted; }
  void skip_blanks() {
    while (sees(u' ')) ++position;
  }
};

// The value of a digit unit, or -1; the letters count in both bases.
int32_t digit_value(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return int32_t(unit - u'0');
  if (unit >= u'a' && unit <= u'f') unit = char16_t(unit - u'a' + u'A');
  if (unit >= u'A' && unit <= u'F') return int32_t(unit - u'A' + 10);
  return -1;
}

// Reads "label:" and the blanks after it; false (error) when the text ends
// before a colon or the label is empty.
bool read_label(menu_reader& in, std::u16string& label) {
  const size_t start = in.position;
  while (!in.at_end() && in.unit() != u':') ++in.position;
  if (in.at_end() || in.position == start) return false;
  label = std::u16string(in.text.substr(start, std::min(in.position - start, menu_label_limit)));
  ++in.position;
  in.skip_blanks();
  return true;
}

// Reads a value; false (error) without a digit or past 2^31 in magnitude.
bool read_value(menu_reader& in, int32_t& value) {
  int64_t sign = 1;
  if (in.sees(u'-')) {
    sign = -1;
    ++in.position;
  }
  int64_t base = 10;
  if (in.text.size() - in.position >= 2 && in.unit() == u'0' && in.text[in.position + 1] == u'x') {
    base = 16;
    in.position += 2;
  }
  if (in.at_end() || digit_value(in.unit()) < 0) return false;
  int64_t magnitude = 0;
  while (!in.at_end() && digit_value(in.unit()) >= 0) {
    magnitude = magnitude * base + digit_value(in.unit());
    if (magnitude > largest_magnitude) return false;
    ++in.position;
  }
  value = int32_t(uint32_t(uint64_t(sign * magnitude)));
  return true;
}

menu_item script_menu_entry(std::u16string text, int64_t command, menu_callback chosen) {
  menu_item entry;
  entry.text = std::move(text);
  entry.enabled = 1;
  entry.checked = 0;
  entry.command = command;
  entry.callback = chosen;
  return entry;
}

}  // namespace

menu_items parse_script_menu(bool& error, size_t& position, std::u16string_view text, int32_t level,
                             menu_callback chosen) {
  menu_reader in{menu_text_of(text), position};
  menu_items list;
  for (int32_t entry = 1; entry <= script_menu_entries; ++entry) {
    std::u16string label;
    if (!read_label(in, label)) {
      error = true;
      return list;
    }
    if (in.sees(u'[')) {
      ++in.position;
      if (level >= script_menu_levels) {
        error = true;
        return list;
      }
      auto sub = std::make_shared<menu_items>(parse_script_menu(error, position, text, level + 1, chosen));
      menu_item parent = script_menu_entry(label + u" >", 0, chosen);
      parent.submenu = std::move(sub);
      append_menu_entry(list, std::move(parent));
      if (error || !in.sees(u']')) {
        error = true;
        return list;
      }
      ++in.position;
    } else {
      int32_t value = 0;
      if (!read_value(in, value)) {
        error = true;
        return list;
      }
      append_menu_entry(list, script_menu_entry(std::move(label), menu_value_command(value), chosen));
    }
    in.skip_blanks();
    if (!in.sees(u',')) return list;
    ++in.position;
  }
  return list;
}

}  // namespace tavrin
