// foundation/text_order.h: an order of UTF-16 texts that ignores the accents
// of Latin-1 letters and the case of the ASCII letters, so that lists of
// names sort as a French, English or German reader expects.
//
// A text here is a buffer of known capacity (the size of its str16_desc)
// that ends at its first zero unit or at the capacity, whichever comes
// first. fold_accent is also the folding of the domain directory's words.
// Pure functions; any thread.
#pragma once
#include <cstddef>
#include <span>

#include "foundation/str_desc.h"

namespace tavrin {

// The unaccented letter of a Latin-1 accented unit; every unit the table
// does not list (including several accented capitals) comes back unchanged.
char16_t fold_accent(char16_t unit);

// Units before the first zero unit, at most the capacity.
size_t wstr_len_bounded(str16_desc text);

// Zeroes the destination, then copies the source's units up to its first
// zero unit through fold_accent. A destination too small for them is a
// program error.
void strip_accents(str16_desc source, std::span<char16_t> destination);

// -1, 0 or 1, comparing unit by unit with only a..z folded to A..Z; a text
// that ends (zero unit or capacity) where the other goes on sorts first.
int compare_wstrings_nocase(str16_desc a, str16_desc b);

// -1, 0 or 1: the texts' accent-folded forms compared without ASCII case.
// The comparator of lists ordered by their row texts.
int compare_texts_folded(str16_desc a, str16_desc b);

}  // namespace tavrin
