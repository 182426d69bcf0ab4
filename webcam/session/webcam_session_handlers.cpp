/*
 * Answers the webcam messages and events and keeps the sessions moving from a periodic poll. A
 * viewer's request marks its broadcast record pending, and the frame goes out at once or from
 * poll_webcam_tasks when the interval has passed and the capture has a new frame; a reply with a
 * frame makes the viewer ask for the next, so the viewer paces the stream. If direct replies stay
 * away long enough, the poll asks the server for relayed pictures instead. Records are touched
 * only under the module lock, while decoding and display run after it is released.
 */
#include "webcam/session/webcam_session_handlers.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client/core/client_events.h"
#include "client/core/mouse_input.h"
#include "client/core/server_connection.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "foundation/trace.h"
#include "transport/job_types.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/shared_frame_work.h"
#include "webcam/session/webcam_peers.h"
#include "webcam/session/webcam_relay_picture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {

namespace {

webcam_session_display display;

uint32_t now_ms() { return client_io().tick_count(); }

// Wrap-safe: whether `moment` is later than `now`.
bool in_future(uint32_t moment, uint32_t now) { return int32_t(moment - now) > 0; }

// A set first with no frame bytes tells the viewer to wait: treat_reply_webcam_image marks its
// record pending, and the poll later sends a new first request.
void reply_not_ready(uint32_t connection) {
  uint8_t job[webcam_reply_header_size] = {};
  put_u32le(job, REPLY_TYPE_WEBCAM_IMAGE);
  job[webcam_reply::first] = 1;
  put_u32le(job + webcam_reply::scale, 0);
  client_io().put_job(channel_number{7}, connection_number{connection}, job, sizeof job);
}

// The avatar number in a request is only what the sender states, so the connection must also come
// from the registered address and port.
bool requester_address_matches(uint32_t connection, const webcam_peer_address& expected) {
  net_address address{};
  uint16_t port = 0;
  client_io().get_connection_address(connection_number{connection}, address, port);
  return address == expected.address && port == expected.port;
}

// Under the module lock: the latest capture frame to the viewer when it is
// a new one, else the request stays pending.
void try_to_send(webcam_broadcast_peer& record, uint32_t now) {
  webcam_capture& capture = the_webcam_capture();
  const rgba_image* frame = nullptr;
  int32_t slot = -1;
  uint64_t serial = 0;
  int32_t number = acquire_capture_frame(capture, frame, slot, serial);
  // The slot is handed back once on either path: here when there is nothing new to send, otherwise
  // inside compress_webcam_image. A request left pending is tried again by the poll.
  if (number < 0 || number == record.last_frame) {
    release_capture_frame(capture, slot);
    return;
  }
  send_webcam_image(*frame, slot, record.first, record.scale, record.quality, record.session, serial);
  record.last_frame = number;
  record.last_send = now;
  record.pending = 0;
}

// The 32 lets a frame go early: with an interval of 100 it passes from 69 ms after the last send,
// as 69 + 32 = 101. The unsigned difference stays right when the tick count wraps.
bool interval_passed(const webcam_broadcast_peer& record, uint32_t now) {
  return now - record.last_send + 32 > record.interval;
}

void send_ask_relay(const webcam_view_peer& record) {
  uint8_t job[ask_relay_request_size];
  put_u32le(job, REQUEST_TYPE_ASK_RELAY_IMAGE);
  put_u16le(job + 4, record.peer);
  put_u32le(job + 6, record.relay_token);
  put_server_job(7, job, sizeof job);
}

// A view record without a connection (it could not be opened) tries again.
void connect_view_peer(webcam_view_peer& record, uint32_t now) {
  int32_t session = client_io().net_connect(record.address.address, record.address.port);
  if (!webcam_session_of(session)) return;
  record.session = session;
  record.pending = 1;
  record.pending_since = now;
}

// Attempts thin out while no connection exists: starting from countdown 0 and backoff 1, holes are
// requested on polls 1, 3, 6 and 11, and the doubling stops at 1024.
void punch_towards(webcam_broadcast_peer& record) {
  record.punch_countdown -= 1;
  if (record.punch_countdown >= 0) return;
  client_io().request_punch_hole(record.address.address, record.address.port);
  record.punch_countdown = record.punch_backoff;
  if (record.punch_backoff < int32_t(webcam_punch_backoff_limit)) record.punch_backoff *= 2;
}

void show_picture(uint16_t peer, rgba_image picture, int32_t connection) {
  if (display.show) display.show(peer, std::move(picture), connection);
}

}  // namespace

void set_webcam_session_display(const webcam_session_display& hooks) { display = hooks; }

int32_t treat_event_view_webcam(const uint8_t* job) {
  uint16_t peer = get_u16le(job + view_webcam_event::peer);
  uint8_t start = job[view_webcam_event::start];
  bool broadcast = job[view_webcam_event::broadcast] != 0;
  if (!broadcast) {
    client_event event;
    event.kind = client_event_view_webcam;
    event.session = peer;
    event.data = {start};
    push_client_event(std::move(event));
    if (start == 1) {
      if (display.prepare_window) display.prepare_window(peer);
    } else if (display.update_window) {
      display.update_window(peer);
    }
  }
  webcam_peer_address address;
  std::memcpy(address.address.bytes, job + view_webcam_event::address, 16);
  address.port = get_u16le(job + view_webcam_event::port);
  // An all-zero address stands for a peer reached at the server's own address; the port still
  // comes from the job.
  if (address.address == net_address{}) address.address = get_server_address().address;
  register_webcam_peer(peer, address, broadcast, start == 1);
  return 0;
}

int32_t treat_request_webcam_image(uint32_t connection, const uint8_t* job) {
  if (connection >= webcam_session_count) return -1;
  uint8_t first = job[webcam_request::first];
  uint16_t requester = get_u16le(job + webcam_request::requester);
  std::lock_guard<std::mutex> hold(webcam_module().lock);
  uint32_t now = now_ms();
  webcam_broadcast_peer* record = find_broadcast_peer(requester);
  // A connection that this client opened to view a peer never carries that
  // peer's requests: its codec is the decoder's.
  if (!record || !requester_address_matches(connection, record->address) || find_view_session(int32_t(connection))) {
    reply_not_ready(connection);
    return 0;
  }
  int32_t session = int32_t(connection);
  // A follow-up request on a connection the record does not hold is dropped without a reply; only
  // a first request may move the viewer to a new connection.
  if (first == 0 && record->session != session) return 0;
  if (record->session != session) {
    if (record->session >= 0) client_io().disconnect_session(connection_number{uint32_t(record->session)}, false);
    record->session = session;
    // No frame that gets sent has number -1, so the new connection gets the current frame even if
    // the old one had it.
    record->last_frame = -1;
    record->last_send = now;
  }
  record->pending = 1;
  record->first = first;
  record->interval = std::max(frame_time_average(), get_u32le(job + webcam_request::frame_ms));
  // The larger scale wins: a viewer asking for 1 among 10 records gets 4.
  record->scale = std::max(clamp_requested_scale(get_u32le(job + webcam_request::scale)),
                           webcam_scale_bound(webcam_module().broadcast.size()));
  record->quality = clamp_requested_quality(get_u32le(job + webcam_request::quality));
  // The viewer starts without a reference, so the encoder must drop its own for the next frame to
  // be decodable alone.
  if (first) free_webcam_session_codec(session);
  if (interval_passed(*record, now)) try_to_send(*record, now);
  return 0;
}

int32_t treat_reply_webcam_image(uint32_t connection, uint32_t size, const uint8_t* job) {
  if (size < webcam_reply_header_size || size - webcam_reply_header_size > webcam_frame_limit) {
    write_trace("webcam reply of %u bytes on connection %u refused\n", size, connection);
    return -1;
  }
  int32_t session = int32_t(connection);
  uint8_t first = job[webcam_reply::first];
  uint32_t scale = get_u32le(job + webcam_reply::scale);
  uint32_t frame_bytes = size - webcam_reply_header_size;
  bool pending = false;
  uint16_t peer = 0;
  {
    std::lock_guard<std::mutex> hold(webcam_module().lock);
    webcam_view_peer* record = find_view_session(session);
    if (!record) return -1;
    uint32_t now = now_ms();
    pending = first != 0 && frame_bytes == 0;
    record->pending = pending;
    if (pending) record->pending_since = now;
    // A direct reply pushes the relay back by 10 s, even an empty one, so the relay is asked only
    // after the peer falls silent.
    record->relay_not_before = now + webcam_relay_delay_ms;
    if (first || frame_bytes == 0) free_webcam_session_codec(session);
    peer = record->peer;
  }
  if (pending) return 0;
  // Sent before decoding so that the next frame can be on its way meanwhile.
  request_webcam_image(session, 0);
  if (frame_bytes == 0) return 0;
  rgba_image picture;
  if (uncompress_webcam_image(job + webcam_reply::frame, frame_bytes, session, scale, picture) != 0) {
    write_trace("webcam frame of peer %u did not decode - asking for a new start\n", uint32_t(peer));
    // The failed decode may have left the state half changed, so it is dropped, and first = 1
    // makes the broadcaster drop its reference as well.
    free_webcam_session_codec(session);
    request_webcam_image(session, 1);
    return 0;
  }
  show_picture(peer, std::move(picture), session);
  return 0;
}

int32_t treat_reply_ask_relay_image(uint32_t, uint32_t size, const uint8_t* job) {
  if (size < ask_relay_reply_header_size || size - ask_relay_reply_header_size > relay_picture_limit) {
    write_trace("relayed webcam picture of %u bytes dropped\n", size);
    return 0;
  }
  uint16_t peer = get_u16le(job + ask_relay_reply::peer);
  bool show = false;
  int32_t session = -1;
  {
    std::lock_guard<std::mutex> hold(webcam_module().lock);
    webcam_view_peer* record = find_view_peer(peer);
    if (!record) return 0;
    uint32_t now = now_ms();
    record->ask_relay = 1;
    // If a direct reply has moved relay_not_before ahead since the ask, the relayed picture is no
    // longer wanted and is not shown.
    if (!in_future(record->relay_not_before, now)) {
      record->relay_not_before = now + webcam_relay_interval_ms;
      show = true;
    }
    // Kept even when the picture is not shown, because the next ask sends the latest token back.
    record->relay_token = get_u32le(job + ask_relay_reply::token);
    session = record->session;
  }
  uint32_t picture_bytes = size - ask_relay_reply_header_size;
  if (!show || picture_bytes == 0) return 0;
  rgba_image picture;
  if (!decode_relay_picture(job + ask_relay_reply::picture, picture_bytes, picture)) {
    write_trace("relayed webcam picture of peer %u did not decode - dropped\n", uint32_t(peer));
    return 0;
  }
  caption_relay_picture(picture, language_index);
  show_picture(peer, std::move(picture), session);
  return 0;
}

int32_t treat_request_relay_image(uint32_t connection, const uint8_t*) {
  webcam_capture& capture = the_webcam_capture();
  const rgba_image* frame = nullptr;
  int32_t slot = -1;
  rgba_image small;
  if (acquire_capture_frame(capture, frame, slot) >= 0) small = shrink_relay_picture(*frame);
  // The frame is read from the slot, so the shrink comes first; without a frame small stays empty
  // and the reply carries its type alone.
  release_capture_frame(capture, slot);
  std::vector<uint8_t> job(4);
  put_u32le(job.data(), REPLY_TYPE_RELAY_IMAGE);
  if (std::optional<std::vector<uint8_t>> jpeg = encode_relay_picture(small))
    job.insert(job.end(), jpeg->begin(), jpeg->end());
  client_io().put_job(channel_number{7}, connection_number{connection}, job.data(), uint32_t(job.size()));
  return 0;
}

void webcam_session_closed(uint32_t connection) {
  int32_t session = int32_t(connection);
  std::lock_guard<std::mutex> hold(webcam_module().lock);
  free_webcam_session_codec(session);
  if (webcam_broadcast_peer* record = find_broadcast_session(session)) {
    record->session = -1;
    record->punch_countdown = 0;
    record->punch_backoff = 1;
  }
  if (webcam_view_peer* record = find_view_session(session)) {
    record->session = -1;
    connect_view_peer(*record, now_ms());
    // Set even if the connect failed; the poll also wants a session of 0 or more before it sends
    // the first request.
    record->pending = 1;
    record->pending_since = now_ms();
  }
}

void poll_webcam_tasks() {
  webcam_module_state& module = webcam_module();
  // The flag is atomic, so an idle client leaves here without taking the lock.
  if (!module.active) return;
  std::lock_guard<std::mutex> hold(module.lock);
  uint32_t now = now_ms();
  for (webcam_broadcast_peer& record : module.broadcast) {
    if (record.session < 0)
      punch_towards(record);
    else if (record.pending && interval_passed(record, now))
      try_to_send(record, now);
  }
  for (webcam_view_peer& record : module.view) {
    if (record.session < 0) connect_view_peer(record, now);
    // A connection opened in this pass has pending_since set to now and so waits out the delay
    // before its first request. Clearing pending keeps the request from being repeated on each
    // poll.
    if (record.pending && record.session >= 0 && now - record.pending_since >= webcam_first_request_delay_ms) {
      request_webcam_image(record.session, 1);
      record.pending = 0;
    }
    if (record.ask_relay && !in_future(record.relay_not_before, now)) {
      send_ask_relay(record);
      record.ask_relay = 0;
    }
  }
}

void reset_webcam_sessions() {
  webcam_module_state& module = webcam_module();
  std::lock_guard<std::mutex> hold(module.lock);
  // Connections are closed while the records still name them; clearing the lists first would lose
  // their numbers.
  for (const webcam_broadcast_peer& record : module.broadcast)
    if (record.session >= 0) client_io().disconnect_session(connection_number{uint32_t(record.session)}, false);
  for (const webcam_view_peer& record : module.view)
    if (record.session >= 0) client_io().disconnect_session(connection_number{uint32_t(record.session)}, false);
  module.broadcast.clear();
  module.view.clear();
  module.active = false;
  forget_shared_frames();
}

void bind_webcam_sessions() {
  client_webcam_session_hooks hooks;
  hooks.reset_sessions = reset_webcam_sessions;
  hooks.poll = poll_webcam_tasks;
  hooks.session_closed = webcam_session_closed;
  hooks.avatar_gone = end_webcam_peer;
  hooks.view_webcam = treat_event_view_webcam;
  hooks.request_image = treat_request_webcam_image;
  hooks.reply_image = treat_reply_webcam_image;
  hooks.reply_ask_relay = treat_reply_ask_relay_image;
  hooks.request_relay = treat_request_relay_image;
  set_client_webcam_session_hooks(hooks);
}

}  // namespace tavrin
