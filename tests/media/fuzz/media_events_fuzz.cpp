// libFuzzer over the two channel-4 handlers of the media player with any
// job bytes. The media thread is replaced by one that answers the messages
// as the real one does without opening anything (no network, no FFmpeg);
// the GPU and the trace are stand-ins.
//
// Input: byte 0 chooses the handler (even: play, odd: action); the rest is
// the job, cut or zero-filled to the handler's exact size.
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/trace.h"
#include "graphics/gl/video_frames.h"
#include "media/media_client.h"
#include "media/media_player.h"
#include "platform/clock.h"

namespace tavrin {

// ---- stand-ins of the floors the handlers reach --------------------------

trace_log& process_trace() {
  static trace_log trace;
  return trace;
}
void trace_log::write(str_desc, const fmt_arg*, size_t) {}
void trace_log::close() {}

void sleep_ms(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

gpu_handle gfx_create_texture(const rgba_image&, bool, bool, bool) { return 1; }
void gfx_update_texture(gpu_handle, const rgba_image&) {}
void gfx_release_texture(gpu_handle) {}
void letterbox_to_4_3(const rgba_image&, rgba_image& destination) { destination = rgba_image{}; }

// The thread: idle at once; opens "succeed" as a playing stream with video,
// transport and volume messages change the state and gain as they would.
void run_media_thread(media_player& p) {
  p.state = media_idle;
  for (;;) {
    media_message m;
    if (!p.queue.take(m, 33)) continue;
    if (m.id == media_message_quit) break;
    if (m.id == media_message_open) {
      p.has_video = 1;
      p.duration = 30000000;
      p.state = media_playing;
    } else if (m.id == media_message_close) {
      p.state = media_idle;
      ++p.stops_handled;
    } else if (m.id == media_message_transport && m.first == transport_pause && p.state == media_playing) {
      p.state = media_paused;
    } else if (m.id == media_message_transport && m.first == transport_play) {
      p.state = media_playing;
    } else if (m.id == media_message_volume) {
      uint32_t bits = uint32_t(m.first);
      float v;
      std::memcpy(&v, &bits, sizeof v);
      p.volume = v;
    }
  }
  ++p.stops_handled;
  p.state = media_thread_ended;
}

}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  if (size == 0) return 0;
  const bool play = (data[0] & 1) == 0;
  std::vector<uint8_t> job(play ? media_play_event_size : media_action_event_size, 0);
  std::memcpy(job.data(), data + 1, std::min(job.size(), size - 1));
  if (play)
    treat_event_media_play(job.data());
  else
    treat_event_media_action(job.data());
  request_media_texture_update();
  update_media();
  return 0;
}
