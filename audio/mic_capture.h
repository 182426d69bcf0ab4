// audio/mic_capture.h: the recorder of the microphone, polled by the voice
// step every 40 ms (no callback).
//
// While recording, the device collects audio into its capture queue; the
// voice step takes it with collect_microphone. Audio is handed out in whole
// buffers of `buffer_bytes` (40 ms: 640 bytes of 8000 Hz mono): a byte is
// delivered once the buffer it belongs to is complete, and a buffer may be
// taken in several parts. The queue keeps at most `queue_limit` bytes
// (seconds x 25 buffers): when the voice step falls behind by more, the
// oldest audio is dropped first, a whole buffer at a time.
//
// States: zeroed -> created (create_mic_capture) -> recording (device open
// and running, micro_start_recording) -> stopped (stop_mic_capture; the
// device closes once what was recorded is collected, or with
// close_mic_device) -> zeroed again (free_mic_capture). A device that
// cannot be opened is traced ("error: ...") and reported with -1; a call in
// the wrong state is a program error.
//
// One microphone lock guards every record; the voice lock (audio/voice)
// is always taken before it, never after.
#pragma once
#include <cstdint>

#include "platform/audio.h"
#include "audio/sound_format.h"

namespace tavrin {

struct mic_capture {
  sound_format format;
  audio_device device = no_audio_device;
  int32_t device_id = 0;
  uint32_t buffer_bytes = 0;    // 0 until created
  uint32_t queue_limit = 0;     // bytes
  uint8_t recording = 0;
  uint32_t current_offset = 0;  // bytes already taken from the current buffer
};

constexpr sound_format microphone_voice_format{2, 1, 8000};
constexpr uint32_t microphone_voice_seconds = 3;

// A format that is not valid, or seconds of 0, is a program error.
void create_mic_capture(mic_capture& mic, const sound_format& format, int32_t device_id, uint32_t seconds);
// 0, or -1 when the device cannot be opened.
int32_t micro_start_recording(mic_capture& mic);
// Copies up to `wanted` recorded bytes into `destination`; the bytes delivered.
uint32_t collect_microphone(mic_capture& mic, uint32_t wanted, void* destination);
void stop_mic_capture(mic_capture& mic);
void close_mic_device(mic_capture& mic);
void free_mic_capture(mic_capture& mic);

}  // namespace tavrin
