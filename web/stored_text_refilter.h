// web/stored_text_refilter.h: message texts stored by an earlier version,
// before the posted HTML filter had its present rules, are filtered again
// once: at the first start of the web server a PARAMETER row marks the
// work as done. A text keeps the pictures that belong to its own message;
// a text that changes is stored anew under a new text number.
//
// One server transaction; the starting thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t parameter_kind_filtered_texts = 19;

// Texts filtered again (0 when the marker was already there).
uint32_t filter_stored_texts_once();

}  // namespace tavrin
