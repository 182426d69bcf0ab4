// script/compiler/types.h: type nodes (kinds 0 to 8), the type syntax, sizes
// and alignments, struct layout and compatibility.
//
// Every type node gets its size, alignment and nesting depth when it is
// made, so no later walk recurses over a type. Arrays of arrays and structs
// in structs nest at most `max_type_nesting` levels.
#pragma once
#include <cstdint>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

constexpr uint32_t max_string_length = 1024;
constexpr uint32_t max_array_count = 1048575;
constexpr uint32_t max_type_size = 1048576;
constexpr uint32_t max_type_nesting = 64;

struct size_alignment {
  uint32_t size = 0;
  uint32_t alignment = 1;
};

// Layout of a struct under construction.
struct struct_layout {
  uint64_t size = 0;
  uint32_t alignment = 1;
  uint32_t nesting = 0;
};

node* parse_type(compile_context& cx);
node* parse_name_suffixes(compile_context& cx, node* type, const source_position& position);
node* resolve_type(node* type);
size_alignment size_and_alignment_of_type(compile_context& cx, node* type, const source_position& position);
bool are_types_compatible(compile_context& cx, node* a, node* b, bool strict);
bool is_unsized_string(node* type);
bool is_sized_string(node* type);
void require_string_length(compile_context& cx, const source_position& position, node* type);
void forbid_string_length(compile_context& cx, const source_position& position, node* type);

// Type makers shared with the predeclarations. Each declares the new node
// into the current frame.
node* make_sized_string(compile_context& cx, uint32_t max_length);
node* make_array(compile_context& cx, node* element, uint32_t count, const source_position& position);
node* make_named_type(compile_context& cx, std::u16string_view name, node* type);

// Places a field by the layout rule; false (memory error "struct type is
// too large" reported at `position`) on overflow.
bool place_field(compile_context& cx, struct_layout& layout, node* field, const source_position& position);
// Final alignment; stores size and alignment in the struct node. False
// (memory error at `position`) above 1 MiB.
bool finish_struct(compile_context& cx, struct_layout& layout, node* s, const source_position& position);

}  // namespace tavrin::script
