#include "client/core/search_words.h"

namespace tavrin {

std::array<search_word, search_word_count> search_words{};

namespace {

// The accent fold over U+00C0..U+00FF: the folded character, or 0 where the
// character keeps its form.
constexpr char16_t accent_fold[64] = {
    // C0 .. CF: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    u'A', 0, 0, 0, u'A', u'A', 0, u'C', 0, u'E', 0, 0, 0, 0, 0, 0,
    // D0 .. DF: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    0, u'N', 0, 0, 0, 0, u'O', 0, 0, 0, 0, 0, u'U', 0, 0, u's',
    // E0 .. EF: à á â ã ä å æ ç è é ê ë ì í î ï
    u'a', u'a', u'a', 0, u'a', u'a', 0, u'c', u'e', u'e', u'e', u'e', u'i', u'i', u'i', u'i',
    // F0 .. FF: ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    0, u'n', u'o', u'o', u'o', 0, u'o', 0, 0, u'u', u'u', u'u', u'u', 0, 0, u'y',
};

size_t length_of(const char16_t* text) {
  size_t n = 0;
  while (n < search_word_length && text[n] != 0) ++n;
  return n;
}

bool occurs(const search_word& word, const char16_t* text, size_t text_length) {
  size_t word_length = length_of(word.data());
  if (word_length > text_length) return false;
  for (size_t i = 0; i + word_length <= text_length; ++i) {
    size_t k = 0;
    while (k < word_length && text[i + k] == word[k]) ++k;
    if (k == word_length) return true;
  }
  return false;
}

}  // namespace

char16_t fold_search_char(char16_t c) {
  if (c >= 0xC0 && c <= 0xFF && accent_fold[c - 0xC0] != 0) c = accent_fold[c - 0xC0];
  if (c >= u'a' && c <= u'z') c = char16_t(c - (u'a' - u'A'));
  return c;
}

bool matches_search_words(const char16_t* text) {
  char16_t folded[search_word_length];
  for (size_t i = 0; i < search_word_length; ++i) folded[i] = fold_search_char(text[i]);
  size_t text_length = length_of(folded);
  for (const search_word& word : search_words)
    if (!occurs(word, folded, text_length)) return false;
  return true;
}

}  // namespace tavrin
