// script/compiler/compile_errors.h: the first compile error as one line.
//
// Only the first error of a compilation is formatted; it clears compile_ok,
// which every parsing loop tests, so the compilation winds down after it.
#pragma once
#include <string_view>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

void compile_error_line(compile_context& cx, std::string_view category, std::string_view message,
                        const source_position& position);

void lexical_error(compile_context& cx, std::string_view message, const source_position& position);
void syntax_error(compile_context& cx, std::string_view message, const source_position& position);
void semantic_error(compile_context& cx, std::string_view message, const source_position& position);
void memory_error(compile_context& cx, std::string_view message, const source_position& position);
void compiler_error(compile_context& cx, std::string_view message, const source_position& position);

}  // namespace tavrin::script
