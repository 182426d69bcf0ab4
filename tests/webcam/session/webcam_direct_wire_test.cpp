// The direct webcam exchange over the real transport on loopback: this
// process's webcam module broadcasts (its channel-7 jobs through the client
// core's dispatcher, its poll every 16 ms on a thread of the test), a viewer
// and a stranger are transports of their own bound to other loopback
// addresses. The server's introduction is the EVENT_TYPE_VIEW_WEBCAM job
// that the server would send, handed to the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/server_connection.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "tests/support/wait_ceiling.h"
#include "transport/datagram_port.h"
#include "transport/job_types.h"
#include "transport/transport.h"
#include "transport/transport_io.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/codec_state.h"
#include "webcam/frame_decoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"
#include "webcam/session/webcam_peers.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"
#include "webcam/webcam_chunk.h"

namespace tavrin {
namespace {

constexpr uint16_t viewer_id = 0x0421, broadcaster_id = 0x0812;
// The server's connection as the client core knows it: a number the
// broadcaster's transport never hands out here.
constexpr uint32_t server_number = 1000;

uint32_t loopback(uint8_t last) { return (127u << 24) | last; }

// A peer on its own transport, bound to 127.0.0.`last` alone.
class wire_peer {
 public:
  int32_t start(const std::filesystem::path& folder, uint8_t last, uint16_t port) {
    std::filesystem::create_directories(folder);
    if (port_.open(port, udp_families::ipv4_only, loopback(last)) != 0) return -1;
    transport_options options;
    options.folder = folder.string();
    options.port = &port_;
    return net_.init(port, true, options);
  }
  int32_t connect(uint16_t port) {
    connection_ = net_.net_connect(make_ipv4_mapped(127, 0, 0, 1), port);
    return connection_;
  }
  void send(const std::vector<uint8_t>& job) {
    net_.put_job(channel_number{7}, connection_number{uint32_t(connection_)}, job);
  }
  // The next channel-7 job within the ceiling; empty when the connection
  // ended first or nothing came.
  std::vector<uint8_t> receive() {
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline) {
      connection_number c{};
      get_job_result r = net_.get_job(channel_number{7}, c, job, 50);
      if (r == job_received) return job;
      if (r == job_connection_lost || r == job_connection_finished) return {};
    }
    return {};
  }

 private:
  udp_datagram_port port_;
  transport net_;
  int32_t connection_ = -1;
};

std::vector<uint8_t> frame_request(uint8_t first, uint16_t requester) {
  std::vector<uint8_t> job(webcam_request_size);
  put_u32le(job.data(), REQUEST_TYPE_WEBCAM_IMAGE);
  job[webcam_request::first] = first;
  put_u16le(&job[webcam_request::requester], requester);
  put_u32le(&job[webcam_request::frame_ms], 0);
  put_u32le(&job[webcam_request::scale], 1);
  put_u32le(&job[webcam_request::quality], 70);
  return job;
}

std::vector<uint8_t> view_event(uint16_t peer, uint8_t start, uint8_t last, uint16_t port) {
  std::vector<uint8_t> job(view_webcam_event_size);
  put_u32le(job.data(), EVENT_TYPE_VIEW_WEBCAM);
  put_u16le(&job[view_webcam_event::peer], peer);
  job[view_webcam_event::start] = start;
  job[view_webcam_event::broadcast] = 1;
  net_address address = make_ipv4_mapped(127, 0, 0, last);
  std::memcpy(&job[view_webcam_event::address], address.bytes, 16);
  put_u16le(&job[view_webcam_event::port], port);
  return job;
}

std::vector<uint8_t> camera_bgrx(uint32_t n) {
  std::vector<uint8_t> pixels(size_t(640) * 360 * 4);
  for (uint32_t y = 0; y < 360; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      uint8_t* p = &pixels[(size_t(y) * 640 + x) * 4];
      bool square = x >= 20 * n && x < 20 * n + 40 && y >= 100 && y < 140;
      p[0] = square ? 240 : uint8_t(x / 3);
      p[1] = square ? 240 : uint8_t(y / 2);
      p[2] = square ? 30 : uint8_t((x + y) / 5);
      p[3] = 0;
    }
  return pixels;
}

rgba_image picture_of(const webcam_codec_state& state) {
  webcam_codec_state scratch;
  rgba_image picture;
  if (copy_webcam_codec_state(state, scratch) != 0) return picture;
  dequantize_webcam_planes(scratch);
  webcam_planes_to_image(scratch, picture);
  return picture;
}

class WebcamDirectWire : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::path(testing::TempDir()) / ("tavrin_webcam_wire_" + std::to_string(process_id()));
    std::filesystem::remove_all(base_);
    const uint16_t base_port = uint16_t(20000 + (process_id() * 13u) % 20000u);
    broadcaster_port_ = base_port;
    viewer_port_ = uint16_t(base_port + 1);
    stranger_port_ = uint16_t(base_port + 2);
    std::filesystem::create_directories(base_ / "broadcaster");
    ASSERT_EQ(broadcaster_port_socket_.open(broadcaster_port_, udp_families::ipv4_only, loopback(1)), 0);
    transport_options options;
    options.folder = (base_ / "broadcaster").string();
    options.port = &broadcaster_port_socket_;
    ASSERT_EQ(broadcaster_.init(broadcaster_port_, true, options), 0);
    io_ = std::make_unique<real_transport_io>(broadcaster_);
    set_client_io(io_.get());
    set_server_connection(int32_t(server_number), {make_ipv4_mapped(127, 0, 0, 9), 13000});
    own_session_id = broadcaster_id;
    bind_webcam_sessions();
    reset_webcam_sessions();
    webcam_capture& capture = the_webcam_capture();
    capture.state = 1;
    capture.width = 640;
    capture.height = 360;
    capture.frame_bytes = 640 * 4 * 360;
    ASSERT_EQ(viewer_.start(base_ / "viewer", 2, viewer_port_), 0);
    ASSERT_EQ(stranger_.start(base_ / "stranger", 3, stranger_port_), 0);
    running_ = true;
    channel7_ = std::thread([this] { run_channel_7(); });
  }
  void TearDown() override {
    running_ = false;
    if (channel7_.joinable()) channel7_.join();
    reset_webcam_sessions();
    the_webcam_capture().state = -1;
    set_client_webcam_session_hooks({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
  }
  // The broadcaster's channel-7 thread: jobs through the dispatcher, a lost
  // connection reported, the poll every 16 ms.
  void run_channel_7() {
    std::vector<uint8_t> job;
    while (running_) {
      connection_number c{};
      get_job_result r = io_->get_job(channel_number{7}, c, job, 16);
      if (r == job_received) {
        if (dispatch_client_job(7, to_index(c), job) == client_job_outcome::handled)
          io_->mark_connection_established(c);
        else
          io_->disconnect_session(c, false);
      } else if (r == job_connection_lost) {
        webcam_session_closed(to_index(c));
      }
      poll_webcam_tasks();
    }
  }
  void introduce(const std::vector<uint8_t>& event) {
    ASSERT_EQ(dispatch_client_job(4, server_number, event), client_job_outcome::handled);
  }
  void capture_frame(uint32_t n) {
    std::vector<uint8_t> pixels = camera_bgrx(n);
    camera_stream_format format{camera_pixels::bgrx, 640, 360, 640 * 4};
    ASSERT_TRUE(store_capture_frame(the_webcam_capture(), format, {pixels.data(), pixels.size()}));
  }
  int32_t served_session() {
    std::lock_guard<std::mutex> hold(webcam_module().lock);
    webcam_broadcast_peer* record = find_broadcast_peer(viewer_id);
    return record ? record->session : -2;
  }

  std::filesystem::path base_;
  uint16_t broadcaster_port_ = 0, viewer_port_ = 0, stranger_port_ = 0;
  udp_datagram_port broadcaster_port_socket_;
  transport broadcaster_;
  std::unique_ptr<real_transport_io> io_;
  wire_peer viewer_, stranger_;
  std::atomic<bool> running_{false};
  std::thread channel7_;
};

TEST_F(WebcamDirectWire, FramesReachTheViewerOneRequestAtATimeAStrangerNamingItGetsNothingAndTheStopClosesTheBroadcastersEnd) {
  introduce(view_event(viewer_id, 1, 2, viewer_port_));
  ASSERT_GE(viewer_.connect(broadcaster_port_), 0);
  webcam_codec_state decoder;

  auto one_frame = [&](uint32_t n, uint8_t first) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    capture_frame(n);
    viewer_.send(frame_request(first, viewer_id));
    std::vector<uint8_t> reply = viewer_.receive();
    ASSERT_GT(reply.size(), webcam_reply_header_size);
    ASSERT_EQ(get_u32le(reply.data()), REPLY_TYPE_WEBCAM_IMAGE);
    EXPECT_EQ(reply[webcam_reply::first], first);
    EXPECT_EQ(get_u32le(&reply[webcam_reply::scale]), 8u) << "one viewer: 1280 x 720";
    if (first) free_webcam_codec_state(decoder);
    webcam_chunk_chain chain = wrap_webcam_frame(reply.data() + webcam_reply::frame,
                                                 uint32_t(reply.size() - webcam_reply::frame));
    ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
    rgba_image shown = picture_of(decoder);
    int32_t session = served_session();
    ASSERT_GE(session, 0);
    rgba_image reference;
    {
      std::lock_guard<std::mutex> hold(webcam_module().lock);
      reference = picture_of(webcam_session_of(session)->codec);
    }
    EXPECT_EQ(shown.width, 1280u);
    EXPECT_TRUE(shown.pixels == reference.pixels) << "the decoded frame is the broadcaster's reference";
  };
  for (uint32_t n = 0; n < 4; ++n) one_frame(n, n == 0 ? 1 : 0);
  const int32_t viewer_session = served_session();

  // A stranger naming the viewer, from another address: the empty reply.
  ASSERT_GE(stranger_.connect(broadcaster_port_), 0);
  capture_frame(4);
  stranger_.send(frame_request(1, viewer_id));
  std::vector<uint8_t> refused = stranger_.receive();
  ASSERT_EQ(refused.size(), webcam_reply_header_size);
  EXPECT_EQ(refused[webcam_reply::first], 1);
  EXPECT_EQ(get_u32le(&refused[webcam_reply::scale]), 0u);
  EXPECT_EQ(served_session(), viewer_session) << "the viewer's session is not taken over";
  for (uint32_t n = 5; n < 7; ++n) one_frame(n, 0);

  // The server's stop (each end gets its own and closes its end; the
  // viewer's is the module's close_receiver): the broadcaster's end of the
  // direct connection goes and its record with it.
  introduce(view_event(viewer_id, 0, 2, viewer_port_));
  EXPECT_EQ(served_session(), -2) << "no broadcast record left";
  auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
  while (io_->is_connection_active(connection_number{uint32_t(viewer_session)}) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(io_->is_connection_active(connection_number{uint32_t(viewer_session)}));
}

}  // namespace
}  // namespace tavrin
