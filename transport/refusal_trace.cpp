/*
 * Limits refusal lines with one time window per address and a shared one for addresses that find
 * the table full. The first refusal in a window is written and later ones raise its count, which
 * close reports when the window ends. refuse closes overdue windows itself, and flush does so for
 * addresses that have gone quiet. next_flush_ lets flush return early until a window may have
 * ended.
 */
#include "transport/refusal_trace.h"

#include <algorithm>

#include "foundation/format.h"
#include "transport/address.h"
#include "transport/connection.h"

namespace tavrin {

static std::array<uint8_t, 16> key_of(const net_address& address) {
  std::array<uint8_t, 16> key;
  std::copy(address.bytes, address.bytes + 16, key.begin());
  return key;
}

bool refusal_trace::admit(window& w, bool opened) {
  if (opened) return true;
  ++w.held_back;
  return false;
}

void refusal_trace::refuse(const net_address& address, const std::string& line, uint32_t now,
                           const sink& write) {
  auto key = key_of(address);
  auto it = windows_.find(key);
  if (it != windows_.end() && time_reached(it->second.start + refusal_window_ms, now)) {
    // A minute that ended before the pass's flush saw it: closed first.
    close(it->second, format_address(address), now, write);
    // Erased even if close has just restarted it, so that this refusal opens a window of its own
    // and its line is written.
    windows_.erase(it);
    it = windows_.end();
  }
  if (others_open_ && time_reached(others_.start + refusal_window_ms, now)) {
    close(others_, "other addresses", now, write);
    others_open_ = false;
  }
  bool written;
  if (it != windows_.end()) {
    written = admit(it->second, false);
  } else if (windows_.size() < refusal_windows_kept) {
    windows_.emplace(key, window{now, 0});
    note_window_end(now);
    written = true;
  } else {
    // Asked before others_open_ is set, since a closed shared window means that this refusal is
    // its first.
    written = admit(others_, !others_open_);
    if (!others_open_) {
      others_ = window{now, 0};
      note_window_end(now);
    }
    others_open_ = true;
  }
  if (written && write) write(line);
}

bool refusal_trace::close(window& w, const std::string& from, uint32_t now, const sink& write) {
  if (w.held_back == 0) return false;
  if (write)
    write(format_string("net warning: %u more refusals from %s in the last minute\n", w.held_back,
                        from));
  w = window{now, 0};
  return true;
}

void refusal_trace::note_window_end(uint32_t start) {
  uint32_t end = start + refusal_window_ms;
  // Keeps the earliest end; a later one must not postpone the flush.
  if (!flush_due_ || time_reached(end, next_flush_)) next_flush_ = end;
  flush_due_ = true;
}

void refusal_trace::flush(uint32_t now, const sink& write) {
  if (!flush_due_ || !time_reached(next_flush_, now)) return;
  // Cleared so that the loop works out next_flush_ afresh from the windows that remain.
  flush_due_ = false;
  for (auto it = windows_.begin(); it != windows_.end();) {
    window& w = it->second;
    net_address address;
    std::copy(it->first.begin(), it->first.end(), address.bytes);
    // Five refusals from time 1000 on leave held_back at 4; a flush after 61000 reports 4 and
    // restarts the window at that moment. If nothing more arrives, the flush after its next end
    // erases it.
    if (time_reached(w.start + refusal_window_ms, now) &&
        !close(w, format_address(address), now, write)) {
      it = windows_.erase(it);
      continue;
    }
    note_window_end(w.start);
    ++it;
  }
  if (others_open_ && time_reached(others_.start + refusal_window_ms, now))
    others_open_ = close(others_, "other addresses", now, write);
  if (others_open_) note_window_end(others_.start);
}

}  // namespace tavrin
