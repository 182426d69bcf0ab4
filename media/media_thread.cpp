// The media thread: started per player, commanded only by its messages.
#include <cmath>
#include <cstring>

#include "foundation/trace.h"
#include "media/ffmpeg_entries.h"
#include "media/media_player.h"
#include "media/media_stream.h"
#include "platform/audio.h"

namespace tavrin {

namespace {

constexpr uint32_t idle_poll_ms = 33;

struct media_thread_context {
  media_player& player;
  const media_entries& av;
  media_stream* stream = nullptr;
};

// Takes the low 32 bits as they stand: 0x3F800000 becomes 1.0.
float f32_of_bits(uint64_t bits) {
  const uint32_t low = uint32_t(bits);
  float value;
  std::memcpy(&value, &low, sizeof value);
  return value;
}

// Also serves when nothing is open, to clear the player's values after a refused or failed open.
void close_media(media_thread_context& c) {
  media_player& p = c.player;
  if (c.stream) p.state = media_closing;
  close_media_stream(c.stream);
  p.has_video = 0;
  p.has_audio = 0;
  p.duration = 0;
  p.position = 0;
  p.state = media_idle;
}

void open_media(media_thread_context& c, const std::string& url) {
  media_player& p = c.player;
  p.state = media_opening;
  switch (open_media_stream(c.av, p, url, c.stream)) {
    case media_opened:
      run_media_clock(p, *c.stream);
      p.state = media_playing;
      break;
    case media_open_refused:
      // Stopped with no stream: transport and seek messages then do nothing, and the next open
      // resets it first.
      p.state = media_stopped;
      break;
    case media_open_failed:
      p.state = media_idle;
      break;
  }
}

void control_transport(media_thread_context& c, uint32_t command) {
  media_player& p = c.player;
  if (!c.stream) return;
  const int32_t state = p.state;
  if (command == transport_stop && (state == media_playing || state == media_paused)) {
    // Paused before seeking, so that the clock stands at exactly 0 afterwards instead of running
    // on from there.
    pause_media_clock(p, *c.stream);
    seek_media_stream(p, *c.stream, 0);
    p.state = media_stopped;
  } else if (command == transport_pause && state == media_playing) {
    pause_media_clock(p, *c.stream);
    p.state = media_paused;
  } else if (command == transport_play && (state == media_paused || state == media_stopped)) {
    // An ended stream has no frames left, so play starts again from 0. Its clock may still be
    // running then, and the seek sets that back too.
    if (media_stream_ended(*c.stream)) seek_media_stream(p, *c.stream, 0);
    run_media_clock(p, *c.stream);
    p.state = media_playing;
  }
}

// The seek target (100 ns) of a seek message, clamped to 0..duration.
int64_t seek_target(int64_t position, int64_t duration, uint32_t mode, float seconds) {
  const double scaled = std::trunc(double(seconds) * 10000000.0);
  int64_t t = 0;
  // NaN, infinite or huge values count as 0, because casting them to int64_t is undefined; 1.5 s
  // gives 15000000.
  if (std::isfinite(scaled) && std::fabs(scaled) < 9.0e18) t = int64_t(scaled);
  if (mode == seek_from_position)
    t += position;
  else if (mode == seek_from_end)
    t += duration;
  else if (mode != seek_absolute)
    t = 0;
  // At position 50000000, a seek of -10 s from there gives -50000000 and ends up at 0.
  return t < 0 ? 0 : (t > duration ? duration : t);
}

void seek(media_thread_context& c, uint32_t mode, float seconds) {
  media_player& p = c.player;
  const int64_t duration = p.duration;
  // An unknown duration is 0, and such a stream is not moved.
  if (!c.stream || duration == 0) return;
  seek_media_stream(p, *c.stream, seek_target(media_clock_position(*c.stream), duration, mode, seconds));
}

void handle(media_thread_context& c, const media_message& m) {
  media_player& p = c.player;
  switch (m.id) {
    case media_message_open:
      if (p.state != media_idle) close_media(c);
      if (!m.text.empty()) open_media(c, m.text);
      break;
    case media_message_close:
      close_media(c);
      // Counted after the closing; until the count catches up with stops_posted,
      // interrupt_requested would break off any new open.
      ++p.stops_handled;
      break;
    case media_message_volume:
      p.volume = f32_of_bits(m.first);
      p.muted = uint32_t(m.second);
      break;
    case media_message_transport:
      control_transport(c, uint32_t(m.first));
      break;
    case media_message_seek:
      seek(c, uint32_t(m.first), f32_of_bits(m.second));
      break;
    default:
      break;
  }
}

}  // namespace

void run_media_thread(media_player& player) {
  if (init_media_player_mf() != 1) {
    player.state = media_start_failed;
    return;
  }
  media_thread_context c{player, *media_library()};
  player.volume = 1.0f;
  player.state = media_idle;
  uint32_t wait_ms = idle_poll_ms;
  for (;;) {
    media_message m;
    // Waits for the next step's time, but a message ends the wait early.
    if (player.queue.take(m, wait_ms)) {
      if (m.id == media_message_quit) break;
      handle(c, m);
      // Messages are taken without waiting until the queue is empty, and only then is a step
      // played.
      wait_ms = 0;
      continue;
    }
    wait_ms = idle_poll_ms;
    if (!c.stream || player.state != media_playing) continue;
    const int32_t step = play_media_step(player, *c.stream);
    if (step < 0)
      player.state = media_stopped;
    else
      wait_ms = uint32_t(step);
  }
  // Messages queued behind the quit are not handled. The ended state comes last, after stream and
  // sound are closed.
  close_media(c);
  end_audio_thread();
  ++player.stops_handled;
  player.state = media_thread_ended;
}

}  // namespace tavrin
