// gui/editbox_lines.h: cutting a UTF-16 text into editbox lines and
// inserting such lines at the cursor of a text model. CR LF and a lone LF
// end a line; a tab or another control character ends it too; a segment
// longer than the line length continues on the next line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/text_model.h"

namespace tavrin {

// The lines of `text` (each without trailing spaces). A text that ends with
// a line feed ends with an empty line; with `at_least_one`, an empty text
// gives one empty line instead of none.
std::vector<std::u16string> split_lines(std::u16string_view text, int32_t max_line_length, bool at_least_one);

// Replaces the whole text with the lines of `text` (any number of them).
void load_text(text_model& model, std::u16string_view text);
// Every line joined by CR LF, the current line stored first.
std::u16string read_text(text_model& model);

// Inserts `pieces` at the cursor, all or nothing: false, with nothing
// changed, when the new lines would make line_count exceed max_text_lines.
// The cursor ends after the last inserted character; the selection is
// cleared.
bool insert_pieces(text_model& model, const std::vector<std::u16string>& pieces);

}  // namespace tavrin
