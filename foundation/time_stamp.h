// foundation/time_stamp.h: the process's change stamps: the current
// FILETIME (100 ns units since 1601), made larger than every stamp given
// before in the process. Any thread; the stamps are taken under one lock.
#pragma once
#include <cstdint>

namespace tavrin {

using time_stamp = int64_t;

time_stamp new_time_stamp();

// Tests: the source of the current FILETIME (nullptr: the system's), and
// forgetting the last stamp given.
using filetime_source = uint64_t (*)();
void set_time_stamp_source(filetime_source source);
void reset_time_stamps();

}  // namespace tavrin
