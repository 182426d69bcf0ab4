// Frames of the player reaching the media texture through recorded texture
// calls, and its sound reaching SDL's disk driver.
#include <cmath>
#include <cstdio>

#include "tests/media/media_fixture.h"

namespace tavrin::test {
namespace {

// Checks what comes out of the player, picture and sound. Recorded texture calls take the place of
// the GPU: they count creates, updates and releases and keep a copy of the last canvas, which is
// compared with the picture the ffmpeg tool decoded from the same clip. The record is one static,
// since the callbacks capture nothing, and record_texture_calls must clear it before each clip.
// Sound is measured from the raw file after the audio subsystem has stopped.
struct texture_record {
  int creates = 0, updates = 0, releases = 0;
  rgba_image last;
};
texture_record& textures() {
  static texture_record r;
  return r;
}

void record_texture_calls() {
  textures() = texture_record{};
  media_texture_calls calls;
  calls.create = [](const rgba_image& image) {
    ++textures().creates;
    textures().last = image;
    return gpu_handle(0x51);
  };
  calls.update = [](gpu_handle, const rgba_image& image) {
    ++textures().updates;
    textures().last = image;
  };
  calls.release = [](gpu_handle) { ++textures().releases; };
  set_media_texture_calls(calls);
}

// Frames drawn on the media surface: the drawing asks for an update each frame.
bool frames_reach_texture(int updates) {
  // A create counts as a frame too: 3 is met by one create and two updates.
  return wait_until([&] {
    request_media_texture_update();
    update_media();
    return textures().creates + textures().updates >= updates;
  });
}

// Alpha is checked with the colours, so a clear band is fully transparent. With rows 0, as for a
// clip without bars, it holds at once.
bool band_is_clear(const rgba_image& canvas, uint32_t first_row, uint32_t rows) {
  for (uint32_t y = first_row; y < first_row + rows; ++y)
    for (uint32_t x = 0; x < canvas.width * 4; ++x)
      if (canvas.pixels[size_t(y) * canvas.width * 4 + x] != 0) return false;
  return true;
}

// The mean difference per channel between the canvas rows from `top` and
// the tool's decoded picture of the same size.
double mean_difference(const rgba_image& canvas, uint32_t top, const std::string& reference, uint32_t width,
                       uint32_t height) {
  // A missing reference file reads as empty and ends here too; 1e9 then fails the caller's limit
  // instead of indexing outside the canvas.
  if (reference.size() != size_t(width) * height * 4 || canvas.width != width) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < reference.size(); ++i)
    sum += std::fabs(double(canvas.pixels[size_t(top) * width * 4 + i]) - double(uint8_t(reference[i])));
  return sum / double(reference.size());
}

struct picture_case {
  const char* clip;
  uint32_t width, height;  // the clip's
  uint32_t canvas_height, top;
};

TEST_F(MediaTest, FramesFillTheMediaTextureIn4By3) {
  // For wide.mp4 a 4:3 canvas 1280 wide is 1280 * 3 / 4 = 960 high, and the spare 240 rows split
  // into bands of 120 above and below.
  const picture_case cases[] = {{"clip.mp4", 320, 240, 240, 0}, {"wide.mp4", 1280, 720, 960, 120}};
  int32_t object = 80;
  for (const picture_case& c : cases) {
    SCOPED_TRACE(c.clip);
    record_texture_calls();
    play(++object, clip_url(c.clip));
    ASSERT_TRUE(reaches(media_playing));
    ASSERT_TRUE(frames_reach_texture(3));
    EXPECT_EQ(textures().creates, 1);  // the canvas keeps its size: updated, not remade
    const rgba_image& canvas = textures().last;
    ASSERT_EQ(canvas.width, c.width);
    ASSERT_EQ(canvas.height, c.canvas_height);
    EXPECT_TRUE(band_is_clear(canvas, 0, c.top));
    EXPECT_TRUE(band_is_clear(canvas, c.top + c.height, c.canvas_height - c.top - c.height));
    // The first four letters name the reference: "clip.mp4" gives "clip.rgba".
    const std::string reference = file_bytes(clip_folder() / (std::string(c.clip).substr(0, 4) + ".rgba"));
    // The bars don't move, so a later frame can be held against the clip's first picture. The
    // margin of 3 out of 255 leaves room for rounding in the colour conversion.
    EXPECT_LT(mean_difference(canvas, c.top, reference, c.width, c.height), 3.0);
    EXPECT_EQ(canvas.pixels[size_t(c.top) * c.width * 4 + 3], 255);
    stop_media_player();
    update_media();  // not ready: the texture goes
    EXPECT_EQ(textures().releases, 1);
  }
}

TEST_F(MediaTest, AVideoWhoseObjectLeftTheSceneStopsWithin256Frames) {
  record_texture_calls();
  media_client_hooks hooks;
  // Replaces the fixture's hooks as a whole; the next SetUp puts them back.
  hooks.object_in_scene = [](int32_t) { return false; };
  set_media_client_hooks(hooks);
  play(85, clip_url("clip.webm"));
  ASSERT_TRUE(reaches(media_playing));
  for (int frame = 0; frame < 256 && media_player_ready_for_test(); ++frame) update_media();
  EXPECT_FALSE(media_player_ready_for_test());
  EXPECT_EQ(player().state.load(), media_thread_ended);
}

TEST_F(MediaTest, SoundReachesTheSpeakerAsTheTone) {
  play(90, clip_url("tone.mp3"));
  ASSERT_TRUE(reaches(media_playing));
  ASSERT_TRUE(reaches(media_stopped));  // the end of the clip
  stop_media_player();
  stop_audio_subsystem();
  // Stereo 16-bit sound takes 4 bytes a sample frame, so this asks for more than one of the tone's
  // three seconds.
  ASSERT_GT(std::filesystem::file_size(played_path()), 44100u * 4u);
  // sox prints its statistics on stderr, hence the 2>&1 for the pipe.
  const std::string command = "sox -t raw -r 44100 -e signed -b 16 -c 2 " + played_path() + " -n remix 1 stat 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) report += buffer;
  ::pclose(pipe);
  // The label is 18 characters long with its three spaces, which is the offset atof starts from
  // below.
  const size_t at = report.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_NEAR(std::atof(report.c_str() + at + 18), 440.0, 10.0) << report;
}

}  // namespace
}  // namespace tavrin::test
