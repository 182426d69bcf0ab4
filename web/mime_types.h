// web/mime_types.h: the content type of a reply from the extension of its
// path. Pure functions; any thread.
#pragma once
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

struct mime_type_row {
  const char* extension;  // upper case
  const char* content_type;
};

constexpr size_t mime_type_count = 49;
extern const mime_type_row mime_type_table[mime_type_count];

// The characters after the last '.' when no '/' follows it (at most 15
// kept), else the empty text.
std::string get_file_extension(str_desc path);
// The table's type for the extension (letters compared case-insensitively),
// "text/html" when absent.
const char* mime_type_for_path(str_desc path);

}  // namespace tavrin
