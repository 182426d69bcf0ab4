// server/services/remote_backup.h: sending the newest database backup to an
// authorised operator or server over channel 7.
//
// The requester is an operator (a logged-in session at the requesting
// address whose user is named by backup_op, backup_op_2 or backup_op_3: 32
// hexadecimal digits of the account signature, or the avatar's full name) or
// a server at an address of a backup_server .. backup_server_5 host name.
// The settings are read afresh for every request. The requester sends the
// first block of the copy it holds: when that is the newest copy's first
// block the answer is status 2; when it is the previous copy's, blocks equal
// in both copies are sent as counts after the block before them.
//
// One transfer at a time: a request that opens the files sets transfer_busy,
// which stays set until the requesting connection has finished
// (end_backup_transfer); none starts while daily_backup_busy is set.
// Data jobs are produced only when the transport reports room on the
// connection (send_event_get_backup), each with at most 20480 records; the
// records carry the blocks deciphered, the MD5 in the last job covers the
// file as stored.
//
// Everything runs on the channel-7 thread.
#pragma once
#include <cstdint>

#include "protocol/jobs_operations.h"

namespace tavrin {

enum backup_status : uint32_t {
  backup_status_data = 0,
  backup_status_no_file = 1,
  backup_status_requester_newest = 2,
  backup_status_refused = 3,
  backup_status_busy = 4,
};

constexpr uint32_t backup_request_size = request_get_server_backup::size;
constexpr uint32_t backup_data_header_size = event_get_server_backup_data::head_size;
constexpr uint32_t backup_record_size = 520;
constexpr uint32_t backup_records_per_job = 20480;

int32_t treat_request_get_server_backup(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t send_event_get_backup(uint8_t channel, uint32_t session, bool& more);
void send_backup_status(uint8_t channel, uint32_t session, uint32_t status);
void end_backup_transfer(uint32_t session);

}  // namespace tavrin
