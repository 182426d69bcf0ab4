// web/page_dates.h: forum stamps (14-character UTC texts
// "%04d%02d%02d%02d%02d%02d") shown in the visitor's time zone
// (tz_hours of web/handler_state.h), and web users' names as pages show
// them.
//
// Connection threads; append_web_user_name inside the page's transaction.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "web/page_buffer.h"
#include "web/web_user_memo.h"

namespace tavrin {

// The stamp moved by `hours` (calendar carries included); a stamp that does
// not read as one is returned as it is.
std::string shift_stamp(str_desc stamp, int32_t hours);
std::string stamp_to_local(uint32_t handler, str_desc stamp);
// "DD/MM/YYYY hh:mm:ss" in local time.
void append_date_time(uint32_t handler, page_buffer& page, str_desc stamp);
// "hh:mm" today, "DD/MM" this year, else "YYYY" (local time).
void append_short_date(uint32_t handler, page_buffer& page, str_desc stamp);

// The name icon and the web user's name: the banned word or, as a guest,
// the guest word with "_%05d"; else the row's display name. A user without
// a row shows as a guest.
void append_web_user_name(page_buffer& page, int64_t user_number, bool as_guest);
// The same, the row read through a page's memo.
void append_web_user_name(page_buffer& page, web_user_memo& people, int64_t user_number,
                          bool as_guest);

}  // namespace tavrin
