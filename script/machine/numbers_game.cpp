/*
 * Finds the arithmetic expression over six numbers that comes nearest to a target, by a
 * depth-first search that replaces two values with their result at each step. The entry function
 * checks the ranges and hands the numbers to a search state, which rates the bare numbers first
 * and then each combination. All depths share one array of levels, and a result refers to its
 * operands by level and position, so a level must keep its order while deeper ones are searched.
 * Text is built from these references only for a result at least as near as the best so far.
 */
#include "script/machine/numbers_game.h"

#include <cstdlib>
#include <memory>

namespace tavrin {
namespace {

// Six values shrink by one per level, 6, 5, 4, 3, 2, and the last pair is combined on the fifth
// level without needing a sixth.
constexpr int level_count = 5;
constexpr int operation_given = 0, operation_add = 1, operation_subtract = 2, operation_multiply = 3,
              operation_divide = 4;
// Indexed by the operation number. The first character only fills the place of a given number,
// which is printed as digits.
constexpr char operation_characters[] = ".+-x:";
constexpr int32_t value_limit = 2147483647;

// A position in the search's levels rather than a pointer; -1 marks the missing operands of a
// given number.
struct operand {
  int16_t level = -1;
  int16_t index = -1;
};

struct number_node {
  int32_t value = 0;
  int32_t operation = operation_given;
  operand left, right;
};

struct number_level {
  number_node nodes[6];
  uint32_t count = 0;
};

// A text of at most 32 characters; `overflow` once an expression did not fit.
struct node_text {
  char units[numbers_text_room + 1] = {};
  uint32_t length = 0;
  bool overflow = false;

  void append(const char* s, uint32_t n) {
    // A piece is appended whole or not at all, and after one failure all later pieces are refused,
    // so a text with a gap can't pass as complete.
    if (overflow || length + n > numbers_text_room) {
      overflow = true;
      return;
    }
    for (uint32_t i = 0; i < n; i++) units[length++] = s[i];
  }
};

class numbers_search_state {
 public:
  explicit numbers_search_state(int32_t target) : target_(target) {}

  void solve(const int32_t numbers[6]) {
    for (int i = 0; i < 6; i++) {
      levels_[0].nodes[i].value = numbers[i];
      levels_[0].count = 6;
    }
    // The bare numbers are candidates too: with 25 among them and a target of 25 the answer is
    // simply "25".
    for (int i = 0; i < 6; i++) evaluate(levels_[0].nodes[i]);
    search(0);
  }

  numbers_result result() const { return {nearest_, std::string(best_text_.units, best_text_.length)}; }

 private:
  void search(int depth) {
    number_level& level = levels_[depth];
    // Sorting must come before any operand is formed, since operands name positions. It also gives
    // a >= b for each pair below, so one order of subtraction and division is enough.
    sort_level_nodes(level);
    for (uint32_t i = 0; i < level.count; i++) {
      for (uint32_t j = i + 1; j < level.count; j++) {
        const int32_t a = level.nodes[i].value;
        const int32_t b = level.nodes[j].value;
        const operand left{static_cast<int16_t>(depth), static_cast<int16_t>(i)};
        const operand right{static_cast<int16_t>(depth), static_cast<int16_t>(j)};
        // Compares against the limit minus b, because a + b itself could overflow.
        if (a <= value_limit - b) try_node({a + b, operation_add, left, right}, depth, i, j);
        // Equal values would give 0, which is dropped to keep every value at 1 or more.
        if (a - b > 0) try_node({a - b, operation_subtract, left, right}, depth, i, j);
        // Multiplying or dividing by 1 gives the same value with a longer text, so it is skipped.
        // The division tests for overflow and relies on a being at least 1.
        if (b > 1 && value_limit / a >= b) try_node({a * b, operation_multiply, left, right}, depth, i, j);
        if (b > 1 && a % b == 0) try_node({a / b, operation_divide, left, right}, depth, i, j);
      }
    }
  }

  void try_node(const number_node& node, int depth, uint32_t i, uint32_t j) {
    evaluate(node);
    const number_level& level = levels_[depth];
    if (level.count <= 2 || depth + 1 >= level_count) return;
    number_level& next = levels_[depth + 1];
    // The next level is a copy, so this one stays intact for its remaining pairs. The result takes
    // place i and the last value fills place j; if j is the last place, the smaller count cuts it
    // off.
    next = level;
    next.nodes[i] = node;
    next.nodes[j] = level.nodes[level.count - 1];
    next.count = level.count - 1;
    search(depth + 1);
  }

  void evaluate(const number_node& node) {
    const int64_t distance = std::llabs(int64_t{node.value} - target_);
    // An equal distance goes on, because a shorter text can still win.
    if (distance > best_distance_) return;
    node_text text;
    format_numbers_node(text, node);
    if (text.overflow) return;
    // Both comparisons are strict, so the first text found stays on a full tie.
    if (distance < best_distance_ || text.length < best_text_.length) {
      best_distance_ = distance;
      nearest_ = node.value;
      best_text_ = text;
    }
  }

  const number_node& node_of(operand o) const { return levels_[o.level].nodes[o.index]; }

  static bool is_sum(const number_node& n) {
    return n.operation == operation_add || n.operation == operation_subtract;
  }

  void append_operand(node_text& text, const number_node& n, bool parentheses) const {
    if (parentheses) text.append("(", 1);
    format_numbers_node(text, n);
    if (parentheses) text.append(")", 1);
  }

  void format_numbers_node(node_text& text, const number_node& node) const {
    if (node.operation == operation_given) {
      char digits[12];
      int n = 0;
      // Digits come out lowest first and are reversed below; the test on n makes 0 print one
      // digit.
      for (int32_t v = node.value; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
      char forward[12];
      for (int k = 0; k < n; k++) forward[k] = digits[n - 1 - k];
      text.append(forward, static_cast<uint32_t>(n));
      return;
    }
    const number_node& left = node_of(node.left);
    const number_node& right = node_of(node.right);
    bool left_parentheses = false, right_parentheses = false;
    switch (node.operation) {
      // Only the right side needs parentheses: 10-(3+2) is 5, while 10-3+2 is 9.
      case operation_subtract: right_parentheses = is_sum(right); break;
      case operation_multiply:
        left_parentheses = is_sum(left);
        right_parentheses = is_sum(right);
        break;
      case operation_divide:
        left_parentheses = is_sum(left);
        // A product or quotient on the right is enclosed as well: 12:(3x2) is 2, while 12:3x2 is
        // 8.
        right_parentheses = right.operation != operation_given;
        break;
      default: break;
    }
    append_operand(text, left, left_parentheses);
    text.append(&operation_characters[node.operation], 1);
    append_operand(text, right, right_parentheses);
  }

  // Largest value first; equal values keep their order.
  static void sort_level_nodes(number_level& level) {
    for (uint32_t i = 1; i < level.count; i++) {
      const number_node node = level.nodes[i];
      uint32_t k = i;
      for (; k > 0 && level.nodes[k - 1].value < node.value; k--) level.nodes[k] = level.nodes[k - 1];
      level.nodes[k] = node;
    }
  }

  number_level levels_[level_count];
  int32_t target_;
  int32_t nearest_ = 0;
  int64_t best_distance_ = value_limit;
  node_text best_text_;
};

}  // namespace

numbers_result solve_numbers(const int32_t numbers[6], int32_t target) {
  for (int i = 0; i < 6; i++) {
    // The lower bound matters to the search, which divides by these values.
    if (numbers[i] < 1 || numbers[i] > 1000) return {};
  }
  if (target < 1 || target > 10000) return {};
  auto state = std::make_unique<numbers_search_state>(target);
  state->solve(numbers);
  return state->result();
}

}  // namespace tavrin
