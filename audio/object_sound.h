// audio/object_sound.h: the object-sound format and its two ends.
//
// An object sound is mono 16-bit PCM coded as Opus at 48000 Hz (the
// samples are 44.1 kHz ones and are played back at 44.1 kHz, so the coder's
// rate only sets the packet sizes). Little-endian layout:
//
//   0  u32  0 (written as 0, never read)
//   4  u32  PCM byte count: the decoded mono PCM's size (2 x samples)
//   8  ...  frames back to back: u16 packet length n, then n packet bytes
//
// Frames hold 2880 samples while a whole such frame remains, then 120; a
// tail under 120 samples is dropped.
//
//   import_wav_sound    a canonical 44-byte-header WAV file (44.1 kHz, 16-bit,
//                       mono or stereo: the left channel is kept, at most
//                       90 s) to the format; on failure nothing and one of
//                       the texts below
//   decode_object_sound the format back to PCM. The data comes from other
//                       users: under 8 bytes or a count above 90 s of PCM is
//                       refused; a packet outside the data, one the decoder
//                       refuses, or more PCM than announced ends the
//                       decoding with what was decoded (and a trace line)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

constexpr uint32_t object_sound_header_size = 8;
constexpr int32_t object_sound_rate = 48000;
constexpr int32_t object_sound_bitrate = 131072;
constexpr uint32_t object_sound_long_frame = 5760;  // PCM bytes (2880 samples)
constexpr uint32_t object_sound_short_frame = 240;  // PCM bytes (120 samples)
constexpr uint32_t object_sound_max_frames = 3969000;  // 90 s at 44.1 kHz
constexpr uint32_t object_sound_max_pcm_bytes = 90u * 48000u * 2u;

constexpr uint32_t wav_header_size = 44;
constexpr uint32_t wav_min_frames = 2880;

// The failure texts given back by import_wav_sound.
inline constexpr const char* wav_bad_format = "bad format";
inline constexpr const char* wav_not_pcm = "must be .wav PCM";
inline constexpr const char* wav_not_44khz = "must be 44.1Khz";
inline constexpr const char* wav_not_16bit = "must be 16bit";
inline constexpr const char* wav_too_short = "too short";
inline constexpr const char* wav_file_cut = "file is cut";
inline constexpr const char* wav_encoding_failed = "encoding failed";

// The object-sound bytes; empty with `error` set on failure (error is empty
// on success).
std::vector<uint8_t> import_wav_sound(std::string& error, const uint8_t* data, size_t length);

// The PCM (mono 16-bit). False, with nothing, when the data is refused
// whole; a cut decoding still gives true with the PCM decoded so far.
bool decode_object_sound(const uint8_t* data, size_t length, std::vector<uint8_t>& pcm);

}  // namespace tavrin
