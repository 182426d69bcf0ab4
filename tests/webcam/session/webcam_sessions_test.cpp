// The webcam sessions over a fake transport and clock: the broadcaster's
// request checks and pacing, the viewer's replies and relay fallback, hole
// punching, closed connections and the module reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "images/resample.h"
#include "tests/webcam/session/session_fake_io.h"
#include "transport/job_types.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/frame_encoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"
#include "webcam/session/webcam_peers.h"
#include "webcam/session/webcam_relay_picture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {
namespace {

// The id SetUp installs as this client's own session id. Requests the client sends carry it as
// requester, so a test that feeds such a request to the broadcaster side must first introduce a
// viewer with this id.
constexpr uint16_t own_id = 99;
// The viewer and the stranger share port 14000 and differ in address alone, so a request refused
// for the stranger is refused because of its address.
const server_place viewer_place{make_ipv4_mapped(198, 51, 100, 7), 14000};
const server_place stranger_place{make_ipv4_mapped(203, 0, 113, 9), 14000};
const server_place broadcaster_place{make_ipv4_mapped(198, 51, 100, 20), 15000};

// Builds the job the server sends to start or stop an exchange. With start 1, broadcast 1 makes
// the peer a viewer served by this client, and broadcast 0 makes this client view the peer. Bytes
// not set here stay zero because the vector is zero-filled.
std::vector<uint8_t> view_event(uint16_t peer, uint8_t start, uint8_t broadcast, const server_place& place) {
  std::vector<uint8_t> job(view_webcam_event_size);
  put_u32le(job.data(), EVENT_TYPE_VIEW_WEBCAM);
  put_u16le(&job[view_webcam_event::peer], peer);
  job[view_webcam_event::start] = start;
  job[view_webcam_event::broadcast] = broadcast;
  std::memcpy(&job[view_webcam_event::address], place.address.bytes, 16);
  put_u16le(&job[view_webcam_event::port], place.port);
  return job;
}

// Builds a viewer's request for one frame. The defaults ask for the smallest scale, the lowest
// accepted quality and no frame interval of the viewer's own, so a test names just the values it
// is about.
std::vector<uint8_t> frame_request(uint8_t first, uint16_t requester, uint32_t scale = 1, uint32_t quality = 70,
                                   uint32_t frame_ms = 0) {
  std::vector<uint8_t> job(webcam_request_size);
  put_u32le(job.data(), REQUEST_TYPE_WEBCAM_IMAGE);
  job[webcam_request::first] = first;
  put_u16le(&job[webcam_request::requester], requester);
  put_u32le(&job[webcam_request::frame_ms], frame_ms);
  put_u32le(&job[webcam_request::scale], scale);
  put_u32le(&job[webcam_request::quality], quality);
  return job;
}

// Builds a relay reply as a fixed header followed directly by the picture bytes. The picture has
// no length field here, so the handler has to derive its length from the job size it is given.
std::vector<uint8_t> relay_reply(uint16_t peer, uint32_t token, const std::vector<uint8_t>& picture) {
  std::vector<uint8_t> job(ask_relay_reply_header_size);
  put_u32le(job.data(), REPLY_TYPE_ASK_RELAY_IMAGE);
  put_u16le(&job[ask_relay_reply::peer], peer);
  put_u32le(&job[ask_relay_reply::token], token);
  job.insert(job.end(), picture.begin(), picture.end());
  return job;
}

// A camera picture whose content moves with n: a diagonal gradient and a
// bright square at column 16 n.
std::vector<uint8_t> camera_bgrx(uint32_t width, uint32_t height, uint32_t n) {
  // The cast comes first so that the product is computed in size_t rather than in 32 bits.
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      // The square is 24 pixels wide and covers rows 100 to 123. For width 640, n = 10 puts it at
      // columns 160 to 183; n = 40 wraps back to column 0, so frames n and n + 40 have the same
      // content.
      bool square = x >= (16 * n) % width && x < (16 * n) % width + 24 && y >= 100 && y < 124;
      p[0] = square ? 250 : uint8_t(x / 3);
      p[1] = square ? 250 : uint8_t(y / 2);
      p[2] = square ? 40 : uint8_t((x + y) / 5);
      p[3] = 0;
    }
  return pixels;
}

std::vector<uint8_t> type_only(uint32_t type) {
  std::vector<uint8_t> job(4);
  put_u32le(job.data(), type);
  return job;
}

struct shown_picture {
  uint16_t peer;
  rgba_image picture;
  int32_t connection;
};
// Filled by the display callback. It lives at namespace scope so that the callback needs no
// capture, which also means it outlives a test and SetUp has to clear it.
std::vector<shown_picture> shown;

class WebcamSessions : public ::testing::Test {
 protected:
  // The fake transport is installed before the reset, because the reset disconnects sessions
  // through the client io. The final io.clear() drops whatever the set-up itself recorded, so a
  // test starts with empty lists of connects, disconnects and jobs.
  void SetUp() override {
    set_client_io(&io);
    set_server_connection(3, io.server);
    own_session_id = own_id;
    shown.clear();
    set_webcam_session_display({[](uint16_t peer, rgba_image picture, int32_t connection) {
                                  shown.push_back({peer, std::move(picture), connection});
                                },
                                nullptr, nullptr});
    reset_webcam_sessions();
    // Codec states belong to connection numbers and can outlast a test. Tests reuse numbers such
    // as 40 and 50, so every slot is emptied here; otherwise a frame could be coded against a
    // picture from an earlier test.
    for (int32_t c = 0; c < int32_t(webcam_session_count); ++c) {
      free_webcam_session_codec(c);
      webcam_session_of(c)->coded_scale = 0;
    }
    drop_client_events(client_event_view_webcam);
    webcam_capture& capture = the_webcam_capture();
    // Makes the capture look started, with no camera behind it. The size has to match the 640 x
    // 360 BGRX frames that capture_frame stores: 640 * 4 * 360 = 921600 bytes each.
    capture.state = 1;
    capture.width = 640;
    capture.height = 360;
    capture.frame_bytes = 640 * 4 * 360;
    io.clear();
  }
  // Undoes SetUp in an order that matters: the reset runs while the fake transport is still
  // installed, and the io pointer is withdrawn before the fixture, which owns the fake, is
  // destroyed.
  void TearDown() override {
    reset_webcam_sessions();
    the_webcam_capture().state = -1;
    set_webcam_session_display({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
  }

  // Stores one camera frame, which is what lets the broadcaster answer a pending request. A failed
  // ASSERT here leaves this helper alone and not the calling test, so the test goes on and fails
  // later.
  void capture_frame(uint32_t n) {
    std::vector<uint8_t> pixels = camera_bgrx(640, 360, n);
    camera_stream_format format{camera_pixels::bgrx, 640, 360, 640 * 4};
    ASSERT_TRUE(store_capture_frame(the_webcam_capture(), format, {pixels.data(), pixels.size()}));
  }
  void event(const std::vector<uint8_t>& job) { ASSERT_EQ(treat_event_view_webcam(job.data()), 0); }
  // A viewer (peer) that the server introduced from `place`, reaching us on `connection`.
  void introduce_viewer(uint16_t peer, const server_place& place) { event(view_event(peer, 1, 1, place)); }
  // A request on `connection` from `place`, then the poll once the interval passed.
  void request_on(uint32_t connection, const server_place& place, const std::vector<uint8_t>& job) {
    // The remote address must be known before the handler runs, since the broadcaster compares it
    // with the address the server announced for the requester.
    io.remote[connection] = place;
    ASSERT_EQ(treat_request_webcam_image(connection, job.data()), 0);
    // Each call moves the clock by 40 ms and polls once, so a test about exact times has to
    // account for that or call the handler directly.
    io.now += 40;
    poll_webcam_tasks();
  }
  // Returns copies, so the replies stay usable after io.clear(). Filtering by connection keeps an
  // answer sent to one session from counting for another.
  std::vector<sent_job> replies_to(uint32_t connection) {
    std::vector<sent_job> out;
    for (const sent_job& s : io.jobs_of(REPLY_TYPE_WEBCAM_IMAGE))
      if (s.connection == connection) out.push_back(s);
    return out;
  }
  // Copies the record under the module lock, so the test holds no pointer into the list after the
  // lock is released. A missing record comes back as a default one, which tests recognise by peer
  // 0.
  webcam_broadcast_peer broadcast_record(uint16_t peer) {
    std::lock_guard<std::mutex> hold(webcam_module().lock);
    webcam_broadcast_peer* record = find_broadcast_peer(peer);
    return record ? *record : webcam_broadcast_peer{};
  }
  // The counterpart for the peers this client views, with the same locking and the same default
  // record when the peer is not in the list.
  webcam_view_peer view_record(uint16_t peer) {
    std::lock_guard<std::mutex> hold(webcam_module().lock);
    webcam_view_peer* record = find_view_peer(peer);
    return record ? *record : webcam_view_peer{};
  }

  session_fake_io io;
};

// Recognises the broadcaster's refusal: a bare header with first set and scale 0. A reply that
// carries a frame is longer than the header and has a nonzero scale.
bool is_not_ready_reply(const sent_job& reply) {
  return reply.job.size() == webcam_reply_header_size && reply.job[webcam_reply::first] == 1 &&
         get_u32le(&reply.job[webcam_reply::scale]) == 0;
}

// Runs one sequence of requests against viewer 7. The steps depend on each other: the session
// bound by one step is the state the next one starts from, so they cannot be reordered or run
// singly.
TEST_F(WebcamSessions, ARequestIsServedOnlyFromTheViewersAddressAndBindsTheSessionAtAFirstRequest) {
  introduce_viewer(7, viewer_place);
  event(view_event(5, 1, 0, viewer_place));  // this client views the same machine on connection 40
  capture_frame(0);

  struct step {
    const char* what;
    uint32_t connection;
    server_place from;
    uint16_t requester;
    uint8_t first;
    // Steps that expect silence or a refusal store a new frame first, so that the missing frame
    // cannot be explained by the camera having nothing new. The first step uses the frame stored
    // above.
    bool new_frame;
    int32_t frames_expected;     // frame replies on the connection, -1: the empty "not ready" reply
    // The connection bound to viewer 7 after the step. It stays 50 through the refused and ignored
    // requests, moves to 54 at the first request of the reconnecting viewer, and the late request
    // on 50 does not move it back.
    int32_t session_after;
    std::vector<uint32_t> disconnected;
  };
  const step steps[] = {
      {"first request from the viewer", 50, viewer_place, 7, 1, false, 1, 50, {}},
      {"a first = 0 request from another connection", 51, viewer_place, 7, 0, true, 0, 50, {}},
      {"the spoofed requester from another address", 52, stranger_place, 7, 1, true, -1, 50, {}},
      {"a requester that is not served", 53, viewer_place, 8, 1, true, -1, 50, {}},
      {"a request on the connection this client views on", 40, viewer_place, 7, 1, true, -1, 50, {}},
      {"the viewer reconnects", 54, viewer_place, 7, 1, true, 1, 54, {50}},
      {"the old connection again", 50, viewer_place, 7, 0, true, 0, 54, {}},
  };
  uint32_t n = 1;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    io.clear();
    if (s.new_frame) capture_frame(n++);
    request_on(s.connection, s.from, frame_request(s.first, s.requester));
    std::vector<sent_job> replies = replies_to(s.connection);
    // A refused request is still answered, with exactly one empty reply. That differs from the
    // steps with 0 frames, where nothing at all is sent on the connection.
    if (s.frames_expected < 0) {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_TRUE(is_not_ready_reply(replies[0]));
    } else {
      ASSERT_EQ(replies.size(), size_t(s.frames_expected));
      for (const sent_job& r : replies) EXPECT_GT(r.job.size(), webcam_reply_header_size);
    }
    EXPECT_EQ(broadcast_record(7).session, s.session_after);
    // The whole list is compared, so a step also fails if it disconnects something it should leave
    // alone. Only the move from 50 to 54 closes a connection, the old one.
    EXPECT_EQ(io.disconnects, s.disconnected);
  }
}

// The number of viewers sets a lower bound for the scale, and a valid larger request raises it:
// with 30 viewers, asking 1 gives 2 and asking 4 gives 4. Values that are no valid scale, such as
// 3 or 0xFFFFFFFF, fall back to the bound, 1 at 70 viewers. Quality is kept within 70 to 80. The
// picture is 160 * scale by 90 * scale, so scale 8 is 1280 x 720.
TEST_F(WebcamSessions, TheScaleFollowsTheNumberOfViewersAndRequestedValuesAreClamped) {
  struct row {
    uint32_t viewers;
    uint32_t scale, quality;
    uint32_t sent_scale, width, height, coded_quality;
  };
  const row rows[] = {
      {3, 1, 70, 8, 1280, 720, 70},   {30, 1, 75, 2, 320, 180, 75},      {30, 4, 80, 4, 640, 360, 80},
      {70, 3, 70, 1, 160, 90, 70},    {70, 0xFFFFFFFFu, 70, 1, 160, 90, 70}, {70, 1, 100, 1, 160, 90, 80},
      {70, 1, 0, 1, 160, 90, 70},     {70, 8, 255, 8, 1280, 720, 80},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.viewers << " viewers, scale " << r.scale << ", quality " << r.quality);
    reset_webcam_sessions();
    // Every row uses connection 50 again, so its codec state is freed along with the module reset
    // and no row starts from the picture coded for the row before.
    free_webcam_session_codec(50);
    for (uint16_t peer = 1; peer <= r.viewers; ++peer) {
      server_place place{make_ipv4_mapped(10, 1, uint8_t(peer >> 8), uint8_t(peer)), 14000};
      introduce_viewer(peer, place);
    }
    io.clear();
    capture_frame(r.viewers);
    request_on(50, server_place{make_ipv4_mapped(10, 1, 0, 1), 14000}, frame_request(1, 1, r.scale, r.quality));
    std::vector<sent_job> replies = replies_to(50);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(get_u32le(&replies[0].job[webcam_reply::scale]), r.sent_scale);
    // The session's codec state after sending shows the size and quality really used for coding,
    // which the reply header alone does not tell.
    const webcam_codec_state& reference = webcam_session_of(50)->codec;
    EXPECT_EQ(reference.width, r.width);
    EXPECT_EQ(reference.height, r.height);
    EXPECT_EQ(reference.quality, r.coded_quality);
  }
}

// Plays both ends of one exchange in a single client. Requests recorded on connection 40 are
// handed to the broadcaster side as if they arrived on 60, and the replies recorded on 60 are
// handed back to the viewer side on 40.
TEST_F(WebcamSessions, FramesFlowOneRequestAtATimeAndDecodeToTheBroadcastersReference) {
  // This client both views peer 7 (on the connection it opens) and
  // broadcasts to itself as seen from connection 60.
  event(view_event(7, 1, 0, broadcaster_place));
  ASSERT_EQ(io.connects.size(), 1u);
  // The number the fake transport gives to the first connection opened in a test.
  const uint32_t viewing = 40;
  EXPECT_EQ(view_record(7).session, int32_t(viewing));
  // The viewer side writes its own id into the requests, so the broadcaster side needs a broadcast
  // record for that id or it would answer "not ready".
  introduce_viewer(own_id, viewer_place);
  io.remote[60] = viewer_place;

  // The wait is pinned to the millisecond: nothing is sent at 249 ms, and the request leaves at
  // 250 ms.
  io.now += 249;
  poll_webcam_tasks();
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE).empty()) << "the first request waits 250 ms";
  io.now += 1;
  poll_webcam_tasks();

  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    std::vector<sent_job> requests = io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE);
    ASSERT_EQ(requests.size(), 1u) << "exactly one request outstanding";
    EXPECT_EQ(requests[0].connection, viewing);
    // Only the opening request has first set. The later ones continue the chain, in which each
    // frame is coded against the one before.
    EXPECT_EQ(requests[0].job[webcam_request::first], n == 0 ? 1 : 0);
    io.clear();
    capture_frame(n);
    request_on(60, viewer_place, requests[0].job);
    std::vector<sent_job> replies = replies_to(60);
    ASSERT_EQ(replies.size(), 1u);
    io.clear();

    // Handling the reply also sends the next request, without a poll in between. The io was
    // cleared just before, so that request is the single one found at the top of the next round.
    ASSERT_EQ(treat_reply_webcam_image(viewing, uint32_t(replies[0].job.size()), replies[0].job.data()), 0);
    ASSERT_EQ(shown.size(), n + 1);
    // Dequantizing changes the planes in place, so it is done on a copy. The session's own state
    // has to stay quantized, as the next frame is coded against it.
    webcam_codec_state scratch;
    ASSERT_EQ(copy_webcam_codec_state(webcam_session_of(60)->codec, scratch), 0);
    dequantize_webcam_planes(scratch);
    rgba_image reference;
    ASSERT_EQ(webcam_planes_to_image(scratch, reference), 0);
    EXPECT_EQ(shown.back().peer, 7);
    EXPECT_EQ(shown.back().connection, int32_t(viewing));
    EXPECT_EQ(shown.back().picture.width, 1280u);
    // The pictures must match in every byte, not just look alike. The viewer rebuilds the same
    // quantized values as the broadcaster, and any difference would be carried into the following
    // frames.
    EXPECT_TRUE(shown.back().picture.pixels == reference.pixels);
  }

  // No new capture frame: the request stays pending through the polls.
  std::vector<sent_job> pending = io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE);
  ASSERT_EQ(pending.size(), 1u);
  io.clear();
  // This call already polls once 40 ms later, and the loop adds five polls over another 80 ms.
  // None may answer with the old frame; the first poll after a new frame is stored sends exactly
  // one reply.
  request_on(60, viewer_place, pending[0].job);
  for (int i = 0; i < 5; ++i) {
    io.now += 16;
    poll_webcam_tasks();
  }
  EXPECT_TRUE(replies_to(60).empty());
  capture_frame(9);
  io.now += 16;
  poll_webcam_tasks();
  EXPECT_EQ(replies_to(60).size(), 1u);
}

// Each viewer's frames, coded by the module, are compared with frames made
// for that viewer alone: the camera frame shrunk for it, converted,
// quantised and coded against its own reference. The shrunk picture is
// shared by the viewers of one scale; a capture restart numbers its frames
// from 0 again, and a reconnecting viewer then asks for a number that an
// earlier frame had.
TEST_F(WebcamSessions, ViewersSharingAShrunkFrameGetTheBytesOfTheirOwnShrink) {
  struct viewer {
    uint16_t peer;
    uint32_t scale;  // asked; 5 viewers make the bound 4
    uint32_t quality;
    uint32_t connection;
    server_place place;
    // The test's own coder state for this viewer, kept from step to step in parallel with the
    // module's state for the same session.
    webcam_codec_state work, reference;
  };
  std::vector<viewer> viewers;
  for (uint16_t peer = 1; peer <= 5; ++peer) {
    server_place place{make_ipv4_mapped(10, 3, 0, uint8_t(peer)), 14000};
    introduce_viewer(peer, place);
    // Five viewers are introduced but three ask; the other two just raise the count. Viewers 1 and
    // 2 ask scale 1 and both get 4, at qualities 70 and 80, so they share a shrunk picture but not
    // their coded bytes. Viewer 3 asks 8 and gets its own size.
    if (peer <= 3) viewers.push_back({peer, peer == 3 ? 8u : 1u, peer == 2 ? 80u : 70u, 60u + peer, place, {}, {}});
  }
  struct step {
    const char* what;
    std::vector<uint32_t> contents;  // frames stored before the requests
    bool restart;                    // the capture starts again: numbers from 0
    bool only_viewer_1_anew;         // viewer 1 alone asks, on a new connection
  };
  const step steps[] = {
      {"the first frame", {0}, false, false},
      {"a second frame", {1}, false, false},
      {"a third frame (number 2)", {2}, false, false},
      {"after a restart numbers 0 to 2 again", {7, 8, 9}, true, true},
      {"the next frame", {10}, false, false},
  };
  std::map<uint16_t, uint8_t> asked_first;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    // With -1 the next stored frame gets number 0. Contents 7, 8 and 9 become numbers 0, 1 and 2,
    // so number 2 now stands for a different picture than in the third step. A shrunk picture
    // looked up by number alone would be the stale one.
    if (s.restart) the_webcam_capture().frame_number = -1;
    for (uint32_t content : s.contents) capture_frame(content);
    const rgba_image* frame = nullptr;
    int32_t slot = -1;
    ASSERT_GE(acquire_capture_frame(the_webcam_capture(), frame, slot), 0);
    // The frame is copied before its slot is released, because the pointer refers to a capture
    // slot that may be filled again afterwards.
    rgba_image camera = *frame;
    release_capture_frame(the_webcam_capture(), slot);
    for (viewer& v : viewers) {
      SCOPED_TRACE(::testing::Message() << "viewer " << v.peer);
      if (s.only_viewer_1_anew && v.peer != 1) continue;
      // The map yields 0 for a viewer not seen yet, so its first request has first set and the
      // later ones do not.
      uint8_t first = asked_first[v.peer] ? 0 : 1;
      if (s.only_viewer_1_anew) {
        // The new number is stored in the viewer itself, so the step after this one also uses
        // connection 70, then as a continued chain with first 0.
        v.connection = 70;
        first = 1;
      }
      asked_first[v.peer] = 1;
      io.clear();
      request_on(v.connection, v.place, frame_request(first, v.peer, v.scale, v.quality, 10));
      std::vector<sent_job> replies = replies_to(v.connection);
      ASSERT_EQ(replies.size(), 1u);
      // Repeats the bound for five viewers: asking 1 gives 4, a 640 x 360 picture, and asking 8
      // stays 8, 1280 x 720.
      const uint32_t scale = std::max(v.scale, 4u);
      // A first request starts a new chain, so the expected bytes are coded against an empty
      // reference. Viewers 2 and 3 sit out the restart step and continue from the reference they
      // had before it.
      if (first) v.reference = {};
      rgba_image own;
      ASSERT_EQ(shrink_image_to_fit(camera, 160 * scale, 90 * scale, 0xFF000000u, false, own, false, true), 0);
      ASSERT_EQ(image_to_webcam_planes(own, v.work), 0);
      quantize_webcam_planes(v.quality, v.work);
      webcam_chunk_chain chain;
      // The coder's luma and chroma arguments follow from the quality: 70 gives 64 - 5 = 59 and 32
      // - 2 = 30, while 80 gives the full 64 and 32. The subtraction is unsigned, so it needs a
      // quality of at most 80.
      int32_t luma = 64 - int32_t(80 - v.quality) / 2, chroma = 32 - int32_t(80 - v.quality) / 4;
      ASSERT_EQ(huff_encode_dct_image(v.work, v.reference, luma, chroma, chain), 0);
      std::vector<uint8_t> expected;
      // The coder writes into a chain of chunks that need not be full, so just the used part of
      // each is joined before comparing.
      for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get())
        expected.insert(expected.end(), link->bytes.begin(), link->bytes.begin() + link->used);
      EXPECT_EQ(get_u32le(&replies[0].job[webcam_reply::scale]), scale);
      std::vector<uint8_t> sent(replies[0].job.begin() + webcam_reply::frame, replies[0].job.end());
      EXPECT_TRUE(sent == expected) << sent.size() << " bytes sent, " << expected.size() << " expected";
    }
  }
}

// The scene's timed entries name an avatar, not a connection, when it
// leaves: its broadcast and view records close (their connections
// disconnected), the other peers' stay.
TEST_F(WebcamSessions, AnAvatarThatLeavesEndsTheBroadcastToItAndTheViewOfIt) {
  // Installs the hooks through which the client core reaches the sessions. TearDown does not
  // remove them, so the test clears them in its last line.
  bind_webcam_sessions();
  introduce_viewer(7, viewer_place);
  introduce_viewer(8, stranger_place);
  event(view_event(7, 1, 0, broadcaster_place));  // viewed on connection 40
  event(view_event(9, 1, 0, broadcaster_place));  // viewed on connection 41
  capture_frame(0);
  request_on(50, viewer_place, frame_request(1, 7));
  request_on(51, stranger_place, frame_request(1, 8));
  ASSERT_EQ(broadcast_record(7).session, 50);
  io.clear();

  end_webcam_exchanges_with_avatar(7);
  // The order is part of the check: the broadcast connection 50 closes first, then the viewing
  // connection 40.
  EXPECT_EQ(io.disconnects, (std::vector<uint32_t>{50, 40}));
  // This is where leaving differs from a closed connection: a viewed peer whose connection merely
  // drops is connected again.
  EXPECT_TRUE(io.connects.empty()) << "nothing is reconnected";
  EXPECT_EQ(broadcast_record(7).peer, 0) << "no broadcast record left for 7";
  EXPECT_EQ(view_record(7).peer, 0) << "no view record left for 7";
  EXPECT_EQ(broadcast_record(8).session, 51);
  EXPECT_EQ(view_record(9).session, 41);
  // The module stays active as long as a record is left in either list, here viewer 8 and the
  // viewed peer 9. It goes inactive only after both have gone.
  EXPECT_TRUE(webcam_module().active);

  end_webcam_exchanges_with_avatar(8);
  end_webcam_exchanges_with_avatar(9);
  EXPECT_FALSE(webcam_module().active);
  set_client_webcam_session_hooks({});
}

TEST_F(WebcamSessions, TheBroadcasterWaitsForTheSlowerSidesFrameInterval) {
  introduce_viewer(7, viewer_place);
  capture_frame(0);
  request_on(50, viewer_place, frame_request(1, 7, 1, 70, 0));
  ASSERT_EQ(replies_to(50).size(), 1u);
  io.clear();
  // The viewer draws a frame every 200 ms.
  capture_frame(1);
  // The handler is called directly because request_on would move the clock by 40 ms and poll,
  // which would spoil the exact times probed below.
  ASSERT_EQ(treat_request_webcam_image(50, frame_request(0, 7, 1, 70, 200).data()), 0);
  uint32_t sent_at = io.now - 40;  // the previous frame left at the poll 40 ms after the first request
  struct probe {
    uint32_t at;  // ms after the previous frame
    size_t replies;
  };
  // The boundary is pinned to one millisecond: with a viewer interval of 200 ms the poll at 168
  // still sends nothing, and the poll at 169 sends the frame. The count is cumulative, so the last
  // probe also shows that nothing left earlier.
  for (const probe& p : {probe{100, 0}, probe{168, 0}, probe{169, 1}}) {
    io.now = sent_at + p.at;
    poll_webcam_tasks();
    EXPECT_EQ(replies_to(50).size(), p.replies) << p.at << " ms";
  }
}

// Until the viewer's connection is bound, the broadcaster punches towards the announced address at
// growing gaps, counted in polls.
TEST_F(WebcamSessions, HolePunchesComeAtTheBackedOffPollsUntilTheViewerConnects) {
  introduce_viewer(7, viewer_place);
  std::vector<uint32_t> punched_at;
  for (uint32_t poll = 1; poll <= 3100; ++poll) {
    size_t before = io.punches.size();
    io.now += 16;
    poll_webcam_tasks();
    if (io.punches.size() != before) punched_at.push_back(poll);
  }
  // The gaps between punches are 2, 3, 5, 9, 17 and so on, a power of two plus one, up to 1025,
  // where they stay: 1034 + 1025 = 2059 and 2059 + 1025 = 3084. Running 3100 polls is enough to
  // see the capped gap twice.
  const std::vector<uint32_t> expected = {1, 3, 6, 11, 20, 37, 70, 135, 264, 521, 1034, 2059, 3084};
  EXPECT_EQ(punched_at, expected);
  ASSERT_FALSE(io.punches.empty());
  EXPECT_TRUE(io.punches[0].address == viewer_place.address);
  EXPECT_EQ(io.punches[0].port, viewer_place.port);

  // Bound: no more punches; closed: punching starts again from the first poll.
  capture_frame(0);
  request_on(50, viewer_place, frame_request(1, 7));
  io.clear();
  // Forty polls would include six punches if the schedule had started over, at 1, 3, 6, 11, 20 and
  // 37, so an empty list shows that a bound viewer is not punched.
  for (int i = 0; i < 40; ++i) poll_webcam_tasks();
  EXPECT_TRUE(io.punches.empty());
  webcam_session_closed(50);
  // The record survives the closed connection with session -1, so the viewer may come back without
  // a new introduction from the server.
  EXPECT_EQ(broadcast_record(7).session, -1);
  poll_webcam_tasks();
  EXPECT_EQ(io.punches.size(), 1u);
}

// Follows one viewed peer through connecting, a dropped connection, a refused one and the reset.
// The fake numbers new connections upwards from 40, so the ids 40, 41 and 42 tell which attempt
// made each.
TEST_F(WebcamSessions, AnAllZeroAddressIsTheServersAndAViewedPeerIsAnnouncedAndReconnected) {
  // Only the address is replaced by the server's; the port 17001 still comes from the event.
  event(view_event(7, 1, 0, server_place{net_address{}, 17001}));
  ASSERT_EQ(io.connects.size(), 1u);
  EXPECT_TRUE(io.connects[0].address == io.server.address);
  EXPECT_EQ(io.connects[0].port, 17001);
  std::vector<client_event> events = take_client_events();
  // The queue may hold events of other kinds, so the announcement is searched for. SetUp dropped
  // older ones of this kind, so a match comes from this test.
  auto announced = std::find_if(events.begin(), events.end(),
                                [](const client_event& e) { return e.kind == client_event_view_webcam; });
  ASSERT_NE(announced, events.end());
  EXPECT_EQ(announced->session, 7);
  EXPECT_EQ(announced->data, std::vector<uint8_t>{1});

  // A second start for a served viewer is ignored; the first record stays.
  introduce_viewer(8, viewer_place);
  introduce_viewer(8, stranger_place);
  EXPECT_EQ(webcam_module().broadcast.size(), 1u);

  // The viewed connection closes: a new one to the same place, asked again after 250 ms.
  io.clear();
  set_webcam_view_params(40, 4, 95);
  // Closing is reported for connection 40, and the view record moves at once to the new connection
  // 41. The first request on it again waits 250 ms.
  webcam_session_closed(40);
  ASSERT_EQ(io.connects.size(), 1u);
  EXPECT_EQ(io.connects[0].port, 17001);
  EXPECT_EQ(view_record(7).session, 41);
  io.now += 250;
  poll_webcam_tasks();
  std::vector<sent_job> requests = io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].connection, 41u);

  // A connection that cannot be opened is tried again by the poll.
  io.clear();
  io.refuse_connections = true;
  event(view_event(9, 1, 0, broadcaster_place));
  // A refused connection leaves the record in place with session -1, which is what the poll looks
  // for when it tries again. The clock need not move for the retry.
  EXPECT_EQ(view_record(9).session, -1);
  io.refuse_connections = false;
  poll_webcam_tasks();
  EXPECT_EQ(view_record(9).session, 42);

  // The reset disconnects every webcam connection and empties both lists.
  io.clear();
  reset_webcam_sessions();
  // The copy is sorted because the order in which the reset closes the connections is not part of
  // the rule. Viewer 8 adds nothing, as it never bound a session.
  std::vector<uint32_t> disconnected = io.disconnects;
  std::sort(disconnected.begin(), disconnected.end());
  EXPECT_EQ(disconnected, (std::vector<uint32_t>{41, 42}));
  EXPECT_FALSE(webcam_module().active);
}

// The viewer side limits its own wishes before sending: scales 1, 4 and 8 pass, 3 and 16 become 1,
// and quality is held within 70 to 80. The request is sent directly, so the 250 ms wait plays no
// part.
TEST_F(WebcamSessions, TheViewAskedForIsClampedIntoTheRequest) {
  event(view_event(7, 1, 0, broadcaster_place));
  struct row {
    int32_t scale, quality;
    uint32_t sent_scale, sent_quality;
  };
  const row rows[] = {{1, 50, 1, 70}, {4, 80, 4, 80}, {3, 75, 1, 75}, {8, 200, 8, 80}, {16, 75, 1, 75}};
  for (const row& r : rows) {
    io.clear();
    set_webcam_view_params(40, r.scale, r.quality);
    request_webcam_image(40, 0);
    std::vector<sent_job> requests = io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(get_u32le(&requests[0].job[webcam_request::scale]), r.sent_scale) << r.scale;
    EXPECT_EQ(get_u32le(&requests[0].job[webcam_request::quality]), r.sent_quality) << r.quality;
    EXPECT_EQ(get_u16le(&requests[0].job[webcam_request::requester]), own_id);
  }
}

// Relay pictures are a fallback, allowed once 10 seconds pass without a direct reply. The first is
// due 10000 ms after the view starts and the next one 1000 ms later. The direct reply at 11100
// then moves the limit to 21100, so 12500 and 21099 give nothing.
TEST_F(WebcamSessions, RelayPicturesShowAtMostOnceASecondAndNotWithinTenSecondsOfADirectReply) {
  const uint32_t t0 = io.now;
  event(view_event(7, 1, 0, broadcaster_place));
  capture_frame(3);
  const rgba_image* frame = nullptr;
  int32_t slot = -1;
  ASSERT_GE(acquire_capture_frame(the_webcam_capture(), frame, slot), 0);
  std::optional<std::vector<uint8_t>> jpeg = encode_relay_picture(shrink_relay_picture(*frame));
  release_capture_frame(the_webcam_capture(), slot);
  ASSERT_TRUE(jpeg.has_value());

  struct step {
    uint32_t at;  // ms after the view started
    const char* what;  // "relay", "direct" or "poll"
    bool shown;        // relay: a picture shown; poll: a relay request sent
  };
  const step steps[] = {
      {100, "poll", false},   {5000, "relay", false}, {9999, "poll", false},  {10000, "poll", true},
      {10000, "relay", true}, {10500, "poll", false}, {10500, "relay", false}, {11000, "relay", true},
      {11100, "direct", false}, {12500, "relay", false}, {21099, "poll", false}, {21100, "poll", true},
      {21100, "relay", true},
  };
  // Each relay reply gets the next token, and a later ask must return the latest one. The ask at
  // 10000 carries 41, from the reply refused at 5000, and the ask at 21100 carries 45, from the
  // one refused at 12500; a token is therefore kept even when its picture is not shown.
  uint32_t token = 40;
  for (const step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.what << " at " << s.at);
    // Times are set from the start of the view rather than added up, so the steps can share a
    // moment, such as the poll and the reply both at 10000.
    io.now = t0 + s.at;
    io.clear();
    size_t shown_before = shown.size();
    if (std::strcmp(s.what, "relay") == 0) {
      std::vector<uint8_t> job = relay_reply(7, ++token, *jpeg);
      ASSERT_EQ(treat_reply_ask_relay_image(3, uint32_t(job.size()), job.data()), 0);
      EXPECT_EQ(shown.size() - shown_before, s.shown ? 1u : 0u);
      EXPECT_EQ(view_record(7).ask_relay, 1);
    } else if (std::strcmp(s.what, "direct") == 0) {
      // A header alone with a nonzero scale and no frame bytes is enough to count as a direct
      // reply and push the relay pictures back by 10 seconds.
      std::vector<uint8_t> job(webcam_reply_header_size);
      put_u32le(job.data(), REPLY_TYPE_WEBCAM_IMAGE);
      put_u32le(&job[webcam_reply::scale], 1);
      ASSERT_EQ(treat_reply_webcam_image(40, uint32_t(job.size()), job.data()), 0);
    } else {
      poll_webcam_tasks();
      std::vector<sent_job> asks = io.jobs_of(REQUEST_TYPE_ASK_RELAY_IMAGE);
      ASSERT_EQ(asks.size(), s.shown ? 1u : 0u);
      if (s.shown) {
        EXPECT_EQ(asks[0].connection, 3u);
        EXPECT_EQ(asks[0].job.size(), ask_relay_request_size);
        EXPECT_EQ(get_u16le(&asks[0].job[4]), 7);
        EXPECT_EQ(get_u32le(&asks[0].job[6]), token == 40 ? 0 : token);
      }
    }
  }

  // The shown picture (looked at): 160 x 90, the caption in white on the
  // black band of the line drawn 10 pixels thick along row 85, which the
  // canvas lays over rows 81..89.
  ASSERT_FALSE(shown.empty());
  const rgba_image& picture = shown.back().picture;
  ASSERT_EQ(picture.width, 160u);
  ASSERT_EQ(picture.height, 90u);
  EXPECT_EQ(shown.back().connection, 40);
  uint32_t bright = 0, coloured = 0;
  for (uint32_t y = 81; y < 90; ++y)
    for (uint32_t x = 0; x < 160; ++x) {
      const uint8_t* p = &picture.pixels[(y * 160 + x) * 4];
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++bright;
      // Band and caption are pure grey levels, while the camera gradient gives its three channels
      // different values, so a pixel of the picture left under the band would be counted here.
      if (p[0] != p[1] || p[1] != p[2]) ++coloured;
    }
  EXPECT_GT(bright, 20u) << "the caption's white text";
  EXPECT_EQ(coloured, 0u) << "nothing of the picture under the band";
}

// Both handlers check the size first. A frame reply that fails returns -1, while a relay reply
// that fails returns 0 and is just dropped, so the result alone does not show a refused relay
// picture.
TEST_F(WebcamSessions, RepliesOfTheWrongSizeAreRefusedBeforeAnyFieldIsRead) {
  event(view_event(7, 1, 0, broadcaster_place));
  struct row {
    const char* what;
    uint32_t type;
    uint32_t size;
    uint32_t connection;
    int32_t result;
  };
  const row rows[] = {
      {"a frame reply of 8 bytes", REPLY_TYPE_WEBCAM_IMAGE, 8, 40, -1},
      {"a frame above 524288 bytes", REPLY_TYPE_WEBCAM_IMAGE, 9 + 524289, 40, -1},
      {"a frame reply on a connection nobody views", REPLY_TYPE_WEBCAM_IMAGE, 9, 77, -1},
      {"a relay reply of 9 bytes", REPLY_TYPE_ASK_RELAY_IMAGE, 9, 3, 0},
      {"a relay picture above 262144 bytes", REPLY_TYPE_ASK_RELAY_IMAGE, 10 + 262145, 3, 0},
  };
  // Moves past the 10 second wait, so that a relay picture is refused for its size and not because
  // it comes too early.
  io.now += 20000;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Exactly the job's bytes, so that a read past them is a sanitizer report.
    std::vector<uint8_t> job(r.size, 0);
    put_u32le(job.data(), r.type);
    // Names the viewed peer in the relay rows, so an unknown peer cannot be the reason for the
    // refusal.
    if (r.size >= 6) put_u16le(&job[4], 7);
    webcam_view_peer before = view_record(7);
    int32_t result = r.type == REPLY_TYPE_WEBCAM_IMAGE
                         ? treat_reply_webcam_image(r.connection, r.size, job.data())
                         : treat_reply_ask_relay_image(r.connection, r.size, job.data());
    EXPECT_EQ(result, r.result);
    EXPECT_TRUE(shown.empty());
    // A refused reply must leave the relay timing as it was; otherwise malformed replies could
    // hold back valid relay pictures.
    EXPECT_EQ(view_record(7).relay_not_before, before.relay_not_before);
  }
}

// A viewer that cannot decode a frame no longer has the broadcaster's reference, so it empties its
// codec state and asks for a new chain. The handler still returns 0, since the job itself was well
// formed.
TEST_F(WebcamSessions, AFrameThatDoesNotDecodeRestartsTheChainWithAFirstRequest) {
  event(view_event(7, 1, 0, broadcaster_place));
  std::vector<uint8_t> job(webcam_reply_header_size + 32, 0xFF);  // width 8191: refused by the decoder
  put_u32le(job.data(), REPLY_TYPE_WEBCAM_IMAGE);
  job[webcam_reply::first] = 0;
  put_u32le(&job[webcam_reply::scale], 1);
  io.clear();
  ASSERT_EQ(treat_reply_webcam_image(40, uint32_t(job.size()), job.data()), 0);
  EXPECT_TRUE(shown.empty());
  std::vector<sent_job> requests = io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE);
  // Two requests leave for this one reply: the usual follow-up with first 0, then, after the
  // decoding failure, one with first 1 that restarts the chain.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].job[webcam_request::first], 0);
  EXPECT_EQ(requests[1].job[webcam_request::first], 1);
  EXPECT_TRUE(webcam_state_is_empty(webcam_session_of(40)->codec));

  // The empty "not ready" reply: no request now, the first one again after 250 ms.
  io.clear();
  // The zero scale marks this as "not ready". Asking again at once would loop between the two
  // sides, so the viewer goes back to the 250 ms wait.
  std::vector<uint8_t> empty(webcam_reply_header_size, 0);
  put_u32le(empty.data(), REPLY_TYPE_WEBCAM_IMAGE);
  empty[webcam_reply::first] = 1;
  ASSERT_EQ(treat_reply_webcam_image(40, uint32_t(empty.size()), empty.data()), 0);
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE).empty());
  io.now += 250;
  poll_webcam_tasks();
  requests = io.jobs_of(REQUEST_TYPE_WEBCAM_IMAGE);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].job[webcam_request::first], 1);
}

// The server asks for a relay picture with a bare type word and gets exactly one reply either way.
// Without a capture the reply is just its 4 type bytes, which tells the server there is no
// picture.
TEST_F(WebcamSessions, TheRelayRequestGetsA160x90JpegOrNothingWithoutCapture) {
  struct row {
    bool capturing;
    bool picture;
  };
  for (row r : {row{true, true}, row{false, false}}) {
    io.clear();
    the_webcam_capture().state = r.capturing ? 1 : -1;
    if (r.capturing) capture_frame(2);
    uint8_t request[4];
    put_u32le(request, REQUEST_TYPE_RELAY_IMAGE);
    ASSERT_EQ(treat_request_relay_image(3, request), 0);
    std::vector<sent_job> replies = io.jobs_of(REPLY_TYPE_RELAY_IMAGE);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].connection, 3u);
    EXPECT_EQ(replies[0].channel, 7);
    if (!r.picture) {
      EXPECT_EQ(replies[0].job.size(), 4u);
      continue;
    }
    ASSERT_GT(replies[0].job.size(), 4u);
    EXPECT_LE(replies[0].job.size() - 4, relay_picture_limit);
    rgba_image decoded;
    // The picture is read back with the decoder the viewer side uses, so the check covers both
    // ends of the relay path.
    ASSERT_TRUE(decode_relay_picture(&replies[0].job[4], uint32_t(replies[0].job.size() - 4), decoded));
    EXPECT_EQ(decoded.width, 160u);
    EXPECT_EQ(decoded.height, 90u);
  }
}

// Recorded jobs, mutated (bytes changed, cut short, lengthened) and passed
// in buffers of exactly their size through the five handlers: the
// sanitizers report any read outside a job, and the module stays usable.
TEST_F(WebcamSessions, MutatedJobsThroughTheHandlersStayInsideTheirBytes) {
  // Peer 7 is both viewed and served, so mutated jobs can get past the record lookup on either
  // side.
  event(view_event(7, 1, 0, broadcaster_place));
  introduce_viewer(7, viewer_place);
  capture_frame(1);
  const rgba_image* frame = nullptr;
  int32_t slot = -1;
  ASSERT_GE(acquire_capture_frame(the_webcam_capture(), frame, slot), 0);
  std::vector<uint8_t> coded;
  uint32_t length = 0;
  ASSERT_EQ(compress_webcam_image(*frame, slot, 90, 1, 70, coded, length), 0);
  std::vector<uint8_t> frame_reply(webcam_reply_header_size);
  put_u32le(frame_reply.data(), REPLY_TYPE_WEBCAM_IMAGE);
  put_u32le(&frame_reply[webcam_reply::scale], 1);
  // Just the first length bytes are the coded frame; the buffer may be larger.
  frame_reply.insert(frame_reply.end(), coded.begin(), coded.begin() + length);
  ASSERT_GE(acquire_capture_frame(the_webcam_capture(), frame, slot), 0);
  std::optional<std::vector<uint8_t>> jpeg = encode_relay_picture(shrink_relay_picture(*frame));
  release_capture_frame(the_webcam_capture(), slot);
  ASSERT_TRUE(jpeg.has_value());

  struct seed {
    std::vector<uint8_t> job;
    bool fixed_size;  // the dispatcher checks the size before the handler runs
    // One signature for all five handlers. Those without a size parameter are wrapped in lambdas
    // that capture nothing and so convert to a plain function pointer.
    int32_t (*handler)(uint32_t connection, uint32_t size, const uint8_t* job);
  };
  const seed seeds[] = {
      {view_event(7, 1, 0, broadcaster_place), true,
       [](uint32_t, uint32_t, const uint8_t* job) { return treat_event_view_webcam(job); }},
      {frame_request(1, 7), true,
       [](uint32_t connection, uint32_t, const uint8_t* job) { return treat_request_webcam_image(connection, job); }},
      {frame_reply, false, treat_reply_webcam_image},
      {relay_reply(7, 5, *jpeg), false, treat_reply_ask_relay_image},
      {type_only(REQUEST_TYPE_RELAY_IMAGE), true,
       [](uint32_t connection, uint32_t, const uint8_t* job) { return treat_request_relay_image(connection, job); }},
  };
  // A fixed starting value gives the same mutations on every run, so a report can be reproduced.
  // It must not be zero, because the shifts and xors below would then yield zero forever.
  uint64_t random = 0x9E3779B97F4A7C15ull;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return uint32_t(random);
  };
  io.remote[40] = broadcaster_place;
  for (const seed& s : seeds) {
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> job = s.job;
      // About a quarter of the rounds for jobs of variable size change the length. A job of 100
      // bytes becomes 4 to 119 bytes, so the type word remains and added bytes are zero.
      if (!s.fixed_size && next() % 4 == 0) job.resize(4 + next() % (job.size() + 16));
      uint32_t flips = 1 + next() % 8;
      // One to eight changes fall on the bytes after the type word. The size check also guards the
      // remainder, which would divide by zero for a job of exactly 4 bytes.
      for (uint32_t f = 0; f < flips && job.size() > 4; ++f) job[4 + next() % (job.size() - 4)] ^= uint8_t(next());
      // The copy is needed because a vector that was cut short keeps its larger buffer, where a
      // read past the new end could go unnoticed.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[job.size()]);
      std::copy(job.begin(), job.end(), exact.get());
      // Longer than the 250 ms request wait, so that the poll after each job has due work to do on
      // whatever state the job left behind.
      io.now += 300;
      // The result is ignored: a mutated job may be accepted or refused, and both are fine as long
      // as no read leaves the buffer.
      s.handler(40, uint32_t(job.size()), exact.get());
      poll_webcam_tasks();
    }
  }
  reset_webcam_sessions();
  EXPECT_FALSE(webcam_module().active);
}

// The captions are compared byte for byte, including the leading space. The German one holds its
// umlaut as the single byte FC, not as a two-byte UTF-8 sequence.
TEST_F(WebcamSessions, TheCaptionsFollowTheLanguage) {
  EXPECT_EQ(relay_caption(language_french), " Pour HQ activez DMZ sur votre routeur");
  EXPECT_EQ(relay_caption(language_english), " For HQ enable DMZ on your router");
  EXPECT_EQ(relay_caption(language_german), " F\xFCr HQ aktivieren Sie DMZ auf Ihrem Router");
}

}  // namespace
}  // namespace tavrin
