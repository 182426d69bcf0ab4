/*
 * Passes webcam pictures from a broadcaster to its waiting viewers through one entry per session
 * slot. An ask queues a request at the broadcaster's entry, a reply replaces the picture stored
 * there and raises its counter, and relay_webcam_step brings the two together, slot after slot. A
 * request leaves its queue when it is answered, when its viewer's id is out of date or when the
 * broadcaster's entry is released.
 */
#include "server/services/webcam_relay.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "protocol/jobs_webcams.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t relay_channel = 7;
constexpr uint32_t reply_header = reply_ask_relay_image::head_size;

struct relay_request {
  uint16_t viewer;
  // The picture number the viewer named in its ask; only a picture with a different number answers
  // the request.
  uint32_t counter;
};

struct relay_entry {
  std::unique_ptr<std::vector<uint8_t>> picture;
  uint32_t counter = 0;
  std::vector<relay_request> requests;
};

critical_section relay_lock;
relay_entry entries[session_count];  // guarded by relay_lock
bool work_pending = false;           // guarded by relay_lock
uint32_t cursor = 0;                 // channel-7 thread
int32_t pause_count = 0;             // channel-7 thread
std::atomic<bool> broadcasting[session_count];

void send(uint32_t session, const uint8_t* job, uint32_t size) {
  server_io().put_job(channel_number{relay_channel}, connection_number{session}, job, size);
}

void send_relay_image_request(uint32_t session) {
  uint8_t job[request_relay_image::size];
  put_u32le(job, REQUEST_TYPE_RELAY_IMAGE);
  send(session, job, sizeof job);
}

bool picture_withheld(uint32_t broadcaster, uint32_t viewer) {
  return (read_ban_flags(broadcaster) & ban_withholds_own) ||
         (read_ban_flags(viewer) & ban_withholds_others);
}

// Whether the request is done with (served or dropped).
bool serve_one(uint32_t broadcaster, const relay_entry& e, const relay_request& r) {
  uint32_t viewer = r.viewer & 1023u;
  // The low ten bits give the slot; if the slot's id is no longer the one stored, the request is
  // dropped unanswered.
  if (session_id(viewer) != r.viewer) return true;
  // With both counters at 5 the request stays queued; the next picture makes the entry's 6 and the
  // request is served.
  if (r.counter == e.counter) return false;
  if (server_io().get_output_space(channel_number{relay_channel}, connection_number{viewer}) <
      relay_viewer_room)
    return false;
  bool withheld = picture_withheld(broadcaster, viewer);
  // A withheld picture is answered with the header alone, so the request still ends and the viewer
  // gets the new counter.
  uint32_t length = withheld ? 0 : uint32_t(e.picture->size());
  std::vector<uint8_t> job(reply_header + length);
  put_u32le(job.data(), REPLY_TYPE_ASK_RELAY_IMAGE);
  put_u16le(job.data() + reply_ask_relay_image::broadcaster, session_id(broadcaster));
  put_u32le(job.data() + reply_ask_relay_image::counter, e.counter);
  if (length) std::memcpy(job.data() + reply_header, e.picture->data(), length);
  send(viewer, job.data(), uint32_t(job.size()));
  ++pause_count;
  return true;
}

void serve_relay_requests(uint32_t broadcaster) {
  relay_entry& e = entries[broadcaster];
  if (!e.picture) return;
  // Runs from the back, so that erasing an element shifts only those already visited.
  for (size_t i = e.requests.size(); i-- > 0;)
    if (serve_one(broadcaster, e, e.requests[i])) e.requests.erase(e.requests.begin() + i);
}

}  // namespace

int32_t treat_request_ask_relay_image(uint8_t, uint32_t session, const uint8_t* job) {
  uint16_t id = get_u16le(job + request_ask_relay_image::broadcaster);
  uint32_t broadcaster = id & 1023u;
  if (session_id(broadcaster) != id || !is_session_valid(int32_t(broadcaster)) ||
      !is_webcam_broadcasting(broadcaster))
    return 0;
  section_guard guard(relay_lock);
  entries[broadcaster].requests.push_back(
      {session_id(session), get_u32le(job + request_ask_relay_image::counter)});
  work_pending = true;
  return 0;
}

int32_t treat_reply_relay_image(uint8_t, uint32_t session, uint32_t size, const uint8_t* job) {
  constexpr uint32_t head = reply_relay_image::head_size;
  // The first test keeps size - head from wrapping below zero.
  if (size < head || size - head > relay_picture_max) return -1;
  // The bytes are copied before the lock is taken; under it only the pointer moves.
  auto picture = std::make_unique<std::vector<uint8_t>>(job + head, job + size);
  section_guard guard(relay_lock);
  relay_entry& e = entries[session];
  e.picture = std::move(picture);
  ++e.counter;
  work_pending = true;
  return 0;
}

void relay_webcam_step() {
  // Each reply sent costs one step: after serving three viewers at once, the next three calls
  // return here.
  if (pause_count > 0) {
    --pause_count;
    return;
  }
  section_guard guard(relay_lock);
  if (!work_pending) return;
  uint32_t n = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  for (uint32_t visited = 0; visited < n; ++visited) {
    // Starts behind the slot served last, so one busy broadcaster cannot hold up the others; with
    // n = 3 the order is 0, 1, 2, 0. It also brings the cursor back in range when n has shrunk.
    cursor = cursor + 1 >= n ? 0 : cursor + 1;
    if (!entries[cursor].requests.empty()) {
      // The new picture arrives by a later job; the serving below works with the one already
      // stored.
      send_relay_image_request(cursor);
      serve_relay_requests(cursor);
      return;
    }
  }
  // Reached only when a full round found no request; the next ask or picture sets it again.
  work_pending = false;
}

void release_relay_entry(uint32_t session) {
  // Cleared before the entry, so that later asks for this slot are turned away instead of queued.
  set_webcam_broadcasting(session, false);
  section_guard guard(relay_lock);
  entries[session] = relay_entry{};
}

void set_webcam_broadcasting(uint32_t session, bool on) {
  broadcasting[session].store(on, std::memory_order_relaxed);
}

bool is_webcam_broadcasting(uint32_t session) {
  return broadcasting[session].load(std::memory_order_relaxed);
}

void reset_webcam_relay() {
  // Each release takes relay_lock itself, so the guard for the step's state comes after the loop.
  for (uint32_t s = 0; s < session_count; ++s) release_relay_entry(s);
  section_guard guard(relay_lock);
  work_pending = false;
  cursor = 0;
  pause_count = 0;
}

}  // namespace tavrin
