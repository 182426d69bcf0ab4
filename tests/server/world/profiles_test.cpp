// Profiles, photos and webcams: one table per request group (identity and
// profile, photo storage, webcam introductions), on a fresh database with
// the fake server_io.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "platform/net_address.h"
#include "server/core/ban_flags.h"
#include "server/core/nearby_avatars.h"
#include "server/core/session_places.h"
#include "server/services/avatar_requests.h"
#include "server/services/webcam_relay.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_nlq.h"
#include "server/world/avatar_appearance.h"
#include "server/world/photos.h"
#include "server/world/profiles.h"
#include "server/world/webcams.h"
#include "transport/address.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t ch4 = 4;
// Accounts are told apart by one byte, repeated 16 times as their signature. No test creates an
// account or a login for `nobody`, so it stands for the unknown one.
constexpr uint8_t me = 0x21, other = 0x22, nobody = 0x23;
// Fills the last serial of an account made by put_full_account and the serial of the ban and quota
// rows. This shared value is what lets the profile reply find a ban or quota for the account.
constexpr uint8_t serial_byte = 0x5E;

class ProfilesTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    use_fake_date();
  }
  // Slots 0 to 7 cover those whose records and generations these tests change. That state and the
  // webcam relay live outside the fixture, so they are cleared before the base class closes down.
  void TearDown() override {
    for (uint32_t s = 0; s < 8; ++s) {
      reset_avatar_appearance_record(s, 0);
      session_generation(s).store(0);
    }
    reset_webcam_relay();
    WorldDatabaseTest::TearDown();
  }

  // An account of `who` on the test installation, with names and a few
  // profile values of its own.
  static void put_full_account(uint8_t who) {
    // Creates the plain row first, then reads it, patches some fields and writes it back, so the
    // other columns keep what put_account gave them. The values are chosen to tell fields apart: a
    // negative time zone shows a lost sign, and 41.9 shows how the experience is rounded.
    put_account(who, 0);
    server_transaction t;
    account_record a;
    read(who, a);
    put_u16le(a.data() + account_current_name, u'A' + (who & 7));
    put_u32le(a.data() + account_current_name + 48, who);
    put_u16le(a.data() + account_previous_name, u'P');
    std::memset(a.data() + account_last_serial, serial_byte, 16);
    a[account_gender] = 1;
    a[account_time_zone] = uint8_t(-3);
    put_u32le(a.data() + account_profile_word, 0x01020304);
    put_u16le(a.data() + account_name_change_month, 611);
    put_f32le(a.data() + account_experience, 41.9f);
    put_u32le(a.data() + account_activity_passes, 99999);
    update_row(server_tables[table_signature2], a.data(), a.size(), "signature");
  }
  // Fills the record with the row of `who`; the signature set here is the search key. The caller
  // must have a transaction open. A failed ASSERT leaves this helper only, so the caller still
  // runs on with the zeroed record.
  static void read(uint8_t who, account_record& a) {
    a.fill(0);
    std::memset(a.data() + account_signature, who, 16);
    ASSERT_TRUE(find_row(server_tables[table_signature2], a.data(), a.size(), search_equal,
                         "signature"));
  }
  // `end` is an absolute time on the same clock as fake_filetime, not a length of time.
  static void put_ban(int64_t end, uint32_t kind) {
    uint8_t row[ban_row_size] = {};
    std::memset(row + ban_serial, serial_byte, 16);
    put_i64le(row + ban_expiry, end);
    put_u32le(row + ban_flags, kind);
    server_transaction t;
    insert_row(server_tables[table_ban], row, sizeof row);
  }
  static void put_quota(int32_t areas) {
    uint8_t row[nlq_row_size] = {};
    std::memset(row + nlq_serial, serial_byte, 16);
    put_i32le(row + nlq_areas_allowed, areas);
    server_transaction t;
    insert_row(server_tables[table_nlq], row, sizeof row);
  }
  static bytes signature_request(uint32_t type, uint8_t who) {
    bytes job(20, 0);
    put_u32le(job.data(), type);
    std::memset(job.data() + 4, who, 16);
    return job;
  }
  // A photo job: type, `before` bytes (a tag), the signature of the
  // picture (or `wrong`), the picture.
  static bytes photo_job(uint32_t type, const bytes& picture, bool wrong = false,
                         uint32_t tag_bytes = 0) {
    bytes job(4 + tag_bytes + 16, 0);
    put_u32le(job.data(), type);
    signature s;
    compute_signature(picture.data(), picture.size(), s);
    // One flipped bit is enough to make the signature that of another picture, while the job keeps
    // its length and layout.
    if (wrong) s.bytes[3] ^= 1;
    std::memcpy(job.data() + 4 + tag_bytes, s.bytes, 16);
    job.insert(job.end(), picture.begin(), picture.end());
    return job;
  }
  static signature signature_of_bytes(const bytes& b) {
    signature s;
    compute_signature(b.data(), b.size(), s);
    return s;
  }
  // Stores a photo the way PUT_PHOTO4 does.
  void upload(uint32_t session, const bytes& picture) {
    // Goes through the real handler, so the session must be logged in. The photo is stored without
    // being referenced by a profile, so its count begins at 0.
    bytes job = photo_job(REQUEST_TYPE_PUT_PHOTO4, picture);
    ASSERT_EQ(treat_request_put_photo4(ch4, session, uint32_t(job.size()), job.data()), 0);
  }
  uint32_t photo_count(const signature& s) {
    server_transaction t;
    return head_of(photo_container_kind, s.bytes).count;
  }
  bool photo_stored(const signature& s) {
    server_transaction t;
    return head_of(photo_container_kind, s.bytes).stored;
  }
  bytes sent_of_type(uint32_t type) {
    for (const sent_job& j : io.sent)
      if (get_u32le(j.job.data()) == type) return j.job;
    return {};
  }
};

// ---- Identity and profile -------------------------------------------------

bytes profile_request(const uint8_t photo[16]) {
  bytes job(581, 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_PROFILE_INFO);
  // A pattern that repeats only after 256 bytes, so a field copied from a wrong nearby offset does
  // not match. The photo signature at 554 is then put over it, because the server treats that
  // field as a reference to a stored photo.
  for (uint32_t i = 4; i < 581; ++i) job[i] = uint8_t(i * 13 + 1);
  std::memcpy(job.data() + 554, photo, 16);
  return job;
}

TEST_F(ProfilesTest, ProfileWrittenIsTheProfileRead) {
  put_full_account(me);
  put_quota(7);
  log_in(1, me);
  log_in(2, other);
  uint8_t no_photo[16] = {};
  bytes put = profile_request(no_photo);
  // Session 1 writes its own profile and session 2 reads it below, so the values must have passed
  // through the account row and cannot come from the reader's session.
  ASSERT_EQ(treat_request_put_profile_info(ch4, 1, put.data()), 0);
  EXPECT_EQ(session_of(1).u32(session_activity_mask), activity_profile);

  bytes get = signature_request(REQUEST_TYPE_GET_DISPLAY_PROFILE, me);
  ASSERT_EQ(treat_request_get_display_profile(ch4, 2, get.data()), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const sent_job& reply = io.sent[0];
  EXPECT_EQ(reply.session, 2u);
  ASSERT_EQ(reply.job.size(), display_profile_size);
  const uint8_t* r = reply.job.data();
  account_record a;
  {
    server_transaction t;
    read(me, a);
  }
  // (reply offset, request offset, width) of every field the request wrote.
  struct copied {
    uint32_t reply, request, size;
  };
  // The request offsets run without a gap from 22 to the end at 581. With the save count at 4 and
  // the mark at 6, checked below on the row, the whole request after its type is accounted for.
  for (copied c : {copied{128, 22, 4}, {140, 26, 48}, {188, 74, 480}, {668, 554, 16},
                   {684, 570, 4}, {688, 574, 6}, {694, 580, 1}})
    EXPECT_EQ(0, std::memcmp(r + c.reply, put.data() + c.request, c.size)) << c.reply;
  // The fields only the row keeps: save count and mark.
  EXPECT_EQ(0, std::memcmp(a.data() + 543, put.data() + 4, 2));
  // The 16 bytes after the save count are not part of the reply, so the row is the one place where
  // they can be checked.
  EXPECT_EQ(0, std::memcmp(a.data() + 1154, put.data() + 6, 16));
  // What the account held before.
  EXPECT_EQ(get_u32le(r), EVENT_TYPE_GET_DISPLAY_PROFILE);
  EXPECT_EQ(0, std::memcmp(r + 4, a.data(), 16));
  // 104 bytes are the whole name block, which includes the word that put_full_account wrote 48
  // bytes in, not just the text.
  EXPECT_EQ(0, std::memcmp(r + 20, a.data() + account_current_name, 104));
  EXPECT_EQ(get_u32le(r + 124), 0x01020304u);
  EXPECT_EQ(get_u16le(r + 132), 611);
  EXPECT_EQ(r[134], 1);
  EXPECT_EQ(get_u32le(r + 135), 41u);  // the f32 experience, not the pass count
  EXPECT_EQ(int8_t(r[139]), -3);
  // The quota row is found by the account's last serial; put_quota stored 7 under the same one.
  EXPECT_EQ(get_u32le(r + 695), 7u);
  // Reading a profile marks the activity of the reader too, not just writing one.
  EXPECT_EQ(session_of(2).u32(session_activity_mask), activity_profile);
}

// The days are the remaining time divided by one day and rounded up: 36 hours give 2, exactly one
// day gives 1, and one tick more gives 2. With no time left, both kind and days must be 0.
TEST_F(ProfilesTest, BanDaysAreRoundedUpAndEndedBansCountAsNone) {
  struct {
    const char* name;
    bool banned;
    int64_t end;  // from now
    uint32_t kind, days;
  } cases[] = {
      {"no ban row", false, 0, 0, 0},
      {"until yesterday", true, -one_day, 0, 0},
      {"ends now", true, 0, 0, 0},
      {"in 36 hours", true, one_day + one_day / 2, 0x06, 2},
      {"in exactly one day", true, one_day, 0x02, 1},
      {"in one day and a moment", true, one_day + 1, 0x01, 2},
  };
  put_full_account(me);
  log_in(1, other);
  bytes get = signature_request(REQUEST_TYPE_GET_DISPLAY_PROFILE, me);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Removes the ban of the previous case, as the cases share one serial. The first pass finds
      // none. The inner block ends the transaction before put_ban opens its own.
      server_transaction t;
      uint8_t row[ban_row_size] = {};
      std::memset(row + ban_serial, serial_byte, 16);
      if (find_row(server_tables[table_ban], row, sizeof row, search_equal, "PRIMARY"))
        delete_row(server_tables[table_ban], row, sizeof row, "PRIMARY");
    }
    // A case that expects kind 0 still stores a ban with a non-zero kind. The 0 in the reply then
    // shows that an ended ban is hidden, not that an empty kind was copied.
    if (c.banned) put_ban(int64_t(fake_filetime) + c.end, c.kind ? c.kind : 0x04);
    io.sent.clear();
    ASSERT_EQ(treat_request_get_display_profile(ch4, 1, get.data()), 0);
    ASSERT_EQ(io.sent.size(), 1u);
    const uint8_t* r = io.sent[0].job.data();
    EXPECT_EQ(get_u32le(r + 699), c.kind);
    EXPECT_EQ(get_u32le(r + 703), c.days);
    EXPECT_EQ(get_u32le(r + 695), 0u);  // no quota row
  }
}

TEST_F(ProfilesTest, IdentityRequests) {
  put_full_account(me);
  log_in(1, me);
  log_in(2, other);
  // An id is the generation plus the slot, so session 2 now answers to 3 * 1024 + 2 = 3074. The
  // same slot with generation 2 * 1024 gives 2050, the id of an earlier session, which must get no
  // reply.
  session_generation(2).store(3 * 1024);
  // Three UTF-16 letters in little-endian bytes. They contain zero bytes, so the length is given
  // and no string function is used.
  std::memcpy(session_of(2).at(session_current_name), "N\0a\0m\0", 6);
  session_of(2).set_u8(session_gender, 1);
  auto avatar_request = [](uint16_t id) {
    bytes job(6);
    put_u32le(job.data(), REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
    put_u16le(job.data() + 4, id);
    return job;
  };
  // The requests refuse in different ways. A stranger gets -1 for an account or a profile but a
  // silent 0 for an avatar; an unknown account still gets a reply, while an unknown profile gets
  // none.
  struct {
    const char* name;
    uint32_t requester;
    bytes job;
    int32_t result;
    uint32_t reply_type;  // 0: nothing sent
  } cases[] = {
      {"avatar of a live id", 1, avatar_request(3 * 1024 + 2), 0, REPLY_TYPE_AVATAR_BASIC_INFO},
      {"avatar of a reused slot", 1, avatar_request(2 * 1024 + 2), 0, 0},
      {"avatar of an empty slot", 1, avatar_request(5), 0, 0},
      {"avatar asked by a stranger", 6, avatar_request(3 * 1024 + 2), 0, 0},
      {"known account", 2, signature_request(REQUEST_TYPE_GET_USER_BASIC_INFO, me), 0,
       REPLY_TYPE_USER_BASIC_INFO},
      {"unknown account", 2, signature_request(REQUEST_TYPE_GET_USER_BASIC_INFO, nobody), 0,
       REPLY_TYPE_USER_BASIC_INFO},
      {"account asked by a stranger", 6,
       signature_request(REQUEST_TYPE_GET_USER_BASIC_INFO, me), -1, 0},
      {"profile of an unknown account", 2,
       signature_request(REQUEST_TYPE_GET_DISPLAY_PROFILE, nobody), 0, 0},
      {"profile asked by a stranger", 6,
       signature_request(REQUEST_TYPE_GET_DISPLAY_PROFILE, me), -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io.sent.clear();
    uint32_t type = get_u32le(c.job.data());
    EXPECT_NE(type, 0u);
    // Goes through the dispatcher, so the type in the job also has to lead to the right handler.
    // The second half of the test calls the handlers directly and looks at the bytes.
    EXPECT_EQ(test::dispatched_result(c.requester, c.job), c.result);
    if (!c.reply_type) {
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(get_u32le(io.sent[0].job.data()), c.reply_type);
  }
  // The answers themselves.
  io.sent.clear();
  bytes job = avatar_request(3 * 1024 + 2);
  treat_request_get_avatar_basic_info(ch4, 1, job.data());
  job = signature_request(REQUEST_TYPE_GET_USER_BASIC_INFO, me);
  treat_request_get_user_basic_info(ch4, 1, job.data());
  job = signature_request(REQUEST_TYPE_GET_USER_BASIC_INFO, nobody);
  treat_request_get_user_basic_info(ch4, 1, job.data());
  ASSERT_EQ(io.sent.size(), 3u);
  const bytes& avatar = io.sent[0].job;
  ASSERT_EQ(avatar.size(), avatar_basic_info_size);
  EXPECT_EQ(get_u16le(avatar.data() + 4), 3 * 1024 + 2);
  EXPECT_EQ(0, std::memcmp(avatar.data() + 6, session_of(2).at(session_current_name), 104));
  EXPECT_EQ(0, std::memcmp(avatar.data() + 110, session_of(2).at(session_signature), 16));
  EXPECT_EQ(avatar[126], 1);
  account_record a;
  {
    server_transaction t;
    read(me, a);
  }
  const bytes& known = io.sent[1].job;
  ASSERT_EQ(known.size(), user_basic_info_size);
  EXPECT_EQ(0, std::memcmp(known.data() + 4, a.data(), 16));
  EXPECT_EQ(0, std::memcmp(known.data() + 20, a.data() + account_current_name, 104));
  const bytes& unknown = io.sent[2].job;
  // The placeholder name is nine UTF-16 characters, 18 bytes, and the rest of the 104 must be
  // zero. Comparing everything from offset 20 to the end also fixes the length of the reply.
  bytes expected(104, 0);
  const char16_t text[] = u"(unknown)";
  for (size_t i = 0; i < 9; ++i) put_u16le(expected.data() + 2 * i, text[i]);
  EXPECT_EQ(bytes(unknown.begin() + 20, unknown.end()), expected);
}

TEST_F(ProfilesTest, ProfilePhotoReferencesFollowTheProfile) {
  put_full_account(me);
  log_in(1, me);
  bytes a = bytes_of(3000, 1), b = bytes_of(20000, 2), missing = bytes_of(50, 3);
  upload(1, a);
  upload(1, b);
  signature sa = signature_of_bytes(a), sb = signature_of_bytes(b),
            sm = signature_of_bytes(missing);
  uint8_t null_photo[16] = {};
  // The steps build on each other: each starts from the photo the previous one left. Replacing a
  // photo must release the old count as well as take the new one, and naming the same photo again
  // must not count twice.
  struct {
    const char* name;
    const uint8_t* photo;
    const uint8_t* expected_photo;
    uint32_t a_count, b_count;
  } steps[] = {
      {"first photo", sa.bytes, sa.bytes, 1, 0},
      {"the same again", sa.bytes, sa.bytes, 1, 0},
      {"another photo", sb.bytes, sb.bytes, 0, 1},
      {"a photo the server lacks keeps the old one", sm.bytes, sb.bytes, 0, 1},
      {"no photo", null_photo, null_photo, 0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    bytes put = profile_request(s.photo);
    ASSERT_EQ(treat_request_put_profile_info(ch4, 1, put.data()), 0);
    account_record row;
    {
      server_transaction t;
      read(me, row);
    }
    EXPECT_EQ(0, std::memcmp(row.data() + account_photo, s.expected_photo, 16));
    EXPECT_EQ(photo_count(sa), s.a_count);
    EXPECT_EQ(photo_count(sb), s.b_count);
    EXPECT_EQ(0, std::memcmp(row.data() + account_profile_texts, put.data() + 74, 480));
  }
  // Naming a photo in a profile must not create a container for it; its bytes were never uploaded.
  EXPECT_FALSE(photo_stored(sm));
}

TEST_F(ProfilesTest, ClientActivityOrsItsBits) {
  // The bit set beforehand must survive: 0x10 combined with 0x300 gives 0x310, where a plain
  // assignment would leave 0x300.
  session_of(3).set_u32(session_activity_mask, 0x10);
  uint8_t job[8];
  put_u32le(job, REQUEST_TYPE_CLIENT_ACTIVITY);
  put_u32le(job + 4, 0x300);
  EXPECT_EQ(treat_request_client_activity(ch4, 3, job), 0);
  EXPECT_EQ(session_of(3).u32(session_activity_mask), 0x310u);
  EXPECT_TRUE(io.sent.empty());
}

// ---- Photos ---------------------------------------------------------------

TEST_F(ProfilesTest, PhotosAreStoredOnlyWhenTheirBytesMatchTheirSignature) {
  log_in(1, me);
  enum handler { put4, reply, sendme };
  // Three jobs can bring a picture. PUT_PHOTO4 needs a login; the other two are taken from slot 6,
  // which has none. A signature that does not match drops the picture but returns 0, while a
  // picture over the limit returns -1.
  struct {
    const char* name;
    handler h;
    uint32_t session;
    uint32_t picture_size;
    bool wrong_signature;
    int32_t result;
    bool stored;
  } cases[] = {
      {"PUT_PHOTO4", put4, 1, 5000, false, 0, true},
      {"PUT_PHOTO4 of another picture's signature", put4, 1, 5000, true, 0, false},
      {"PUT_PHOTO4 from a stranger", put4, 6, 5000, false, -1, false},
      {"PUT_PHOTO4 of 1 MiB", put4, 1, photo_max_bytes, false, 0, true},
      {"PUT_PHOTO4 above 1 MiB", put4, 1, photo_max_bytes + 1, false, -1, false},
      {"REPLY_TYPE_GET_PHOTO from any connection", reply, 6, 700, false, 0, true},
      {"REPLY_TYPE_GET_PHOTO not matching", reply, 6, 700, true, 0, false},
      {"REPLY_TYPE_GET_PHOTO above 1 MiB", reply, 6, photo_max_bytes + 1, false, -1, false},
      {"SENDME_PHOTO from any connection", sendme, 6, 900, false, 0, true},
      {"SENDME_PHOTO not matching", sendme, 6, 900, true, 0, false},
  };
  uint8_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed for each case gives a new picture. Otherwise the first case would already have
    // stored the 5000 bytes that the wrong-signature case expects to be absent.
    bytes picture = bytes_of(c.picture_size, ++seed);
    uint32_t type = c.h == put4 ? REQUEST_TYPE_PUT_PHOTO4
                    : c.h == reply ? REPLY_TYPE_GET_PHOTO
                                   : REQUEST_TYPE_SENDME_PHOTO;
    // The reply carries a 4-byte tag before the signature, which moves the signature from offset 4
    // to 8. The check of the claimed signature below uses the same two offsets.
    bytes job = photo_job(type, picture, c.wrong_signature, c.h == reply ? 4 : 0);
    uint32_t size = uint32_t(job.size());
    EXPECT_EQ(test::dispatched_result(c.session, job.data(), size), c.result);
    signature s = signature_of_bytes(picture);
    EXPECT_EQ(photo_stored(s), c.stored);
    // With a wrong signature the picture must be missing under both keys: its true signature,
    // checked above, and the one the job claimed.
    if (c.wrong_signature) {
      signature claimed;
      std::memcpy(claimed.bytes, job.data() + (c.h == reply ? 8 : 4), 16);
      EXPECT_FALSE(photo_stored(claimed));
    }
  }
}

TEST_F(ProfilesTest, JobsShorterThanTheirHeaderDisconnect) {
  log_in(1, me);
  // The headers are 4 + 16 = 20 bytes for the two requests and 24 for the reply with its tag. The
  // lengths 19 and 23 are each one byte short.
  bytes job(23, 0);
  EXPECT_EQ(treat_request_put_photo4(ch4, 1, 19, job.data()), -1);
  EXPECT_EQ(treat_request_sendme_photo(ch4, 1, 19, job.data()), -1);
  EXPECT_EQ(treat_reply_get_photo(ch4, 1, 23, job.data()), -1);
  // The empty picture is a picture like any other.
  bytes empty = photo_job(REQUEST_TYPE_PUT_PHOTO4, {});
  // Exactly 20 bytes, a header with nothing after it, is the smallest job accepted.
  EXPECT_EQ(treat_request_put_photo4(ch4, 1, 20, empty.data()), 0);
  EXPECT_TRUE(photo_stored(signature_of_bytes({})));
}

TEST_F(ProfilesTest, TheSamePhotoTwiceIsStoredOnceAndServedBack) {
  log_in(1, me);
  bytes picture = bytes_of(20000, 7);
  signature s = signature_of_bytes(picture);
  upload(1, picture);
  std::vector<std::pair<uint8_t, uint16_t>> pages;
  std::vector<listing> listed;
  {
    server_transaction t;
    // The page list and the listings are noted after the first upload. The second must leave both
    // as they were, so the same picture takes no further space. The block closes this transaction
    // before the handler runs again.
    pages = pages_of(photo_container_kind, s.bytes);
    listed = listings();
  }
  upload(1, picture);
  {
    server_transaction t;
    EXPECT_EQ(pages_of(photo_container_kind, s.bytes), pages);
    EXPECT_EQ(listings().size(), listed.size());
  }
  // Makes sure the picture spans several pages, so that reading it back below also tests joining
  // them in order.
  ASSERT_EQ(pages.size(), 3u);

  // GET_PHOTO from any connection: the stored bytes with the tag; nothing
  // for a photo that is not stored.
  bytes get(24, 0);
  put_u32le(get.data(), REQUEST_TYPE_GET_PHOTO);
  put_u32le(get.data() + 4, 0xC0FFEE);
  std::memcpy(get.data() + 8, s.bytes, 16);
  ASSERT_EQ(treat_request_get_photo(ch4, 9, get.data()), 0);
  // One changed bit names a photo that is not stored. The handler still returns 0 but sends
  // nothing, which is why a single job is expected after two requests.
  get[8] ^= 1;
  ASSERT_EQ(treat_request_get_photo(ch4, 9, get.data()), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const bytes& reply = io.sent[0].job;
  EXPECT_EQ(io.sent[0].session, 9u);
  EXPECT_EQ(get_u32le(reply.data()), REPLY_TYPE_GET_PHOTO);
  // The tag comes back unchanged, so the requester can match the answer to its question.
  EXPECT_EQ(get_u32le(reply.data() + 4), 0xC0FFEEu);
  EXPECT_EQ(0, std::memcmp(reply.data() + 8, s.bytes, 16));
  EXPECT_EQ(bytes(reply.begin() + 24, reply.end()), picture);
}

// ---- Webcams --------------------------------------------------------------

constexpr uint32_t broadcaster = 1, viewer = 2, neighbour = 3;
// These ids must agree with the generations stored in SetUp; 5 * 1024 + 1 is 5121 and 7 * 1024 + 2
// is 7170.
constexpr uint16_t broadcaster_id = 5 * 1024 + broadcaster, viewer_id = 7 * 1024 + viewer;

bytes start_stop(uint8_t on) {
  bytes job(5);
  put_u32le(job.data(), REQUEST_TYPE_START_STOP_WEBCAM);
  job[4] = on;
  return job;
}
// A 7-byte job: type, the broadcaster's session id at 4, and at 6 an option byte that the server
// hands on to both sides.
bytes view(uint16_t id, uint8_t option) {
  bytes job(7);
  put_u32le(job.data(), REQUEST_TYPE_VIEW_WEBCAM);
  put_u16le(job.data() + 4, id);
  job[6] = option;
  return job;
}

class WebcamTest : public ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    log_in(broadcaster, 0x31);
    log_in(viewer, 0x32);
    log_in(neighbour, 0x33);
    session_generation(broadcaster).store(5 * 1024);
    session_generation(viewer).store(7 * 1024);
    uint8_t place[16] = {};  // the neighbour stands 10 m from the broadcaster
    // Only these two enter the relay. The viewer is left out, so an announcement has exactly one
    // receiver, the neighbour.
    for (uint32_t s : {broadcaster, neighbour}) {
      put_u32le(place, (s * 10000) << 8);
      start_session_relay(s, place);
    }
    // The broadcaster has a local-network address and the viewer a public one, so one introduction
    // shows both outcomes: an address passed on and an address withheld.
    io.addresses[broadcaster] = {make_ipv4_mapped(192, 168, 1, 20), 4001};
    io.addresses[viewer] = {make_ipv4_mapped(81, 2, 3, 4), 4002};
  }
  int32_t start(uint32_t session, uint8_t on) {
    return test::dispatched_result(session, start_stop(on));
  }
  bool webcam_on(uint32_t slot) { return is_webcam_on(slot); }
  // Reads the flag under the session lock. It records that a webcam state was announced, not that
  // the webcam is on: after a stop it is still 1.
  uint8_t announced(uint32_t slot) {
    section_guard guard(session_lock());
    return appearance_of(slot).webcam_announced;
  }
};

TEST_F(WebcamTest, StartAndStopAnnounceTheStateUnlessRefused) {
  // `prepare` puts the session in the state that should refuse the request, or is null. A refused
  // observer or banned session gets 0 and stays connected; one that is not logged in gets -1.
  struct {
    const char* name;
    void (*prepare)(uint32_t session);
    uint32_t session;
    uint8_t on;
    int32_t result;
    bool stored_on, announced_to_neighbour;
  } cases[] = {
      {"start", nullptr, broadcaster, 1, 0, true, true},
      {"any non-zero starts", nullptr, broadcaster, 9, 0, true, true},
      {"stop", nullptr, broadcaster, 0, 0, false, true},
      {"observer", [](uint32_t s) { session_of(s).set_u8(session_admin_flags + 3, 1); },
       broadcaster, 1, 0, false, false},
      {"may not broadcast", [](uint32_t s) { write_ban_flags(s, ban_withholds_own); },
       broadcaster, 1, 0, false, false},
      {"not logged in", [](uint32_t s) { session_of(s).set_login_state(login_new); },
       broadcaster, 1, -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier row set: the appearance, the observer flag, the ban flags and the
    // login. Without this, a row after a refused one would be refused as well.
    reset_avatar_appearance_record(c.session, 0);
    session_of(c.session).set_u8(session_admin_flags + 3, 0);
    write_ban_flags(c.session, 0);
    session_of(c.session).set_login_state(login_done);
    if (c.prepare) c.prepare(c.session);
    io.sent.clear();
    EXPECT_EQ(start(c.session, c.on), c.result);
    EXPECT_EQ(webcam_on(c.session), c.stored_on);
    EXPECT_EQ(announced(c.session), c.announced_to_neighbour ? 1 : 0);
    EXPECT_EQ(is_webcam_broadcasting(c.session), c.stored_on);
    if (!c.announced_to_neighbour) {
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].session, neighbour);
    EXPECT_EQ(get_u32le(io.sent[0].job.data()), EVENT_TYPE_WEBCAM_AVAILABLE);
    EXPECT_EQ(get_u16le(io.sent[0].job.data() + 4), broadcaster_id);
    // The announcement carries 1 for on whatever non-zero byte was requested; the row that sends 9
    // checks this.
    EXPECT_EQ(io.sent[0].job[6], c.stored_on ? 1 : 0);
  }
}

TEST_F(WebcamTest, ViewersAreIntroducedOnlyToLiveBroadcasters) {
  // Each `prepare` breaks one condition after the webcam has been started, so the check must be
  // made when the viewer asks and not only at the start. The id with generation 4 * 1024 names the
  // right slot but an earlier session.
  struct {
    const char* name;
    void (*prepare)();
    uint16_t id;
    bool introduced;
  } cases[] = {
      {"broadcasting", nullptr, broadcaster_id, true},
      {"stopped broadcasting", [] { set_webcam_appearance(broadcaster, false); }, broadcaster_id,
       false},
      {"never broadcast", [] { reset_avatar_appearance_record(broadcaster, 0); },
       broadcaster_id, false},
      {"an earlier session of the slot", nullptr, 4 * 1024 + broadcaster, false},
      {"broadcaster gone", [] { session_of(broadcaster).set_login_state(login_new); },
       broadcaster_id, false},
      {"broadcaster may not broadcast", [] { write_ban_flags(broadcaster, ban_withholds_own); },
       broadcaster_id, false},
      {"viewer may not view", [] { write_ban_flags(viewer, ban_withholds_others); },
       broadcaster_id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ban flags and login must be restored before start(), which would otherwise refuse to
    // broadcast and fail the ASSERT for the next row.
    write_ban_flags(broadcaster, 0);
    write_ban_flags(viewer, 0);
    session_of(broadcaster).set_login_state(login_done);
    ASSERT_EQ(start(broadcaster, 1), 0);
    if (c.prepare) c.prepare();
    io.sent.clear();
    bytes job = view(c.id, 0x4B);
    // A refused view also returns 0, so the viewer stays connected and gets no answer.
    EXPECT_EQ(treat_request_view_webcam(ch4, viewer, job.data()), 0);
    if (!c.introduced) {
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    // An introduction is two jobs, one to each side and each describing the other: id at 4, option
    // at 6, a flag at 7 that says whether an address follows, the address at 8 and the port at 24.
    ASSERT_EQ(io.sent.size(), 2u);
    // The broadcaster first: the viewer's public address as it is.
    const sent_job& to_broadcaster = io.sent[0];
    EXPECT_EQ(to_broadcaster.session, broadcaster);
    EXPECT_EQ(to_broadcaster.channel, ch4);
    ASSERT_EQ(to_broadcaster.job.size(), view_webcam_event_size);
    EXPECT_EQ(get_u32le(to_broadcaster.job.data()), EVENT_TYPE_VIEW_WEBCAM);
    EXPECT_EQ(get_u16le(to_broadcaster.job.data() + 4), viewer_id);
    EXPECT_EQ(to_broadcaster.job[6], 0x4B);
    EXPECT_EQ(to_broadcaster.job[7], 1);
    EXPECT_EQ(0, std::memcmp(to_broadcaster.job.data() + 8,
                             make_ipv4_mapped(81, 2, 3, 4).bytes, 16));
    EXPECT_EQ(get_u16le(to_broadcaster.job.data() + 24), 4002);
    // The viewer: a broadcaster on a local network has no address it can
    // reach from the internet; the port stays.
    const sent_job& to_viewer = io.sent[1];
    EXPECT_EQ(to_viewer.session, viewer);
    EXPECT_EQ(get_u16le(to_viewer.job.data() + 4), broadcaster_id);
    EXPECT_EQ(to_viewer.job[6], 0x4B);
    EXPECT_EQ(to_viewer.job[7], 0);
    // With the flag at 0 the 16 address bytes must be zero, so the broadcaster's local address is
    // not given to the viewer.
    EXPECT_EQ(0, std::memcmp(to_viewer.job.data() + 8, net_address{}.bytes, 16));
    EXPECT_EQ(get_u16le(to_viewer.job.data() + 24), 4001);
  }
  bytes job = view(broadcaster_id, 0);
  session_of(viewer).set_login_state(login_new);
  // Without a login the request is refused with -1, unlike the refusals in the table, which return
  // 0.
  EXPECT_EQ(test::dispatched_result(viewer, job), -1);
}

TEST_F(WebcamTest, ALoginStartsTheAppearanceAfresh) {
  // The webcam is switched on first, so both the state and the announced flag are set and the
  // reset has something to clear.
  ASSERT_EQ(start(broadcaster, 1), 0);
  reset_avatar_appearance_record(broadcaster, 1);
  EXPECT_FALSE(webcam_on(broadcaster));
  EXPECT_EQ(announced(broadcaster), 0);
}

}  // namespace
}  // namespace tavrin::test
