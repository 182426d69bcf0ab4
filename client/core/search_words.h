// client/core/search_words.h: the words typed into a list window's search
// field, and the test of a 32-character name against them.
//
// search_words holds three slots of 32 UTF-16 characters, each one word
// already folded (fold_search_char), zero-terminated when shorter; an
// unused slot is all zeros. The window owning the search field fills them;
// matches_search_words reads them.
//
// Folding: the Latin-1 letters of the accent table lose their accent (À Ä Å
// become A, é becomes e, ß becomes s ...; the others, È among them, keep
// their form), then a..z become A..Z. Threads: the window thread only.
#pragma once
#include <array>
#include <cstddef>

namespace tavrin {

constexpr size_t search_word_count = 3;
constexpr size_t search_word_length = 32;

using search_word = std::array<char16_t, search_word_length>;
extern std::array<search_word, search_word_count> search_words;

char16_t fold_search_char(char16_t c);

// True when each of the three words occurs in the folded text (32
// characters, up to its first zero); an empty word occurs in any text.
bool matches_search_words(const char16_t* text);

}  // namespace tavrin
