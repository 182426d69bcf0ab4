/*
 * Keeps a main window and the windows above it in reusable slots and feeds their procedures from
 * one window thread. take_ready is the hub: it runs the calls other threads are blocked on in
 * send, gathers host input, then yields one message, which dispatch passes to the procedure.
 * mutex_ guards the sent and posted queues, the quit flag and the birth and death of slots; focus,
 * capture, timers and input are touched without it and so belong to the window thread. A procedure
 * can destroy windows, so an entry needed after calling one must be found again.
 */
#include "winsys/window_system.h"

#include <algorithm>
#include <string>

#include "foundation/program_error.h"
#include "platform/clock.h"
#include "winsys/held_locks.h"

namespace tavrin {

// One slot of the table. Entries are held by pointer, so a window_entry* survives growth of
// windows_, but once its window dies the same entry can serve another window.
struct window_system::window_entry {
  uint32_t generation = 0;
  bool alive = false;
  window_handle handle = 0;
  window_procedure procedure;
  uint32_t class_flags = 0;
  window_handle owner = 0;
  window_rect rect;
  bool visible = false;
  uint8_t alpha = 255;
  bgra_surface surface;
  window_rect update;  // window-relative; empty when valid
  window_rect dirty;   // window-relative; changed since the last take_dirty
};

// Lives on the stack of the thread blocked in send. sent_ holds just its address, so it must stay
// in place until done is set.
struct window_system::pending_send {
  queued_message message;
  int64_t result = 0;
  bool done = false;  // guarded by window_system::mutex_
  std::condition_variable finished;
};

namespace {

// A handle has the generation in its high half and the slot index plus one in its low half: index
// 2 in its fifth use gives 0x0000000500000003.
uint32_t slot_of(window_handle window) { return uint32_t(window & 0xFFFFFFFFu); }
uint32_t generation_of(window_handle window) { return uint32_t(window >> 32); }

// The bounding box of both areas. An empty one is skipped, since its zeros would stretch the
// result: {50, 50, 60, 60} with {0, 0, 0, 0} would become {0, 0, 60, 60}.
window_rect united(const window_rect& a, const window_rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

window_system::window_system(window_host& host, clock_source clock)
    : host_(host), clock_(std::move(clock)), window_thread_(std::this_thread::get_id()) {}

// Messages still in sent_ are not run; their senders are released with the default result 0.
window_system::~window_system() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (pending_send* waiting : sent_) {
    waiting->done = true;
    waiting->finished.notify_all();
  }
  sent_.clear();
}

uint32_t window_system::now() const { return clock_ ? clock_() : tick_count_ms(); }

// Slot 0 is rejected, so handle 0 matches nothing, and the generation check makes an old handle
// fail after its slot is reused. No lock is taken here: a caller that may be off the window thread
// must hold mutex_.
window_system::window_entry* window_system::find(window_handle window) {
  uint32_t slot = slot_of(window);
  if (slot == 0 || slot > windows_.size()) return nullptr;
  window_entry* entry = windows_[slot - 1].get();
  return entry->alive && entry->generation == generation_of(window) ? entry : nullptr;
}

const window_system::window_entry* window_system::find(window_handle window) const {
  return const_cast<window_system*>(this)->find(window);
}

bool window_system::is_window(window_handle window) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return find(window) != nullptr;
}

window_handle window_system::add_window(const window_spec& spec, bool is_main) {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t slot = 0;
  while (slot < windows_.size() && windows_[slot]->alive) ++slot;
  if (slot == windows_.size()) windows_.push_back(std::make_unique<window_entry>());
  window_entry& entry = *windows_[slot];
  // Read before the entry is reset, because the reset puts the count back to 0 and old handles
  // could then match the new window.
  uint32_t generation = entry.generation + 1;
  entry = window_entry{};
  entry.generation = generation;
  entry.alive = true;
  entry.handle = (uint64_t(generation) << 32) | uint64_t(slot + 1);
  entry.procedure = spec.procedure;
  entry.class_flags = spec.class_flags;
  entry.owner = is_main ? 0 : main_;
  entry.rect = spec.rect;
  entry.alpha = spec.alpha;
  entry.surface.resize(spec.rect.width(), spec.rect.height());
  // The whole window starts out needing paint, but take_paint passes it over until it is visible.
  entry.update = {0, 0, spec.rect.width(), spec.rect.height()};
  // The front of z_ is the top. The main window goes to the back, and since bring_to_top refuses
  // it, it stays beneath the others.
  if (is_main)
    z_.push_back(entry.handle);
  else
    z_.insert(z_.begin(), entry.handle);
  return entry.handle;
}

window_handle window_system::create_main_window(window_procedure procedure, uint32_t class_flags) {
  if (main_ != 0) return 0;
  host_rect client = host_.client_rect();
  window_spec spec;
  spec.procedure = std::move(procedure);
  spec.class_flags = class_flags;
  spec.rect = {0, 0, client.width(), client.height()};
  window_handle window = add_window(spec, true);
  // Set before msg_create so that the procedure can already create windows, which create_window
  // refuses while main_ is 0.
  main_ = window;
  if (call_procedure(window, msg_create, 0, 0) == -1) {
    destroy_window(window);
    return 0;
  }
  return window;
}

window_handle window_system::create_window(const window_spec& spec) {
  if (main_ == 0) return 0;
  window_handle window = add_window(spec, false);
  // A window that refuses its creation gets msg_nc_destroy without msg_destroy. Showing waits
  // until the procedure has accepted.
  if (call_procedure(window, msg_create, 0, 0) == -1) {
    call_procedure(window, msg_nc_destroy, 0, 0);
    std::lock_guard<std::mutex> hold(mutex_);
    find(window)->alive = false;
    z_.erase(std::find(z_.begin(), z_.end(), window));
    return 0;
  }
  if (spec.visible) show_window(window, true);
  return window;
}

// The order is owned windows, hiding, references to this window, the two destroy messages, and
// last the slot. The procedure can thus still query its window during both messages.
void window_system::destroy_window(window_handle window) {
  if (!find(window)) return;
  // z_order returns a copy, which this loop needs because the recursive calls erase from z_.
  for (window_handle other : z_order())
    if (owner(other) == window) destroy_window(other);
  // Hiding comes first so that activation passes on while this window still exists to be told of
  // it.
  show_window(window, false);
  if (focus_ == window) focus_ = 0;
  if (capture_ == window) capture_ = 0;
  if (tracked_ == window) tracked_ = 0;
  if (loop_.window == window) loop_ = {};
  if (caret_.window == window) caret_ = {};
  if (last_active_ == window) last_active_ = 0;
  call_procedure(window, msg_destroy, 0, 0);
  call_procedure(window, msg_nc_destroy, 0, 0);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The procedure may have destroyed the window itself during the messages above; the nested
    // call has then done the rest.
    window_entry* entry = find(window);
    if (!entry) return;
    entry->alive = false;
    entry->procedure = nullptr;
    entry->surface = {};
    z_.erase(std::find(z_.begin(), z_.end(), window));
  }
  // Must follow the death of the slot: from then on post refuses the window, so no other thread
  // can queue a message behind this sweep.
  drop_window_traffic(window);
  if (window == main_) main_ = 0;
}

void window_system::drop_window_traffic(window_handle window) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase_if(posted_, [&](const queued_message& m) { return m.window == window; });
  }
  std::erase_if(input_messages_, [&](const queued_message& m) { return m.window == window; });
  std::erase_if(timers_, [&](const timer_entry& t) { return t.window == window; });
}

window_handle window_system::owner(window_handle window) const {
  const window_entry* entry = find(window);
  return entry ? entry->owner : 0;
}

uint32_t window_system::class_flags(window_handle window) const {
  const window_entry* entry = find(window);
  return entry ? entry->class_flags : 0;
}

window_rect window_system::rect(window_handle window) const {
  const window_entry* entry = find(window);
  return entry ? entry->rect : window_rect{};
}

bool window_system::visible(window_handle window) const {
  const window_entry* entry = find(window);
  return entry && entry->visible;
}

void window_system::show_window(window_handle window, bool shown) {
  window_entry* entry = find(window);
  if (!entry || entry->visible == shown) return;
  entry->visible = shown;
  if (shown) {
    invalidate(window);
    if (window != main_) activate(window, false);
  } else if (active_ == window) {
    // Activation goes to the topmost other visible window, or to the main window if there is none.
    window_handle next = 0;
    for (window_handle other : z_)
      if (other != window && visible(other)) {
        next = other;
        break;
      }
    activate(next ? next : main_, false);
  }
}

void window_system::set_window_pos(window_handle window, int32_t x, int32_t y, int32_t width, int32_t height,
                                   uint32_t flags) {
  window_entry* entry = find(window);
  if (!entry) return;
  window_placement placement{window, x, y, width, height, flags};
  // A part that is not to change is filled with the current values, so the procedure sees a full
  // rectangle whatever the caller passed.
  if (flags & placement_no_move) {
    placement.x = entry->rect.left;
    placement.y = entry->rect.top;
  }
  if (flags & placement_no_size) {
    placement.width = entry->rect.width();
    placement.height = entry->rect.height();
  }
  call_procedure(window, msg_window_pos_changing, 0, reinterpret_cast<int64_t>(&placement));
  entry = find(window);
  if (!entry) return;
  window_rect before = entry->rect;
  // The flags are read back from the placement, so the procedure can also veto the move. right is
  // set before left because width() needs the old left: moving 10..110 to 50 gives right 150,
  // while the other order would leave it at 110.
  if (!(placement.flags & placement_no_move)) {
    entry->rect.right = placement.x + entry->rect.width();
    entry->rect.bottom = placement.y + entry->rect.height();
    entry->rect.left = placement.x;
    entry->rect.top = placement.y;
  }
  if (!(placement.flags & placement_no_size)) {
    // A negative size is taken as 0, and the top left corner stays where the step above put it.
    entry->rect.right = entry->rect.left + std::max(placement.width, 0);
    entry->rect.bottom = entry->rect.top + std::max(placement.height, 0);
  }
  if (entry->rect == before) return;
  // A move alone marks the window dirty but leaves update as it is, so it raises no msg_paint; a
  // resize does so through invalidate below.
  entry->dirty = {0, 0, entry->rect.width(), entry->rect.height()};
  bool resized = entry->rect.width() != before.width() || entry->rect.height() != before.height();
  if (resized) entry->surface.resize(entry->rect.width(), entry->rect.height());
  window_placement applied{window, entry->rect.left, entry->rect.top, entry->rect.width(), entry->rect.height(), 0};
  call_procedure(window, msg_window_pos_changed, 0, reinterpret_cast<int64_t>(&applied));
  if (resized) {
    invalidate(window);
    call_procedure(window, msg_size, 0, point_lparam(applied.width, applied.height));
  }
}

std::vector<window_handle> window_system::z_order() const { return z_; }

void window_system::bring_to_top(window_handle window) {
  if (window == main_ || !find(window)) return;
  auto at = std::find(z_.begin(), z_.end(), window);
  // Moves one handle to the front and keeps the order of the rest: {a, b, c, main} with c becomes
  // {c, a, b, main}.
  std::rotate(z_.begin(), at, at + 1);
}

window_handle window_system::window_at(int32_t x, int32_t y) const {
  for (window_handle window : z_) {
    const window_entry* entry = find(window);
    if (entry && entry->visible && entry->rect.contains(x, y)) return window;
  }
  // The main window takes the points the loop missed even while it is not visible; 0 means the
  // point lies outside it too.
  const window_entry* main_entry = find(main_);
  return main_entry && main_entry->rect.contains(x, y) ? main_ : 0;
}

// The pointer leads into the slot's entry, so it must not be kept past the window's destruction,
// when the slot may go to another window.
bgra_surface* window_system::surface(window_handle window) {
  window_entry* entry = find(window);
  return entry ? &entry->surface : nullptr;
}

void window_system::set_alpha(window_handle window, uint8_t value) {
  window_entry* entry = find(window);
  if (!entry || entry->alpha == value) return;
  entry->alpha = value;
  invalidate(window);
}

uint8_t window_system::alpha(window_handle window) const {
  const window_entry* entry = find(window);
  return entry ? entry->alpha : 0;
}

// A handle that is no longer alive yields 0, so callers need not check first. A window without a
// procedure gets default_procedure.
int64_t window_system::call_procedure(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  window_entry* entry = find(window);
  if (!entry) return 0;
  window_procedure procedure = entry->procedure;  // the window may go during its own call
  if (!procedure) return default_procedure(window, message, wparam, lparam);
  return procedure(*this, window, message, wparam, lparam);
}

// On the window thread this is a plain nested call that bypasses the queues. Another thread queues
// its request and blocks until run_sent_messages has answered it, so it depends on the window
// thread fetching messages.
int64_t window_system::send(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  if (on_window_thread()) return call_procedure(window, message, wparam, lparam);
#ifdef TAVRIN_TEST_HOOKS
  // The window thread may need that same lock before it can answer, and then both threads would
  // wait forever.
  if (const char* lock = innermost_held_lock()) {
    std::string text = std::string("a message sent to the window thread while holding the lock ") + lock;
    program_error(text.c_str());
  }
#endif
  pending_send waiting;
  waiting.message = {window, message, wparam, lparam};
  std::unique_lock<std::mutex> hold(mutex_);
  if (!find(window)) return 0;
  sent_.push_back(&waiting);
  hold.unlock();
  host_.wake();
  hold.lock();
  // The answer may arrive between unlock and lock above. The predicate is tested before sleeping,
  // so that early notification is not lost, and a spurious wakeup just waits again.
  waiting.finished.wait(hold, [&] { return waiting.done; });
  return waiting.result;
}

// False means the window does not exist. Window 0 is accepted: such a message comes out of
// get_message, but dispatch ignores it.
bool window_system::post(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (window != 0 && !find(window)) return false;
    posted_.push_back({window, message, wparam, lparam});
  }
  if (!on_window_thread()) host_.wake();
  return true;
}

// Quitting is a flag, not a queue entry, so messages already posted still come out first. A second
// call just replaces the code.
void window_system::post_quit(int32_t code) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_posted_ = true;
    quit_code_ = code;
  }
  if (!on_window_thread()) host_.wake();
}

void window_system::wake() { host_.wake(); }

int64_t window_system::default_procedure(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  switch (message) {
    case msg_nc_hit_test:
      return rect(window).contains(lparam_x(lparam), lparam_y(lparam)) ? hit_client : hit_nowhere;
    case msg_paint:
      // Clears the update area. Without this take_paint would offer the same window again and
      // again.
      begin_paint(window);
      return 0;
    case msg_set_cursor:
      if ((lparam & 0xFFFF) == hit_client) set_cursor(system_cursor::arrow);
      return 0;
    case msg_nc_lbutton_down:
      // The border codes run without gaps from hit_left (10) to hit_bottom_right (17), so a range
      // test covers them.
      if (int64_t(wparam) == hit_caption || (int64_t(wparam) >= hit_left && int64_t(wparam) <= hit_bottom_right))
        start_move_size_loop(window, int64_t(wparam));
      return 0;
    case msg_sys_command:
      // The low four bits are ignored: 0xF063 counts as system_command_close too.
      if ((wparam & 0xFFF0) == system_command_close) send(window, msg_close, 0, 0);
      return 0;
    case msg_close:
      destroy_window(window);
      return 0;
    case msg_erase_background:
      return 1;
    default:
      return 0;
  }
}

void window_system::run_sent_messages() {
  for (;;) {
    pending_send* waiting = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (sent_.empty()) return;
      waiting = sent_.front();
      sent_.pop_front();
    }
    const queued_message& m = waiting->message;
    // Runs without mutex_, which is not recursive, because the procedure may call post or create
    // windows, and these lock it.
    int64_t result = call_procedure(m.window, m.message, m.wparam, m.lparam);
    // Held through notify_all: the sender cannot leave its wait, and so end the life of *waiting,
    // before this lock is released.
    std::lock_guard<std::mutex> hold(mutex_);
    waiting->result = result;
    waiting->done = true;
    waiting->finished.notify_all();
  }
}

bool window_system::take_posted(queued_message& out) {
  std::lock_guard<std::mutex> hold(mutex_);
  while (!posted_.empty()) {
    out = posted_.front();
    posted_.pop_front();
    // Messages to windows that have died are dropped here, so the loop may empty the queue without
    // a result.
    if (out.window == 0 || find(out.window)) return true;
  }
  if (!quit_posted_) return false;
  // Reached once posted_ is empty, but still ahead of input, paint and timers. The flag stays set,
  // so later fetches report quit again. The code is sign-extended: -1 fills all 64 bits of wparam.
  out = {0, msg_quit, uint64_t(int64_t(quit_code_)), 0};
  return true;
}

// Waits at most timeout_ms for the first record, then takes whatever else is ready without
// waiting.
void window_system::collect_host_input(uint32_t timeout_ms) {
  input_record record;
  while (host_.wait_input(record, timeout_ms)) {
    host_records_.push_back(std::move(record));
    timeout_ms = 0;
  }
}

void window_system::queue_input_message(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  if (window) input_messages_.push_back({window, message, wparam, lparam});
}

bool window_system::take_input(queued_message& out) {
  for (;;) {
    while (!input_messages_.empty()) {
      out = input_messages_.front();
      input_messages_.pop_front();
      if (find(out.window)) return true;
    }
    // A further record is translated only when the messages of earlier ones are used up, so their
    // handlers can run first. The loop then looks at the queue again, as a record need not yield a
    // message.
    if (host_records_.empty()) return false;
    input_record record = std::move(host_records_.front());
    host_records_.pop_front();
    translate(std::move(record));
  }
}

// Paint messages are not queued but derived from the update areas, topmost window first, so
// several invalidations before a paint merge into one message.
bool window_system::take_paint(queued_message& out) {
  for (window_handle window : z_) {
    const window_entry* entry = find(window);
    if (entry && entry->visible && !entry->update.empty()) {
      out = {window, msg_paint, 0, 0};
      return true;
    }
  }
  return false;
}

bool window_system::take_timer(queued_message& out) {
  uint32_t time = now();
  for (size_t i = 0; i < timers_.size(); ++i) {
    timer_entry& timer = timers_[i];
    if (tick_before(time, timer.due)) continue;
    out = {timer.window, msg_timer, timer.id, 0};
    if (timer.once)
      timers_.erase(timers_.begin() + std::ptrdiff_t(i));
    else
      timer.due = time + timer.period_ms;
    return true;
  }
  return false;
}

// Without timers the result is 0x7FFFFFFF ms, about 24 days. The unsigned subtraction holds across
// a wrap of the counter: due 0x10 at time 0xFFFFFFF0 gives 0x20.
uint32_t window_system::next_timer_delay() const {
  uint32_t time = now();
  uint32_t delay = 0x7FFFFFFF;
  for (const timer_entry& timer : timers_) {
    if (!tick_before(time, timer.due)) return 0;
    delay = std::min(delay, timer.due - time);
  }
  return delay;
}

bool window_system::take_ready(queued_message& out) {
  run_sent_messages();
  collect_host_input(0);
  // The order is the priority: a later source is asked only when the earlier ones have nothing, so
  // a steady flow of posted messages holds back input, paint and timers.
  return take_posted(out) || take_input(out) || take_paint(out) || take_timer(out);
}

// Blocks until a message is ready, sleeping no longer than the next timer allows. False means
// msg_quit, with the code in out.wparam.
bool window_system::get_message(queued_message& out) {
  for (;;) {
    if (take_ready(out)) return out.message != msg_quit;
    collect_host_input(next_timer_delay());
  }
}

bool window_system::peek_message(queued_message& out) { return take_ready(out); }

int64_t window_system::dispatch(const queued_message& message) {
  if (message.window == 0) return 0;
  return call_procedure(message.window, message.message, message.wparam, message.lparam);
}

void window_system::drain() {
  queued_message message;
  while (peek_message(message)) {
    // Stopping here does not swallow the quit, since the flag remains for the caller's own message
    // loop.
    if (message.message == msg_quit) return;
    dispatch(message);
  }
}

void window_system::set_timer(window_handle window, uint64_t id, uint32_t period_ms, bool once) {
  if (!find(window)) return;
  // Keeps one timer per window and id, so setting it again restarts the period.
  kill_timer(window, id);
  timers_.push_back({window, id, period_ms, now() + period_ms, once});
}

void window_system::kill_timer(window_handle window, uint64_t id) {
  std::erase_if(timers_, [&](const timer_entry& t) { return t.window == window && t.id == id; });
}

// Window 0 leaves no window active. The old window hears first, then the new one, then the focus
// follows. active_ is set before the calls, so the procedures already see the new state.
void window_system::activate(window_handle window, bool by_click) {
  if (window == active_ || (window && !find(window))) return;
  window_handle previous = active_;
  active_ = window;
  if (window) {
    last_active_ = window;
    bring_to_top(window);
  }
  if (previous && find(previous)) {
    call_procedure(previous, msg_nc_activate, 0, int64_t(window));
    call_procedure(previous, msg_activate, activation_inactive, int64_t(window));
  }
  if (window) {
    call_procedure(window, msg_nc_activate, 1, int64_t(previous));
    call_procedure(window, msg_activate, by_click ? activation_click : activation_active, int64_t(previous));
  }
  window_handle lost = focus_;
  if (lost == window) return;
  focus_ = window;
  if (lost && find(lost)) call_procedure(lost, msg_kill_focus, window, 0);
  // The handler of msg_kill_focus may have moved the focus on; the window is then not told that it
  // has it.
  if (window && focus_ == window) call_procedure(window, msg_set_focus, lost, 0);
}

void window_system::set_active_window(window_handle window) { activate(window, false); }

// A handle that is not alive clears the capture instead of leaving the old one.
void window_system::set_capture(window_handle window) { capture_ = find(window) ? window : 0; }

void window_system::release_capture() { capture_ = 0; }

void window_system::track_mouse_leave(window_handle window) {
  if (find(window)) tracked_ = window;
}

// Two areas are kept: update leads to msg_paint and is cleared by begin_paint, while dirty is kept
// until take_dirty collects it.
void window_system::invalidate(window_handle window) {
  window_entry* entry = find(window);
  if (!entry) return;
  entry->update = {0, 0, entry->rect.width(), entry->rect.height()};
  entry->dirty = entry->update;
}

void window_system::invalidate(window_handle window, const window_rect& area) {
  window_entry* entry = find(window);
  if (!entry) return;
  // The area is window-relative, so it is clipped to 0..width and 0..height; one wholly outside
  // changes nothing.
  window_rect clipped{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, entry->rect.width()),
                      std::min(area.bottom, entry->rect.height())};
  if (clipped.empty()) return;
  entry->update = united(entry->update, clipped);
  entry->dirty = united(entry->dirty, clipped);
}

window_rect window_system::take_dirty(window_handle window) {
  window_entry* entry = find(window);
  if (!entry) return {};
  window_rect area = entry->dirty;
  entry->dirty = {};
  return area;
}

window_rect window_system::begin_paint(window_handle window) {
  window_entry* entry = find(window);
  if (!entry) return {};
  window_rect area = entry->update;
  // Cleared before the drawing is done, so an invalidation made while painting leads to another
  // msg_paint.
  entry->update = {};
  return area;
}

window_rect window_system::update_rect(window_handle window) const {
  const window_entry* entry = find(window);
  return entry ? entry->update : window_rect{};
}

// There is one caret for all windows. A new one replaces the old and starts hidden at 0, 0.
void window_system::create_caret(window_handle window, int32_t width, int32_t height) {
  if (!find(window)) return;
  caret_ = {window, 0, 0, width, height, false};
}

void window_system::set_caret_pos(int32_t x, int32_t y) {
  if (!caret_.window) return;
  caret_.x = x;
  caret_.y = y;
  // Invalidating the whole window covers both the old and the new position.
  invalidate(caret_.window);
}

void window_system::show_caret(bool shown) {
  if (!caret_.window || caret_.shown == shown) return;
  caret_.shown = shown;
  invalidate(caret_.window);
}

void window_system::destroy_caret() {
  // Must come before the reset, which forgets the window that has to be redrawn.
  if (caret_.window) invalidate(caret_.window);
  caret_ = {};
}

void window_system::set_cursor(system_cursor cursor) {
  cursor_ = cursor;
  host_.set_cursor(cursor);
}

// Each call removes one path, oldest first; an empty string means none is left.
std::string window_system::take_dropped_file() {
  if (dropped_files_.empty()) return {};
  std::string path = std::move(dropped_files_.front());
  dropped_files_.pop_front();
  return path;
}

}  // namespace tavrin
