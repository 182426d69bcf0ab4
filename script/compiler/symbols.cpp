/*
 * Keeps the compiler's names in a chain of scopes, each a linked list of frames, where a frame
 * holds a name map and its nodes in declaration order. Nodes, frames and scopes live in arenas of
 * the compile context and are linked by raw pointers, so closing a scope only moves the current
 * pointer outward. A frame must be appended to the open scope before anything is declared, because
 * declarations go to that scope's last frame. Lookups walk from the innermost scope outward.
 */
#include "script/compiler/symbols.h"

#include <algorithm>

#include "script/compiler/compile_errors.h"

namespace tavrin::script {

namespace {

// Appends to the frame's declaration order.
void append_node(frame* f, node* n) {
  if (f->last_node) {
    f->last_node->next = n;
  } else {
    f->first_node = n;
  }
  f->last_node = n;
}

bool frame_has(const frame* f, std::u16string_view name) { return f->names.count(name) != 0; }

bool scope_has(const scope* s, std::u16string_view name) {
  for (const frame* f = s->first_frame; f; f = f->next_frame) {
    if (frame_has(f, name)) return true;
  }
  return false;
}

// The enclosing scopes that belong to the same routine: their last frame
// ends with the statement being parsed.
bool ends_with_statement(const scope* s) {
  return s->last_frame && s->last_frame->last_node && is_statement_kind(s->last_frame->last_node->kind);
}

// Looks through the earlier frames of the current scope, then through the enclosing scopes of the
// same routine. The last frame is left out because the caller's emplace tests it. The outward walk
// ends at the first scope whose last frame does not end with a statement, so names from there on
// may be reused.
bool is_duplicate(const compile_context& cx, std::u16string_view name) {
  const scope* current = cx.current_scope;
  for (const frame* f = current->first_frame; f && f != current->last_frame; f = f->next_frame) {
    if (frame_has(f, name)) return true;
  }
  for (const scope* s = current->outer; s && ends_with_statement(s); s = s->outer) {
    if (scope_has(s, name)) return true;
  }
  return false;
}

}  // namespace

std::u16string_view token_name(const token& t) { return {t.text, t.length}; }

node* new_node(compile_context& cx, node_kind kind, std::u16string_view name) {
  node& n = cx.node_arena.emplace_back();
  n.kind = kind;
  // Without a 0 unit find returns npos, and min turns that into the full length.
  const size_t end = std::min(name.find(u'\0'), name.size());
  n.name.assign(name.substr(0, std::min<size_t>(end, identifier_max_units)));
  n.serial = cx.next_serial++;
  return &n;
}

frame* new_frame(compile_context& cx) { return &cx.frame_arena.emplace_back(); }

void open_scope(compile_context& cx) {
  scope& s = cx.scope_arena.emplace_back();
  s.outer = cx.current_scope;
  cx.current_scope = &s;
}

void close_scope(compile_context& cx) { cx.current_scope = cx.current_scope->outer; }

void append_frame(compile_context& cx, frame* f) {
  scope* s = cx.current_scope;
  if (s->last_frame) {
    s->last_frame->next_frame = f;
  } else {
    s->first_frame = f;
  }
  s->last_frame = f;
}

void declare_identifier(compile_context& cx, node* n, const source_position& position) {
  if (n->name.empty()) return;
  frame* target = cx.current_scope->last_frame;
  // When emplace fails, the map keeps the older node under this name.
  if (is_duplicate(cx, n->name) || !target->names.emplace(n->name, n).second) {
    semantic_error(cx, "identifier declared twice", position);
  }
}

void declare(compile_context& cx, node* n, const source_position& position) {
  declare_identifier(cx, n, position);
  // Unnamed nodes and rejected duplicates join the declaration order too.
  append_node(cx.current_scope->last_frame, n);
}

node* lookup_identifier(compile_context& cx, std::u16string_view name, const source_position& position) {
  for (const scope* s = cx.current_scope; s; s = s->outer) {
    for (const frame* f = s->first_frame; f; f = f->next_frame) {
      auto found = f->names.find(name);
      if (found == f->names.end()) continue;
      // An unfinished declaration ends the search here, so an outer declaration of the same name
      // is not picked up instead.
      if (found->second->in_progress) {
        semantic_error(cx, "identifier is not fully declared", cx.current_token.position);
        return nullptr;
      }
      return found->second;
    }
  }
  semantic_error(cx, "identifier was not declared", position);
  return nullptr;
}

node* find_member(const frame* f, std::u16string_view name) {
  auto found = f->names.find(name);
  return found == f->names.end() ? nullptr : found->second;
}

void add_in_progress(compile_context& cx, node* n) {
  n->in_progress = true;
  cx.in_progress.push_back(n);
}

void clear_in_progress(compile_context& cx) {
  for (node* n : cx.in_progress) n->in_progress = false;
  cx.in_progress.clear();
}

}  // namespace tavrin::script
