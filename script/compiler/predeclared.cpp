/*
 * Builds the table of types, functions and events that scripts can use without declaring them, and
 * starts each compilation on top of it. The first call of predeclared() runs the builder, which
 * reads the declaration lists and passes them through the compiler's own declaring calls: basic
 * types, then named types, then the built-ins and events that refer to them. predeclare() then
 * points a compile context at the finished outermost scope and opens a program scope inside it.
 * The remaining lookups turn a function node into its slot, a slot into its call encoding, and a
 * name into an event number.
 */
#include "script/compiler/predeclared.h"

#include <mutex>
#include <string_view>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "script/compiler/event_list.h"
#include "script/compiler/predeclared_type_list.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

// Copies each char to one UTF-16 unit, which is right for ASCII text only.
std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> items;
  // Without this test a function with no parameters would yield one empty item, which
  // type_and_name refuses.
  if (trim(text).empty()) return items;
  for (;;) {
    const size_t comma = text.find(',');
    // On the last item comma is npos, and substr then takes all that is left. Every comma
    // separates, so a type's text can't contain one.
    items.push_back(trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// Builds the predeclared names with the compiler's own declaring calls.
class builder {
 public:
  explicit builder(predeclared_names& names) : names_(names), cx_(*names.storage) {}

  void build() {
    open_scope(cx_);
    append_frame(cx_, new_frame(cx_));
    // Recorded while this scope is the current one; named() searches its first frame from here on.
    names_.outermost = cx_.current_scope;
    declare_basic_types();
    declare_types();
    declare_builtins();
    build_events();
    // Read last, so that the nodes of a compilation are numbered after all the predeclared ones.
    names_.next_serial = cx_.next_serial;
  }

 private:
  void declare_basic_types() {
    for (node_kind kind : {nk_bool, nk_int, nk_float, nk_string, nk_void}) {
      node* n = new_node(cx_, kind);
      // String and void keep the node defaults, size 0 and alignment 1.
      if (kind != nk_string && kind != nk_void) {
        n->size = kind == nk_bool ? 1 : 4;
        n->alignment = n->size;
      }
      names_.basic[kind] = n;
      declare(cx_, n, {});
    }
  }

  void declare_types() {
#define TAVRIN_STRUCT(name, size, fields) predeclare_struct(name, fields, size);
#define TAVRIN_ARRAY(name, type) predeclare_named_array(name, type);
#define TAVRIN_ANONYMOUS(type) type_of(type);
    TAVRIN_PREDECLARED_TYPES(TAVRIN_STRUCT, TAVRIN_ARRAY, TAVRIN_ANONYMOUS)
#undef TAVRIN_STRUCT
#undef TAVRIN_ARRAY
#undef TAVRIN_ANONYMOUS
  }

  // A type written in the type syntax; anonymous types are made once.
  node* type_of(std::string_view text) {
    text = trim(text);
    if (auto found = anonymous_.find(std::string(text)); found != anonymous_.end()) return found->second;
    // The last bracket is the outermost dimension: "int[3][4]" becomes 4 elements of type
    // "int[3]", which the recursive call makes or finds first.
    const size_t bracket = text.rfind('[');
    node* type = nullptr;
    if (bracket != std::string_view::npos) {
      const uint32_t count = parse_count(text.substr(bracket + 1, text.size() - bracket - 2));
      type = make_array(cx_, type_of(text.substr(0, bracket)), count, {});
    } else if (text.starts_with("string(")) {
      type = make_sized_string(cx_, parse_count(text.substr(7, text.size() - 8)));
    } else {
      // Named types have one node already, so they bypass the map.
      return named(text);
    }
    anonymous_.emplace(std::string(text), type);
    return type;
  }

  node* named(std::string_view name) {
    if (name == "bool") return names_.basic[nk_bool];
    if (name == "int") return names_.basic[nk_int];
    if (name == "float") return names_.basic[nk_float];
    if (name == "string") return names_.basic[nk_string];
    if (name == "void") return names_.basic[nk_void];
    // Finds only what has been declared so far, so a type must come after the types it uses in the
    // list.
    node* n = find_member(names_.outermost->first_frame, widen(name));
    if (!n) program_error("predeclared type not found");
    return n;
  }

  static uint32_t parse_count(std::string_view digits) {
    uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') program_error("bad count in a predeclared type");
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
  }

  // "type name" split at the last space.
  static std::pair<std::string_view, std::string_view> type_and_name(std::string_view item) {
    const size_t space = item.rfind(' ');
    if (space == std::string_view::npos) program_error("bad predeclared declaration");
    return {trim(item.substr(0, space)), item.substr(space + 1)};
  }

  void predeclare_named_array(std::string_view name, std::string_view type_text) {
    const size_t bracket = type_text.rfind('[');
    node* element = type_of(type_text.substr(0, bracket));
    node* a = new_node(cx_, nk_array, widen(name));
    a->element = element;
    a->count = parse_count(type_text.substr(bracket + 1, type_text.size() - bracket - 2));
    // Size, alignment and nesting are set by hand because the node is made directly. For float[3]
    // they are 12, 4 and one more than float's nesting.
    a->size = a->count * resolve_type(element)->size;
    a->alignment = resolve_type(element)->alignment;
    a->nesting = resolve_type(element)->nesting + 1;
    declare(cx_, a, {});
  }

  void predeclare_struct(std::string_view name, std::string_view fields_text, uint32_t native_size) {
    std::vector<std::pair<node*, std::string_view>> fields;
    // Field types are resolved before the struct is declared and before its scope opens, so a
    // field can't name its own struct.
    for (std::string_view item : split_list(fields_text)) {
      auto [type_text, field_name] = type_and_name(item);
      fields.emplace_back(type_of(type_text), field_name);
    }
    node* s = new_node(cx_, nk_struct, widen(name));
    s->fields = new_frame(cx_);
    // Declared while the outermost scope is current; after open_scope the same call would put the
    // struct among its own fields.
    declare(cx_, s, {});
    open_scope(cx_);
    append_frame(cx_, s->fields);
    struct_layout layout;
    for (auto& [type, field_name] : fields) {
      node* field = new_node(cx_, nk_field, widen(field_name));
      field->type = type;
      place_field(cx_, layout, field, {});
      declare(cx_, field, {});
    }
    finish_struct(cx_, layout, s, {});
    close_scope(cx_);
    if (!cx_.compile_ok) program_error("predeclared struct refused");
    // The computed layout must come to the size written in the list; both numbers are traced
    // before the error is raised.
    if (s->size != native_size) {
      const int32_t actual = static_cast<int32_t>(s->size), expected = static_cast<int32_t>(native_size);
      write_trace("error: bad struct size (actual=%d, expected=%d)\n", actual, expected);
      program_error("bad struct size");
    }
  }

  void predeclare_function(int slot, std::string_view name, std::string_view result, int required,
                           std::string_view parameters_text) {
    struct parameter {
      parameter_mode mode;
      node* type;
      std::string_view name;
    };
    std::vector<parameter> parameters;
    for (std::string_view item : split_list(parameters_text)) {
      parameter_mode mode = mode_in;
      // The mode word is removed before the item is split, as it would otherwise become part of
      // the type: "out int n" gives mode_out, "int" and "n".
      if (item.starts_with("out ")) {
        mode = mode_out;
        item.remove_prefix(4);
      } else if (item.starts_with("ref ")) {
        mode = mode_ref;
        item.remove_prefix(4);
      }
      auto [type_text, parameter_name] = type_and_name(item);
      parameters.push_back({mode, type_of(type_text), parameter_name});
    }
    node* f = new_node(cx_, nk_function, widen(name));
    f->result_type = type_of(result);
    f->required_arguments = required;
    f->parameters = new_frame(cx_);
    f->body = new_frame(cx_);
    declare(cx_, f, {});
    // Each function's parameters get a scope of their own, so different functions can use the same
    // parameter names.
    open_scope(cx_);
    append_frame(cx_, f->parameters);
    for (const parameter& p : parameters) {
      node* n = new_node(cx_, nk_parameter, widen(p.name));
      n->mode = p.mode;
      n->type = p.type;
      const node_kind kind = resolve_type(p.type)->kind;
      // Set only for bool, int and float passed as plain inputs; out and ref parameters, strings,
      // arrays and structs leave it 0.
      n->by_value = p.mode == mode_in && (kind == nk_bool || kind == nk_int || kind == nk_float);
      declare(cx_, n, {});
    }
    close_scope(cx_);
    names_.builtin_slots[static_cast<size_t>(slot)] = f;
  }

  void declare_builtins() {
#define TAVRIN_BUILTIN(slot, name, result, required, parameters) \
  predeclare_function(slot, name, result, required, parameters);
    TAVRIN_BUILTINS(TAVRIN_BUILTIN)
#undef TAVRIN_BUILTIN
    if (!cx_.compile_ok) program_error("predeclared functions refused");
  }

  void build_events() {
#define TAVRIN_EVENT(number, name, types) add_event(number, name, types);
    TAVRIN_EVENTS(TAVRIN_EVENT)
#undef TAVRIN_EVENT
  }

  void add_event(int number, std::string_view name, std::string_view types) {
    event_entry& e = names_.events[static_cast<size_t>(number)];
    e.name = name;
    for (std::string_view type : split_list(types)) e.parameter_types.push_back(type_of(type));
  }

  predeclared_names& names_;
  compile_context& cx_;
  std::map<std::string, node*> anonymous_;
};

predeclared_names* build_predeclared() {
  auto* names = new predeclared_names;
  names->storage = std::make_unique<compile_context>(*names);
  builder(*names).build();
  return names;
}

char16_t upper_case(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

const predeclared_names& predeclared() {
  // Built on first use and kept for the life of the process.
  static const predeclared_names* names = build_predeclared();
  // The static local is initialised once even if several threads make the first call; the others
  // wait for it.
  return *names;
}

void predeclare(compile_context& cx) {
  const predeclared_names& names = cx.predeclared;
  cx.current_scope = names.outermost;
  // Continues the numbering where the builder stopped, so serials don't repeat those of the
  // predeclared nodes.
  cx.next_serial = names.next_serial;
  cx.event_declared.fill(false);
  // The script's globals get a scope and frame of their own, which keeps them out of the frame
  // shared by all compilations.
  open_scope(cx);
  cx.program_node = new_node(cx, nk_program);
  cx.program_node->globals = new_frame(cx);
  append_frame(cx, cx.program_node->globals);
}

int builtin_slot(const predeclared_names& names, const node* function) {
  for (int slot = 0; slot < builtin_count; slot++) {
    // Compares node addresses, not names, so a script's own function gives -1 even if it has a
    // built-in's name.
    if (names.builtin_slots[static_cast<size_t>(slot)] == function) return slot;
  }
  return -1;
}

builtin_call_code builtin_call_code_of(int slot) {
  // Slot 155 would encode as 99 + 155 = 254, the prefix itself, so it is refused with the slots
  // out of range.
  if (slot == 155 || slot < 0 || slot >= builtin_count) program_error("builtin_call_code_of: slot cannot be called");
  // Slot 10 gives opcode 109 and no extended index; slot 203 gives 254 with index 47.
  if (slot < 156) return {static_cast<uint8_t>(99 + slot), -1};
  return {254, slot - 156};
}

int find_event(const predeclared_names& names, std::u16string_view name) {
  for (int number = 0; number < event_count; number++) {
    const std::string& candidate = names.events[static_cast<size_t>(number)].name;
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; i++) {
      // Only the script's name is folded to upper case, and only its ASCII letters, so names in
      // the event list must be written in upper case to match. The length test above keeps i valid
      // in both strings.
      same = upper_case(name[i]) == static_cast<char16_t>(candidate[i]);
    }
    if (same) return number;
  }
  return -1;
}

}  // namespace tavrin::script
