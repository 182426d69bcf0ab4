/*
 * Reads and writes the profile record as a whole and judges avatar names. The getters each fetch
 * the record anew through read_profile_block, so values from two calls may come from different
 * saves; take one block when fields must agree. The name check works on any string, and
 * profile_has_valid_name applies its strict form to the stored name.
 */
#include "client/core/profile.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"

namespace tavrin {

namespace {

table_handle profile_table() { return inventory_tables.tables[inventory_profile]; }

bool is_name_letter(char16_t c) {
  // 215 and 247, the Latin-1 multiplication and division signs, are left out of the letter ranges.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 192 && c <= 214) ||
         (c >= 216 && c <= 246) || (c >= 248 && c <= 255);
}

bool is_name_separator(char16_t c) { return c == u'-' || c == u'\'' || c == u' '; }

char16_t fold_ascii_letter(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool contains_administrator(std::u16string_view name) {
  constexpr std::u16string_view word = u"ADMINISTRATOR";
  // Adding the word length on the left avoids an unsigned wrap for names shorter than 13 units,
  // which skip the loop.
  for (size_t i = 0; i + word.size() <= name.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && fold_ascii_letter(name[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

profile_block read_profile_block() {
  // The zeroed row doubles as the search key, which selects record 0.
  uint8_t row[profile_row_size] = {};
  int32_t rc = db_retrieve(profile_table(), row, sizeof row, search_equal, "PRIMARY");
  profile_block block{};
  if (rc == db_error_not_found) return block;
  if (rc != 0) program_error("read_profile_block: PROFILE record 0 unreadable");
  std::memcpy(block.data(), &row[profile_row_data], block.size());
  return block;
}

void save_profile(const profile_block& block) {
  uint8_t row[profile_row_size] = {};
  std::memcpy(&row[profile_row_data], block.data(), block.size());
  int32_t rc = db_update(profile_table(), row, sizeof row, "PRIMARY");
  // An error other than not found stays in rc and skips the insert.
  if (rc == db_error_not_found) rc = db_insert(profile_table(), row, sizeof row);
  if (rc != 0) program_error("save_profile: PROFILE record 0 could not be written");
}

uint32_t get_profile_state() { return get_u32le(&read_profile_block()[profile::experience]); }
uint8_t get_profile_gender() { return read_profile_block()[profile::gender]; }
uint8_t get_profile_login_flag() { return read_profile_block()[profile::login_flag]; }

std::u16string profile_avatar_name(const profile_block& block) {
  std::u16string name;
  for (size_t i = 0; i < profile::avatar_name_units; ++i) {
    char16_t c = char16_t(get_u16le(&block[profile::avatar_name + 2 * i]));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

std::u16string get_profile_avatar_name() { return profile_avatar_name(read_profile_block()); }

bool is_valid_avatar_name(bool allow_trailing_separator, std::u16string_view name) {
  if (name.size() > profile::avatar_name_units) name = name.substr(0, profile::avatar_name_units);
  bool after_letter = false;
  for (char16_t c : name) {
    if (is_name_letter(c)) {
      after_letter = true;
    } else if (is_name_separator(c)) {
      // after_letter starts false and each separator clears it, so a leading space and the second
      // of two spaces both fail in strict mode.
      if (!after_letter && !allow_trailing_separator) return false;
      after_letter = false;
    } else {
      return false;
    }
  }
  if (contains_administrator(name)) return false;
  if (allow_trailing_separator) return true;
  // The strict form rejects an empty name, which the lenient form has accepted above. The empty
  // test must come before back().
  return !name.empty() && is_name_letter(name.back());
}

bool profile_has_valid_name() { return is_valid_avatar_name(false, get_profile_avatar_name()); }

}  // namespace tavrin
