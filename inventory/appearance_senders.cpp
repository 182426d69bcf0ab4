/*
 * Composes what the avatar wears into one shape record and a set of skin textures, and reports the
 * changes. A starter puts a sender body on a thread of its own; the body takes its upload lock,
 * composes, caches the result, raises an event for the own avatar and sends a job when the
 * signature is new. The shape comes from a walk of the item tree inside one transaction, the skin
 * from the composition module. The mutexes cover only short reads and writes of shared state and
 * are released before events and jobs go out. Finished runs feed the dressing steps, whose
 * completion sends the closing job.
 */
#include "inventory/appearance_senders.h"

#include <array>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "avatars/shape_defaults.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/skin_composition.h"
#include "platform/clock.h"
#include "protocol/jobs_appearance.h"

namespace tavrin {

std::atomic<int32_t> skin_upload_lock{0}, shape_upload_lock{0};

namespace {

constexpr int32_t client_event_new_skin = 7, client_event_new_shape = 10;
constexpr uint32_t clothes_step_count = 4;

using sign16 = std::array<uint8_t, 16>;

std::mutex clock_lock;
sender_clock the_clock;  // guarded by clock_lock

std::atomic<shape_merge> the_merge{nullptr};

std::atomic<int32_t> waiting_skin_senders{0};
std::atomic<uint32_t> skin_send_moment{0};
std::array<std::atomic<bool>, clothes_step_count> clothes_steps{};

std::mutex sent_lock;
sign16 last_shape_sent{};                        // guarded by sent_lock
std::array<sign16, skin_part_count> last_skin_sent{};  // guarded by sent_lock

std::mutex threads_lock;
std::vector<std::thread> sender_threads;  // guarded by threads_lock

// A replacement clock is called with clock_lock held, so it must not call set_sender_clock or
// clock_now itself.
uint32_t clock_now() {
  std::lock_guard<std::mutex> hold(clock_lock);
  return the_clock.now ? the_clock.now() : tick_count_ms();
}

void clock_sleep(uint32_t ms) {
  // The function is copied out and called without clock_lock; sleeping under the lock would stall
  // every other thread that asks for the time.
  std::function<void(uint32_t)> sleep;
  {
    std::lock_guard<std::mutex> hold(clock_lock);
    sleep = the_clock.sleep;
  }
  if (sleep)
    sleep(ms);
  else
    sleep_ms(ms);
}

void send_job(const uint8_t* job, uint32_t size) { client_send_server_job(appearance_channel, job, size); }

void send_all_clothes_sent() {
  uint8_t job[4];
  put_u32le(job, REQUEST_TYPE_ALL_CLOTHES_SENT);
  send_job(job, sizeof job);
}

void send_shape(const sign16& shape) {
  uint8_t job[request_set_shape::size] = {};
  put_u32le(job, REQUEST_TYPE_SET_SHAPE);
  std::memcpy(job + request_set_shape::signature, shape.data(), 16);
  send_job(job, sizeof job);
}

void send_skin(uint32_t part, const sign16& texture) {
  uint8_t job[request_set_skin::size] = {};
  put_u32le(job, REQUEST_TYPE_SET_SKIN);
  put_u32le(job + request_set_skin::slot, part);
  std::memcpy(job + request_set_skin::signature, texture.data(), 16);
  send_job(job, sizeof job);
}

void merge_worn_shape(const std::vector<uint8_t>& stored, shape_record& shape) {
  shape_record item;
  if (!convert_shape_record(stored.data(), stored.size(), item)) {
    write_trace("warning: compose_worn_shapes() : a worn shape of %u bytes is left out\n", uint32_t(stored.size()));
    return;
  }
  // With no merge bound the item is dropped and the assembled shape stays as it was.
  if (const shape_merge merge = the_merge.load()) merge(shape, item);
}

bool is_worn_of_type(const item_row& row, uint8_t type) {
  return row[item_field::type] == type && row[item_field::wear_data] != 0;
}

// The thread object is kept in sender_threads even after its body has ended, until
// join_appearance_senders collects it; destroying a joinable std::thread would end the program.
void start_thread(void (*body)(bool), bool argument, const char* name) {
  try {
    std::thread thread([body, argument] { body(argument); });
    std::lock_guard<std::mutex> hold(threads_lock);
    sender_threads.push_back(std::move(thread));
  } catch (const std::system_error& e) {
    write_trace("error: %s could not be started: %s\n", name, e.what());
  }
}

void run_shape_sender(bool) { shape_sender_thread(); }

}  // namespace

// An exchange that returns 1 means another holder has the flag; one that returns 0 has just taken
// it. The flag knows no owner, so a thread that takes it twice polls forever.
void take_upload_lock(std::atomic<int32_t>& lock) {
  while (lock.exchange(1) == 1) clock_sleep(busy_poll_ms);
}

void give_upload_lock(std::atomic<int32_t>& lock) { lock.store(0); }

void set_sender_clock(sender_clock clock) {
  std::lock_guard<std::mutex> hold(clock_lock);
  the_clock = std::move(clock);
}

void set_shape_merge(shape_merge merge) { the_merge.store(merge); }

// The exchange lets only the first mark of a step go on to the check, so repeating a finished step
// sends nothing. Numbers from 4 up are ignored.
void mark_clothes_step_done(uint32_t step) {
  if (step >= clothes_step_count || clothes_steps[step].exchange(true)) return;
  for (const std::atomic<bool>& done : clothes_steps)
    if (!done.load()) return;
  send_all_clothes_sent();
}

bool clothes_step_done(uint32_t step) { return step < clothes_step_count && clothes_steps[step].load(); }

void reset_appearance_senders() {
  for (std::atomic<bool>& done : clothes_steps) done.store(false);
  std::lock_guard<std::mutex> hold(sent_lock);
  // A zero signature stands for nothing sent, so the next composed shape or texture with a nonzero
  // signature counts as changed.
  last_shape_sent = {};
  last_skin_sent = {};
}

std::array<uint8_t, 16> last_sent_shape_signature() {
  std::lock_guard<std::mutex> hold(sent_lock);
  return last_shape_sent;
}

// Stores the last millisecond that still waits, in wrapping tick arithmetic. At tick 1000 a delay
// of 500 stores 1499, and a delay of 0 stores 999, which has already passed.
void set_skin_send_delay(uint32_t milliseconds) { skin_send_moment.store(clock_now() + milliseconds - 1); }

// With 1499 stored, tick 1000 gives 500 and tick 1500 gives 0.
uint32_t skin_send_delay_left() { return skin_send_moment.load() - clock_now() + 1; }

void start_shape_sender() { start_thread(run_shape_sender, false, "shape sender"); }

void start_skin_sender(bool first) { start_thread(skin_sender_thread, first, "skin sender"); }

void join_appearance_senders() {
  for (;;) {
    // The list is swapped out and joined without threads_lock, so starters are not blocked
    // meanwhile. The loop then looks again for threads added during the joins and ends on an empty
    // list.
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(threads_lock);
      threads.swap(sender_threads);
    }
    if (threads.empty()) return;
    for (std::thread& thread : threads) thread.join();
  }
}

// Siblings are followed in the loop and children by recursion, so the stack grows with the depth
// of the tree, not with its width. An item is merged before its children, and they before its next
// sibling. Children are visited whether or not their parent is worn.
void compose_worn_shapes(int32_t depth, int64_t key, int64_t parent, shape_record& shape) {
  while (key != no_item) {
    const item_row row = require_item(key, "compose_worn_shapes");
    if (is_worn_of_type(row, item_shape)) {
      std::vector<uint8_t> stored;
      if (read_inventory_container(item_shape, &row[item_field::sign], stored))
        merge_worn_shape(stored, shape);
      else
        write_trace("warning: compose_worn_shapes() : a worn shape container is damaged\n");
    }
    const int64_t child = item_link(row, item_field::first_child);
    if (child != no_item) compose_worn_shapes(depth + 1, child, key, shape);
    key = item_link(row, item_field::next);
  }
  (void)parent;
}

void assemble_worn_shape(shape_record& shape) {
  init_shape_record(shape);
  inventory_transaction transaction;
  // An inventory without its tree yet (before the first start made it)
  // wears nothing.
  if (item_exists(root_folder)) compose_worn_shapes(0, root_folder, no_item, shape);
  transaction.commit();
}

void shape_sender_thread() {
  take_upload_lock(shape_upload_lock);
  shape_record shape;
  assemble_worn_shape(shape);
  signature s{};
  // The signature covers the record's raw memory, the same bytes that are cached below, so each
  // byte of shape_record counts towards whether the shape has changed.
  compute_signature(&shape, sizeof shape, s);
  sign16 signature_now{};
  std::memcpy(signature_now.data(), s.bytes, 16);
  // Cached before the job goes out, so that the container is at hand when the server asks for it
  // by signature.
  client_cache_container(item_shape, s.bytes, reinterpret_cast<const uint8_t*>(&shape), uint32_t(sizeof shape));
  client_own_avatar_event(client_event_new_shape, std::vector<uint8_t>(signature_now.begin(), signature_now.end()));
  bool send = false;
  {
    // Comparing and recording happen under one hold of sent_lock; the job itself is sent after it
    // is released. The event above is raised even when the shape is unchanged.
    std::lock_guard<std::mutex> hold(sent_lock);
    send = signature_now != last_shape_sent;
    if (send) last_shape_sent = signature_now;
  }
  if (send) send_shape(signature_now);
  give_upload_lock(shape_upload_lock);
  mark_clothes_step_done(clothes_step_shape);
}

void skin_sender_thread(bool first) {
  // A sender that finds another one still waiting ends at once, since the waiting one has yet to
  // compose and will pick up the latest state.
  if (waiting_skin_senders.fetch_add(1) + 1 > 1) {
    waiting_skin_senders.fetch_sub(1);
    return;
  }
  while (skin_send_moment.load() - clock_now() < skin_wait_window_ms) clock_sleep(busy_poll_ms);
  // The wait above relies on unsigned wrap: with the moment at 1499, tick 1499 gives 0 and still
  // waits, while tick 1500 gives 4294967295 and goes on. A moment 10000 ms or more ahead also
  // counts as passed. The count drops before composing starts, so a change made during composition
  // can queue one more run.
  waiting_skin_senders.fetch_sub(1);
  take_upload_lock(skin_upload_lock);
  compose_skin_textures();
  cache_skin_textures();
  const std::array<sign16, skin_part_count> textures = skin_texture_signatures();
  for (uint32_t part = 0; part < skin_part_count; ++part) {
    bool send = false;
    {
      std::lock_guard<std::mutex> hold(sent_lock);
      send = first || textures[part] != last_skin_sent[part];
      if (send) last_skin_sent[part] = textures[part];
    }
    if (!send) continue;
    // The event carries 20 bytes: the part number as u32, then the 16-byte signature.
    std::vector<uint8_t> data(4);
    put_u32le(data.data(), part);
    data.insert(data.end(), textures[part].begin(), textures[part].end());
    client_own_avatar_event(client_event_new_skin, std::move(data));
    send_skin(part, textures[part]);
  }
  give_upload_lock(skin_upload_lock);
  if (first) mark_clothes_step_done(clothes_step_skin);
}

}  // namespace tavrin
