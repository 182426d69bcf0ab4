// Constant folding against the machine: random int, float and bool
// expressions compiled over literals (folded by the compiler) and over
// globals holding the same values (run by the machine) leave the same bits.
// Folding works in 64-bit ints and doubles, the machine in 32-bit ints and
// singles: expressions whose value differs between the two are not made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "machine_test_support.h"

namespace tavrin::script::testing {
namespace {

// Grows each random expression as two texts of the same shape, one over literals and one over
// globals, while working out in C++ what each should yield. The maker's leaves write both texts
// and declare the globals, its operations join them and update a both_values, and an expression is
// redrawn until the two predictions agree. The test puts fifty such expressions into a pair of
// scripts, runs both and compares their blocks of globals byte for byte. The list of declarations
// is shared by a whole batch: it names the globals by position, so it has to be cleared between
// batches and cut back after a rejected draw.
enum class kind { int_, float_, bool_ };

// A value under both semantics: the compiler folds ints in 64 bits and
// floats in double; the machine runs ints in 32 bits and floats in single
// precision. Where the two differ the expression is not compared.
struct both_values {
  int64_t folded_int = 0;
  int32_t run_int = 0;
  double folded_float = 0;
  float run_float = 0;
  bool folded_bool = false, run_bool = false;
  bool usable = true;
};

// Reduces a comparison to -1, 0 or 1, so that relation_holds needs just the sign. Every 32-bit int
// is exact in a double, so run_int loses nothing on the way in.
int order_of(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }
bool relation_holds(const std::string& op, int order) {
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  if (op == ">=") return order >= 0;
  if (op == "==") return order == 0;
  // Whatever operator is not listed above is taken as "!=", so a new one needs its own line before
  // this.
  return order != 0;
}

struct expression_maker {
  // The fixed seed repeats the same expressions on each run of the test; the test draws its kinds
  // from this generator too, so an added draw anywhere changes all that follow.
  std::mt19937 random{62};
  std::vector<std::string> declarations;  // "int g3 = 5;"

  std::string literal(kind k) {
    // 31 and 33 lie on either side of the largest shift count int_operation accepts, and
    // 2147483647 is the largest 32-bit int, so that adding 1 makes the two semantics part.
    static const char* ints[] = {"0", "1", "2", "3", "7", "31", "33", "100", "65535", "2147483647", "123456789"};
    // 16777217.0 is 2^24 + 1, which single precision cannot hold; 1e20 times itself is too large
    // for a single but not for a double.
    static const char* floats[] = {"0.0", "0.5", "1.0", "1.5", "3.25", "0.1", "1000.0", "16777217.0", "100000000000000000000.0", "0.0025"};
    const bool negative = random() % 4 == 0;
    std::string text = k == kind::int_ ? ints[random() % std::size(ints)] : floats[random() % std::size(floats)];
    if (k == kind::bool_) text = random() % 2 ? "true" : "false";
    if (negative && k != kind::bool_) text = "-" + text;
    return text;
  }
  // A literal, and the global that holds the same value.
  both_values leaf(kind k, std::string& folded, std::string& run) {
    folded = literal(k);
    const std::string name = "g" + std::to_string(declarations.size());
    const char* type = k == kind::int_ ? "int" : k == kind::float_ ? "float" : "bool";
    // The initializer takes the bare literal, and the index in the name is the list's size before
    // this push, so names stay unique while the list grows.
    declarations.push_back(std::string(type) + " " + name + " = " + folded + ";");
    run = name;
    both_values v;
    if (k == kind::int_) v.folded_int = std::stoll(folded), v.run_int = static_cast<int32_t>(v.folded_int);
    if (k == kind::float_) v.folded_float = std::stod(folded), v.run_float = static_cast<float>(v.folded_float);
    // Both sides must start from the same number: 16777217.0 becomes 16777216 in the double as
    // well, and differences can then come from operations alone.
    if (k == kind::float_) v.folded_float = v.run_float;  // a literal is a float constant
    if (k == kind::bool_) v.folded_bool = v.run_bool = folded == "true";
    // Added last, because stoll and stod above throw on text that opens with a parenthesis.
    if (folded[0] == '-') folded = "(" + folded + ")";
    return v;
  }
  static both_values int_operation(const std::string& op, const both_values& a, const both_values& b) {
    both_values v;
    v.usable = a.usable && b.usable;
    const int64_t x = a.folded_int, y = b.folded_int;
    const uint32_t p = static_cast<uint32_t>(a.run_int), q = static_cast<uint32_t>(b.run_int);
    int64_t ignored = 0;
    // All three overflow checks run whatever the operator is, which is stricter than needed but
    // keeps the signed 64-bit arithmetic below defined. The operand range spans both the signed
    // and the unsigned 32-bit readings; 4294967295 squared still passes 64 bits, so the range
    // alone is not enough.
    if (__builtin_add_overflow(x, y, &ignored) || __builtin_sub_overflow(x, y, &ignored) ||
        __builtin_mul_overflow(x, y, &ignored) || x < INT32_MIN || x > INT64_C(0xFFFFFFFF) || y < INT32_MIN ||
        y > INT64_C(0xFFFFFFFF) || (op == "<<" && x != static_cast<int32_t>(x))) {
      v.usable = false;
    }
    // Both divisors are tested since earlier operations may have let the folded and the run value
    // drift apart.
    if ((op == "/" || op == "%") && (y == 0 || q == 0)) v.usable = false;
    if ((op == "<<" || op == ">>") && (y < 0 || y > 31)) v.usable = false;
    if (!v.usable) return v;
    // Unsigned arithmetic gives the 32-bit wraparound without signed overflow. 2147483647 + 1 is
    // 2147483648 folded and -2147483648 run, yet stays usable: subtracting 1 again gives
    // 2147483647 on both sides, and such an expression is worth comparing.
    if (op == "+") v.folded_int = x + y, v.run_int = static_cast<int32_t>(p + q);
    if (op == "-") v.folded_int = x - y, v.run_int = static_cast<int32_t>(p - q);
    if (op == "*") v.folded_int = x * y, v.run_int = static_cast<int32_t>(p * q);
    // INT32_MIN / -1 does not fit in 32 bits and is undefined in C++, so the wrapped quotient is
    // given outright; the remainder by -1 is likewise set to 0 without dividing.
    if (op == "/") v.folded_int = x / y, v.run_int = a.run_int == INT32_MIN && b.run_int == -1 ? INT32_MIN : a.run_int / b.run_int;
    if (op == "%") v.folded_int = x % y, v.run_int = b.run_int == -1 ? 0 : a.run_int % b.run_int;
    if (op == "&") v.folded_int = x & y, v.run_int = static_cast<int32_t>(p & q);
    if (op == "|") v.folded_int = x | y, v.run_int = static_cast<int32_t>(p | q);
    if (op == "^") v.folded_int = x ^ y, v.run_int = static_cast<int32_t>(p ^ q);
    // The count y is within 0 to 31 here, but q may have drifted from it, so the mask keeps the
    // 32-bit shift defined.
    if (op == "<<") v.folded_int = static_cast<int64_t>(static_cast<uint64_t>(x) << y), v.run_int = static_cast<int32_t>(p << (q & 31));
    if (op == ">>") v.folded_int = x >> y, v.run_int = a.run_int >> (q & 31);
    return v;
  }
  static both_values float_operation(const std::string& op, const both_values& a, const both_values& b) {
    both_values v;
    // The run divisor can be zero where the folded one is not: (16777216 + 1) - 16777216 is 1 in
    // double but 0 in single precision.
    v.usable = a.usable && b.usable && !(op == "/" && (b.folded_float == 0 || b.run_float == 0));
    if (!v.usable) return v;
    if (op == "+") v.folded_float = a.folded_float + b.folded_float, v.run_float = a.run_float + b.run_float;
    if (op == "-") v.folded_float = a.folded_float - b.folded_float, v.run_float = a.run_float - b.run_float;
    if (op == "*") v.folded_float = a.folded_float * b.folded_float, v.run_float = a.run_float * b.run_float;
    if (op == "/") v.folded_float = a.folded_float / b.folded_float, v.run_float = a.run_float / b.run_float;
    return v;
  }
  both_values make(kind k, int depth, std::string& folded, std::string& run) {
    // Besides the depth limit, one draw in four stops early, so shapes vary; depth 3 gives at most
    // eight leaves.
    if (depth == 0 || random() % 4 == 0) return leaf(k, folded, run);
    std::string a, b, c, d;
    if (k == kind::bool_) {
      const int choice = static_cast<int>(random() % 4);
      if (choice == 0) {
        both_values v = make(kind::bool_, depth - 1, a, b);
        folded = "!(" + a + ")", run = "!(" + b + ")";
        v.folded_bool = !v.folded_bool, v.run_bool = !v.run_bool;
        return v;
      }
      const kind operands = choice == 1 ? kind::bool_ : choice == 2 ? kind::int_ : kind::float_;
      // The operands are made in separate statements because each one draws numbers and declares
      // globals; as arguments of one call their order would be unspecified.
      const both_values x = make(operands, depth - 1, a, b);
      const both_values y = make(operands, depth - 1, c, d);
      static const char* bool_ops[] = {"&&", "||", "==", "!="};
      static const char* compare_ops[] = {"<", "<=", ">", ">=", "==", "!="};
      const std::string op = operands == kind::bool_ ? bool_ops[random() % 4] : compare_ops[random() % 6];
      folded = "(" + a + ") " + op + " (" + c + ")", run = "(" + b + ") " + op + " (" + d + ")";
      both_values v;
      // Both operands must be usable even under && and ||, so a division by zero on the right
      // rejects the expression although a false left side could skip it.
      v.usable = x.usable && y.usable;
      if (operands == kind::bool_) {
        auto apply = [&op](bool p, bool q) { return op == "&&" ? p && q : op == "||" ? p || q : op == "==" ? p == q : p != q; };
        v.folded_bool = apply(x.folded_bool, y.folded_bool), v.run_bool = apply(x.run_bool, y.run_bool);
      } else if (operands == kind::int_) {
        v.folded_bool = relation_holds(op, order_of(static_cast<double>(x.folded_int), static_cast<double>(y.folded_int)));
        v.run_bool = relation_holds(op, order_of(x.run_int, y.run_int));
      } else {
        v.folded_bool = relation_holds(op, order_of(x.folded_float, y.folded_float));
        v.run_bool = relation_holds(op, order_of(x.run_float, y.run_float));
      }
      return v;
    }
    if (random() % 6 == 0) {
      both_values v = make(k, depth - 1, a, b);
      // The second draw happens for ints alone; a float gets the minus sign.
      const char* op = k == kind::int_ && random() % 2 ? "~" : "-";
      folded = std::string(op) + "(" + a + ")", run = std::string(op) + "(" + b + ")";
      if (k == kind::float_) v.folded_float = -v.folded_float, v.run_float = -v.run_float;
      if (k == kind::int_ && op[0] == '~') v.folded_int = ~v.folded_int, v.run_int = ~v.run_int;
      // Subtracting from unsigned zero wraps, so INT32_MIN negates to itself instead of
      // overflowing.
      if (k == kind::int_ && op[0] == '-') v.folded_int = -v.folded_int, v.run_int = static_cast<int32_t>(0u - static_cast<uint32_t>(v.run_int));
      return v;
    }
    static const char* int_ops[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"};
    static const char* float_ops[] = {"+", "-", "*", "/"};
    const std::string op = k == kind::int_ ? int_ops[random() % 10] : float_ops[random() % 4];
    const both_values x = make(k, depth - 1, a, b);
    const both_values y = make(k, depth - 1, c, d);
    folded = "(" + a + ") " + op + " (" + c + ")", run = "(" + b + ") " + op + " (" + d + ")";
    return k == kind::int_ ? int_operation(op, x, y) : float_operation(op, x, y);
  }
  // An expression whose value is the same under both semantics (a float
  // result is not zero: the code for a float constant 0 does not keep -0.0).
  void make_comparable(kind k, std::string& folded, std::string& run) {
    for (;;) {
      // Marks where this attempt's globals begin, so that a rejected one can be undone; the texts
      // need no reset, since make assigns them anew.
      const size_t declared = declarations.size();
      const both_values v = make(k, 3, folded, run);
      bool same = v.usable;
      if (k == kind::int_) same = same && v.folded_int == v.run_int;
      if (k == kind::float_) {
        // The folded double is rounded to single once, at the end, while the run value was rounded
        // at each operation. Comparing bytes demands the same bits, and an overflow to infinity is
        // rejected.
        const float f = static_cast<float>(v.folded_float);
        same = same && std::isfinite(f) && f != 0.0f && std::memcmp(&f, &v.run_float, 4) == 0;
      }
      // The operands may differ as long as the outcome agrees: (2147483647 + 1) > 0 is true folded
      // but false run, so it is redrawn, while the same sum compared with != 0 is kept.
      if (k == kind::bool_) same = same && v.folded_bool == v.run_bool;
      if (same) return;
      declarations.resize(declared);
    }
  }
};

// Globals after START, or nothing when the script does not compile or run.
std::optional<std::vector<uint8_t>> globals_after_start(const std::string& script) {
  script_instance instance;
  if (!load_utf8_script(script, instance)) return std::nullopt;
  // A failed run and a refused compile look the same to the caller, which is why the test falls
  // back to single statements.
  if (run_event(instance, 0).result != SUCCESS) return std::nullopt;
  return instance.globals;
}

TEST(FoldedAgainstRun, RandomExpressionsGiveTheSameBits) {
  expression_maker maker;
  int compared = 0;
  for (int batch = 0; batch < 200; batch++) {
    maker.declarations.clear();
    std::vector<std::string> results, folded_statements, run_statements;
    for (int i = 0; i < 50; i++) {
      // The remainder is cast straight to the enum, so 3 must match its number of enumerators.
      const kind k = static_cast<kind>(maker.random() % 3);
      std::string folded, run;
      maker.make_comparable(k, folded, run);
      const char* type = k == kind::int_ ? "int" : k == kind::float_ ? "float" : "bool";
      results.push_back(std::string(type) + " r" + std::to_string(i) + ";");
      folded_statements.push_back("r" + std::to_string(i) + " = " + folded + ";");
      run_statements.push_back("r" + std::to_string(i) + " = " + run + ";");
    }
    auto script = [&](const std::vector<std::string>& statements, size_t first, size_t count) {
      std::string text;
      // All results and globals are declared whichever statements are included, in the same order,
      // so that the two blocks of globals have the same layout and can be compared whole.
      for (const std::string& r : results) text += r + "\n";
      for (const std::string& g : maker.declarations) text += g + "\n";
      text += "event start() {\n";
      for (size_t i = first; i < first + count; i++) text += statements[i] + "\n";
      return text + "}\n";
    };
    const auto folded = globals_after_start(script(folded_statements, 0, results.size()));
    const auto run = globals_after_start(script(run_statements, 0, results.size()));
    if (folded && run) {
      EXPECT_EQ(*folded, *run) << script(folded_statements, 0, results.size());
      compared += static_cast<int>(results.size());
      continue;
    }
    // One expression refused: compare them one by one, skipping those.
    for (size_t i = 0; i < results.size(); i++) {
      const auto folded_one = globals_after_start(script(folded_statements, i, 1));
      // Only a refusal of the folded form is skipped. Once that form runs, the form over globals
      // must run too, or the test stops at the assertion below.
      if (!folded_one) continue;
      const auto run_one = globals_after_start(script(run_statements, i, 1));
      ASSERT_TRUE(run_one.has_value()) << run_statements[i] << "\n" << folded_statements[i];
      EXPECT_EQ(*folded_one, *run_one) << folded_statements[i] << "\n" << run_statements[i];
      compared++;
    }
  }
  // 200 batches of 50 make 10000 expressions; more than half must really be compared, so that the
  // test cannot pass by skipping nearly everything.
  EXPECT_GT(compared, 5000);
}

}  // namespace
}  // namespace tavrin::script::testing
