/*
 * Selects one of a triple's three strings by language index; the view returned points at the
 * triple's own characters, and an index above 2 goes to program_error.
 */
#include "ui/text_triple.h"

#include "foundation/language.h"
#include "foundation/program_error.h"

namespace tavrin {

std::u16string_view text_in(const text_triple& triple, unsigned language) {
  switch (language) {
    case language_french: return triple.french;
    case language_english: return triple.english;
    case language_german: return triple.german;
    default: program_error("text_triple: language index outside 0..2");
  }
}

std::u16string_view user_text(const text_triple& triple) { return text_in(triple, language_index); }

}  // namespace tavrin
