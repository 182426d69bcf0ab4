// foundation/language.h: the language of the user's texts.
//
// Every user text exists in French, English and German, chosen by one
// process-wide index set once at start (0 French, 1 English, 2 German).
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

enum : uint8_t { language_french = 0, language_english = 1, language_german = 2 };

extern uint8_t language_index;

// A POSIX locale name ("fr_FR.UTF-8", "de", "C"): "fr..." French, "de..."
// German, anything else English.
uint8_t language_from_locale(str_desc locale);

}  // namespace tavrin
