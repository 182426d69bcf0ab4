// web/web_clock.h: the web server's view of time: the UTC FILETIME that
// dates web users, forum stamps and bans, and the millisecond tick that
// ages login codes and refused proofs. Tests replace either source.
//
// Any thread.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

uint64_t web_filetime();
uint32_t web_tick_ms();

// "%04d%02d%02d" of the UTC date `days_ahead` days after now.
std::string web_date_text(int32_t days_ahead = 0);
// "%04d%02d%02d%02d%02d%02d" of the UTC time now.
std::string web_stamp_text();

// Tests: the sources (nullptr: the system's).
using web_filetime_source = uint64_t (*)();
using web_tick_source = uint32_t (*)();
void set_web_clock(web_filetime_source filetime, web_tick_source tick);

}  // namespace tavrin
