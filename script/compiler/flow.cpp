/*
 * Checks that tracked locals and parameters have a value before they are read, and that out
 * parameters have one wherever the routine returns or runs off its end. A single walk over the
 * statement frames carries a flow_state, whose bitsets are indexed by the flow_index of each
 * variable; branches work on copies that are merged where paths meet. The walk functions return
 * true when no path goes on past the statement. States at a break or continue are gathered in
 * optionals that belong to the enclosing loop or switch. The variables are counted beforehand, as
 * this fixes the size of the bitsets.
 */
#include "script/compiler/flow.h"

#include <optional>
#include <string>
#include <vector>

#include "foundation/format.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/expression.h"

namespace tavrin::script {

namespace {

// A set of fixed size in 64-bit words, which lets merge treat 64 variables in one step. 70 bits
// take (70 + 63) / 64 = 2 words, and bit 65 is bit 1 of word 1. Indexes are not checked against
// the size.
class bitset {
 public:
  explicit bitset(size_t bits = 0) : words_((bits + 63) / 64, 0) {}
  bool test(uint32_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  void set(uint32_t i, bool value) {
    const uint64_t mask = uint64_t{1} << (i % 64);
    words_[i / 64] = value ? words_[i / 64] | mask : words_[i / 64] & ~mask;
  }
  std::vector<uint64_t>& words() { return words_; }
  const std::vector<uint64_t>& words() const { return words_; }

 private:
  std::vector<uint64_t> words_;
};

// What is known at one point of a path. The other two sets mean something only where declared is
// set; untracked marks a variable that has been reported and is not judged any further.
struct flow_state {
  bitset declared, assigned, untracked;
  explicit flow_state(size_t variables) : declared(variables), assigned(variables), untracked(variables) {}
};

// Merges `from` into `into` over the variables both hold: untracked if
// either is, assigned if both are, else unassigned.
void merge(flow_state& into, const flow_state& from) {
  std::vector<uint64_t>& declared = into.declared.words();
  std::vector<uint64_t>& assigned = into.assigned.words();
  std::vector<uint64_t>& untracked = into.untracked.words();
  for (size_t w = 0; w < declared.size(); w++) {
    const uint64_t both = declared[w] & from.declared.words()[w];
    untracked[w] |= from.untracked.words()[w] & both;
    // Variables outside `both` get a 1 from ~both and keep their bit; the others keep it only if
    // `from` has it too. With both = 01, assigned = 11 and from.assigned = 00 the result is 10.
    assigned[w] &= ~both | from.assigned.words()[w];
  }
}

// An empty optional means that no path has come here yet, so the first state is copied as it
// stands.
void merge_into(std::optional<flow_state>& into, const flow_state& from) {
  if (into) {
    merge(*into, from);
  } else {
    into = from;
  }
}

// Forgets the variables that `outer` does not hold (frames deeper than the
// loop that the state left).
void cut_back(flow_state& state, const flow_state& outer) {
  // Clearing declared is enough: is_tracked asks for it, so leftover assigned and untracked bits
  // have no effect.
  for (size_t w = 0; w < state.declared.words().size(); w++) state.declared.words()[w] &= outer.declared.words()[w];
}

// partial stands for a target that is only located or changed in part: the variable is neither
// checked nor marked, but index expressions inside it are still checked as reads.
enum class use_mode { read, write, partial };

class flow_analyser {
 public:
  flow_analyser(compile_context& cx, size_t variables) : cx_(cx), variables_(variables) {}

  void analyse(const frame* parameters, const frame* body) {
    flow_state state(variables_);
    uint32_t next = 0;
    for (node* p = parameters->first_node; p; p = p->next) {
      if (p->kind != nk_parameter) continue;
      p->flow_index = next++;
      // Parameters of the other modes arrive with a value from the caller.
      declare(state, p, p->mode != mode_out);
      if (p->mode == mode_out) out_parameters_.push_back(p);
    }
    // Locals are numbered on from the parameters, in the order in which the walk meets them.
    next_index_ = next;
    std::optional<flow_state> no_break, no_continue;
    // Each return does this check itself, so it is needed here only when the body can run off its
    // end.
    if (!walk(body, state, no_break, no_continue)) check_out_parameters(state);
  }

 private:
  static void declare(flow_state& s, const node* v, bool assigned) {
    s.declared.set(v->flow_index, true);
    s.assigned.set(v->flow_index, assigned);
    s.untracked.set(v->flow_index, false);
  }

  static bool is_tracked(const flow_state& s, const node* v) {
    return s.declared.test(v->flow_index) && !s.untracked.test(v->flow_index);
  }

  void report_uninitialised(const node* v, const source_position& position) {
    const std::u16string_view name = v->name;
    const std::string message =
        format_string(v->kind == nk_local ? "local variable '%.64S' used without having been initialized"
                                          : "parameter '%.64S' used without having been initialized",
                      name);
    semantic_error(cx_, message.substr(0, 255), position);
  }

  // Globals are never tracked. A failed read makes the variable untracked, so it is not reported
  // again along this path.
  void use_variable(flow_state& s, const expression* e, use_mode mode) {
    const node* v = e->variable;
    if (v->kind == nk_global || !is_tracked(s, v)) return;
    if (mode == use_mode::read && !s.assigned.test(v->flow_index)) {
      report_uninitialised(v, e->use_position);
      s.untracked.set(v->flow_index, true);
    } else if (mode == use_mode::write) {
      s.assigned.set(v->flow_index, true);
    }
  }

  void uses(const expression* e, use_mode mode, flow_state& s) {
    if (!e || !cx_.compile_ok) return;
    switch (e->kind) {
      case ek_local:
      case ek_parameter:
        use_variable(s, e, mode);
        return;
      case ek_operation:
        // The right operand may not run, so it works on a copy, and the merge keeps only what was
        // assigned without it. In a && f(x) with an out parameter, x does not count as assigned
        // afterwards.
        if (e->operator_code == op_and_then || e->operator_code == op_or_else) {
          uses(e->left, use_mode::read, s);
          flow_state right = s;
          uses(e->right, use_mode::read, right);
          merge(s, right);
        } else {
          uses(e->left, mode, s);
          uses(e->right, mode, s);
        }
        return;
      case ek_call:
        // Two passes, because out arguments receive their values only after the inputs have been
        // read: with f(x, x) and the second parameter out, an unassigned x is still reported for
        // the first.
        for (const expression_cell& cell : e->arguments) {
          const bool out = cell.formal && cell.formal->mode == mode_out;
          uses(cell.value, out ? use_mode::partial : use_mode::read, s);
        }
        for (const expression_cell& cell : e->arguments) {
          if (cell.formal && cell.formal->mode == mode_out) uses(cell.value, use_mode::write, s);
        }
        return;
      case ek_fill_aggregate:
        uses(e->element, use_mode::read, s);
        return;
      case ek_list_aggregate:
        for (const expression_cell& cell : e->arguments) uses(cell.value, use_mode::read, s);
        return;
      case ek_index:
        // Writing an element does not assign the variable: after a[i] = 1 an unassigned `a` is
        // still unassigned. The index itself is read in every mode.
        uses(e->prefix, mode == use_mode::write ? use_mode::partial : mode, s);
        uses(e->index, use_mode::read, s);
        return;
      case ek_field:
        uses(e->prefix, mode == use_mode::write ? use_mode::partial : mode, s);
        return;
      default:
        return;
    }
  }

  void check_out_parameters(const flow_state& s) {
    for (const node* p : out_parameters_) {
      if (!cx_.compile_ok) return;
      if (is_tracked(s, p) && !s.assigned.test(p->flow_index)) {
        const std::u16string_view name = p->name;
        semantic_error(cx_, format_string("out parameter '%S' does not receive a value in all flow paths", name),
                       p->position);
      }
    }
  }

  // Walks the members of a frame; true when every path through them ends.
  bool walk(const frame* f, flow_state& s, std::optional<flow_state>& break_state,
            std::optional<flow_state>& continue_state) {
    // Members behind one that ends the path are not analysed, and their locals get no index. `f`
    // is used without a null test, so an absent else must be an empty frame.
    for (const node* n = f->first_node; n && cx_.compile_ok; n = n->next) {
      if (walk_member(n, s, break_state, continue_state)) return true;
    }
    return false;
  }

  bool walk_block(const node* n, flow_state& s, std::optional<flow_state>& break_state,
                  std::optional<flow_state>& continue_state) {
    const bool ends = walk(n->inner, s, break_state, continue_state);
    // The block's locals leave the state with its frame.
    for (const node* v = n->inner->first_node; v; v = v->next) {
      // States saved at a break inside the block still hold these locals; cut_back removes them
      // later.
      if (v->kind == nk_local) s.declared.set(v->flow_index, false);
    }
    return ends;
  }

  bool walk_if(const node* n, flow_state& s, std::optional<flow_state>& break_state,
               std::optional<flow_state>& continue_state) {
    uses(n->condition, use_mode::read, s);
    flow_state then_state = s;
    const bool then_ends = walk(n->then_frame, then_state, break_state, continue_state);
    const bool else_ends = walk(n->else_frame, s, break_state, continue_state);
    // Only branches that go on count. If the else ends, the then state is taken over; if the then
    // ends, `s` already is the else state; if both go on, a variable must be assigned in both.
    if (then_ends && else_ends) return true;
    if (else_ends) {
      s = then_state;
    } else if (!then_ends) {
      merge(s, then_state);
    }
    return false;
  }

  // A break leaves just the switch and is caught for each group, while a continue goes to the
  // enclosing loop's state. Each group starts from the state after the condition and not from the
  // group before it.
  bool walk_switch(const node* n, flow_state& s, std::optional<flow_state>& continue_state) {
    uses(n->condition, use_mode::read, s);
    std::optional<flow_state> exit;
    bool every_group_ends = true;
    for (const case_group& group : n->groups) {
      flow_state group_state = s;
      std::optional<flow_state> group_break;
      const bool ends = walk(group.statements, group_state, group_break, continue_state);
      if (!ends) {
        // This group can be left at its end and by a break, so both states count towards the exit.
        if (group_break) merge(group_state, *group_break);
        merge_into(exit, group_state);
      } else if (group_break) {
        merge_into(exit, *group_break);
      }
      if (!ends || group_break) every_group_ends = false;
    }
    if (exit) {
      // `s` still is the state from before the groups, so this drops the locals they declared. It
      // has to happen before `s` is overwritten.
      cut_back(*exit, s);
      s = *exit;
    }
    return every_group_ends;
  }

  static bool is_constant_true(const expression* e) { return e && e->kind == ek_bool && e->int_value == 1; }

  // After the body of a loop: true when the loop ends the path.
  static bool leave_loop(const node* loop, flow_state& s, flow_state& body_state,
                         const std::optional<flow_state>& loop_break) {
    // The body may not run at all, so what it assigns does not count after the loop.
    if (loop->condition && !is_constant_true(loop->condition)) return false;  // s: the state before the body
    // With no condition, or one that is constantly true, a break is the only way on; without one
    // the path ends here.
    if (!loop_break) {
      s = body_state;
      return true;
    }
    flow_state after = *loop_break;
    cut_back(after, s);
    s = after;
    return false;
  }

  bool walk_while(const node* n, flow_state& s) {
    // The condition runs at least once, so it acts on `s` and the body on a copy. One pass over
    // the body is enough: a variable held on entry never loses its assigned mark, so later rounds
    // cannot have fewer.
    uses(n->condition, use_mode::read, s);
    flow_state body_state = s;
    std::optional<flow_state> loop_break, loop_continue;
    walk(n->body, body_state, loop_break, loop_continue);
    return leave_loop(n, s, body_state, loop_break);
  }

  bool walk_for(const node* n, flow_state& s, std::optional<flow_state>& break_state,
                std::optional<flow_state>& continue_state) {
    // These frames and the condition run before the body is first entered, so they act on `s` and
    // their effects last after the loop.
    walk(n->init_frame, s, break_state, continue_state);
    walk(n->condition_frame, s, break_state, continue_state);
    uses(n->condition, use_mode::read, s);
    flow_state body_state = s;
    std::optional<flow_state> loop_break, loop_continue;
    walk(n->body, body_state, loop_break, loop_continue);
    // A continue jumps to the step, so a variable the step reads must be assigned on that path as
    // well.
    if (loop_continue) merge(body_state, *loop_continue);
    walk(n->step_frame, body_state, loop_break, loop_continue);
    return leave_loop(n, s, body_state, loop_break);
  }

  bool walk_member(const node* n, flow_state& s, std::optional<flow_state>& break_state,
                   std::optional<flow_state>& continue_state) {
    switch (n->kind) {
      case nk_local:
        // The index is written into the node because later uses find the variable's bits through
        // it.
        const_cast<node*>(n)->flow_index = next_index_++;
        if (n->initial_value) uses(n->initial_value, use_mode::read, s);
        declare(s, n, n->initial_value != nullptr);
        return false;
      case nk_clear: uses(n->object, use_mode::write, s); return false;
      case nk_assignment:
        // The order matters: the target's indexes are checked, the source is read, and only then
        // is the target assigned, so x = x + 1 on an unassigned x is reported. With a nonzero
        // assignment_code the target is read instead and must already have a value.
        uses(n->object, use_mode::partial, s);
        uses(n->source, use_mode::read, s);
        uses(n->object, n->assignment_code == 0 ? use_mode::write : use_mode::read, s);
        return false;
      case nk_step: case nk_call: uses(n->source, use_mode::read, s); return false;
      case nk_assert: uses(n->condition, use_mode::read, s); return false;
      case nk_return:
        uses(n->source, use_mode::read, s);
        check_out_parameters(s);
        return true;
      case nk_break: merge_into(break_state, s); return true;
      case nk_continue: merge_into(continue_state, s); return true;
      // Unlike a return, an abort asks nothing of the out parameters.
      case nk_abort: return true;
      case nk_block: return walk_block(n, s, break_state, continue_state);
      case nk_if: return walk_if(n, s, break_state, continue_state);
      case nk_switch: return walk_switch(n, s, continue_state);
      case nk_while: return walk_while(n, s);
      case nk_for: return walk_for(n, s, break_state, continue_state);
      default: return false;
    }
  }

  compile_context& cx_;
  size_t variables_;
  uint32_t next_index_ = 0;
  std::vector<const node*> out_parameters_;
};

// Parameters plus every local of the body, at any depth.
size_t count_variables(const frame* parameters, const frame* body) {
  // Has to reach every local that the walk can number, or an index would fall outside the bitsets.
  // Locals behind a return are counted too although the walk skips them. The explicit list of
  // frames keeps deep nesting off the call stack.
  size_t count = 0;
  for (const node* p = parameters->first_node; p; p = p->next) count += p->kind == nk_parameter;
  std::vector<const frame*> frames{body};
  while (!frames.empty()) {
    const frame* f = frames.back();
    frames.pop_back();
    for (const node* n = f->first_node; n; n = n->next) {
      count += n->kind == nk_local;
      for (const frame* inner : {n->inner, n->then_frame, n->else_frame, n->init_frame, n->condition_frame,
                                 n->step_frame, is_statement_kind(n->kind) ? n->body : nullptr}) {
        if (inner) frames.push_back(inner);
      }
      for (const case_group& group : n->groups) frames.push_back(group.statements);
    }
  }
  return count;
}

}  // namespace

void analyse_flow(compile_context& cx, const frame* parameters, const frame* body) {
  if (!cx.compile_ok) return;
  flow_analyser(cx, count_variables(parameters, body)).analyse(parameters, body);
}

}  // namespace tavrin::script
