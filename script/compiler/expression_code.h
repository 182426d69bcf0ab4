// script/compiler/expression_code.h: expressions, conditions, calls and
// aggregates as p-code.
//
// An expression is generated against a target and reports where its value
// ended up: constants stay unemitted until a consumer needs them, constant
// offsets (fields, constant indexes) are folded into the one instruction
// that makes an address, and calls and aggregates with an array, struct or
// string result write straight into their target.
#pragma once
#include <cstdint>

#include "script/compiler/emitter.h"

namespace tavrin::script {

enum descriptor_kind : int32_t {
  dk_stored = 0,    // nothing left: the value went into the target
  dk_int = 1,       // int constant not yet emitted
  dk_float = 2,     // float constant not yet emitted
  dk_value = 3,     // value on the value stack
  dk_address = 4,   // address on the address stack
};

enum size_kind : int32_t { size_none = 0, size_constant = 1, size_in_cell = 2 };

struct value_descriptor {
  descriptor_kind kind = dk_stored;
  int32_t int_value = 0;
  float float_value = 0;
  size_kind size_mode = size_none;
  int32_t size = 0;
  int32_t size_cell = 0;
  int64_t offset = 0;  // target side: a constant offset still to add
};

value_descriptor generate_expression(code_generator& g, const expression* e, value_descriptor target);
void generate_condition_jump(code_generator& g, const expression* e, bool sense, int32_t label);
value_descriptor generate_call(code_generator& g, const expression* call, value_descriptor target);

void load_value(code_generator& g, const node* type, value_descriptor& d);
void store_value(code_generator& g, const node* type, value_descriptor& d);
void push_size(code_generator& g, const value_descriptor& d);
void push_int_constant(code_generator& g, int64_t v);
void push_float_constant(code_generator& g, float f);

void load_global(code_generator& g, int64_t offset);
void load_int_local(code_generator& g, int64_t offset);
void load_address_local(code_generator& g, int64_t offset);
void add_address_offset(code_generator& g, int64_t offset);

// A target of kind 4 for a value of `type`: strings carry their byte size.
value_descriptor address_target(const node* type);

// Routines' stack figures kept in their slot counters.
constexpr int slot_value_parameters = 0, slot_address_parameters = 1, slot_value_results = 3,
              slot_address_results = 4, slot_value_maximum = 6, slot_address_maximum = 7,
              slot_return_maximum = 8;

bool held_by_address(const node* parameter);

}  // namespace tavrin::script
