// ui/user_texts.h: the table of 51 user texts shared by the profile windows,
// the first-steps hints, the start messages, the object-request refusals and
// the webcam windows. Rows without a text are empty in all three languages.
#pragma once
#include <cstdint>

#include "ui/text_triple.h"

namespace tavrin {

constexpr int32_t user_text_rows = 51;

// Row 0..50; any other row is a program error.
const text_triple& user_text_row(int32_t row);

}  // namespace tavrin
