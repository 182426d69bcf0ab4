/*
 * Turns a locale name into a language index by comparing the part before its first '_', '.' or
 * '@'.
 */
#include "foundation/language.h"

namespace tavrin {

uint8_t language_index = language_english;

uint8_t language_from_locale(str_desc locale) {
  str_desc language = locale.substr(0, locale.find_first_of("_.@"));
  if (language == "fr") return language_french;
  if (language == "de") return language_german;
  return language_english;
}

}  // namespace tavrin
