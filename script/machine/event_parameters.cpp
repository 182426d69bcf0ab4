#include "script/machine/event_parameters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/script_items.h"
#include "server/core/tables/layout_script_queue3.h"

namespace tavrin {
namespace {

using script::address_word;
using script::segment_state;

// One step of an event's parameter hand-over.
enum class step_kind : uint8_t {
  none,
  value_i32,   // push the i32 at offset
  value_byte,  // push the byte at offset
  key,         // push the address of the key copy
  text,        // copy a u16-counted text (at most `limit` units), push its address
  text_field,  // as text, copying the whole fixed field of 2 + 2 x limit bytes
  text8,       // widen an 8-bit text of up to `limit` bytes ending at its first zero
  block8,      // copy 8 bytes, push their address
  char_text,   // the byte at offset as a one-unit text, empty when 0
};

struct step {
  step_kind kind = step_kind::none;
  uint16_t offset = 0;
  uint16_t limit = 0;
};

constexpr step value(uint16_t at) { return {step_kind::value_i32, at, 0}; }
constexpr step byte_value(uint16_t at) { return {step_kind::value_byte, at, 0}; }
constexpr step key_address() { return {step_kind::key, 0, 0}; }
constexpr step text(uint16_t at, uint16_t limit) { return {step_kind::text, at, limit}; }
constexpr step text_field(uint16_t at, uint16_t limit) { return {step_kind::text_field, at, limit}; }
constexpr step text8(uint16_t at) { return {step_kind::text8, at, 32}; }
constexpr step block8(uint16_t at) { return {step_kind::block8, at, 0}; }
constexpr step char_text(uint16_t at) { return {step_kind::char_text, at, 0}; }

constexpr uint16_t long_text = 1024;
using steps = std::array<step, 6>;

// The hand-over of each event, in push order, by event number.
constexpr std::array<steps, 30> event_steps = {{
    {},                                                                     // 0 START
    {value(16)},                                                            // 1 TIMER
    {},                                                                     // 2 TOUCH
    {},                                                                     // 3 SERVER_RESTART
    {value(16), text(20, long_text)},                                       // 4 MESSAGE_RECEIVED
    {},                                                                     // 5 CLICK_AVATAR
    {},                                                                     // 6 COLLISION
    {key_address(), text(16, long_text)},                                   // 7 LISTEN
    {key_address(), value(16)},                                             // 8 MENU_SELECTED
    {text_field(16, 50), text(118, long_text)},                             // 9 INVENTORY_DATA_ARRIVED
    {text(16, long_text)},                                                  // 10 TCP_RECEIVED
    {},                                                                     // 11 TCP_DISCONNECTED
    {},                                                                     // 12 IMAGE_DROPPED
    {key_address(), value(16), text8(20)},                                  // 13 MONEY_RECEIVED
    {value(16)},                                                            // 14 CHILD_DIED
    {key_address(), text(16, 32)},                                          // 15 DETACHED
    {block8(16)},                                                           // 16 VEHICLE_CHANGED
    {},                                                                     // 17 ITEMS_CHANGED
    {},                                                                     // 18 COLLISION_VEHICLE_AVATAR
    {},                                                                     // 19 COLLISION_VEHICLE_VEHICLE
    {byte_value(16)},                                                       // 20 OWNER_LOGIN
    {key_address()},                                                        // 21 AVATAR_UNSITS
    {},                                                                     // 22 COLLISION_VEHICLE_OBJECT
    {value(16), block8(2086), text(20, long_text)},                         // 23 TAVRIN_MESSAGE_RECEIVED
    {key_address(), value(16)},                                             // 24 SHOT
    {key_address(), value(16)},                                             // 25 DAMAGE
    {text8(16), key_address(), block8(48), value(56)},                      // 26 APP_RESPONSE
    {text8(16), key_address(), byte_value(48)},                             // 27 APP_FRIEND
    {key_address(), value(16), value(20), value(24), char_text(28)},        // 28 CONTROL_KEYS
    {byte_value(16), value(17), value(21), value(25), value(29)},           // 29 CAMERA_FOCUS
}};

// The hand-over under construction: what is checked before anything is
// written, so that a refused event leaves the blocks as they were.
// INVENTORY_DATA_ARRIVED copies the most: a 50-unit field and a long text.
static_assert(avatar_key_scan_offset - event_copies_offset >= (2 + 2 * 50) + (2 + 2 * long_text));

struct hand_over {
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // the bytes the producer gave; zeros follow
  uint8_t copies[avatar_key_scan_offset - event_copies_offset];  // the first `copied` bytes
  uint32_t copied = 0;
  uint32_t values[8];  // the first value_count
  uint32_t value_count = 0;
  uint32_t addresses[8];  // the first address_count
  uint32_t address_count = 0;
  const char* fault = nullptr;

  uint8_t byte(uint32_t at) const { return at < length ? data[at] : 0; }
  uint32_t u32(uint32_t at) const {
    return uint32_t{byte(at)} | uint32_t{byte(at + 1)} << 8 | uint32_t{byte(at + 2)} << 16 |
           uint32_t{byte(at + 3)} << 24;
  }
};

void refuse(hand_over& h, const char* what) {
  if (!h.fault) h.fault = what;
}

// Appends bytes to the copies: their address.
uint32_t append_copy(hand_over& h, const uint8_t* bytes, uint32_t size) {
  if (size > sizeof h.copies - h.copied) {
    refuse(h, "copies overflow the event area");
    return 0;
  }
  std::memcpy(h.copies + h.copied, bytes, size);
  const uint32_t address = address_word(segment_state, event_copies_offset + h.copied);
  h.copied += size;
  return address;
}

void push_value(hand_over& h, uint32_t v) { h.values[h.value_count++] = v; }
void push_address(hand_over& h, uint32_t a) { h.addresses[h.address_count++] = a; }

// Appends `size` parameter bytes from `at` (zeros past the given length).
uint32_t append_parameters(hand_over& h, uint32_t at, uint32_t size) {
  if (at + size <= h.length) return append_copy(h, h.data + at, size);
  uint8_t bytes[2 + 2 * 1024];
  for (uint32_t i = 0; i < size && i < sizeof bytes; ++i) bytes[i] = h.byte(at + i);
  if (size > sizeof bytes) {
    refuse(h, "copy larger than a text");
    return 0;
  }
  return append_copy(h, bytes, size);
}

void hand_text(hand_over& h, const step& s, bool whole_field) {
  if (uint32_t{s.offset} + 2 > h.length) return refuse(h, "text outside the parameters");
  const uint32_t units = uint32_t{h.byte(s.offset)} | uint32_t{h.byte(s.offset + 1)} << 8;
  if (units > s.limit) return refuse(h, "text longer than its limit");
  const uint32_t size = whole_field ? 2 + 2 * uint32_t{s.limit} : 2 + 2 * units;
  if (s.offset + 2 + 2 * units > h.length) return refuse(h, "text longer than the parameters");
  if (s.offset + size > script_event_parameters_max) return refuse(h, "text field outside the block");
  push_address(h, append_parameters(h, s.offset, size));
}

void hand_text8(hand_over& h, const step& s) {
  uint8_t widened[2 + 2 * 32] = {};
  uint32_t units = 0;
  while (units < s.limit && h.byte(s.offset + units) != 0) {
    put_u16le(widened + 2 + 2 * units, h.byte(s.offset + units));
    ++units;
  }
  put_u16le(widened, uint16_t(units));
  push_address(h, append_copy(h, widened, 2 + 2 * units));
}

// One step; inlined with the event's steps, whose kinds are then known.
[[gnu::always_inline]] inline void hand_step(hand_over& h, const step& s) {
  switch (s.kind) {
    case step_kind::none: return;
    case step_kind::value_i32: return push_value(h, h.u32(s.offset));
    case step_kind::value_byte: return push_value(h, h.byte(s.offset));
    case step_kind::key: return push_address(h, address_word(segment_state, event_key_offset));
    case step_kind::text: return hand_text(h, s, false);
    case step_kind::text_field: return hand_text(h, s, true);
    case step_kind::text8: return hand_text8(h, s);
    case step_kind::block8: return push_address(h, append_parameters(h, s.offset, 8));
    case step_kind::char_text: {
      uint8_t one[4] = {};
      const uint8_t character = h.byte(s.offset);
      const uint32_t units = character != 0 ? 1 : 0;
      put_u16le(one, uint16_t(units));
      put_u16le(one + 2, character);
      return push_address(h, append_copy(h, one, 2 + 2 * units));
    }
  }
}

// The steps of one event, each with its kind known where it is compiled.
template <size_t event, size_t... k>
void hand_event_steps(hand_over& h, std::index_sequence<k...>) {
  (hand_step(h, event_steps[event][k]), ...);
}
template <size_t event>
void hand_event(hand_over& h) {
  hand_event_steps<event>(h, std::make_index_sequence<std::tuple_size_v<steps>>{});
}

using event_hand_over = void (*)(hand_over&);
template <size_t... event>
constexpr std::array<event_hand_over, sizeof...(event)> hand_over_table(std::index_sequence<event...>) {
  return {hand_event<event>...};
}
constexpr std::array<event_hand_over, event_steps.size()> event_hand_overs =
    hand_over_table(std::make_index_sequence<event_steps.size()>{});

// The image's stack places; false when the pushes do not fit.
bool stacks_hold(const hand_over& h, std::span<const uint8_t> image, const running_script& instance) {
  using namespace script;
  const uint64_t value_base = get_u32le(image.data() + header_value_stack_offset);
  const uint64_t value_cells = get_u32le(image.data() + header_value_stack_cells);
  const uint64_t address_base = get_u32le(image.data() + header_address_stack_offset);
  const uint64_t address_cells = get_u32le(image.data() + header_address_stack_cells);
  return h.value_count <= value_cells && h.address_count <= address_cells &&
         value_base + 4 * uint64_t{h.value_count} <= event_area_offset &&
         address_base + 4 * uint64_t{h.address_count} <= instance.params->size();
}

[[gnu::noinline, gnu::cold]] push_result refuse_event(uint32_t event, const char* fault) {
  write_trace("error: push_event_parameters() : event %u refused : %s\n", event, fault);
  return push_result::refused;
}

}  // namespace

// On a cache line of its own, as the run's entry (run_pcode).
[[gnu::aligned(64)]] push_result push_event_parameters(const running_script& instance, uint32_t event,
                                  std::span<const uint8_t> parameters) {
  using namespace script;
  const std::vector<uint8_t>& image = *instance.code;
  const uint16_t entry = event_entry(event, image);
  if (entry == 0 || event >= event_steps.size()) return push_result::no_handler;
  hand_over h;
  h.data = parameters.data();
  h.length = uint32_t(std::min<size_t>(parameters.size(), script_event_parameters_max));
  event_hand_overs[event](h);
  if (!h.fault && !stacks_hold(h, image, instance)) refuse(h, "parameters overflow the stacks");
  if (h.fault) [[unlikely]]
    return refuse_event(event, h.fault);
  uint8_t* state = instance.state->data();
  uint8_t* params = instance.params->data();
  std::memset(state, 0, saved_registers_size);
  put_u32le(state + register_pc, entry);
  if (h.length >= 16) {
    std::memcpy(state + event_key_offset, h.data, 16);
  } else {
    for (uint32_t i = 0; i < 16; ++i) state[event_key_offset + i] = h.byte(i);
  }
  std::memcpy(state + event_copies_offset, h.copies, h.copied);
  std::memset(state + avatar_key_scan_offset, 0, sitter_cursor_offset - avatar_key_scan_offset);
  put_u32le(state + sitter_cursor_offset, 0);
  const uint32_t value_base = get_u32le(image.data() + header_value_stack_offset);
  for (uint32_t i = 0; i < h.value_count; ++i) put_u32le(state + value_base + 4 * i, h.values[i]);
  const uint32_t address_base = get_u32le(image.data() + header_address_stack_offset);
  for (uint32_t i = 0; i < h.address_count; ++i)
    put_u32le(params + address_base + 4 * i, h.addresses[i]);
  put_u32le(state + register_value_height, h.value_count);
  put_u32le(state + register_address_height, h.address_count);
  return push_result::pushed;
}

}  // namespace tavrin
