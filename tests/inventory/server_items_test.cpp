/*
 * Tests how items sent by the server reach the inventory: single gifts, whole object copies, and
 * requests to take off or lock what is worn. A test builds a job or record, hands it to its
 * handler, then looks at rows, reference counts, sent requests and the recorded client state.
 * Containers are taken from the client's cache; a missing one is requested, and the item is
 * written only when everything it needs is there. Object copies wait in a queue, so one that lacks
 * a container holds back those behind it. The fixture reads and changes the client's recorded
 * state under client_.lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/language.h"
#include "inventory/animation_overrides.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/layout_item_transfer.h"
#include "inventory/object_copies.h"
#include "inventory/pending_downloads.h"
#include "inventory/received_items.h"
#include "inventory/server_items.h"
#include "inventory/worn_objects.h"
#include "tests/inventory/crash_harness.h"
#include "tests/inventory/wearing_fixture.h"
#include "tests/support/mesh_blob_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using sign16 = std::array<uint8_t, 16>;

// The record starts zeroed, so a short name is followed by zeros, while one of 32 bytes or more is
// cut and has no terminator. A set `notice` asks for the item to be put to use at once; for an
// animation, `value` then picks the override slot.
std::vector<uint8_t> transfer_record(uint8_t kind, const sign16& sign, const std::string& name, uint8_t temporary = 0,
                                     uint8_t notice = 0, uint32_t value = 0) {
  std::vector<uint8_t> r(item_transfer_record::size);
  r[item_transfer_record::kind] = kind;
  std::memcpy(&r[item_transfer_record::sign], sign.data(), 16);
  std::memcpy(&r[item_transfer_record::name], name.data(), std::min<size_t>(name.size(), 32));
  r[item_transfer_record::temporary] = temporary;
  r[item_transfer_record::notice_flag] = notice;
  put_u32le(&r[item_transfer_record::notice_value], value);
  return r;
}

// A picture blob whose level (byte 1) and full level (byte 7) are given.
std::vector<uint8_t> picture_blob(uint32_t seed, uint8_t level = 2, uint8_t full = 2) {
  std::vector<uint8_t> blob = pattern_bytes(64, seed);
  blob[1] = level;
  blob[7] = full;
  return blob;
}

std::vector<uint8_t> copy_job(uint32_t mode, const std::string& name, const std::vector<uint8_t>& object,
                              uint8_t temporary = 0) {
  // The mode is at 4, the temporary flag at 8 and the name from 9 to 40. The object's 2640-byte
  // header follows from 45 to 2684, then the item count at 2685 and the 80-byte items from 2689.
  // `object` must hold at least a whole header, as its first 2640 bytes are copied unchecked.
  std::vector<uint8_t> job(45);
  put_u32le(job.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  put_u32le(&job[4], mode);
  job[8] = temporary;
  std::memcpy(&job[9], name.data(), std::min<size_t>(name.size(), 32));
  job.insert(job.end(), object.begin(), object.begin() + 2640);
  job.resize(job.size() + 4);
  // Derived from the content, so the job agrees with itself: an object of 2720 bytes has (2720 -
  // 2640) / 80 = 1 item.
  put_u32le(&job[2685], uint32_t((object.size() - 2640) / 80));
  job.insert(job.end(), object.begin() + 2640, object.end());
  return job;
}

std::string text8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(char(c));
  return out;
}

class ServerItemsTest : public WearingTest {
 protected:
  void SetUp() override {
    WearingTest::SetUp();
    language_index = language_english;
    // The copy queue, the pending downloads and the override tables live outside the fixture, so
    // what one test leaves in them would reach the next.
    clear_object_copies();
    clear_pending_downloads();
    set_animation_override_tables({});
  }
  void TearDown() override {
    clear_object_copies();
    clear_pending_downloads();
    WearingTest::TearDown();
  }

  // Puts content where the code under test looks for it, without telling that code. arrive() also
  // reports the arrival, which lets a waiting copy go on.
  void cache_put(uint8_t kind, const sign16& sign, std::vector<uint8_t> content) {
    std::lock_guard<std::mutex> hold(client_.lock);
    client_.cache[{kind, sign}] = std::move(content);
  }
  void arrive(uint8_t kind, const sign16& sign, std::vector<uint8_t> content) {
    cache_put(kind, sign, std::move(content));
    container_arrived(kind, sign.data());
  }
  void give(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> job(4);
    put_u32le(job.data(), EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
    job.insert(job.end(), record.begin(), record.end());
    EXPECT_EQ(treat_event_give_simple_item(job.data()), 0);
  }
  void take_copy(const std::vector<uint8_t>& job) {
    EXPECT_EQ(treat_event_get_object_container_and_items(job.data(), uint32_t(job.size())), 0);
  }
  // Every container record of the requests sent so far: "kind:first byte of
  // the signature", one request per group; the requests are then forgotten.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const std::vector<uint8_t>& job : jobs_of(REQUEST_TYPE_LOAD_CONTAINERS)) {
      std::string one = "tag" + std::to_string(job[4]);
      // Each record is 18 bytes: the kind, a byte expected to be 255, and the signature. Another
      // value there shows as "?", and bytes left after the last whole record as "partial", so a
      // malformed request fails the comparison. A mesh whose signature starts with 22 reads
      // "0:22".
      for (size_t at = 5; at + 18 <= job.size(); at += 18)
        one += " " + std::to_string(job[at]) + ":" + std::to_string(job[at + 2]) + (job[at + 1] == 255 ? "" : "?");
      out.push_back(one + ((job.size() - 5) % 18 ? " partial" : ""));
    }
    std::lock_guard<std::mutex> hold(client_.lock);
    // Forgets every recorded job, not only the container requests, so jobs of other types must be
    // looked at before this is called.
    client_.jobs.clear();
    return out;
  }
  std::string info() { return text8(pending_info_message()); }
  // Items added to a folder go first, so this is the newest one there, or no_item when the folder
  // is empty.
  int64_t first_child(int64_t folder) {
    const std::vector<int64_t> keys = children_of(folder);
    return keys.empty() ? no_item : keys.front();
  }
  item_row row_of(int64_t key) {
    inventory_transaction transaction;
    item_row row = require_item(key, "test");
    transaction.commit();
    return row;
  }
  // A texture row in Textures, worn or not, with body part and layer.
  int64_t add_texture_row(const std::string& name, uint8_t kind, bool worn, uint8_t part = 0, uint8_t layer = 0,
                          uint8_t temporary = 0) {
    // The counter is static, so no two rows made here share a signature and with it a reference
    // count.
    static uint32_t n = 70000;
    const sign16 sign = test_sign(++n);
    // The wear data has the worn flag at 0, the body part at 2 and the layer at 3; the last two
    // are what the unwear filters compare.
    uint8_t wear[20] = {};
    wear[0] = worn ? 1 : 0;
    wear[2] = part;
    wear[3] = layer;
    inventory_transaction transaction;
    const std::vector<uint8_t> content = picture_blob(n);
    store_inventory_container(kind, sign.data(), content.data(), uint32_t(content.size()));
    const int64_t key = add_inventory_item(kind, sign.data(), name, 0, kind == item_shape ? shapes_folder : textures_folder,
                                           wear, 0, -1, temporary);
    commit_or_fail(transaction, "test");
    return key;
  }
  // `pattern` must fit the 32 bytes from 5 to 36, as it is copied uncut. For `part` and `layer`,
  // -1 matches any value.
  std::vector<uint8_t> unwear_job(uint8_t kind, const std::string& pattern, int32_t part, int32_t layer) {
    std::vector<uint8_t> job(45);
    put_u32le(job.data(), EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS);
    job[4] = kind;
    std::memcpy(&job[5], pattern.data(), pattern.size());
    put_i32le(&job[37], part);
    put_i32le(&job[41], layer);
    return job;
  }
};

TEST_F(ServerItemsTest, GivenItemsLandInTheirFolder) {
  struct gift {
    const char* what;
    uint8_t kind, temporary;
    int64_t folder;
  };
  const gift gifts[] = {
      {"texture", item_texture, 0, textures_folder}, {"temporary texture", item_texture, 1, temporary_folder},
      {"shape", item_shape, 0, shapes_folder},       {"sound", item_sound, 0, sounds_folder},
      {"animation", item_animation, 0, bvh_folder},  {"script", item_script, 0, objects_folder},
  };
  uint32_t n = 100;
  for (const gift& g : gifts) {
    const sign16 sign = test_sign(++n);
    cache_put(g.kind, sign, g.kind == item_texture ? picture_blob(n) : pattern_bytes(40, n));
    give(transfer_record(g.kind, sign, g.what, g.temporary));
    const int64_t key = first_child(g.folder);
    ASSERT_NE(key, no_item) << g.what;
    EXPECT_EQ(name_of(key), g.what);
    EXPECT_EQ(row_of(key)[item_field::temporary], g.temporary) << g.what;
    EXPECT_EQ(reference_count_of(g.kind, sign), 1u) << g.what;
    EXPECT_EQ(info(), std::string("received: ") + g.what);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(ServerItemsTest, AReceivedItemGoesIntoAFolderOrJustBeforeAnItem) {
  const int64_t older = add_texture_row("older", item_texture, false);
  const int64_t oldest = add_texture_row("oldest", item_texture, false);  // first child now
  (void)oldest;
  cache_put(item_texture, test_sign(1), picture_blob(1));
  // The second argument may be a folder or an item. An item's key puts the new row directly before
  // that item, in the same folder.
  receive_simple_item(transfer_record(item_texture, test_sign(1), "before older").data(), older);
  std::vector<int64_t> keys = children_of(textures_folder);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(name_of(keys[0]), "oldest");
  EXPECT_EQ(name_of(keys[1]), "before older");
  EXPECT_EQ(keys[2], older);
  cache_put(item_sound, test_sign(2), pattern_bytes(10, 2));
  receive_simple_item(transfer_record(item_sound, test_sign(2), "in trash").data(), trash_folder);
  EXPECT_EQ(name_of(first_child(trash_folder)), "in trash");
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(ServerItemsTest, AnItemWhoseContainerIsMissingWaitsForItsDownload) {
  // A picture cached below its full level counts as missing.
  cache_put(item_texture, test_sign(3), picture_blob(3, 0, 2));
  give(transfer_record(item_texture, test_sign(3), "late"));
  EXPECT_EQ(pending_download_count(), 1u);
  EXPECT_EQ(requests(), std::vector<std::string>{"tag6 1:" + std::to_string(test_sign(3)[0])});
  EXPECT_EQ(first_child(textures_folder), no_item);
  cache_put(item_texture, test_sign(3), picture_blob(3));
  // Only kind and signature are passed here; the name and the folder come from the record kept
  // since give().
  complete_pending_drops(item_texture, test_sign(3).data());
  EXPECT_EQ(pending_download_count(), 0u);
  EXPECT_EQ(name_of(first_child(textures_folder)), "late");
  std::lock_guard<std::mutex> hold(client_.lock);
  EXPECT_EQ(client_.notes.back(), std::make_pair(inventory_window_dialog, downloads_done_value));
}

TEST_F(ServerItemsTest, ObjectCopiesGatherTheirContainersBeforeTheyAreWritten) {
  const sign16 t1 = test_sign(11), t2 = test_sign(12), m1 = test_sign(21), m2 = test_sign(22), script = test_sign(31);
  const std::vector<uint8_t> mesh_one = mesh_blob_naming_textures({t1, t1});  // one texture named twice
  const std::vector<uint8_t> mesh_two = mesh_blob_naming_textures({t2});
  const std::vector<uint8_t> object = object_content({m1, m2}, {{item_script, script}, {item_texture, {}}});
  cache_put(item_texture, t1, picture_blob(11));
  cache_put(item_script, script, pattern_bytes(30, 31));
  cache_put(item_mesh, m1, mesh_one);

  // m2 and t2 are not in the cache. Only m2 can be asked for first, because t2 is named inside
  // m2's content.
  take_copy(copy_job(2, "chair", object));
  // The second mesh is missing: one request of one record.
  EXPECT_EQ(requests(), std::vector<std::string>{"tag1 0:22"});
  EXPECT_EQ(queued_object_copies(), 1u);
  EXPECT_EQ(first_child(objects_folder), no_item);
  // Once it is there, its texture is looked for and asked for.
  arrive(item_mesh, m2, mesh_two);
  EXPECT_EQ(requests(), std::vector<std::string>{"tag1 1:12"});
  EXPECT_EQ(first_child(objects_folder), no_item);
  arrive(item_texture, t2, picture_blob(12));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(queued_object_copies(), 0u);

  const int64_t key = first_child(objects_folder);
  ASSERT_NE(key, no_item);
  EXPECT_EQ(name_of(key), "chair");
  const item_row row = row_of(key);
  signature expected;
  // The object is stored unchanged here, so the row must hold the signature of the content as it
  // was sent.
  compute_signature(object.data(), object.size(), expected);
  EXPECT_EQ(std::memcmp(&row[item_field::sign], expected.bytes, 16), 0);
  struct count {
    uint8_t kind;
    sign16 sign;
    uint32_t references;
  };
  // References are counted per naming, not per container: m1 names t1 twice, so t1 has 2.
  for (const count& c : {count{item_mesh, m1, 1}, count{item_mesh, m2, 1}, count{item_texture, t1, 2},
                         count{item_texture, t2, 1}, count{item_script, script, 1}})
    EXPECT_EQ(reference_count_of(c.kind, c.sign), c.references) << int(c.kind) << ":" << int(c.sign[0]);
  EXPECT_EQ(info(), "received: chair");
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(ServerItemsTest, ACopyFoundWhollyInTheCacheIsWrittenAtOnce) {
  const sign16 m = test_sign(40);
  cache_put(item_mesh, m, mesh_blob_naming_textures({}));
  std::vector<uint8_t> object = object_content({m}, {});
  // Mode 1 takes the item's name from byte 24 of the object header, while mode 2, used by other
  // tests, takes it from the job. The two names differ here to show which one was used.
  std::memcpy(&object[24], "header name", 11);
  take_copy(copy_job(1, "job name", object, 1));
  EXPECT_TRUE(requests().empty());
  const int64_t key = first_child(temporary_folder);
  ASSERT_NE(key, no_item);
  EXPECT_EQ(name_of(key), "header name");
  EXPECT_EQ(info(), "received: header name");
}

TEST_F(ServerItemsTest, TakingACopyMakesTheUserItsOwnerUnlessTheUserIs) {
  struct owner_case {
    const char* what;
    uint8_t owner_fill;
    uint16_t permissions, expected_permissions;
    uint8_t expected_previous_fill;
  };
  // When the owner changes, 0x40 in the sent permissions adds 0x10 and 0x80 adds 0x20: 0x0040
  // becomes 0x0050 and 0x0480 becomes 0x04A0. 0x033F has neither bit and ends as 0. A user who
  // already owns the object keeps every bit.
  const owner_case cases[] = {
      // The recording client's own signature is all zero.
      {"own object", 0x00, 0x0FFF, 0x0FFF, 0x77},
      {"another's, next owner may sell", 0x55, 0x0040, 0x0050, 0x55},
      {"another's, next owner may modify", 0x55, 0x0480, 0x04A0, 0x55},
      {"another's, nothing for the next owner", 0x55, 0x033F, 0x0000, 0x55},
  };
  for (const owner_case& c : cases) {
    std::vector<uint8_t> object = object_content({}, {});
    // Bytes 72 to 87 hold the previous owner, 88 to 103 the owner, and 110 starts the permissions.
    // When the object changes hands, the old owner's 0x55 moves to 72 and replaces 0x77.
    std::memset(&object[72], 0x77, 16);
    std::memset(&object[88], c.owner_fill, 16);
    put_u16le(&object[110], c.permissions);
    take_copy(copy_job(2, c.what, object));
    const int64_t key = first_child(objects_folder);
    ASSERT_NE(key, no_item) << c.what;
    // The stored content is found through the signature in the row, because a changed header also
    // gives the container another name than the content sent.
    std::vector<uint8_t> written;
    const item_row row = row_of(key);
    {
      inventory_transaction transaction;
      ASSERT_TRUE(read_inventory_container(item_object, &row[item_field::sign], written));
      transaction.commit();
    }
    EXPECT_EQ(written[88], 0x00) << c.what;
    EXPECT_EQ(written[72], c.expected_previous_fill) << c.what;
    EXPECT_EQ(get_u16le(&written[110]), c.expected_permissions) << c.what;
    // The row's origin follows bit 0x10 as it is after the change: 0x0040 was sent without it and
    // still gives 1.
    EXPECT_EQ(row_of(key)[item_field::origin], (c.expected_permissions & 0x10) ? 1 : 0) << c.what;
  }
}

TEST_F(ServerItemsTest, ACopyJobMustHoldExactlyItsItems) {
  const std::vector<uint8_t> one_item = object_content({}, {{item_script, {}}});
  const std::vector<uint8_t> valid = copy_job(2, "box", one_item);
  ASSERT_EQ(valid.size(), 2689u + 80u);
  struct sized {
    const char* what;
    std::vector<uint8_t> job;
  };
  std::vector<uint8_t> longer = valid, shorter = valid, too_many = valid;
  longer.push_back(0);
  shorter.pop_back();
  // Count and length agree here, with 2689 + 80 * 9001 = 722769 bytes, so the job can be refused
  // only for its number of items.
  put_u32le(&too_many[2685], 9001);
  too_many.resize(2689 + 80 * 9001);
  // The last job ends one byte before its four-byte count is complete, so it has to be refused
  // before the count is read.
  const sized drops[] = {{"one byte more", longer}, {"one byte less", shorter}, {"9001 items", too_many},
                         {"shorter than the head", std::vector<uint8_t>(valid.begin(), valid.begin() + 2688)}};
  for (const sized& d : drops) {
    take_copy(d.job);
    EXPECT_EQ(queued_object_copies(), 0u) << d.what;
    EXPECT_EQ(first_child(objects_folder), no_item) << d.what;
  }
  take_copy(valid);
  EXPECT_EQ(name_of(first_child(objects_folder)), "box");
}

TEST_F(ServerItemsTest, ContentFromOtherUsersIsCheckedBeforeItIsKept) {
  const sign16 bad_mesh = test_sign(50), short_object = test_sign(51);
  std::vector<uint8_t> broken = mesh_blob_naming_textures({});
  // This mesh lacks its last 3 bytes, and the object below has 2639 bytes, one less than a header.
  // Both are present in the cache, so only a look at their content can refuse them.
  broken.resize(broken.size() - 3);
  cache_put(item_mesh, bad_mesh, broken);
  cache_put(item_object, short_object, std::vector<uint8_t>(2639));
  take_copy(copy_job(2, "broken mesh", object_content({bad_mesh}, {})));
  take_copy(copy_job(2, "short inner object", object_content({}, {{item_object, short_object}})));
  take_copy(copy_job(2, "fine", object_content({}, {})));
  // The refused copies leave the queue at once instead of blocking it, so the third one is
  // written.
  EXPECT_EQ(queued_object_copies(), 0u);
  EXPECT_EQ(children_of(objects_folder).size(), 1u);
  EXPECT_EQ(name_of(first_child(objects_folder)), "fine");
  EXPECT_EQ(page_count_of(item_mesh, bad_mesh), 0u);
  // A received object container that is not whole starts no copy.
  const sign16 torn = test_sign(52);
  std::vector<uint8_t> torn_object = object_content({}, {{item_script, {}}});
  // Leaves 79 bytes of an 80-byte item, so the length past the header is no whole number of items.
  torn_object.pop_back();
  cache_put(item_object, torn, torn_object);
  receive_simple_item(transfer_record(item_object, torn, "torn").data(), objects_folder);
  EXPECT_EQ(queued_object_copies(), 0u);
  EXPECT_EQ(children_of(objects_folder).size(), 1u);
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(ServerItemsTest, AStalledCopyIsDroppedAfterTwoMinutesAndTheNextOneIsWritten) {
  take_copy(copy_job(2, "stalled", object_content({test_sign(60)}, {})));
  EXPECT_EQ(requests().size(), 1u);
  {
    std::lock_guard<std::mutex> hold(client_.lock);
    // One millisecond short of the limit the first copy still holds the queue, so the second has
    // to wait although it needs no container.
    client_.now += object_copy_stall_ms - 1;
  }
  take_copy(copy_job(2, "second", object_content({}, {})));
  EXPECT_EQ(queued_object_copies(), 2u);
  EXPECT_EQ(first_child(objects_folder), no_item);
  {
    std::lock_guard<std::mutex> hold(client_.lock);
    client_.now += 1;
  }
  // The limit is now reached exactly, but no container arrives to drive the queue. One step drops
  // the stalled copy and goes on to write the one behind it.
  object_copy_step();
  EXPECT_EQ(queued_object_copies(), 0u);
  EXPECT_EQ(children_of(objects_folder).size(), 1u);
  EXPECT_EQ(name_of(first_child(objects_folder)), "second");
  std::lock_guard<std::mutex> hold(client_.lock);
  EXPECT_EQ(client_.info_windows, 2u);  // "not received: stalled", then "received: second"
}

TEST_F(ServerItemsTest, AReceivedObjectOrACopyToWearIsWornAtOnce) {
  const sign16 object_sign = test_sign(70);
  cache_put(item_object, object_sign, object_content({}, {}));
  // The set notice flag gets the hat worn; for a copy job, mode 3 does the same.
  receive_simple_item(transfer_record(item_object, object_sign, "hat", 0, 1).data(), objects_folder);
  const int64_t hat = first_child(objects_folder);
  ASSERT_NE(hat, no_item);
  EXPECT_EQ(name_of(hat), "hat");
  EXPECT_EQ(row_of(hat)[item_field::wear_data], 1);
  take_copy(copy_job(3, "scarf", object_content({}, {})));
  EXPECT_EQ(row_of(first_child(objects_folder))[item_field::wear_data], 1);
  EXPECT_EQ(worn_objects().count, 2);
  std::lock_guard<std::mutex> hold(client_.lock);
  EXPECT_EQ(client_.attached.size(), 2u);
}

TEST_F(ServerItemsTest, UnwearingByPatternTakesOffTheMatchingWornItemsOfTheKind) {
  struct unwear_case {
    const char* what;
    uint8_t kind;
    std::string pattern;
    int32_t part, layer;
    std::string still_worn;
  };
  // The textures are abc (part 1, layer 5), abcd (part 2, layer 1) and abcde (part 1, layer 1);
  // hair is a shape. "?" stands for exactly one character, so "abc?" takes off abcd alone. Part 2
  // also hits only abcd, and "abc*" with layer 5 only abc.
  const unwear_case cases[] = {
      {"every texture", item_texture, "*", -1, -1, "hair "},
      {"three letters and one more", item_texture, "abc?", -1, -1, "abc abcde hair "},
      {"one body part", item_texture, "*", 2, -1, "abc abcde hair "},
      {"one layer", item_texture, "abc*", -1, 5, "abcd abcde hair "},
      {"shapes only", item_shape, "*", -1, -1, "abc abcd abcde "},
      {"no match", item_texture, "xyz", -1, -1, "abc abcd abcde hair "},
  };
  for (const unwear_case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t keys[] = {add_texture_row("abc", item_texture, true, 1, 5),
                            add_texture_row("abcd", item_texture, true, 2, 1),
                            add_texture_row("abcde", item_texture, true, 1, 1),
                            add_texture_row("hair", item_shape, true)};
    EXPECT_EQ(treat_event_unwear_simple_containers(unwear_job(c.kind, c.pattern, c.part, c.layer).data()), 0);
    std::string worn;
    for (int64_t key : keys)
      if (row_of(key)[item_field::wear_data]) worn += name_of(key) + " ";
    EXPECT_EQ(worn, c.still_worn);
    // Waits for the appearance senders before the rows of this case are removed.
    join_appearance_senders();
    inventory_transaction transaction;
    for (int64_t key : keys) {
      // Each row is read just before it is unlinked, as unlinking the one before may have changed
      // its sibling links.
      item_row row = require_item(key, "test");
      unlink_item(row);
      purge_items(key);
    }
    commit_or_fail(transaction, "test");
  }
  // A temporary item goes to the Trash when it is taken off.
  const int64_t lent = add_texture_row("lent", item_texture, true, 0, 0, 1);
  treat_event_unwear_simple_containers(unwear_job(item_texture, "lent", -1, -1).data());
  EXPECT_EQ(row_of(lent)[item_field::wear_data], 0);
  EXPECT_EQ(first_child(trash_folder), lent);
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(ServerItemsTest, AWornObjectIsTakenOffOrLockedAsTheServerAsks) {
  struct unwear_object_case {
    const char* what;
    uint32_t flags;
    uint8_t force;
    bool stays_worn;
  };
  // Bit 0 or bit 30 of the first attachment word keeps an object on, while bit 2 does not. A
  // forced request overrides bit 30.
  const unwear_object_case cases[] = {
      {"free", 0x00000004, 0, false},      {"bit 30 without force", 0x40000000, 0, true},
      {"bit 0 without force", 0x00000001, 0, true}, {"bit 30 with force", 0x40000000, 1, false},
  };
  uint32_t n = 0;
  for (const unwear_object_case& c : cases) {
    std::vector<uint8_t> attachment(32);
    put_u32le(attachment.data(), c.flags);
    const object_item item = add_object(++n, 10, attachment);
    ASSERT_EQ(wear(item, true), 0);
    // The slot is looked up by key, because objects that stay worn in earlier cases keep their
    // slots and the number cannot be assumed.
    const worn_objects_table table = worn_objects();
    int32_t slot = -1;
    for (size_t i = 0; i < table.slots.size(); ++i)
      if (table.slots[i].used && table.slots[i].key == item.key) slot = int32_t(i);
    ASSERT_GE(slot, 0);
    std::vector<uint8_t> job(9);
    put_u32le(job.data(), EVENT_TYPE_UNWEAR_OBJECT);
    put_i32le(&job[4], slot);
    job[8] = c.force;
    EXPECT_EQ(treat_event_unwear_object(job.data()), 0);
    EXPECT_EQ(row_worn(item.key), c.stays_worn) << c.what;
    if (!c.stays_worn) {
      // Taking an object off also clears the first attachment word in its row, bit 30 included.
      EXPECT_EQ(get_u32le(&row_of(item.key)[item_field::attachment_data]), 0u) << c.what;
      std::lock_guard<std::mutex> hold(client_.lock);
      EXPECT_EQ(client_.detached.back(), uint32_t(slot)) << c.what;
    }
  }
  // Blocking copies the parameters and recomputes the restrictions.
  const object_item blocked = add_object(++n, 10);
  ASSERT_EQ(wear(blocked, true), 0);
  int32_t slot = -1;
  const worn_objects_table table = worn_objects();
  for (size_t i = 0; i < table.slots.size(); ++i)
    if (table.slots[i].used && table.slots[i].key == blocked.key) slot = int32_t(i);
  std::vector<uint8_t> job(40);
  put_u32le(job.data(), EVENT_TYPE_BLOCK_WORN_ATTACHMENT);
  put_i32le(&job[4], slot);
  put_u32le(&job[8], restriction_texture_wearing);
  EXPECT_EQ(treat_event_block_worn_attachment(job.data()), 0);
  EXPECT_EQ(get_u32le(&row_of(blocked.key)[item_field::attachment_data]), uint32_t(restriction_texture_wearing));
  EXPECT_NE(worn_restrictions.load() & restriction_texture_wearing, 0u);
  // Slots outside the table or without an object change nothing.
  for (int32_t bad : {-1, 32, 31}) {
    put_i32le(&job[4], bad);
    put_u32le(&job[8], 0xFFFFFFFF);
    EXPECT_EQ(treat_event_block_worn_attachment(job.data()), 0);
  }
  EXPECT_EQ(get_u32le(&row_of(blocked.key)[item_field::attachment_data]), uint32_t(restriction_texture_wearing));
}

TEST_F(ServerItemsTest, AReceivedTextureIsWornAndComposedAfterThePendingDownloads) {
  shut_gate();  // the skin sender waits at its first sleep
  struct texture_case {
    const char* what;
    bool another_pending;
    uint32_t delay;
  };
  // The order matters: the sound given in the second case never arrives and stays pending, so the
  // case without downloads must come first. With it pending, the delay is 8000 instead of 500.
  const texture_case cases[] = {{"nothing else pending", false, 500}, {"another download pending", true, 8000}};
  uint32_t n = 80;
  for (const texture_case& c : cases) {
    if (c.another_pending) give(transfer_record(item_sound, test_sign(99), "still coming"));
    const sign16 sign = test_sign(++n);
    cache_put(item_texture, sign, picture_blob(n));
    give(transfer_record(item_texture, sign, c.what, 0, 1));
    const int64_t key = first_child(textures_folder);
    EXPECT_EQ(name_of(key), c.what);
    EXPECT_EQ(row_of(key)[item_field::wear_data], 1) << c.what;
    EXPECT_EQ(skin_send_delay_left(), c.delay) << c.what;
  }
}

TEST_F(ServerItemsTest, AReceivedAnimationTakesTheOverrideSlotOfItsNoticeValue) {
  struct slot_case {
    uint32_t value;
    const char* where;
  };
  // The value picks both table and slot: 202 is single 2, 305 is couple 5 first and 407 is couple
  // 7 second. 101 goes to standard slot 6, not 1. 150 fits no slot, so the item is kept without an
  // override.
  const slot_case cases[] = {{202, "single 2"}, {3, "standard 3"},  {101, "standard 6"},
                             {305, "couple 5 first"}, {407, "couple 7 second"}, {150, "nowhere"}};
  uint32_t n = 200;
  for (const slot_case& c : cases) {
    const sign16 sign = test_sign(++n);
    cache_put(item_animation, sign, pattern_bytes(50, n));
    give(transfer_record(item_animation, sign, c.where, 0, 1, c.value));
    const override_tables t = animation_override_tables();
    const override_entry* e = nullptr;
    const std::string where = c.where;
    if (where == "single 2") e = &t.single[2];
    if (where == "standard 3") e = &t.standard[3];
    if (where == "standard 6") e = &t.standard[6];
    if (where == "couple 5 first") e = &t.couple[5][0];
    if (where == "couple 7 second") e = &t.couple[7][1];
    if (e) {
      EXPECT_EQ(e->signature, sign) << c.where;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->name.data())), c.where);
      // One reference comes from the inventory row and one from the override slot.
      EXPECT_EQ(reference_count_of(item_animation, sign), 2u) << c.where;
    } else {
      EXPECT_EQ(reference_count_of(item_animation, sign), 1u) << c.where;
    }
    std::lock_guard<std::mutex> hold(client_.lock);
    EXPECT_EQ(client_.notes.back(), std::make_pair(animations_window_dialog, 100)) << c.where;
  }
  // Only the standard slots reach the server.
  const auto jobs = jobs_of(REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
  // Of the six values only 3 and 101 hit standard slots. The second job carries the slot number 6,
  // not the value 101.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(get_u32le(&jobs[0][4]), 3u);
  EXPECT_EQ(get_u32le(&jobs[1][4]), 6u);
  EXPECT_EQ(check_inventory_tree(), "");
}

#ifdef TAVRIN_TEST_HOOKS
TEST_F(ServerItemsTest, WritingACopyIsWholeOrAbsentAfterACrash) {
  const sign16 t = test_sign(91), m1 = test_sign(92), m2 = test_sign(93), script = test_sign(94);
  cache_put(item_texture, t, picture_blob(91));
  cache_put(item_mesh, m1, mesh_blob_naming_textures({t}));
  cache_put(item_mesh, m2, mesh_blob_naming_textures({t, t}));
  cache_put(item_script, script, pattern_bytes(3000, 94));
  const std::vector<uint8_t> job = copy_job(2, "lamp", object_content({m1, m2}, {{item_script, script}}));
  const std::vector<inventory_operation> ops = {[&] { take_copy(job); }};
  // m1 names t once and m2 names it twice, so a finished copy holds three references to t.
  // Checking the count beside the name shows that the containers were written along with the row.
  expect_each_transaction_whole(path_, ops, 0, [&] {
    EXPECT_EQ(name_of(first_child(objects_folder)), "lamp");
    EXPECT_EQ(reference_count_of(item_texture, t), 3u);
  });
}
#endif  // TAVRIN_TEST_HOOKS

}  // namespace
}  // namespace tavrin::test
