// foundation/settings.h: the ".ini" settings files next to the executable.
//
// Each file is parsed once into a process-wide cache; later reads are
// lookups under one lock. A file that cannot be opened is remembered as such
// until flush_ini_cache, which makes the next read parse every file again.
// File, section and key names compare with ASCII letters folded to upper
// case. Nothing in the program writes these files. Any thread may call.
//
// Grammar: "[name]" starts a section; "key = value" lines belong to the last
// section; '#' or ';' starts a comment ("##" and ";;" stand for one literal
// character); lines before the first section, and lines with neither '['
// nor '=', are ignored; of two sections or keys of one name the first wins.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

enum : int32_t {
  ini_ok = 0,
  ini_no_file = -1,
  ini_no_section = -2,
  ini_no_key = -3,
  ini_value_too_long = -4,
  ini_bad_index = -5,
};

// Copies the key's value (or, on -1/-2/-3, the default) into out and zero-
// fills the rest. -4: the value was longer than out, which holds its first
// out.size() bytes with no zero after them.
int32_t read_ini_value(str_desc file, str_desc section, str_desc key, out_buffer out,
                       str_desc default_value);
// The index-th key line of the section, in file order, duplicates counted.
int32_t read_ini_value_by_index(str_desc file, str_desc section, int32_t index, out_buffer out);
// The name of the index-th key line of the section (as written), or "" when
// there is no such line.
std::string read_ini_key_name_by_index(str_desc file, str_desc section, int32_t index);
void flush_ini_cache();

// read_ini_value through a buffer of `capacity` bytes, returned as a text cut
// at the first zero or at the capacity, so a cut value is still well defined.
struct ini_text {
  int32_t result;
  std::string value;
};
ini_text read_ini_text(str_desc file, str_desc section, str_desc key, str_desc default_value,
                       size_t capacity);

// True when the text's first character is 'Y' or 'y'.
inline bool ini_says_yes(str_desc value) { return !value.empty() && (value[0] == 'Y' || value[0] == 'y'); }

}  // namespace tavrin
