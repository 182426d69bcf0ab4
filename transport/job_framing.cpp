#include "transport/job_framing.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/compression/deflate.h"
#include "foundation/compression/inflate.h"
#include "foundation/compression/memory_stream.h"
#include "foundation/crypto/sha256.h"

namespace tavrin {

namespace {

// The decoder reads the payload after its flag byte and writes into a
// growing job buffer that may not pass the channel's largest job.
struct inflate_streams {
  const uint8_t* input;
  uint32_t input_length;
  uint32_t input_position;
  std::vector<uint8_t>* output;
  uint32_t output_position;
  uint32_t output_limit;
};

int32_t read_payload_input(void* context, int32_t maximum, uint8_t* buffer) {
  auto& s = *static_cast<inflate_streams*>(context);
  uint32_t count = std::min<uint32_t>(uint32_t(maximum), s.input_length - s.input_position);
  std::memcpy(buffer, s.input + s.input_position, count);
  s.input_position += count;
  return int32_t(count);
}

int32_t write_bounded_job(void* context, int32_t count, const uint8_t* bytes) {
  auto& s = *static_cast<inflate_streams*>(context);
  if (count == 0) return 0;
  if (uint32_t(count) > s.output_limit - s.output_position) return -1;  // refused: too long
  std::vector<uint8_t>& out = *s.output;
  uint64_t needed = uint64_t(s.output_position) + uint32_t(count);
  if (needed > out.size()) {
    uint64_t capacity = std::max<uint64_t>(out.size(), 4096);
    while (capacity < needed) capacity *= 2;
    out.resize(size_t(std::min<uint64_t>(capacity, std::max<uint64_t>(s.output_limit, needed))));
  }
  std::memcpy(out.data() + s.output_position, bytes, uint32_t(count));
  s.output_position += uint32_t(count);
  return count;
}

void xor_block(uint8_t* data, const uint8_t* key_stream, size_t length) {
  // Whole blocks as four words; the result is the same as byte by byte.
  if (length == 16) {
    for (int w = 0; w < 4; ++w) {
      uint32_t a, b;
      std::memcpy(&a, data + 4 * w, 4);
      std::memcpy(&b, key_stream + 4 * w, 4);
      a ^= b;
      std::memcpy(data + 4 * w, &a, 4);
    }
    return;
  }
  for (size_t i = 0; i < length; ++i) data[i] ^= key_stream[i];
}

}  // namespace

void make_job_record_block(uint8_t block[job_record_block_size], uint32_t payload_length,
                           uint32_t connection_id, uint32_t stream_offset, uint32_t channel) {
  put_u32le(block, payload_length);
  put_u32le(block + 4, connection_id);
  put_u32le(block + 8, stream_offset);
  put_u32le(block + 12, channel);
}

void crypt_job_payload(const aes_schedule& key, const uint8_t block[job_record_block_size],
                       uint8_t* payload, size_t length) {
  uint8_t stream[job_record_block_size];
  std::memcpy(stream, block, sizeof stream);
  aes_ofb_xor(key, stream, payload, length);
}

void compute_cbc_mac(uint8_t* out, size_t out_length, const uint8_t* data, size_t length,
                     const aes_schedule& mac_key) {
  uint8_t state[16] = {};
  for (size_t done = 0; done < length; done += 16) {
    xor_block(state, data + done, std::min<size_t>(16, length - done));
    aes_encrypt_with_schedule(state, state, mac_key, mac_key.rounds);
  }
  std::memcpy(out, state, std::min<size_t>(out_length, 16));
}

void compute_job_mac(uint8_t out[job_mac_size], const uint8_t digest[32],
                     const aes_schedule& mac_key) {
  compute_cbc_mac(out, job_mac_size, digest, 32, mac_key);
}

uint32_t compress_job_payload(const uint8_t* job, uint32_t length, uint8_t* out) {
  // A fixed stream over the payload area: a write that does not fit is cut
  // to the room left, which makes the compressor fail and the job go raw.
  memory_stream s;
  s.input = job;
  s.input_length = int32_t(length);
  s.output = out;
  s.output_capacity = int32_t(length + 1);
  s.output_position = 1;
  // A stream longer than the job is never used: stop as soon as it must be.
  if (deflate_compress_within(&s, read_memory_stream, write_memory_stream, length) == 0 &&
      s.output_position <= int32_t(length + 1)) {
    out[0] = job_flag_deflate;
    return uint32_t(s.output_position);
  }
  out[0] = job_flag_raw;
  std::memcpy(out + 1, job, length);
  return length + 1;
}

int32_t decompress_job_payload(const uint8_t* payload, uint32_t length, uint32_t max_job_size,
                               std::vector<uint8_t>& job) {
  if (length == 0) return job_record_decompression_failed;
  if (payload[0] == job_flag_raw) {
    if (length - 1 > max_job_size || length == 1) return job_record_decompression_failed;
    job.assign(payload + 1, payload + length);
    return 0;
  }
  // Start from the payload length raised to a multiple of 4096; the buffer
  // doubles as the job grows.
  uint32_t start = std::min<uint64_t>((uint64_t(length) + 4095) & ~uint64_t(4095), max_job_size);
  if (job.size() < start) job.resize(start);
  inflate_streams s{payload, length, 1, &job, 0, max_job_size};
  // On the heap, not in the thread's static storage: audio threads run on
  // small stacks that must also hold every thread-local array.
  thread_local std::vector<uint8_t> leftover(inflate_leftover_size);
  int32_t rc = inflate_buffer(&s, read_payload_input, write_bounded_job, leftover.data());
  if (rc < 0 || s.output_position == 0) {
    job.clear();
    return job_record_decompression_failed;
  }
  job.resize(s.output_position);
  return 0;
}

job_framer::job_framer() {
  // Start with the all-zero key every connection has until keys are set.
  uint8_t zero[16] = {};
  std::memcpy(payload_schedule_.key, zero, 16);
  aes_expand_key(zero, 16, payload_schedule_.schedule);
  mac_schedule_ = payload_schedule_;
}

const aes_schedule& job_framer::schedule_for(cached_schedule& cache, const uint8_t key[16]) {
  if (std::memcmp(cache.key, key, 16) != 0) {
    std::memcpy(cache.key, key, 16);
    aes_expand_key(key, 16, cache.schedule);
  }
  return cache.schedule;
}

void job_framer::crypt_and_mac(const job_record_context& context, uint32_t length,
                               uint8_t* payload, sha256_ofb_order order,
                               uint8_t out[job_mac_size]) {
  uint8_t block[job_record_block_size];
  make_job_record_block(block, length, context.connection_id, context.stream_offset,
                        context.channel);
  sha256_context hash;
  sha256_init(hash);
  sha256_update(hash, block, sizeof block);
  if (context.encrypted) {
    // The key stream starts from the same block.
    uint8_t stream[job_record_block_size];
    std::memcpy(stream, block, sizeof block);
    sha256_update_with_ofb(hash, schedule_for(payload_schedule_, context.payload_key), stream,
                           payload, length, order);
  } else {
    sha256_update(hash, payload, length);
  }
  uint8_t digest[32];
  sha256_final(hash, digest);
  compute_job_mac(out, digest, schedule_for(mac_schedule_, context.mac_key));
}

uint32_t job_framer::build_record(const job_record_context& context, const uint8_t* job,
                                  uint32_t length, std::vector<uint8_t>& record) {
  record.resize(size_t(length) + 1 + job_record_overhead);
  uint32_t n = compress_job_payload(job, length, record.data() + job_record_length_size);
  uint32_t size = seal_record(context, record.data(), n);
  record.resize(size);
  return size;
}

uint32_t job_framer::seal_record(const job_record_context& context, uint8_t* record, uint32_t n) {
  uint8_t* payload = record + job_record_length_size;
  put_u32le(record, n);
  crypt_and_mac(context, n, payload, sha256_ofb_order::xor_then_hash, payload + n);
  return n + job_record_overhead;
}

int32_t job_framer::open_record(const job_record_context& context, uint8_t* payload,
                                uint32_t length, const uint8_t mac[job_mac_size],
                                uint32_t max_job_size, std::vector<uint8_t>& job) {
  // The payload is decrypted in place as it is checked; a record whose MAC
  // fails is thrown away with its connection either way.
  uint8_t expected[job_mac_size];
  crypt_and_mac(context, length, payload, sha256_ofb_order::hash_then_xor, expected);
  // Compare without an early exit, so timing says nothing about the MAC.
  uint8_t difference = 0;
  for (uint32_t i = 0; i < job_mac_size; ++i) difference |= uint8_t(expected[i] ^ mac[i]);
  if (difference) return job_record_bad_mac;
  return decompress_job_payload(payload, length, max_job_size, job);
}

}  // namespace tavrin
