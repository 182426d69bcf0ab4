/*
 * Plays one network stream through FFmpeg, with the caller driving it a step at a time. Opening
 * connects, refuses oversized streams and sets up at most one video and one audio decoder; after
 * that play_media_step pulls packets until a frame comes out, holds that frame until its time on
 * the clock, then converts it into the player's picture slot or queues it for the speaker. One
 * AVFrame and one sound buffer are reused, so each must be handed on or dropped before the next
 * frame is decoded. Seeking resets decoders, pending data and clock together.
 */
#include "media/media_stream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/speaker_output.h"
#include "foundation/trace.h"
#include "media/ffmpeg_entries.h"
#include "media/media_url.h"

namespace tavrin {

namespace {

using steady = std::chrono::steady_clock;

constexpr int32_t no_stream = -1;
constexpr int32_t kind_video = 0, kind_audio = 1;
constexpr sound_format media_sound_format{2, 2, 44100};
constexpr uint32_t media_speaker_seconds = 2;
constexpr int64_t sound_lead = 5000000;     // sound is queued 0.5 s ahead of the clock
constexpr int32_t longest_wait_ms = 33;
constexpr int32_t full_speaker_wait_ms = 10;

// One decoding slot; a null context means that this kind of stream is absent or could not be
// opened, and the other functions test just that.
struct decoder {
  AVCodecContext* context = nullptr;
  int32_t index = no_stream;
  AVRational time_base{0, 1};
};

}  // namespace

struct media_stream {
  const media_entries* av = nullptr;
  AVFormatContext* format = nullptr;
  decoder decoders[2];
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // True while frame holds a decoded frame that is not due yet, so the next step does not decode
  // over it.
  bool frame_pending = false;
  int32_t frame_kind = kind_video;
  int32_t draining = no_stream;  // the decoder whose frames are taken next
  bool end_of_input = false;
  int32_t flushing = 0;  // after the end of the input: the next decoder to empty
  bool ended = false;
  int64_t start_time = 0;  // 100 ns

  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  rgba_image scratch;
  speaker_output speaker;
  bool speaker_open = false;
  std::vector<uint8_t> sound;
  size_t sound_sent = 0;

  bool clock_running = false;
  steady::time_point origin;
  int64_t paused_at = 0;        // 100 ns
  int64_t skip_before = INT64_MIN;
};

namespace {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count();
}

// FFmpeg calls this during blocking input, and a 1 makes the call give up. A stop that is posted
// but not handled yet keeps it at 1; the time limit counts only while opening_until_ns is set,
// which open_input does for the opening alone.
int interrupt_requested(void* opaque) {
  const media_player* player = static_cast<const media_player*>(opaque);
  if (player->stops_posted.load() != player->stops_handled.load()) return 1;
  return player->opening_until_ns != 0 && steady_ns() > player->opening_until_ns ? 1 : 0;
}

int64_t ticks_since(steady::time_point origin) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - origin).count() / 100;
}

bool open_decoder(const media_entries& av, AVStream* stream, decoder& d) {
  const AVCodec* codec = av.avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return false;
  d.context = av.avcodec_alloc_context3(codec);
  if (!d.context) return false;
  d.context->thread_count = 0;  // as many as the machine has
  if (av.avcodec_parameters_to_context(d.context, stream->codecpar) < 0 ||
      av.avcodec_open2(d.context, codec, nullptr) < 0) {
    av.avcodec_free_context(&d.context);
    return false;
  }
  d.index = stream->index;
  d.time_base = stream->time_base;
  return true;
}

int64_t duration_of(const AVFormatContext* format) {
  if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) return 0;
  const int64_t seconds = format->duration / AV_TIME_BASE;
  // Compared in seconds before the multiplication: 90 s is 90000000 microseconds and becomes
  // 900000000 units of 100 ns. Zero stands for an unknown duration.
  if (seconds > media_max_duration_seconds) return 0;
  return format->duration * 10;
}

bool refused(const AVFormatContext* format, int32_t video, int32_t audio) {
  if (video >= 0) {
    const AVCodecParameters* p = format->streams[video]->codecpar;
    if (p->width > media_max_picture_side || p->height > media_max_picture_side) {
      write_trace("error: media player : the picture %dx%d is too large\n", p->width, p->height);
      return true;
    }
  }
  if (audio >= 0 && format->streams[audio]->codecpar->ch_layout.nb_channels > media_max_sound_channels) {
    write_trace("error: media player : %d sound channels are too many\n",
                format->streams[audio]->codecpar->ch_layout.nb_channels);
    return true;
  }
  return false;
}

AVFormatContext* open_input(const media_entries& av, media_player& player, const std::string& url) {
  // Allocated here rather than by avformat_open_input so that the interrupt callback is in place
  // before the first connection.
  AVFormatContext* format = av.avformat_alloc_context();
  if (!format) return nullptr;
  format->interrupt_callback.callback = interrupt_requested;
  format->interrupt_callback.opaque = &player;
  AVDictionary* options = nullptr;
  const std::string timeout = std::to_string(media_network_timeout_us);
  av.av_dict_set(&options, "protocol_whitelist", media_protocol_whitelist, 0);
  av.av_dict_set(&options, "rw_timeout", timeout.c_str(), 0);
  av.av_dict_set(&options, "timeout", timeout.c_str(), 0);
  player.opening_until_ns = steady_ns() + media_opening_limit_ms * 1000000;
  const int result = av.avformat_open_input(&format, url.c_str(), nullptr, &options);
  av.av_dict_free(&options);
  if (result < 0) {  // the context was freed
    player.opening_until_ns = 0;
    return nullptr;
  }
  const int probed = av.avformat_find_stream_info(format, nullptr);
  const bool cut_short = player.opening_until_ns != 0 && steady_ns() > player.opening_until_ns;
  player.opening_until_ns = 0;
  // A probe that failed because time ran out is accepted if it found at least one stream; a
  // pending stop, or a failure within the limit, closes the input.
  if (probed < 0 && (!cut_short || format->nb_streams == 0 ||
                     player.stops_posted.load() != player.stops_handled.load())) {
    av.avformat_close_input(&format);
    return nullptr;
  }
  return format;
}

// The frame's time on the stream's clock (100 ns); the clock's time when it has none.
int64_t frame_time(const media_stream& s) {
  const int64_t stamp = s.frame->best_effort_timestamp;
  if (stamp == AV_NOPTS_VALUE) return media_clock_position(s);
  const AVRational tb = s.decoders[s.frame_kind].time_base;
  // A stamp of 180000 with a time base of 1/90000 is 2 s, so 20000000 units, less the stream's own
  // start.
  const long double seconds = (long double)stamp * tb.num / tb.den;
  return int64_t(seconds * 10000000.0L) - s.start_time;
}

// Sends the next packet of a stream we decode; false at the end of the
// input or on a read error (traced).
bool feed_decoder(media_stream& s) {
  const media_entries& av = *s.av;
  for (;;) {
    const int result = av.av_read_frame(s.format, s.packet);
    if (result < 0) {
      if (result != AVERROR_EOF) write_trace("error: media player : av_read_frame() returned %d\n", result);
      return false;
    }
    for (int32_t kind = 0; kind < 2; ++kind) {
      decoder& d = s.decoders[kind];
      if (!d.context || s.packet->stream_index != d.index) continue;
      // A packet that does not decode is skipped.
      if (av.avcodec_send_packet(d.context, s.packet) >= 0) s.draining = kind;
    }
    // The packet has to be released before av_read_frame fills it again.
    av.av_packet_unref(s.packet);
    if (s.draining != no_stream) return true;
  }
}

// The next decoded frame into s.frame; false when none is left.
bool next_frame(media_stream& s) {
  const media_entries& av = *s.av;
  for (;;) {
    if (s.draining != no_stream) {
      if (av.avcodec_receive_frame(s.decoders[s.draining].context, s.frame) == 0) {
        s.frame_kind = s.draining;
        return true;
      }
      s.draining = no_stream;
    }
    if (s.end_of_input) {
      while (s.flushing < 2 && !s.decoders[s.flushing].context) ++s.flushing;
      if (s.flushing >= 2) return false;
      // The null packet makes a decoder give out the frames it still holds back. Each open decoder
      // gets one, video first: with audio only, flushing skips 0, drains 1 and reaches 2, which
      // ends the stream.
      av.avcodec_send_packet(s.decoders[s.flushing].context, nullptr);
      s.draining = s.flushing++;
      continue;
    }
    if (!feed_decoder(s)) s.end_of_input = true;
  }
}

void show_picture(media_player& player, media_stream& s) {
  const media_entries& av = *s.av;
  const AVFrame* f = s.frame;
  // The size is tested again because a frame can differ from the size the stream announced when it
  // was opened.
  if (f->width <= 0 || f->height <= 0 || f->width > media_max_picture_side || f->height > media_max_picture_side)
    return;
  s.scaler = av.sws_getCachedContext(s.scaler, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.scaler) return;
  s.scratch.width = uint32_t(f->width);
  s.scratch.height = uint32_t(f->height);
  s.scratch.pixels.resize(size_t(f->width) * size_t(f->height) * 4);
  uint8_t* planes[4] = {s.scratch.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {f->width * 4, 0, 0, 0};
  av.sws_scale(s.scaler, f->data, f->linesize, 0, f->height, planes, strides);
  // Only the swap happens under the lock, so a thread grabbing the picture never waits for the
  // conversion. The previous picture's buffer comes back as scratch and is reused.
  std::lock_guard<std::mutex> hold(player.picture.lock);
  std::swap(player.picture.picture, s.scratch);
  ++player.picture.serial;
}

void apply_gain(std::vector<uint8_t>& pcm, float gain) {
  if (gain == 1.0f) return;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    int16_t sample;
    std::memcpy(&sample, &pcm[i], 2);
    const float scaled = std::nearbyint(float(sample) * gain);
    // Clamped before the cast, as a gain of 2 turns 20000 into 40000, which does not fit and
    // becomes 32767.
    sample = int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
    std::memcpy(&pcm[i], &sample, 2);
  }
}

bool make_resampler(media_stream& s) {
  const media_entries& av = *s.av;
  const AVFrame* f = s.frame;
  AVChannelLayout stereo{};
  av.av_channel_layout_default(&stereo, 2);
  AVChannelLayout* in = &s.frame->ch_layout;
  const int made = av.swr_alloc_set_opts2(&s.resampler, &stereo, AV_SAMPLE_FMT_S16, 44100, in,
                                          AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
  av.av_channel_layout_uninit(&stereo);
  if (made < 0 || av.swr_init(s.resampler) < 0) {
    av.swr_free(&s.resampler);
    return false;
  }
  return true;
}

void queue_sound(media_player& player, media_stream& s) {
  const media_entries& av = *s.av;
  const AVFrame* f = s.frame;
  if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0 ||
      f->ch_layout.nb_channels > media_max_sound_channels)
    return;
  if (!s.resampler && !make_resampler(s)) return;
  // 1024 samples at 48000 Hz give 940 + 256 = 1196 sample frames, 4784 bytes. The extra 256 leave
  // room for the rounding down and for samples the resampler kept from earlier calls.
  const int capacity = int(int64_t(f->nb_samples) * 44100 / f->sample_rate) + 256;
  s.sound.resize(size_t(capacity) * 4);
  uint8_t* out[1] = {s.sound.data()};
  const int made = av.swr_convert(s.resampler, out, capacity, const_cast<const uint8_t**>(f->extended_data),
                                  f->nb_samples);
  s.sound.resize(made > 0 ? size_t(made) * 4 : 0);
  s.sound_sent = 0;
  // Volume and mute are applied at conversion, so a change is heard only in sound queued after it.
  apply_gain(s.sound, player.muted.load() ? 0.0f : player.volume.load());
}

// Hands queued sound to the speaker; true when all of it went.
bool send_sound(media_stream& s) {
  if (s.sound_sent >= s.sound.size()) return true;
  if (!s.speaker_open) {
    open_speaker(s.speaker, media_sound_format, -1, media_speaker_seconds);
    s.speaker_open = true;
  }
  reclaim_speaker_headers(s.speaker);
  s.sound_sent += speaker_put_buffer(s.speaker, uint32_t(s.sound.size() - s.sound_sent), &s.sound[s.sound_sent]);
  return s.sound_sent >= s.sound.size();
}

void drop_pending(media_stream& s) {
  if (s.frame_pending) s.av->av_frame_unref(s.frame);
  s.frame_pending = false;
  s.sound.clear();
  s.sound_sent = 0;
}

}  // namespace

media_open_result open_media_stream(const media_entries& av, media_player& player, const std::string& url,
                                    media_stream*& out) {
  out = nullptr;
  if (!is_playable_media_url(url)) {
    write_trace("error: media player : %s is not an http or https address\n", url);
    return media_open_failed;
  }
  AVFormatContext* format = open_input(av, player, url);
  if (!format) {
    write_trace("error: media player : %s does not open\n", url);
    return media_open_failed;
  }
  const int32_t video = av.av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int32_t audio = av.av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (refused(format, video, audio)) {
    av.avformat_close_input(&format);
    return media_open_refused;
  }
  media_stream* s = new media_stream;
  s->av = &av;
  s->format = format;
  // The results are not needed here, as a decoder that failed leaves its context null; one working
  // decoder is enough to play.
  if (video >= 0) open_decoder(av, format->streams[video], s->decoders[kind_video]);
  if (audio >= 0) open_decoder(av, format->streams[audio], s->decoders[kind_audio]);
  s->packet = av.av_packet_alloc();
  s->frame = av.av_frame_alloc();
  if ((!s->decoders[kind_video].context && !s->decoders[kind_audio].context) || !s->packet || !s->frame) {
    write_trace("error: media player : %s has nothing to play\n", url);
    close_media_stream(s);
    return media_open_failed;
  }
  // From microseconds to 100 ns; frame_time subtracts it so that the player's times begin at 0.
  if (format->start_time != AV_NOPTS_VALUE && format->start_time > 0) s->start_time = format->start_time * 10;
  const AVCodecContext* picture = s->decoders[kind_video].context;
  player.has_video = picture ? 1 : 0;
  player.has_audio = s->decoders[kind_audio].context ? 1 : 0;
  player.video_width = picture ? uint32_t(picture->width) : 0;
  player.video_height = picture ? uint32_t(picture->height) : 0;
  player.duration = duration_of(format);
  player.position = 0;
  out = s;
  return media_opened;
}

// Accepts null and partly built streams. The caller's pointer is cleared, so a second call does
// nothing.
void close_media_stream(media_stream*& stream) {
  media_stream* s = stream;
  if (!s) return;
  const media_entries& av = *s->av;
  if (s->speaker_open) close_speaker(s->speaker);
  for (decoder& d : s->decoders)
    if (d.context) av.avcodec_free_context(&d.context);
  if (s->frame) av.av_frame_free(&s->frame);
  if (s->packet) av.av_packet_free(&s->packet);
  if (s->scaler) av.sws_freeContext(s->scaler);
  if (s->resampler) av.swr_free(&s->resampler);
  if (s->format) av.avformat_close_input(&s->format);
  delete s;
  stream = nullptr;
}

int32_t play_media_step(media_player& player, media_stream& s) {
  // Unsent sound goes first because queue_sound would overwrite it; while the speaker is full
  // nothing else is decoded, and the step is tried again in 10 ms.
  if (!send_sound(s)) return full_speaker_wait_ms;
  if (!s.frame_pending) {
    if (!next_frame(s)) {
      s.ended = true;
      return -1;
    }
    s.frame_pending = true;
  }
  const int64_t time = frame_time(s);
  // After a seek the input stands at or before the target, so frames up to it are decoded and
  // dropped; returning 0 runs through them without waiting.
  if (time < s.skip_before) {
    drop_pending(s);
    return 0;
  }
  // Sound stamped 20000000 is due at 15000000, while a picture is due at its own time.
  const int64_t due = time - (s.frame_kind == kind_audio ? sound_lead : 0);
  const int64_t early = due - media_clock_position(s);
  // The frame stays pending. 250000 early is 25 ms; 5000 rounds to 0 and is raised to 1, since 0
  // would mean no wait; 1000000 is cut to 33.
  if (early > 0) return int32_t(std::clamp<int64_t>(early / 10000, 1, longest_wait_ms));
  if (s.frame_kind == kind_video) {
    show_picture(player, s);
    player.position = time;
  } else {
    queue_sound(player, s);
    send_sound(s);
  }
  s.av->av_frame_unref(s.frame);
  s.frame_pending = false;
  return 0;
}

bool decode_next_frame_now(media_player& player, media_stream& s) {
  drop_pending(s);
  if (!next_frame(s)) return false;
  if (s.frame_kind == kind_video)
    show_picture(player, s);
  else
    queue_sound(player, s);
  s.av->av_frame_unref(s.frame);
  return true;
}

void pause_media_clock(media_player& player, media_stream& s) {
  // Read before clock_running is cleared, because from then on media_clock_position returns
  // paused_at, the old value.
  s.paused_at = media_clock_position(s);
  s.clock_running = false;
  player.position = s.paused_at;
}

void run_media_clock(media_player&, media_stream& s) {
  // Starting a running clock again from the stale paused_at would throw it back.
  if (s.clock_running) return;
  // Places the origin in the past: paused at 30000000, it lies 3 s back and the position goes on
  // from there.
  s.origin = steady::now() - std::chrono::nanoseconds(s.paused_at * 100);
  s.clock_running = true;
}

int64_t media_clock_position(const media_stream& s) {
  return s.clock_running ? ticks_since(s.origin) : s.paused_at;
}

bool media_stream_ended(const media_stream& s) { return s.ended; }

void seek_media_stream(media_player& player, media_stream& s, int64_t time) {
  const media_entries& av = *s.av;
  // A time of 50000000 with a start of 14000000 gives 5000000 + 1400000 = 6400000, the unit FFmpeg
  // expects for stream index -1.
  const int64_t target = time / 10 + s.start_time / 10;  // microseconds
  // The target is also the upper limit, so the demuxer lands at or before it.
  if (av.avformat_seek_file(s.format, -1, INT64_MIN, target, target, 0) < 0)
    write_trace("error: media player : avformat_seek_file() failed\n");
  // Clears frames and references from the old place, and lets a decoder that was drained at the
  // end take packets again.
  for (decoder& d : s.decoders)
    if (d.context) av.avcodec_flush_buffers(d.context);
  drop_pending(s);
  s.draining = no_stream;
  s.end_of_input = false;
  s.flushing = 0;
  s.ended = false;
  s.skip_before = time;
  s.paused_at = time;
  // A running clock keeps running, from the new position; a stopped one takes it from paused_at.
  if (s.clock_running) s.origin = steady::now() - std::chrono::nanoseconds(time * 100);
  player.position = time;
}

}  // namespace tavrin
