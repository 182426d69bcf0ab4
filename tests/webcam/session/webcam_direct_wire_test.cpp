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
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/server_connection.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "images/resample.h"
#include "platform/system_info.h"
#include "tests/support/wait_ceiling.h"
#include "transport/datagram_port.h"
#include "transport/job_types.h"
#include "transport/transport.h"
#include "transport/transport_io.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/codec_state.h"
#include "webcam/frame_encoder.h"
#include "webcam/frame_decoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"
#include "webcam/session/webcam_peers.h"
#include "webcam/session/webcam_relay_picture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"
#include "webcam/webcam_chunk.h"

namespace tavrin {
namespace {

// Runs the webcam module of this process against real transports on loopback, first as the
// broadcaster (WebcamDirectWire), then as the viewer (WebcamViewerWire). In each fixture a thread
// takes channel-7 jobs from the client's transport, hands them to the dispatcher and polls the
// module, while the test thread plays the remote ends through wire_peer. The module, the client io
// and the own session id are process-wide, so SetUp binds them before the thread starts and
// TearDown joins the thread before unbinding them. What the two threads share is read under the
// module's lock or shown_lock.
constexpr uint16_t viewer_id = 0x0421, broadcaster_id = 0x0812;
// The server's connection as the client core knows it: a number the
// broadcaster's transport never hands out here.
constexpr uint32_t server_number = 1000;

// The address is a plain number with 127 in the top byte: loopback(2) is 0x7F000002.
uint32_t loopback(uint8_t last) { return (127u << 24) | last; }

// A peer on its own transport, bound to 127.0.0.`last` alone.
class wire_peer {
 public:
  // The port is opened before init because the options hand the transport a pointer to it. A
  // failed open gives -1; otherwise the result is that of init.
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
  // For a peer that was connected to rather than connecting itself: the number is the one
  // receive_from gave.
  void send_to(uint32_t connection, const std::vector<uint8_t>& job) {
    net_.put_job(channel_number{7}, connection_number{connection}, job);
  }
  // The next channel-7 job from any connection within the ceiling, and its
  // connection; empty when nothing came.
  std::vector<uint8_t> receive_from(uint32_t& connection) {
    // Unlike receive, this loop does not stop at a lost or finished connection; it goes on until a
    // job comes or the ceiling passes.
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline) {
      connection_number c{};
      if (net_.get_job(channel_number{7}, c, job, 50) == job_received) {
        connection = to_index(c);
        return job;
      }
    }
    return {};
  }
  // The next channel-7 job within the ceiling; empty when the connection
  // ended first or nothing came.
  std::vector<uint8_t> receive() {
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline) {
      connection_number c{};
      // Waits in slices of 50 ms, so the deadline is looked at between them and a silent peer
      // cannot hang the test.
      get_job_result r = net_.get_job(channel_number{7}, c, job, 50);
      if (r == job_received) return job;
      if (r == job_connection_lost || r == job_connection_finished) return {};
    }
    return {};
  }

 private:
  // Declared before net_, so it is destroyed after the transport that holds a pointer to it.
  udp_datagram_port port_;
  transport net_;
  int32_t connection_ = -1;
};

// The job starts zero-filled, so any byte not set here goes out as 0. The requester is only what
// the sender claims, which lets the stranger name the viewer's id.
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

// peer, last and port describe the other end as the module is to know it: its session id, the last
// byte of its loopback address and its port.
std::vector<uint8_t> view_event(uint16_t peer, uint8_t start, uint8_t last, uint16_t port) {
  std::vector<uint8_t> job(view_webcam_event_size);
  put_u32le(job.data(), EVENT_TYPE_VIEW_WEBCAM);
  put_u16le(&job[view_webcam_event::peer], peer);
  job[view_webcam_event::start] = start;
  // Casts the receiving client as the broadcaster; the viewer's test sets this byte to 0 after the
  // call.
  job[view_webcam_event::broadcast] = 1;
  net_address address = make_ipv4_mapped(127, 0, 0, last);
  std::memcpy(&job[view_webcam_event::address], address.bytes, 16);
  put_u16le(&job[view_webcam_event::port], port);
  return job;
}

// A gradient with a 40-pixel square that moves 20 pixels to the right per n, so neighbouring
// frames differ: n = 3 covers columns 60 to 99. From n = 32 on the square starts at column 640,
// outside the picture, and the frames would all be alike.
std::vector<uint8_t> camera_bgrx(uint32_t n) {
  std::vector<uint8_t> pixels(size_t(640) * 360 * 4);
  for (uint32_t y = 0; y < 360; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      uint8_t* p = &pixels[(size_t(y) * 640 + x) * 4];
      bool square = x >= 20 * n && x < 20 * n + 40 && y >= 100 && y < 140;
      // The gradients stay within a byte: at most 639 / 3 = 213, 359 / 2 = 179 and (639 + 359) / 5
      // = 199.
      p[0] = square ? 240 : uint8_t(x / 3);
      p[1] = square ? 240 : uint8_t(y / 2);
      p[2] = square ? 30 : uint8_t((x + y) / 5);
      p[3] = 0;
    }
  return pixels;
}

// Works on a copy, since dequantizing changes the planes and the state passed in must remain the
// reference for the next frame. If the copy fails the picture is empty.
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
    // The process id spreads test processes over ports 20000 to 39999, with the next two ports for
    // the peers: id 1000 gives 13000 % 20000, so 33000, 33001 and 33002.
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
    // No camera is opened. The capture's fields are filled in by hand to match what camera_bgrx
    // makes, 640 * 4 * 360 = 921600 bytes a frame, and capture_frame then stores pictures
    // directly.
    capture.state = 1;
    capture.width = 640;
    capture.height = 360;
    capture.frame_bytes = 640 * 4 * 360;
    ASSERT_EQ(viewer_.start(base_ / "viewer", 2, viewer_port_), 0);
    ASSERT_EQ(stranger_.start(base_ / "stranger", 3, stranger_port_), 0);
    // Set before the thread starts, or its loop could end at once.
    running_ = true;
    channel7_ = std::thread([this] { run_channel_7(); });
  }
  void TearDown() override {
    running_ = false;
    // The join comes before the resets, since the thread uses the io and the module until it ends.
    // When an assertion in SetUp fails, TearDown still runs and the thread may never have started,
    // hence the test for joinable.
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
      // The wait is at most 16 ms, so the poll below also runs when no job comes and a cleared
      // running_ is soon noticed. A job ends the wait early, so polls can follow each other faster
      // than that.
      get_job_result r = io_->get_job(channel_number{7}, c, job, 16);
      if (r == job_received) {
        // Only a job the dispatcher handled marks its connection as established; any other outcome
        // drops the connection.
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
  // Dispatches on the test's thread while the channel-7 thread keeps running, so the module is
  // entered from both. When it returns, the event has been handled.
  void introduce(const std::vector<uint8_t>& event) {
    ASSERT_EQ(dispatch_client_job(4, server_number, event), client_job_outcome::handled);
  }
  void capture_frame(uint32_t n) {
    std::vector<uint8_t> pixels = camera_bgrx(n);
    camera_stream_format format{camera_pixels::bgrx, 640, 360, 640 * 4};
    ASSERT_TRUE(store_capture_frame(the_webcam_capture(), format, {pixels.data(), pixels.size()}));
  }
  int32_t served_session() {
    // The channel-7 thread can change or remove the record at any moment, so it is looked up and
    // read under one hold of the lock. A result of -2 means there is no record.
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

// The order matters: the viewer's decoder carries its state from frame to frame, so the frames
// after the stranger's attempt decode only if the broadcaster's state for the viewer was left
// alone.
TEST_F(WebcamDirectWire, FramesReachTheViewerOneRequestAtATimeAStrangerNamingItGetsNothingAndTheStopClosesTheBroadcastersEnd) {
  introduce(view_event(viewer_id, 1, 2, viewer_port_));
  ASSERT_GE(viewer_.connect(broadcaster_port_), 0);
  webcam_codec_state decoder;

  // A failed ASSERT inside this lambda leaves only the lambda, not the test, so later frames still
  // run and may fail as a consequence of the first.
  auto one_frame = [&](uint32_t n, uint8_t first) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    capture_frame(n);
    viewer_.send(frame_request(first, viewer_id));
    std::vector<uint8_t> reply = viewer_.receive();
    // A reply of the bare header size is the refusal, so a served frame must be longer.
    ASSERT_GT(reply.size(), webcam_reply_header_size);
    ASSERT_EQ(get_u32le(reply.data()), REPLY_TYPE_WEBCAM_IMAGE);
    EXPECT_EQ(reply[webcam_reply::first], first);
    // The request asks for scale 1, yet the reply is expected to carry 8. The sizes are multiples
    // of 160 x 90, so 8 gives 1280 x 720.
    EXPECT_EQ(get_u32le(&reply[webcam_reply::scale]), 8u) << "one viewer: 1280 x 720";
    // A first frame is coded without an earlier one, so whatever the decoder held is dropped
    // before decoding.
    if (first) free_webcam_codec_state(decoder);
    webcam_chunk_chain chain = wrap_webcam_frame(reply.data() + webcam_reply::frame,
                                                 uint32_t(reply.size() - webcam_reply::frame));
    ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
    rgba_image shown = picture_of(decoder);
    int32_t session = served_session();
    ASSERT_GE(session, 0);
    rgba_image reference;
    {
      // The lock covers the copying and conversion only. The one request sent has been answered
      // and the next is not out yet, so the session's codec state still belongs to frame n.
      std::lock_guard<std::mutex> hold(webcam_module().lock);
      reference = picture_of(webcam_session_of(session)->codec);
    }
    EXPECT_EQ(shown.width, 1280u);
    EXPECT_TRUE(shown.pixels == reference.pixels) << "the decoded frame is the broadcaster's reference";
  };
  for (uint32_t n = 0; n < 4; ++n) one_frame(n, n == 0 ? 1 : 0);
  // Kept for two later checks: that the stranger did not take the session over, and that this
  // connection closes after the stop, when the record no longer gives its number.
  const int32_t viewer_session = served_session();

  // A stranger naming the viewer, from another address: the empty reply.
  ASSERT_GE(stranger_.connect(broadcaster_port_), 0);
  // A new picture is stored before the stranger asks, so its empty reply is not for want of a
  // frame.
  capture_frame(4);
  stranger_.send(frame_request(1, viewer_id));
  std::vector<uint8_t> refused = stranger_.receive();
  ASSERT_EQ(refused.size(), webcam_reply_header_size);
  EXPECT_EQ(refused[webcam_reply::first], 1);
  EXPECT_EQ(get_u32le(&refused[webcam_reply::scale]), 0u);
  EXPECT_EQ(served_session(), viewer_session) << "the viewer's session is not taken over";
  // These requests carry first = 0, so each frame builds on the viewer's earlier ones. Had the
  // stranger's first = 1 reset that state, the pictures would no longer match.
  for (uint32_t n = 5; n < 7; ++n) one_frame(n, 0);

  // The server's stop (each end gets its own and closes its end; the
  // viewer's is the module's close_receiver): the broadcaster's end of the
  // direct connection goes and its record with it.
  introduce(view_event(viewer_id, 0, 2, viewer_port_));
  EXPECT_EQ(served_session(), -2) << "no broadcast record left";
  auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
  // The record is gone once the event has been handled, but the connection may close later, so it
  // is polled up to the ceiling.
  while (io_->is_connection_active(connection_number{uint32_t(viewer_session)}) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(io_->is_connection_active(connection_number{uint32_t(viewer_session)}));
}

// The transport's face with the module's clock moved on by the test (the
// transport itself keeps the system's clock).
class clocked_io final : public transport_io {
 public:
  // The offset is kept by reference, so a change the test makes counts at the next tick_count, and
  // the atomic must outlive this object.
  clocked_io(transport& net, const std::atomic<uint32_t>& offset) : real_(net), offset_(offset) {}
  get_job_result get_job(channel_number channel, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    return real_.get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job, uint32_t size) override {
    real_.put_job(channel, connection, job, size);
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    real_.disconnect_session(connection, immediate);
  }
  void request_output_room(channel_number channel, connection_number connection) override {
    real_.request_output_room(channel, connection);
  }
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override {
    real_.close_connection_after_output(connection, delay_ms);
  }
  void begin_job_batch(channel_number channel) override { real_.begin_job_batch(channel); }
  void end_job_batch(channel_number channel) override { real_.end_job_batch(channel); }
  bool is_connection_active(connection_number connection) override { return real_.is_connection_active(connection); }
  uint32_t used_connection_count() override { return real_.used_connection_count(); }
  // Unsigned addition wraps around as the tick count itself does, so only differences between
  // ticks mean anything.
  uint32_t tick_count() override { return real_.tick_count() + offset_.load(); }
  void mark_connection_established(connection_number connection) override {
    real_.mark_connection_established(connection);
  }
  bool is_connection_proven(connection_number connection) override { return real_.is_connection_proven(connection); }
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    real_.get_connection_address(connection, address, port);
  }
  int32_t net_connect(const net_address& address, uint16_t port) override { return real_.net_connect(address, port); }
  void request_punch_hole(const net_address& address, uint16_t port) override {
    real_.request_punch_hole(address, port);
  }

 private:
  real_transport_io real_;
  const std::atomic<uint32_t>& offset_;
};

// This process's module views: a raw broadcaster on 127.0.0.2 codes frames
// with the codec, a raw "server" on 127.0.0.3 answers relay requests. The
// module's clock is the transport's, moved on by the test.
struct shown_picture {
  uint16_t peer;
  rgba_image picture;
  int32_t connection;
};
// Guards shown: the display callback appends to it as the module delivers pictures, while the
// test's thread counts and reads them.
std::mutex shown_lock;
std::vector<shown_picture> shown;

size_t shown_count() {
  std::lock_guard<std::mutex> hold(shown_lock);
  return shown.size();
}

// The condition is tested before the deadline, so one that already holds returns at once.
// Conditions here take shown_lock or the module's lock themselves, so the caller must hold
// neither: a std::mutex cannot be locked twice by one thread.
bool wait_for(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WebcamViewerWire : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::path(testing::TempDir()) / ("tavrin_webcam_view_" + std::to_string(process_id()));
    std::filesystem::remove_all(base_);
    // Ports 20500 to 40499, plus two for the peers; process id 1000 gives 17000 % 20000, so 37500
    // to 37502.
    const uint16_t base_port = uint16_t(20500 + (process_id() * 17u) % 20000u);
    viewer_port_ = base_port;
    broadcaster_port_ = uint16_t(base_port + 1);
    server_port_ = uint16_t(base_port + 2);
    std::filesystem::create_directories(base_ / "viewer");
    ASSERT_EQ(socket_.open(viewer_port_, udp_families::ipv4_only, loopback(1)), 0);
    transport_options options;
    options.folder = (base_ / "viewer").string();
    options.port = &socket_;
    ASSERT_EQ(net_.init(viewer_port_, true, options), 0);
    io_ = std::make_unique<clocked_io>(net_, offset_);
    set_client_io(io_.get());
    own_session_id = viewer_id;
    bind_webcam_sessions();
    reset_webcam_sessions();
    {
      std::lock_guard<std::mutex> hold(shown_lock);
      shown.clear();
    }
    set_webcam_session_display({[](uint16_t peer, rgba_image picture, int32_t connection) {
                                  std::lock_guard<std::mutex> hold(shown_lock);
                                  shown.push_back({peer, std::move(picture), connection});
                                },
                                nullptr, nullptr});
    ASSERT_EQ(broadcaster_.start(base_ / "broadcaster", 2, broadcaster_port_), 0);
    ASSERT_EQ(server_.start(base_ / "server", 3, server_port_), 0);
    // Here the server connection is a real one, since the relay requests must arrive at server_.
    // It is registered before the thread starts, so the first poll already finds it.
    server_connection_ = net_.net_connect(make_ipv4_mapped(127, 0, 0, 3), server_port_);
    ASSERT_GE(server_connection_, 0);
    set_server_connection(server_connection_, {make_ipv4_mapped(127, 0, 0, 3), server_port_});
    running_ = true;
    channel7_ = std::thread([this] { run_channel_7(); });
  }
  void TearDown() override {
    running_ = false;
    if (channel7_.joinable()) channel7_.join();
    reset_webcam_sessions();
    set_webcam_session_display({});
    set_client_webcam_session_hooks({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
  }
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
  // The broadcaster's answer to one request: frame n coded against its
  // reference at the request's scale and quality.
  void answer(uint32_t connection, const std::vector<uint8_t>& request, uint32_t n) {
    uint32_t scale = get_u32le(&request[webcam_request::scale]);
    uint32_t quality = get_u32le(&request[webcam_request::quality]);
    // A first request means the viewer starts without a reference, so this end drops its own too.
    // Otherwise the two would code against different pictures.
    if (request[webcam_request::first]) free_webcam_codec_state(reference_);
    std::vector<uint8_t> bgrx = camera_bgrx(n);
    rgba_image camera;
    camera.width = 640;
    camera.height = 360;
    camera.pixels.resize(bgrx.size());
    for (size_t i = 0; i < bgrx.size(); i += 4) {
      // The codec takes RGBA, so blue and red change places and the unused fourth byte becomes an
      // opaque 255.
      camera.pixels[i] = bgrx[i + 2];
      camera.pixels[i + 1] = bgrx[i + 1];
      camera.pixels[i + 2] = bgrx[i];
      camera.pixels[i + 3] = 255;
    }
    rgba_image picture;
    // Scale 1 gives 160 x 90 and scale 8 gives 1280 x 720.
    ASSERT_EQ(shrink_image_to_fit(camera, 160 * scale, 90 * scale, 0xFF000000u, false, picture, false, true), 0);
    webcam_codec_state work;
    ASSERT_EQ(image_to_webcam_planes(picture, work), 0);
    quantize_webcam_planes(quality, work);
    webcam_chunk_chain chain;
    // Quality 70 gives 64 - 10 / 2 = 59 and 32 - 10 / 4 = 30. The cast to signed matters above 80:
    // at 90 the unsigned difference wraps, the cast turns it into -10, and the results are 69 and
    // 34.
    ASSERT_EQ(huff_encode_dct_image(work, reference_, 64 - int32_t(80 - quality) / 2,
                                    32 - int32_t(80 - quality) / 4, chain),
              0);
    std::vector<uint8_t> reply(webcam_reply_header_size);
    put_u32le(reply.data(), REPLY_TYPE_WEBCAM_IMAGE);
    reply[webcam_reply::first] = request[webcam_request::first];
    put_u32le(&reply[webcam_reply::scale], scale);
    // Each chunk counts only up to its used length; the buffer behind it may be longer.
    for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get())
      reply.insert(reply.end(), link->bytes.begin(), link->bytes.begin() + link->used);
    broadcaster_.send_to(connection, reply);
  }
  // Returns a copy, so the caller can look at it without the lock. With no record it is a default
  // one, which a waiting condition simply sees as not there yet.
  webcam_view_peer view_record() {
    std::lock_guard<std::mutex> hold(webcam_module().lock);
    webcam_view_peer* record = find_view_peer(broadcaster_id);
    return record ? *record : webcam_view_peer{};
  }

  std::filesystem::path base_;
  uint16_t viewer_port_ = 0, broadcaster_port_ = 0, server_port_ = 0;
  // Declared before io_, which refers to it, so it is destroyed later.
  std::atomic<uint32_t> offset_{0};
  udp_datagram_port socket_;
  transport net_;
  std::unique_ptr<clocked_io> io_;
  wire_peer broadcaster_, server_;
  int32_t server_connection_ = -1;
  webcam_codec_state reference_;
  std::atomic<bool> running_{false};
  std::thread channel7_;
};

TEST_F(WebcamViewerWire, DirectFramesThenTheRelayAfterTenSecondsAtMostOncePerSecondUntilDirectRepliesReturn) {
  std::vector<uint8_t> event = view_event(broadcaster_id, 1, 2, broadcaster_port_);
  event[view_webcam_event::broadcast] = 0;  // this client views
  ASSERT_EQ(dispatch_client_job(4, uint32_t(server_connection_), event), client_job_outcome::handled);

  // Direct frames: each request answered, the next one comes at once.
  uint32_t from = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    std::vector<uint8_t> request = broadcaster_.receive_from(from);
    ASSERT_EQ(request.size(), webcam_request_size);
    EXPECT_EQ(request[webcam_request::first], n == 0 ? 1 : 0);
    EXPECT_EQ(get_u16le(&request[webcam_request::requester]), viewer_id);
    answer(from, request, n);
    // Waiting for the picture before the next round also ensures that reference_ is compared while
    // both ends stand at frame n.
    ASSERT_TRUE(wait_for([&] { return shown_count() == n + 1; }));
    std::lock_guard<std::mutex> hold(shown_lock);
    EXPECT_EQ(shown.back().peer, broadcaster_id);
    EXPECT_EQ(shown.back().picture.width, 160u);
    EXPECT_TRUE(shown.back().picture.pixels == picture_of(reference_).pixels);
  }

  // Direct replies stop (the last request stays unanswered): 10 s later the
  // server's relay is asked; its picture is shown with the caption band, at
  // most once a second.
  std::vector<uint8_t> pending = broadcaster_.receive_from(from);
  ASSERT_EQ(pending.size(), webcam_request_size);
  const size_t direct_shown = shown_count();
  // Moves only the module's clock past the ten seconds; the transport's own timers do not see the
  // jump, so the connections stay up.
  offset_ += 10001;
  uint32_t server_side = 0;
  std::vector<uint8_t> ask = server_.receive_from(server_side);
  // Four bytes of type, two of peer id and four of token make ten. The reply starts with the same
  // layout, followed by the JPEG.
  ASSERT_EQ(ask.size(), 10u);
  ASSERT_EQ(get_u32le(ask.data()), REQUEST_TYPE_ASK_RELAY_IMAGE);
  EXPECT_EQ(get_u16le(&ask[4]), broadcaster_id);
  rgba_image camera;
  camera.width = 320;
  camera.height = 180;
  // Every byte is 200, so a value of 0 in the shown picture cannot come from the camera's picture.
  camera.pixels.assign(size_t(320) * 180 * 4, 200);
  std::optional<std::vector<uint8_t>> jpeg = encode_relay_picture(shrink_relay_picture(camera));
  ASSERT_TRUE(jpeg.has_value());
  std::vector<uint8_t> relay(10);
  put_u32le(relay.data(), REPLY_TYPE_ASK_RELAY_IMAGE);
  put_u16le(&relay[4], broadcaster_id);
  put_u32le(&relay[6], 5);
  relay.insert(relay.end(), jpeg->begin(), jpeg->end());
  server_.send_to(server_side, relay);
  ASSERT_TRUE(wait_for([&] { return shown_count() == direct_shown + 1; }));
  {
    std::lock_guard<std::mutex> hold(shown_lock);
    EXPECT_EQ(shown.back().picture.width, 160u);
    EXPECT_EQ(shown.back().picture.height, 90u);
    // The last pixel of a 160 x 90 picture: (89 * 160 + 159) * 4 = byte 57596.
    const uint8_t* band = &shown.back().picture.pixels[(size_t(89) * 160 + 159) * 4];
    EXPECT_EQ(band[0], 0) << "the bottom rows are the caption band";
  }
  // The same clock second: the next relay reply (token 6) only re-arms the
  // request; a second later the request carries that token and its reply
  // (token 7) is shown.
  ASSERT_TRUE(wait_for([&] { return view_record().ask_relay == 1; }));
  put_u32le(&relay[6], 6);
  server_.send_to(server_side, relay);
  // Waiting for the token first shows that the reply has been taken in, so the unchanged count
  // below is not just a reply still on its way.
  ASSERT_TRUE(wait_for([&] { return view_record().relay_token == 6; }));
  EXPECT_EQ(shown_count(), direct_shown + 1);
  offset_ += 1001;
  ask = server_.receive_from(server_side);
  ASSERT_EQ(ask.size(), 10u);
  EXPECT_EQ(get_u32le(&ask[6]), 6u) << "the token of the last reply";
  put_u32le(&relay[6], 7);
  server_.send_to(server_side, relay);
  ASSERT_TRUE(wait_for([&] { return shown_count() == direct_shown + 2; }));

  // Direct replies return: the relay is not asked for the next 10 s.
  answer(from, pending, 9);
  ASSERT_TRUE(wait_for([&] { return shown_count() == direct_shown + 3; }));
  webcam_view_peer record = view_record();
  // The difference is taken unsigned and read as signed, so it holds across a wrap of the clock,
  // and a time already past comes out negative instead of huge. The bound of 9000 leaves one
  // second for the test's own delay.
  EXPECT_GE(int32_t(record.relay_not_before - io_->tick_count()), 9000);
}

}  // namespace
}  // namespace tavrin
