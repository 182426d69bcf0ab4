// client/core/backup_download.h: an administrator's download of a copy of
// the server's database, on a second connection of channel 7.
//
// The administrator's command sets the start request; the next 200 ms step
// opens a second connection to the server's address and asks for the
// backup. Its data jobs carry 512-byte blocks (each followed by 8 zero
// bytes) that are deciphered with the database page cipher by block
// number, written to "inc.tmp" and added to an MD5. After the last job the
// MD5 must equal the server's: only then is "inc.tmp" renamed to the
// backup name "<host>-<port>-<yyyy>-<mm>-<dd>-tavrin_server_database.db",
// every character other than a letter, digit, ".", "-" or "_" replaced by
// "-". Every failure leaves "inc.tmp" behind and drops the connection.
//
// The backup window (dialog 44) reads the status (0 running, 100 done, 101
// MD5 mismatch, else the server's refusal), the counters and sets the
// cancel flag, all without a lock.
//
// Threads: the channel-7 thread runs everything but the flags.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace tavrin {

constexpr uint32_t backup_blocks_per_job = 20480;
constexpr uint32_t backup_block_size = 512, backup_record_size = 520, backup_job_head = 45;
constexpr uint32_t backup_done_status = 100, backup_digest_mismatch_status = 101;

struct backup_progress {
  std::atomic<uint32_t> status{0};
  std::atomic<uint32_t> jobs{0};
  std::atomic<uint64_t> blocks_written{0};
  std::atomic<uint64_t> total_blocks{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> start_requested{false};
};
backup_progress& backup_state();

std::string backup_file_name(const std::string& host, uint16_t port, uint32_t year, uint32_t month,
                             uint32_t day);

// The 200 ms step of channel 7.
void start_backup_download();
int32_t treat_event_get_server_backup_data(uint8_t, uint32_t session, const uint8_t* job, uint32_t size);
// Channel 7, a connection closed.
void close_backup_download(uint32_t session);

// Tests: the folder where "inc.tmp" and the backup are written (the
// current one when empty).
void set_backup_folder(std::string folder);
// The backup connection (-1: none).
int32_t backup_session();

}  // namespace tavrin
