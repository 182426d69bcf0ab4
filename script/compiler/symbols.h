// script/compiler/symbols.h: nodes, frames and scopes; declaring a name with
// its duplicate check, looking a name up, and the list of declarations that
// are not complete yet.
#pragma once
#include <string_view>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// A node named by the text before its first 0 unit (at most 128 units); an
// empty name leaves the node unnamed.
node* new_node(compile_context& cx, node_kind kind, std::u16string_view name = {});
frame* new_frame(compile_context& cx);
void open_scope(compile_context& cx);
void close_scope(compile_context& cx);
void append_frame(compile_context& cx, frame* f);

// Duplicate check, then the node joins the current scope's last frame.
void declare(compile_context& cx, node* n, const source_position& position);
void declare_identifier(compile_context& cx, node* n, const source_position& position);
node* lookup_identifier(compile_context& cx, std::u16string_view name, const source_position& position);
node* find_member(const frame* f, std::u16string_view name);

void add_in_progress(compile_context& cx, node* n);
void clear_in_progress(compile_context& cx);

// The name of the current identifier token.
std::u16string_view token_name(const token& t);

}  // namespace tavrin::script
