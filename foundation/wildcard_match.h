// foundation/wildcard_match.h: whole-text matching of a UTF-16 text against
// a pattern with two wildcard characters, as the chat filters of scripts
// use it (many = '*', one = '?').
//
// `many` stands for any run of characters (none too), `one` for exactly one
// character, every other character for itself (16-bit codes compared
// exactly, so case counts). Each text ends at its first zero unit or at the
// end of its range. When many and one are the same character it stands for
// one character, and those left over once the text is used up match
// nothing.
//
// The work is linear in the text for chat patterns: the matcher keeps one
// backtrack point, the last `many` seen, and never returns to an earlier one.
// Plain value code: any thread.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

bool wildcard_match(str16_desc text, str16_desc pattern, char16_t many, char16_t one);

#ifdef TAVRIN_TEST_HOOKS
// Pattern characters compared with text characters since the start (tests).
uint64_t wildcard_comparisons();
#endif

}  // namespace tavrin
