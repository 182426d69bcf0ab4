// transport/refusal_trace.h: the net thread's refusal lines, rate-limited.
//
// Every refused datagram (short, bad checksum, unknown or ending connection,
// too many connections, no slot) and every stranger's connection that the
// net thread ends has a trace line. A flood, whose source addresses cost the
// sender nothing, must not rotate the trace with them, so per address only
// the first refusal of a minute is written; the ones held back after it are
// counted, and when the minute ends one line gives their number (and opens
// the next minute, so a steady flood writes one line a minute). Addresses
// beyond the first refusal_windows_kept share one count.
//
// Threads: the net thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/net_address.h"

namespace tavrin {

constexpr uint32_t refusal_window_ms = 60000;
constexpr size_t refusal_windows_kept = 256;

class refusal_trace {
 public:
  using sink = std::function<void(const std::string& line)>;

  // Writes the line when it is the first refusal of the address's minute;
  // otherwise counts it.
  void refuse(const net_address& address, const std::string& line, uint32_t now,
              const sink& write);
  // Writes the counts of minutes that have ended; cheap to call every pass
  // (it looks at the windows only once the earliest has ended).
  void flush(uint32_t now, const sink& write);
  size_t windows() const { return windows_.size(); }

 private:
  struct window {
    uint32_t start = 0;
    uint32_t held_back = 0;
  };
  // True when a refusal in this window is written.
  static bool admit(window& w, bool opened);
  // Ends a minute: its count line, then a new minute, or false when nothing
  // was held back (the window is no longer needed).
  static bool close(window& w, const std::string& from, uint32_t now, const sink& write);

  // The next flush has work from next_flush_ on (the earliest window end).
  void note_window_end(uint32_t start);

  std::map<std::array<uint8_t, 16>, window> windows_;
  window others_;
  bool others_open_ = false;
  bool flush_due_ = false;
  uint32_t next_flush_ = 0;
};

}  // namespace tavrin
