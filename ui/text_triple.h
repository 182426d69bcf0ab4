// ui/text_triple.h: a user text in French, English and German, and the one
// way to pick the element of the interface language.
//
// Every text a client window shows is a triple; the window takes element
// `language_index` (foundation/language.h). An index outside 0..2 is a
// program error, never a silent fallback.
#pragma once
#include <string_view>

namespace tavrin {

struct text_triple {
  std::u16string_view french, english, german;
};

// Element `language` of the triple (0 French, 1 English, 2 German).
std::u16string_view text_in(const text_triple& triple, unsigned language);
// Element `language_index` of the triple.
std::u16string_view user_text(const text_triple& triple);

}  // namespace tavrin
