// ui/webcam_view_queue.h: the queue of view records by which any thread
// feeds the Webcams window (dialog 38).
//
//   post_webcam_window_message      pushes a record; when the count of
//                                   records posted before it was a multiple
//                                   of 1024 (the first after a drain, then
//                                   every 1024th) notifies dialog 38 with
//                                   10000
//   take_webcam_window_messages     the window's drain: the count goes back
//                                   to 0 and every queued record comes out,
//                                   in order
//   discard_webcam_window_messages  drops every queued record (their
//                                   pictures with them)
//
// Threads: any thread; one lock guards the queue and its count.
#pragma once
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

constexpr int32_t webcams_window_id = 38;
constexpr int32_t webcam_messages_notice = 10000;
constexpr uint32_t webcam_notice_period = 1024;

enum webcam_view_kind : uint32_t { webcam_view_add = 0, webcam_view_remove = 1, webcam_view_picture = 2 };

struct webcam_view_event {
  uint32_t kind = webcam_view_add;
  uint16_t peer = 0;
  rgba_image picture;      // kind 2
  int32_t connection = 0;  // kind 2: the connection the picture came on
};

void post_webcam_window_message(webcam_view_event message);
std::vector<webcam_view_event> take_webcam_window_messages();
void discard_webcam_window_messages();

}  // namespace tavrin
