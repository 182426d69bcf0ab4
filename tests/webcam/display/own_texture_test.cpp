// The own picture's texture for the 3D view, made and refreshed through the
// graphics front end on a headless render thread.
#include <gtest/gtest.h>

#include "graphics/front_end.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/webcam/capture/synthetic_camera.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/display/webcam_display.h"

namespace tavrin::test {
namespace {

// The tests work on the one capture that the_webcam_capture() returns: request() gives it a size,
// store() puts a frame in it, and uploaded() runs the texture update on the render thread.
class OwnWebcamTexture : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
    ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
    request(64, 36);
  }
  void TearDown() override {
    // The capture outlives the test, so its running state is taken back here before the engine
    // stops.
    the_webcam_capture().state = -1;
    gfx_stop_engine();
    headless_render::TearDown();
  }
  // The capture as a running one asked for width x height, with no frame yet.
  void request(uint32_t frame_width, uint32_t frame_height) {
    webcam_capture& capture = the_webcam_capture();
    std::lock_guard<std::mutex> hold(capture.lock);
    capture.state = 1;
    capture.width = frame_width;
    capture.height = frame_height;
    // Four bytes a pixel without row padding: 64 x 36 gives 64 * 4 * 36 = 9216 bytes, which is
    // what store() delivers.
    capture.frame_bytes = frame_width * 4 * frame_height;
    // From -1 the next stored frame becomes number 0, whatever pattern number store() is given.
    capture.frame_number = -1;
  }
  void store(uint32_t number) {
    webcam_capture& capture = the_webcam_capture();
    std::vector<uint8_t> pixels = synthetic_bgrx_frame(capture.width, capture.height, number);
    camera_stream_format format{camera_pixels::bgrx, capture.width, capture.height, capture.width * 4};
    ASSERT_TRUE(store_capture_frame(capture, format, {pixels.data(), pixels.size()}));
  }
  // The update works on the by-value copy, so a caller has to assign the result back or it loses
  // track of the texture.
  own_webcam_texture uploaded(own_webcam_texture own) {
    on_render_thread([&] { update_own_webcam_texture(own); });
    return own;
  }
};

TEST_F(OwnWebcamTexture, IsMadeAtTheFirstFrameRefreshedInPlaceAndRemadeWhenTheSizeChanges) {
  own_webcam_texture own = uploaded({});
  EXPECT_EQ(own.texture, no_gpu_handle) << "no frame yet";

  store(0);
  own = uploaded(own);
  ASSERT_NE(own.texture, no_gpu_handle);
  EXPECT_EQ(own.width, 64u);
  EXPECT_EQ(own.height, 36u);
  EXPECT_EQ(own.frame_number, 0);
  gpu_handle first = own.texture;

  own = uploaded(own);
  EXPECT_EQ(own.texture, first) << "the same frame again changes nothing";
  store(1);
  own = uploaded(own);
  EXPECT_EQ(own.texture, first) << "a new frame of the same size refreshes the texture";
  EXPECT_EQ(own.frame_number, 1);

  // The capture's count restarts, so store(2) below yields frame 0. The texture still carries
  // number 1, and that difference lets the update notice the new size without being forced.
  request(32, 18);
  store(2);
  own = uploaded(own);
  EXPECT_NE(own.texture, no_gpu_handle);
  EXPECT_EQ(own.width, 32u);
  EXPECT_EQ(own.height, 18u);
  EXPECT_EQ(own.frame_number, 0);
  on_render_thread([&] { gfx_release_texture(own.texture); });
  // A slot still counted here would mean that an update kept its hold on a frame after uploading
  // it.
  for (int32_t refs : the_webcam_capture().slot_refs) EXPECT_EQ(refs, 0);
}

TEST_F(OwnWebcamTexture, ANewCaptureIsTakenAtItsFirstFrameOnceTheUpdateIsForced) {
  store(0);
  own_webcam_texture own = uploaded({});
  ASSERT_EQ(own.frame_number, 0);

  // A new capture of another size counts its frames from 0 again.
  request(32, 18);
  store(0);
  own = uploaded(own);
  EXPECT_EQ(own.width, 64u) << "the same frame number looks like the frame shown";
  // Both captures are at frame 0, so the number alone cannot tell them apart; forcing skips that
  // comparison once.
  force_own_webcam_texture_update();
  own = uploaded(own);
  EXPECT_EQ(own.width, 32u);
  EXPECT_EQ(own.height, 18u);
  EXPECT_EQ(own.frame_number, 0);
  gpu_handle remade = own.texture;
  own = uploaded(own);
  EXPECT_EQ(own.texture, remade) << "forced once: the next upload looks at the number again";
  on_render_thread([&] { gfx_release_texture(own.texture); });
  for (int32_t refs : the_webcam_capture().slot_refs) EXPECT_EQ(refs, 0);
}

}  // namespace
}  // namespace tavrin::test
