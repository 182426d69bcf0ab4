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

// The same two forms for a page that shows many stamps: the visitor's
// offset is read once, the local date and hour of each stamp's UTC date and
// hour are worked out once (minutes and seconds do not move with whole
// hours), and the local "now" is kept for the second it was read in. One
// page, one thread.
class local_dates {
 public:
  explicit local_dates(uint32_t handler);
  void append_date_time(page_buffer& page, str_desc stamp);
  void append_short_date(page_buffer& page, str_desc stamp);

 private:
  // The local form of a stamp as shift_stamp gives it.
  str_desc local(str_desc stamp);
  str_desc local_now();

  struct moved_hour {
    char utc[10];
    char local[10];
  };
  static constexpr size_t hour_slots = 16;
  int32_t hours_;
  moved_hour moved_[hour_slots] = {};
  char local_[14] = {};
  std::string slow_;  // a stamp shift_stamp reads itself
  uint64_t now_second_ = ~uint64_t(0);
  std::string now_;
};

// The name icon and the web user's name: the banned word or, as a guest,
// the guest word with "_%05d"; else the row's display name. A user without
// a row shows as a guest.
void append_web_user_name(page_buffer& page, int64_t user_number, bool as_guest);
// The same, the row read through a page's memo.
void append_web_user_name(page_buffer& page, web_user_memo& people, int64_t user_number,
                          bool as_guest);

}  // namespace tavrin
