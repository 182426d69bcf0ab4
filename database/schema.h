// database/schema.h: table and index definitions parsed from their texts.
//
// A table is described by a schema text, a list of "<type><size> <name>"
// columns such as "uint4 id uint4 mesh_nr string32 name ", and an index by a
// column list such as "x,y,cs". This file parses both texts into their
// in-memory forms and checks them; storing a definition in the file is done
// by table_catalog.h. Pure functions on caller memory: any thread, no lock.
//
// Texts end at their first zero byte or at their length, whichever comes
// first. Names are 1..32 bytes of a-z A-Z 0-9 _, the first not a digit, and
// compare as 32 zero-padded bytes (case matters).
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t db_name_size = 32;
constexpr uint32_t db_max_columns = 64;
constexpr uint32_t db_max_record_size = 65500;
constexpr uint32_t db_max_index_parts = 32;

// Column type codes, in the order the schema words are tried.
enum column_type : uint8_t {
  column_int = 0,
  column_float = 1,
  column_uint = 2,
  column_char = 3,
  column_byte = 4,
  column_string = 5,
  column_wstring = 6,
};
constexpr uint8_t column_type_count = 7;

struct column_definition {
  uint32_t offset;
  uint32_t size;
  uint8_t type;
  char name[db_name_size];  // zero-padded
};

struct table_definition {
  uint32_t record_size;
  uint32_t column_count;
  column_definition columns[db_max_columns];
};

struct index_definition {
  uint8_t part_count;
  char names[db_max_index_parts][db_name_size];  // zero-padded, key order
};

// The text up to its first zero byte.
str_desc db_text(str_desc text);

// The length of a name held in a zero-padded field of `capacity` bytes.
size_t db_name_length(const char* field, size_t capacity = db_name_size);

// 0, or -210 when the name (up to its first zero) is empty, longer than
// max_length, holds a byte outside a-z A-Z 0-9 _ or starts with a digit.
int32_t check_db_name(str_desc name, size_t max_length = db_name_size);

// Copies a checked name into a zero-padded 32-byte field.
void copy_db_name(char* field, str_desc name);

// True when the 32-byte field holds exactly `name` (up to its first zero).
bool db_name_equals(const char* field, str_desc name);

// Parses a schema text into `out` (zero-filled first) and checks it:
// 0 or -210, -211, -212, -213, -214, -215, -216, -217.
int32_t db_construct_table_definition(table_definition& out, str_desc schema);

// Parses a comma-separated column list: 0 or -210, -217, -219.
int32_t db_construct_index_definition(index_definition& out, str_desc column_list);

// The checks every definition passes (after parsing, before creating a
// table, after reading a stored one): 0 or -210 .. -216.
int32_t check_table_definition(const table_definition& definition);

// True when both definitions have the same record size, column count and,
// column by column, offset, size, type and name bytes.
bool table_definitions_equal(const table_definition& a, const table_definition& b);

}  // namespace tavrin
