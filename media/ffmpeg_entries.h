// media/ffmpeg_entries.h: FFmpeg's libraries, loaded at run time.
//
// The program does not link FFmpeg: the one executable also runs the
// server, which must neither load the codec libraries nor need them
// installed. `load_media_entries` opens the five libraries by the sonames
// of the headers this code was built against and takes every entry point
// the media player uses into one table; a missing library or entry gives
// nothing, and the player then reports that it could not start.
// `init_media_player_mf` does that once per process under its own lock and
// starts the network layer: 1 started, -1 failed (no retry).
//
// Threads: any; the table is made once and never changes afterwards.
#pragma once
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tavrin {

#define TAVRIN_MEDIA_SONAME(name, major) "lib" #name ".so." AV_STRINGIFY(major)

// The five libraries, in the order they are opened.
constexpr const char* avutil_soname = TAVRIN_MEDIA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR);
constexpr const char* swresample_soname = TAVRIN_MEDIA_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* swscale_soname = TAVRIN_MEDIA_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR);
constexpr const char* avcodec_soname = TAVRIN_MEDIA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
constexpr const char* avformat_soname = TAVRIN_MEDIA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);

// X(library, entry): every entry point the player calls.
#define TAVRIN_MEDIA_ENTRIES(X)                 \
  X(avutil, av_frame_alloc)                     \
  X(avutil, av_frame_free)                      \
  X(avutil, av_frame_unref)                     \
  X(avutil, av_dict_set)                        \
  X(avutil, av_dict_free)                       \
  X(avutil, av_log_set_level)                   \
  X(avutil, av_channel_layout_default)          \
  X(avutil, av_channel_layout_uninit)           \
  X(swresample, swr_alloc_set_opts2)            \
  X(swresample, swr_init)                       \
  X(swresample, swr_convert)                    \
  X(swresample, swr_free)                       \
  X(swscale, sws_getCachedContext)              \
  X(swscale, sws_scale)                         \
  X(swscale, sws_freeContext)                   \
  X(avcodec, avcodec_find_decoder)              \
  X(avcodec, avcodec_alloc_context3)            \
  X(avcodec, avcodec_parameters_to_context)     \
  X(avcodec, avcodec_open2)                     \
  X(avcodec, avcodec_send_packet)               \
  X(avcodec, avcodec_receive_frame)             \
  X(avcodec, avcodec_flush_buffers)             \
  X(avcodec, avcodec_free_context)              \
  X(avcodec, av_packet_alloc)                   \
  X(avcodec, av_packet_free)                    \
  X(avcodec, av_packet_unref)                   \
  X(avformat, avformat_network_init)            \
  X(avformat, avformat_alloc_context)           \
  X(avformat, avformat_open_input)              \
  X(avformat, avformat_find_stream_info)        \
  X(avformat, av_find_best_stream)              \
  X(avformat, av_read_frame)                    \
  X(avformat, avformat_seek_file)               \
  X(avformat, avformat_close_input)

struct media_entries {
#define TAVRIN_MEDIA_ENTRY_FIELD(library, entry) decltype(&::entry) entry = nullptr;
  TAVRIN_MEDIA_ENTRIES(TAVRIN_MEDIA_ENTRY_FIELD)
#undef TAVRIN_MEDIA_ENTRY_FIELD
};

// The table, or nullptr when a library does not load or lacks an entry
// (the libraries that did load stay loaded). Each call loads afresh.
const media_entries* load_media_entries();

// Once per process: 1 when the libraries loaded and the network layer
// started, -1 otherwise; later calls return the first result.
int32_t init_media_player_mf();
// The table `init_media_player_mf` loaded (nullptr unless it returned 1).
const media_entries* media_library();

#ifdef TAVRIN_TEST_HOOKS
// Test setting: the soname opened in place of libavformat's (empty: the
// real one), and forgetting the start-up result so that the next
// `init_media_player_mf` tries again.
void set_media_library_name_for_test(const std::string& avformat_name);
void forget_media_start_for_test();
#endif

}  // namespace tavrin
