// The media player over its real thread, FFmpeg's libraries and clips
// served over HTTP.
#include "tests/media/media_fixture.h"

namespace tavrin::test {
namespace {

// Drives the player from job bytes to its real thread and checks the state it reaches. A test
// plays a URL, waits for a state and then sends further commands, since these go to another thread
// and take effect later. Where a stop is expected, the state is read without a wait, because
// stop_media_player returns only after the thread has ended. The generation number shows whether a
// play event started the player afresh or was ignored. The player outlives a single test, so tests
// about ignored events compare with the generation from before.
struct clip_case {
  const char* name;
  bool video;
  bool audio;
};

TEST_F(MediaTest, EachClipFormatPlaysWithItsStreamsAndDuration) {
  const clip_case cases[] = {{"clip.webm", true, true}, {"clip.mp4", true, true}, {"tone.mp3", false, true}};
  int32_t object = 100;
  for (const clip_case& c : cases) {
    SCOPED_TRACE(c.name);
    play(++object, clip_url(c.name));
    ASSERT_TRUE(reaches(media_playing));
    EXPECT_EQ(player().has_video.load(), c.video ? 1 : 0);
    EXPECT_EQ(player().has_audio.load(), c.audio ? 1 : 0);
    // Durations and positions count units of 100 ns: 3 seconds are 3.0e7, and the margin is 0.2
    // seconds.
    EXPECT_NEAR(double(player().duration.load()), 3.0e7, 0.2e7);
    if (c.video) {
      EXPECT_EQ(player().video_width.load(), 320u);
      EXPECT_EQ(player().video_height.load(), 240u);
    }
    stop_media_player();
    EXPECT_EQ(player().state.load(), media_thread_ended);
    EXPECT_FALSE(media_player_ready_for_test());
  }
}

TEST_F(MediaTest, PlayEventsReuseOrRestartThePlayer) {
  const std::string url = clip_url("clip.webm");
  play(1, url);
  ASSERT_TRUE(reaches(media_playing));
  const uint32_t first = player().generation;

  play(1, url);  // the same object and URL while playing: nothing
  EXPECT_EQ(player().generation, first);
  EXPECT_EQ(player().state.load(), media_playing);

  play(2, url);  // the same URL for another object: a fresh thread
  EXPECT_NE(player().generation, first);
  EXPECT_EQ(media_current_object(), 2);
  // A new object starts without a recorded surface key, so the key of the one before can't pick a
  // surface for it.
  EXPECT_EQ(media_surface_key(), -1);
  ASSERT_TRUE(reaches(media_playing));
}

TEST_F(MediaTest, TransportAndSeekCommands) {
  play(10, clip_url("clip.webm"));
  ASSERT_TRUE(reaches(media_playing));
  const int64_t duration = player().duration;
  ASSERT_GT(duration, 0);

  act(media_action_pause, 1, 0, 0);
  ASSERT_TRUE(reaches(media_paused));
  act(media_action_pause, 0, 0, 0);
  ASSERT_TRUE(reaches(media_playing));
  // Posted straight to the thread's queue, not through an action job. A stop sets the position
  // back to 0, unlike a pause, and lifting the pause afterwards plays again.
  post_media_message(player(), {media_message_transport, transport_stop, 0, {}});
  ASSERT_TRUE(reaches(media_stopped));
  EXPECT_EQ(player().position.load(), 0);
  act(media_action_pause, 0, 0, 0);
  ASSERT_TRUE(reaches(media_playing));
  act(media_action_pause, 1, 0, 0);
  ASSERT_TRUE(reaches(media_paused));

  // While paused the position is the seek's target.
  struct seek_case {
    uint32_t mode;
    float seconds;
    int64_t expected;
  };
  // The order matters, as relative seeks build on the row before: 1 s gives 10000000, and half a
  // second more gives 15000000. 100 s is held to the duration and -5 s to 0, from where 1.25 s
  // gives 12500000.
  const seek_case seeks[] = {
      {seek_absolute, 1.0f, 10000000},          {seek_from_position, 0.5f, 15000000},
      {seek_from_end, -1.0f, duration - 10000000}, {seek_absolute, 100.0f, duration},
      {seek_absolute, -5.0f, 0},                 {seek_from_position, 1.25f, 12500000},
  };
  for (const seek_case& s : seeks) {
    SCOPED_TRACE(testing::Message() << "mode " << s.mode << " seconds " << s.seconds);
    act(media_action_seek, 0, s.mode, s.seconds);
    EXPECT_TRUE(wait_until([&] { return player().position == s.expected; }));
  }

  // Without a duration a seek does nothing; the volume message after it
  // shows that the thread has handled it.
  player().duration = 0;
  act(media_action_seek, 0, seek_absolute, 2.0f);
  test_preferences().streaming_volume = 37;
  apply_media_volume();
  ASSERT_TRUE(wait_until([] { return player().volume.load() == 0.37f; }));
  // Still the target of the last seek in the table; a seek to 2 s carried out would show 20000000.
  EXPECT_EQ(player().position.load(), 12500000);

  stop_media_player();
  EXPECT_EQ(player().state.load(), media_thread_ended);
}

TEST_F(MediaTest, VolumeZeroSilencesVideoButStopsSoundAlone) {
  play(20, clip_url("clip.webm"));
  ASSERT_TRUE(reaches(media_playing));
  // The action also stores the volume through the hook, which the next line reads back.
  act(media_action_volume, 0, 0, 0.0f);
  EXPECT_EQ(test_preferences().streaming_volume, 0u);
  ASSERT_TRUE(wait_until([] { return player().volume.load() == 0.0f; }));
  EXPECT_TRUE(media_player_ready_for_test());
  EXPECT_EQ(player().state.load(), media_playing);

  // Raises the stored volume again, so that the sound clip starts audible and the zero below is
  // what stops it.
  act(media_action_volume, 0, 0, 1.0f);
  play(21, clip_url("tone.mp3"));
  ASSERT_TRUE(reaches(media_playing));
  act(media_action_volume, 0, 0, 0.0f);
  // No wait is needed: with sound alone, the volume action has stopped the player by the time it
  // returns.
  EXPECT_FALSE(media_player_ready_for_test());
  EXPECT_EQ(player().state.load(), media_thread_ended);
}

TEST_F(MediaTest, StreamsPreferenceOffIgnoresPlayEvents) {
  test_preferences().streams = false;
  media_player* before = current_media_player_for_test();
  // 0 stands for no player at all. One left by an earlier test may still exist, so only a change
  // of its generation would show a start.
  const uint32_t generation = before ? before->generation : 0;
  play(30, clip_url("clip.webm"));
  EXPECT_FALSE(media_player_ready_for_test());
  media_player* after = current_media_player_for_test();
  EXPECT_EQ(after ? after->generation : 0, generation);
}

TEST_F(MediaTest, AddressesThatAreNotHttpAreIgnored) {
  const char* urls[] = {"file:///etc/passwd", "ftp://127.0.0.1/clip.webm", "pipe:0", "http://", "data:,x"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    // Stops any player first, so that a ready one after play could only come from this URL.
    stop_media_player();
    const uint32_t generation = current_media_player_for_test() ? player().generation : 0;
    play(40, url);
    EXPECT_FALSE(media_player_ready_for_test());
    EXPECT_EQ(current_media_player_for_test() ? player().generation : 0, generation);
  }
}

TEST_F(MediaTest, AUrlWithoutItsEndIsDropped) {
  stop_media_player();
  const std::string url = clip_url("clip.webm");
  std::u16string full = utf16(url);
  // Pads the URL to the whole field, leaving no room for the zero unit that should end it. The
  // address itself is good, so only the missing end can be the reason to drop it.
  full.resize(media_url_units, u'a');
  const std::vector<uint8_t> job = play_job(41, full);
  treat_event_media_play(job.data());
  EXPECT_FALSE(media_player_ready_for_test());
}

TEST_F(MediaTest, APlaylistCannotReachLocalFiles) {
  play(50, clip_url("list.m3u8"));
  ASSERT_TRUE(wait_until([] {
    // Read once into a local, so that both comparisons see the same value while the thread goes
    // on.
    const int32_t s = player().state;
    return s == media_idle || s == media_stopped;
  }));
  EXPECT_EQ(player().has_video.load(), 0);
  EXPECT_EQ(player().has_audio.load(), 0);
}

TEST_F(MediaTest, NothingListeningLeavesThePlayerIdle) {
  // Binding and closing yields a port number that was just free, so the connection is refused at
  // once instead of timing out.
  silent_listener closed;
  const uint16_t port = closed.port();
  closed.close();
  play(60, "http://127.0.0.1:" + std::to_string(port) + "/clip.webm");
  ASSERT_TRUE(reaches(media_idle));
  // A failed open ends only that clip: the thread lives on and takes the next play event.
  EXPECT_TRUE(media_player_ready_for_test());
  play(61, clip_url("clip.webm"));  // the client goes on playing
  ASSERT_TRUE(reaches(media_playing));
}

TEST_F(MediaTest, StopInterruptsAServerThatNeverAnswers) {
  silent_listener silent;
  play(70, "http://127.0.0.1:" + std::to_string(silent.port()) + "/clip.webm");
  // Waits for the opening state, so that the stop arrives while the thread is held up by the
  // server and has to interrupt it.
  ASSERT_TRUE(reaches(media_opening));
  stop_media_player();
  EXPECT_EQ(player().state.load(), media_thread_ended);
}

TEST_F(MediaTest, UnloadableLibraryGivesState1) {
  stop_media_player();
  set_media_library_name_for_test("libavformat.so.0-not-here");
  // The outcome of a start is remembered. Without forgetting it, the init below would answer from
  // the earlier start and never try the false library name.
  forget_media_start_for_test();
  EXPECT_EQ(init_media_player_mf(), -1);
  EXPECT_EQ(ensure_media_player(), -1);
  ASSERT_NE(current_media_player_for_test(), nullptr);
  EXPECT_EQ(player().state.load(), media_start_failed);
  EXPECT_EQ(init_media_player_mf(), -1);  // no retry
  // The name and the remembered failure must both be undone, or later tests in this process would
  // have no player.
  set_media_library_name_for_test("");
  forget_media_start_for_test();
  EXPECT_EQ(init_media_player_mf(), 1);
}

// Compares constants only, so it does without the fixture and needs no clips, server or player.
TEST(MediaLibraries, SonamesFollowTheHeaders) {
  EXPECT_STREQ(avformat_soname, "libavformat.so.59");
  EXPECT_STREQ(avcodec_soname, "libavcodec.so.59");
  EXPECT_STREQ(avutil_soname, "libavutil.so.57");
  EXPECT_STREQ(swscale_soname, "libswscale.so.6");
  EXPECT_STREQ(swresample_soname, "libswresample.so.4");
}

}  // namespace
}  // namespace tavrin::test
