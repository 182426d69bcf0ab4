// script/compiler/front_end.h: reading a script into declarations.
//
// The steps of a compilation before code generation: the script's scope
// under the predeclared names, the lexer over the source, the declarations
// and the check that nothing follows them. The context then holds the
// script's nodes (or the first error) until it is dropped.
#pragma once
#include <memory>
#include <string_view>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// `source` ends with the 0 unit and must outlive nothing: the lexer lets go
// of it before returning.
std::unique_ptr<compile_context> read_script(std::u16string_view source, bool compiled_by_owner = false);

}  // namespace tavrin::script
