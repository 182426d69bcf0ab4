// transport/job_framing.h: how one job travels inside a channel's stream.
//
// A job of L bytes becomes one record (all numbers little-endian):
//
//   bytes 0..3        n, the payload length (as i32; negative marks a gap
//                     record that a receiver writes for lost unreliable data)
//   bytes 4..4+n-1    payload: a flag byte (0 = the job itself follows,
//                     anything else = a raw deflate stream of the job), then
//                     the data; encrypted as a whole where the channel says so
//   bytes 4+n..4+n+7  MAC
//
// so a record costs n + 12 stream bytes and a job at most L + 13.
//
// The record block B (16 bytes: n, the connection id as the sender writes it
// in its frames, the stream offset where the record starts, the channel) is
// both the start block of the output-feedback keystream (k1 = AES(key, B),
// k(i+1) = AES(key, k(i))) and the prefix of the MAC input: the MAC is the
// first 8 bytes of a CBC-MAC under the MAC key of SHA-256(B || payload as
// sent). Moving a record to another offset, channel or connection therefore
// breaks its MAC.
//
// A job_framer holds what building or opening records reuses from one job to
// the next: the expanded key schedules of the last keys seen and the
// decompression buffer. It belongs to one thread at a time (the transport
// keeps one per channel and direction, used under that channel's lock); the
// free functions keep no state and any thread may call them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/sha256_ofb.h"

namespace tavrin {

constexpr uint32_t job_record_length_size = 4;
constexpr uint32_t job_mac_size = 8;
constexpr uint32_t job_record_overhead = job_record_length_size + job_mac_size;  // 12
constexpr uint32_t job_record_block_size = 16;
constexpr uint8_t job_flag_raw = 0;
constexpr uint8_t job_flag_deflate = 1;

// Results of open_job_record.
enum job_record_result : int32_t {
  job_record_bad_mac = -1,
  job_record_decompression_failed = -2,  // a bad deflate stream, an empty job, or
                                         // one longer than the channel allows
};

// Fills the 16-byte record block.
void make_job_record_block(uint8_t block[job_record_block_size], uint32_t payload_length,
                           uint32_t connection_id, uint32_t stream_offset, uint32_t channel);

// XORs the payload with the output-feedback keystream started from the block;
// the same call encrypts and decrypts.
void crypt_job_payload(const aes_schedule& key, const uint8_t block[job_record_block_size],
                       uint8_t* payload, size_t length);

// CBC-MAC with a zero start block: whole 16-byte blocks are XORed in and
// encrypted in turn, a final partial block is XORed into the first bytes of
// the state and encrypted; out receives the first out_length (<= 16) bytes.
void compute_cbc_mac(uint8_t* out, size_t out_length, const uint8_t* data, size_t length,
                     const aes_schedule& mac_key);
// The job MAC: the CBC-MAC of the 32-byte digest, 8 bytes.
void compute_job_mac(uint8_t out[job_mac_size], const uint8_t digest[32],
                     const aes_schedule& mac_key);

// Writes the flag byte and the data into out (capacity length + 1) and returns
// n, the payload length with the flag byte: the deflate stream when it fits,
// else the job itself. Never fails.
uint32_t compress_job_payload(const uint8_t* job, uint32_t length, uint8_t* out);

// The job carried by a plain (decrypted) payload of n >= 1 bytes. A deflate
// payload is inflated into `job`, whose capacity is reused; the job may not
// grow beyond max_job_size. 0 or job_record_decompression_failed.
int32_t decompress_job_payload(const uint8_t* payload, uint32_t length, uint32_t max_job_size,
                               std::vector<uint8_t>& job);

// What a record needs to know about its connection and place.
struct job_record_context {
  uint32_t connection_id;   // as the sending side writes it in its frames
  uint32_t stream_offset;   // where the record starts in the channel's stream
  uint32_t channel;
  bool encrypted;           // channels 1..7, unless channel 7 is switched off
  const uint8_t* payload_key;  // 16 bytes
  const uint8_t* mac_key;      // 16 bytes
};

class job_framer {
 public:
  job_framer();

  // Builds the whole record of a job of 1 or more bytes into `record`
  // (resized to n + 12) and returns its size.
  uint32_t build_record(const job_record_context& context, const uint8_t* job, uint32_t length,
                        std::vector<uint8_t>& record);

  // The second half of build_record, for a payload compressed beforehand:
  // `record` holds the n payload bytes from byte 4 on (compress_job_payload's
  // output) and room for the MAC after them. Writes n, encrypts the payload
  // in place and appends the MAC; returns the record size n + 12. Only this
  // half depends on the stream offset and the keys.
  uint32_t seal_record(const job_record_context& context, uint8_t* record, uint32_t n);

  // Checks, decrypts (in place) and decompresses a received payload of n
  // bytes followed by its MAC. 0 with the job, or a job_record_result.
  int32_t open_record(const job_record_context& context, uint8_t* payload, uint32_t length,
                      const uint8_t mac[job_mac_size], uint32_t max_job_size,
                      std::vector<uint8_t>& job);

 private:
  struct cached_schedule {
    uint8_t key[16];
    aes_schedule schedule;
  };
  const aes_schedule& schedule_for(cached_schedule& cache, const uint8_t key[16]);
  // The record's MAC over its payload (as it is after sealing), while an
  // encrypted record's payload is XORed with its key stream in the same
  // pass: after the digest took it when opening, before when sealing.
  void crypt_and_mac(const job_record_context& context, uint32_t length, uint8_t* payload,
                     sha256_ofb_order order, uint8_t out[job_mac_size]);

  cached_schedule payload_schedule_;
  cached_schedule mac_schedule_;
};

}  // namespace tavrin
