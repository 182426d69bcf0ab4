// foundation/crash_report_upload.h: a client hands its crash report to the
// server at login.
//
// The server's login answer tells the size of the report it already holds
// (-1 when it keeps no reports). The client sends "CRASH-REPORT.TXT" (at
// most 1,048,576 bytes of it) as one job on channel 6 unless the file is
// missing, empty or of exactly that size, and deletes a file above 262,144
// bytes once sent. The job: u32 type 6950200, u32 text length n, n bytes.
// Called on the client's login thread; the sender puts the job on its way.
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

constexpr uint32_t crash_report_job_type = 6950200;
constexpr uint8_t crash_report_channel = 6;
constexpr uint32_t crash_report_read_limit = 1048576;
constexpr uint32_t crash_report_keep_limit = 262144;

using crash_report_sender = std::function<void(uint8_t channel, const uint8_t* job, uint32_t size)>;

// True when a report was sent.
bool send_crash_report(int32_t size_at_server, const crash_report_sender& send);

}  // namespace tavrin
