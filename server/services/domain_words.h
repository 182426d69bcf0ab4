// server/services/domain_words.h: the word lists that the domain directory keeps
// for every listed domain and that the domain search makes of its search
// text.
//
// A word list is a run of u16 units: for each word, one unit holding its
// length followed by its characters. A word is a run of at least two word
// characters: units that, after fold_accent (foundation/text_order.h), are
// A..Z, a..z, 0..9 or any unit from 256 up; every other unit separates
// words. The stored characters are folded and then upper-cased (a..z only).
//
// Texts are UTF-16 little-endian units as rows and jobs hold them, read up
// to their first zero unit or their length. Pure functions; any thread.
#pragma once
#include <cstdint>

namespace tavrin {

// Units of a text line that the word lists read (a name, or one line of a
// description), and the most units a domain's list takes: five lines of 32
// letters give five words of 33 units.
constexpr uint32_t domain_text_line_units = 32;
constexpr uint32_t domain_description_lines = 4;
constexpr uint32_t domain_word_capacity = 165;

// Appends the words of the text (at most `length` units) to words[count..];
// a word that does not fit in `capacity` units is left out, and so are the
// ones after it.
void add_text_words(uint32_t& count, uint16_t* words, uint32_t capacity, const uint8_t* text,
                    uint32_t length);

// The word list of a domain: its name (32 units) and the four 32-unit lines
// of its description (128 units). A domain without words gets the single
// unit 0 (count 1). capacity is at least 1.
void extract_domain_words(const uint8_t* name, const uint8_t* description, uint32_t capacity,
                          uint16_t* words, uint32_t& count);

}  // namespace tavrin
