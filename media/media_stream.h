// media/media_stream.h: one opened stream on the media thread: demuxing,
// decoding, pacing by the presentation times, pictures to RGBA into the
// player's picture slot and sound to 44100 Hz stereo 16-bit on the media
// speaker output, with the player's volume and mute applied as gain.
//
// Every blocking network call has a 10 s timeout and is interrupted when a
// close or quit message is posted to the player.
//
// Threads: the media thread only.
#pragma once
#include <cstdint>
#include <string>

#include "media/media_player.h"

namespace tavrin {

struct media_entries;
struct media_stream;

enum media_open_result { media_opened, media_open_failed, media_open_refused };

// Limits of what is played: larger pictures or more sound channels are refused.
constexpr int32_t media_max_picture_side = 4096;
constexpr int32_t media_max_sound_channels = 8;
constexpr int64_t media_network_timeout_us = 10000000;
constexpr int64_t media_max_duration_seconds = 1000000000;
// The longest a stream may take to open (480 waits of 33 ms): after it, a
// stream whose header was read plays with what its probing found so far.
constexpr int64_t media_opening_limit_ms = 480 * 33;

// Opens `url`; on success `out` holds the stream and the player's
// has_video, has_audio, video size and duration are set.
media_open_result open_media_stream(const media_entries& av, media_player& player, const std::string& url,
                                    media_stream*& out);
// Frees the stream and its sound output; `stream` becomes nullptr.
void close_media_stream(media_stream*& stream);

// One step of playing: the milliseconds to wait before the next step
// (0: go on at once), or -1 when the stream ended or failed.
int32_t play_media_step(media_player& player, media_stream& stream);

// Decodes the next frame and hands it on at once, without waiting for its
// time: a picture to the picture slot, sound converted but not played.
// False at the end of the stream.
bool decode_next_frame_now(media_player& player, media_stream& stream);

// The clock: stopped at its position, or running from it.
void pause_media_clock(media_player& player, media_stream& stream);
void run_media_clock(media_player& player, media_stream& stream);
int64_t media_clock_position(const media_stream& stream);  // 100 ns
bool media_stream_ended(const media_stream& stream);

// Moves to `time` (100 ns, 0..duration); frames before it are skipped.
void seek_media_stream(media_player& player, media_stream& stream, int64_t time);

}  // namespace tavrin
