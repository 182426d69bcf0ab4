/*
 * Checks both directions of handing out a client program: downloads in two block sizes, and signed
 * uploads that end in an installation. The fixture swaps the installer for a recorder and reads
 * outgoing jobs from lio.sent, which get() and put() empty before each request. Upload tests log
 * users in, start the upgrade for session 20, trust a test key and then send chunks. The upgrade
 * session, the installer, the served path and the trusted key live outside the fixture, so
 * TearDown resets them.
 */
#include "server/services/executable_distribution.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/crypto/builtin_keys.h"
#include "foundation/crypto/executable_signature.h"
#include "login_fixture.h"
#include "server/services/upgrade_notices.h"

namespace tavrin {
namespace {

using test::LoginTest;
using test::shared_account;

// Outlives a single test, so SetUp empties it; if it is still empty later, no program reached the
// installer.
std::string installed;  // what the last authenticated upload would have started
void record_installation(std::string_view bytes) { installed = std::string(bytes); }

std::vector<uint8_t> request(uint32_t type, uint32_t value) {
  std::vector<uint8_t> job(8);
  put_u32le(job.data(), type);
  put_u32le(job.data() + 4, value);
  return job;
}

// Builds an upload job from a 16-byte header and the chunk: type at 0, total size at 8, chunk
// length at 12, with bytes 4 to 7 left zero. length_field_delta falsifies the length field alone,
// so 100 bytes with a delta of 1 claim to be 101.
std::vector<uint8_t> chunk_job(uint32_t total, const std::string& bytes, uint32_t length_field_delta = 0) {
  std::vector<uint8_t> job(16);
  put_u32le(job.data(), 7000500);
  put_u32le(job.data() + 8, total);
  put_u32le(job.data() + 12, uint32_t(bytes.size()) + length_field_delta);
  job.insert(job.end(), bytes.begin(), bytes.end());
  return job;
}

// A program image with the signature field, signed with the account's key.
std::string signed_image(const test::client_account& signer, size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = char(i * 7 % 251);
  uint8_t marker[executable_marker_size];
  executable_marker(marker);
  // The marker starts in the middle and the 256 signature bytes follow it directly, so the second
  // half must have room for both. In a 4000-byte image the marker starts at 2000.
  size_t at = size / 2;
  std::memcpy(image.data() + at, marker, sizeof marker);
  auto bytes = reinterpret_cast<uint8_t*>(image.data());
  uint8_t digest[32];
  // The signature field still holds pattern bytes here and is overwritten below, so a later check
  // can succeed only if the digest does not depend on those 256 bytes.
  executable_digest(uint32_t(size), bytes, uint32_t(at), sizeof marker, digest);
  bignum signature;
  EXPECT_EQ(rsa_sign_32(digest, signature, signer.priv), 0);
  bignum_to_bytes(signature, 256, bytes + at + sizeof marker);
  return image;
}

class DistributionTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    set_upgrade_installer(record_installation);
    installed.clear();
  }
  void TearDown() override {
    // Cancelling can send notices to logged-in users, so it runs while the login fixture is still
    // up. With no upgrade running, upgrade_session() is -1 and the cast passes 0xFFFFFFFF.
    cancel_executable_upload(uint32_t(upgrade_session()));
    set_upgrade_installer(nullptr);
    set_distributed_executable("");
    trust_test_executable_key(nullptr);
    LoginTest::TearDown();
  }
  std::string write_executable(size_t size, char seed) {
    std::string bytes(size, seed);
    for (size_t i = 0; i < size; ++i) bytes[i] = char(seed + i % 13);
    std::string path = (folder_ / "served_executable").string();
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before its path is handed over.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    set_distributed_executable(path);
    return bytes;
  }
  int32_t get(uint32_t type, uint32_t value) {
    lio.sent.clear();
    auto job = request(type, value);
    // The value is a block number for 7000100 but a byte offset for the other type: block 2 and
    // offset 65536 name the same place.
    return type == 7000100 ? treat_request_get_client_executable(7, 9, job.data())
                           : treat_request_get_client_executable2(7, 9, job.data());
  }
  int32_t put(uint32_t session, const std::vector<uint8_t>& job) {
    lio.sent.clear();
    return treat_request_put_client_executable(7, session, uint32_t(job.size()), job.data());
  }
  size_t sent_on_channel(uint8_t channel, size_t size) const {
    size_t n = 0;
    // Recognises a notice by its channel and exact job size, without looking at its type.
    for (const test::sent_job& j : lio.sent) n += j.channel == channel && j.job.size() == size;
    return n;
  }
};

TEST_F(DistributionTest, DownloadBlocksReassembleTheFileReadOnce) {
  // 70000 bytes: two full blocks of 32768 and a last one of 4464, which ends the loop because it
  // is short. The reply keeps its size of 8 + 32768 bytes even then, with zeros behind the data.
  std::string file = write_executable(2 * 32768 + 4464, 'a');
  std::string joined;
  for (uint32_t block = 0;; ++block) {
    ASSERT_EQ(get(7000100, block), 0);
    ASSERT_EQ(lio.sent.size(), 1u);
    const auto& reply = lio.sent[0].job;
    ASSERT_EQ(reply.size(), 32776u);
    EXPECT_EQ(get_u32le(reply.data()), 7000200u);
    uint32_t n = get_u32le(reply.data() + 4);
    joined.append(reinterpret_cast<const char*>(reply.data() + 8), n);
    EXPECT_TRUE(std::all_of(reply.begin() + 8 + n, reply.end(), [](uint8_t b) { return b == 0; }));
    if (n < 32768) break;
  }
  EXPECT_EQ(joined, file);
  EXPECT_LT(get(7000100, 4), 0);  // past the end

  // Read once: a change of the file is not seen by later blocks.
  std::ofstream((folder_ / "served_executable").string(), std::ios::trunc) << "changed";
  // The large reply has room for 1048576 bytes after its 8-byte header, so one request from offset
  // 0 returns the whole file, still with the old content.
  ASSERT_EQ(get(7000300, 0), 0);
  ASSERT_EQ(lio.sent[0].job.size(), 1048584u);
  EXPECT_EQ(get_u32le(lio.sent[0].job.data()), 7000400u);
  EXPECT_EQ(get_u32le(lio.sent[0].job.data() + 4), uint32_t(file.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lio.sent[0].job.data() + 8), file.size()), file);
}

TEST_F(DistributionTest, BlockAtTheExactEndIsEmptyAndTheNextRefused) {
  write_executable(2 * 32768, 'b');
  // Block 2 starts at 2 * 32768 = 65536, exactly the file size, and has length 0. A client that
  // reads until it gets a short block needs this empty answer when the file is a whole number of
  // blocks.
  ASSERT_EQ(get(7000100, 2), 0);
  EXPECT_EQ(get_u32le(lio.sent[0].job.data() + 4), 0u);
  EXPECT_LT(get(7000100, 3), 0);
  EXPECT_LT(get(7000100, 0xFFFFFFFFu), 0);  // no wrap-around to an early block
  ASSERT_EQ(get(7000300, 65536), 0);
  EXPECT_EQ(get_u32le(lio.sent[0].job.data() + 4), 0u);
  EXPECT_LT(get(7000300, 65537), 0);
}

TEST_F(DistributionTest, RefusedUploadsTellNobody) {
  const auto& a = shared_account(0);
  // Someone must be logged in, or the later checks that no notice went out would prove nothing.
  ASSERT_FALSE(log_in(3, a).empty());
  ASSERT_EQ(start_server_upgrade(20, 2), 0);
  trust_test_executable_key(&shared_account(1).pub);
  std::string image = signed_image(shared_account(1), 4000);
  struct row {
    uint32_t session;
    std::vector<uint8_t> job;
  };
  const row rows[] = {
      {21, chunk_job(4000, image.substr(0, 100))},                 // not the uploader
      {20, chunk_job(4000, image.substr(0, 100), 1)},              // chunk length does not match
      {20, chunk_job(50000001, image.substr(0, 100))},             // total too large
      {20, chunk_job(4000, std::string(1048577, 'x'))},            // chunk above 1 MiB
      {20, chunk_job(4000, std::string(4001, 'x'))},               // past the total
  };
  // A refused chunk must leave the upgrade with session 20, because the same session goes on to
  // upload a whole image below.
  for (const row& r : rows) {
    EXPECT_EQ(put(r.session, r.job), -1) << r.job.size();
    EXPECT_TRUE(lio.sent.empty());
    EXPECT_EQ(upgrade_session(), 20);
  }
  // A complete upload with a bad signature is refused; nobody is warned or told.
  image[10] ^= 1;
  // The changed byte 10 lies well before the marker at 2000, so the signature stays as it was but
  // no longer fits the content. The first 3000 bytes are still accepted; the other 1000 reach the
  // total of 4000 and bring the refusal.
  EXPECT_EQ(put(20, chunk_job(4000, image.substr(0, 3000))), 0);
  EXPECT_EQ(get_u32le(lio.sent.back().job.data() + 4), 3000u);
  EXPECT_EQ(put(20, chunk_job(4000, image.substr(3000))), -1);
  EXPECT_EQ(sent_on_channel(3, 196), 0u);
  EXPECT_TRUE(installed.empty());
  lio.sent.clear();
  // Nobody was warned about this upload, so cancelling it must stay silent too. A session of -1
  // means that no upgrade is running.
  cancel_executable_upload(20);
  EXPECT_EQ(sent_on_channel(3, upgrade_cancelled_size), 0u);
  EXPECT_EQ(upgrade_session(), -1);
}

TEST_F(DistributionTest, AuthenticUploadWarnsEveryoneAndIsInstalledThenCancelNoticeOnLoss) {
  const auto& a = shared_account(0);
  ASSERT_FALSE(log_in(3, a).empty());
  ASSERT_FALSE(log_in(4, shared_account(2)).empty());
  ASSERT_EQ(start_server_upgrade(20, 2), 0);
  trust_test_executable_key(&shared_account(1).pub);
  std::string image = signed_image(shared_account(1), 70000);
  // The image goes out as 65536 + 4464 bytes. The first chunk must not cause a warning, since the
  // upload is not yet complete.
  EXPECT_EQ(put(20, chunk_job(70000, image.substr(0, 65536))), 0);
  EXPECT_EQ(sent_on_channel(3, 196), 0u);
  EXPECT_EQ(put(20, chunk_job(70000, image.substr(65536))), 0);
  EXPECT_EQ(sent_on_channel(3, 196), 2u);  // both logged-in users warned
  // The installer gets the chunks joined in order, with the signature field included.
  EXPECT_EQ(installed, image);

  // Had the process survived, losing the uploader now tells everyone.
  lio.sent.clear();
  cancel_executable_upload(20);
  ASSERT_EQ(sent_on_channel(3, upgrade_cancelled_size), 2u);
  const auto& notice = lio.sent[0].job;
  EXPECT_EQ(get_u32le(notice.data()), 3000150u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(notice.data() + 20)), "SYSTEM");
  EXPECT_EQ(get_u16le(notice.data() + 56), 4u);
  // The text consists of 16-bit units: offsets 62 and 128 are 66 bytes, or 33 units, apart, so
  // checking both catches text that is shifted or encoded differently.
  EXPECT_EQ(get_u16le(notice.data() + 62), u'T');
  EXPECT_EQ(get_u16le(notice.data() + 128), u'D');
  EXPECT_EQ(upgrade_session(), -1);
}

}  // namespace
}  // namespace tavrin
