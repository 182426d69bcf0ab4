// Writes the seeds of the webcam session fuzz target into the folder named
// on the command line: step rows (session_fuzz_steps.h) whose frame and
// relay replies were recorded from this module's own broadcaster side, so
// that the fuzzer starts from jobs the handlers accept.
//   viewer.seed       a view started, frames from the broadcaster, the relay
//                     after 10 s, a stop
//   broadcaster.seed  65 viewers and then one more introduced, requests with first 1 and 0,
//                     camera pictures between them, a spoofed connection, a
//                     relay request, a disconnect
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client/core/client_login.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "tests/webcam/session/fuzz/session_fuzz_steps.h"
#include "transport/job_types.h"
#include "transport/transport_io.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"

namespace {

using namespace tavrin;
namespace fz = tavrin::session_fuzz;

// The ids must stay outside the crowd's 100 to 164 and differ from own_session_id, which main sets
// to 99, so that each peer is a separate one.
constexpr uint16_t viewer_peer = 7, broadcaster_peer = 5;

// A transport that delivers nothing and keeps a copy of each job put. The recording calls the
// handlers directly and then reads their output back through taken_of.
class recording_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  // The bytes are copied because the pointer belongs to the caller, while the jobs are read only
  // after the handler has returned.
  void put_job(channel_number, connection_number, const uint8_t* job, uint32_t size) override {
    jobs.emplace_back(job, job + size);
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 16; }
  uint32_t tick_count() override { return now; }
  // Each connection reports the place that view_event writes into its events, so a request on
  // connection 40 comes from the address its viewer was introduced with.
  void get_connection_address(connection_number, net_address& address, uint16_t& port) override {
    address = fz::peer_place.address;
    port = fz::peer_place.port;
  }
  int32_t net_connect(const net_address&, uint16_t) override { return int32_t(fz::first_connection); }
  void request_punch_hole(const net_address&, uint16_t) override {}

  // Hands out the recorded jobs of one type and forgets the others as well, so a second type can't
  // be asked for afterwards. Each call therefore covers only what was put since the one before,
  // and a returned job has at least its 4 type bytes.
  std::vector<std::vector<uint8_t>> taken_of(uint32_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (const std::vector<uint8_t>& job : jobs)
      if (job.size() >= 4 && get_u32le(job.data()) == type) out.push_back(job);
    jobs.clear();
    return out;
  }

  // The clock starts at 5000, as the target's does, and moves only when the recording adds to it.
  uint32_t now = 5000;
  std::vector<std::vector<uint8_t>> jobs;
};

// Bytes not set here stay zero. The type is filled in because the recording passes this job
// straight to the handler; in a seed, the target writes it again.
std::vector<uint8_t> view_event(uint16_t peer, uint8_t start, uint8_t broadcast) {
  std::vector<uint8_t> job(view_webcam_event_size);
  put_u32le(job.data(), EVENT_TYPE_VIEW_WEBCAM);
  put_u16le(&job[view_webcam_event::peer], peer);
  job[view_webcam_event::start] = start;
  job[view_webcam_event::broadcast] = broadcast;
  std::memcpy(&job[view_webcam_event::address], fz::peer_place.address.bytes, 16);
  put_u16le(&job[view_webcam_event::port], fz::peer_place.port);
  return job;
}

// The 33 ms equals the frame time average that the fuzz target supplies.
std::vector<uint8_t> frame_request(uint8_t first, uint32_t scale) {
  std::vector<uint8_t> job(webcam_request_size);
  put_u32le(job.data(), REQUEST_TYPE_WEBCAM_IMAGE);
  job[webcam_request::first] = first;
  put_u16le(&job[webcam_request::requester], viewer_peer);
  put_u32le(&job[webcam_request::frame_ms], 33);
  put_u32le(&job[webcam_request::scale], scale);
  put_u32le(&job[webcam_request::quality], 75);
  return job;
}


// 65 other viewers introduced: frames are then served at scale 1 (160 x 90),
// which keeps each run of the target short.
constexpr uint16_t crowd_first = 100, crowd_size = 65;

// Each step takes 4 header bytes and the event's 26, so the crowd fills 65 x 30 = 1950 bytes of a
// seed. The connection byte is 0 because the target ignores it for view events.
void append_crowd(std::vector<uint8_t>& seed) {
  for (uint16_t n = 0; n < crowd_size; ++n)
    fz::append_step(seed, fz::view_event, 0, view_event(uint16_t(crowd_first + n), 1, 1));
}

struct recorded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> relay_picture;
};

// This module as the broadcaster with the crowd: three 320 x 180 camera
// pictures served to the viewer at scale 1, and the relay picture of the
// last.
recorded record_broadcaster_replies(recording_io& io) {
  recorded out;
  for (uint16_t n = 0; n < crowd_size; ++n) treat_event_view_webcam(view_event(uint16_t(crowd_first + n), 1, 1).data());
  treat_event_view_webcam(view_event(viewer_peer, 1, 1).data());
  // The first two bytes give 16 x (1 + 19) = 320 by 9 x (1 + 19) = 180. The third changes the
  // gradient, so no two pictures are alike.
  const uint8_t pictures[][3] = {{19, 19, 1}, {19, 19, 5}, {19, 19, 9}};
  for (uint32_t n = 0; n < 3; ++n) {
    fz::store_camera_picture(pictures[n][0], pictures[n][1], pictures[n][2]);
    io.now += 100;
    // Only the first request has its first flag set; the later two continue the same stream, so
    // the recorded frames have to be replayed in this order.
    treat_request_webcam_image(fz::first_connection, frame_request(n == 0 ? 1 : 0, 1).data());
    io.now += 100;
    poll_webcam_tasks();
    // Taken after both the request and the poll, so a frame is caught whichever of the two calls
    // puts it.
    for (std::vector<uint8_t>& frame : io.taken_of(REPLY_TYPE_WEBCAM_IMAGE)) out.frames.push_back(frame);
  }
  uint8_t relay_request[4];
  put_u32le(relay_request, REQUEST_TYPE_RELAY_IMAGE);
  treat_request_relay_image(fz::server_session, relay_request);
  std::vector<std::vector<uint8_t>> relayed = io.taken_of(REPLY_TYPE_RELAY_IMAGE);
  // The 4 type bytes are cut off, since viewer_seed puts the picture behind a different reply's
  // header. With no relay job the picture stays empty, which main reports as a failure.
  if (!relayed.empty()) out.relay_picture.assign(relayed.back().begin() + 4, relayed.back().end());
  reset_webcam_sessions();
  return out;
}

// Replays the recorded replies to the module as a viewer. The frames come on connection byte 0,
// which is connection 40, the first one the target's net_connect hands out after its start.
std::vector<uint8_t> viewer_seed(const recorded& replies) {
  std::vector<uint8_t> seed;
  fz::append_step(seed, fz::view_event, 0, view_event(broadcaster_peer, 1, 0));
  // Poll payloads count 16 ms units: 20 moves the clock on by 320 ms, and the 2 after each frame
  // by 32 ms.
  fz::append_step(seed, fz::poll, 0, {20});
  for (const std::vector<uint8_t>& frame : replies.frames) {
    fz::append_step(seed, fz::reply_image, 0, frame);
    fz::append_step(seed, fz::poll, 0, {2});
  }
  // An empty payload is the 10 s step, not a step of zero.
  fz::append_step(seed, fz::poll, 0, {});
  std::vector<uint8_t> relay(ask_relay_reply_header_size);
  put_u32le(relay.data(), REPLY_TYPE_ASK_RELAY_IMAGE);
  put_u16le(&relay[ask_relay_reply::peer], broadcaster_peer);
  put_u32le(&relay[ask_relay_reply::token], 1);
  relay.insert(relay.end(), replies.relay_picture.begin(), replies.relay_picture.end());
  fz::append_step(seed, fz::reply_relay, 0, relay);
  // 70 x 16 = 1120 ms pass before the same relay reply, with the same token, arrives a second
  // time.
  fz::append_step(seed, fz::poll, 0, {70});
  fz::append_step(seed, fz::reply_relay, 0, relay);
  fz::append_step(seed, fz::view_event, 0, view_event(broadcaster_peer, 0, 0));
  return seed;
}

// Needs no recording, as these requests are built by hand. The camera picture is stored before the
// first request, so that a frame is there to serve.
std::vector<uint8_t> broadcaster_seed() {
  std::vector<uint8_t> seed;
  append_crowd(seed);
  fz::append_step(seed, fz::capture, 0, {19, 19, 3});
  fz::append_step(seed, fz::view_event, 0, view_event(viewer_peer, 1, 1));
  fz::append_step(seed, fz::request_image, 0, frame_request(1, 1));
  fz::append_step(seed, fz::poll, 0, {4});
  fz::append_step(seed, fz::capture, 0, {19, 19, 7});
  // Asks for scale 2 where the first request asked for 1, with the first flag clear.
  fz::append_step(seed, fz::request_image, 0, frame_request(0, 2));
  fz::append_step(seed, fz::poll, 0, {4});
  // Connection byte 4 becomes connection 44, which the target reports as reached from
  // stranger_place and not from the introduced address.
  fz::append_step(seed, fz::request_image, 4, frame_request(1, 1));
  // The payload can be empty because the target pads this job to 4 bytes and writes the type
  // itself.
  fz::append_step(seed, fz::request_relay, 0, {});
  fz::append_step(seed, fz::closed, 0, {});
  fz::append_step(seed, fz::poll, 0, {1});
  return seed;
}

// Binary mode keeps the bytes from newline translation. A file that can't be opened leaves the
// stream failed, so the result is false.
bool write_seed(const std::filesystem::path& path, const std::vector<uint8_t>& seed) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: webcam_session_seeds <folder>\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  // A folder that already exists is no error; one that can't be created ends the program with an
  // exception.
  std::filesystem::create_directories(folder);
  recording_io io;
  // The transport, server connection, session id and capture state are all set before the first
  // handler runs, with the same values the target uses.
  set_client_io(&io);
  set_server_connection(int32_t(fz::server_session), fz::server_place_of_test);
  own_session_id = 99;
  the_webcam_capture().state = 1;
  recorded replies = record_broadcaster_replies(io);
  // The module held a pointer to the local io, so it is cleared once the recording is done;
  // building the seeds below only assembles bytes.
  set_client_io(nullptr);
  the_webcam_capture().state = -1;  // no capture thread to wait for at exit
  // One frame for each of the three pictures and a relay picture are required before either file
  // is written, so an incomplete recording leaves earlier seeds as they were.
  if (replies.frames.size() != 3 || replies.relay_picture.empty()) {
    std::fprintf(stderr, "webcam_session_seeds: %zu frames and %zu relay bytes recorded\n", replies.frames.size(),
                 replies.relay_picture.size());
    return 1;
  }
  if (!write_seed(folder / "viewer.seed", viewer_seed(replies)) ||
      !write_seed(folder / "broadcaster.seed", broadcaster_seed()))
    return 1;
  return 0;
}
