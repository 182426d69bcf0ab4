// ui/profile_rows.h: what My Profile and the Profile windows lay out alike:
// a row's label and its ":" (ids id and id + 1), and the line of the
// profile's creation and last-change days.
//
// Threads: label_row on the window thread inside a handler; days_line any.
#pragma once
#include <cstdint>
#include <string>

#include "ui/text_triple.h"

namespace tavrin {

void label_row(int32_t y, int32_t id, const text_triple& label);
// Day numbers count from 1 January 1901 (1 January 1970 is day 25202).
std::u16string days_line(uint32_t created, uint32_t changed);

}  // namespace tavrin
