/*
 * Checks the job record format against OpenSSL and against itself. A record is a 4-byte length n,
 * n payload bytes (a flag and the raw or deflated job, encrypted or plain) and an 8-byte MAC. The
 * first tests rebuild cipher and MAC by hand from the same record block, and later ones drive
 * build_record and open_record as a pair, with changed records and with size limits. Opening works
 * on the record in place, so a test that needs the ciphertext reads or copies it before
 * open_whole.
 */
#include "transport/job_framing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/deflate.h"
#include "foundation/crypto/sha256.h"

namespace tavrin {
namespace {

// The seed fixes the bytes, so a failing size fails again on the next run. The output hardly
// compresses, which the tests use to get raw payloads.
std::vector<uint8_t> random_bytes_of(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = uint8_t(random());
  return out;
}

// OpenSSL's AES-128 in a given mode over `data` with a 16-byte IV.
std::vector<uint8_t> openssl_aes(const EVP_CIPHER* cipher, const uint8_t key[16],
                                 const uint8_t iv[16], const std::vector<uint8_t>& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(data.size() + 16);
  int length = 0, final_length = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  // Without this, CBC would append a padding block and the last 16 bytes would no longer be the
  // MAC. With padding off, CBC input must be a multiple of 16 bytes, while OFB takes any length.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), int(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(length + final_length));
  return out;
}

// Two different keys, so that a mix-up of cipher key and MAC key shows as a mismatch.
const uint8_t payload_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t mac_key[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                             0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// The context holds pointers to the keys, so whatever array they name must outlive it. The
// connection id set here is the one the MAC test puts into its own record block.
job_record_context context_at(uint32_t offset, uint32_t channel = 6, bool encrypted = true) {
  return job_record_context{0x80001234u, offset, channel, encrypted, payload_key, mac_key};
}

// Opens a record built by build_record (the record is changed in place).
int32_t open_whole(job_framer& framer, const job_record_context& context,
                   std::vector<uint8_t>& record, uint32_t max_job_size,
                   std::vector<uint8_t>& job) {
  // The MAC is found at payload + n, right behind the payload. The length is taken from the record
  // as it stands, so the vector must really hold 4 + n + 8 bytes.
  uint32_t n = get_u32le(record.data());
  uint8_t* payload = record.data() + job_record_length_size;
  return framer.open_record(context, payload, n, payload + n, max_job_size, job);
}

TEST(JobFraming, CipherIsOutputFeedbackFromTheRecordBlock) {
  uint8_t block[16];
  make_job_record_block(block, 77, 0x80000001u, 0xFFFFFFF0u, 7);
  EXPECT_EQ(get_u32le(block), 77u);
  EXPECT_EQ(get_u32le(block + 4), 0x80000001u);
  EXPECT_EQ(get_u32le(block + 8), 0xFFFFFFF0u);
  EXPECT_EQ(get_u32le(block + 12), 7u);
  aes_schedule schedule;
  aes_expand_key(payload_key, 16, schedule);
  // The sizes lie just below, on and above the 16-byte AES block, where a keystream that restarts
  // or skips would differ from OpenSSL's.
  for (size_t size : {1u, 15u, 16u, 17u, 77u, 4096u}) {
    std::vector<uint8_t> data = random_bytes_of(size, uint32_t(size));
    std::vector<uint8_t> ours = data;
    crypt_job_payload(schedule, block, ours.data(), ours.size());
    EXPECT_EQ(ours, openssl_aes(EVP_aes_128_ofb(), payload_key, block, data)) << size;
    // Output feedback XORs a keystream onto the data, so the same call with the same block
    // decrypts. It also shows that the first call left the block unchanged.
    crypt_job_payload(schedule, block, ours.data(), ours.size());
    EXPECT_EQ(ours, data) << size;
  }
}

TEST(JobFraming, MacIsCbcMacOfTheDigest) {
  aes_schedule schedule;
  aes_expand_key(mac_key, 16, schedule);
  const uint8_t zero_iv[16] = {};
  for (size_t size : {32u, 16u, 48u}) {
    std::vector<uint8_t> data = random_bytes_of(size, 99 + uint32_t(size));
    // The last ciphertext block of CBC with a zero IV is the MAC, hence the comparison with the
    // final 16 bytes of cbc.
    std::vector<uint8_t> cbc = openssl_aes(EVP_aes_128_cbc(), mac_key, zero_iv, data);
    uint8_t mac[16];
    compute_cbc_mac(mac, 16, data.data(), data.size(), schedule);
    EXPECT_TRUE(std::equal(mac, mac + 16, cbc.end() - 16)) << size;
  }
  // A partial last block is XORed into the first bytes of the state.
  std::vector<uint8_t> data = random_bytes_of(20, 5);
  std::vector<uint8_t> padded = data;
  // The 20 bytes filled with zeros to 32 must give the same MAC as the 20 alone. The record MAC
  // always takes a 32-byte digest, two whole blocks, so this case does not arise there.
  padded.resize(32, 0);
  uint8_t a[16], b[16];
  compute_cbc_mac(a, 16, data.data(), data.size(), schedule);
  compute_cbc_mac(b, 16, padded.data(), padded.size(), schedule);
  EXPECT_TRUE(std::equal(a, a + 16, b));

  // The record MAC: 8 bytes of the CBC-MAC of SHA-256(block || payload),
  // over the encrypted payload; the payload is the raw job's OFB cipher
  // text. Sizes around the digest's blocks, which start 16 bytes before the
  // payload's, and a record of many blocks.
  job_framer framer;
  // The hash input is the 16-byte block, the flag and the job. A job of 47 bytes makes 16 + 1 + 47
  // = 64, one whole SHA-256 block; 46 and 48 fall one byte short and one past.
  for (size_t size : {1u, 46u, 47u, 48u, 63u, 300u, 4109u, 70000u}) {
    std::vector<uint8_t> job = random_bytes_of(size, 1 + uint32_t(size)), record;
    framer.build_record(context_at(4096), job.data(), uint32_t(job.size()), record);
    uint32_t n = get_u32le(record.data());
    ASSERT_EQ(n, size + 1) << size;  // random bytes go raw
    uint8_t block[16];
    make_job_record_block(block, n, 0x80001234u, 4096, 6);
    sha256_context hash;
    sha256_init(hash);
    sha256_update(hash, block, 16);
    sha256_update(hash, record.data() + 4, n);
    uint8_t digest[32], mac[8];
    sha256_final(hash, digest);
    compute_job_mac(mac, digest, schedule);
    EXPECT_TRUE(std::equal(mac, mac + 8, record.data() + 4 + n)) << size;
    std::vector<uint8_t> raw{job_flag_raw};
    raw.insert(raw.end(), job.begin(), job.end());
    std::vector<uint8_t> cipher(record.begin() + 4, record.begin() + 4 + n);
    EXPECT_EQ(cipher, openssl_aes(EVP_aes_128_ofb(), payload_key, block, raw)) << size;
    std::vector<uint8_t> opened;
    // Opening comes last because it decrypts the record that the hash and the cipher copy above
    // were taken from.
    EXPECT_EQ(open_whole(framer, context_at(4096), record, 1 << 20, opened), 0) << size;
    EXPECT_EQ(opened, job) << size;
  }
}

TEST(JobFraming, CompressionChoosesTheShorterForm) {
  struct row {
    const char* what;
    std::vector<uint8_t> job;
    uint8_t flag;
  };
  std::vector<uint8_t> text;
  for (int i = 0; i < 200; ++i) for (char c : std::string("move object ")) text.push_back(uint8_t(c));
  std::vector<row> rows = {
      {"one byte", {0x42}, job_flag_raw},
      {"4096 zero bytes", std::vector<uint8_t>(4096, 0), job_flag_deflate},
      {"random", random_bytes_of(1000, 3), job_flag_raw},
      {"repetitive text", text, job_flag_deflate},
      {"random, several deflate blocks", random_bytes_of(100000, 4), job_flag_raw},
  };
  for (const row& r : rows) {
    // One byte more than the job is enough room, since a stream that would not be shorter is given
    // up for the flag and the raw job.
    std::vector<uint8_t> payload(r.job.size() + 1);
    uint32_t n = compress_job_payload(r.job.data(), uint32_t(r.job.size()), payload.data());
    EXPECT_EQ(payload[0], r.flag) << r.what;
    EXPECT_LE(n, r.job.size() + 1) << r.what;
    if (r.flag == job_flag_raw) {
      EXPECT_EQ(n, r.job.size() + 1) << r.what;
    }
    std::vector<uint8_t> back;
    // The job's own size is passed as the limit, so a job exactly at the limit must come back.
    ASSERT_EQ(decompress_job_payload(payload.data(), n, uint32_t(r.job.size()), back), 0) << r.what;
    EXPECT_EQ(back, r.job) << r.what;
  }
  // The one-byte job costs a 14-byte record.
  job_framer framer;
  std::vector<uint8_t> record;
  uint8_t one = 0x42;
  // 4 bytes of length, 2 of payload (flag and job byte) and 8 of MAC make 14.
  EXPECT_EQ(framer.build_record(context_at(0), &one, 1, record), 14u);
  EXPECT_EQ(get_u32le(record.data()), 2u);
}

TEST(JobFraming, RecordsRoundTripUnderAnyKeysAndPlaces) {
  job_framer sender, receiver;
  const uint8_t zero[16] = {};
  for (uint32_t i = 0; i < 60; ++i) {
    std::vector<uint8_t> job = i % 3 == 0 ? std::vector<uint8_t>(1 + i * 97, uint8_t(i))
                                          : random_bytes_of(1 + i * 131, i);
    // Only the first offset lies below the wrap: for i = 1 the sum is 7919 - 256 = 7663.
    uint32_t offset = 0xFFFFFF00u + i * 7919;  // crosses 2^32
    uint32_t channel = i % 8;
    bool encrypted = channel != 0 && i % 5 != 0;
    job_record_context context = context_at(offset, channel, encrypted);
    // Every fourth record uses zero keys and the next one the usual keys again, so a framer that
    // went on with the previous record's key would fail here.
    if (i % 4 == 0) context.payload_key = context.mac_key = zero;
    std::vector<uint8_t> record, back;
    uint32_t size = sender.build_record(context, job.data(), uint32_t(job.size()), record);
    ASSERT_EQ(size, record.size());
    // The overhead is at most 13 bytes: 4 of length, 1 of flag and 8 of MAC.
    ASSERT_LE(size, job.size() + 13);
    ASSERT_EQ(open_whole(receiver, context, record, 16777203, back), 0) << i;
    EXPECT_EQ(back, job) << i;
  }
}

TEST(JobFraming, AnyChangeBreaksTheMac) {
  job_framer framer;
  std::vector<uint8_t> job = random_bytes_of(200, 8), record, back;
  framer.build_record(context_at(1000), job.data(), uint32_t(job.size()), record);
  uint32_t n = get_u32le(record.data());

  // Same job again at the next offset: other ciphertext, other MAC.
  std::vector<uint8_t> again;
  // The offset is part of the record block, which starts the keystream and leads the MAC's hash.
  // That is why an equal job at offset 1000 + 213 shares neither ciphertext nor MAC.
  framer.build_record(context_at(1000 + uint32_t(record.size())), job.data(),
                      uint32_t(job.size()), again);
  ASSERT_EQ(again.size(), record.size());
  EXPECT_FALSE(std::equal(record.begin() + 4, record.begin() + 4 + n, again.begin() + 4));
  EXPECT_FALSE(std::equal(record.end() - 8, record.end(), again.end() - 8));

  struct row {
    const char* what;
    size_t byte;  // flipped byte of the record (npos: none)
    job_record_context context;
  };
  const uint8_t other_key[16] = {7};
  job_record_context other_mac_key = context_at(1000);
  other_mac_key.mac_key = other_key;
  job_record_context other_id = context_at(1000);
  other_id.connection_id ^= 1;
  std::vector<row> rows = {
      {"payload first byte", 4, context_at(1000)},
      {"payload last byte", 4 + n - 1, context_at(1000)},
      {"mac", 4 + n + 3, context_at(1000)},
      {"another offset", size_t(-1), context_at(1001)},
      {"another channel", size_t(-1), context_at(1000, 5)},
      {"another connection", size_t(-1), other_id},
      {"another mac key", size_t(-1), other_mac_key},
  };
  for (const row& r : rows) {
    std::vector<uint8_t> copy = record;
    if (r.byte != size_t(-1)) copy[r.byte] ^= 0x20;
    // The job is random and goes raw, so n is 201 and the MAC fills bytes 205 to 212; the "mac"
    // row flips byte 208. Each row must report the bad MAC and not a decompression error.
    EXPECT_EQ(open_whole(framer, r.context, copy, 16777203, back), job_record_bad_mac) << r.what;
  }
  // A changed length: the MAC covers n through the record block.
  std::vector<uint8_t> copy = record;
  uint8_t* payload = copy.data() + 4;
  // Only the length passed in differs; the MAC pointer still points at the true MAC.
  EXPECT_EQ(framer.open_record(context_at(1000), payload, n - 1, payload + n, 16777203, back),
            job_record_bad_mac);
  copy = record;
  // The counter-check: an unchanged copy opens under the same context, so the failures above come
  // from the changes.
  EXPECT_EQ(open_whole(framer, context_at(1000), copy, 16777203, back), 0);
}

// Appends to out and leaves what is there, so a caller can put the flag byte in first. The
// callbacks capture nothing and reach both vectors through the io struct. At the end of the data
// read returns 0, and write reports all bytes as taken.
int32_t deflate_into(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  struct io {
    const std::vector<uint8_t>* in;
    size_t at;
    std::vector<uint8_t>* out;
  } s{&data, 0, &out};
  auto read = [](void* c, int32_t maximum, uint8_t* buffer) -> int32_t {
    auto& state = *static_cast<io*>(c);
    size_t count = std::min<size_t>(size_t(maximum), state.in->size() - state.at);
    std::copy(state.in->begin() + std::ptrdiff_t(state.at),
              state.in->begin() + std::ptrdiff_t(state.at + count), buffer);
    state.at += count;
    return int32_t(count);
  };
  auto write = [](void* c, int32_t count, const uint8_t* bytes) -> int32_t {
    static_cast<io*>(c)->out->insert(static_cast<io*>(c)->out->end(), bytes, bytes + count);
    return count;
  };
  return deflate_compress(&s, read, write);
}

TEST(JobFraming, InflationIsBoundedByTheChannel) {
  // A flag-1 payload whose stream inflates to `size` bytes.
  auto bomb = [](size_t size) {
    std::vector<uint8_t> payload{job_flag_deflate};
    // EXPECT, because ASSERT returns without a value and this lambda returns the payload.
    EXPECT_EQ(deflate_into(std::vector<uint8_t>(size, 'x'), payload), 0);
    return payload;
  };
  struct row {
    const char* what;
    std::vector<uint8_t> payload;
    uint32_t max_job_size;
    bool accepted;
  };
  // The limit counts job bytes without the flag: 2048 inflated bytes fit a limit of 2048 and 2049
  // do not, and a 513-byte raw payload carries a 512-byte job. A payload that yields no job bytes
  // is refused in both forms.
  std::vector<row> rows = {
      {"exactly the limit", bomb(2048), 2048, true},
      {"one byte past the limit", bomb(2049), 2048, false},
      {"a megabyte into a 512-byte channel", bomb(1 << 20), 512, false},
      {"16 MiB into channel 6", bomb(16777203), 16777203, true},
      {"empty job", {job_flag_deflate, 0x03, 0x00}, 512, false},
      {"bad stream", {job_flag_deflate, 0xFF, 0xFF, 0xFF}, 512, false},
      {"truncated stream", {job_flag_deflate, 0x4B}, 512, false},
      {"raw job at the limit", std::vector<uint8_t>(513, 0), 512, true},
      {"raw, nothing after the flag", {job_flag_raw}, 512, false},
  };
  std::vector<uint8_t> job;
  for (const row& r : rows) {
    int32_t rc = decompress_job_payload(r.payload.data(), uint32_t(r.payload.size()),
                                        r.max_job_size, job);
    EXPECT_EQ(rc == 0, r.accepted) << r.what;
    if (!r.accepted) {
      EXPECT_EQ(rc, job_record_decompression_failed) << r.what;
    }
  }
}

}  // namespace
}  // namespace tavrin
