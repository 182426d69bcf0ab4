// web/cabin_connection.h: the cabin side of a web connection, the framed
// line protocol by which one program per domain bridges the domain's
// mini-chat to the world.
//
// A frame is a u16 count N (little-endian) and N UTF-16 units
// (little-endian), at most 1024. The cabin's first frame is its domain
// number in decimal digits; then it sends "K" (keep-alive) and "L" + text
// (a line for the web callers); the server sends "A" (active), "I"
// (inactive) and "L" + text (a web line, a join or a leave).
//
// The cabin's record lives in the cabin table (server/services/cabins.h)
// from its first frame until the connection ends; one cabin per domain,
// the first one wins. Deadlines use the TCP layer's clock
// (tcpip/tcp_deadline.h): 10 s to finish a frame, 130 s between
// keep-alives.
//
// Runs on the connection's own thread.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"

namespace tavrin {

constexpr uint32_t cabin_frame_max_units = 1024;
constexpr uint32_t cabin_frame_seconds = 10;
constexpr uint32_t cabin_keep_alive_seconds = 130;

enum cabin_read_result : int { cabin_frame_read = 0, cabin_frame_none = 1, cabin_frame_failed = -1 };

// One frame into `units` (room for `capacity` units), starting with the
// `start` bytes already received. Nothing at all within about a second is
// cabin_frame_none; a count above `capacity`, a receive error or a frame
// unfinished after 10 s is cabin_frame_failed.
int read_cabin_frame(tcp_handler& handler, str_desc start, char16_t* units, uint32_t capacity,
                     uint32_t& count);

// Sends count + units (at most 1024 units) within 10 s: 0 or -1.
int send_cabin_frame(tcp_handler& handler, const char16_t* units, uint32_t count);

// The cabin connection, from the two bytes of the sniff until it closes.
void run_cabin(tcp_handler& handler, str_desc first_bytes);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: frames the cabin loops have handled (after their effect).
uint32_t cabin_frames_handled();
#endif

}  // namespace tavrin
