/*
 * Moves a whole executable over channel 7 block by block, in either direction, with one block
 * under way at a time. On download each reply is appended to a buffer of the announced size and
 * the next offset is requested, until the full buffer goes to the installer. On upload each
 * matching acknowledgement releases the next block. Buffers and counters sit under one mutex,
 * which is let go before dialogs, sends and installation.
 */
#include "client/core/executable_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/core/dialog_notes.h"
#include "client/core/information_records.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "foundation/update/self_update.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t transfer_channel = 7;
// Bytes before the data: a received block has its length at byte 4; a sent one carries type,
// offset, total and length, four bytes each.
constexpr uint32_t block_head = 8, upload_head = 16;

void exit_now(int32_t code) { std::exit(code); }

std::mutex exchange_mutex;
std::vector<uint8_t> download;  // guarded by exchange_mutex
uint32_t received = 0;          // guarded by exchange_mutex
std::string upload;             // guarded by exchange_mutex
std::string upload_override;    // guarded by exchange_mutex
uint32_t sent = 0;              // guarded by exchange_mutex
int32_t (*installer)(std::string_view) = install_new_executable;
void (*end_process)(int32_t) = exit_now;

// 64-bit arguments keep done * 100 from wrapping: 52,428,800 bytes times 100 is already past 32
// bits. A total of 0 counts as finished.
int32_t percent(uint64_t done, uint64_t total) { return total ? int32_t(done * 100 / total) : 100; }

void ask_for_block(uint32_t from) {
  uint8_t job[8];
  put_u32le(job, REQUEST_TYPE_GET_CLIENT_EXECUTABLE2);
  put_u32le(job + 4, from);
  put_server_job(transfer_channel, job, sizeof job);
}

// The whole executable arrived: the process ends here unless it is refused.
int32_t install_download(std::vector<uint8_t> bytes) {
  std::string_view executable(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int32_t rc = installer(executable);
  if (rc == -1) {
    write_trace("error: executable_authentication_successful() failed - abort upgrade\n");
    note_dialog(update_window, update_failed_value);
    return -1;
  }
  // Any result but -1 counts as a failed start. The return below is reached only when a replaced
  // end_process comes back.
  show_start_error(rc, new_version_path());
  end_process(1);
  return -1;
}

}  // namespace

int32_t start_executable_download(uint32_t size) {
  {
    std::lock_guard<std::mutex> hold(exchange_mutex);
    // The full size is allocated now, so download.size() serves as the total and received as the
    // write position.
    download.assign(size, 0);
    received = 0;
  }
  note_dialog(update_window, 0);
  ask_for_block(0);
  return 0;
}

int32_t start_executable_upload() {
  {
    std::lock_guard<std::mutex> hold(exchange_mutex);
    upload = upload_override.empty() ? read_whole_file(own_executable_path()) : upload_override;
    sent = 0;
  }
  note_dialog(update_window, 0);
  // An empty upload gives -1 here, because sent is already equal to the total.
  return send_own_executable_block() < 0 ? -1 : 0;
}

void close_update_window() {
  close_client_dialog(update_window);
  std::lock_guard<std::mutex> hold(exchange_mutex);
  std::vector<uint8_t>().swap(download);
  received = 0;
}

int32_t treat_reply_get_client_executable2(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint32_t n = get_u32le(job + 4);
  std::vector<uint8_t> complete;
  uint32_t done = 0, total = 0;
  {
    std::lock_guard<std::mutex> hold(exchange_mutex);
    total = uint32_t(download.size());
    // Comparing with the room left avoids the sum received + n, which could wrap. With 2,500,000
    // announced and 2,097,152 received, a block may bring up to 402,848 bytes.
    if (n > executable_block_size || n > total - received) {
      write_trace("error: executable block of %u bytes after %u of %u - disconnect\n", n, received, total);
      return -1;
    }
    std::memcpy(download.data() + received, job + block_head, n);
    received += n;
    done = received;
    // Taking the buffer out under the lock lets the installer work without it, and
    // close_update_window can no longer free these bytes.
    if (done == total) complete.swap(download);
  }
  note_dialog(update_window, percent(done, total));
  if (done < total) {
    if (n == 0) return -1;  // a server that sends nothing would be asked for ever
    ask_for_block(done);
    return 0;
  }
  return install_download(std::move(complete));
}

int32_t send_own_executable_block() {
  std::vector<uint8_t> job;
  uint32_t done = 0, total = 0;
  {
    std::lock_guard<std::mutex> hold(exchange_mutex);
    total = uint32_t(upload.size());
    // Also the normal end: 2,500,000 bytes leave as 1,048,576, 1,048,576 and 402,848, and the
    // acknowledgement of the third leads here.
    if (sent >= total) return -1;
    uint32_t n = std::min(total - sent, executable_block_size);
    job.resize(upload_head + n);
    put_u32le(job.data(), REQUEST_TYPE_PUT_CLIENT_EXECUTABLE);
    put_u32le(job.data() + 4, sent);
    put_u32le(job.data() + 8, total);
    put_u32le(job.data() + 12, n);
    std::memcpy(job.data() + upload_head, upload.data() + sent, n);
    sent += n;
    done = sent;
  }
  put_server_job(transfer_channel, job.data(), uint32_t(job.size()));
  note_dialog(update_window, percent(done, total));
  return 0;
}

int32_t treat_reply_put_client_executable(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  {
    std::lock_guard<std::mutex> hold(exchange_mutex);
    // sent already includes the block under way, so after a full first block the server must
    // answer 1,048,576. The lock ends before the next call, which takes the same non-recursive
    // mutex.
    if (get_u32le(job + 4) != sent) return -1;
  }
  return send_own_executable_block();
}

void set_executable_installer(int32_t (*install)(std::string_view bytes)) {
  installer = install ? install : install_new_executable;
}

void set_uploaded_executable(std::string bytes) {
  std::lock_guard<std::mutex> hold(exchange_mutex);
  upload_override = std::move(bytes);
}

void set_update_exit(void (*exit_process)(int32_t code)) { end_process = exit_process ? exit_process : exit_now; }

}  // namespace tavrin
