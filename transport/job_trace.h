// transport/job_trace.h: one trace line per job sent, taken up and finished.
//
// put_job traces with is_put and is_begin set and elapsed 0; a channel thread
// traces with is_put clear, is_begin set when it takes a job from get_job,
// and is_begin clear with the ms spent when its handler has returned. The
// session is the connection number. The most frequent types (moves, voice,
// webcam images, object levels of detail) are never traced.
//
// format_job_trace builds the text (empty when nothing is written);
// trace_job writes it to the process trace when that is open. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

// Only the client leaves out "session=0"; the server always writes it.
void set_job_trace_is_client(bool is_client);

std::string format_job_trace(bool is_client, bool is_begin, bool is_put, int32_t session,
                             uint32_t channel, const uint8_t* job, size_t size,
                             uint32_t elapsed_ms);

void trace_job(bool is_begin, bool is_put, int32_t session, uint32_t channel, const uint8_t* job,
               size_t size, uint32_t elapsed_ms);

}  // namespace tavrin
