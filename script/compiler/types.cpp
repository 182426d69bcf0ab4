/*
 * Turns type syntax into type nodes and works out their layout. A base type comes from the
 * predeclared nodes, a name lookup or a new sized string, and each bracket wraps it in an array
 * node that takes its alignment and nesting from the element, so an element must be complete
 * before it is used. After an error in a name or a count, parsing goes on with a replacement such
 * as int or 1. A struct is laid out by calling place_field for its fields in order and
 * finish_struct once at the end.
 */
#include "script/compiler/types.h"

#include "script/compiler/compile_errors.h"
#include "script/compiler/expressions.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"

namespace tavrin::script {

namespace {

// Rounds up to a multiple of the alignment in 64 bits: 5 with alignment 4 gives (5 + 3) / 4 * 4 =
// 8. The alignment must not be 0.
uint64_t align_up(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

node* int_type(compile_context& cx) { return cx.predeclared.basic[nk_int]; }

// Depth 64 passes and 65 is reported.
bool check_nesting(compile_context& cx, uint32_t nesting, const source_position& position) {
  if (nesting <= max_type_nesting) return true;
  semantic_error(cx, "type is nested too deeply", position);
  return false;
}

// The base of a type: a keyword or a type name.
node* parse_base_type(compile_context& cx) {
  const token& t = cx.current_token;
  switch (t.kind) {
    case kw_bool: next_token(cx); return cx.predeclared.basic[nk_bool];
    case kw_int: next_token(cx); return cx.predeclared.basic[nk_int];
    case kw_float: next_token(cx); return cx.predeclared.basic[nk_float];
    case kw_string: {
      next_token(cx);
      // Without a parenthesis the string stays unsized; require_string_length and
      // forbid_string_length let the place of use decide which form it accepts.
      if (cx.current_token.kind != tk_lparen) return cx.predeclared.basic[nk_string];
      int32_t n = parse_parenthesised_int_constant(cx);
      if (n < 0 || static_cast<uint32_t>(n) > max_string_length) {
        semantic_error(cx, "string is too long", cx.current_token.position);
        // After the error the length becomes 0, which still gives a valid node of 2 bytes.
        n = 0;
      }
      return make_sized_string(cx, static_cast<uint32_t>(n));
    }
    case tk_identifier: {
      // Copied now because t refers to the context's current token, which moves on before the
      // error below is reported.
      const source_position position = t.position;
      // The lookup has to come before next_token, since token_name returns a view into the token's
      // own text buffer.
      node* found = lookup_identifier(cx, token_name(t), position);
      next_token(cx);
      if (!found) return int_type(cx);
      if (!is_type_kind(found->kind)) {
        semantic_error(cx, "name must denote a type", position);
        return int_type(cx);
      }
      return found;
    }
    default:
      syntax_error(cx, "type name expected", t.position);
      return int_type(cx);
  }
}

// One `[N]`; the count is checked and replaced by 1 when it is not allowed.
uint32_t parse_bracket(compile_context& cx) {
  next_token(cx);  // [
  // Taken before the count is parsed, so the range errors below point at the count and not past
  // the bracket.
  const source_position position = cx.current_token.position;
  int32_t n = parse_int_constant(cx);
  if (cx.current_token.kind == tk_rbracket) {
    next_token(cx);
  } else {
    syntax_error(cx, "']' expected", cx.current_token.position);
  }
  if (n < 0) {
    semantic_error(cx, "negative length is not allowed", position);
    return 1;
  }
  // 1048575 passes and 1048576 is replaced by 1; a count of 0 passes here as well.
  if (static_cast<uint32_t>(n) > max_array_count) {
    semantic_error(cx, "array is too large", position);
    return 1;
  }
  return static_cast<uint32_t>(n);
}

node* array_of(compile_context& cx, node* element, uint32_t count, const source_position& position) {
  require_string_length(cx, position, element);
  return make_array(cx, element, count, position);
}

}  // namespace

// One step is enough for nodes from make_named_type, which stores a target that is already
// resolved.
node* resolve_type(node* type) { return type->kind == nk_named_type ? type->target : type; }

bool is_unsized_string(node* type) { return resolve_type(type)->kind == nk_string; }
bool is_sized_string(node* type) { return resolve_type(type)->kind == nk_sized_string; }

void require_string_length(compile_context& cx, const source_position& position, node* type) {
  if (is_unsized_string(type)) semantic_error(cx, "specify string length, i.e. string(N)", position);
}

void forbid_string_length(compile_context& cx, const source_position& position, node* type) {
  if (is_sized_string(type)) semantic_error(cx, "do not specify string length, i.e. just string", position);
}

node* make_sized_string(compile_context& cx, uint32_t max_length) {
  node* s = new_node(cx, nk_sized_string);
  s->max_length = max_length;
  // Two bytes for each unit and for one further unit, so string(10) takes 22 bytes.
  s->size = 2 * max_length + 2;
  s->alignment = 2;
  // The node has no name, so declare only appends it to the frame and the empty position is not
  // used.
  declare(cx, s, {});
  return s;
}

node* make_array(compile_context& cx, node* element, uint32_t count, const source_position& position) {
  node* a = new_node(cx, nk_array);
  node* e = resolve_type(element);
  // The element is kept as written, while size, alignment and nesting come from its resolved type.
  a->element = element;
  a->count = count;
  a->nesting = e->nesting + 1;
  a->alignment = e->alignment;
  // Multiplied in 64 bits, because a large count of large elements would wrap in 32. When the
  // product is over the limit, the stored size is capped so that later sums stay bounded.
  const uint64_t size = static_cast<uint64_t>(count) * e->size;
  if (size > max_type_size) {
    memory_error(cx, "array type is too large", position);
    a->size = max_type_size;
  } else {
    a->size = static_cast<uint32_t>(size);
  }
  declare(cx, a, {});
  check_nesting(cx, a->nesting, position);
  return a;
}

// Copies size, alignment and nesting from the resolved target as they are now, so the target must
// be complete first. The node is returned without being declared here.
node* make_named_type(compile_context& cx, std::u16string_view name, node* type) {
  node* t = new_node(cx, nk_named_type, name);
  t->target = resolve_type(type);
  t->size = t->target->size;
  t->alignment = t->target->alignment;
  t->nesting = t->target->nesting;
  return t;
}

node* parse_type(compile_context& cx) {
  node* type = parse_base_type(cx);
  // Each bracket wraps the type read so far: int[2][3] becomes an array of 3 arrays of 2 ints, the
  // reverse of brackets after a name.
  while (cx.compile_ok && cx.current_token.kind == tk_lbracket) {
    const source_position position = cx.current_token.position;
    const uint32_t count = parse_bracket(cx);
    type = array_of(cx, type, count, position);
  }
  return type;
}

node* parse_name_suffixes(compile_context& cx, node* type, const source_position& position) {
  // After a name the first bracket is the outermost dimension: read them
  // all, then build from the innermost out.
  std::vector<uint32_t> counts;
  const uint32_t base_nesting = resolve_type(type)->nesting;
  while (cx.compile_ok && cx.current_token.kind == tk_lbracket) {
    counts.push_back(parse_bracket(cx));
    // The depth is checked while counts are read, so a long run of brackets stops at the first one
    // too many, before its array nodes are built.
    if (!check_nesting(cx, base_nesting + static_cast<uint32_t>(counts.size()), position)) break;
  }
  // Runs from the last count to the first: for x[2][3] it makes the array of 3, then the array of
  // 2 of those.
  for (size_t i = counts.size(); i-- > 0 && cx.compile_ok;) type = array_of(cx, type, counts[i], position);
  return type;
}

size_alignment size_and_alignment_of_type(compile_context& cx, node* type, const source_position& position) {
  node* t = resolve_type(type);
  switch (t->kind) {
    case nk_bool: case nk_int: case nk_float: case nk_sized_string: case nk_array: case nk_struct:
      return {t->size, t->alignment};
    default:
      compiler_error(cx, "size_and_alignment_of_type() : illegal type", position);
      // The alignment of 1 keeps the division in align_up valid when place_field goes on after
      // this error.
      return {0, 1};
  }
}

// Walks down array elements in a loop instead of recursing. Basic types and structs match only as
// the same node, so two structs with equal fields are still different types.
bool are_types_compatible(compile_context& cx, node* a, node* b, bool strict) {
  for (;;) {
    a = resolve_type(a);
    b = resolve_type(b);
    switch (a->kind) {
      case nk_bool: case nk_int: case nk_float: case nk_struct: case nk_void:
        return a == b;
      case nk_string:
        return strict ? b->kind == nk_string : (b->kind == nk_string || b->kind == nk_sized_string);
      case nk_sized_string:
        return strict ? (b->kind == nk_sized_string && b->max_length == a->max_length)
                      : (b->kind == nk_string || b->kind == nk_sized_string);
      case nk_array:
        if (b->kind != nk_array || b->count != a->count) return false;
        a = a->element;
        b = b->element;
        // Elements must match exactly even in a loose comparison: arrays of 3 string(4) and of 3
        // string(8) are not compatible, though the two strings alone would be.
        strict = true;
        break;
      default:
        compiler_error(cx, "are_types_compatible(bad type)", cx.current_token.position);
        return false;
    }
  }
}

// Puts the field at the next aligned offset: after 5 bytes, a field of size 4 and alignment 4 gets
// offset 8 and the layout ends at 12. On overflow the field and the layout stay as they were.
bool place_field(compile_context& cx, struct_layout& layout, node* field, const source_position& position) {
  const size_alignment sa = size_and_alignment_of_type(cx, field->type, position);
  const uint64_t offset = align_up(layout.size, sa.alignment);
  const uint64_t end = offset + sa.size;
  // This bound only keeps offsets within 32 bits; the 1 MiB limit is applied in finish_struct.
  if (end > INT32_MAX) {
    memory_error(cx, "struct type is too large", position);
    return false;
  }
  field->offset = static_cast<uint32_t>(offset);
  layout.size = end;
  if (sa.alignment > layout.alignment) layout.alignment = sa.alignment;
  const uint32_t nesting = resolve_type(field->type)->nesting;
  if (nesting + 1 > layout.nesting) layout.nesting = nesting + 1;
  return true;
}

bool finish_struct(compile_context& cx, struct_layout& layout, node* s, const source_position& position) {
  // The padding at the end keeps the fields aligned in arrays of the struct, since make_array
  // multiplies the size by the count and adds no gaps.
  const uint64_t size = align_up(layout.size, layout.alignment);
  s->alignment = layout.alignment;
  // The nesting is still 0 only when no field was placed; such a struct counts as depth 1.
  s->nesting = layout.nesting == 0 ? 1 : layout.nesting;
  if (size > max_type_size) {
    memory_error(cx, "struct type is too large", position);
    s->size = max_type_size;
    return false;
  }
  s->size = static_cast<uint32_t>(size);
  return check_nesting(cx, s->nesting, position);
}

}  // namespace tavrin::script
