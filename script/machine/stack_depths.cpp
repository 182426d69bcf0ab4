/*
 * Follows the paths through a script's code image without running it, counting how many cells lie
 * on the stacks before each instruction. Each event handler is walked from its parameters. A call
 * inside it is answered by a summary of the called routine, worked out once from depth zero and
 * then shifted to the caller's depth. Walks take pending instructions from a work list, and
 * stepping one adds its successors. The first fault found is kept and ends the whole check.
 */
#include "script/machine/stack_depths.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "foundation/bytes.h"
#include "script/compiler/event_list.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/check_code_image.h"

namespace tavrin::script {

namespace {

// In a handler's walk these are real cell counts. In a called routine's walk they are relative to
// the depth at its entry, so a negative count there means cells taken from the caller.
struct depths {
  int64_t value = 0, address = 0, returns = 0;
  bool operator==(const depths&) const = default;
};

// `visiting` is set while the routine's own walk is still running. `at_return` has a meaning only
// when `returns` is set, as a routine may loop or abort on all its paths.
struct routine_summary {
  bool visiting = false;
  bool returns = false;
  depths low, high, at_return;
};

// The parameters an event's handler starts with.
depths event_parameters(uint32_t event) {
  // The macro keeps just the parameter text, so an event's number is used as its position:
  // TAVRIN_EVENTS must list the events in number order from 0.
  static constexpr const char* lists[event_count] = {
#define TAVRIN_EVENT_PARAMETERS(number, name, parameters) parameters,
      TAVRIN_EVENTS(TAVRIN_EVENT_PARAMETERS)
#undef TAVRIN_EVENT_PARAMETERS
  };
  // For example "int, string, float" adds one value, one address and one value, giving value 2 and
  // address 1. An empty list leaves both at 0.
  depths d;
  std::string_view rest = lists[event];
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view type = rest.substr(0, comma);
    while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
    (type == "int" || type == "float" || type == "bool" ? d.value : d.address)++;
    // The last type has no comma after it. Going on would compute npos + 1, which wraps to 0, so
    // nothing would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return d;
}

std::string fault_at(const char* what, uint32_t at) {
  char text[96];
  std::snprintf(text, sizeof text, "%s at %05u", what, at);
  return text;
}

// Keeps a view of the image and a reference to `starts`, so both must outlive it. One object
// serves all handlers of an image, which lets them share the routine summaries.
class depth_analysis {
 public:
  depth_analysis(std::span<const uint8_t> image, const std::vector<bool>& starts) : b_(image), starts_(starts) {}

  // Walks a routine from `entry` starting at `start`; fills its summary.
  bool walk(uint32_t entry, depths start, routine_summary& summary) {
    // Holds the depths with which each instruction was first reached. An instruction is stepped
    // once and later arrivals are just compared with it, so loops in the code end.
    std::map<uint32_t, depths> seen;
    std::vector<std::pair<uint32_t, depths>> work = {{entry, start}};
    summary.low = summary.high = start;
    while (!work.empty()) {
      auto [at, d] = work.back();
      work.pop_back();
      // The size test must come first, as it guards the index into `starts_`. Falling through past
      // the last instruction is caught here too, because successors are tested when taken from the
      // list, not when added.
      if (at >= b_.size() || !starts_[at]) return fail(fault_at("transfer off an instruction", at));
      if (auto it = seen.find(at); it != seen.end()) {
        if (it->second.value != d.value) return fail(fault_at("value stack depth differs", at));
        if (it->second.address != d.address) return fail(fault_at("address stack depth differs", at));
        continue;
      }
      // Recorded before the step, so that a jump back to this instruction finds it.
      seen[at] = d;
      if (!step(at, d, summary, work)) return false;
    }
    return true;
  }

  bool check_handler(uint32_t event, uint32_t entry) {
    routine_summary s;
    if (!walk(entry, event_parameters(event), s)) return false;
    if (s.low.value < 0 || s.low.address < 0) return fail(fault_at("stack underflow in the handler", entry));
    if (s.high.value > capacity(header_value_stack_cells)) return fail(fault_at("value stack capacity passed by the handler", entry));
    if (s.high.address > capacity(header_address_stack_cells)) return fail(fault_at("address stack capacity passed by the handler", entry));
    if (s.high.returns > capacity(header_return_stack_cells)) return fail(fault_at("return stack capacity passed by the handler", entry));
    // A handler without a reachable P_RETURN has no final depths to test.
    if (s.returns && (s.at_return.value != 0 || s.at_return.address != 0)) {
      return fail(fault_at("stacks not empty at the final P_RETURN of the handler", entry));
    }
    return true;
  }

  const std::string& fault() const { return fault_; }

 private:
  // Keeps the first text, so a fault deep in a called routine is not replaced on the way out.
  // Returns false so that callers can fail in one statement.
  bool fail(std::string text) {
    if (fault_.empty()) fault_ = std::move(text);
    return false;
  }
  // Widened to 64 bits so that the comparison with the signed depths cannot wrap.
  int64_t capacity(uint32_t field) const { return get_u32le(b_.data() + field); }
  // A displacement counts from its own position, not from the instruction's start: a P_GOTO at 100
  // has it at 101, and -11 leads to 90. A target below zero wraps to a huge number, which the size
  // test in `walk` refuses.
  uint32_t target_of(uint32_t displacement_at) const {
    return static_cast<uint32_t>(int64_t{displacement_at} + get_i16le(b_.data() + displacement_at));
  }

  // Returns null after a fault. Otherwise the pointer stays good while more routines are added,
  // since a std::map does not move its entries.
  const routine_summary* summary_of(uint32_t entry) {
    auto [it, fresh] = routines_.try_emplace(entry);
    if (!fresh) {
      // Still being walked further up the call chain, so the routine reaches itself.
      if (it->second.visiting) {
        fail(fault_at("call cycle", entry));
        return nullptr;
      }
      return &it->second;
    }
    it->second.visiting = true;
    // Each nested call recurses through `walk` and `step`, so this bounds the use of the native
    // stack. The failing exits leave the counter raised, as the analysis ends with them.
    if (++nesting_ > nesting_limit) {
      fail(fault_at("calls nest too deeply", entry));
      return nullptr;
    }
    routine_summary s;
    s.visiting = true;
    if (!walk(entry, {}, s)) return nullptr;
    nesting_--;
    s.visiting = false;
    routines_[entry] = s;
    return &routines_[entry];
  }

  void note(routine_summary& s, const depths& d) {
    s.low.value = std::min(s.low.value, d.value);
    s.low.address = std::min(s.low.address, d.address);
    s.high.value = std::max(s.high.value, d.value);
    s.high.address = std::max(s.high.address, d.address);
    s.high.returns = std::max(s.high.returns, d.returns);
  }

  // Pops and pushes of a built-in call at `at` of `length` bytes.
  void builtin_effect(uint32_t at, uint32_t length, int64_t& pop_value, int64_t& pop_address, int64_t& push_value) {
    // A slot numbers plain and extended built-ins in one sequence. Where a built-in has a count
    // byte it is the last byte of the instruction; -1 stands for none.
    const uint8_t op = b_[at];
    const bool extended = op == P_EXTENDED_FUNCTION;
    const int index = extended ? get_u16le(b_.data() + at + 1) : -1;
    const int slot = extended ? first_extended_slot + index : op - first_builtin_opcode;
    const int count_byte = find_count_byte_range(op, index) ? b_[at + length - 1] : -1;
    uint32_t values = 0, addresses = 0;
    builtin_cell_counts(slot, count_byte, values, addresses);
    pop_value = values;
    pop_address = addresses;
    const builtin_declaration& d = declaration_of(slot);
    push_value = d.result == builtin_result::value ? 1 : 0;
  }

  // `d` is this path's own copy. Returning true without adding work ends the path.
  bool step(uint32_t at, depths d, routine_summary& s, std::vector<std::pair<uint32_t, depths>>& work) {
    const uint8_t op = b_[at];
    const uint32_t length = instruction_length(b_, at);
    const uint32_t next = at + length;
    // Pops are noted before pushes so that the low point between them is seen: at depth 1, popping
    // 2 and pushing 1 ends at 0 but passes through -1.
    auto consume = [&](int64_t values, int64_t addresses) {
      d.value -= values;
      d.address -= addresses;
      note(s, d);
    };
    auto produce = [&](int64_t values, int64_t addresses) {
      d.value += values;
      d.address += addresses;
      note(s, d);
    };
    switch (op) {
      case P_GOTO: work.push_back({target_of(at + 1), d}); return true;
      case P_BTRUE:
      case P_BFALSE:
        consume(1, 0);
        work.push_back({target_of(at + 1), d});
        work.push_back({next, d});
        return true;
      // The jump keeps the tested value and the fall-through drops it. From depth 3 the next
      // instruction starts at 2 and the target at 3, a depth already noted before the pop.
      case P_CAND:
      case P_COR:
        consume(1, 0);
        work.push_back({next, d});
        work.push_back({target_of(at + 1), {d.value + 1, d.address, d.returns}});
        return true;
      case P_SWITCH: {
        consume(1, 0);
        // A count n, n entries of four bytes, then n + 1 displacements of two bytes, hence `k <=
        // n`. With n = 2 the displacements lie at 11, 13 and 15 bytes from the opcode.
        const uint32_t n = get_u16le(b_.data() + at + 1);
        const uint32_t displacements = at + 3 + 4 * n;
        for (uint32_t k = 0; k <= n; k++) work.push_back({target_of(displacements + 2 * k), d});
        return true;
      }
      case P_CALL: {
        const routine_summary* callee = summary_of(target_of(at + 1));
        if (!callee) return false;
        // Shifts the callee's range to the caller's depth. At value depth 3, a callee with low -2,
        // high 1 and -1 at return gives 1 and 4 here, and the path goes on at 2. The return stack
        // holds one cell for this call on top of the callee's own highest use.
        note(s, {d.value + callee->low.value, d.address + callee->low.address, d.returns});
        note(s, {d.value + callee->high.value, d.address + callee->high.address, d.returns + 1 + callee->high.returns});
        if (!callee->returns) return true;  // a routine that never returns ends the path
        d.value += callee->at_return.value;
        d.address += callee->at_return.address;
        work.push_back({next, d});
        return true;
      }
      case P_RETURN:
        // A caller applies a single `at_return`, so all returns of a routine must leave the same
        // depths.
        if (s.returns && !(s.at_return.value == d.value && s.at_return.address == d.address)) {
          return fail(fault_at("stack depths differ at returns", at));
        }
        s.returns = true;
        s.at_return = d;
        return true;
      case P_ABORT: return true;
      default: break;
    }
    if (op >= first_builtin_opcode) {
      int64_t pop_value = 0, pop_address = 0, push_value = 0;
      builtin_effect(at, length, pop_value, pop_address, push_value);
      consume(pop_value, pop_address);
      produce(push_value, 0);
    } else {
      // Each 'i' in a row's letters is one value cell and each 'a' one address cell.
      const core_row& row = core_rows[op];
      const std::string_view in = row.stack_in, out = row.stack_out;
      consume(std::count(in.begin(), in.end(), 'i'), std::count(in.begin(), in.end(), 'a'));
      produce(std::count(out.begin(), out.end(), 'i'), std::count(out.begin(), out.end(), 'a'));
    }
    work.push_back({next, d});
    return true;
  }

  std::span<const uint8_t> b_;
  const std::vector<bool>& starts_;
  static constexpr int nesting_limit = 1024;
  std::map<uint32_t, routine_summary> routines_;
  int nesting_ = 0;
  std::string fault_;
};

}  // namespace

// The image must already hold a complete header and event table, as both are read here without a
// size test, and `starts` needs a flag for each byte of the image. Table entries past the known
// events are ignored, and an entry of 0 means that the event has no handler.
std::string check_stack_depths(std::span<const uint8_t> image, const std::vector<bool>& starts) {
  depth_analysis analysis(image, starts);
  const uint32_t entries = get_u32le(image.data() + header_event_entries);
  for (uint32_t event = 0; event < entries && event < static_cast<uint32_t>(event_count); event++) {
    const uint32_t entry = get_u16le(image.data() + event_table_offset + 2 * event);
    if (entry == 0) continue;
    if (!analysis.check_handler(event, entry)) return analysis.fault();
  }
  return "";
}

}  // namespace tavrin::script
