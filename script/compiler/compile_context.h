// script/compiler/compile_context.h: everything one compilation changes.
//
// A context is made for one call of compile_script and dropped at its end,
// so compilations share nothing but the predeclared names, which are built
// once per process and only read afterwards. Any number of contexts may
// live side by side on different threads.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "script/compiler/constant_pool.h"
#include "script/compiler/event_list.h"
#include "script/compiler/expression.h"
#include "script/compiler/nodes.h"
#include "script/compiler/tokens.h"

namespace tavrin::script {

constexpr int error_line_size = 120;
struct predeclared_names;

// One level of local storage: the running end and the deepest end reached,
// per area (0 the value area, 1 the address area).
struct allocation_record {
  uint32_t current[2] = {0, 0};
  uint32_t maximum[2] = {0, 0};
};

enum local_area : int { value_area = 0, address_area = 1 };

struct compile_context {
  explicit compile_context(const predeclared_names& names) : predeclared(names) {}
  compile_context(const compile_context&) = delete;
  compile_context& operator=(const compile_context&) = delete;

  const predeclared_names& predeclared;

  // Errors.
  bool compile_ok = true;
  char error_line[error_line_size] = {};

  // Sizes of the memory areas.
  uint32_t globals_size = 0;
  uint32_t locals_size = 0;
  uint32_t address_area_size = 0;
  std::vector<allocation_record> allocation_records;  // innermost last

  // Lexer.
  std::u16string_view source;
  bool source_held = false;
  uint32_t read_index = 0;
  int32_t line_start_index = -1;
  bool lookahead_held = false;
  token current_token;
  token lookahead_token;
  source_position end_of_text;  // where the last token ended the text

  // Names.
  scope* current_scope = nullptr;
  node* program_node = nullptr;
  std::vector<node*> in_progress;
  uint32_t next_serial = 0;

  // Expressions and statements.
  constant_pool pool;
  int32_t expression_depth = 0;  // operands being parsed at this moment
  uint32_t statement_depth = 0;  // statements being parsed at this moment
  node* routine = nullptr;       // the function or event whose body is read
  node* enclosing = nullptr;     // innermost statement, routine or program
  bool compiled_by_owner = false;

  // Events declared by the script.
  std::array<bool, event_count> event_declared = {};

  // Arena of the compilation: deques keep their elements in place.
  std::deque<node> node_arena;
  std::deque<frame> frame_arena;
  std::deque<scope> scope_arena;
  std::deque<expression> expression_arena;
};

}  // namespace tavrin::script
