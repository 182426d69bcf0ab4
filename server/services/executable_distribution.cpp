/*
 * Serves a program file in fixed-size pieces and gathers an uploaded replacement in memory until
 * it can be checked and started. Both download handlers go through send_piece, which cuts its
 * pieces from one cached copy. An upload fills the single upload state chunk by chunk, and the
 * chunk that completes it runs finish_upload. cancel_executable_upload empties that state again
 * and gives up the upgrade session.
 */
#include "server/services/executable_distribution.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "foundation/update/self_update.h"
#include "platform/clock.h"
#include "platform/process_start.h"
#include "platform/system_info.h"
#include "protocol/jobs_chat.h"
#include "protocol/jobs_operations.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/services/upgrade_notices.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// The executable that downloads serve, read on first use (channel 7 only).
std::string distributed_path;
std::string distributed_bytes;
bool distributed_loaded = false;

// The cached copy makes the pieces of a download fit together even when the file on disk changes
// between two requests.
const std::string& distributed_executable() {
  if (!distributed_loaded) {
    distributed_bytes = read_whole_file(distributed_executable_path());
    distributed_loaded = true;
  }
  return distributed_bytes;
}

// The upload in progress (channel 7 only).
struct upload_state {
  // Sized by the first chunk to the announced total; from then on its size is the total that later
  // chunks must repeat.
  std::vector<uint8_t> buffer;
  // Kept apart from the buffer's size because a total of 0 leaves the buffer empty although the
  // upload has begun.
  bool allocated = false;
  // Also the place where the next chunk goes: chunks are appended in order of arrival.
  uint32_t received = 0;
  // Once set, a cancellation has to be announced to the users.
  bool warned = false;
};
upload_state upload;

// Does not return: on success the new program replaces this process, and coming back from
// restart_as counts as failure whatever its result.
void install_uploaded_executable(std::string_view bytes) {
  std::string path = new_version_path();
  write_whole_file(path, bytes);
  // The file must exist before its mode can be set; it gets the running program's mode so that it
  // can be started in the same way.
  copy_file_mode(own_executable_path(), path);
  write_trace("info: starting process %s\n", path);
  sleep_ms(upgrade_start_delay_ms);
  write_trace("info: dying ...\n");
  int32_t rc = restart_as(path);
  write_trace("error: starting %s returned %d\n", path, rc);
  program_error("the uploaded executable cannot be started");
}

upgrade_installer current_installer = install_uploaded_executable;

int32_t send_piece(uint8_t channel, uint32_t session, uint32_t reply_type, uint64_t offset,
                   uint32_t piece_size) {
  const std::string& file = distributed_executable();
  // With a file of 70000 bytes, block 2 starts at 65536 and holds 4464 valid bytes, while block 3
  // starts at 98304 and is refused. An offset equal to the file size is still answered, with
  // length 0.
  if (offset > file.size()) return -1;
  uint32_t n = uint32_t(std::min<uint64_t>(piece_size, file.size() - offset));
  // Both replies have the same head.
  using piece = reply_get_client_executable;
  std::vector<uint8_t> reply(piece::head_size + size_t(piece_size), 0);
  put_u32le(reply.data(), reply_type);
  put_u32le(reply.data() + piece::length, n);
  if (n > 0) std::memcpy(reply.data() + piece::head_size, file.data() + offset, n);
  server_io().put_job(channel_number{channel}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t refuse(int step) {
  write_trace("error: treat_request_put_client_executable (%d)\n", step);
  return -1;
}

// clear alone would keep the capacity, which can be up to 50000000 bytes; shrink_to_fit asks for
// it to be released.
void forget_upload() {
  upload.buffer.clear();
  upload.buffer.shrink_to_fit();
  upload.allocated = false;
  upload.received = 0;
  upload.warned = false;
}

int32_t finish_upload() {
  write_trace("info: server exec reception complete (%u  bytes)\n", upload.received);
  std::string_view bytes(reinterpret_cast<const char*>(upload.buffer.data()), upload.buffer.size());
  if (!executable_is_authentic(bytes)) {
    write_trace("error: executable_authentication_successful() failed - abort upgrade\n");
    return -1;
  }
  announce_server_upgrade();
  // The default installer does not come back. With one that does, this flag makes a later
  // cancel_executable_upload tell the users.
  upload.warned = true;
  current_installer(bytes);
  return 0;
}

}  // namespace

void build_upgrade_cancelled(uint8_t out[upgrade_cancelled_size]) {
  std::memset(out, 0, upgrade_cancelled_size);
  put_u32le(out, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  using line = event_receive_chat_line_from_object;
  put_i32le(out + line::object_id, -1);
  std::memcpy(out + line::name, "SYSTEM", 6);
  put_u32le(out + line::volume, 1);
  // Three leading units and 34 letters and spaces make 37 units, 74 bytes after a head of 56,
  // which gives the 130 bytes of the job.
  static constexpr std::u16string_view text = u"\u0004\u80FF\u0080TAVRIN SERVER UPGRADE IS CANCELLED";
  static_assert(text.size() == 37 && line::head_size + 2 * text.size() == upgrade_cancelled_size);
  for (size_t i = 0; i < text.size(); ++i) put_u16le(out + line::head_size + 2 * i, uint16_t(text[i]));
}

void broadcast_upgrade_cancelled() {
  uint8_t job[upgrade_cancelled_size];
  build_upgrade_cancelled(job);
  uint32_t used = server_io().used_connection_count();
  // Sessions and connections share one numbering, so the scan ends at the lower of the two bounds.
  for (uint32_t s = 0; s < used && s < session_count; ++s)
    if (is_session_valid(int32_t(s))) server_io().put_job(channel_number{3}, connection_number{s}, job, sizeof job);
}

int32_t treat_request_get_client_executable(uint8_t channel, uint32_t session, const uint8_t* job) {
  // Widened before the multiplication: block 131072 starts at 4294967296, which would wrap to 0 in
  // 32 bits.
  uint64_t offset =
      uint64_t(get_u32le(job + request_get_client_executable::position)) * download_block_size;
  return send_piece(channel, session, REPLY_TYPE_GET_CLIENT_EXECUTABLE, offset, download_block_size);
}

int32_t treat_request_get_client_executable2(uint8_t channel, uint32_t session, const uint8_t* job) {
  return send_piece(channel, session, REPLY_TYPE_GET_CLIENT_EXECUTABLE2,
                    get_u32le(job + request_get_client_executable2::position),
                    download_piece_size);
}

int32_t treat_request_put_client_executable(uint8_t channel, uint32_t session, uint32_t size,
                                            const uint8_t* job) {
  if (int32_t(session) != upgrade_session()) return refuse(1);
  using put = request_put_client_executable;
  if (size < put::head_size) return refuse(2);
  uint32_t total = get_u32le(job + put::total);
  uint32_t chunk = get_u32le(job + put::chunk);
  // The chunk length must account for the job's size exactly, so the copy below stays inside the
  // job; the 64-bit sum cannot wrap.
  if (chunk > upload_chunk_limit || uint64_t(chunk) + put::head_size != size) return refuse(2);
  if (total > upload_total_limit) return refuse(3);
  // Runs only after the total has passed its limit, which bounds the memory that one upload can
  // claim.
  if (!upload.allocated) {
    upload.buffer.assign(total, 0);
    upload.allocated = true;
  }
  if (upload.buffer.size() != total) return refuse(4);
  // A total of 2500000 may arrive as 1048576, 1048576 and 402848 bytes; one byte more in the last
  // chunk would be refused here.
  if (upload.received > upload.buffer.size() ||
      uint64_t(upload.received) + chunk > upload.buffer.size())
    return refuse(5);
  if (chunk > 0) std::memcpy(upload.buffer.data() + upload.received, job + put::head_size, chunk);
  upload.received += chunk;
  uint8_t reply[reply_put_client_executable::size];
  put_u32le(reply, REPLY_TYPE_PUT_CLIENT_EXECUTABLE);
  put_u32le(reply + reply_put_client_executable::received, upload.received);
  server_io().put_job(channel_number{channel}, connection_number{session}, reply, sizeof reply);
  // The acknowledgement is queued first, because finish_upload may end this process.
  if (upload.received == upload.buffer.size()) return finish_upload();
  return 0;
}

std::string distributed_executable_path() {
  return distributed_path.empty() ? executable_path() : distributed_path;
}

void cancel_executable_upload(uint32_t session) {
  if (int32_t(session) != upgrade_session()) return;
  // Has to come before forget_upload, which clears the flag.
  if (upload.warned) broadcast_upgrade_cancelled();
  forget_upload();
  forget_upgrade_session(session);
}

#ifdef TAVRIN_TEST_HOOKS
void set_distributed_executable(const std::string& path) {
  distributed_path = path;
  distributed_loaded = false;
  distributed_bytes.clear();
}

void set_upgrade_installer(upgrade_installer installer) {
  current_installer = installer ? installer : install_uploaded_executable;
}
#endif

}  // namespace tavrin
