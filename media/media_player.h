// media/media_player.h: the media player record and the messages of its
// thread.
//
// A client plays one stream at a time, for one object, on a media thread of
// its own. The thread is commanded only by messages on the record's queue
// (100 open, 200 close, 550 volume, 600 transport, 700 seek, 900 quit); it
// owns the demuxer, the decoders and the sound output, and hands decoded
// pictures to the render thread through the record's picture slot.
//
// The state, the flags the render thread reads, the volume and the duration
// are atomics: the media thread writes them, other threads read them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "images/rgba_image.h"

namespace tavrin {

enum media_state : int32_t {
  media_starting = 0,
  media_start_failed = 1,
  media_idle = 2,
  media_opening = 3,
  media_playing = 4,
  media_paused = 5,
  media_stopped = 6,  // stopped or ended
  media_closing = 7,
  media_thread_ended = 8,
};

enum media_message_id : uint32_t {
  media_message_open = 100,       // text: the URL; an empty text only closes
  media_message_close = 200,
  media_message_volume = 550,     // first: the volume's f32 bits, second: mute flag
  media_message_transport = 600,  // first: 0 stop, 1 pause, 2 play
  media_message_seek = 700,       // first: mode 0 absolute, 1 from the position, 2 from the end; second: f32 bits
  media_message_quit = 900,
};

constexpr uint32_t transport_stop = 0, transport_pause = 1, transport_play = 2;
constexpr uint32_t seek_absolute = 0, seek_from_position = 1, seek_from_end = 2;

struct media_message {
  uint32_t id = 0;
  uint64_t first = 0;
  uint64_t second = 0;
  std::string text;
};

// A locked queue of messages for the media thread.
class media_message_queue {
 public:
  void post(media_message message);
  // The oldest message, waiting up to `timeout_ms` for one; false when none came.
  bool take(media_message& out, uint32_t timeout_ms);

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<media_message> messages_;  // guarded by lock_
};

// The newest decoded picture, handed from the media thread to the render
// thread. `serial` grows with every picture.
struct media_picture_slot {
  std::mutex lock;
  rgba_image picture;  // guarded by lock
  uint64_t serial = 0;  // guarded by lock
};

struct media_player {
  std::atomic<int32_t> state{media_starting};
  uint8_t engine_mode = 0;  // the "decoded by GPU" preference; both use one decoder
  uint32_t generation = 0;  // counts the players a client started, from 1
  std::atomic<uint8_t> has_video{0}, has_audio{0};
  std::atomic<uint32_t> video_width{0}, video_height{0};
  std::atomic<uint32_t> muted{0};
  std::atomic<float> volume{1.0f};
  std::atomic<int64_t> duration{0};  // 100 ns units, 0 while none was read
  // The playing position (100 ns) as of the last seek, pause or shown frame.
  std::atomic<int64_t> position{0};

  media_message_queue queue;
  // Close and quit messages posted and handled: a blocking network call is
  // interrupted while more were posted than handled.
  std::atomic<uint32_t> stops_posted{0}, stops_handled{0};

  media_picture_slot picture;

  // Media thread only: while a stream opens, the time (steady clock,
  // nanoseconds) after which its opening is cut short; 0 otherwise.
  int64_t opening_until_ns = 0;

  // Render thread only: the last fetched picture, it in its 4:3 canvas, the
  // size of the last fetched picture and the serial of the last one shown.
  rgba_image image_dib, image_rgba;
  uint32_t last_width = 0, last_height = 0;
  uint64_t shown_serial = 0;

  std::thread thread;
};

// Posts a message; a close or quit also interrupts the current network call.
void post_media_message(media_player& player, media_message message);

// The media thread's body (argument: the record).
void run_media_thread(media_player& player);

// Copies the newest picture into `destination` when it is newer than the
// one last shown; false when there is none new.
bool grab_video_image(media_player& player, rgba_image& destination);

}  // namespace tavrin
