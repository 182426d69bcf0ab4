// webcam_peer: one logged-in client's webcam module in a process of its own,
// for the tests that run two of them against a server process.
//
//   webcam_peer <server port> <local IPv4 last byte> <local port> <folder>
//
// Logs in to the server at 127.0.0.1 from 127.0.0.<last>:<local port> with a
// fresh account, binds the webcam sessions to that transport and runs them:
// the channel-4 view events and the channel-7 webcam jobs through the client
// core's dispatcher, the poll every 16 ms. Commands are lines appended to
// <folder>/commands.txt:
//   capture      a 30 fps synthetic camera of 640 x 360 starts and the
//                webcam is announced on (START_STOP_WEBCAM)
//   view <id>    REQUEST_TYPE_VIEW_WEBCAM {id, 1}; unview <id>: {id, 0}
//   hold         direct frame replies are held back as they arrive;
//                release: they are handed on in order
//   clock <ms>   the module's clock moves on by that much
//   frames <ms>  the client's frame time average becomes <ms> (as if it drew
//                a frame every <ms>), which its frame requests carry
//   quit
// Reports are lines on standard output:
//   id <n>                                   logged in with session id n
//   introduced <peer> <start> <broadcast>    an EVENT_TYPE_VIEW_WEBCAM
//   sent <connection> <first> <w> <h> <crc> <clock>
//                                            a frame put, as its viewer
//                                            decodes it (this side's
//                                            reference picture)
//   shown <peer> <w> <h> <crc> <clock> <band> a picture shown; band is the
//                                            colour of the caption band's
//                                            first pixel (relayed pictures)
//   request <connection> <first> <frame ms>  a frame request put
//   outstanding                              a request put while another
//                                            was unanswered
//   ask_relay <peer>, disconnect <connection>, relay_served
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/mouse_input.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/crypto/crc32.h"
#include "platform/clock.h"
#include "protocol/jobs_webcams.h"
#include "tests/server/services/loopback_login.h"
#include "tests/webcam/capture/synthetic_camera.h"
#include "transport/job_types.h"
#include "transport/transport_io.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"

namespace {

using namespace tavrin;

// The session entry that decodes this side's own frames, as its viewer does.
constexpr int32_t reference_session = int32_t(webcam_session_count) - 1;

std::atomic<uint32_t> clock_offset{0};

void report(const char* format, auto... values) {
  std::printf(format, values...);
  std::printf("\n");
  std::fflush(stdout);
}

uint32_t picture_crc(const rgba_image& picture) {
  uint32_t crc = 0;
  crc32_update(crc, picture.pixels.data(), picture.pixels.size());
  return crc;
}

// The webcam module's transport face: the process transport with the
// module's clock moved on by clock_offset, and every webcam job put,
// disconnection and frame request reported.
class peer_io final : public transport_io {
 public:
  explicit peer_io(transport& net) : real_(net) {}
  get_job_result get_job(channel_number channel, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    return real_.get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job, uint32_t size) override {
    note_put(to_index(connection), job, size);
    real_.put_job(channel, connection, job, size);
  }
  void disconnect_session(connection_number connection, bool requested) override {
    report("disconnect %u", to_index(connection));
    real_.disconnect_session(connection, requested);
  }
  void mark_connection_established(connection_number n) override { real_.mark_connection_established(n); }
  void request_output_room(channel_number c, connection_number n) override { real_.request_output_room(c, n); }
  void close_connection_after_output(connection_number n, uint32_t ms) override {
    real_.close_connection_after_output(n, ms);
  }
  void begin_job_batch(channel_number c) override { real_.begin_job_batch(c); }
  void end_job_batch(channel_number c) override { real_.end_job_batch(c); }
  bool is_connection_active(connection_number n) override { return real_.is_connection_active(n); }
  uint32_t used_connection_count() override { return real_.used_connection_count(); }
  uint32_t tick_count() override { return real_.tick_count() + clock_offset.load(); }
  void get_connection_address(connection_number n, net_address& address, uint16_t& port) override {
    real_.get_connection_address(n, address, port);
  }
  int32_t net_connect(const net_address& address, uint16_t port) override { return real_.net_connect(address, port); }
  void request_punch_hole(const net_address& address, uint16_t port) override {
    real_.request_punch_hole(address, port);
  }

  // A direct frame reply arrived on the connection.
  void reply_arrived(uint32_t connection) { unanswered_[connection] = false; }

 private:
  void note_put(uint32_t connection, const uint8_t* job, uint32_t size) {
    uint32_t type = get_u32le(job);
    if (type == REQUEST_TYPE_WEBCAM_IMAGE) {
      if (unanswered_[connection]) report("outstanding");
      unanswered_[connection] = true;
      report("request %u %u %u", connection, uint32_t(job[webcam_request::first]),
             get_u32le(job + webcam_request::frame_ms));
    } else if (type == REPLY_TYPE_WEBCAM_IMAGE && size >= webcam_reply_header_size) {
      note_frame(connection, job, size);
    } else if (type == REQUEST_TYPE_ASK_RELAY_IMAGE) {
      report("ask_relay %u", uint32_t(get_u16le(job + 4)));
    } else if (type == REPLY_TYPE_RELAY_IMAGE) {
      report("relay_served");
    }
  }
  void note_frame(uint32_t connection, const uint8_t* job, uint32_t size) {
    uint8_t first = job[webcam_reply::first];
    uint32_t bytes = size - webcam_reply_header_size;
    if (first || bytes == 0) free_webcam_session_codec(reference_session);
    if (bytes == 0) return;
    rgba_image picture;
    if (uncompress_webcam_image(job + webcam_reply::frame, bytes, reference_session,
                                get_u32le(job + webcam_reply::scale), picture) != 0) {
      report("sent %u %u 0 0 0 %u", connection, uint32_t(first), tick_count());
      return;
    }
    report("sent %u %u %u %u %08x %u", connection, uint32_t(first), picture.width, picture.height,
           picture_crc(picture), tick_count());
  }

  real_transport_io real_;
  std::map<uint32_t, bool> unanswered_;
};

// The synthetic bars at 30 frames a second.
class paced_camera final : public camera_device {
 public:
  paced_camera() {
    format_.pixels = camera_pixels::bgrx;
    format_.width = 640;
    format_.height = 360;
    format_.stride = 640 * 4;
  }
  const camera_stream_format& format() const override { return format_; }
  frame_wait next_frame(uint32_t, camera_frame& frame) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    pixels_ = synthetic_bgrx_frame(640, 360, number_++);
    frame = {pixels_.data(), pixels_.size()};
    return frame_wait::got;
  }
  void give_back() override {}

 private:
  camera_stream_format format_;
  std::vector<uint8_t> pixels_;
  uint32_t number_ = 0;
};

std::unique_ptr<camera_device> open_paced_camera(std::u16string_view, uint32_t, uint32_t, std::string&) {
  return std::make_unique<paced_camera>();
}

void show_picture(uint16_t peer, rgba_image picture, int32_t) {
  uint32_t band = 0;
  if (picture.width > 0 && picture.height >= 5)
    band = get_u32le(&picture.pixels[size_t(picture.height - 5) * picture.width * 4]) & 0xFFFFFFu;
  report("shown %u %u %u %08x %u %06x", uint32_t(peer), picture.width, picture.height, picture_crc(picture),
         client_io().tick_count(), band);
}

void send_server_job(test::loopback_client& client, uint8_t channel, std::vector<uint8_t> job) {
  client.send(channel, job);
}

std::vector<uint8_t> view_request(uint16_t id, uint8_t on) {
  std::vector<uint8_t> job(7);
  put_u32le(job.data(), REQUEST_TYPE_VIEW_WEBCAM);
  put_u16le(job.data() + 4, id);
  job[6] = on;
  return job;
}

struct peer_state {
  bool holding = false;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> held;
  bool quit = false;
};

void run_command(const std::string& line, test::loopback_client& client, peer_io& io, peer_state& state) {
  unsigned value = 0;
  if (line == "capture") {
    set_camera_opener(open_paced_camera);
    if (start_webcam_capture(the_webcam_capture(), u"Synthetic bars", 640, 360) != 0) report("capture_failed");
    std::vector<uint8_t> job(5);
    put_u32le(job.data(), REQUEST_TYPE_START_STOP_WEBCAM);
    job[4] = 1;
    send_server_job(client, 4, job);
    report("capturing");
  } else if (std::sscanf(line.c_str(), "view %u", &value) == 1) {
    send_server_job(client, 4, view_request(uint16_t(value), 1));
  } else if (std::sscanf(line.c_str(), "unview %u", &value) == 1) {
    send_server_job(client, 4, view_request(uint16_t(value), 0));
  } else if (line == "hold") {
    state.holding = true;
  } else if (line == "release") {
    state.holding = false;
  } else if (std::sscanf(line.c_str(), "clock %u", &value) == 1) {
    clock_offset += value;
  } else if (std::sscanf(line.c_str(), "frames %u", &value) == 1) {
    static uint32_t frame_clock = 0;
    for (int n = 0; n < 64; ++n) update_frame_time_average(frame_clock += value);
  } else if (line == "quit") {
    state.quit = true;
  }
  (void)io;
}

// New lines of the command file since the last call.
std::vector<std::string> new_commands(const std::filesystem::path& file, size_t& done) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (n++ < done) continue;
    out.push_back(line);
  }
  done = n;
  return out;
}

// As the client's channel threads do: a handled job establishes its
// connection, any other outcome ends it.
void hand_on(uint8_t channel, uint32_t connection, const std::vector<uint8_t>& job, peer_io& io) {
  if (channel == 7 && received_job_type(job) == REPLY_TYPE_WEBCAM_IMAGE) io.reply_arrived(connection);
  if (dispatch_client_job(channel, connection, job) == client_job_outcome::handled)
    io.mark_connection_established(connection_number{connection});
  else
    io.disconnect_session(connection_number{connection}, false);
}

// One pass over the channels: view events, the channel-7 webcam jobs and
// connection ends; everything else is drained unread (this process has no
// client cache or world behind the other handlers).
void take_jobs(transport& net, peer_io& io, peer_state& state) {
  std::vector<uint8_t> job;
  for (uint8_t channel = 0; channel < 8; ++channel) {
    connection_number connection{};
    for (int n = 0; n < 64; ++n) {
      get_job_result r = net.get_job(channel_number{channel}, connection, job, 0);
      if (r == job_time_out) break;
      uint32_t c = to_index(connection);
      if (r == job_connection_lost && channel == 7 && !is_server_session(c)) webcam_session_closed(c);
      if (r != job_received) continue;
      uint32_t type = received_job_type(job);
      if (channel == 4 && type == EVENT_TYPE_VIEW_WEBCAM && job.size() >= view_webcam_event_size)
        report("introduced %u %u %u", uint32_t(get_u16le(&job[4])), uint32_t(job[6]), uint32_t(job[7]));
      bool webcam_job = (channel == 4 && type == EVENT_TYPE_VIEW_WEBCAM) ||
                        (channel == 7 && (type == REQUEST_TYPE_WEBCAM_IMAGE || type == REPLY_TYPE_WEBCAM_IMAGE ||
                                          type == REPLY_TYPE_ASK_RELAY_IMAGE || type == REQUEST_TYPE_RELAY_IMAGE));
      if (!webcam_job) continue;
      if (channel == 7 && type == REPLY_TYPE_WEBCAM_IMAGE && state.holding) {
        state.held.emplace_back(c, job);
        continue;
      }
      hand_on(channel, c, job, io);
    }
  }
  while (!state.holding && !state.held.empty()) {
    hand_on(7, state.held.front().first, state.held.front().second, io);
    state.held.pop_front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: webcam_peer <server port> <local last byte> <local port> <folder>\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  uint16_t server_port = uint16_t(std::atoi(argv[1]));
  uint8_t last = uint8_t(std::atoi(argv[2]));
  uint16_t local_port = uint16_t(std::atoi(argv[3]));
  std::filesystem::path folder = argv[4];
  std::filesystem::create_directories(folder);

  std::unique_ptr<test::client_account> account = test::make_client_account(1024);
  test::loopback_client client;
  if (client.connect(folder.string(), server_port, local_port, (127u << 24) | last) != 0) {
    report("connect_failed");
    return 1;
  }
  test::response_fields fields;
  fields.port = server_port;
  fields.new_token[0] = last;
  if (client.log_in(*account, fields).empty()) {
    report("login_failed");
    return 1;
  }
  transport& net = client.net();
  peer_io io(net);
  set_client_io(&io);
  set_server_connection(client.connection(), {make_ipv4_mapped(127, 0, 0, 1), server_port});
  own_session_id = client.session_id();
  bind_webcam_sessions();
  set_webcam_session_display({show_picture, nullptr, nullptr});
  report("id %u", uint32_t(client.session_id()));

  peer_state state;
  size_t commands_done = 0;
  auto next_poll = std::chrono::steady_clock::now();
  while (!state.quit) {
    for (const std::string& line : new_commands(folder / "commands.txt", commands_done))
      run_command(line, client, io, state);
    take_jobs(net, io, state);
    if (std::chrono::steady_clock::now() >= next_poll) {
      poll_webcam_tasks();
      next_poll += std::chrono::milliseconds(16);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reset_webcam_sessions();
  stop_webcam_capture(the_webcam_capture());
  set_client_io(nullptr);
  return 0;
}
