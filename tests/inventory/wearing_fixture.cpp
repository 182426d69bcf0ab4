/*
 * Builds the wearing tests' surroundings: a default tree, client calls that write into a recorder,
 * and a sender clock that moves without real waiting. The calls and the clock reach the recorder
 * through one file-wide pointer and take its mutex, since sender threads and the test thread share
 * it. A change recorded there wakes waiters on the same condition variable, which also serves the
 * gate that can hold a sender inside its sleep. Setup must set the pointer before installing the
 * calls, and teardown must end the senders before clearing it. The remaining helpers store items
 * and read results back, with one transaction for each row operation.
 */
#include "tests/inventory/wearing_fixture.h"

#include <cstring>
#include <optional>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/skin_composition.h"
#include "inventory/worn_objects.h"
#include "scene/shape_merge.h"

namespace tavrin::test {

namespace {

// The callbacks capture nothing and dereference this without a null check, so it has to point at a
// live recorder for as long as they are installed.
recorded_client* the_client = nullptr;

// The change runs with the recorder's mutex held. That mutex is not recursive, so a change must
// not call anything that locks the recorder again.
template <typename F>
void record(F change) {
  std::lock_guard<std::mutex> hold(the_client->lock);
  change(*the_client);
  the_client->changed.notify_all();
}

inventory_client_calls recording_calls() {
  inventory_client_calls calls;
  calls.show_message = [](std::u16string_view title, std::u16string_view text) {
    record([&](recorded_client& c) { c.messages.push_back(std::u16string(title) + u"|" + std::u16string(text)); });
  };
  calls.queue_attach = [](uint32_t slot, const uint8_t*, int32_t, const uint8_t*) {
    record([&](recorded_client& c) { c.attached.push_back(slot); });
  };
  calls.queue_detach = [](uint32_t slot) { record([&](recorded_client& c) { c.detached.push_back(slot); }); };
  // Keeps the kind and the 16-byte sign but not the content. The entry goes to the cached list,
  // not to the cache map, so cached_container does not find it unless a test fills the map itself.
  calls.cache_container = [](uint8_t kind, const uint8_t* sign, const uint8_t*, uint32_t) {
    std::array<uint8_t, 16> s{};
    std::memcpy(s.data(), sign, 16);
    record([&](recorded_client& c) { c.cached.emplace_back(kind, s); });
  };
  calls.own_avatar_event = [](int32_t kind, std::vector<uint8_t> data) {
    record([&](recorded_client& c) { c.events.emplace_back(kind, std::move(data)); });
  };
  // Jobs on other channels are dropped, so a test that counts jobs sees channel 6 alone. The bytes
  // are copied because the job pointer belongs to the caller.
  calls.send_server_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
    if (channel == 6) record([&](recorded_client& c) { c.jobs.emplace_back(job, job + size); });
  };
  calls.toggle_inventory_window = [] { record([](recorded_client& c) { ++c.toggles; }); };
  calls.note_dialog = [](int32_t dialog, int32_t value) {
    record([&](recorded_client& c) { c.notes.emplace_back(dialog, value); });
  };
  // Takes the lock directly because it returns a value and changes nothing. The content is
  // returned as a copy, which stays valid after the lock is released.
  calls.cached_container = [](uint8_t kind, const uint8_t* sign, uint8_t) -> std::optional<std::vector<uint8_t>> {
    std::array<uint8_t, 16> s{};
    std::memcpy(s.data(), sign, 16);
    std::lock_guard<std::mutex> hold(the_client->lock);
    auto found = the_client->cache.find({kind, s});
    if (found == the_client->cache.end()) return std::nullopt;
    return found->second;
  };
  calls.show_info_window = [] { record([](recorded_client& c) { ++c.info_windows; }); };
  calls.tick_count = [] {
    std::lock_guard<std::mutex> hold(the_client->lock);
    return the_client->now;
  };
  return calls;
}

sender_clock fake_clock() {
  sender_clock clock;
  clock.now = [] {
    std::lock_guard<std::mutex> hold(the_client->lock);
    return the_client->now;
  };
  // The count rises and is announced before the wait, so wait_for_sleeps can return while this
  // sender is still held at the gate. The wait releases the mutex, letting the test read the
  // recorder or open the gate. Time moves only after that: from 5000, a sleep of 200 ends at 5200.
  clock.sleep = [](uint32_t ms) {
    std::unique_lock<std::mutex> hold(the_client->lock);
    ++the_client->sleeps;
    the_client->changed.notify_all();
    the_client->changed.wait(hold, [] { return the_client->gate_open; });
    the_client->now += ms;
  };
  return clock;
}

}  // namespace

// The wearing table, the senders and the restriction flags are process-wide, so they are reset
// here; otherwise one test's worn objects would count towards the next test's limits.
void WearingTest::SetUp() {
  InventoryTest::SetUp();
  create_default_tree();
  the_client = &client_;
  set_inventory_client_calls(recording_calls());
  set_sender_clock(fake_clock());
  set_shape_merge(merge_shape_record);
  clear_worn_objects();
  reset_appearance_senders();
  worn_restrictions.store(0);
  worn_restriction_changed.store(false);
}

// The gate opens first, because a sender held there would not finish and the join would hang. The
// join comes before the calls and the pointer are cleared, as a running sender still uses both.
void WearingTest::TearDown() {
  open_gate();
  join_appearance_senders();
  set_inventory_client_calls({});
  set_sender_clock({});
  set_shape_merge(nullptr);
  clear_worn_objects();
  the_client = nullptr;
  InventoryTest::TearDown();
}

// Stores the container and its row in one transaction. The sign derives from n, so objects that
// must differ within a test need different numbers. The attachment bytes are copied at their full
// length and must fit the row's attachment data.
WearingTest::object_item WearingTest::add_object(uint32_t n, uint16_t weight,
                                                 const std::vector<uint8_t>& attachment) {
  std::vector<uint8_t> content = object_content({}, {});
  put_u16le(content.data() + object_header_weight, weight);
  put_u32le(content.data() + 24, n);  // distinct contents (the name)
  object_item item{0, test_sign(50000 + n)};
  inventory_transaction transaction;
  store_inventory_container(item_object, item.sign.data(), content.data(), uint32_t(content.size()));
  item.key = add_inventory_item(item_object, item.sign.data(), "object " + std::to_string(n), 0, objects_folder,
                                nullptr, 0, -1, 0);
  if (!attachment.empty()) {
    item_row row = require_item(item.key, "test");
    std::memcpy(&row[item_field::attachment_data], attachment.data(), attachment.size());
    update_item(row, "test");
  }
  commit_or_fail(transaction, "test");
  return item;
}

// The worn flag is written only when the table accepted the change. A refusal still commits, but
// leaves the row as it was, which the tests check with row_worn.
int32_t WearingTest::wear(const object_item& item, bool on) {
  inventory_transaction transaction;
  const int32_t rc = set_object_worn(on, item.key, item.sign.data(), 0);
  if (rc == 0) {
    item_row row = require_item(item.key, "test");
    row[item_field::wear_data] = on ? 1 : 0;
    update_item(row, "test");
  }
  commit_or_fail(transaction, "test");
  return rc;
}

// Reads the stored row rather than the table in memory, so a test can compare the two.
bool WearingTest::row_worn(int64_t key) {
  inventory_transaction transaction;
  const bool worn = require_item(key, "test")[item_field::wear_data] != 0;
  transaction.commit();
  return worn;
}

int64_t WearingTest::add_worn_texture(int64_t parent, uint32_t n, uint8_t part, uint8_t layer, uint32_t side,
                                      uint8_t seed, std::array<uint8_t, 3> tint) {
  std::vector<uint8_t> blob(container_blob_header_size + size_t(side) * side * 4);
  blob[blob_format_and_class] = blob_picture_format;
  put_u16le(&blob[blob_width], uint16_t(side));
  put_u16le(&blob[blob_height], uint16_t(side));
  // The shifted term adds 3 after each 128 bytes, so the pattern does not simply repeat every 256.
  // With seed 3, an i of 1000 gives 3000 + 21 = 3021, stored as 205.
  for (size_t i = container_blob_header_size; i < blob.size(); ++i)
    blob[i] = uint8_t(i * seed + (i >> 7) * 3);
  const std::array<uint8_t, 16> sign = test_sign(60000 + n);
  // The first byte is the worn flag that row_worn tests; part and layer are bytes 2 and 3. Bytes
  // not set here or below stay zero.
  uint8_t wear_data[20] = {1, 1, part, layer};
  put_f32le(wear_data + texture_wear::contrast, 0.8f);
  put_f32le(wear_data + texture_wear::brightness, 0.1f);
  std::memcpy(wear_data + texture_wear::tint, tint.data(), 3);
  inventory_transaction transaction;
  store_inventory_container(item_texture, sign.data(), blob.data(), uint32_t(blob.size()));
  const int64_t key = add_inventory_item(item_texture, sign.data(), "texture " + std::to_string(n), 0, parent,
                                         wear_data, 0, -1, 0);
  commit_or_fail(transaction, "test");
  return key;
}

void WearingTest::set_texture_tint(int64_t key, std::array<uint8_t, 3> tint) {
  inventory_transaction transaction;
  item_row row = require_item(key, "test");
  std::memcpy(&row[item_field::wear_data + texture_wear::tint], tint.data(), 3);
  update_item(row, "test");
  commit_or_fail(transaction, "test");
}

// The type is the job's first little-endian u32; shorter jobs are skipped so that the read stays
// inside them. Copies are returned in sending order.
std::vector<std::vector<uint8_t>> WearingTest::jobs_of(uint32_t type) {
  std::lock_guard<std::mutex> hold(client_.lock);
  std::vector<std::vector<uint8_t>> out;
  for (const std::vector<uint8_t>& job : client_.jobs)
    if (job.size() >= 4 && get_u32le(job.data()) == type) out.push_back(job);
  return out;
}

// Needs no notification, since nothing waits for the gate to shut. Sleeps that already passed it
// are unaffected.
void WearingTest::shut_gate() {
  std::lock_guard<std::mutex> hold(client_.lock);
  client_.gate_open = false;
}

void WearingTest::open_gate() {
  std::lock_guard<std::mutex> hold(client_.lock);
  client_.gate_open = true;
  client_.changed.notify_all();
}

// The count is the total since the fixture was made, not since this call. It returns at once if
// that many sleeps have begun, and otherwise blocks with no timeout.
void WearingTest::wait_for_sleeps(uint32_t count) {
  std::unique_lock<std::mutex> hold(client_.lock);
  client_.changed.wait(hold, [&] { return client_.sleeps >= count; });
}

}  // namespace tavrin::test
