/*
 * Builds and reads the webcam messages of a direct connection and runs the codec between pictures
 * and bytes. A sent frame is shrunk, turned into quantised planes, coded against the connection's
 * codec state and appended to a reply header; a received one takes the way back. Both directions
 * keep their reference in the session entry found by connection number, so frames must be handled
 * in order, and the codec is freed when the scale changes or a coded frame is not sent.
 */
#include "webcam/session/webcam_session_frames.h"

#include <algorithm>

#include "client/core/client_login.h"
#include "client/core/mouse_input.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "transport/job_types.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/frame_decoder.h"
#include "webcam/frame_encoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"
#include "webcam/session/shared_frame_work.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {

namespace {

// Quality 80 gives 64 and lower values less: at 70 it is 64 - 10 / 2 = 59, and chroma gets 32 - 10
// / 4 = 30.
int32_t luma_threshold(uint32_t quality) { return 64 - int32_t(80 - quality) / 2; }
int32_t chroma_threshold(uint32_t quality) { return 32 - int32_t(80 - quality) / 4; }

size_t chain_size(const webcam_chunk_chain& chain) {
  size_t n = 0;
  for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get()) n += link->used;
  return n;
}

void copy_chain(const webcam_chunk_chain& chain, uint8_t* out) {
  for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get()) {
    std::copy_n(link->bytes.data(), link->used, out);
    out += link->used;
  }
}

}  // namespace

bool is_webcam_scale(uint32_t scale) { return scale == 1 || scale == 2 || scale == 4 || scale == 8; }

uint32_t clamp_requested_scale(uint32_t scale) { return is_webcam_scale(scale) ? scale : 1; }

uint32_t clamp_requested_quality(uint32_t quality) { return std::clamp(quality, 70u, 80u); }

// The more viewers are served, the lower this bound: 5 records give 4, 65 give 1.
uint32_t webcam_scale_bound(size_t records) {
  if (records <= 4) return 8;
  if (records <= 20) return 4;
  if (records <= 64) return 2;
  return 1;
}

void request_webcam_image(int32_t connection, uint8_t first) {
  webcam_session_entry* entry = webcam_session_of(connection);
  if (!entry) return;
  uint32_t scale = entry->view_scale;
  uint32_t quality = entry->view_quality;
  if (!is_webcam_scale(scale)) scale = 1;
  if (quality < 70 || quality > 100) quality = 70;
  uint8_t job[webcam_request_size];
  put_u32le(job, REQUEST_TYPE_WEBCAM_IMAGE);
  job[webcam_request::first] = first;
  put_u16le(job + webcam_request::requester, own_session_id.load());
  put_u32le(job + webcam_request::frame_ms, frame_time_average());
  put_u32le(job + webcam_request::scale, scale);
  put_u32le(job + webcam_request::quality, quality);
  client_io().put_job(channel_number{7}, connection_number{uint32_t(connection)}, job, sizeof job);
}

int32_t compress_webcam_image(const rgba_image& frame, int32_t slot, int32_t connection, uint32_t scale,
                              uint32_t quality, std::vector<uint8_t>& out, uint32_t& out_length, uint64_t serial) {
  out_length = 0;
  const rgba_image* picture = shrunk_capture_frame(frame, serial, scale);
  // Given back even when the shrink failed, since the caller hands the slot over; frame must not
  // be read after this.
  release_capture_frame(the_webcam_capture(), slot);
  webcam_session_entry* entry = webcam_session_of(connection);
  if (!picture || !entry) return -1;
  // A reference made at one scale has other plane sizes than the next, so a change starts without
  // one.
  if (entry->coded_scale != scale) {
    free_webcam_session_codec(connection);
    entry->coded_scale = scale;
  }
  const webcam_codec_state* planes = nullptr;
  // Shared planes are only read here; without a serial the connection's own work state holds them.
  if (serial != 0) {
    planes = shared_frame_planes(*picture, serial, scale, quality);
  } else if (image_to_quantized_webcam_planes(*picture, quality, entry->work) == 0) {
    planes = &entry->work;
  }
  if (!planes) return -1;
  webcam_chunk_chain chain;
  int32_t rc = huff_encode_dct_image(*planes, entry->codec, luma_threshold(quality), chroma_threshold(quality),
                                     chain);
  if (rc != 0) {
    free_webcam_session_codec(connection);
    return rc;
  }
  size_t size = chain_size(chain);
  // The codec now reflects a frame the viewer will not get, so the next frame must not build on
  // it. Returning 0 with no length still leads to a reply.
  if (size > webcam_frame_limit) {
    write_trace("warning: webcam frame of %u bytes for connection %d not sent\n", uint32_t(size), connection);
    free_webcam_session_codec(connection);
    return 0;
  }
  if (out.size() < size) out.resize(size);
  copy_chain(chain, out.data());
  out_length = uint32_t(size);
  return 0;
}

void send_webcam_image(const rgba_image& frame, int32_t slot, uint8_t first, uint32_t scale, uint32_t quality,
                       int32_t connection, uint64_t serial) {
  std::vector<uint8_t> job(webcam_reply_header_size);
  std::vector<uint8_t> coded;
  uint32_t length = 0;
  // The result is not needed: length stays 0 on failure, and the header alone still goes out,
  // which the viewer reads as an empty frame.
  compress_webcam_image(frame, slot, connection, scale, quality, coded, length, serial);
  put_u32le(job.data(), REPLY_TYPE_WEBCAM_IMAGE);
  job[webcam_reply::first] = first;
  put_u32le(job.data() + webcam_reply::scale, scale);
  job.insert(job.end(), coded.begin(), coded.begin() + length);
  client_io().put_job(channel_number{7}, connection_number{uint32_t(connection)}, job.data(), uint32_t(job.size()));
}

int32_t uncompress_webcam_image(const uint8_t* frame, uint32_t size, int32_t connection, uint32_t scale,
                                rgba_image& picture) {
  webcam_session_entry* entry = webcam_session_of(connection);
  if (!entry) return -1;
  webcam_chunk_chain chain = wrap_webcam_frame(frame, size);
  if (entry->coded_scale != scale) {
    free_webcam_session_codec(connection);
    entry->coded_scale = scale;
  }
  int32_t rc = huff_decode_dct_image(chain, entry->codec);
  if (rc != 0) return rc;
  // Dequantising changes the planes in place, so it runs on a copy and the codec keeps the
  // quantised values as reference for the next frame.
  rc = copy_webcam_codec_state(entry->codec, entry->work);
  if (rc != 0) return rc;
  dequantize_webcam_planes(entry->work);
  return webcam_planes_to_image(entry->work, picture);
}

}  // namespace tavrin
