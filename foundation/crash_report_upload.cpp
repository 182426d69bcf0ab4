/*
 * Turns the start of the local crash report into one job, an 8-byte header of type and length
 * before the text, and passes it to the caller's send function.
 */
#include "foundation/crash_report_upload.h"

#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "platform/file.h"

namespace tavrin {

bool send_crash_report(int32_t size_at_server, const crash_report_sender& send) {
  if (size_at_server < 0) return false;
  std::string path = crash_report_path();
  int file = file_open(path, file_access::read, file_disposition::open_existing);
  if (file < 0) return false;
  int64_t size = file_size(file);
  if (size <= 0 || size == size_at_server) {
    file_close(file);
    return false;
  }
  uint32_t n = size > crash_report_read_limit ? crash_report_read_limit : uint32_t(size);
  std::vector<uint8_t> job(8 + size_t(n));
  int64_t got = file_read_at(file, job.data() + 8, n, 0);
  file_close(file);
  if (got <= 0) return false;
  // The read may give fewer bytes than asked for, so the length field and the job follow what
  // arrived.
  n = uint32_t(got);
  job.resize(8 + size_t(n));
  put_u32le(job.data(), crash_report_job_type);
  put_u32le(job.data() + 4, n);
  send(crash_report_channel, job.data(), uint32_t(job.size()));
  // Tests the whole file's size, not the part sent.
  if (size > crash_report_keep_limit) file_delete(path);
  return true;
}

}  // namespace tavrin
