/*
 * Turns schema texts and index column lists into fixed-size definitions and judges whether a
 * definition may be used. A text_reader moves forward through the text while small read functions
 * each consume one piece: type word, size or name. The parsers leave the character rules of names
 * to check_db_name, which runs once the whole text is read. Names sit in 32-byte zero-padded
 * fields, and comparing them depends on that padding.
 */
#include "database/schema.h"

#include <cstring>

#include "database/db_errors.h"

namespace tavrin {

namespace {

// The position in this list is the type code, so the order must match column_type. No word begins
// another, so the first match is the only one possible.
constexpr const char* column_type_words[column_type_count] = {"int",  "float",  "uint",   "char",
                                                              "byte", "string", "wstring"};

bool is_blank(char c) { return uint8_t(c) <= 0x20; }

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Walks a text byte by byte; the parsers below only move forward.
struct text_reader {
  str_desc text;
  size_t position = 0;

  bool at_end() const { return position >= text.size(); }
  char peek() const { return text[position]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++position;
  }
};

// Matches the first type word that the text continues with: its code, or -1.
int read_type_word(text_reader& reader) {
  str_desc rest = reader.text.substr(reader.position);
  for (uint8_t type = 0; type < column_type_count; ++type) {
    str_desc word = column_type_words[type];
    if (rest.substr(0, word.size()) == word) {
      reader.position += word.size();
      return type;
    }
  }
  return -1;
}

// The size right after a type word: a space means 1 (not consumed), digits
// give a decimal number that stops before it would pass 65500.
int32_t read_column_size(text_reader& reader, uint32_t& size) {
  if (reader.at_end()) return db_error_schema_syntax;
  char c = reader.peek();
  // Only a space stands for the default size; a tab here is a syntax error. A size and the name
  // need no blank between them: "int4id" is size 4, name "id".
  if (c == ' ') {
    size = 1;
    return 0;
  }
  if (c < '0' || c > '9') return db_error_schema_syntax;
  uint32_t value = uint32_t(c - '0');
  ++reader.position;
  while (!reader.at_end()) {
    c = reader.peek();
    if (c < '0' || c > '9') break;
    uint32_t digit = uint32_t(c - '0');
    // The first test also keeps the multiplication small. With 6550 read, a 0 gives 65500 and is
    // taken, but a 1 would give 65501, so it stays unread and becomes the start of the name.
    if (value > 6550 || value * 10 + digit > db_max_record_size) break;
    value = value * 10 + digit;
    ++reader.position;
  }
  size = value;
  return 0;
}

// A name: the bytes up to the next blank (or, in a column list, comma).
int32_t read_name(text_reader& reader, bool stop_at_comma, char* field) {
  size_t start = reader.position;
  while (!reader.at_end() && !is_blank(reader.peek()) && !(stop_at_comma && reader.peek() == ','))
    ++reader.position;
  size_t length = reader.position - start;
  if (length == 0 || length > db_name_size) return db_error_bad_name;
  // No terminator is written: a 32-byte name fills the field, and a shorter one relies on the
  // caller having zeroed it.
  std::memcpy(field, reader.text.data() + start, length);
  return 0;
}

}  // namespace

str_desc db_text(str_desc text) {
  size_t zero = text.find('\0');
  return zero == str_desc::npos ? text : text.substr(0, zero);
}

size_t db_name_length(const char* field, size_t capacity) {
  size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return length;
}

int32_t check_db_name(str_desc name, size_t max_length) {
  name = db_text(name);
  if (name.empty() || name.size() > max_length) return db_error_bad_name;
  if (name[0] >= '0' && name[0] <= '9') return db_error_bad_name;
  for (char c : name)
    if (!is_name_byte(c)) return db_error_bad_name;
  return 0;
}

void copy_db_name(char* field, str_desc name) {
  name = db_text(name);
  std::memset(field, 0, db_name_size);
  std::memcpy(field, name.data(), name.size() < db_name_size ? name.size() : db_name_size);
}

bool db_name_equals(const char* field, str_desc name) {
  name = db_text(name);
  if (name.size() > db_name_size) return false;
  return db_name_length(field) == name.size() && std::memcmp(field, name.data(), name.size()) == 0;
}

int32_t db_construct_table_definition(table_definition& out, str_desc schema) {
  std::memset(&out, 0, sizeof out);
  text_reader reader{db_text(schema)};
  while (!reader.at_end()) {
    // Tested while text remains, so 64 columns pass and a 65th is refused before it is written
    // past the array.
    if (out.column_count == db_max_columns) return db_error_column_count;
    reader.skip_blanks();
    int type = read_type_word(reader);
    if (type < 0) return db_error_column_type;
    column_definition& column = out.columns[out.column_count];
    int32_t rc = read_column_size(reader, column.size);
    if (rc < 0) return rc;
    column.type = uint8_t(type);
    // Columns are laid out without gaps: "uint4 id string32 name" gives offsets 0 and 4 and a
    // record size of 36. 64 columns of at most 65500 cannot overflow 32 bits, so the size limit
    // can wait for the final check.
    column.offset = out.record_size;
    out.record_size += column.size;
    reader.skip_blanks();
    rc = read_name(reader, false, column.name);
    if (rc < 0) return rc;
    ++out.column_count;
    reader.skip_blanks();
  }
  // An empty text skips the loop and fails here with record size 0.
  return check_table_definition(out);
}

int32_t db_construct_index_definition(index_definition& out, str_desc column_list) {
  std::memset(&out, 0, sizeof out);
  text_reader reader{db_text(column_list)};
  while (!reader.at_end()) {
    if (out.part_count == db_max_index_parts) return db_error_index_part_count;
    reader.skip_blanks();
    int32_t rc = read_name(reader, true, out.names[out.part_count]);
    if (rc < 0) return rc;
    ++out.part_count;
    reader.skip_blanks();
    if (!reader.at_end()) {
      // After a name only a comma may follow: "x y" stops here, while "x,,y" fails in read_name on
      // the empty second name.
      if (reader.peek() != ',') return db_error_schema_syntax;
      ++reader.position;
    }
  }
  if (out.part_count < 1 || out.part_count > db_max_index_parts) return db_error_index_part_count;
  for (uint32_t i = 0; i < out.part_count; ++i) {
    int32_t rc = check_db_name(str_desc(out.names[i], db_name_length(out.names[i])));
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t check_table_definition(const table_definition& definition) {
  if (definition.record_size < 1 || definition.record_size > db_max_record_size)
    return db_error_record_size;
  if (definition.column_count < 1 || definition.column_count > db_max_columns)
    return db_error_column_count;
  // The end of the column before. Offsets must not fall below it, so columns ascend without
  // overlap, though gaps are allowed.
  uint32_t end = 0;
  for (uint32_t i = 0; i < definition.column_count; ++i) {
    const column_definition& column = definition.columns[i];
    if (column.offset < end || column.offset > db_max_record_size) return db_error_column_offset;
    if (column.size == 0 || column.size > db_max_record_size) return db_error_column_size;
    // The offset is already known to be at most 65500, so this subtraction cannot wrap.
    if (column.size > db_max_record_size - column.offset) return db_error_record_size;
    if (column.type >= column_type_count) return db_error_column_type;
    str_desc name(column.name, db_name_length(column.name));
    int32_t rc = check_db_name(name);
    if (rc < 0) return rc;
    for (uint32_t j = 0; j < i; ++j)
      if (std::memcmp(definition.columns[j].name, column.name, db_name_size) == 0)
        return db_error_name_used;
    end = column.offset + column.size;
  }
  if (end > definition.record_size) return db_error_record_size;
  return 0;
}

bool table_definitions_equal(const table_definition& a, const table_definition& b) {
  if (a.record_size != b.record_size || a.column_count != b.column_count) return false;
  // The second bound keeps the reads inside the arrays even when the count was not checked before.
  for (uint32_t i = 0; i < a.column_count && i < db_max_columns; ++i) {
    const column_definition& x = a.columns[i];
    const column_definition& y = b.columns[i];
    if (x.offset != y.offset || x.size != y.size || x.type != y.type ||
        std::memcmp(x.name, y.name, db_name_size) != 0)
      return false;
  }
  return true;
}

}  // namespace tavrin
