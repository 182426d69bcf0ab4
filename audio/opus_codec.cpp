/*
 * Wraps libopus encoders and decoders in small heap states that pair the library's object with its
 * channel count. That count turns the callers' byte lengths into the per-channel sample counts
 * Opus works in, and decoded samples back into bytes. Each state owns its codec, so the two are
 * created and destroyed together.
 */
#include "audio/opus_codec.h"

#include <opus/opus.h>

#include "foundation/program_error.h"

namespace tavrin {

struct opus_encoder_state {
  OpusEncoder* codec = nullptr;
  int32_t channels = 0;
};

struct opus_decoder_state {
  OpusDecoder* codec = nullptr;
  int32_t channels = 0;
};

void create_opus_encoder(opus_encoder_state*& encoder, int32_t rate, int32_t channels, bool audio) {
  int error = OPUS_OK;
  const int application = audio ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP;
  OpusEncoder* codec = opus_encoder_create(rate, channels, application, &error);
  if (codec == nullptr || error != OPUS_OK) program_error("opus_encoder_create failed");
  opus_encoder_ctl(codec, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(codec, OPUS_SET_SIGNAL(OPUS_AUTO));
  encoder = new opus_encoder_state{codec, channels};
}

void set_opus_bitrate(opus_encoder_state* encoder, int32_t bits_per_second) {
  opus_encoder_ctl(encoder->codec, OPUS_SET_BITRATE(bits_per_second));
}

int32_t encode_opus_frame(opus_encoder_state* encoder, uint32_t pcm_bytes, const int16_t* pcm,
                          int32_t max_packet_bytes, uint8_t* packet) {
  // Shifting by the channel count divides by the bytes per sample frame for one or two channels:
  // 5760 bytes are 2880 mono samples or 1440 stereo ones.
  const int frame_size = int(pcm_bytes >> encoder->channels);
  return opus_encode(encoder->codec, pcm, frame_size, packet, max_packet_bytes);
}

int32_t get_opus_encoder_channels(const opus_encoder_state* encoder) { return encoder->channels; }

void destroy_opus_encoder(opus_encoder_state* encoder) {
  if (encoder == nullptr) return;
  opus_encoder_destroy(encoder->codec);
  delete encoder;
}

void release_voice_encoder(opus_encoder_state*& encoder) {
  // The destroy call takes the pointer by value, so the caller's reference has to be cleared here;
  // a second release then does nothing.
  destroy_opus_encoder(encoder);
  encoder = nullptr;
}

void create_opus_decoder(opus_decoder_state*& decoder, int32_t rate, int32_t channels) {
  int error = OPUS_OK;
  OpusDecoder* codec = opus_decoder_create(rate, channels, &error);
  if (codec == nullptr || error != OPUS_OK) program_error("opus_decoder_create failed");
  decoder = new opus_decoder_state{codec, channels};
}

int32_t decode_opus_frame(opus_decoder_state* decoder, int32_t packet_length, const uint8_t* packet,
                          uint32_t pcm_bytes, int16_t* pcm) {
  const int frame_size = int(pcm_bytes >> decoder->channels);
  // Opus takes a null data pointer as a lost packet; the frame size then says how much audio to
  // conceal.
  const unsigned char* data = packet_length > 0 ? packet : nullptr;
  int samples = opus_decode(decoder->codec, data, packet_length, pcm, frame_size, 0);
  // Error codes are negative and must be caught before the shift that turns samples per channel
  // into bytes.
  if (samples < 0) return -1;
  return samples << decoder->channels;
}

int32_t get_opus_decoder_channels(const opus_decoder_state* decoder) { return decoder->channels; }

void destroy_opus_decoder(opus_decoder_state*& decoder) {
  if (decoder == nullptr) return;
  opus_decoder_destroy(decoder->codec);
  delete decoder;
  decoder = nullptr;
}

}  // namespace tavrin
