// audio/opus_codec.h: the one layer through which the program codes speech
// and object sounds with Opus.
//
// PCM is signed 16-bit little-endian with interleaved channels, and every
// PCM length here is a byte count: a frame of n bytes holds n >> channels
// samples per channel (640 bytes of mono voice = 320 samples, 40 ms at
// 8000 Hz). The states are opaque; each keeps its channel count.
//
//   create_opus_encoder  rate, channels, the audio application when `audio`
//                        is set (VOIP otherwise), complexity 10, signal auto
//   set_opus_bitrate     bits per second
//   encode_opus_frame    the packet length, or the library's negative code
//   create_opus_decoder  rate, channels
//   decode_opus_frame    a packet length of 0 asks for concealment of a lost
//                        frame; the bytes produced, or -1 when the library
//                        refuses the packet
//
// Creating a state must succeed: a failure is a program error. A state is
// used by one thread at a time (its holder's).
#pragma once
#include <cstdint>

namespace tavrin {

struct opus_encoder_state;
struct opus_decoder_state;

void create_opus_encoder(opus_encoder_state*& encoder, int32_t rate, int32_t channels, bool audio);
void set_opus_bitrate(opus_encoder_state* encoder, int32_t bits_per_second);
int32_t encode_opus_frame(opus_encoder_state* encoder, uint32_t pcm_bytes, const int16_t* pcm,
                          int32_t max_packet_bytes, uint8_t* packet);
int32_t get_opus_encoder_channels(const opus_encoder_state* encoder);
void destroy_opus_encoder(opus_encoder_state* encoder);
// Destroys the encoder (when there is one) and clears the reference.
void release_voice_encoder(opus_encoder_state*& encoder);

void create_opus_decoder(opus_decoder_state*& decoder, int32_t rate, int32_t channels);
int32_t decode_opus_frame(opus_decoder_state* decoder, int32_t packet_length, const uint8_t* packet,
                          uint32_t pcm_bytes, int16_t* pcm);
int32_t get_opus_decoder_channels(const opus_decoder_state* decoder);
// Destroys the decoder (when there is one) and clears the reference.
void destroy_opus_decoder(opus_decoder_state*& decoder);

}  // namespace tavrin
