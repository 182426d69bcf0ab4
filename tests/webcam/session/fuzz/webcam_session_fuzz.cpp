// libFuzzer target: the webcam sessions' five channel-4 and channel-7
// handlers, with the poll, disconnect reports and camera frames between
// them, over a fake transport and clock (see session_fuzz_steps.h for the
// steps an input holds).
//
// Each input starts from an empty module: the lists emptied, every codec
// freed, the client event queue drained, no camera picture. The handlers
// must never crash, trip a sanitizer or allocate more than a frame's planes
// at the largest size (ctest passes -malloc_limit_mb); every job they send
// must stay within its stated size.
//
// Built with clang by the test build (target webcam_session_fuzz) and run by
// ctest briefly over the seeds of webcam_session_seeds. By hand:
//   ./tests/webcam/session/webcam_session_fuzzer -malloc_limit_mb=64 corpus_dir
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "client/core/client_events.h"
#include "client/core/server_connection.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "tests/webcam/session/fuzz/session_fuzz_steps.h"
#include "transport/job_types.h"
#include "transport/transport_io.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_relay_picture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {

[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}

// The two values the handlers read from the login and the frame clock; the
// fuzz build links neither (they bring the whole client core), so it gives
// them here.
std::atomic<uint16_t> own_session_id{99};
uint32_t frame_time_average() { return 33; }

transport_io& fuzz_transport();
// Never reached while the fuzz transport is set; the real transport stays
// out of the build.
transport_io& process_transport_io() { return fuzz_transport(); }
// Only the program's binding of the handlers calls it; the target calls the
// handlers itself.
void set_client_webcam_session_hooks(const client_webcam_session_hooks&) {}

}  // namespace tavrin

namespace {

using namespace tavrin;
namespace fz = tavrin::session_fuzz;

[[noreturn]] void fail(const char* what, uint32_t value) {
  std::fprintf(stderr, "webcam session fuzz: %s (%u)\n", what, value);
  std::abort();
}

// The largest job each handler may send.
uint32_t job_limit(uint32_t type) {
  switch (type) {
    case REPLY_TYPE_WEBCAM_IMAGE: return webcam_reply_header_size + webcam_frame_limit;
    case REPLY_TYPE_RELAY_IMAGE: return 4 + relay_picture_limit;
    case REQUEST_TYPE_WEBCAM_IMAGE: return webcam_request_size;
    case REQUEST_TYPE_ASK_RELAY_IMAGE: return ask_relay_request_size;
    default: return 0;
  }
}

class fuzz_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number, const uint8_t* job, uint32_t size) override {
    if (size < 4) fail("job without a type", size);
    uint32_t type = get_u32le(job);
    if (size > job_limit(type)) fail("job above its stated size", type);
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 16; }
  uint32_t tick_count() override { return now; }
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    uint32_t n = to_index(connection);
    const server_place& place = n == fz::server_session                                      ? fz::server_place_of_test
                                : n >= fz::first_connection && n < fz::first_connection + 4 ? fz::peer_place
                                                                                              : fz::stranger_place;
    address = place.address;
    port = place.port;
  }
  int32_t net_connect(const net_address&, uint16_t) override {
    int32_t connection = int32_t(fz::first_connection + next % fz::connection_count);
    next += 1;
    return connection;
  }
  void request_punch_hole(const net_address&, uint16_t) override {}

  uint32_t now = 5000;
  uint32_t next = 0;
};

fuzz_io io;

// A shown picture holds its pixels; with TAVRIN_FUZZ_VERBOSE set, each is
// named on standard error (to see what a seed reaches).
void check_shown_picture(uint16_t peer, rgba_image picture, int32_t connection) {
  if (picture.width > 4096 || picture.height > 4096 ||
      picture.pixels.size() != size_t(picture.width) * picture.height * 4)
    fail("picture shown with a wrong size", picture.width);
  if (std::getenv("TAVRIN_FUZZ_VERBOSE"))
    std::fprintf(stderr, "shown: peer %u, %u x %u, connection %d\n", uint32_t(peer), picture.width, picture.height,
                 connection);
}

}  // namespace

namespace tavrin {
transport_io& fuzz_transport() { return io; }
}  // namespace tavrin

namespace {

void start_input() {
  set_client_io(&io);
  set_server_connection(int32_t(fz::server_session), fz::server_place_of_test);
  set_webcam_session_display({check_shown_picture, nullptr, nullptr});
  io.now = 5000;
  io.next = 0;
  reset_webcam_sessions();
  for (int32_t c = 0; c < int32_t(webcam_session_count); ++c) {
    free_webcam_session_codec(c);
    webcam_session_of(c)->coded_scale = 0;
  }
  drop_client_events(client_event_view_webcam);
  webcam_capture& capture = the_webcam_capture();
  capture.state = 1;
  capture.width = 640;
  capture.height = 360;
  capture.frame_bytes = 640 * 4 * 360;
}

std::vector<uint8_t> padded(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t size) {
  std::vector<uint8_t> job(std::max(size, length));
  std::copy_n(payload, length, job.data());
  put_u32le(job.data(), type);
  return job;
}

std::vector<uint8_t> typed(const uint8_t* payload, uint32_t length, uint32_t type) {
  std::vector<uint8_t> job(payload, payload + length);
  if (job.size() >= 4) put_u32le(job.data(), type);
  return job;
}

void store_camera_picture(const uint8_t* payload, uint32_t length) {
  fz::store_camera_picture(length > 0 ? payload[0] : 0, length > 1 ? payload[1] : 0, length > 2 ? payload[2] : 0);
}

void run_step(uint8_t kind, uint32_t connection, const uint8_t* payload, uint32_t length) {
  switch (kind % fz::step_kinds) {
    case fz::view_event: {
      std::vector<uint8_t> job = padded(payload, length, EVENT_TYPE_VIEW_WEBCAM, view_webcam_event_size);
      treat_event_view_webcam(job.data());
      break;
    }
    case fz::request_image: {
      std::vector<uint8_t> job = padded(payload, length, REQUEST_TYPE_WEBCAM_IMAGE, webcam_request_size);
      treat_request_webcam_image(connection, job.data());
      break;
    }
    case fz::reply_image: {
      std::vector<uint8_t> job = typed(payload, length, REPLY_TYPE_WEBCAM_IMAGE);
      if (treat_reply_webcam_image(connection, uint32_t(job.size()), job.data()) < 0) webcam_session_closed(connection);
      break;
    }
    case fz::reply_relay: {
      std::vector<uint8_t> job = typed(payload, length, REPLY_TYPE_ASK_RELAY_IMAGE);
      treat_reply_ask_relay_image(fz::server_session, uint32_t(job.size()), job.data());
      break;
    }
    case fz::request_relay: {
      std::vector<uint8_t> job = padded(payload, length, REQUEST_TYPE_RELAY_IMAGE, 4);
      treat_request_relay_image(fz::server_session, job.data());
      break;
    }
    case fz::poll:
      io.now += length > 0 ? uint32_t(payload[0]) * 16 : 10000;
      poll_webcam_tasks();
      break;
    case fz::closed: webcam_session_closed(connection); break;
    case fz::capture: store_camera_picture(payload, length); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_input();
  size_t at = 0;
  while (size - at >= fz::step_header_size) {
    uint8_t kind = data[at];
    uint32_t connection = fz::first_connection + data[at + 1] % fz::connection_count;
    uint32_t length = uint32_t(data[at + 2]) | uint32_t(data[at + 3]) << 8;
    at += fz::step_header_size;
    if (length > size - at) break;
    run_step(kind, connection, data + at, length);
    at += length;
  }
  reset_webcam_sessions();
  the_webcam_capture().state = -1;  // no capture thread to wait for at exit
  return 0;
}
