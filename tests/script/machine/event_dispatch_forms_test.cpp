// The quicker forms of an event's start compared with the forms they
// replaced, kept here whole: the parameter hand-over (every byte of both
// blocks, and the result, over every event and hostile parameters) and the
// string comparison (every relation mask over strings that differ at every
// place, in either byte of a unit).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/bytes.h"
#include "machine_test_support.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/event_parameters.h"
#include "script/machine/script_items.h"
#include "server/core/tables/layout_script_queue3.h"
#include "test_assembler.h"

namespace tavrin::script::testing {
namespace {

// --- the hand-over as it was: each step read from the table at run time ---

namespace previous {

// Compares the current event hand-over and string comparison with reference forms held in
// `previous`. There, each event's steps are collected in a hand_over, and the state and parameter
// blocks are written only if no step was refused. The first test gives both hand-overs identical
// randomly filled blocks and the same parameters, then compares the result and both blocks whole.
// The second runs P_CMP_STR on strings with a planted difference and checks the flag against
// unit_order. The random generators have fixed seeds, so a failure can be repeated.
enum class step_kind : uint8_t { none, value_i32, value_byte, key, text, text_field, text8, block8, char_text };

struct step {
  step_kind kind = step_kind::none;
  uint16_t offset = 0;
  // For texts this is the largest count of units; for text8 the largest count of bytes. The other
  // kinds don't use it.
  uint16_t limit = 0;
};

constexpr step value(uint16_t at) { return {step_kind::value_i32, at, 0}; }
constexpr step byte_value(uint16_t at) { return {step_kind::value_byte, at, 0}; }
constexpr step key_address() { return {step_kind::key, 0, 0}; }
constexpr step text(uint16_t at, uint16_t limit) { return {step_kind::text, at, limit}; }
// Copies the whole field of 2 + 2 * limit bytes whatever its count says, while `text` copies just
// the units in use.
constexpr step text_field(uint16_t at, uint16_t limit) { return {step_kind::text_field, at, limit}; }
constexpr step text8(uint16_t at) { return {step_kind::text8, at, 32}; }
constexpr step block8(uint16_t at) { return {step_kind::block8, at, 0}; }
constexpr step char_text(uint16_t at) { return {step_kind::char_text, at, 0}; }

constexpr uint16_t long_text = 1024;
using steps = std::array<step, 6>;

// Indexed by event number; a step's place in the row is the order in which it is pushed, and
// unused places stay `none`. Offsets follow from the fields before them: in event 9 the 50-unit
// field at 16 takes 2 + 100 bytes, so the next text starts at 118.
constexpr std::array<steps, 30> event_steps = {{
    {},
    {value(16)},
    {},
    {},
    {value(16), text(20, long_text)},
    {},
    {},
    {key_address(), text(16, long_text)},
    {key_address(), value(16)},
    {text_field(16, 50), text(118, long_text)},
    {text(16, long_text)},
    {},
    {},
    {key_address(), value(16), text8(20)},
    {value(16)},
    {key_address(), text(16, 32)},
    {block8(16)},
    {},
    {},
    {},
    {byte_value(16)},
    {key_address()},
    {},
    {value(16), block8(2086), text(20, long_text)},
    {key_address(), value(16)},
    {key_address(), value(16)},
    {text8(16), key_address(), block8(48), value(56)},
    {text8(16), key_address(), byte_value(48)},
    {key_address(), value(16), value(20), value(24), char_text(28)},
    {byte_value(16), value(17), value(21), value(25), value(29)},
}};

// Everything an event pushes is gathered here first, so a refusal found at a late step leaves the
// script's blocks unchanged. Only the first `copied` bytes of `copies` have meaning.
struct hand_over {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t copies[avatar_key_scan_offset - event_copies_offset];
  uint32_t copied = 0;
  uint32_t values[8] = {};
  uint32_t value_count = 0;
  uint32_t addresses[8] = {};
  uint32_t address_count = 0;
  const char* fault = nullptr;

  // Bytes past the given length read as 0, so short parameters are no fault for plain values: with
  // 18 bytes given, a value at 16 has its two real low bytes and zeros above.
  uint8_t byte(uint32_t at) const { return at < length ? data[at] : 0; }
  uint32_t u32(uint32_t at) const {
    return uint32_t{byte(at)} | uint32_t{byte(at + 1)} << 8 | uint32_t{byte(at + 2)} << 16 |
           uint32_t{byte(at + 3)} << 24;
  }
};

void refuse(hand_over& h, const char* what) {
  // The first fault is kept. Later steps still run, but their results are dropped with the rest.
  if (!h.fault) h.fault = what;
}

uint32_t append_copy(hand_over& h, const uint8_t* bytes, uint32_t size) {
  // Compared with the room left, not by adding to `copied`; `copied` never exceeds the buffer, so
  // the subtraction can't wrap.
  if (size > sizeof h.copies - h.copied) {
    refuse(h, "copies overflow the event area");
    return 0;
  }
  std::memcpy(h.copies + h.copied, bytes, size);
  // The address already names the final place in the state block, although the bytes arrive there
  // only when the push is accepted. The copies must therefore be written as one piece at
  // event_copies_offset.
  const uint32_t address = address_word(segment_state, event_copies_offset + h.copied);
  h.copied += size;
  return address;
}

// There is no bounds check because an event has at most six steps and each pushes at most one
// word, while both arrays hold eight.
void push_value(hand_over& h, uint32_t v) { h.values[h.value_count++] = v; }
void push_address(hand_over& h, uint32_t a) { h.addresses[h.address_count++] = a; }

// Copies straight from the parameters when all bytes are there, otherwise through a buffer that
// fills the rest with zeros. A 102-byte field at 16 with 60 bytes given takes 44 real bytes and 58
// zeros.
uint32_t append_parameters(hand_over& h, uint32_t at, uint32_t size) {
  if (at + size <= h.length) return append_copy(h, h.data + at, size);
  // Room for a count and 1024 units, the longest text in the table. The loop stops at the buffer's
  // end, so a larger size is refused without having been written past it.
  uint8_t bytes[2 + 2 * 1024];
  for (uint32_t i = 0; i < size && i < sizeof bytes; ++i) bytes[i] = h.byte(at + i);
  if (size > sizeof bytes) {
    refuse(h, "copy larger than a text");
    return 0;
  }
  return append_copy(h, bytes, size);
}

void hand_text(hand_over& h, const step& s, bool whole_field) {
  // The two count bytes have to be present before they can be believed; byte() would otherwise
  // turn a missing count into an empty text.
  if (uint32_t{s.offset} + 2 > h.length) return refuse(h, "text outside the parameters");
  const uint32_t units = uint32_t{h.byte(s.offset)} | uint32_t{h.byte(s.offset + 1)} << 8;
  if (units > s.limit) return refuse(h, "text longer than its limit");
  const uint32_t size = whole_field ? 2 + 2 * uint32_t{s.limit} : 2 + 2 * units;
  // The units in use must lie within the bytes given. The unused rest of a whole field may run
  // past them and is zero-filled, but the next check keeps it inside the largest parameter block.
  if (s.offset + 2 + 2 * units > h.length) return refuse(h, "text longer than the parameters");
  if (s.offset + size > script_event_parameters_max) return refuse(h, "text field outside the block");
  push_address(h, append_parameters(h, s.offset, size));
}

// Widens single bytes to two-byte units behind a count, stopping at a zero byte, at the limit of
// 32 or at the end of the parameters. "ab" becomes a count of 2 and two units, 6 bytes in all.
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

void hand_step(hand_over& h, const step& s) {
  switch (s.kind) {
    case step_kind::none: return;
    case step_kind::value_i32: return push_value(h, h.u32(s.offset));
    case step_kind::value_byte: return push_value(h, h.byte(s.offset));
    // The key isn't copied per step: its address is a fixed place in the state block, which the
    // push fills from the first 16 parameter bytes.
    case step_kind::key: return push_address(h, address_word(segment_state, event_key_offset));
    case step_kind::text: return hand_text(h, s, false);
    case step_kind::text_field: return hand_text(h, s, true);
    case step_kind::text8: return hand_text8(h, s);
    case step_kind::block8: return push_address(h, append_parameters(h, s.offset, 8));
    case step_kind::char_text: {
      uint8_t one[4] = {};
      const uint8_t character = h.byte(s.offset);
      // A zero character becomes an empty text of 2 bytes, any other a text of one unit in 4
      // bytes.
      const uint32_t units = character != 0 ? 1 : 0;
      put_u16le(one, uint16_t(units));
      put_u16le(one + 2, character);
      return push_address(h, append_copy(h, one, 2 + 2 * units));
    }
  }
}

// Checks both the cell counts and the places: values must end before the event area of the state
// block, addresses within the parameter block. The sums are 64-bit, so a huge base in the header
// can't wrap round and pass. With the value base 8 bytes before the event area, two values fit and
// a third is refused.
bool stacks_hold(const hand_over& h, std::span<const uint8_t> image, const running_script& instance) {
  const uint64_t value_base = get_u32le(image.data() + header_value_stack_offset);
  const uint64_t value_cells = get_u32le(image.data() + header_value_stack_cells);
  const uint64_t address_base = get_u32le(image.data() + header_address_stack_offset);
  const uint64_t address_cells = get_u32le(image.data() + header_address_stack_cells);
  return h.value_count <= value_cells && h.address_count <= address_cells &&
         value_base + 4 * uint64_t{h.value_count} <= event_area_offset &&
         address_base + 4 * uint64_t{h.address_count} <= instance.params->size();
}

push_result push_event_parameters(const running_script& instance, uint32_t event, std::span<const uint8_t> parameters) {
  const std::vector<uint8_t>& image = *instance.code;
  const uint16_t entry = event_entry(event, image);
  // An entry of 0 means the script has no such handler. Events beyond the table end the same way,
  // even if the image has an entry for them.
  if (entry == 0 || event >= event_steps.size()) return push_result::no_handler;
  hand_over h;
  h.data = parameters.data();
  h.length = uint32_t(std::min<size_t>(parameters.size(), script_event_parameters_max));
  for (const step& s : event_steps[event]) hand_step(h, s);
  // Checked once all steps are collected, as the final counts are needed, and before the first
  // write below.
  if (!h.fault && !stacks_hold(h, image, instance)) refuse(h, "parameters overflow the stacks");
  if (h.fault) return push_result::refused;
  uint8_t* state = instance.state->data();
  uint8_t* params = instance.params->data();
  std::memset(state, 0, saved_registers_size);
  put_u32le(state + register_pc, entry);
  for (uint32_t i = 0; i < 16; ++i) state[event_key_offset + i] = h.byte(i);
  // Just the bytes in use are written; the rest of the copies area keeps its old content, which
  // the test compares too.
  std::memcpy(state + event_copies_offset, h.copies, h.copied);
  std::memset(state + avatar_key_scan_offset, 0, sitter_cursor_offset - avatar_key_scan_offset);
  put_u32le(state + sitter_cursor_offset, 0);
  const uint32_t value_base = get_u32le(image.data() + header_value_stack_offset);
  // The value stack may overlap the registers, as one of the test's layouts does, so the order of
  // writes shows in the result: registers cleared, pc, values, and the two heights last.
  for (uint32_t i = 0; i < h.value_count; ++i) put_u32le(state + value_base + 4 * i, h.values[i]);
  const uint32_t address_base = get_u32le(image.data() + header_address_stack_offset);
  for (uint32_t i = 0; i < h.address_count; ++i) put_u32le(params + address_base + 4 * i, h.addresses[i]);
  put_u32le(state + register_value_height, h.value_count);
  put_u32le(state + register_address_height, h.address_count);
  return push_result::pushed;
}

// The string comparison as it was: unit by unit.
int unit_order(const uint8_t* x, uint32_t length_a, const uint8_t* y, uint32_t length_b) {
  int order = 0;
  // If either pointer is null no unit is read and the lengths alone decide.
  for (uint32_t i = 0; x && y && order == 0 && i < std::min(length_a, length_b); i++) {
    const uint16_t p = get_u16le(x + 2 * size_t{i}), q = get_u16le(y + 2 * size_t{i});
    order = p < q ? -1 : p > q ? 1 : 0;
  }
  // With all common units equal, the shorter string comes first; equal lengths give 0.
  if (order == 0) order = length_a < length_b ? -1 : length_a > length_b ? 1 : 0;
  return order;
}

}  // namespace previous

// An image of only a header and an entry table: `entries` events, each
// with an entry but those in `missing`, and the stacks where given.
std::vector<uint8_t> header_image(uint32_t entries, uint32_t value_base, uint32_t value_cells, uint32_t address_base,
                                  uint32_t address_cells, uint32_t missing) {
  std::vector<uint8_t> image(image_header_size + 2 * entries + 16, 0);
  put_u32le(image.data() + header_value_stack_offset, value_base);
  put_u32le(image.data() + header_value_stack_cells, value_cells);
  put_u32le(image.data() + header_address_stack_offset, address_base);
  put_u32le(image.data() + header_address_stack_cells, address_cells);
  put_u32le(image.data() + header_event_entries, entries);
  // Entries differ by event, 200 for event 0 and 290 for event 30, so a push that used the wrong
  // event's entry shows in the stored pc. A `missing` at or above `entries` leaves none out.
  for (uint32_t e = 0; e < entries; ++e)
    put_u16le(image.data() + image_header_size + 2 * e, e == missing ? 0 : uint16_t(200 + 3 * e));
  return image;
}

// Parameters for an event: random bytes of a random length, and often a
// text count at each text place of the event (within, at or past its
// limit, or past the bytes given).
std::vector<uint8_t> hostile_parameters(std::mt19937& random, uint32_t event) {
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  const uint32_t lengths[] = {0, 3, 16, 17, 20, 24, 60, 130, 2100, 2464, 2600};
  std::vector<uint8_t> p(lengths[random() % std::size(lengths)]);
  // At least a quarter of the bytes are zero, which makes zero-ended texts stop at varying
  // lengths.
  for (uint8_t& b : p) b = uint8_t(random() % 4 == 0 ? 0 : byte(random));
  if (event < previous::event_steps.size()) {
    for (const previous::step& s : previous::event_steps[event]) {
      if (s.kind != previous::step_kind::text && s.kind != previous::step_kind::text_field) continue;
      // A quarter of the counts stay random, and a count that would not fit in the bytes is
      // skipped. The second test also keeps the subtraction below from wrapping.
      if (random() % 4 == 0 || s.offset + 2u > p.size()) continue;
      // The units that fit behind the count: 60 bytes with a text at 16 leave (60 - 16 - 2) / 2 =
      // 21. Picking 21 reaches the end of the bytes and 22 goes past it.
      const uint32_t room = (uint32_t(p.size()) - s.offset - 2) / 2;
      const uint32_t picks[] = {0, 1, s.limit, s.limit + 1u, room, room + 1, uint32_t(random() % (s.limit + 2u))};
      put_u16le(p.data() + s.offset, uint16_t(picks[random() % std::size(picks)]));
    }
  }
  return p;
}

TEST(EventDispatchForms, TheHandOverLeavesEveryByteAsThePreviousForm) {
  std::mt19937 random(64);
  struct stacks {
    const char* name;
    uint32_t value_base, value_cells, address_base, address_cells;
  } const layouts[] = {
      {"roomy", 16, 64, 16, 64},
      {"one cell each", 32, 1, 8, 1},
      {"no cells", 16, 0, 0, 0},
      {"values over the registers", 4, 8, 0, 8},
      {"values at the event area", event_area_offset - 8, 8, 0, 8},
      {"addresses at the block's end", 16, 8, params_scratch_size - 8, 8},
  };
  // The blocks are made once (a fresh megabyte per case is slow under the
  // sanitizers); each case changes bytes all over them first.
  std::vector<uint8_t> state_then(state_scratch_size), params_then(params_scratch_size);
  std::vector<uint8_t> state_now, params_now;
  std::span<uint8_t> globals;
  uint32_t compared = 0, pushed = 0, refused = 0;
  for (const stacks& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Runs past both tables on purpose of coverage: `previous` has steps for events 0 to 29 and
    // the image entries for 0 to 30, so 30 has an entry but no steps and 31 has neither. Event 5
    // gets an entry of 0.
    for (uint32_t event = 0; event < 32; ++event) {
      const std::vector<uint8_t> image = header_image(
          31, layout.value_base, layout.value_cells, layout.address_base, layout.address_cells, event == 5 ? 5 : 99);
      for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(::testing::Message() << "event " << event << " round " << round);
        const std::vector<uint8_t> parameters = hostile_parameters(random, event);
        for (size_t i = 0; i < 4096; ++i) {
          state_then[random() % state_then.size()] = uint8_t(random());
          params_then[random() % params_then.size()] = uint8_t(random());
        }
        // The event area is refilled completely and the first 64 bytes below as well, since the
        // push writes there most. Old bytes that are random make a missing clear or a stray write
        // visible.
        for (size_t i = event_area_offset; i < state_then.size(); ++i) state_then[i] = uint8_t(random());
        for (size_t i = 0; i < 64; ++i) state_then[i] = uint8_t(random());
        // Both forms must start from the same bytes, so the copies are taken after the last random
        // change and before either push.
        state_now = state_then;
        params_now = params_then;
        const running_script then{&image, &globals, &state_then, &params_then};
        const running_script now{&image, &globals, &state_now, &params_now};
        const std::span<const uint8_t> given(parameters);
        const push_result expected = previous::push_event_parameters(then, event, given);
        ASSERT_EQ(push_event_parameters(now, event, given), expected);
        ASSERT_TRUE(state_now == state_then);
        ASSERT_TRUE(params_now == params_then);
        pushed += expected == push_result::pushed;
        refused += expected == push_result::refused;
        ++compared;
      }
    }
  }
  // Both ways out were taken many times.
  EXPECT_GT(pushed, compared / 4);
  // There are 6 layouts, 32 events and 8 rounds, 1536 cases, so more than 384 must be pushed and
  // more than 153 refused. Otherwise the comparison would say little about one of the two.
  EXPECT_GT(refused, compared / 10);
}

// Strings compared by P_CMP_STR under each mask: the relation the previous
// form gives, in the flag the run stores.
TEST(EventDispatchForms, StringComparisonsGiveThePreviousOrder) {
  std::mt19937 random(1604);
  // The longest string has 38 units, 2 + 76 = 78 bytes, so each fits in its 80 bytes and neither
  // reaches the other or the flag. The offsets also have to fit the one-byte operands used below.
  constexpr uint32_t a_at = 0, b_at = 80, flag_at = 160;
  test_assembler a;
  a.globals = 176;
  // The flag's address is loaded first so that it still lies under the comparison's result when
  // P_STORE_I4 needs it.
  a.op(P_LOAD_GLOBAL1).byte(flag_at).op(P_LOAD_GLOBAL1).byte(a_at).op(P_LOAD_GLOBAL1).byte(b_at);
  // The mask is the byte after the P_CMP_STR opcode. Its place is noted so the loop can change it
  // without assembling the code again.
  const uint32_t mask_at = a.here() + 1;
  a.op(P_CMP_STR).byte(compare_equal).op(P_STORE_I4).op(P_RETURN);
  raw_run run(a.image());
  // 0x0100 and 0x00FF lie in memory as 00 01 and FF 00, so comparing bytes in memory order would
  // give the opposite answer. 0xFFFF against 0 would go wrong if units were taken as signed.
  const uint16_t pairs[][2] = {{0x0061, 0x0062}, {0x0100, 0x00FF}, {0x00FF, 0x0100}, {0x1234, 0x1235}, {0xFFFF, 0x0000}};
  uint32_t cases = 0;
  for (uint32_t length_a : {0u, 1u, 3u, 4u, 5u, 8u, 17u, 38u}) {
    for (uint32_t length_b : {0u, 1u, 4u, 5u, 8u, 17u, 38u}) {
      // The last round, where differ_at equals the shorter length, plants no difference: the
      // strings are then equal or one is the start of the other.
      for (uint32_t differ_at = 0; differ_at <= std::min(length_a, length_b); ++differ_at) {
        const auto& pair = pairs[random() % std::size(pairs)];
        std::vector<uint8_t> x(2 + 2 * length_a), y(2 + 2 * length_b);
        put_u16le(x.data(), uint16_t(length_a));
        put_u16le(y.data(), uint16_t(length_b));
        for (uint32_t i = 0; i < std::max(length_a, length_b); ++i) {
          const uint16_t unit = uint16_t(random());
          if (i < length_a) put_u16le(x.data() + 2 + 2 * i, unit);
          if (i < length_b) put_u16le(y.data() + 2 + 2 * i, unit);
        }
        if (differ_at < std::min(length_a, length_b)) {
          put_u16le(x.data() + 2 + 2 * differ_at, pair[0]);
          put_u16le(y.data() + 2 + 2 * differ_at, pair[1]);
        }
        const int order = previous::unit_order(x.data() + 2, length_a, y.data() + 2, length_b);
        // Masks 1 to 7 are the non-empty mixes of three bits, so each relation is asked for alone
        // and together with others.
        for (uint8_t mask = 1; mask < 8; ++mask) {
          run.image[mask_at] = mask;
          // The previous run moved the pc on, so it is set back to the first instruction.
          put_u32le(run.state.data() + register_pc, test_assembler::code_start);
          // Bytes of longer strings from earlier rounds stay behind the new one, so a comparison
          // that read past the count would meet them.
          std::copy(x.begin(), x.end(), run.globals.begin() + a_at);
          std::copy(y.begin(), y.end(), run.globals.begin() + b_at);
          ASSERT_EQ(run.run(), SUCCESS);
          const uint32_t relation = order < 0 ? compare_less : order == 0 ? compare_equal : compare_greater;
          // The flag is 1 when the mask contains the relation found: for a smaller first string, a
          // mask of less and equal gives 1 and a mask of greater gives 0.
          ASSERT_EQ(run.global_int(flag_at), (mask & relation) ? 1u : 0u)
              << length_a << " " << length_b << " " << differ_at << " mask " << int(mask);
          ++cases;
        }
      }
    }
  }
  // The loops make 283 string pairs, which with 7 masks each is 1981 cases.
  EXPECT_GT(cases, 1000u);
}

}  // namespace
}  // namespace tavrin::script::testing
