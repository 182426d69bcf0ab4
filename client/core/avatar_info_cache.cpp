/*
 * Answers questions about avatars from a map and asks the server once per unknown avatar,
 * collecting the flags of later askers until the reply. Users are kept in a second map whose
 * records callers store under info_cache_lock. Two queues of due ticks remove old records, and
 * three separately locked lists hold slots that a reply fills in. Results reach the windows as
 * notes and events. The record helpers take no lock themselves, so store_avatar_basic_info can use
 * them while holding info_mutex.
 */
#include "client/core/avatar_info_cache.h"
#include "client/core/lookup_lock.h"

#include <atomic>
#include <cstring>
#include <vector>
#include <deque>
#include <map>

#include "client/core/client_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/editing_events.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "protocol/jobs_profiles.h"

namespace tavrin {

namespace {

// Wrap-safe: a due tick up to 10 days in the past counts as due.
constexpr uint32_t due_window_ms = 864000000;
constexpr int32_t people_window = 5;
constexpr int32_t conversation_window = 1000;
constexpr int32_t object_editing_window = 7;
constexpr int32_t object_list_window = 9;
constexpr int32_t money_window = 40;
// Indexed by list number minus 1: list 2 notifies window 35.
constexpr int32_t list_windows[3] = {32, 35, 36};
constexpr int32_t people_event_avatar_info = 3;
constexpr int32_t client_event_avatar_info = 2;

struct avatar_expiry {
  uint16_t avatar;
  uint32_t due;
};
// Carries the record's version at scheduling time, which lets the expiry see whether the record
// was stored again since.
struct user_expiry {
  std::array<uint8_t, 16> key;
  uint32_t due;
  uint32_t version;
};

std::mutex info_mutex;
std::map<uint16_t, avatar_info_record> avatars;                  // guarded by info_mutex
std::map<std::array<uint8_t, 16>, user_info_record> users;       // guarded by info_mutex
std::deque<avatar_expiry> avatar_expiries;                       // guarded by info_mutex
std::deque<user_expiry> user_expiries;                           // guarded by info_mutex

struct short_info_list {
  std::mutex mutex;
  std::deque<domain_short_info_slot> slots;  // guarded by mutex
};
short_info_list lists[3];
std::atomic<uint32_t> change_counts[3];
std::atomic<bool> money_window_flag{false};

uint32_t now_ms() { return client_io().tick_count(); }
// With due 1000, now 1000 gives 0 and is due; now 900 wraps to 4294967196, beyond the window, and
// is not due yet.
bool is_due(uint32_t due, uint32_t now) { return now - due < due_window_ms; }

short_info_list* list_of(uint32_t list) { return list >= 1 && list <= 3 ? &lists[list - 1] : nullptr; }

void send_avatar_info_request(uint16_t avatar) {
  uint8_t job[request_get_avatar_basic_info::size];
  put_u32le(job, REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
  put_u16le(job + request_get_avatar_basic_info::session_id, avatar);
  put_server_job(4, job, sizeof job);
}

}  // namespace

std::mutex& info_cache_lock() { return info_mutex; }

// The update functions overwrite a record, pending flags included; the insert functions use
// emplace and leave an existing record untouched.
void update_avatar_info_record(const avatar_info_record& record) { avatars[record.avatar] = record; }
void insert_avatar_info_record(const avatar_info_record& record) { avatars.emplace(record.avatar, record); }
void update_user_info_record(const user_info_record& record) { users[record.key] = record; }
void insert_user_info_record(const user_info_record& record) { users.emplace(record.key, record); }

// Returns a copy, which stays valid after the lock is released and the record erased.
std::optional<avatar_info_record> find_avatar_info_record(uint16_t avatar) {
  auto at = avatars.find(avatar);
  if (at == avatars.end()) return std::nullopt;
  return at->second;
}

std::optional<user_info_record> find_user_info_record(const std::array<uint8_t, 16>& key) {
  auto at = users.find(key);
  if (at == users.end()) return std::nullopt;
  return at->second;
}

// A known answer is delivered at once, a pending record only gains the flags, and an unknown
// avatar gets a pending record and one request. Zero flags are refused because pending 0 marks an
// answered record, so the empty record would later be delivered as the answer.
void send_get_avatar_basic_info(uint16_t avatar, uint32_t flags) {
  if (flags == 0) program_error("send_get_avatar_basic_info() without delivery flags");
  lookup_lock_guard hold(info_mutex);
  auto at = avatars.find(avatar);
  // Runs with info_mutex held, so nothing called from the delivery may take that lock again.
  if (at != avatars.end() && at->second.pending == 0) return deliver_avatar_info(flags, avatar, at->second.info);
  if (at != avatars.end()) {
    at->second.pending |= flags;
    return;
  }
  avatar_info_record record;
  record.avatar = avatar;
  record.pending = flags;
  insert_avatar_info_record(record);
  send_avatar_info_request(avatar);
}

// Asks with flags 1 and 4 leave pending 5, and the reply then delivers both events. Information
// that nobody asked for is stored without any delivery.
void store_avatar_basic_info(uint16_t avatar, const avatar_info& info) {
  lookup_lock_guard hold(info_mutex);
  avatar_info_record record;
  record.avatar = avatar;
  record.info = info;
  uint32_t flags = 0;
  // Read before the update, which replaces the record with one whose pending is 0.
  if (auto known = find_avatar_info_record(avatar)) flags = known->pending;
  update_avatar_info_record(record);
  if (flags) deliver_avatar_info(flags, avatar, info);
}

void deliver_avatar_info(uint32_t flags, uint16_t avatar, const avatar_info& info) {
  if (flags & deliver_people_event) {
    // 122 bytes: session number at 0, names at 2, signature at 106. The gender byte is not part of
    // this event.
    std::vector<uint8_t> data(2 + 104 + 16);
    put_u16le(data.data(), avatar);
    std::memcpy(data.data() + 2, info.names.data(), 104);
    std::memcpy(data.data() + 106, info.signature.data(), 16);
    queue_people_event(people_event_avatar_info, data);
  }
  // The note's value carries the avatar: session 17 gives 1000017.
  if (flags & deliver_conversation) note_dialog(conversation_window, 1000000 + int32_t(avatar));
  if (flags & deliver_client_event) {
    client_event event;
    event.kind = client_event_avatar_info;
    event.session = avatar;
    // 123 bytes: the gender byte at 2 moves names to 3 and signature to 107, one further than in
    // the people event.
    event.data.resize(2 + 1 + 104 + 16);
    put_u16le(event.data.data(), avatar);
    event.data[2] = info.gender;
    std::memcpy(event.data.data() + 3, info.names.data(), 104);
    std::memcpy(event.data.data() + 107, info.signature.data(), 16);
    push_client_event(std::move(event));
  }
}

void deliver_user_info(uint32_t flags) {
  if (flags & deliver_object_editor) note_dialog(object_editing_window, 200);
  if (flags & deliver_object_list) note_dialog(object_list_window, 200);
  if (flags & deliver_list_1) notify_list_refresh(1);
  if (flags & deliver_list_2) notify_list_refresh(2);
  if (flags & deliver_list_3) notify_list_refresh(3);
  // The exchange tests and sets the flag in one step, so of several replies only the first posts a
  // note until the flag is cleared.
  if ((flags & deliver_money_window) && !money_window_flag.exchange(true)) note_dialog(money_window, 200);
  if (flags & deliver_payment_questions)
    for (int32_t slot = 0; slot < 3; ++slot) {
      int32_t state = payment_question_state(slot);
      if (state == 1 || state == 2) note_dialog(first_payment_window + slot, 1000);
    }
}

void clear_money_window_flag() { money_window_flag = false; }

void schedule_avatar_info_expiry(uint16_t avatar) {
  lookup_lock_guard hold(info_mutex);
  // The delay is the same for every entry and the tick is read under the lock, so appending keeps
  // the queue in order of due ticks. The expiry loop relies on this when it stops at the first
  // entry not due.
  avatar_expiries.push_back({avatar, now_ms() + avatar_info_expiry_ms});
}

void schedule_user_info_expiry(const user_info_record& record) {
  lookup_lock_guard hold(info_mutex);
  user_expiries.push_back({record.key, now_ms() + user_info_expiry_ms, record.version});
}

// Erasing an avatar that is already gone does nothing, so one avatar may be queued several times.
// The next question about an erased avatar sends a new request.
void expire_avatar_infos() {
  lookup_lock_guard hold(info_mutex);
  uint32_t now = now_ms();
  while (!avatar_expiries.empty() && is_due(avatar_expiries.front().due, now)) {
    avatars.erase(avatar_expiries.front().avatar);
    avatar_expiries.pop_front();
  }
}

// A record goes only if its version is still the queued one: queued with 3 and now at 4, it is
// queued again with 4. Versions are only compared here, so whoever stores a record again must
// change its version to keep it alive.
void expire_user_infos() {
  lookup_lock_guard hold(info_mutex);
  uint32_t now = now_ms();
  std::deque<user_expiry> again;
  while (!user_expiries.empty() && is_due(user_expiries.front().due, now)) {
    user_expiry entry = user_expiries.front();
    user_expiries.pop_front();
    auto at = users.find(entry.key);
    if (at == users.end()) continue;
    if (at->second.version == entry.version)
      users.erase(at);
    else
      again.push_back({entry.key, now + user_info_expiry_ms, at->second.version});
  }
  // The renewed entries are due a full period from now, no earlier than those still queued, so
  // adding them at the back keeps the order.
  user_expiries.insert(user_expiries.end(), again.begin(), again.end());
}

void add_domain_short_info_slot(uint32_t list, uint32_t domain_id) {
  short_info_list* l = list_of(list);
  if (!l) return;
  lookup_lock_guard hold(l->mutex);
  domain_short_info_slot slot;
  slot.domain_id = domain_id;
  l->slots.push_back(slot);
}

// No value means that the id was not added to this list; a slot with ready 0 means that its reply
// is still awaited.
std::optional<domain_short_info_slot> get_domain_short_info_slot(uint32_t list, uint32_t domain_id) {
  short_info_list* l = list_of(list);
  if (!l) return std::nullopt;
  lookup_lock_guard hold(l->mutex);
  for (const domain_short_info_slot& slot : l->slots)
    if (slot.domain_id == domain_id) return slot;
  return std::nullopt;
}

// The entry must hold at least 76 bytes, 12 before the information and 64 of it. A reply for an id
// without a slot is dropped. Like the lookup, it stops at the first matching slot, so both work on
// the same one.
void fill_domain_short_info_slot(uint32_t list, const uint8_t* entry) {
  short_info_list* l = list_of(list);
  if (!l) return;
  uint32_t domain_id = get_u32le(entry + 8);
  lookup_lock_guard hold(l->mutex);
  for (domain_short_info_slot& slot : l->slots)
    if (slot.domain_id == domain_id) {
      slot.ready = 1;
      std::memcpy(slot.info.data(), entry + 12, 64);
      return;
    }
}

void notify_list_refresh(uint32_t list) {
  if (list < 1 || list > 3) return;
  // Raised before the note is posted, so a window that handles the note already reads the new
  // count.
  ++change_counts[list - 1];
  note_dialog(list_windows[list - 1], 200);
}

uint32_t list_change_count(uint32_t list) { return list >= 1 && list <= 3 ? change_counts[list - 1].load() : 0; }

// The inner block releases info_mutex before the first list lock is taken, which keeps the rule of
// one lock at a time. The change counts are not reset and go on from their old values.
void clear_info_caches() {
  {
    lookup_lock_guard hold(info_mutex);
    avatars.clear();
    users.clear();
    avatar_expiries.clear();
    user_expiries.clear();
  }
  for (short_info_list& l : lists) {
    lookup_lock_guard hold(l.mutex);
    l.slots.clear();
  }
  money_window_flag = false;
}

}  // namespace tavrin
